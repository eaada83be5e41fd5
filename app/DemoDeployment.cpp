#include "app/DemoDeployment.h"

#include <sys/stat.h>
#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/hotload/Assemblies.h>
#include <hotlaunch/platform/hotload/BundleBuilder.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/publication/BuiltinCopy.h>
#include <hotlaunch/platform/package/publication/PackageBuilder.h>

using namespace hotlaunch;

namespace hotlaunch::host {

namespace fs = std::filesystem;

namespace {

/// The largest file the demo stages (its game-logic module and art are far smaller).
constexpr std::size_t MAX_STAGED_FILE_BYTES = 256u << 20;

/// Writes a file only when its bytes differ, so an unchanged deployment is left alone.
base::Status WriteIfChanged(const fs::path& path, std::string_view bytes) {
  // A missing or unreadable file counts as different and falls through to the write, so the first
  // build needs no separate path.
  if (auto existing = base::files::ReadAll(path); existing && *existing == bytes) return {};
  return base::files::WriteAtomically(path, bytes);
}

/// Deterministic filler art, so the download shows real sizes.
std::string Filler(std::string_view seed, std::size_t size) {
  // The seed is folded into a 32-bit state by xor and multiply, and each round of shifts then
  // yields one byte. The same seed and size give the same bytes, which lets WriteIfChanged
  // recognise the file on the next build; another seed gives other content of equal size.
  std::string bytes;
  bytes.reserve(size);
  std::uint32_t state = 2166136261u;
  // The cast to unsigned char keeps bytes above 127 from being sign-extended, so the result does
  // not depend on whether char is signed. The unsigned multiplication wraps by definition.
  for (char c : seed) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
  while (bytes.size() < size) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes.push_back(static_cast<char>(state & 0xFF));
  }
  return bytes;
}

base::Status CopyIfChanged(const fs::path& from, const fs::path& to) {
  auto bytes = base::files::ReadAll(from);
  if (!bytes) return std::move(bytes).Failure().Context("the demo's files (build the demo game logic first)");
  return WriteIfChanged(to, *bytes);
}

/// The publisher's key pair of this build: made once, the secret key readable by its owner only.
base::Status EnsureKeys(const fs::path& folder, std::string& secretPem, std::string& publicHex) {
  // The secret file alone decides whether a pair exists; the public key is derived from it. An
  // unreadable key format is an error and not a reason to make a new pair, so an existing file is
  // never replaced here.
  const fs::path secretFile = folder / "publisher.key";
  if (auto existing = base::files::ReadAll(secretFile)) {
    auto publicKey = base::Ed25519::PublicKeyOf(*existing);
    if (!publicKey) return base::Error{secretFile.string() + " is not an Ed25519 secret key"};
    secretPem = *existing;
    publicHex = *publicKey;
    return {};
  }
  auto pair = base::Ed25519::Generate();
  if (!pair) return base::Error{"cannot make a key pair"};
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The outputs are set only after the secret key is on disk: a caller never signs with a key that
  // the next build could not find again.
  if (auto written = base::files::WriteAtomically(secretFile, pair->secretKeyPem); !written) return written;
  ::chmod(secretFile.c_str(), 0600);
  secretPem = pair->secretKeyPem;
  publicHex = pair->publicKeyHex;
  return WriteIfChanged(folder / "publisher.pub", publicHex + "\n");
}

/// One version of the demo package as a folder of assets: the game-logic module from moduleBuild
/// (or the Lua bundle of demo/logic-lua), the metadata images from logicBuild.
base::Status StageVersion(const fs::path& demoSource, const fs::path& moduleBuild, const std::string& secretPem,
                          int version, const fs::path& stage, const fs::path& logicBuild, bool luaLogic) {
  const fs::path content = demoSource / "content";
  const fs::path hotfix = moduleBuild / std::string(hotload::HOTFIX_DLL);
  std::optional<std::string> moduleBytes;
  if (luaLogic) {
    // The Lua logic is bundled as source, as a store build's must be: the code policy
    // "interpreted" refuses precompiled chunks.
    base::Result<hotload::BuiltBundle> bundle = hotload::BuildBundle(demoSource / "logic-lua", false);
    if (!bundle) return std::move(bundle).Failure().Context("bundle " + (demoSource / "logic-lua").string());
    moduleBytes = std::move(bundle->bytes);
  } else {
    base::Result<std::string> module = base::files::ReadAll(hotfix);
    if (!module) return std::move(module).Failure().Context("the demo's game logic (build it first)");
    moduleBytes = std::move(*module);
  }
  if (auto done = WriteIfChanged(stage / std::string(hotload::HOTFIX_DLL), *moduleBytes); !done) return done;
  auto signature = base::Ed25519::Sign(secretPem, *moduleBytes);
  if (!signature) return base::Error{"cannot sign " + (stage / std::string(hotload::HOTFIX_DLL)).string()};
  if (auto done = WriteIfChanged(stage / hotload::SignatureLocation(hotload::HOTFIX_DLL),
                                 package::DetachedSignatureText(*signature));
      !done) {
    return done;
  }
  for (std::string_view image : hotload::AOT_METADATA_FILES) {
    if (auto done = CopyIfChanged(logicBuild / std::string(image), stage / std::string(image)); !done) return done;
  }
  if (auto done = CopyIfChanged(content / "config" / "levels.json", stage / "config" / "levels.json"); !done)
    return done;
  // Version 2 brings new art and a changed logo: the three files a launch downloads.
  const std::string logoSeed = version == 1 ? "logo-1" : "logo-2";
  if (auto done = WriteIfChanged(stage / "art" / "logo.bin", Filler(logoSeed, 1536 * 1024)); !done) return done;
  if (version >= 2) {
    if (auto done = WriteIfChanged(stage / "art" / "intro.bin", Filler("intro", 3 * 1024 * 1024 + 300 * 1024)); !done) {
      return done;
    }
    if (auto done = CopyIfChanged(content / "text" / "news.txt", stage / "text" / "news.txt"); !done) return done;
  }
  return {};
}

base::Status Pack(const DemoDeployment& d, const fs::path& stage, const std::string& version, const fs::path& output,
                  const std::string& secretPem, std::vector<fs::path> bases = {}) {
  package::PackOptions options;
  options.packageName = d.packageName;
  options.version = version;
  options.input = stage;
  options.output = output;
  options.secretKeyPem = secretPem;
  options.bases = std::move(bases);
  if (auto packed = package::PackFolder(options); !packed) {
    return std::move(packed).Failure().Context("pack " + stage.string());
  }
  return {};
}

/// The sequence of a version's manifest in a pack output, or none when it is not there.
std::optional<std::uint64_t> SequenceIn(const fs::path& output, const std::string& package,
                                        const std::string& version) {
  const base::Result<std::string> bytes =
      base::files::ReadAll(output / package::PackageLayout::ManifestFileName(package, version));
  if (!bytes) return std::nullopt;
  const package::PackageManifest::ParseResult parsed = package::PackageManifest::Parse(*bytes);
  if (!parsed) return std::nullopt;
  return (*parsed)->sequence;
}

/// One digest of every file's path and bytes under the folders.
base::Result<std::string> StagedFingerprint(const std::vector<fs::path>& folders) {
  base::Sha256 fingerprint;
  for (const fs::path& folder : folders) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec)) files.push_back(it->path());
    }
    if (ec) return base::Error{"cannot list " + folder.string() + ": " + ec.message()};
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      const base::Result<std::string> bytes = base::files::ReadAll(file, MAX_STAGED_FILE_BYTES);
      if (!bytes) return std::move(bytes).Failure();
      const std::string name = file.lexically_relative(folder).string();
      fingerprint.Update(name);
      fingerprint.Update(std::string_view("\0", 1));
      fingerprint.Update(base::Sha256::HexOf(*bytes));
    }
  }
  return fingerprint.FinishHex();
}

}  // namespace

