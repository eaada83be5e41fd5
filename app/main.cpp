// The hotlaunch host: runs a game project, and carries the publisher tools.

#include <cstdio>

#include <CLI/CLI.hpp>

#include "app/Commands.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"

using namespace hotlaunch;

namespace {

// A row of the command table. Calling setup declares the verb's options on its subcommand and
// returns the function that later runs it.
struct Verb {
  const char* name;
  const char* help;
  cli::VerbSetup setup;
};

// A new verb is one line here and one Set-up function beside its command.
constexpr Verb VERBS[] = {
    {"run", "run a game project's first scene", host::SetUpRun},
    {"demo", "run the demo launch against an embedded content server", host::SetUpDemo},
    {"pack", "write the content layout of a folder of assets", SetUpPack},
    {"verify", "check a deployment as a client would, before or after upload", SetUpVerify},
    {"publish", "copy a pack output into a CDN origin folder in a safe order", SetUpPublish},
    {"builtin", "write the app's built-in copy of a package from its pack output, without stored forms",
     host::SetUpBuiltin},
    {"ls", "list what a manifest holds", SetUpLs},
    {"diff", "list what changed between two manifests and what a client downloads", SetUpDiff},
    {"keygen", "make an Ed25519 publisher key pair", SetUpKeygen},
    {"sign", "write a detached signature of a file", SetUpSign},
    {"bundle", "build a Lua module bundle from a folder of .lua files", SetUpBundle},
    {"fetch", "bring a sandbox's package cache up to date from a content server", SetUpFetch},
    {"refresh", "re-sign the version record of a content folder without repacking", SetUpRefresh},
    {"serve", "serve a content folder on 127.0.0.1 for development", SetUpServe},
    {"promote", "make a published version's content current again as a new release", SetUpPromote},
    {"rollout", "widen, finish or halt a staged rollout on a CDN origin folder", SetUpRollout},
    {"rotate-key", "write a statement, signed by the old publisher key, that a new key replaces it", SetUpRotateKey},
};

}  // namespace

// Declares all verbs, parses the arguments, then runs the one that was named; its result becomes
// the exit status.
int main(int argc, char** argv) {
  CLI::App app("hotlaunch: runs a game project and carries the publisher tools", "hotlaunch");
  app.set_version_flag("--version", "hotlaunch " HOTLAUNCH_VERSION);
  // Exactly one verb must be given; none or two is a parse error.
  app.require_subcommand(1, 1);
  app.get_formatter()->column_width(34);
  // As in most tools, an option given twice takes its last value.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // The subcommand belongs to app, so the pointer is valid only while app lives.
  struct Declared {
    CLI::App* app;
    cli::VerbMain main;
  };
  std::vector<Declared> verbs;
  // Subcommands inherit the formatter and option defaults when they are added, so those settings
  // have to come before this loop.
  for (const Verb& verb : VERBS) {
    CLI::App* sub = app.add_subcommand(verb.name, verb.help);
    verbs.push_back({sub, verb.setup(*sub)});
  }
  // Success derives from ParseError, so its handler must come first, or --help would be reported
  // as a usage error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& done) {
    // --help and --version: to standard output, status 0. The help of a verb is the verb's own.
    return app.exit(done);
  } catch (const CLI::ParseError& error) {
    // Empty when parsing failed before a verb was recognised. Then the general help follows the
    // message; otherwise a bad option of pack prints "hotlaunch pack: ", the error and the help of
    // pack.
    const auto chosen = app.get_subcommands();
    const CLI::App& about = chosen.empty() ? app : *chosen.front();
    std::fprintf(stderr, "hotlaunch%s%s: %s\n\n%s", chosen.empty() ? "" : " ",
                 chosen.empty() ? "" : about.get_name().c_str(), error.what(),
                 (chosen.empty() ? about.help() : about.help("hotlaunch")).c_str());
    // Every usage error ends with this one status instead of the library's own code for each kind.
    return cli::EXIT_USAGE;
  }
  for (const Declared& verb : verbs) {
    if (verb.app->parsed()) return verb.main();
  }
  // A fallback for when no verb was parsed, which the requirement of one subcommand already turns
  // into an error above.
  return cli::EXIT_USAGE;
}
