#include <cstdio>

#include "platform/engine/FileUtil.h"
#include "platform/package/PackageBuilder.h"
#include "platform/package/VersionRecord.h"
#include "tools/Commands.h"
#include "tools/KeyFile.h"
#include "tools/ToolArgs.h"

int RunPack(int argc, char** argv) {
  tools::ToolArgs args;
  if (!args.Parse(argc, argv, {"package", "version", "input", "output", "key", "sequence", "scope", "expires"}) ||
      !args.Require("pack", {"package", "version", "input", "output"}) || !args.Positional().empty()) {
    std::fprintf(stderr,
                 "usage: hotlaunch pack --package NAME --version V --input DIR --output DIR [--key SECRET_KEY_FILE]\n"
                 "                      [--sequence N] [--scope TAG/FOLDER] [--expires LIFETIME]\n"
                 "  --sequence  the manifest's sequence number (1 or more); clients refuse a version whose number does\n"
                 "              not rise above one they accepted. Default: this version's number when the output\n"
                 "              folder already holds it, else the larger of the folder's highest number + 1 and the\n"
                 "              current time in milliseconds.\n"
                 "  --scope     the tag and version folder of the content address the package is served from;\n"
                 "              default: taken from an output folder laid out as .../patch/TAG/FOLDER/...\n"
                 "  --expires   how long the signed version record is current, e.g. 7d, 12h (default 7d);\n"
                 "              re-sign it with hotlaunch refresh.\n");
    return 2;
  }
  package::PackOptions options;
  options.packageName = *args.Get("package");
  options.version = *args.Get("version");
  options.input = *args.Get("input");
  options.output = *args.Get("output");
  if (args.Get("sequence")) {
    const auto sequence = args.Number("sequence", 1, 1, 9'000'000'000'000'000'000L);
    if (!sequence) {
      std::fprintf(stderr, "hotlaunch pack: --sequence takes a whole number of at least 1\n");
      return 2;
    }
    options.sequence = static_cast<std::uint64_t>(*sequence);
  }
  if (auto scope = args.Get("scope")) options.scope = *scope;
  if (auto expires = args.Get("expires")) {
    const auto lifetime = package::ParseLifetime(*expires);
    if (!lifetime) {
      std::fprintf(stderr, "hotlaunch pack: --expires takes a lifetime such as 7d, 12h, 30m or 3600s\n");
      return 2;
    }
    options.recordLifetime = *lifetime;
  }
  if (auto keyFile = args.Get("key")) {
    auto key = tools::ReadSecretKeyFile(*keyFile);
    if (!key) return 1;
    options.secretKeyPem = std::move(*key);
  }
  const package::PackResult result = package::PackFolder(options);
  if (!result.error.empty()) {
    std::fprintf(stderr, "hotlaunch pack: %s\n", result.error.c_str());
    return 1;
  }
  std::printf("packed %s %s (sequence %llu, scope %s): %zu assets, %zu files (%zu written), %lld bytes, manifest %s%s\n",
              options.packageName.c_str(), options.version.c_str(), static_cast<unsigned long long>(result.sequence),
              result.scope.empty() ? "none" : result.scope.c_str(),
              result.assetCount, result.fileCount,
              result.filesWritten, static_cast<long long>(result.totalBytes), result.manifestFileName.c_str(),
              options.secretKeyPem ? " (signed)" : " (unsigned)");
  return 0;
}
