// `hotlaunch verify`: a deployment checked as a client would check it.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <hotlaunch/base/Hex.h>
#include <hotlaunch/base/Text.h>
#include <hotlaunch/hotload/VerifiedModule.h>
#include <hotlaunch/package/Crypto.h>
#include <hotlaunch/package/ManifestCheck.h>
#include <hotlaunch/package/PackageLayout.h>
#include <hotlaunch/package/PackageManifest.h>
#include "tools/Commands.h"
#include "tools/KeyFile.h"
#include "tools/Origin.h"

using namespace hotlaunch;

namespace {

/// Largest version file, manifest and module the check reads into memory.
constexpr std::size_t MAX_VERSION_BYTES = 256;
constexpr std::size_t MAX_MANIFEST_BYTES = 64 * 1024 * 1024;
constexpr std::size_t MAX_SIGNATURE_BYTES = 4096;
constexpr std::size_t MAX_MODULE_BYTES = 256 * 1024 * 1024;

struct VerifyArguments {
  std::string from;
  std::string package;
  std::string key;
  std::optional<std::uint64_t> above;
};

/// The bytes of the asset at location, read from the origin through the manifest.
std::optional<std::string> ReadAsset(tools::Origin& origin, const package::PackageManifest& manifest,
                                     const std::string& location, std::size_t maxBytes) {
  const package::ManifestAsset* asset = manifest.FindAsset(location);
  if (asset == nullptr) return std::nullopt;
  return origin.ReadSmall(manifest.FileOf(*asset).fileName, maxBytes).bytes;
}

int RunVerify(const VerifyArguments& args) {
  auto key = tools::ReadPublicKey(args.key);
  if (!key) return 2;
  auto origin = tools::Origin::Open(args.from);
  std::vector<std::string> problems;
  auto report = [&problems] {
    for (const std::string& problem : problems) std::printf("problem: %s\n", problem.c_str());
    std::fprintf(stderr, "hotlaunch verify: %zu problem%s\n", problems.size(), problems.size() == 1 ? "" : "s");
    return 1;
  };

  // The version file names the manifest a client takes.
  const std::string versionName = package::PackageLayout::VersionFileName(args.package);
  auto versionFile = origin->ReadSmall(versionName, MAX_VERSION_BYTES);
  if (!versionFile.bytes) {
    problems.push_back(origin->Where(versionName) + " is " + versionFile.error);
    return report();
  }
  const std::string version(base::Trim(*versionFile.bytes));
  if (auto checked = package::CheckPackageVersion(version); !checked) {
    problems.push_back(origin->Where(versionName) + ": " + checked.ErrorText());
    return report();
  }

  // The manifest and its signature, with the client's own checks.
  const std::string manifestName = package::PackageLayout::ManifestFileName(args.package, version);
  const std::string signatureName = package::PackageLayout::SignatureFileName(args.package, version);
  auto manifestFile = origin->ReadSmall(manifestName, MAX_MANIFEST_BYTES);
  if (!manifestFile.bytes) {
    problems.push_back(origin->Where(manifestName) + " is " + manifestFile.error);
    return report();
  }
  auto signatureFile = origin->ReadSmall(signatureName, MAX_SIGNATURE_BYTES);
  if (!signatureFile.bytes) {
    problems.push_back(origin->Where(signatureName) + " is " + signatureFile.error +
                       ": the manifest is unsigned, and a client with a publisher key refuses it");
  }
  const package::CheckedManifest checked = package::CheckManifestBytes(
      *manifestFile.bytes, signatureFile.bytes, args.package, version, *key, origin->Where(manifestName));
  if (!checked.manifest) {
    if (signatureFile.bytes || checked.error.find("signature") == std::string::npos) problems.push_back(checked.error);
    return report();
  }
  const package::PackageManifest& manifest = *checked.manifest;

  // The sequence must rise above what clients already hold.
  if (manifest.sequence == 0) {
    problems.push_back(origin->Where(manifestName) + " has no sequence number: clients cannot tell it from a replay");
  } else if (args.above && manifest.sequence <= *args.above) {
    problems.push_back(origin->Where(manifestName) + " has sequence " + std::to_string(manifest.sequence) +
                       ", not above " + std::to_string(*args.above) +
                       ": clients that hold the later one refuse it; pack again with a higher --sequence");
  }

  // In a folder, another version of the package with a higher sequence is a warning: clients
  // that took it refuse this one. (Mid-publication, the next version's manifest is there before
  // the version file names it; that is sound, so it is no problem.)
  const std::string prefix = args.package + "_";
  for (const std::string& name : origin->ListNames()) {
    if (name == manifestName || !name.starts_with(prefix) || !name.ends_with(".manifest")) continue;
    auto other = origin->ReadSmall(name, MAX_MANIFEST_BYTES);
    auto parsed = other.bytes ? package::PackageManifest::Parse(*other.bytes) : package::PackageManifest::ParseResult{};
    if (parsed.manifest && parsed.manifest->packageName == args.package && parsed.manifest->sequence >= manifest.sequence &&
        manifest.sequence > 0) {
      std::fprintf(stderr,
                   "hotlaunch verify: warning: %s has sequence %llu, not above the %llu of %s: clients that took that "
                   "version refuse this one\n",
                   origin->Where(manifestName).c_str(), static_cast<unsigned long long>(manifest.sequence),
                   static_cast<unsigned long long>(parsed.manifest->sequence), origin->Where(name).c_str());
    }
  }

  // Every listed file, present with its size and hash.
  std::vector<tools::Origin::Expected> expected;
  expected.reserve(manifest.files.size());
  for (const package::ManifestFile& file : manifest.files) {
    expected.push_back({file.fileName, file.size, base::ToHex(file.sha256)});
  }
  for (std::string& problem : origin->CheckFiles(expected)) problems.push_back(std::move(problem));

  // The game-logic module loads only with its signature under this key.
  const std::string moduleLocation = "Hotfix.dll";
  if (manifest.FindAsset(moduleLocation) != nullptr) {
    auto module = ReadAsset(*origin, manifest, moduleLocation, MAX_MODULE_BYTES);
    auto signature = ReadAsset(*origin, manifest, moduleLocation + ".sig", MAX_SIGNATURE_BYTES);
    if (module) {
      auto verification = hotload::VerifyModule(moduleLocation, std::move(*module), signature, *key);
      if (!verification) problems.push_back(verification.error + ": clients will not load the game logic");
    }
  }

  if (!problems.empty()) return report();
  std::printf("verified %s %s (sequence %llu): %zu files, %s, signed by %s\n", args.package.c_str(), version.c_str(),
              static_cast<unsigned long long>(manifest.sequence), manifest.files.size(),
              cli::Bytes(manifest.TotalSize()).c_str(), key->substr(0, 16).c_str());
  return 0;
}

}  // namespace

cli::VerbMain SetUpVerify(CLI::App& verb) {
  auto args = std::make_shared<VerifyArguments>();
  verb.add_option("--from", args->from, "the deployment: a pack output or origin folder, or its web address")
      ->required()
      ->type_name("URL|DIR");
  verb.add_option("--package", args->package, "the package's name")->required()->type_name("NAME");
  verb.add_option("--key", args->key, "the publisher's public key that clients carry")
      ->required()
      ->type_name("PUBLIC_KEY_FILE|HEX");
  verb.add_option("--above", args->above, "the sequence clients hold now; the deployment must be above it")
      ->type_name("SEQUENCE");
  return [args] { return RunVerify(*args); };
}
