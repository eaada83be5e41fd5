// `hotlaunch verify` against releases broken as a client finds them broken: the manifest's scope
// and the signed version record beside the version file, each checked from the deployment's folder.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/publication/PackageBuilder.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

// Names the package in the folder path and on the command line. The table below spells the same
// name out in its file names and expected texts, so the two must change together.
constexpr const char* PACKAGE = "DefaultPackage";

// Whole seconds since the Unix epoch, the unit in which the cases below set the record's issued
// and expires.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

/// A deployment to break: the content folder of a package, laid out as on the content server, and
/// the keys that signed it.
struct Release {
  // Root of the test's scratch folder. The fixture owns it; a case can put files here that lie
  // outside the origin tree.
  fs::path scratch;
  // The deployment itself. Its path matters as much as its content, because the scope is derived
  // from it.
  fs::path folder;
  base::Ed25519::KeyPair keys;
  // A valid key pair whose public half is never given to verify, for a record that is well signed
  // but by the wrong signer.
  base::Ed25519::KeyPair stranger;

  /// Packs a version of a few files into the folder, signed by keys (scope derived from the
  /// folder unless given).
  void Pack(const std::string& version, std::optional<std::string> scope = std::nullopt,
            std::optional<fs::path> into = std::nullopt) const {
    testing_support::ScratchFolder input;
    input.Write("Hotfix.dll", "logic of " + version);
    // Signed over the very text written to Hotfix.dll above; the two expressions must stay equal
    // or the detached signature no longer fits its file.
    input.Write("Hotfix.dll.sig",
                package::DetachedSignatureText(*base::Ed25519::Sign(keys.secretKeyPem, "logic of " + version)));
    input.Write("art/logo.bin", std::string(40000, 'a') + version);
    package::PackOptions options;
    options.packageName = PACKAGE;
    options.version = version;
    options.input = input.Path();
    // Only the output moves with into. RecordPath, Record and ChangeRecord still look in folder.
    options.output = into.value_or(folder);
    options.secretKeyPem = keys.secretKeyPem;
    options.scope = std::move(scope);
    const base::Result<package::PackResult> packed = package::PackFolder(options);
    // A failed ASSERT returns from Pack alone, not from the test that called it, so the caller
    // goes on to its own checks.
    ASSERT_TRUE(packed) << packed.ErrorText();
  }
  fs::path RecordPath() const { return folder / package::PackageLayout::VersionRecordFileName(PACKAGE); }
  package::VersionRecord Record() const {
    auto text = base::files::ReadAll(RecordPath());
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. An
    // unreadable file is parsed as empty text, and a record that does not parse becomes a default
    // one.
    EXPECT_TRUE(text);
    auto parsed = package::VersionRecord::Parse(text ? *text : "", keys.publicKeyHex);
    EXPECT_TRUE(parsed) << parsed.ErrorText();
    return parsed.ValueOr(package::VersionRecord{});
  }
  /// Re-signs the record after a change, with the publisher's key or another.
  void ChangeRecord(const std::function<void(package::VersionRecord&)>& change, bool byStranger = false) const {
    package::VersionRecord record = Record();
    // The change is made before signing, so a record altered here still carries a valid signature.
    // That takes verify past the signature check to the mismatch a case is about; damaging the
    // text by hand would stop it earlier.
    change(record);
    auto text = record.Sign(byStranger ? stranger.secretKeyPem : keys.secretKeyPem);
    ASSERT_TRUE(text);
    ASSERT_TRUE(base::files::WriteAtomically(RecordPath(), *text));
  }
};

// One row of the table below. breakIt gets a const Release because it changes the files on disk,
// not the paths or keys the test goes on to use.
struct BrokenRelease {
  // Becomes the end of the test's name, so it must be unique in the table and hold nothing but
  // letters and digits.
  const char* name;
  /// Breaks a good release of version 2 (scope demo/1.0.3 from its folder).
  std::function<void(const Release&)> breakIt;
  /// A part of the one problem line verify prints; empty for a release that verifies.
  std::string problem;
  // Appended after the fixed arguments of the verify command.
  std::vector<std::string> extraArguments = {};
};

