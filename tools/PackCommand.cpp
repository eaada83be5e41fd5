#include <cstdio>

#include "platform/engine/FileUtil.h"
#include "platform/package/PackageBuilder.h"
#include "tools/Commands.h"
#include "tools/KeyFile.h"
#include "tools/ToolArgs.h"

int RunPack(int argc, char** argv) {
  tools::ToolArgs args;
  if (!args.Parse(argc, argv, {"package", "version", "input", "output", "key"}) ||
      !args.Require("pack", {"package", "version", "input", "output"}) || !args.Positional().empty()) {
    std::fprintf(stderr,
                 "usage: hotlaunch pack --package NAME --version V --input DIR --output DIR [--key SECRET_KEY_FILE]\n");
    return 2;
  }
  package::PackOptions options;
  options.packageName = *args.Get("package");
  options.version = *args.Get("version");
  options.input = *args.Get("input");
  options.output = *args.Get("output");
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
  std::printf("packed %s %s: %zu assets, %zu files (%zu written), %lld bytes, manifest %s%s\n",
              options.packageName.c_str(), options.version.c_str(), result.assetCount, result.fileCount,
              result.filesWritten, static_cast<long long>(result.totalBytes), result.manifestFileName.c_str(),
              options.secretKeyPem ? " (signed)" : " (unsigned)");
  return 0;
}
