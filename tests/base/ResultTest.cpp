#include <hotlaunch/platform/base/Result.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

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
  EXPECT_EQ(base::Result<std::string>("kept").AsOptional(), "kept");
  EXPECT_EQ(base::Result<std::string>(base::Error{"gone"}).AsOptional(), std::nullopt);
}

TEST(ResultTest, StatusIsSuccessOrOneErrorText) {
  EXPECT_TRUE(Check(true));
  EXPECT_TRUE(Check(true).ErrorText().empty());
  const base::Status failed = Check(false);
  EXPECT_FALSE(failed.Ok());
  EXPECT_EQ(failed.ErrorText(), "not good");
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
