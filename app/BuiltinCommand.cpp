// `hotlaunch builtin`: the app's built-in copy of a package, from its pack output.

#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include <hotlaunch/platform/package/publication/BuiltinCopy.h>
#include "app/Commands.h"

using namespace hotlaunch;

namespace hotlaunch::host {

namespace {

// Binds the verb's three required options to one shared struct, which the returned closure later
// passes to WriteBuiltinCopy, reporting the outcome as printed text and an exit code.
struct BuiltinArguments {
  std::string from;
  std::string package;
  std::string to;
};

int RunBuiltin(const BuiltinArguments& arguments) {
  const base::Result<package::BuiltinCopyResult> copied =
      package::WriteBuiltinCopy(arguments.from, arguments.package, arguments.to);
  // Must come before the summary, which reads version, files and bytes through the result and so
  // needs it to hold a value.
  if (!copied) {
    std::fprintf(stderr, "hotlaunch builtin: %s\n", copied.ErrorText().c_str());
    return 1;
  }
  std::printf("built-in copy of %s %s in %s: %zu files, %s; %zu stored forms and deltas left out\n",
              arguments.package.c_str(), copied->version.c_str(), arguments.to.c_str(), copied->files,
              cli::Bytes(copied->bytes).c_str(), copied->filesLeftOut);
  return 0;
}

}  // namespace

cli::VerbMain SetUpBuiltin(CLI::App& verb) {
  // On the heap because CLI11 keeps references to these strings and fills them during parsing,
  // after this function has returned.
  auto arguments = std::make_shared<BuiltinArguments>();
  verb.add_option("--from", arguments->from, "the pack output of the version the app ships")
      ->required()
      ->type_name("DIR");
  verb.add_option("--package", arguments->package, "the package's name")->required()->type_name("NAME");
  verb.add_option("--to", arguments->to,
                  "the app's built-in folder of the package, e.g. StreamingAssets/hotlaunch/NAME")
      ->required()
      ->type_name("DIR");
  // Capturing the pointer by value keeps the struct alive; it is dereferenced only when the verb
  // runs, since the strings are still empty here.
  return [arguments] { return RunBuiltin(*arguments); };
}

}  // namespace hotlaunch::host
