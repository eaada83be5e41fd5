#include <hotlaunch/platform/hotload/VerifiedModule.h>

#include <fmt/format.h>

namespace hotlaunch::hotload {

namespace {

base::Error Failed(const std::string& location, SignatureStatus status) {
  return base::Error{
      fmt::format("{} failed signature verification ({}): {}", location, StatusName(status), Describe(status)),
      base::ErrorKind::Refused};
}

}  // namespace

ModuleVerification VerifyModule(std::string location, std::string bytes, std::optional<std::string_view> signatureAsset,
                                std::optional<std::string_view> publisherKeyHex) {
  if (!publisherKeyHex || publisherKeyHex->empty()) return Failed(location, SignatureStatus::MissingKey);
  const base::Result<std::string> key = DecodePublicKey(*publisherKeyHex);
  if (!key) return Failed(location, SignatureStatus::MalformedKey);
  if (!signatureAsset || signatureAsset->empty()) return Failed(location, SignatureStatus::MissingSignature);
  const base::Result<std::string> signature = DecodeSignature(*signatureAsset);
  if (!signature) return Failed(location, SignatureStatus::MalformedSignature);
  const SignatureStatus status = VerifyEd25519(bytes, *signature, *key);
  if (status != SignatureStatus::Valid) return Failed(location, status);
  return VerifiedModule(std::move(location), std::move(bytes));
}

}  // namespace hotlaunch::hotload
