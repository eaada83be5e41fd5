// `hotlaunch publish`: a pack output copied into a CDN origin folder in an order that keeps the
// origin serving one complete version at every moment.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <CLI/CLI.hpp>

#include <hotlaunch/base/Files.h>
#include <hotlaunch/base/Hex.h>
#include <hotlaunch/base/Result.h>
#include <hotlaunch/base/Sha256.h>
#include <hotlaunch/base/Text.h>
#include <hotlaunch/package/Crypto.h>
#include <hotlaunch/package/PackageLayout.h>
#include <hotlaunch/package/PackageManifest.h>
#include "tools/Commands.h"
#include "tools/OriginFolder.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;

/// Temporary names of this verb in the origin; a killed run's leftovers are removed by the next.
constexpr std::string_view TEMPORARY_PREFIX = ".hotlaunch-publish-";
constexpr std::size_t MAX_MANIFEST_BYTES = 64 * 1024 * 1024;

struct PublishArguments {
  fs::path from;
  fs::path to;
  std::string package;
  std::optional<int> keep;
  std::optional<int> rollout;
  std::string rolloutKeyFile;
};

struct Counts {
  std::size_t copied = 0;
  std::size_t skipped = 0;
  std::int64_t copiedBytes = 0;
  std::size_t removed = 0;
};

std::string Errno(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

/// Whether path holds a file of this size and SHA-256.
bool Holds(const fs::path& path, std::int64_t size, const std::string& sha256Hex) {
  const auto digest = base::HashFile(path);
  return digest && static_cast<std::int64_t>(digest->size) == size && base::ToHex(digest->sha256) == sha256Hex;
}

/// Copies from to a temporary name in folder, synced, and renames it onto name. When expected is
/// given, the copy's bytes must have that SHA-256 (a damaged pack output is never published).
std::optional<std::string> CopyInto(const fs::path& from, const fs::path& folder, const std::string& name,
                                    const std::optional<std::string>& expectedSha256) {
  const fs::path target = folder / name;
  const fs::path temporary = folder / (std::string(TEMPORARY_PREFIX) + name + "." + std::to_string(::getpid()));
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Errno("cannot open", from);
  const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return Errno("cannot create", temporary);
  }
  auto fail = [&](std::string error) {
    ::close(in);
    ::close(out);
    ::unlink(temporary.c_str());
    return std::optional<std::string>(std::move(error));
  };
  base::Sha256 hash;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(Errno("cannot read", from));
    if (got == 0) break;
    hash.Update(buffer.data(), static_cast<std::size_t>(got));
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return fail(Errno("cannot write", temporary));
      done += put;
    }
  }
  if (expectedSha256 && base::ToHex(hash.Finish()) != *expectedSha256) {
    return fail(from.string() + " does not match its manifest (its SHA-256 differs): pack again");
  }
  if (::fsync(out) != 0) return fail(Errno("cannot sync", temporary));
  ::close(in);
  ::close(out);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const auto error = Errno("cannot rename onto", target);
    ::unlink(temporary.c_str());
    return error;
  }
  return std::nullopt;
}

/// A small file (manifest, signature, version record, version file) put in place unless it already holds these bytes.
std::optional<std::string> PutSmall(const fs::path& folder, const std::string& name, const std::string& bytes,
                                    Counts& counts) {
  if (base::files::ReadAll(folder / name) == bytes) {
    ++counts.skipped;
    return std::nullopt;
  }
  const fs::path temporary = folder / (std::string(TEMPORARY_PREFIX) + name + "." + std::to_string(::getpid()));
  if (auto error = base::ErrorOf(base::files::WriteAtomically(temporary, bytes))) return error;
  if (::rename(temporary.c_str(), (folder / name).c_str()) != 0) return Errno("cannot rename onto", folder / name);
  ++counts.copied;
  return base::ErrorOf(base::files::SyncDirectory(folder));
}

/// The package of the pack output: the one with a version file there, or the one asked for.
std::optional<std::string> FindPackage(const fs::path& from, const std::string& asked, std::string& error) {
  if (!asked.empty()) return asked;
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    if (entry.path().extension() == ".version") names.push_back(entry.path().stem().string());
  }
  if (names.size() == 1) return names.front();
  error = names.empty() ? from.string() + " holds no version file: is it a pack output?"
                        : from.string() + " holds several packages: choose one with --package";
  return std::nullopt;
}

