#include "tools/KeyFile.h"

#include <cstdio>
#include <sys/stat.h>

#include "platform/base/Ed25519.h"
#include "platform/base/Files.h"
#include "platform/package/Crypto.h"

namespace tools {

std::optional<std::string> ReadSecretKeyFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
    std::fprintf(stderr, "hotlaunch: warning: secret key file %s can be read by other users (chmod 600 it)\n",
                 path.c_str());
  }
  auto pem = base::files::ReadAll(path);
  if (!pem) {
    std::fprintf(stderr, "hotlaunch: cannot read the key file %s\n", path.c_str());
    return std::nullopt;
  }
  if (!base::Ed25519::PublicKeyOf(*pem)) {
    std::fprintf(stderr, "hotlaunch: %s is not an Ed25519 secret key in PEM form\n", path.c_str());
    return std::nullopt;
  }
  return std::move(pem).AsOptional();
}

}  // namespace tools
