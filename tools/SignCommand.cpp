/*
 * Signs one file with a secret Ed25519 key and writes the signature as text beside it. SetUpSign
 * ties the options to shared arguments; RunSign reads the key, then the file, and writes only
 * after signing succeeded, so a failure before that leaves an earlier signature as it was.
 */
#include <cstdio>

#include <CLI/CLI.hpp>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/publication/PublicationRules.h>
#include "tools/Commands.h"
#include "tools/KeyFile.h"

using namespace hotlaunch;

namespace {

struct SignArguments {
  std::string keyFile;
  std::string file;
};

int RunSign(const SignArguments& arguments) {
  auto key = tools::ReadSecretKeyFile(arguments.keyFile);
  if (!key) return 1;
  const std::string& file = arguments.file;
  // The file is held in memory whole because Sign takes the bytes in one piece; the bound limits
  // how much that can be.
  auto bytes = package::ReadBoundedFile(file, package::MAX_PUBLISHED_MODULE_BYTES);
  if (!bytes) {
    std::fprintf(stderr, "hotlaunch sign: cannot read %s: it is %s\n", file.c_str(), bytes.ErrorText().c_str());
    return 1;
  }
  auto signature = base::Ed25519::Sign(*key, *bytes);
  if (!signature) {
    std::fprintf(stderr, "hotlaunch sign: signing failed\n");
    return 1;
  }
  // The suffix follows the whole name, extension included: app.bin gives app.bin.sig.
  const std::string target = file + ".sig";
  if (auto written = base::files::WriteAtomically(target, package::DetachedSignatureText(*signature)); !written) {
    std::fprintf(stderr, "hotlaunch sign: %s\n", written.ErrorText().c_str());
    return 1;
  }
  std::printf("signed %s -> %s\n", file.c_str(), target.c_str());
  return 0;
}

}  // namespace

cli::VerbMain SetUpSign(CLI::App& verb) {
  auto arguments = std::make_shared<SignArguments>();
  verb.add_option("--key", arguments->keyFile, "the publisher's secret key")->required()->type_name("SECRET_KEY_FILE");
  verb.add_option("file", arguments->file, "the file to sign; the signature goes to FILE.sig")
      ->required()
      ->type_name("FILE");
  return [arguments] { return RunSign(*arguments); };
}
