#include <CLI/CLI.hpp>

#include "tools/Commands.h"

cli::VerbMain SetUpPublish(CLI::App& verb) {
  (void)verb;
  return [] { return 1; };
}
