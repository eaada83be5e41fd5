// `hotlaunch diff`: what changed between two versions of a package, and what a client pays for it.

#include <cstdio>
#include <set>

#include <CLI/CLI.hpp>

#include <hotlaunch/platform/package/manifest/TransferChoice.h>
#include "tools/Commands.h"
#include "tools/ManifestFile.h"
#include "tools/Report.h"

using namespace hotlaunch;

namespace {

struct DiffArguments {
  std::string older;
  std::string newer;
  bool json = false;
};

// Compares the manifests twice over: by asset location for the list of changes, then by stored
// file name for what has to be downloaded. The two can differ, so an added asset may cost no
// download.
int RunDiff(const DiffArguments& args) {
  auto older = tools::LoadManifest("diff", args.older);
  auto newer = tools::LoadManifest("diff", args.newer);
  // Both loads run before this test, so a failure of the first does not keep the second from being
  // tried.
  if (!older || !newer) return 1;
  std::size_t added = 0, changed = 0, removed = 0;
  std::string changes = "[";
  // Reports one change, as a line printed at once or as an entry gathered for the JSON object
  // printed at the end. A negative size means there is none to give, as for a removed asset; a
  // size of 0 is still shown.
  auto change = [&](const char* kind, const std::string& location, long long size) {
    if (args.json) {
      // A length of 1 is the opening bracket alone, so the first entry gets no comma before it.
      if (changes.size() > 1) changes += ",";
      tools::JsonObject entry;
      entry.Text("change", kind).Text("location", location);
      if (size >= 0) entry.Number("size", size);
      changes += entry.Finish();
    } else if (size >= 0) {
      std::printf("%s\t%s\t%lld\n", kind, tools::Printable(location).c_str(), size);
    } else {
      std::printf("%s\t%s\n", kind, tools::Printable(location).c_str());
    }
  };
  // Assets are matched by location: one that moves from a/x to b/x counts as added here and as
  // removed in the next loop, even with the same content.
  for (const package::ManifestAsset& asset : newer->assets) {
    const package::ManifestFile& file = newer->FileOf(asset);
    const package::ManifestAsset* before = older->FindAsset(asset.location);
    if (before == nullptr) {
      change("added", asset.location, file.size);
      ++added;
    } else if (older->FileOf(*before).sha256 != file.sha256) {
      // The size is that of the whole new file, not the growth: 100 bytes becoming 120 is reported
      // as 120.
      change("changed", asset.location, file.size);
      ++changed;
    }
  }
  for (const package::ManifestAsset& asset : older->assets) {
    if (newer->FindAsset(asset.location) == nullptr) {
      change("removed", asset.location, -1);
      ++removed;
    }
  }
  // A client at the older version holds its files already: it downloads the others, once each.
  std::set<std::string> held;
  for (const package::ManifestFile& file : older->files) held.insert(file.fileName);
  std::size_t files = 0;
  long long bytes = 0;
  for (const package::ManifestFile& file : newer->files) {
    // If the older version lists files A and B and the newer one B and C, only C counts.
    if (held.contains(file.fileName)) continue;
    ++files;
    bytes += file.size;
  }
  const package::DownloadSizes wire = package::MeasureDownload(*older, *newer);
  if (args.json) {
    // The array of changes is closed only here, after the last entry, so two equal versions give
    // an empty one.
    std::printf("%s\n", tools::JsonObject()
                            .Text("verb", "diff")
                            .Text("old", older->packageVersion)
                            .Text("new", newer->packageVersion)
                            .Number("added", static_cast<long long>(added))
                            .Number("changed", static_cast<long long>(changed))
                            .Number("removed", static_cast<long long>(removed))
                            .Number("files", static_cast<long long>(files))
                            .Number("bytes", bytes)
                            .Number("wireWithDeltas", wire.withDeltas)
                            .Number("deltas", static_cast<long long>(wire.deltas))
                            .Number("wireWithoutDeltas", wire.withoutDeltas)
                            .Number("uncompressed", wire.uncompressed)
                            .Raw("changes", changes + "]")
                            .Finish()
                            .c_str());
    // Finding differences is still a success; 1 means that a manifest could not be loaded.
    return 0;
  }
  std::printf("%s -> %s: %zu added, %zu changed, %zu removed; a client at %s downloads %zu files, %s (%lld bytes)\n",
              tools::Printable(older->packageVersion).c_str(), tools::Printable(newer->packageVersion).c_str(), added,
              changed, removed, tools::Printable(older->packageVersion).c_str(), files, cli::Bytes(bytes).c_str(),
              bytes);
  // What those files cost on the wire: compressed stored forms, and deltas from the files it holds.
  std::printf("on the wire: %s with deltas (%zu deltas), %s without deltas, %s uncompressed\n",
              cli::Bytes(wire.withDeltas).c_str(), wire.deltas, cli::Bytes(wire.withoutDeltas).c_str(),
              cli::Bytes(wire.uncompressed).c_str());
  return 0;
}

}  // namespace

// The parser writes to the fields through references after this function has returned, so the
// arguments live on the heap and the returned function shares their ownership. Keep that function
// until parsing is over, or the references dangle.
cli::VerbMain SetUpDiff(CLI::App& verb) {
  auto args = std::make_shared<DiffArguments>();
  verb.add_option("old", args->older, "the manifest clients have (a file or its web address)")
      ->required()
      ->type_name("OLD");
  verb.add_option("new", args->newer, "the manifest they will get")->required()->type_name("NEW");
  verb.footer(
      "Prints added, changed and removed assets, one a line, then what a client at OLD downloads: files and bytes, and "
      "bytes on the wire with and without deltas.");
  verb.add_flag("--json", args->json, "print one JSON object with every change and the download sizes, for CI");
  return [args] { return RunDiff(*args); };
}