struct OriginManifest {
  std::string version;
  std::shared_ptr<const package::PackageManifest> manifest;
  fs::path file;
};

/// Removes every version of the package but the keep newest (by sequence) and the one the version
/// file names, with the content files that no remaining manifest of any package lists.
std::optional<std::string> KeepNewest(const fs::path& origin, const std::string& packageName, const std::string& current,
                                      int keep, Counts& counts) {
  std::vector<OriginManifest> ours;
  std::vector<std::shared_ptr<const package::PackageManifest>> others;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(origin, ec)) {
    if (entry.path().extension() != ".manifest") continue;
    auto bytes = base::files::ReadAll(entry.path());
    auto parsed = bytes ? package::PackageManifest::Parse(*bytes) : package::PackageManifest::ParseResult{};
    if (!parsed.manifest) {
      // Without its list nothing can be known to be unused: clean nothing.
      return "cannot read " + entry.path().string() + " (" + parsed.error + "); nothing was removed";
    }
    if (parsed.manifest->packageName == packageName &&
        entry.path().filename() == package::PackageLayout::ManifestFileName(packageName, parsed.manifest->packageVersion)) {
      ours.push_back({parsed.manifest->packageVersion, parsed.manifest, entry.path()});
    } else {
      others.push_back(parsed.manifest);
    }
  }
  std::sort(ours.begin(), ours.end(), [](const OriginManifest& a, const OriginManifest& b) {
    return a.manifest->sequence != b.manifest->sequence ? a.manifest->sequence > b.manifest->sequence
                                                        : a.version > b.version;
  });
  std::set<std::string> listed;
  auto list = [&listed](const package::PackageManifest& manifest) {
    for (const auto& file : manifest.files) listed.insert(file.fileName);
  };
  for (const auto& manifest : others) list(*manifest);
  std::vector<const OriginManifest*> removed;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (static_cast<int>(i) < keep || ours[i].version == current) {
      list(*ours[i].manifest);
    } else {
      removed.push_back(&ours[i]);
    }
  }
  // Manifests first, so no client starts on a version whose files are going.
  for (const OriginManifest* gone : removed) {
    fs::remove(origin / package::PackageLayout::SignatureFileName(packageName, gone->version), ec);
    if (!fs::remove(gone->file, ec) && ec) return "cannot remove " + gone->file.string() + ": " + ec.message();
    ++counts.removed;
  }
  if (auto error = base::ErrorOf(base::files::SyncDirectory(origin))) return error;
  for (const OriginManifest* gone : removed) {
    for (const auto& file : gone->manifest->files) {
      if (listed.contains(file.fileName)) continue;
      if (fs::remove(origin / file.fileName, ec)) ++counts.removed;
      listed.insert(file.fileName);  // once
    }
  }
  return base::ErrorOf(base::files::SyncDirectory(origin));
}