// googletest builds a new fixture for each row, so what one case breaks is not there for the next.
class VerifyBrokenRelease : public testing::TestWithParam<BrokenRelease> {
 protected:
  testing_support::ScratchFolder scratch_;
};

// Packs a good version 2, lets the row break it, then runs the real verify command as a child
// process and judges it by exit code and printed lines. A problem has to come out as a single line
// with exit code 1.
TEST_P(VerifyBrokenRelease, ReportsTheProblemAClientRefusesItFor) {
  Release release;
  release.scratch = scratch_.Path();
  // The segments demo/1.0.3 are what the scope is derived from; changing them changes the texts
  // the table expects.
  release.folder = scratch_ / "origin/patch/demo/1.0.3/StreamingAssets/hotlaunch" / PACKAGE;
  auto keys = base::Ed25519::Generate();
  auto stranger = base::Ed25519::Generate();
  ASSERT_TRUE(keys && stranger);
  release.keys = *keys;
  release.stranger = *stranger;
  release.Pack("2");
  // Checks the ground the scope cases stand on before anything is broken: without this scope their
  // expected messages would fail for an unrelated reason.
  ASSERT_EQ(release.Record().scope, "demo/1.0.3");
  GetParam().breakIt(release);

  std::vector<std::string> argv = {testing_support::HostBinary().string(),
                                   "verify",
                                   "--from",
                                   release.folder.string(),
                                   "--package",
                                   PACKAGE,
                                   "--key",
                                   keys->publicKeyHex};
  argv.insert(argv.end(), GetParam().extraArguments.begin(), GetParam().extraArguments.end());
  ChildProcess verify(argv);
  std::vector<std::string> lines;
  while (auto line = verify.ReadLine()) lines.push_back(*line);
  // Waited for after the output has been read to its end, so lines is complete when the status is
  // judged.
  const std::optional<int> status = verify.Wait();
  ASSERT_TRUE(status);
  // The success line must name version 2 even where the version file already says 3: verify
  // reports the version of the signed record.
  if (GetParam().problem.empty()) {
    EXPECT_EQ(*status, 0) << testing::PrintToString(lines);
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("verified DefaultPackage 2 (sequence ")) << lines[0];
    return;
  }
  EXPECT_EQ(*status, 1) << testing::PrintToString(lines);
  // A break that sets off a second message fails here, so a row must cause one finding and not a
  // chain of them.
  ASSERT_EQ(lines.size(), 1u) << "one problem line: " << testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("problem: ")) << lines[0];
  EXPECT_NE(lines[0].find(GetParam().problem), std::string::npos) << lines[0];
}

