#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hotlaunch::hotload {

/// What BuildBundle made: the bundle's bytes and its module names, or one line saying why not.
struct [[nodiscard]] BundleBuild {
  std::string bytes;
  std::vector<std::string> modules;
  std::string error;

  explicit operator bool() const { return error.empty(); }
};

/// Builds a module bundle from a folder of Lua files: every regular file "*.lua" under input is
/// one module, named by its path with "/" as "." ("ui/shop.lua" is "ui.shop"), in name order.
/// The folder must hold the entry module, main.lua. Each file is compiled, so a syntax error
/// fails the build with its file and line; with precompile the bundle holds the compiled chunks
/// (with their debug information, for tracebacks), else the source.
BundleBuild BuildBundle(const std::filesystem::path& input, bool precompile);

}  // namespace hotlaunch::hotload
