#include <cstdio>

#include "platform/base/Files.h"
#include "platform/package/PackageBuilder.h"
#include "tools/Commands.h"
#include "tools/KeyFile.h"
#include "tools/ToolArgs.h"

int RunPack(int argc, char** argv) {
  tools::ToolArgs args;
  if (!args.Parse(argc, argv, {"package", "version", "input", "output", "key", "sequence"}) ||
      !args.Require("pack", {"package", "version", "input", "output"}) || !args.Positional().empty()) {
    std::fprintf(stderr,
                 "usage: hotlaunch pack --package NAME --version V --input DIR --output DIR [--key SECRET_KEY_FILE]\n"
                 "                      [--sequence N]\n"
                 "  --sequence  the manifest's sequence number (1 or more); clients refuse a manifest whose number is\n"
                 "              lower than one they accepted. Default: this version's number when the output folder\n"
                 "              already holds it, else the output folder's highest number + 1.\n");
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
  std::printf("packed %s %s (sequence %llu): %zu assets, %zu files (%zu written), %lld bytes, manifest %s%s\n",
              options.packageName.c_str(), options.version.c_str(), static_cast<unsigned long long>(result.sequence),
              result.assetCount, result.fileCount,
              result.filesWritten, static_cast<long long>(result.totalBytes), result.manifestFileName.c_str(),
              options.secretKeyPem ? " (signed)" : " (unsigned)");
  return 0;
}
