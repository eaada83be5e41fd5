// What the publisher tools print of what they read: escaped, bounded, and machine-readable on
// request; and refresh refusing a record from the future.
#include <gtest/gtest.h>

#include <chrono>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/publication/PackageBuilder.h>
#include <hotlaunch/platform/package/publication/VersionRecordRefresh.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

/// Everything a tool writes (standard output and error together) and its exit code.
struct Output {
  std::string text;
  int status = -1;
};

Output RunHost(const std::vector<std::string>& arguments) {
  std::string command = "'" + testing_support::HostBinary().string() + "'";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  ChildProcess process({"/bin/sh", "-c", command + " 2>&1"});
  Output output;
  while (auto line = process.ReadLine()) output.text += *line + "\n";
  output.status = process.Wait().value_or(-1);
  return output;
}

/// A manifest whose names carry terminal controls that pass the entry checks: C1 controls in
/// UTF-8 (OSC 52 writes the clipboard, OSC 2 the title) and a raw 8-bit CSI.
fs::path HostileManifest(const testing_support::ScratchFolder& scratch, const std::string& version) {
  package::PackageManifest manifest;
  manifest.packageName = "P";
  manifest.packageVersion = version;
  manifest.sequence = 1;
  package::ManifestFile file;
  file.fileName =
      "a\xc2\x9d"
      "2;pwned\xc2\x9c.bin";
  file.size = 3;
  file.sha256 = base::Sha256::Of("abc");
  manifest.files.push_back(file);
  manifest.assets.push_back(
      {"art/\xc2\x9d"
       "52;c;aGVsbG8=\xc2\x9c\x9b"
       "2J" +
           version + ".txt",
       0});
  EXPECT_TRUE(manifest.Finalize());
  return scratch.Write("P_" + version + ".manifest", manifest.Serialize());
}

TEST(ToolOutput, LsAndDiffEscapeTheControlCharactersOfAHostileManifest) {
  testing_support::ScratchFolder scratch;
  const fs::path one = HostileManifest(scratch, "1");
  const fs::path two = HostileManifest(scratch, "2");
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"ls", one.string()},
                                                                     {"diff", one.string(), two.string()},
                                                                     {"ls", "--json", one.string()},
                                                                     {"diff", "--json", one.string(), two.string()}}) {
    const Output output = RunHost(arguments);
    EXPECT_EQ(output.status, 0) << output.text;
    for (const char* control : {"\xc2\x9d", "\xc2\x9c", "\x9b", "\x1b"}) {
      EXPECT_EQ(output.text.find(control), std::string::npos) << arguments.front() << ": " << output.text;
    }
    const bool json = arguments[1] == "--json";
    EXPECT_NE(output.text.find(json ? "\\u" : "\\xc2\\x9d"), std::string::npos) << output.text;
  }
}

TEST(ToolOutput, LsReadsAFileOnlyUpToItsLimit) {
  // A file of /proc tells no size, and would be read until memory runs out.
  const Output pagemap = RunHost({"ls", "/proc/self/pagemap"});
  EXPECT_EQ(pagemap.status, 1);
  EXPECT_NE(pagemap.text.find("is larger than the limit of 67108864 bytes"), std::string::npos) << pagemap.text;
  const Output folder = RunHost({"ls", "/proc"});
  EXPECT_EQ(folder.status, 1);
  EXPECT_NE(folder.text.find("not a regular file"), std::string::npos) << folder.text;
}

TEST(ToolOutput, RefreshRefusesToReSignARecordIssuedInTheFuture) {
  testing_support::ScratchFolder scratch;
  const auto keys = *base::Ed25519::Generate();
  scratch.Write("input/a.txt", "a");
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  package::PackOptions options;
  options.packageName = "P";
  options.version = "1";
  options.input = scratch / "input";
  options.output = scratch / "out";
  options.secretKeyPem = keys.secretKeyPem;
  options.now = now + 365 * 24 * 3600;  // a publisher's clock a year ahead
  ASSERT_TRUE(package::PackFolder(options));
  const fs::path recordPath = scratch / "out" / package::PackageLayout::VersionRecordFileName("P");
  const std::string before = *base::files::ReadAll(recordPath);
  package::RefreshOptions refresh;
  refresh.folder = scratch / "out";
  refresh.packageName = "P";
  refresh.secretKeyPem = keys.secretKeyPem;
  const base::Result<package::RefreshResult> refreshed = package::RefreshVersionRecord(refresh);
  ASSERT_FALSE(refreshed);
  EXPECT_NE(refreshed.ErrorText().find("in the future"), std::string::npos) << refreshed.ErrorText();
  EXPECT_EQ(*base::files::ReadAll(recordPath), before);
  // A record of a clock only minutes ahead is re-signed as before.
  options.now = now + 60;
  options.output = scratch / "near";
  ASSERT_TRUE(package::PackFolder(options));
  refresh.folder = scratch / "near";
  EXPECT_TRUE(package::RefreshVersionRecord(refresh));
}

}  // namespace
