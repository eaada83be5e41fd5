// The launch journal on real files in a temporary folder: its verdicts over sequences of launches,
// what it refuses to read back, and its write path under injected I/O errors and SIGKILL.
#include <hotlaunch/platform/package/cache/LaunchJournal.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>

#include <hotlaunch/platform/package/layout/CrashPoint.h>
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using package::ELaunchVerdict;
using package::LaunchJournal;

// 64 lower-case hex digits, the shape the journal demands of a module hash; a shorter one is
// refused when read back.
const std::string HASH_A(64, 'a');
const std::string HASH_B(64, 'b');

/// A sequence of launches and what the journal must say afterwards.
struct VerdictCase {
  const char* name;
  std::function<void(LaunchJournal&)> launches;
  const char* version;  // the version looked at
  ELaunchVerdict verdict;
  // Failed launches counted for the version since its last good launch or its last change of
  // module.
  int failures;
  // Empty when no launch of the case was good.
  const char* lastGood;
};

// Makes googletest print a failing case by its name; it could not show the launches function in a
// readable way.
void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.name; }

class LaunchJournalVerdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(LaunchJournalVerdicts, FollowTheLaunches) {
  LaunchJournal journal;
  GetParam().launches(journal);
  const LaunchJournal::VersionRecord* record = journal.Find(GetParam().version);
  // Must stop the test here, since the checks below read through the pointer.
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->verdict, GetParam().verdict);
  EXPECT_EQ(record->failures, GetParam().failures);
  EXPECT_EQ(journal.LastGood(), GetParam().lastGood);
  // A misspelt end passed to Launch would leave its attempt open and be caught here.
  EXPECT_FALSE(journal.OpenAttempt()) << "every launch of the cases ended";
  ASSERT_NE(journal.LastTried(), nullptr);
  // What is written is read back the same.
  auto parsed = LaunchJournal::Parse(journal.Serialize());
  ASSERT_TRUE(parsed) << parsed.ErrorText();
  // Compares the whole journal, so a field lost on its way through the text fails the case even if
  // no check above looks at it.
  EXPECT_EQ(*parsed, journal);
}

