// `hotlaunch rotate-key`: a statement, signed by the old publisher key, that a new key replaces
// it. Published as "<package>.keys" beside the releases, it lets clients built with the old key
// take releases signed by the new one, and makes them refuse what the old key signs afterwards.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/trust/KeyRotation.h>
#include <hotlaunch/platform/package/trust/PublisherKeySet.h>
#include "tools/Commands.h"
#include "tools/KeyFile.h"
#include "tools/OriginFolder.h"
#include "tools/Report.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;

struct RotateKeyArguments {
  std::string oldKeyFile;
  std::string newKey;
  fs::path out;
};

int RunRotateKey(const RotateKeyArguments& args) {
  auto secret = tools::ReadSecretKeyFile(args.oldKeyFile);
  if (!secret) return 1;
  auto newKey = tools::ReadPublicKey(args.newKey);
  if (!newKey) return 1;
  auto rotation = package::KeyRotation::Sign(*secret, *newKey, tools::NowSeconds());
  if (!rotation) return tools::ReportProblems("rotate-key", {rotation.ErrorText()});

  // An existing file is a chain the new statement continues: it must verify, and the new statement
  // must follow from where it ends, as a client that trusts the chain's first key replays it.
  std::string chain;
  std::error_code ec;
  if (fs::exists(args.out, ec)) {
    auto text = base::files::ReadAll(args.out);
    if (!text) return tools::ReportProblems("rotate-key", {text.ErrorText()});
    auto statements = package::KeyRotation::ParseChain(*text);
    if (!statements) {
      return tools::ReportProblems("rotate-key",
                                   {args.out.string() + " is not a chain of key rotations: " + statements.ErrorText()});
    }
    if (!statements->empty()) {
      package::PublisherKeySet keys({statements->front().oldKey});
      for (const package::KeyRotation& statement : *statements) {
        if (auto accepted = keys.Accept(statement); !accepted) {
          return tools::ReportProblems("rotate-key", {args.out.string() + ": " + accepted.ErrorText()});
        }
      }
      if (auto accepted = keys.Accept(*rotation); !accepted) {
        return tools::ReportProblems("rotate-key",
                                     {accepted.ErrorText() + " (" + args.out.string() + " ends with key " +
                                      package::KeyTag(statements->back().newKey) + ")"});
      }
    }
    chain = std::move(*text);
  }
  chain += rotation->text;
  const fs::path folder = args.out.has_parent_path() ? args.out.parent_path() : fs::path(".");
  if (auto written = tools::PutOriginFile(folder, args.out.filename().string(), chain); !written) {
    std::fprintf(stderr, "hotlaunch rotate-key: %s\n", written.ErrorText().c_str());
    return 1;
  }
  std::printf("wrote the rotation from publisher key %s to %s into %s%s\n", package::KeyTag(rotation->oldKey).c_str(),
              package::KeyTag(rotation->newKey).c_str(), args.out.c_str(),
              chain.size() > rotation->text.size() ? " (after the rotations it held)" : "");
  return 0;
}

}  // namespace

cli::VerbMain SetUpRotateKey(CLI::App& verb) {
  auto args = std::make_shared<RotateKeyArguments>();
  verb.add_option("--old", args->oldKeyFile, "the secret key replaced (the one the apps trust now)")
      ->required()
      ->type_name("OLD_SECRET_KEY_FILE");
  verb.add_option("--new", args->newKey, "the public key that replaces it")
      ->required()
      ->type_name("NEW_PUBLIC_KEY_FILE|HEX");
  verb.add_option("--out", args->out, "the statement file; one that holds earlier rotations gets this one after them")
      ->required()
      ->type_name("STATEMENT");
  verb.footer(
      "Publish the statement beside the releases as <package>.keys (for example --out ORIGIN/DefaultPackage.keys), "
      "then releases signed by the new key.");
  return [args] { return RunRotateKey(*args); };
}
