/*
 * Loads publisher keys for the command-line verbs, with a cap on the bytes read, and checks a
 * key's form before handing it out. Failures are printed to standard error and come back as an
 * empty optional.
 */
#include "tools/KeyFile.h"

#include <sys/stat.h>
#include <cstdio>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/publication/PublicationRules.h>

using namespace hotlaunch;

namespace hotlaunch::tools {

namespace {
/// Largest key file read: a PEM key or a line of hex is far smaller.
constexpr std::size_t MAX_KEY_FILE_BYTES = 16 * 1024;
}  // namespace

std::optional<std::string> ReadSecretKeyFile(const std::string& path) {
  struct stat info {};
  // The mask covers the group and other bits: mode 0640 leaves 040 and warns, 0600 leaves 0. A
  // failed stat is passed over, as the read below reports the file.
  if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
    std::fprintf(stderr, "hotlaunch: warning: secret key file %s can be read by other users (chmod 600 it)\n",
                 path.c_str());
  }
  auto pem = package::ReadBoundedFile(path, MAX_KEY_FILE_BYTES);
  if (!pem) {
    std::fprintf(stderr, "hotlaunch: cannot read the key file %s: it is %s\n", path.c_str(), pem.ErrorText().c_str());
    return std::nullopt;
  }
  // Deriving the public half shows that the text is a usable secret key; the derived key is
  // dropped.
  if (!base::Ed25519::PublicKeyOf(*pem)) {
    std::fprintf(stderr, "hotlaunch: %s is not an Ed25519 secret key in PEM form\n", path.c_str());
    return std::nullopt;
  }
  return std::move(*pem);
}

std::optional<std::string> ReadPublicKey(const std::string& fileOrHex) {
  auto isKeyHex = [](std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  };
  // Hex wins over a file of the same name, and its letter case is kept.
  if (isKeyHex(fileOrHex)) return fileOrHex;
  auto text = package::ReadBoundedFile(fileOrHex, MAX_KEY_FILE_BYTES);
  if (!text) {
    std::fprintf(stderr, "hotlaunch: %s is neither a public key file nor 64 hex digits (as a file it is %s)\n",
                 fileOrHex.c_str(), text.ErrorText().c_str());
    return std::nullopt;
  }
  // Trimming lets the newline that keygen writes after the hex pass the exact length test.
  const std::string_view key = base::Trim(*text);
  if (!isKeyHex(key)) {
    std::fprintf(stderr, "hotlaunch: %s does not hold a public key (64 hex digits)\n", fileOrHex.c_str());
    return std::nullopt;
  }
  return std::string(key);
}

}  // namespace hotlaunch::tools