const std::vector<BrokenRelease> BROKEN_RELEASES = {
    {"Good", [](const Release&) {}, ""},
    {"GoodWithItsScopeGiven", [](const Release&) {}, "", {"--scope", "demo/1.0.3"}},
    {"WrongScope", [](const Release& r) { r.Pack("3", "demo/1.0.2"); },
     "was signed for the scope demo/1.0.2, not for demo/1.0.3 that its address stands for"},
    {"ScopeOtherThanGiven",
     [](const Release&) {},
     "was signed for the scope demo/1.0.3, not for cn/2.0.0 (--scope)",
     {"--scope", "cn/2.0.0"}},
    {"NoScope",
     [](const Release& r) {
       // Packed into a plain folder, as a CI job without --scope does, then copied to the origin.
       const fs::path plain = r.scratch / "plain";
       // The path of plain has no tag and version folders, so no scope is derived, and copying the
       // result to the origin afterwards does not add one. The old folder is removed first so that
       // no file of version 2 is left among the copies.
       r.Pack("3", std::nullopt, plain);
       fs::remove_all(r.folder);
       fs::copy(plain, r.folder, fs::copy_options::recursive);
     },
     "has no scope: clients in host play mode ask for the tag and version folder"},
    {"RecordOfAnotherVersion",
     [](const Release& r) {
       // A version file copied without its manifest, beside the record of before.
       ASSERT_TRUE(base::files::WriteAtomically(r.folder / "DefaultPackage.version", "3\n"));
     },
     "is the record of DefaultPackage 2, but the version file names DefaultPackage 3, whose manifest is not there "
     "whole"},
    {"VersionFileOfAWholeOtherVersion",
     [](const Release& r) {
       // Between the record and the version file of a publication: both versions are whole.
       const auto earlier = base::files::ReadAll(r.RecordPath());
       // The earlier record has to be read before this, since packing version 3 replaces it.
       // Writing it back leaves record 2 beside version file 3, with the files of both versions
       // present.
       r.Pack("3");
       ASSERT_TRUE(earlier);
       ASSERT_TRUE(base::files::WriteAtomically(r.RecordPath(), *earlier));
     },
     ""},
    {"RecordHashMismatch",
     [](const Release& r) { r.ChangeRecord([](package::VersionRecord& v) { v.manifestSha256[0] ^= 1; }); },
     "with another SHA-256 than"},
    {"RecordSizeMismatch",
     [](const Release& r) { r.ChangeRecord([](package::VersionRecord& v) { v.manifestSize += 1; }); },
     "with another SHA-256 than"},
    {"RecordSequenceMismatch",
     [](const Release& r) { r.ChangeRecord([](package::VersionRecord& v) { v.sequence += 1; }); },
     "clients refuse the manifest; files of two publications mixed"},
    {"ExpiredRecord",
     [](const Release& r) {
       r.ChangeRecord([](package::VersionRecord& v) {
         // Issued eight days ago and expired one day ago, a lifetime of seven days. Both dates
         // move, so the record stays in order and is wrong in nothing but its age.
         v.issued = Now() - 8 * 24 * 3600;
         v.expires = Now() - 24 * 3600;
       });
     },
     "clients fail their version request until it is re-signed with `hotlaunch refresh`"},
    {"ExpiredRecordForClientsThatDoNotCheck",
     [](const Release& r) {
       // The same dates as in the row above; the option alone turns the failure into a success.
       r.ChangeRecord([](package::VersionRecord& v) {
         v.issued = Now() - 8 * 24 * 3600;
         v.expires = Now() - 24 * 3600;
       });
     },
     "",
     {"--ignore-expiry"}},
    {"RecordSignedByAnotherKey", [](const Release& r) { r.ChangeRecord([](package::VersionRecord&) {}, true); },
     "the signature does not verify with the publisher's key"},
    {"RecordDamaged",
     [](const Release& r) {
       // Edits the text directly instead of using ChangeRecord, which would sign the change and so
       // hide the damage.
       auto text = base::files::ReadAll(r.RecordPath());
       ASSERT_TRUE(text);
       // "sequence " has 9 characters, so this is the first digit of the number. A 9 becomes 8 and
       // another digit becomes 9, as in 17 to 97: the byte is sure to change while the line keeps
       // its form and length.
       const auto at = text->find("sequence ") + 9;
       (*text)[at] = (*text)[at] == '9' ? '8' : '9';
       ASSERT_TRUE(base::files::WriteAtomically(r.RecordPath(), *text));
     },
     "the signature does not verify with the publisher's key"},
    {"RecordMissing", [](const Release& r) { fs::remove(r.RecordPath()); },
     "clients fail their version request without the signed version record"},
};

// Uses the row's name in place of an index, so a failure reads as Tools/VerifyBrokenRelease
// followed by the test and, for example, RecordMissing.
INSTANTIATE_TEST_SUITE_P(Tools, VerifyBrokenRelease, testing::ValuesIn(BROKEN_RELEASES),
                         [](const testing::TestParamInfo<BrokenRelease>& info) { return info.param.name; });

}  // namespace
