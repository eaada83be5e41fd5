/*
 * Makes an Ed25519 key pair and writes it as two files in a folder, creating the folder if needed.
 * The secret file comes first and must not exist yet, so a folder that already has a key stops the
 * run before publisher.pub is touched.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <CLI/CLI.hpp>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include "tools/Commands.h"

using namespace hotlaunch;

namespace {

int RunKeygen(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "hotlaunch keygen: cannot create %s: %s\n", folder.c_str(), ec.message().c_str());
    return 1;
  }
  auto pair = base::Ed25519::Generate();
  if (!pair) {
    std::fprintf(stderr, "hotlaunch keygen: OpenSSL could not make an Ed25519 key\n");
    return 1;
  }
  const std::filesystem::path secretPath = folder / "publisher.key";
  const std::filesystem::path publicPath = folder / "publisher.pub";
  // Created with mode 0600 from the start, and never over an existing key.
  const int fd = ::open(secretPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "hotlaunch keygen: cannot create %s: %s%s\n", secretPath.c_str(), std::strerror(errno),
                 errno == EEXIST ? " (an existing key is never overwritten)" : "");
    return 1;
  }
  ::fchmod(fd, 0600);
  const std::string& pem = pair->secretKeyPem;
  // A short write counts as a failure, and fsync has to succeed too, so that success is not
  // reported for a key that may not be on disk.
  const bool written = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // A partial key file must go, since O_EXCL would make the next run refuse to start over it.
  if (!written) {
    ::unlink(secretPath.c_str());
    std::fprintf(stderr, "hotlaunch keygen: cannot write %s\n", secretPath.c_str());
    return 1;
  }
  if (auto written = base::files::WriteAtomically(publicPath, pair->publicKeyHex + "\n"); !written) {
    std::fprintf(stderr, "hotlaunch keygen: %s\n", written.ErrorText().c_str());
    return 1;
  }
  std::printf("secret key: %s (keep it private; never ship it)\npublic key: %s\n%s\n", secretPath.c_str(),
              publicPath.c_str(), pair->publicKeyHex.c_str());
  return 0;
}

}  // namespace

cli::VerbMain SetUpKeygen(CLI::App& verb) {
  // Shared between the option, which fills it during parsing, and the returned function, which
  // reads it after SetUpKeygen has returned.
  auto folder = std::make_shared<std::filesystem::path>();
  verb.add_option("--out", *folder, "the folder for publisher.key (mode 600) and publisher.pub")
      ->required()
      ->type_name("DIR");
  return [folder] { return RunKeygen(*folder); };
}
