#pragma once

#include "app/CommandLine.h"

/// The publisher verbs of `hotlaunch`. Each declares its options on its subcommand and returns
/// what runs the verb once they are parsed.
cli::VerbMain SetUpPack(CLI::App& verb);
cli::VerbMain SetUpVerify(CLI::App& verb);
cli::VerbMain SetUpPublish(CLI::App& verb);
cli::VerbMain SetUpLs(CLI::App& verb);
cli::VerbMain SetUpDiff(CLI::App& verb);
cli::VerbMain SetUpKeygen(CLI::App& verb);
cli::VerbMain SetUpSign(CLI::App& verb);
cli::VerbMain SetUpBundle(CLI::App& verb);
cli::VerbMain SetUpFetch(CLI::App& verb);
cli::VerbMain SetUpRefresh(CLI::App& verb);
cli::VerbMain SetUpServe(CLI::App& verb);
