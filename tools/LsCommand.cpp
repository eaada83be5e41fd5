// `hotlaunch ls`: what a manifest holds, one asset a line.

#include <cstdio>
#include <filesystem>

#include <CLI/CLI.hpp>

#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include "tools/Commands.h"
#include "tools/ManifestFile.h"
#include "tools/OriginFolder.h"
#include "tools/Report.h"

using namespace hotlaunch;

// The arguments live in shared pointers because CLI11 fills them when it parses, after this
// function has returned, and the returned function reads them later still.
cli::VerbMain SetUpLs(CLI::App& verb) {
  auto manifestArgument = std::make_shared<std::string>();
  verb.add_option("manifest", *manifestArgument, "a manifest file or its web address, or an origin folder")
      ->required()
      ->type_name("MANIFEST_FILE|URL");
  auto json = std::make_shared<bool>(false);
  verb.add_flag("--json", *json, "print one JSON object with the package and every asset, for CI");
  auto packageName = std::make_shared<std::string>();
  verb.add_option("--package", *packageName, "with an origin folder: the package, when it holds several")
      ->type_name("NAME");
  verb.footer(
      "Prints one line per asset: location, stored file, size in bytes, SHA-256, separated by tabs. Control "
      "characters in what the manifest holds are printed as escapes (\\x1b). For an origin folder: its "
      "versions by sequence, the one in place, a rollout under way and the history of promotions and rollouts.");
  return [manifestArgument, json, packageName] {
    // An origin folder: its versions and the history of what was promoted and rolled out.
    if (tools::IsOriginFolder(*manifestArgument, *packageName)) {
      // The package name matters only on this path. When it is given but the folder has no version
      // file for it, IsOriginFolder says no and the argument is read as a manifest instead.
      return tools::ListOriginFolder(*manifestArgument, *packageName);
    }
    auto manifest = tools::LoadManifest("ls", *manifestArgument);
    // LoadManifest has already printed the reason.
    if (!manifest) return 1;
    if (*json) {
      std::string assets = "[";
      for (const package::ManifestAsset& asset : manifest->assets) {
        const package::ManifestFile& file = manifest->FileOf(asset);
        // The text starts as a lone bracket, so a length above 1 means an object is already there
        // and a comma is due. The closing bracket is added in the Raw call below, so no assets at
        // all give [].
        if (assets.size() > 1) assets += ",";
        assets += tools::JsonObject()
                      .Text("location", asset.location)
                      .Text("file", file.fileName)
                      .Number("size", file.size)
                      .Text("sha256", base::ToHex(file.sha256))
                      .Text("stored", file.StoredName())
                      .Number("storedSize", file.StoredSize())
                      .Number("deltas", static_cast<long long>(file.deltas.size()))
                      .Finish();
      }
      // The asset array is JSON already, so it goes in through Raw rather than Text.
      std::printf("%s\n", tools::JsonObject()
                              .Text("verb", "ls")
                              .Text("package", manifest->packageName)
                              .Text("version", manifest->packageVersion)
                              .Number("sequence", static_cast<long long>(manifest->sequence))
                              .Text("scope", manifest->scope)
                              .Number("bytes", manifest->TotalSize())
                              .Raw("assets", assets + "]")
                              .Finish()
                              .c_str());
      return 0;
    }
    for (const package::ManifestAsset& asset : manifest->assets) {
      const package::ManifestFile& file = manifest->FileOf(asset);
      // Tabs separate the columns, so the two names taken from the manifest pass through
      // Printable; the hex digest holds only digits and letters and needs no escaping.
      std::printf("%s\t%s\t%lld\t%s\n", tools::Printable(asset.location).c_str(),
                  tools::Printable(file.fileName).c_str(), static_cast<long long>(file.size),
                  base::ToHex(file.sha256).c_str());
    }
    // The summary goes to standard error so that standard output holds asset lines alone and can
    // be piped. Assets and files are counted apart, as FileOf leads from an asset to its file.
    std::fprintf(stderr, "%s %s (sequence %llu): %zu assets in %zu files, %s\n",
                 tools::Printable(manifest->packageName).c_str(), tools::Printable(manifest->packageVersion).c_str(),
                 static_cast<unsigned long long>(manifest->sequence), manifest->assets.size(), manifest->files.size(),
                 cli::Bytes(manifest->TotalSize()).c_str());
    return 0;
  };
}
