#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/hotload/BundleBuilder.h>
#include "tools/Commands.h"

using namespace hotlaunch;

namespace {

struct BundleArguments {
  std::string input;
  std::string output;
  bool precompile = false;
};

int RunBundle(const BundleArguments& arguments) {
  const base::Result<hotload::BuiltBundle> build = hotload::BuildBundle(arguments.input, arguments.precompile);
  if (!build) {
    std::fprintf(stderr, "hotlaunch bundle: %s\n", build.ErrorText().c_str());
    return 1;
  }
  // Written in one atomic step, so that a reader of the output path does not meet half a bundle.
  if (const base::Status written = base::files::WriteAtomically(arguments.output, build->bytes); !written) {
    std::fprintf(stderr, "hotlaunch bundle: %s\n", written.ErrorText().c_str());
    return 1;
  }
  std::printf("bundled %zu modules (%s) of %s -> %s, %zu bytes\n", build->modules.size(),
              arguments.precompile ? "precompiled" : "source", arguments.input.c_str(), arguments.output.c_str(),
              build->bytes.size());
  return 0;
}

}  // namespace

cli::VerbMain SetUpBundle(CLI::App& verb) {
  // CLI11 keeps references to these fields and fills them when it parses, after this function has
  // returned. The shared pointer in the returned closure keeps them alive until the verb runs.
  auto arguments = std::make_shared<BundleArguments>();
  verb.add_option("--input", arguments->input, "the folder of .lua modules, main.lua the entry")
      ->required()
      ->type_name("DIR");
  verb.add_option("--output", arguments->output, "the bundle to write (the game logic's Hotfix.dll)")
      ->required()
      ->type_name("FILE");
  verb.add_flag("--precompile", arguments->precompile, "store each module as a precompiled chunk, not as source");
  return [arguments] { return RunBundle(*arguments); };
}
