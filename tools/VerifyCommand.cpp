#include <CLI/CLI.hpp>

#include "tools/Commands.h"

cli::VerbMain SetUpVerify(CLI::App& verb) {
  (void)verb;
  return [] { return 1; };
}
