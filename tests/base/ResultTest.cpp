#include <hotlaunch/platform/base/Result.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Files.h>
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

base::Result<int> Half(int value) {
  if (value % 2 != 0) return base::Error{std::to_string(value) + " is odd"};
  return value / 2;
}

base::Status Check(bool good) {
  if (!good) return base::Error{"not good"};
  return {};
}

TEST(ResultTest, HoldsTheValueOrOneErrorText) {
  const auto half = Half(8);
  ASSERT_TRUE(half);
  EXPECT_EQ(*half, 4);
  EXPECT_EQ(half, 4);
  EXPECT_TRUE(half.ErrorText().empty());

  const auto odd = Half(7);
  EXPECT_FALSE(odd);
  EXPECT_EQ(odd.ErrorText(), "7 is odd");
  EXPECT_EQ(odd.ValueOr(-1), -1);
  EXPECT_FALSE(odd == 7);
  // Taking the value of a failure is a misuse, loud in every build.
  EXPECT_THROW((void)*odd, std::logic_error);

  auto owned = base::Result<std::unique_ptr<int>>(std::make_unique<int>(3));
  const std::unique_ptr<int> taken = *std::move(owned);
  EXPECT_EQ(*taken, 3);
}

TEST(ResultTest, StatusIsSuccessOrOneErrorText) {
  EXPECT_TRUE(Check(true));
  EXPECT_TRUE(Check(true).ErrorText().empty());
  const base::Status failed = Check(false);
  EXPECT_FALSE(failed.Ok());
  EXPECT_EQ(failed.ErrorText(), "not good");
}

/// Passes a result on with HOTLAUNCH_TRY, adding what it was for.
base::Result<int> Quarter(int value) {
  const int half = HOTLAUNCH_TRY(Half(value).Context("halving " + std::to_string(value)));
  return HOTLAUNCH_TRY(Half(half).Context("halving again"));
}

base::Status CheckTwice(base::Status first, base::Status second) {
  HOTLAUNCH_TRY(std::move(first));
  HOTLAUNCH_TRY(std::move(second).Context("the second check"));
  return {};
}

TEST(ResultTest, AnErrorKeepsItsKindAndErrnoThroughContextAndTry) {
  struct Case {
    const char* name;
    base::Status status;
    const char* text;
    base::ErrorKind kind;
    int systemError;
  };
  const std::string noEntry = std::strerror(ENOENT);
  const std::vector<Case> cases = {
      {"both pass", CheckTwice({}, {}), "", base::ErrorKind::Failed, 0},
      {"a plain text is of no finer kind", CheckTwice(base::Error{"not good"}, {}), "not good", base::ErrorKind::Failed,
       0},
      {"the first failure returns as it is",
       CheckTwice(base::Error{"bad field", base::ErrorKind::Invalid}, base::Error{"never seen"}), "bad field",
       base::ErrorKind::Invalid, 0},
      {"context goes in front, kind and errno stay", CheckTwice({}, base::Error::FromSystem("cannot open x", EACCES)),
       "the second check: cannot open x: Permission denied", base::ErrorKind::System, EACCES},
      {"a missing entry is not found", CheckTwice(base::Error::FromSystem("cannot open y", ENOENT), {}),
       "cannot open y: No such file or directory", base::ErrorKind::NotFound, ENOENT},
      {"context on the error itself", base::Error{"late", base::ErrorKind::Timeout}.Context("a").Context("b"),
       "b: a: late", base::ErrorKind::Timeout, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<bool>(c.status), std::string(c.text).empty());
    EXPECT_EQ(c.status.ErrorText(), c.text);
    EXPECT_EQ(c.status.Kind(), c.kind);
    EXPECT_EQ(c.status.SystemError(), c.systemError);
  }
  EXPECT_THROW((void)base::Status().Failure(), std::logic_error);
}

TEST(ResultTest, TryGivesTheValueOrReturnsTheFailureWithItsContext) {
  EXPECT_EQ(Quarter(8), 2);
  const auto odd = Quarter(7);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.ErrorText(), "halving 7: 7 is odd");
  const auto oddHalf = Quarter(6);
  EXPECT_EQ(oddHalf.ErrorText(), "halving again: 3 is odd");
  EXPECT_EQ(base::Result<int>(5).Context("unused"), 5);
  EXPECT_EQ(base::Result<int>(base::Error{"full", base::ErrorKind::TooLarge}).Context("x").Kind(),
            base::ErrorKind::TooLarge);
  EXPECT_THROW((void)base::Result<int>(1).Failure(), std::logic_error);
}

/// Two levels above a file read, each adding what it was doing.
base::Result<std::string> ReadSettings(const std::filesystem::path& path) {
  return HOTLAUNCH_TRY(base::files::ReadAll(path).Context("reading the settings"));
}
base::Status StartGame(const std::filesystem::path& path) {
  const std::string settings = HOTLAUNCH_TRY(ReadSettings(path).Context("starting the game"));
  if (settings.empty()) return base::Error{"the settings are empty", base::ErrorKind::Invalid};
  return {};
}

TEST(ResultTest, AFailedSystemCallReachesTheTopWithItsErrnoAndContext) {
  testing_support::ScratchFolder folder;
  const auto file = folder.Write("plain", "not a folder");
  // A path through a regular file: the open fails with ENOTDIR, a missing one with ENOENT.
  const base::Status through = StartGame(file / "settings.json");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.Kind(), base::ErrorKind::System);
  EXPECT_EQ(through.SystemError(), ENOTDIR);
  EXPECT_EQ(through.ErrorText(), "starting the game: reading the settings: cannot open " +
                                     (file / "settings.json").string() + ": " + std::strerror(ENOTDIR));
  const base::Status missing = StartGame(folder / "missing.json");
  EXPECT_EQ(missing.Kind(), base::ErrorKind::NotFound);
  EXPECT_EQ(missing.SystemError(), ENOENT);
  EXPECT_EQ(StartGame(folder.Write("empty", "")).Kind(), base::ErrorKind::Invalid);
  EXPECT_TRUE(StartGame(file));
}

TEST(FilesTest, WritesAtomicallyReadsBackAndNamesThePathOfAFailure) {
  testing_support::ScratchFolder folder;
  const auto file = folder / "a" / "b.txt";
  ASSERT_TRUE(base::files::WriteAtomically(file, "first"));
  ASSERT_TRUE(base::files::WriteAtomically(file, "second"));
  EXPECT_EQ(base::files::ReadAll(file), "second");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

  const auto missing = base::files::ReadAll(folder / "missing");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.ErrorText().find("missing"), std::string::npos) << missing.ErrorText();
  EXPECT_FALSE(base::files::ReadAll(folder / "a"));  // a folder is not a file
  const auto blocked = base::files::WriteAtomically(file / "below a file", "x");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.ErrorText().find("below a file"), std::string::npos) << blocked.ErrorText();
  EXPECT_TRUE(base::files::SyncDirectory(folder / "a"));
  EXPECT_FALSE(base::files::SyncDirectory(folder / "missing"));
}

}  // namespace
