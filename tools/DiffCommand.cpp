#include <CLI/CLI.hpp>

#include "tools/Commands.h"

cli::VerbMain SetUpDiff(CLI::App& verb) {
  (void)verb;
  return [] { return 1; };
}
