#pragma once

#include "tools/CommandLine.h"

namespace hotlaunch::host {

/// Each declares its verb's options and returns what runs it.
cli::VerbMain SetUpRun(CLI::App& verb);
cli::VerbMain SetUpDemo(CLI::App& verb);
cli::VerbMain SetUpBuiltin(CLI::App& verb);

}  // namespace hotlaunch::host
