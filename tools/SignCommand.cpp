#include <cstdio>

#include "platform/base/Ed25519.h"
#include "platform/base/Files.h"
#include "platform/package/Crypto.h"
#include "tools/Commands.h"
#include "tools/KeyFile.h"
#include "tools/ToolArgs.h"

int RunSign(int argc, char** argv) {
  tools::ToolArgs args;
  if (!args.Parse(argc, argv, {"key"}) || !args.Require("sign", {"key"}) || args.Positional().size() != 1) {
    std::fprintf(stderr, "usage: hotlaunch sign --key SECRET_KEY_FILE FILE\n");
    return 2;
  }
  auto key = tools::ReadSecretKeyFile(*args.Get("key"));
  if (!key) return 1;
  const std::string file = args.Positional().front();
  auto bytes = base::files::ReadAll(file);
  if (!bytes) {
    std::fprintf(stderr, "hotlaunch sign: cannot read %s\n", file.c_str());
    return 1;
  }
  auto signature = base::Ed25519::Sign(*key, *bytes);
  if (!signature) {
    std::fprintf(stderr, "hotlaunch sign: signing failed\n");
    return 1;
  }
  const std::string target = file + ".sig";
  if (auto written = base::files::WriteAtomically(target, package::DetachedSignatureText(*signature)); !written) {
    std::fprintf(stderr, "hotlaunch sign: %s\n", written.ErrorText().c_str());
    return 1;
  }
  std::printf("signed %s -> %s\n", file.c_str(), target.c_str());
  return 0;
}
