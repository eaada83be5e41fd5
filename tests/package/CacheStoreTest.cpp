#include <gtest/gtest.h>

#include <set>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using package::CacheStore;

std::string NameOf(const std::string& bytes) { return base::ToHex(base::Sha256::Of(bytes)) + ".bin"; }

TEST(CacheStore, TheStartUpCheckTrustsOnlyWhatTheRecordOrTheBytesVouchFor) {
  testing_support::ScratchFolder scratch;
  const fs::path root = scratch / "cache";
  auto place = [&](const std::string& name, const std::string& bytes) {
    const fs::path path = CacheStore::FilePathIn(root, name);
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(base::files::WriteAtomically(path, bytes));
  };
  // Recorded and present; recorded with another size; recorded but gone.
  place(NameOf("kept"), "kept");
  place(NameOf("resized"), "resized!");
  ASSERT_TRUE(
      CacheStore::WriteRecordBlocking(root, {{NameOf("kept"), 4}, {NameOf("resized"), 7}, {NameOf("gone"), 4}}).Ok());
  // Not recorded: renamed into place before a crash (good) or damaged (bad); a partial file; and a
  // journal line cut off by the crash.
  place(NameOf("unrecorded"), "unrecorded");
  place(NameOf("damaged"), "DAMAGED");
  place(NameOf("partial") + ".part", "par");
  {
    std::string journal = NameOf("kept") + "\t4\n" + NameOf("cut");
    ASSERT_TRUE(base::files::WriteAtomically(root / "cache.journal", journal));
  }

  auto result = CacheStore::LoadBlocking(root);
  ASSERT_TRUE(result) << result.ErrorText();
  std::set<std::string> names;
  for (const auto& [name, size] : result->files) names.emplace(name);
  EXPECT_EQ(names, (std::set<std::string>{NameOf("kept"), NameOf("unrecorded")}));
  EXPECT_EQ(result->rehashed, 1u);
  EXPECT_EQ(result->discarded, 2u);  // "resized" and "damaged" do not match their names
  EXPECT_FALSE(fs::exists(CacheStore::FilePathIn(root, NameOf("damaged"))));
  EXPECT_TRUE(fs::exists(CacheStore::FilePathIn(root, NameOf("partial")).string() + ".part"));

  // The rewritten record is what the next start reads, with nothing to hash again.
  auto again = CacheStore::LoadBlocking(root);
  ASSERT_TRUE(again) << again.ErrorText();
  EXPECT_EQ(again->files, result->files);
  EXPECT_EQ(again->rehashed, 0u);
  EXPECT_EQ(fs::file_size(root / "cache.journal"), 0u);
}

}  // namespace
