#pragma once

namespace host {

/// Each verb takes its own arguments, argv[0] being the verb's name, and returns the exit code.
int RunCommand(int argc, char** argv);
int DemoCommand(int argc, char** argv);

}  // namespace host
