#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/cache/DiskSpace.h>
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;

// What a download still needs counts only the bytes of regular partial files, found a shard at a
// time: a shard not made yet holds nothing, a link or a FIFO in place of a partial file holds
// nothing of ours (and is neither followed nor opened), a partial file longer than its entry is
// started again.
TEST(DiskSpace, CountsOnlyTheBytesRegularPartialFilesHold) {
  testing_support::ScratchFolder scratch;
  const fs::path root = scratch / "sandbox" / "hotlaunch" / "P";
  fs::create_directories(root / "files" / "aa");
  const fs::path outside = scratch / "outside.bin";
  ASSERT_TRUE(base::files::WriteAtomically(outside, std::string(5000, 'x')));
  ASSERT_TRUE(base::files::WriteAtomically(root / "files" / "aa" / "aa1.bin.part", std::string(100, 'p')));
  ASSERT_TRUE(base::files::WriteAtomically(root / "files" / "aa" / "aa3.bin.part", std::string(400, 'p')));
  fs::create_symlink(outside, root / "files" / "aa" / "aa2.bin.part");
  ASSERT_EQ(::mkfifo((root / "files" / "aa" / "aa4.bin.part").c_str(), 0644), 0);

  const std::vector<std::pair<std::string, std::int64_t>> files{
      {"aa1.bin", 300},   // 100 bytes held
      {"aa2.bin", 6000},  // a link: nothing held
      {"aa3.bin", 300},   // longer than its entry: started again
      {"aa4.bin", 50},    // a FIFO: nothing held, never opened
      {"aa5.bin", 70},    // no partial file in a shard that is there
      {"bb1.bin", 80},    // a shard not made yet
  };
  const package::SpaceNeed need = package::MeasureSpaceBlocking(root, files);
  EXPECT_EQ(need.error, "");
  EXPECT_EQ(need.needed, 300 - 100 + 6000 + 300 + 50 + 70 + 80);
  EXPECT_GT(need.available, 0);
  ASSERT_TRUE(need.cache);
  EXPECT_EQ(fs::canonical(need.cache->Path()), fs::canonical(root));
  // The link's target is untouched.
  EXPECT_EQ(fs::file_size(outside), 5000u);
  EXPECT_FALSE(fs::exists(root / "files" / "bb"));
}

}  // namespace
