// `hotlaunch diff`: what changed between two versions of a package, and what a client pays for it.

#include <cstdio>
#include <set>

#include <CLI/CLI.hpp>

#include <hotlaunch/package/TransferChoice.h>
#include "tools/Commands.h"
#include "tools/ManifestFile.h"

using namespace hotlaunch;

namespace {

struct DiffArguments {
  std::string older;
  std::string newer;
};

// Compares two manifests in two passes, then works out the cost for a client. Assets are matched
// by location, while downloads are counted by stored file, so the two sets of numbers can differ:
// an asset moved to a new location with the same stored file counts as one added and one removed,
// yet costs no download.
int RunDiff(const DiffArguments& args) {
  auto older = tools::LoadManifest("diff", args.older);
  auto newer = tools::LoadManifest("diff", args.newer);
  // Both are loaded before this test, so two bad arguments give two messages in one run;
  // LoadManifest has already printed them.
  if (!older || !newer) return 1;
  std::size_t added = 0, changed = 0, removed = 0;
  for (const package::ManifestAsset& asset : newer->assets) {
    const package::ManifestFile& file = newer->FileOf(asset);
    const package::ManifestAsset* before = older->FindAsset(asset.location);
    if (before == nullptr) {
      std::printf("added\t%s\t%lld\n", asset.location.c_str(), static_cast<long long>(file.size));
      ++added;
    } else if (older->FileOf(*before).sha256 != file.sha256) {
      std::printf("changed\t%s\t%lld\n", asset.location.c_str(), static_cast<long long>(file.size));
      ++changed;
    }
  }
  // The pass over the newer manifest cannot see assets that exist only in the older one, so
  // removals need this second pass.
  for (const package::ManifestAsset& asset : older->assets) {
    if (newer->FindAsset(asset.location) == nullptr) {
      std::printf("removed\t%s\n", asset.location.c_str());
      ++removed;
    }
  }
  // A client at the older version holds its files already: it downloads the others, once each.
  std::set<std::string> held;
  for (const package::ManifestFile& file : older->files) held.insert(file.fileName);
  std::size_t files = 0;
  long long bytes = 0;
  // Walks files rather than assets, so a file that several assets share is counted once. With
  // files A and B held and B, C and D listed, the client fetches C and D: 2 files.
  for (const package::ManifestFile& file : newer->files) {
    if (held.contains(file.fileName)) continue;
    ++files;
    bytes += file.size;
  }
  std::printf("%s -> %s: %zu added, %zu changed, %zu removed; a client at %s downloads %zu files, %s (%lld bytes)\n",
              older->packageVersion.c_str(), newer->packageVersion.c_str(), added, changed, removed,
              older->packageVersion.c_str(), files, cli::Bytes(bytes).c_str(), bytes);
  // What those files cost on the wire: compressed stored forms, and deltas from the files it holds.
  const package::DownloadSizes wire = package::MeasureDownload(*older, *newer);
  // The three sums price the same update in different ways; the byte count on the line before
  // comes from the manifest's file sizes alone.
  std::printf("on the wire: %s with deltas (%zu deltas), %s without deltas, %s uncompressed\n",
              cli::Bytes(wire.withDeltas).c_str(), wire.deltas, cli::Bytes(wire.withoutDeltas).c_str(),
              cli::Bytes(wire.uncompressed).c_str());
  return 0;
}

}  // namespace

cli::VerbMain SetUpDiff(CLI::App& verb) {
  // Shared with the returned closure because the parser writes into these strings after this
  // function has ended.
  auto args = std::make_shared<DiffArguments>();
  verb.add_option("old", args->older, "the manifest clients have (a file or its web address)")
      ->required()
      ->type_name("OLD");
  verb.add_option("new", args->newer, "the manifest they will get")->required()->type_name("NEW");
  verb.footer("Prints added, changed and removed assets, one a line, then what a client at OLD downloads: files and bytes, and bytes on the wire with and without deltas.");
  return [args] { return RunDiff(*args); };
}
