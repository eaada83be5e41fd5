#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace hotlaunch::cli {

/// Runs a verb once the command line is parsed; returns the process exit code.
using VerbMain = std::function<int()>;

/// Declares a verb's options on its subcommand and returns what runs the verb with them.
using VerbSetup = VerbMain (*)(CLI::App& verb);

/// A check whose text stays out of the help: the option's description says what it takes.
inline CLI::Validator Quiet(CLI::Validator check) {
  check.description("");
  return check;
}

/// Bad usage: an unknown option, a missing or malformed value.
inline constexpr int EXIT_USAGE = 2;

/// Seconds as people write them: "15 s", "0.25 s".
std::string Seconds(double seconds);

/// A byte count in 1024-based units named as such: "512 B", "1.50 KiB", "2.00 MiB".
std::string Bytes(long long bytes);

}  // namespace hotlaunch::cli
