#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"

namespace hotlaunch::testing_support {

/// What the tests of the studio's origin verbs share: publisher key files, pack outputs under the
/// content server's layout, and the host's verbs run as a studio and its clients run them.
class OriginFixture : public ::testing::Test {
 protected:
  /// A key pair written as NAME.key and NAME.pub in the scratch folder.
  base::Ed25519::KeyPair MakeKeys(const std::string& name) {
    auto keys = *base::Ed25519::Generate();
    EXPECT_TRUE(base::files::WriteAtomically(scratch_ / (name + ".key"), keys.secretKeyPem));
    std::filesystem::permissions(scratch_ / (name + ".key"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(base::files::WriteAtomically(scratch_ / (name + ".pub"), keys.publicKeyHex + "\n"));
    return keys;
  }
  std::string KeyFile(const std::string& name) const { return (scratch_ / (name + ".key")).string(); }
  std::string PublicFile(const std::string& name) const { return (scratch_ / (name + ".pub")).string(); }

  /// The build's one pack output, under the layout whose scope is demo/1.0.3.
  std::filesystem::path Build() const { return scratch_ / "build/patch/demo/1.0.3/DefaultPackage"; }
  std::filesystem::path Origin() const { return scratch_ / "origin"; }
  /// Packs the files with a game-logic module of the version, signed (as the module and the
  /// package) by the key.
  void Pack(const std::string& version, std::map<std::string, std::string> files, const base::Ed25519::KeyPair& keys) {
    files["Hotfix.dll"] = "game logic " + version;
    files["Hotfix.dll.sig"] =
        package::DetachedSignatureText(*base::Ed25519::Sign(keys.secretKeyPem, files["Hotfix.dll"]));
    PackFiles(scratch_ / ("input-" + version), Build(), "DefaultPackage", version, files, keys.secretKeyPem);
  }

  /// Runs the host with the arguments; the exit code, and the first line of its standard output.
  static int Run(std::vector<std::string> arguments, std::string* firstLine = nullptr) {
    arguments.insert(arguments.begin(), HostBinary().string());
    ChildProcess process(arguments);
    auto line = process.ReadLine();
    if (firstLine != nullptr) *firstLine = line.value_or("");
    return process.Wait().value_or(-1);
  }
  /// Publishes the pack output, checked under the public key of the key pair named.
  int Publish(const std::string& keyName, std::vector<std::string> extra = {}) const {
    std::vector<std::string> arguments = {"publish",         "--from", Build().string(),   "--to",
                                          Origin().string(), "--key",  PublicFile(keyName)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return Run(arguments);
  }
  /// `hotlaunch fetch` into a sandbox as a client with the key: the version it ended on, or none
  /// when it failed.
  std::optional<std::string> Fetch(const std::string& url, const std::filesystem::path& sandbox,
                                   const std::string& publicKey) const {
    std::string line;
    const int status =
        Run({"fetch", "--package", "DefaultPackage", "--from", url, "--sandbox", sandbox.string(), "--key", publicKey},
            &line);
    const std::string prefix = "fetched DefaultPackage ";
    if (status != 0 || !line.starts_with(prefix)) return std::nullopt;
    return line.substr(prefix.size(), line.find(':') - prefix.size());
  }
  /// The cache folder of the package in a sandbox.
  static std::filesystem::path CacheOf(const std::filesystem::path& sandbox) {
    return sandbox / "hotlaunch" / "DefaultPackage";
  }

  ScratchFolder scratch_;
};

}  // namespace hotlaunch::testing_support