/// One launch of version with module hash that ends as verdict ("good", "failed", "quit").
void Launch(LaunchJournal& journal, const std::string& version, const std::string& hash, std::string_view end,
            int maxFailures = 2) {
  // The ending calls take no version: they apply to the attempt opened here, so this call has to
  // come first.
  journal.BeginAttempt(version, hash);
  if (end == "good") journal.MarkGood();
  // The limit matters only to a failure: the count is compared with it when the failure is
  // recorded.
  if (end == "failed") journal.FailAttempt(maxFailures);
  if (end == "quit") journal.AbandonAttempt();
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchJournalVerdicts,
                         ::testing::Values(VerdictCase{"OneFailureIsNotYetBad",
                                                       [](auto& j) {
                                                         // The good launch makes 1 the last good version. One
                                                         // failure of 2 is below the limit of 2, so it stays
                                                         // on trial.
                                                         Launch(j, "1", HASH_A, "good");
                                                         Launch(j, "2", HASH_B, "failed");
                                                       },
                                                       "2", ELaunchVerdict::Trying, 1, "1"},
                                           VerdictCase{"TwoFailuresInARowAreBad",
                                                       [](auto& j) {
                                                         // The second failure brings the count to the limit
                                                         // of 2, which marks version 2 bad and leaves 1 as
                                                         // the last good.
                                                         Launch(j, "1", HASH_A, "good");
                                                         Launch(j, "2", HASH_B, "failed");
                                                         Launch(j, "2", HASH_B, "failed");
                                                       },
                                                       "2", ELaunchVerdict::Bad, 2, "1"},
                                           VerdictCase{"AGoodLaunchBetweenFailuresStartsTheCountAgain",
                                                       [](auto& j) {
                                                         // The count goes 1, 0, 1. The verdict stays good
                                                         // because version 2 has had a good launch.
                                                         Launch(j, "2", HASH_B, "failed");
                                                         Launch(j, "2", HASH_B, "good");
                                                         Launch(j, "2", HASH_B, "failed");
                                                       },
                                                       "2", ELaunchVerdict::Good, 1, "2"},
                                           VerdictCase{"ACleanQuitNeitherCountsNorResets",
                                                       [](auto& j) {
                                                         // The count goes 1, 1, 2: the quit in the middle
                                                         // leaves it as it was, so the second failure reaches
                                                         // the limit. No launch was good, so there is no last
                                                         // good version.
                                                         Launch(j, "2", HASH_B, "failed");
                                                         Launch(j, "2", HASH_B, "quit");
                                                         Launch(j, "2", HASH_B, "failed");
                                                       },
                                                       "2", ELaunchVerdict::Bad, 2, ""},
                                           VerdictCase{"AnotherModuleUnderTheSameVersionIsAnotherTrial",
                                                       [](auto& j) {
                                                         // Two failures with the first module would make the
                                                         // version bad. The new module hash starts a fresh
                                                         // trial, so its first failure counts as 1.
                                                         Launch(j, "2", HASH_A, "failed");
                                                         Launch(j, "2", HASH_A, "failed");
                                                         Launch(j, "2", HASH_B, "failed");
                                                       },
                                                       "2", ELaunchVerdict::Trying, 1, ""},
                                           VerdictCase{"AGoodVersionIsNotMarkedBadLater",
                                                       [](auto& j) {
                                                         // Failures are still counted, here up to 3 and past
                                                         // the limit of 2, but they no longer change a good
                                                         // verdict.
                                                         Launch(j, "1", HASH_A, "good");
                                                         Launch(j, "1", HASH_A, "failed");
                                                         Launch(j, "1", HASH_A, "failed");
                                                         Launch(j, "1", HASH_A, "failed");
                                                       },
                                                       "1", ELaunchVerdict::Good, 3, "1"},
                                           VerdictCase{"ALimitOfOneMarksTheFirstFailureBad",
                                                       [](auto& j) { Launch(j, "3", HASH_A, "failed", 1); }, "3",
                                                       ELaunchVerdict::Bad, 1, ""},
                                           VerdictCase{"ANewerGoodVersionReplacesTheLastGood",
                                                       [](auto& j) {
                                                         // The case looks at version 2: its bad verdict and
                                                         // count of 2 outlive the good launch of 3, which
                                                         // takes over from 1 as the last good.
                                                         Launch(j, "1", HASH_A, "good");
                                                         Launch(j, "2", HASH_B, "failed");
                                                         Launch(j, "2", HASH_B, "failed");
                                                         Launch(j, "3", HASH_A, "good");
                                                       },
                                                       "2", ELaunchVerdict::Bad, 2, "3"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchJournal, TheVersionLaunchedLastIsTheLastTried) {
  LaunchJournal journal;
  // A journal without launches has no last tried version, and callers get a null pointer.
  EXPECT_EQ(journal.LastTried(), nullptr);
  Launch(journal, "1", HASH_A, "good");
  Launch(journal, "2", HASH_B, "failed");
  Launch(journal, "2", HASH_B, "failed");
  EXPECT_EQ(journal.LastTried()->version, "2");
  // Going back to 1 makes it the last tried, and the order survives the file.
  Launch(journal, "1", HASH_A, "quit");
  // Even a launch that ended in a clean quit counts as a try. Version 1 was known already, so its
  // record moves to the end and no second one is added.
  EXPECT_EQ(journal.LastTried()->version, "1");
  auto parsed = LaunchJournal::Parse(journal.Serialize());
  ASSERT_TRUE(parsed) << parsed.ErrorText();
  EXPECT_EQ(parsed->LastTried()->version, "1");
}

// good.0 is the oldest record when the limit is reached, so dropping strictly by age would lose
// the one version known to work.
TEST(LaunchJournal, RemembersABoundedNumberOfVersionsButAlwaysTheLastGood) {
  LaunchJournal journal;
  Launch(journal, "good.0", HASH_A, "good");
  // With good.0 this launches MAX_VERSIONS + 11 versions, so 11 must be dropped, and none of them
  // may be good.0.
  for (std::size_t i = 1; i <= LaunchJournal::MAX_VERSIONS + 10; ++i) {
    Launch(journal, "v" + std::to_string(i), HASH_B, "failed");
  }
  EXPECT_EQ(journal.Versions().size(), LaunchJournal::MAX_VERSIONS);
  ASSERT_NE(journal.Find("good.0"), nullptr);
  EXPECT_EQ(journal.Find("v1"), nullptr) << "the oldest are forgotten";
  EXPECT_NE(journal.Find("v" + std::to_string(LaunchJournal::MAX_VERSIONS + 10)), nullptr);
  auto parsed = LaunchJournal::Parse(journal.Serialize());
  ASSERT_TRUE(parsed) << parsed.ErrorText();
  // Parse refuses a text above MAX_BYTES, so a full journal has to stay within it or the next
  // start could not read what was written.
  EXPECT_LE(journal.Serialize().size(), LaunchJournal::MAX_BYTES);
}

/// Texts that are not a journal: each is an error, never a partial journal.
struct DamagedCase {
  const char* name;
  std::string text;
  // Matched anywhere in the error, so a case fails when the text is refused for another reason
  // than the one it is about.
  const char* error;  // a fragment of the error
};

void PrintTo(const DamagedCase& c, std::ostream* out) { *out << c.name; }

class LaunchJournalDamaged : public ::testing::TestWithParam<DamagedCase> {};

// In format 1 a version line holds version, module hash, verdict and failure count, and an open
// line holds version and module hash. A "-" stands for no hash.
const std::string HEAD = "hotlaunch-launch-journal 1\n";
// Format 2 adds three fields to a version line: manifest digest, failures with trouble outside,
// and the time it was marked bad. An open line gains a 0 or 1 for trouble outside. So "version 1 -
// bad 2 - 0 5" is two failures, no digest, none with trouble outside, marked at time 5.
const std::string HEAD2 = "hotlaunch-launch-journal 2\n";

TEST_P(LaunchJournalDamaged, IsAnErrorAndReadsAsEmpty) {
  auto parsed = LaunchJournal::Parse(GetParam().text);
  EXPECT_FALSE(parsed);
  EXPECT_NE(parsed.ErrorText().find(GetParam().error), std::string::npos) << parsed.ErrorText();

  // Read back from a cache folder: an empty journal and the error; nothing else in the folder
  // is touched.
  testing_support::ScratchFolder scratch;
  scratch.Write("cache/launch.journal", GetParam().text);
  // A second file in the folder, to show that reading a damaged journal leaves its neighbours
  // alone.
  scratch.Write("cache/active.version", "2\n");
  auto read = LaunchJournal::ReadBlocking(scratch / "cache");
  EXPECT_NE(read.ErrorText().find(GetParam().error), std::string::npos) << read.ErrorText();
  // Unlike a missing journal, which reads as an empty one, a damaged one gives no value at all, so
  // a caller can tell the two apart.
  EXPECT_FALSE(read) << "a damaged journal is read as none";
  EXPECT_EQ(testing_support::ScratchFolder::Read(scratch / "cache/active.version"), "2\n");
  // Rebuilt by the next write.
  ASSERT_TRUE(LaunchJournal::WriteBlocking(scratch / "cache", LaunchJournal(), "open").Ok());
  // The write did not need to understand the old text: an empty journal replaced it, and reading
  // works again.
  auto again = LaunchJournal::ReadBlocking(scratch / "cache");
  EXPECT_TRUE(again) << again.ErrorText();
}

// The first cases break the framing: the closing end line and the last line break are what reveal
// a text cut short. Then come single fields, such as 99999999999, which is more than a 32-bit
// count can hold. The last group has well-formed lines that contradict each other. Version lines
// stand in launch order, so an open line for 1 is refused when the last version line is for 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchJournalDamaged,
    ::testing::Values(
        DamagedCase{"Empty", "", "empty"}, DamagedCase{"OtherFormat", "hotlaunch-launch-journal 3\nend\n", "format"},
        DamagedCase{"CutBeforeTheEnd", HEAD + "good 1\n", "no end line"},
        DamagedCase{"CutInALine", HEAD + "good 1\nversion 1 - go", "line break"},
        DamagedCase{"TextAfterTheEnd", HEAD + "end\ngood 1\n", "after the end"},
        DamagedCase{"UnknownLine", HEAD + "bad 1\nend\n", "unknown line"},
        DamagedCase{"VersionWithAPath", HEAD + "good ../1\nend\n", "line 2"},
        DamagedCase{"UnknownVerdict", HEAD + "version 1 - fine 0\nend\n", "verdict"},
        DamagedCase{"NegativeCount", HEAD + "version 1 - bad -1\nend\n", "failure count"},
        DamagedCase{"HugeCount", HEAD + "version 1 - bad 99999999999\nend\n", "failure count"},
        DamagedCase{"ShortHash", HEAD + "open 1 abc\nend\n", "SHA-256"},
        DamagedCase{"SameVersionTwice", HEAD + "version 1 - bad 2\nversion 1 - good 0\nend\n", "twice"},
        DamagedCase{"TwoOpenAttempts", HEAD + "open 1 -\nopen 2 -\nend\n", "second open"},
        DamagedCase{"CarriageReturns", "hotlaunch-launch-journal 1\r\nend\r\n", "format"},
        DamagedCase{"TooLong", HEAD + std::string(LaunchJournal::MAX_BYTES, '#') + "\nend\n", "larger than"},
        // Its own checks, which every write keeps true: what a local writer's edit breaks.
        DamagedCase{"GoodNamingAVersionNotGood", HEAD2 + "good 1\nversion 1 - bad 2 - 0 5\nend\n", "but not as good"},
        DamagedCase{"GoodNamingAnUnknownVersion", HEAD2 + "good 1\nversion 2 - good 0 - 0 0\nend\n", "but not as good"},
        DamagedCase{"OpenNotTheVersionLaunchedLast",
                    HEAD2 + "open 1 - 0\nversion 1 - trying 0 - 0 0\nversion 2 - trying 0 - 0 0\nend\n",
                    "launched last"},
        DamagedCase{"OpenWithAnotherModule",
                    HEAD2 + "open 1 " + HASH_A + " 0\nversion 1 " + HASH_B + " trying 0 - 0 0\nend\n",
                    "with its module"},
        DamagedCase{"OpenOfNoVersion", HEAD2 + "open 1 - 0\nend\n", "launched last"},
        DamagedCase{"BadWithoutAFailure", HEAD + "version 1 - bad 0\nend\n", "without a failed launch"},
        DamagedCase{"BadWithoutItsTime", HEAD2 + "version 1 - bad 2 - 0 0\nend\n", "marked bad"},
        DamagedCase{"TimeWithoutBeingBad", HEAD2 + "version 1 - trying 1 - 0 7\nend\n", "marked bad"},
        DamagedCase{"MoreOutsideFailuresThanFailures", HEAD2 + "version 1 - bad 1 - 2 5\nend\n", "trouble outside"},
        DamagedCase{"OutsideFlagNotABit", HEAD2 + "open 1 - 2\nversion 1 - trying 0 - 0 0\nend\n", "outside flag"},
        DamagedCase{"ShortManifestDigest", HEAD2 + "version 1 - good 0 abc 0 0\nend\n", "manifest digest"},
        DamagedCase{"FormerLineInTheNewFormat", HEAD2 + "version 1 - good 0\nend\n", "unknown line"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchJournal, AJournalOfTheFormerFormatIsStillRead) {
  // Versions 1 and 2 are written with the shorter format 1 lines, and the open attempt is for 2,
  // the version on the last line.
  auto parsed = LaunchJournal::Parse(HEAD + "good 1\nopen 2 " + HASH_B + "\nversion 1 " + HASH_A +
                                     " good 0\nversion 2 " + HASH_B + " trying 1\nend\n");
  ASSERT_TRUE(parsed) << parsed.ErrorText();
  EXPECT_EQ(parsed->LastGood(), "1");
  ASSERT_TRUE(parsed->OpenAttempt());
  // Format 1 has no field for this, so it reads as no trouble outside.
  EXPECT_FALSE(parsed->OpenAttempt()->troubleOutside);
  EXPECT_EQ(parsed->Find("1")->manifestDigest, "") << "no rollback to it until it is launched again";
  // Writing uses format 2 whatever was read, so the first write after an update converts the file.
  EXPECT_TRUE(parsed->Serialize().starts_with(HEAD2));
}

/// A version marked bad, and whether the update stage keeps away from it afterwards.
struct WayBackCase {
  const char* name;
  // Its length also serves as the failure limit, so the last launch in the list is the one that
  // marks the version bad.
  std::vector<bool> troubleInFailures;  // per failed launch: whether it had trouble outside
  // Whether there is trouble outside at the moment the update stage asks.
  bool troubleNow;
  std::int64_t secondsAfter;  // since it was marked bad
  bool keptAway;
};

void PrintTo(const WayBackCase& c, std::ostream* out) { *out << c.name; }

class LaunchJournalWayBack : public ::testing::TestWithParam<WayBackCase> {};

TEST_P(LaunchJournalWayBack, OfABadVerdict) {
  const WayBackCase& c = GetParam();
  // A fixed time keeps the cases independent of the clock. It must not be 0, because the file
  // format pairs a bad verdict with a time other than 0.
  constexpr std::int64_t MARKED = 1'800'000'000;
  LaunchJournal journal;
  Launch(journal, "1", HASH_A, "good");
  for (bool trouble : c.troubleInFailures) {
    journal.BeginAttempt("2", HASH_B, HASH_A, trouble);
    // For {true, false} the limit is 2: the first failure leaves the version on trial and the
    // second marks it bad at MARKED.
    journal.FailAttempt(static_cast<int>(c.troubleInFailures.size()), MARKED);
  }
  ASSERT_TRUE(journal.IsBad("2"));
  auto parsed = LaunchJournal::Parse(journal.Serialize());
  ASSERT_TRUE(parsed) << parsed.ErrorText();
  EXPECT_EQ(*parsed, journal) << "what is written is read back the same";
  // One failure of the version's own is enough to keep it away. If all its failures had trouble
  // outside, it is kept away only while that trouble is still there and the cool-down since MARKED
  // has not passed.
  EXPECT_EQ(journal.KeepsAwayFrom("2", MARKED + c.secondsAfter, c.troubleNow), c.keptAway);
  if (!c.keptAway) {
    // Tried again, it starts a new count: one more failure does not mark it bad at once.
    journal.BeginAttempt("2", HASH_B, HASH_A, false);
    // Beginning the attempt already lifts the bad verdict, before it is known how the launch ends.
    EXPECT_EQ(journal.Find("2")->verdict, ELaunchVerdict::Trying);
    journal.FailAttempt(2, MARKED + c.secondsAfter);
    // Had the old count of 2 been kept, this failure would make 3 and mark the version bad again
    // at once.
    EXPECT_EQ(journal.Find("2")->failures, 1);
    EXPECT_FALSE(journal.IsBad("2"));
  }
}

// Own failures still count after ten cool-downs. With trouble outside that lasts, the boundary is
// exact: one second short of the cool-down keeps the version away, the full cool-down lets it go.
// With the trouble gone it is let go after 0 seconds.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchJournalWayBack,
    ::testing::Values(
        WayBackCase{"ItsOwnFailures", {false, false}, false, 10 * LaunchJournal::OUTSIDE_COOL_DOWN_SECONDS, true},
        WayBackCase{
            "OneOfItsFailuresItsOwn", {true, false}, false, 10 * LaunchJournal::OUTSIDE_COOL_DOWN_SECONDS, true},
        WayBackCase{"TroubleOutsideThatLasts", {true, true}, true, LaunchJournal::OUTSIDE_COOL_DOWN_SECONDS - 1, true},
        WayBackCase{"TroubleOutsideThatIsGone", {true, true}, false, 0, false},
        WayBackCase{
            "TroubleOutsideAfterItsCoolDown", {true, true}, true, LaunchJournal::OUTSIDE_COOL_DOWN_SECONDS, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchJournal, TheLauncherChecksItsBadVerdictsAndItsLastGoodVersion) {
  LaunchJournal journal;
  Launch(journal, "1", HASH_A, "good");
  // A limit of 1 marks version 2 bad after a single failure, which the checks below then hold
  // against different limits.
  Launch(journal, "2", HASH_B, "failed", 1);
  // Stands for a launcher that can still start any version it is asked about.
  auto holdsAll = [](std::string_view) { return true; };
  EXPECT_TRUE(journal.CheckAgainst(1, holdsAll).Ok());
  // A launcher that allows 2 failures could not have reached a bad verdict after 1, so the record
  // does not fit its rules.
  const base::Status fewer = journal.CheckAgainst(2, holdsAll);
  EXPECT_NE(fewer.ErrorText().find("version 2 is marked bad after 1 failed launches, fewer than the 2"),
            std::string::npos)
      << fewer.ErrorText();
  // Denies only version 1. The limit is back to 1, so the bad verdict passes and the last good
  // version is the reason for the error.
  const base::Status missing = journal.CheckAgainst(1, [](std::string_view version) { return version != "1"; });
  EXPECT_NE(missing.ErrorText().find("last good version 1 is neither in the cache nor the built-in one"),
            std::string::npos)
      << missing.ErrorText();
}

TEST(LaunchJournal, AMissingJournalIsEmptyWithoutAnError) {
  testing_support::ScratchFolder scratch;
  // Not even the folder exists here, as on a first start, and that must not count as damage.
  auto read = LaunchJournal::ReadBlocking(scratch / "no-cache-yet");
  EXPECT_TRUE(read) << read.ErrorText();
  EXPECT_EQ(read, LaunchJournal());
}

TEST(LaunchJournal, AFailedSystemCallReachesTheWritersCallerWithItsErrnoAndWhatWasBeingDone) {
  testing_support::ScratchFolder scratch;
  struct Case {
    const char* name;
    fs::path cacheRoot;
    int systemError;
  };
  // Has to exist before the writes: as a regular file it cannot be passed through as a folder,
  // which gives ENOTDIR.
  scratch.Write("plain", "a file where the cache folder's parent belongs");
  // Common file systems take names of up to 255 bytes, so 300 characters are refused with
  // ENAMETOOLONG. Both failures come while the cache folder is created, before a journal file is
  // opened.
  const std::vector<Case> cases = {
      {"a name longer than the file system takes", scratch / std::string(300, 'c'), ENAMETOOLONG},
      {"a regular file on the way", scratch / "plain" / "cache", ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Status written = LaunchJournal::WriteBlocking(c.cacheRoot, LaunchJournal(), "open");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.Kind(), base::ErrorKind::System);
    // The errno has to arrive as a number too, so that a caller can act on it without reading the
    // text.
    EXPECT_EQ(written.SystemError(), c.systemError);
    // The text runs from the outer step to the inner one and ends with the system's own words, for
    // ENOTDIR usually "Not a directory".
    EXPECT_TRUE(written.ErrorText().starts_with("cannot create the package cache folder: cannot create the folder "))
        << written.ErrorText();
    EXPECT_TRUE(written.ErrorText().ends_with(std::string(": ") + std::strerror(c.systemError))) << written.ErrorText();
  }
}

// A temporary file's name carries its writer's process id, and by that a read tells a leftover
// from a write under way.
TEST(LaunchJournal, ReadingRemovesOnlyWhatWritersOfOtherProcessesLeft) {
  testing_support::ScratchFolder scratch;
  LaunchJournal journal;
  Launch(journal, "1", HASH_A, "good");
  ASSERT_TRUE(LaunchJournal::WriteBlocking(scratch / "cache", journal, "good").Ok());
  // 4242 stands for a process that is gone; a write of this process may be under way.
  ASSERT_NE(::getpid(), 4242);
  scratch.Write("cache/launch.journal.4242.0.tmp", "a killed writer's");
  // The same form of name with this process's id. Removing it would pull the file from under a
  // writer on another thread.
  const std::string mine = "cache/launch.journal." + std::to_string(::getpid()) + ".7.tmp";
  scratch.Write(mine, "a write under way on another thread");
  // Ends in .tmp as well but does not begin with the journal's name, so the clean-up has to pass
  // it by.
  scratch.Write("cache/active.version.tmp", "not the journal's");
  // The removal is a side effect of this read; the journal itself must come back unchanged.
  auto read = LaunchJournal::ReadBlocking(scratch / "cache");
  EXPECT_TRUE(read) << read.ErrorText();
  EXPECT_EQ(read, journal);
  EXPECT_FALSE(fs::exists(scratch / "cache/launch.journal.4242.0.tmp"));
  EXPECT_TRUE(fs::exists(scratch / mine));
  EXPECT_TRUE(fs::exists(scratch / "cache/active.version.tmp"));
}

/// The journal's write path: every point of it, failing or killed, leaves the old journal or the
/// new one, whole.
class LaunchJournalWritePath : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!package::crash::Enabled()) GTEST_SKIP() << "this build has no crash points (HOTLAUNCH_CRASH_POINTS is off)";
    Launch(before_, "1", HASH_A, "good");
    ASSERT_TRUE(LaunchJournal::WriteBlocking(Cache(), before_, "good").Ok());
    after_ = before_;
    // One more launch makes the two journals differ, so a read shows which of them is on disk.
    Launch(after_, "2", HASH_B, "failed");
  }
  // Also runs after a failed or skipped test. Without it the crash point would stay set for later
  // tests in this process, and Reset is needed for the cleared variable to take effect.
  void TearDown() override {
    ::unsetenv("HOTLAUNCH_CRASH_AT");
    package::crash::Reset();
  }
  fs::path Cache() const { return scratch_ / "cache"; }
  // The middle word matches the "failed" that the tests pass to WriteBlocking. SetUp writes with
  // "good", so its write does not pass these points.
  std::string Point() const { return std::string("journal.failed.") + GetParam(); }

  testing_support::ScratchFolder scratch_;
  LaunchJournal before_;
  LaunchJournal after_;
};

/// The points whose step can fail (the last one only kills).
class LaunchJournalFailingStep : public LaunchJournalWritePath {};

TEST_P(LaunchJournalFailingStep, ReportsAnErrorAndLeavesAWholeJournal) {
  ::setenv("HOTLAUNCH_CRASH_AT", (Point() + ":fail-once").c_str(), 1);
  package::crash::Reset();
  // The point fails this one write. The read below follows in the same process with the variable
  // still set.
  const base::Status written = LaunchJournal::WriteBlocking(Cache(), after_, "failed");
  ASSERT_FALSE(written.Ok());
  auto read = LaunchJournal::ReadBlocking(Cache());
  EXPECT_TRUE(read) << read.ErrorText();
  // Before the rename the old journal stands; after it, the new one.
  EXPECT_EQ(read, std::string_view(GetParam()) == "after-write" ? before_ : after_);
  // A read spares temporary files with this process's id, so an empty-handed search here means the
  // failed write removed its own.
  for (const auto& entry : fs::directory_iterator(Cache())) {
    EXPECT_EQ(entry.path().filename(), "launch.journal") << "left behind: " << entry.path();
  }
}

TEST_P(LaunchJournalWritePath, SigkillAtTheStepLeavesTheOldOrTheNewJournal) {
  // The child starts with copies of both journals and the same folder. The kill ends only the
  // child, and the parent examines what it left on disk.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The variable is set in the child alone, so the parent's read meets no crash point. Leaving
  // through _exit skips the destructors, which could otherwise remove the scratch folder the
  // parent still needs.
  if (child == 0) {
    ::setenv("HOTLAUNCH_CRASH_AT", Point().c_str(), 1);
    package::crash::Reset();
    (void)LaunchJournal::WriteBlocking(Cache(), after_, "failed");
    ::_exit(0);  // the crash point should have ended the process before this
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An exit with status 0 means the write went through without reaching the point, and the checks
  // below would then prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed at " << Point();
  auto read = LaunchJournal::ReadBlocking(Cache());
  EXPECT_TRUE(read) << read.ErrorText();
  // Only "after-write" comes before the rename. At "after-rename" and "after-sync" the new journal
  // already has its final name, and a kill, unlike a power loss, does not take back a rename that
  // is not yet synced.
  EXPECT_EQ(read, std::string_view(GetParam()) == "after-write" ? before_ : after_);
  // The killed writer's temporary file went with the read.
  for (const auto& entry : fs::directory_iterator(Cache())) {
    // The child had another process id, so here it is the parent's read that clears the leftover,
    // not the writer as in the failing case.
    EXPECT_EQ(entry.path().filename(), "launch.journal") << "left behind: " << entry.path();
  }
}

std::string PointName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  // Googletest allows only letters, digits and underscores in these names, so "after-write"
  // becomes "afterwrite".
  std::erase(name, '-');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Points, LaunchJournalWritePath, ::testing::Values("after-write", "after-rename", "after-sync"),
                         PointName);
// "after-sync" is left out because that point cannot report an error. The derived fixture gives
// this shorter list a suite of its own.
INSTANTIATE_TEST_SUITE_P(Points, LaunchJournalFailingStep, ::testing::Values("after-write", "after-rename"), PointName);

}  // namespace
