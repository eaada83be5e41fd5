#pragma once

#include "tools/CommandLine.h"

/// The publisher verbs of `hotlaunch`. Each declares its options on its subcommand and returns
/// what runs the verb once they are parsed.
hotlaunch::cli::VerbMain SetUpPack(CLI::App& verb);
hotlaunch::cli::VerbMain SetUpVerify(CLI::App& verb);
hotlaunch::cli::VerbMain SetUpPublish(CLI::App& verb);
hotlaunch::cli::VerbMain SetUpLs(CLI::App& verb);
hotlaunch::cli::VerbMain SetUpDiff(CLI::App& verb);
hotlaunch::cli::VerbMain SetUpKeygen(CLI::App& verb);
hotlaunch::cli::VerbMain SetUpSign(CLI::App& verb);
hotlaunch::cli::VerbMain SetUpBundle(CLI::App& verb);
hotlaunch::cli::VerbMain SetUpFetch(CLI::App& verb);
hotlaunch::cli::VerbMain SetUpRefresh(CLI::App& verb);
hotlaunch::cli::VerbMain SetUpServe(CLI::App& verb);
hotlaunch::cli::VerbMain SetUpPromote(CLI::App& verb);
hotlaunch::cli::VerbMain SetUpRollout(CLI::App& verb);
hotlaunch::cli::VerbMain SetUpRotateKey(CLI::App& verb);
