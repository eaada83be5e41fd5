#include <cstdio>
#include <string_view>

#include "platform/engine/FileUtil.h"
#include "platform/package/PackageBuilder.h"
#include "tools/Commands.h"
#include "tools/KeyFile.h"
#include "tools/ToolArgs.h"

int RunPack(int argc, char** argv) {
  tools::ToolArgs args;
  if (!args.Parse(argc, argv, {"package", "version", "input", "output", "key", "sequence", "level", "base"}) ||
      !args.Require("pack", {"package", "version", "input", "output"}) || !args.Positional().empty()) {
    std::fprintf(stderr,
                 "usage: hotlaunch pack --package NAME --version V --input DIR --output DIR [--key SECRET_KEY_FILE]\n"
                 "                      [--sequence N] [--level 1-22] [--base EARLIER_OUTPUT_DIR]...\n"
                 "  --sequence  the manifest's sequence number (1 or more); clients refuse a manifest whose number is\n"
                 "              lower than one they accepted. Default: this version's number when the output folder\n"
                 "              already holds it, else the output folder's highest number + 1.\n"
                 "  --level     the zstd level of compressed files and deltas (default 9; 19 for releases).\n"
                 "  --base      the pack output of an earlier version (repeatable): changed files get deltas\n"
                 "              from their files there.\n");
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
  const auto level = args.Number("level", package::DEFAULT_PACK_LEVEL, 1, 22);
  if (!level) {
    std::fprintf(stderr, "hotlaunch pack: --level takes a whole number from 1 to 22\n");
    return 2;
  }
  options.compressionLevel = static_cast<int>(*level);
  // --base may be given several times; the option table keeps one value per name.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--base") options.bases.emplace_back(argv[++i]);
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
  std::printf("packed %s %s (sequence %llu): %zu assets, %zu files (%zu written), %lld bytes (%lld stored, %zu "
              "compressed), %zu deltas of %lld bytes, manifest %s%s\n",
              options.packageName.c_str(), options.version.c_str(), static_cast<unsigned long long>(result.sequence),
              result.assetCount, result.fileCount, result.filesWritten, static_cast<long long>(result.totalBytes),
              static_cast<long long>(result.storedBytes), result.filesCompressed, result.deltaCount,
              static_cast<long long>(result.deltaBytes), result.manifestFileName.c_str(),
              options.secretKeyPem ? " (signed)" : " (unsigned)");
  return 0;
}