int RunPublish(const PublishArguments& args) {
  auto fail = [](const std::string& error) {
    std::fprintf(stderr, "hotlaunch publish: %s\n", error.c_str());
    return 1;
  };
  std::string error;
  const auto packageName = FindPackage(args.from, args.package, error);
  if (!packageName) return fail(error);
  const std::string versionName = package::PackageLayout::VersionFileName(*packageName);
  auto versionBytes = base::files::ReadAll(args.from / versionName);
  if (!versionBytes) return fail("cannot read " + (args.from / versionName).string());
  const std::string version(base::Trim(*versionBytes));
  if (auto checked = package::CheckPackageVersion(version); !checked) {
    return fail((args.from / versionName).string() + ": " + checked.ErrorText());
  }
  const std::string manifestName = package::PackageLayout::ManifestFileName(*packageName, version);
  const std::string signatureName = package::PackageLayout::SignatureFileName(*packageName, version);
  auto manifestBytes = base::files::ReadAll(args.from / manifestName);
  if (!manifestBytes || manifestBytes->size() > MAX_MANIFEST_BYTES) return fail("cannot read " + (args.from / manifestName).string());
  auto parsed = package::PackageManifest::Parse(*manifestBytes);
  if (!parsed.manifest) return fail((args.from / manifestName).string() + ": " + parsed.error);
  const auto signatureBytes = base::files::ReadAll(args.from / signatureName);
  const std::string recordName = package::PackageLayout::VersionRecordFileName(*packageName);
  const auto recordBytes = base::files::ReadAll(args.from / recordName);

  std::error_code ec;
  fs::create_directories(args.to, ec);
  if (ec) return fail("cannot create " + args.to.string() + ": " + ec.message());
  // What a killed run left behind is no file of any version.
  for (const auto& entry : fs::directory_iterator(args.to, ec)) {
    if (entry.path().filename().string().starts_with(TEMPORARY_PREFIX)) fs::remove(entry.path(), ec);
  }

  // 1. Content files, each whole under its own name before anything names it.
  Counts counts;
  for (const package::ManifestFile& file : parsed.manifest->files) {
    const std::string sha = base::ToHex(file.sha256);
    if (Holds(args.to / file.fileName, file.size, sha)) {
      ++counts.skipped;
      continue;
    }
    if (auto copyError = CopyInto(args.from / file.fileName, args.to, file.fileName, sha)) return fail(*copyError);
    ++counts.copied;
    counts.copiedBytes += file.size;
  }
  if (auto syncError = base::ErrorOf(base::files::SyncDirectory(args.to))) return fail(*syncError);
  // 2. The manifest and its signature, which name only files that are in place.
  if (signatureBytes) {
    if (auto putError = PutSmall(args.to, signatureName, *signatureBytes, counts)) return fail(*putError);
  }
  if (auto putError = PutSmall(args.to, manifestName, *manifestBytes, counts)) return fail(*putError);
  // 3. Staged: the rollout beside the version in place, which stays; clients take the new version
  // by their bucket, and `hotlaunch rollout` widens, finishes or halts it.
  if (args.rollout) {
    if (!recordBytes) return fail("problem: --rollout needs a signed version record: pack with --key");
    if (auto started = tools::StartRollout(args.to, *packageName, *recordBytes, *args.rollout, args.rolloutKeyFile);
        !started) {
      return fail(started.ErrorText());
    }
    std::printf("published %s %s (sequence %llu) to %s as a rollout to %d%% of installs: %zu files copied (%s), %zu already there\n",
                packageName->c_str(), version.c_str(), static_cast<unsigned long long>(parsed.manifest->sequence),
                args.to.c_str(), *args.rollout, counts.copied, cli::Bytes(counts.copiedBytes).c_str(), counts.skipped);
    return 0;
  }
  // 3. The signed version record, then the version file last: from here on clients take the new
  // version.
  if (recordBytes) {
    if (auto putError = PutSmall(args.to, recordName, *recordBytes, counts)) return fail(*putError);
  }
  if (auto putError = PutSmall(args.to, versionName, *versionBytes, counts)) return fail(*putError);
  if (args.keep) {
    if (auto keepError = KeepNewest(args.to, *packageName, version, *args.keep, counts)) return fail(*keepError);
  }
  std::printf("published %s %s (sequence %llu) to %s: %zu files copied (%s), %zu already there, %zu removed%s\n",
              packageName->c_str(), version.c_str(), static_cast<unsigned long long>(parsed.manifest->sequence),
              args.to.c_str(), counts.copied, cli::Bytes(counts.copiedBytes).c_str(), counts.skipped, counts.removed,
              signatureBytes ? "" : " (unsigned)");
  return 0;
}

}  // namespace

cli::VerbMain SetUpPublish(CLI::App& verb) {
  auto args = std::make_shared<PublishArguments>();
  verb.add_option("--from", args->from, "a pack output folder")->required()->check(cli::Quiet(CLI::ExistingDirectory))->type_name("PACK_OUTPUT");
  verb.add_option("--to", args->to, "the CDN origin folder the content server serves")->required()->type_name("ORIGIN_DIR");
  verb.add_option("--package", args->package, "the package, when the pack output holds several")->type_name("NAME");
  verb.add_option("--keep", args->keep, "afterwards remove all but the N newest versions and the files only they use")
      ->check(cli::Quiet(CLI::PositiveNumber))
      ->type_name("N");
  CLI::Option* rollout =
      verb.add_option("--rollout", args->rollout, "stage the version: only this share of installs takes it at first")
          ->check(cli::Quiet(CLI::Range(0, 100)))
          ->type_name("PERCENT");
  verb.add_option("--rollout-key", args->rolloutKeyFile, "the publisher's secret key, which signs the rollout")
      ->type_name("SECRET_KEY_FILE")
      ->needs(rollout);
  rollout->needs("--rollout-key");
  return [args] { return RunPublish(*args); };
}
