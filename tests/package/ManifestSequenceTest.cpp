/*
 * Checks that a package manifest's optional sequence number lets publications be told older from
 * newer, from the text line up to a client's decision. Hand-built manifest texts go through the
 * parser first, then a fixture packs versions into one folder and compares the numbers they get.
 * The last test runs the host program as a child process against a local server whose folder it
 * changes between fetches. Packing order matters throughout, because a new number is judged
 * against the manifests already in the output folder.
 */
#include <gtest/gtest.h>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/publication/PackageBuilder.h>
#include "tests/support/CacheFolderAudit.h"
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using package::PackageManifest;
using testing_support::ChildProcess;

// The caller passes the whole line with its newline, or an empty string to leave it out. The
// checksum is computed afresh for each text, so a refusal comes from the sequence line and not
// from a stale checksum.
std::string ManifestText(std::string_view sequenceLine) {
  std::string text = "hotlaunch-manifest 1\npackage P\nversion 1\n";
  text += sequenceLine;
  text += "files 0\nassets 0\n";
  // The right-hand side is evaluated before the append, so the hash covers everything up to and
  // including "assets 0\n" but not the checksum line itself.
  text += "checksum " + base::ToHex(base::Sha256::Of(text)) + "\n";
  return text;
}

TEST(ManifestSequence, TheSequenceLineIsOptionalAndRoundTrips) {
  auto without = PackageManifest::Parse(ManifestText(""));
  ASSERT_TRUE(without) << without.ErrorText();
  // Zero stands for "no sequence line", and Serialize then writes none, so manifests without a
  // number keep their form.
  EXPECT_EQ((*without)->sequence, 0u);
  EXPECT_EQ((*without)->Serialize().find("sequence"), std::string::npos);

  auto with = PackageManifest::Parse(ManifestText("sequence 42\n"));
  ASSERT_TRUE(with) << with.ErrorText();
  EXPECT_EQ((*with)->sequence, 42u);
  EXPECT_EQ((*with)->Serialize(), ManifestText("sequence 42\n"));
}

TEST(ManifestSequence, AMalformedSequenceRejectsTheManifest) {
  // An explicit 0 is refused because a parsed 0 already means that the line is absent. The long
  // row of nines exceeds what 64 bits can hold, and "+5" shows that a sign is not accepted even
  // before a valid number.
  for (const char* line : {"sequence 0\n", "sequence -3\n", "sequence x\n", "sequence \n", "sequence 1 2\n",
                           "sequence 99999999999999999999999\n", "sequence +5\n"}) {
    auto parsed = PackageManifest::Parse(ManifestText(line));
    EXPECT_FALSE(parsed) << line;
  }
}

// Each test gets a fresh fixture, hence an empty output folder and its own key pair. Within a
// test, all Pack calls share that folder, so each result depends on the calls before it. Tests
// must check keys_ before the first Pack, which dereferences it.
class PackSequence : public testing::Test {
 protected:
  base::Result<package::PackResult> Pack(const std::string& version,
                                         std::optional<std::uint64_t> sequence = std::nullopt) {
    // The content depends on the version alone, so packing one version twice starts from identical
    // input.
    scratch_.Write("in/a.txt", "content of " + version);
    package::PackOptions options;
    options.packageName = "P";
    options.version = version;
    options.input = scratch_ / "in";
    options.output = scratch_ / "out";
    options.secretKeyPem = keys_->secretKeyPem;
    options.sequence = sequence;
    // With the clock fixed at 5 seconds, a derived number starts at 5000, and any rise beyond that
    // must come from the folder's manifests.
    options.now = 5;  // seconds: a clock that stands still
    return package::PackFolder(options);
  }
  std::string Manifest(const std::string& version) {
    return base::files::ReadAll(scratch_ / "out" / ("P_" + version + ".manifest")).ValueOr("");
  }

  testing_support::ScratchFolder scratch_;
  base::Result<base::Ed25519::KeyPair> keys_ = base::Ed25519::Generate();
};

