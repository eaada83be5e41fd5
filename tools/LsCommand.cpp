// `hotlaunch ls`: what a manifest holds, one asset a line.

#include <cstdio>
#include <filesystem>

#include <CLI/CLI.hpp>

#include <hotlaunch/base/Hex.h>
#include <hotlaunch/package/Crypto.h>
#include "tools/Commands.h"
#include "tools/ManifestFile.h"
#include "tools/OriginFolder.h"

using namespace hotlaunch;

cli::VerbMain SetUpLs(CLI::App& verb) {
  auto manifestArgument = std::make_shared<std::string>();
  verb.add_option("manifest", *manifestArgument, "a manifest file or its web address, or an origin folder")
      ->required()
      ->type_name("MANIFEST_FILE|URL");
  verb.footer("Prints one line per asset: location, stored file, size in bytes, SHA-256, separated by tabs.");
  auto packageName = std::make_shared<std::string>();
  verb.add_option("--package", *packageName, "with an origin folder: the package, when it holds several")->type_name("NAME");
  return [manifestArgument, packageName] {
    // An origin folder: its versions and the history of what was promoted and rolled out.
    if (std::error_code ec; std::filesystem::is_directory(*manifestArgument, ec)) {
      return tools::ListOriginFolder(*manifestArgument, *packageName);
    }
    auto manifest = tools::LoadManifest("ls", *manifestArgument);
    if (!manifest) return 1;
    for (const package::ManifestAsset& asset : manifest->assets) {
      const package::ManifestFile& file = manifest->FileOf(asset);
      std::printf("%s\t%s\t%lld\t%s\n", asset.location.c_str(), file.fileName.c_str(), static_cast<long long>(file.size),
                  base::ToHex(file.sha256).c_str());
    }
    std::fprintf(stderr, "%s %s (sequence %llu): %zu assets in %zu files, %s\n", manifest->packageName.c_str(),
                 manifest->packageVersion.c_str(), static_cast<unsigned long long>(manifest->sequence),
                 manifest->assets.size(), manifest->files.size(), cli::Bytes(manifest->TotalSize()).c_str());
    return 0;
  };
}
