#include <CLI/CLI.hpp>

#include "tools/Commands.h"

cli::VerbMain SetUpLs(CLI::App& verb) {
  (void)verb;
  return [] { return 1; };
}
