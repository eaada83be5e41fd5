#include "platform/package/ManifestCheck.h"

#include <functional>

#include "platform/tasks/WorkerPool.h"

namespace package {

namespace {

/// The outcome from the two halves: a signature problem comes first, then an entry problem, then
/// the package and version.
CheckedManifest Combine(std::optional<std::string> signatureError, PackageManifest::ParseResult parsed,
                        const std::string& packageName, const std::string& version, const std::string& publisherKey,
                        const std::string& where) {
  CheckedManifest checked;
  if (signatureError) {
    checked.error = std::move(*signatureError);
    return checked;
  }
  checked.unsignedAccepted = publisherKey.empty();
  if (!parsed.manifest) {
    checked.error = "manifest " + where + " rejected: " + parsed.error;
    return checked;
  }
  if (parsed.manifest->packageName != packageName || parsed.manifest->packageVersion != version) {
    checked.error = "manifest " + where + " is for " + parsed.manifest->packageName + " " +
                    parsed.manifest->packageVersion + ", expected " + packageName + " " + version;
    return checked;
  }
  checked.manifest = std::move(parsed.manifest);
  return checked;
}

/// The signature half: an error text, or nothing when the bytes may be used.
std::optional<std::string> SignatureError(std::string_view bytes, const std::optional<std::string>& signature,
                                          const std::string& publisherKey, const std::string& where) {
  if (publisherKey.empty()) return std::nullopt;
  if (!signature) return "manifest " + where + " has no signature, and a publisher key is configured";
  if (!VerifyManifestSignature(publisherKey, bytes, *signature)) return "manifest " + where + " does not match its signature";
  return std::nullopt;
}

}  // namespace

CheckedManifest CheckManifestBytes(std::string_view bytes, const std::optional<std::string>& signature,
                                   const std::string& packageName, const std::string& version,
                                   const std::string& publisherKey, const std::string& where) {
  if (auto error = SignatureError(bytes, signature, publisherKey, where)) {
    CheckedManifest checked;
    checked.error = std::move(*error);
    return checked;
  }
  return Combine(std::nullopt, PackageManifest::Parse(bytes), packageName, version, publisherKey, where);
}

tasks::Task<CheckedManifest> CheckManifestBytesOnWorkers(std::shared_ptr<const std::string> bytes,
                                                         std::optional<std::string> signature, std::string packageName,
                                                         std::string version, std::string publisherKey,
                                                         std::string where) {
  // The parse does not wait for the signature: its result is dropped unless the signature holds,
  // and the parser is as strict with bytes of unknown origin as it must be for unsigned packages.
  using SignatureOutcome = std::optional<std::string>;
  tasks::WorkerPool& pool = tasks::WorkerPool::Current();
  std::function<SignatureOutcome()> verify = [bytes, signature, publisherKey, where] {
    return SignatureError(*bytes, signature, publisherKey, where);
  };
  std::function<PackageManifest::ParseResult()> parse = [bytes] { return PackageManifest::Parse(*bytes); };
  tasks::Task<SignatureOutcome> verifying = pool.Run<SignatureOutcome>(std::move(verify));
  tasks::Task<PackageManifest::ParseResult> parsing = pool.Run<PackageManifest::ParseResult>(std::move(parse));
  SignatureOutcome signatureError = co_await verifying;
  PackageManifest::ParseResult parsed = co_await parsing;
  co_return Combine(std::move(signatureError), std::move(parsed), packageName, version, publisherKey, where);
}

}  // namespace package
