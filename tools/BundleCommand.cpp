#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/base/Files.h"
#include "platform/hotload/BundleBuilder.h"
#include "tools/Commands.h"
#include "tools/ToolArgs.h"

int RunBundle(int argc, char** argv) {
  // --precompile is a switch; ToolArgs takes options with values, so it is picked out first.
  bool precompile = false;
  std::vector<char*> words;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--precompile") == 0) {
      precompile = true;
    } else {
      words.push_back(argv[i]);
    }
  }
  tools::ToolArgs args;
  if (!args.Parse(static_cast<int>(words.size()), words.data(), {"input", "output"}) ||
      !args.Require("bundle", {"input", "output"}) || !args.Positional().empty()) {
    std::fprintf(stderr, "usage: hotlaunch bundle --input DIR --output FILE [--precompile]\n");
    return 2;
  }
  const std::string input = *args.Get("input");
  const std::string output = *args.Get("output");
  hotload::BundleBuild build = hotload::BuildBundle(input, precompile);
  if (!build) {
    std::fprintf(stderr, "hotlaunch bundle: %s\n", build.error.c_str());
    return 1;
  }
  if (const base::Status written = base::files::WriteAtomically(output, build.bytes); !written) {
    std::fprintf(stderr, "hotlaunch bundle: %s\n", written.ErrorText().c_str());
    return 1;
  }
  std::printf("bundled %zu modules (%s) of %s -> %s, %zu bytes\n", build.modules.size(),
              precompile ? "precompiled" : "source", input.c_str(), output.c_str(), build.bytes.size());
  return 0;
}