TEST_F(PackSequence, DerivedNumbersRiseAndRepackingAVersionKeepsItsNumber) {
  ASSERT_TRUE(keys_);
  EXPECT_EQ(Pack("1")->sequence, 5000u) << "the clock, in milliseconds";
  const std::string first = Manifest("1");
  EXPECT_EQ(Pack("1")->sequence, 5000u);
  EXPECT_EQ(Manifest("1"), first) << "re-packing one version must not change its bytes";
  EXPECT_EQ(Pack("2")->sequence, 5001u) << "within one millisecond, still one more than the folder's highest";
  // An explicit number may run ahead of the clock. The next derived one then follows the folder's
  // highest, 9000 + 1, instead of falling back to 5000.
  EXPECT_EQ(Pack("3", 9000)->sequence, 9000u);
  EXPECT_EQ(Pack("4")->sequence, 9001u);
  EXPECT_FALSE(Pack("5", 0));
  // Equal is not enough: 9001 already belongs to version 4, so 9002 is the lowest number version 5
  // can take.
  const base::Result<package::PackResult> equal = Pack("5", 9001);
  EXPECT_NE(equal.ErrorText().find("does not rise above 9001 of version 4"), std::string::npos) << equal.ErrorText();
  EXPECT_FALSE(Pack("5", 20)) << "a lower number is refused as well";
  EXPECT_EQ(Pack("5", 9002)->sequence, 9002u);
}

TEST_F(PackSequence, TheSequenceIsCoveredByTheSignature) {
  ASSERT_TRUE(keys_);
  const base::Result<package::PackResult> packed = Pack("1", 3);
  ASSERT_TRUE(packed) << packed.ErrorText();
  std::string bytes = Manifest("1");
  const auto signature = *base::files::ReadAll(scratch_ / "out" / "P_1.manifest.sig");
  ASSERT_NE(bytes.find("sequence 3\n"), std::string::npos);
  EXPECT_TRUE(package::VerifyManifestSignature(keys_->publicKeyHex, bytes, signature));
  // The replacement has the same 11 characters in length, so a single digit is all that differs
  // from the signed bytes.
  bytes.replace(bytes.find("sequence 3\n"), 11, "sequence 9\n");
  EXPECT_FALSE(package::VerifyManifestSignature(keys_->publicKeyHex, bytes, signature));
}

