#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::hotload {

/// What BuildBundle made: the bundle's bytes and its module names.
struct BuiltBundle {
  std::string bytes;
  std::vector<std::string> modules;
};

/// Builds a module bundle from a folder of Lua files: every regular file "*.lua" under input is
/// one module, named by its path with "/" as "." ("ui/shop.lua" is "ui.shop"), in name order.
/// The folder must hold the entry module, main.lua. Each file is compiled, so a syntax error
/// fails the build with its file and line; with precompile the bundle holds the compiled chunks
/// (with their debug information, for tracebacks), which only a build with the code policy "any"
/// loads (see CheckCodePolicy), else the source. A failure is one line saying why the folder
/// cannot be bundled.
[[nodiscard]] base::Result<BuiltBundle> BuildBundle(const std::filesystem::path& input, bool precompile);

}  // namespace hotlaunch::hotload
