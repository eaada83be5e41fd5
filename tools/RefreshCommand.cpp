#include <cstdio>

#include "platform/package/PackageBuilder.h"
#include "platform/package/VersionRecord.h"
#include "tools/Commands.h"
#include "tools/KeyFile.h"
#include "tools/ToolArgs.h"

int RunRefresh(int argc, char** argv) {
  tools::ToolArgs args;
  if (!args.Parse(argc, argv, {"root", "package", "key", "expires"}) ||
      !args.Require("refresh", {"root", "package", "key"}) || !args.Positional().empty()) {
    std::fprintf(stderr,
                 "usage: hotlaunch refresh --root DIR --package NAME --key SECRET_KEY_FILE [--expires LIFETIME]\n"
                 "  Re-signs the version record of the version DIR/NAME.version names, without repacking, so that\n"
                 "  clients keep taking it as current. --expires: how long, e.g. 7d, 12h (default 7d).\n");
    return 2;
  }
  package::RefreshOptions options;
  options.folder = *args.Get("root");
  options.packageName = *args.Get("package");
  if (auto expires = args.Get("expires")) {
    const auto lifetime = package::ParseLifetime(*expires);
    if (!lifetime) {
      std::fprintf(stderr, "hotlaunch refresh: --expires takes a lifetime such as 7d, 12h, 30m or 3600s\n");
      return 2;
    }
    options.recordLifetime = *lifetime;
  }
  auto key = tools::ReadSecretKeyFile(*args.Get("key"));
  if (!key) return 1;
  options.secretKeyPem = std::move(*key);
  const package::RefreshResult result = package::RefreshVersionRecord(options);
  if (!result.error.empty()) {
    std::fprintf(stderr, "hotlaunch refresh: %s\n", result.error.c_str());
    return 1;
  }
  std::printf("refreshed %s %s (sequence %llu, scope %s): current until %s\n", options.packageName.c_str(),
              result.version.c_str(), static_cast<unsigned long long>(result.sequence),
              result.scope.empty() ? "none" : result.scope.c_str(), package::UtcText(result.expires).c_str());
  return 0;
}