/// A client that accepted sequence 2 refuses version 1 (sequence 1) when the server offers it
/// again, keeps version 2 active, and accepts the old content republished with a new number.
TEST(ManifestSequenceClient, AnOlderSignedManifestReplayedIsRefusedAndTheCurrentStaysActive) {
  testing_support::ScratchFolder scratch;
  auto keys = base::Ed25519::Generate();
  ASSERT_TRUE(keys);
  const std::map<std::string, std::string> oldContent{{"logic.txt", "old logic"}};
  testing_support::PackFiles(scratch / "in1", scratch / "server", "DefaultPackage", "1", oldContent,
                             keys->secretKeyPem);
  // Read before version 2 is packed into the same folder, so that this state can be put back later
  // as the replay.
  const auto version1 = testing_support::ReadPublication(scratch / "server", "DefaultPackage");
  testing_support::PackFiles(scratch / "in2", scratch / "server", "DefaultPackage", "2", {{"logic.txt", "new logic"}},
                             keys->secretKeyPem);
  const auto version2 = testing_support::ReadPublication(scratch / "server", "DefaultPackage");
  testing_support::FaultServer server(scratch / "server");
  const fs::path cache = scratch / "sandbox" / "hotlaunch" / "DefaultPackage";
  auto fetch = [&] {
    // The shell is there to send stderr to a file, which each run overwrites. With exec the
    // program replaces the shell, so Wait gives the program's own exit code.
    ChildProcess run({"/bin/sh", "-c",
                      "exec '" + testing_support::HostBinary().string() + "' fetch --package DefaultPackage --from " +
                          server.BaseUrl() + " --sandbox '" + (scratch / "sandbox").string() + "' --key " +
                          keys->publicKeyHex + " 2>'" + (scratch / "err").string() + "'"});
    return run.Wait().value_or(-1);
  };
  auto publish = [&](const testing_support::Publication& publication) {
    testing_support::Publish(scratch / "server", "DefaultPackage", publication);
  };
  // Gives 0 when the manifest can't be read or parsed, the same value as for one without a
  // sequence line.
  auto sequenceOf = [&](const std::string& version) {
    auto parsed = package::PackageManifest::Parse(
        base::files::ReadAll(scratch / "server" / ("DefaultPackage_" + version + ".manifest")).ValueOr(""));
    return parsed ? (*parsed)->sequence : 0;
  };

  // Packing left version 2 published, so version 1 is put back first: the client has to accept 1
  // and then 2 before the replay means anything.
  publish(version1);
  ASSERT_EQ(fetch(), 0);
  publish(version2);
  ASSERT_EQ(fetch(), 0);
  EXPECT_EQ(testing_support::ActiveVersion(cache), "2");

  // The replay: version 1's manifest is still cached and still carries a valid signature.
  publish(version1);
  EXPECT_EQ(fetch(), 1);
  // Refused as a replay either way: by its sequence, or, when the two records were signed in
  // different seconds, already by its record's issue time.
  const std::string error = base::files::ReadAll(scratch / "err").ValueOr("");
  // The numbers are derived during packing, so the expected message is built from the manifests
  // themselves.
  const std::string sequenceRefusal = "version 1 of package DefaultPackage has sequence " +
                                      std::to_string(sequenceOf("1")) + ", not above " +
                                      std::to_string(sequenceOf("2"));
  const bool bySequence = error.find(sequenceRefusal) != std::string::npos &&
                          error.find("an older publication replayed") != std::string::npos;
  const bool byRecord = error.find("before the record accepted already") != std::string::npos &&
                        error.find("an older signed record replayed") != std::string::npos;
  EXPECT_TRUE(bySequence || byRecord) << error;
  EXPECT_EQ(testing_support::ActiveVersion(cache), "2");
  EXPECT_EQ(testing_support::AuditCacheFolder(cache, {"2"}), std::vector<std::string>{});

  // Publishing the old content again, as a new version with a new (derived) number.
  testing_support::PackFiles(scratch / "in3", scratch / "server", "DefaultPackage", "3", oldContent,
                             keys->secretKeyPem);
  // Version 3 carries the same files as version 1, so its acceptance shows that the number
  // decides, not the content.
  EXPECT_GT(sequenceOf("3"), sequenceOf("2"));
  EXPECT_EQ(fetch(), 0) << base::files::ReadAll(scratch / "err").ValueOr("");
  EXPECT_EQ(testing_support::ActiveVersion(cache), "3");

  // The command line takes the number too, and refuses one that does not rise.
  scratch.Write("in4/logic.txt", "newest logic");
  auto packWith = [&](const std::string& sequence) {
    ChildProcess pack({testing_support::HostBinary().string(), "pack", "--package", "DefaultPackage", "--version", "4",
                       "--input", (scratch / "in4").string(), "--output", (scratch / "server").string(), "--sequence",
                       sequence, "--no-module"});
    auto printed = pack.ReadLine();
    return std::make_pair(pack.Wait().value_or(-1), printed.value_or(""));
  };
  // 70 lies far below the clock-derived numbers in the folder, while version 3's number plus 70
  // rises above them. Both calls pack version 4, the refused one first.
  EXPECT_EQ(packWith("70").first, 1);
  const std::string higher = std::to_string(sequenceOf("3") + 70);
  const auto [code, printed] = packWith(higher);
  EXPECT_EQ(code, 0);
  EXPECT_NE(printed.find("packed DefaultPackage 4 (sequence " + higher + ", scope none)"), std::string::npos)
      << printed;
}

}  // namespace
