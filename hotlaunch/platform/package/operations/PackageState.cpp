#include <hotlaunch/platform/package/operations/PackageState.h>

#include <algorithm>
#include <chrono>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/engine/Log.h>

namespace hotlaunch::package {

bool PackageState::IsBuiltin(const ManifestFile& file) const {
  if (!builtinManifest) return false;
  const ManifestFile* builtin = builtinManifest->FindFile(file.fileName);
  return builtin != nullptr && builtin->sha256 == file.sha256 && builtin->size == file.size;
}

bool PackageState::IsLocal(const ManifestFile& file) const {
  return (cache && cache->Contains(file.fileName, file.size)) || IsBuiltin(file);
}

std::string PackageState::KeyThatSigned(std::string_view bytes, std::string_view signature) const {
  const std::string text =
      signature.size() == base::Ed25519::SIGNATURE_SIZE ? base::ToHex(signature) : std::string(signature);
  return keys.KnownSignerOf(bytes, text).value_or(publisherKey);
}

std::optional<std::filesystem::path> PackageState::DeltaBase(std::string_view fileName, std::int64_t size) const {
  if (cache && cache->Contains(fileName, size)) return cache->FilePath(fileName);
  // Only a built-in copy on a local file system can be read as a base (a web player's is not).
  if (!builtinManifest || builtinRoot.empty() || builtinRoot.string().starts_with("http")) return std::nullopt;
  const ManifestFile* builtin = builtinManifest->FindFile(fileName);
  if (builtin == nullptr || builtin->size != size) return std::nullopt;
  return builtinRoot / builtin->fileName;
}

std::vector<std::string> PackageState::RemoteUrls(const std::string& fileName) const {
  std::vector<std::string> urls;
  if (playMode == EPlayMode::HostPlayMode && remote) {
    urls.push_back(remote->GetRemoteMainURL(fileName));
    std::string fallback = remote->GetRemoteFallbackURL(fileName);
    if (fallback != urls.front()) urls.push_back(std::move(fallback));
  } else if (playMode == EPlayMode::WebPlayMode) {
    urls.push_back(webRoot + "/" + fileName);
  }
  return urls;
}

void PackageState::WarnUnsignedOnce() {
  if (warnedUnsigned) return;
  warnedUnsigned = true;
  engine::Log::Warning("Package " + name +
                       ": no publisher key is configured, so manifests are loaded without a signature check");
}

TrustFloors::Floor PackageState::FloorInForce() const {
  TrustFloors::Floor floor = floors.Of(trustScope);
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // What a floor took from a clock ahead of this device's was set by a publication refused now
  // (one accepted before that check, or a local edit): it holds nothing back, or no release after
  // it would ever be taken.
  if (!CheckSequenceNotFromTheFuture(floor.sequence, now)) return TrustFloors::Floor{};
  if (floor.issued > now && floor.issued - now > MAX_CLOCK_AHEAD.count()) floor.issued = 0;
  return floor;
}

base::Status PackageState::SequenceRefusal(const std::string& version, std::uint64_t sequence,
                                           std::optional<std::int64_t> issued) const {
  if (!floorsError.empty()) return base::Error{floorsError};
  const TrustFloors::Floor floor = FloorInForce();
  const std::uint64_t builtin = builtinManifest ? builtinManifest->sequence : 0;
  const std::uint64_t least = std::max(floor.sequence, builtin);
  if (sequence > least) return {};
  // The very publication that set the floor, offered again after this device went back from it.
  if (sequence == floor.sequence && sequence >= builtin && !floor.version.empty() && version == floor.version) {
    return {};
  }
  const std::string active = activeManifest ? activeManifest->packageVersion : std::string("none");
  const std::string of = builtin > floor.sequence ? "the sequence of the app's built-in package"
                         : trustScope.empty()     ? "the highest sequence accepted before"
                                                  : "the highest sequence accepted before for scope " + trustScope;
  std::string text = "version " + version + " of package " + name + " has sequence " + std::to_string(sequence) +
                     ", not above " + std::to_string(least) + ", " + of + "; version " + active + " stays active. ";
  if (issued && *issued > floor.issued) {
    // A record issued after every one accepted before: a new publication, not a replayed one.
    text +=
        "This is a publisher's mistake, not a replay: a new publication whose sequence does not rise (a version "
        "packed into a fresh folder with a fixed --sequence?). Repack it without --sequence (the default rises "
        "with the clock) or with a --sequence above " +
        std::to_string(least) + ".";
  } else {
    text +=
        "This looks like an older publication replayed (or a stale server); nothing is changed. If it is meant to "
        "be current, repack it with a --sequence above " +
        std::to_string(least) + ".";
  }
  return base::Error{std::move(text)};
}

}  // namespace hotlaunch::package