// With the default mark and version, the path below serverRoot starts with
// cdn/patch/demo/1.0.3/StreamingAssets. RunDemo builds its web address from the same parts, so a
// change to this layout has to be made there too.
fs::path DemoDeployment::ContentFolder() const {
  return serverRoot / "cdn" / "patch" / mark / remoteAppVersion / "StreamingAssets" / package::MANAGER_FOLDER_NAME /
         "DefaultPackage";
}

base::Status BuildDemoDeployment(const fs::path& demoSource, const fs::path& logicBuild, DemoDeployment& d) {
  d.serverRoot = d.work / "server";
  d.streamingAssets = d.work / "StreamingAssets";
  d.editorSource = d.work / "editor";
  std::string secretPem;
  if (auto done = EnsureKeys(d.work / "keys", secretPem, d.publicKeyHex); !done) return done;

  const fs::path stage1 = d.work / "stage" / "v1";
  const fs::path stage2 = d.editorSource / d.packageName;
  if (auto done = StageVersion(demoSource, logicBuild, secretPem, 1, stage1, logicBuild, d.luaLogic); !done)
    return done;
  const fs::path logic2 = d.crashOnEnter ? logicBuild / "crash-on-enter" : logicBuild;
  if (auto done = StageVersion(demoSource, logic2, secretPem, 2, stage2, logicBuild, d.luaLogic); !done) return done;
  // A packed version never changes its content, and what is staged differs between the demo's
  // variants and between builds of its game logic: a run whose staged content differs from the
  // last one's starts its package folders afresh (its sandbox is a fresh one too, so no install
  // holds the other content's versions).
  const fs::path packed1 = d.work / "packed" / "v1";
  const base::Result<std::string> staged = StagedFingerprint({stage1, stage2});
  if (!staged) return std::move(staged).Failure().Context("the staged versions");
  const std::string variant =
      std::string(d.luaLogic ? "lua" : "native") + (d.crashOnEnter ? " crash-on-enter" : "") + " " + *staged;
  const fs::path variantFile = d.work / "variant";
  if (base::files::ReadAll(variantFile).ValueOr("") != variant) {
    std::error_code ec;
    fs::remove_all(packed1, ec);
    fs::remove_all(d.streamingAssets / package::MANAGER_FOLDER_NAME / d.packageName, ec);
    fs::remove_all(d.ContentFolder(), ec);
    if (auto done = base::files::WriteAtomically(variantFile, variant); !done) return done;
  }
  // Version 1 is the app's built-in copy: its pack output without the stored forms, which the app
  // never reads. Version 2 has deltas from it, which a fresh install rebuilds from its built-in
  // files.
  if (auto done = Pack(d, stage1, "2026.12.1", packed1, secretPem); !done) return done;
  // A version 2 packed before this version 1 (a deployment of an older build) is packed again
  // after it, with a sequence above it and deltas from it.
  const std::optional<std::uint64_t> sequence1 = SequenceIn(packed1, d.packageName, "2026.12.1");
  if (const auto sequence2 = SequenceIn(d.ContentFolder(), d.packageName, "2026.12.2");
      sequence1 && sequence2 && *sequence2 <= *sequence1) {
    std::error_code ec;
    fs::remove_all(d.ContentFolder(), ec);
  }
  if (auto copied = package::WriteBuiltinCopy(packed1, d.packageName,
                                              d.streamingAssets / package::MANAGER_FOLDER_NAME / d.packageName);
      !copied) {
    return std::move(copied).Failure().Context("the built-in copy");
  }
  if (auto done = Pack(d, stage2, "2026.12.2", d.ContentFolder(), secretPem, {packed1}); !done) return done;

  // The web server's side: metadata, version file and forced-update reply, by request path.
  const fs::path server = demoSource / "server";
  if (auto done = CopyIfChanged(server / "metadata.json", d.serverRoot / "app" / "metadata"); !done) return done;
  if (auto done = CopyIfChanged(server / "update.json", d.serverRoot / "app" / "update"); !done) return done;
  if (auto done = WriteIfChanged(d.serverRoot / "version" / d.mark / "Version.txt", d.remoteAppVersion); !done) {
    return done;
  }
  return {};
}

}  // namespace hotlaunch::host
