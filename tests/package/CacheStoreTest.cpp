#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include "tests/support/HangGuard.h"
#include "tests/support/LogCapture.h"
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

/// A cache with a world to run its disk work, and partial files made as a download makes them.
class CacheCommitTest : public testing::Test {
 protected:
  void SetUp() override {
    (void)base::files::TakePlantedLinkReports();
    cache_ = std::make_shared<CacheStore>(Root());
    auto loaded = CacheStore::LoadBlocking(Root());
    ASSERT_TRUE(loaded) << loaded.ErrorText();
    cache_->Adopt(std::move(*loaded));
  }
  fs::path Root() const { return scratch_ / "sandbox" / "hotlaunch" / "P"; }

  /// A verified partial file of these bytes, as the transfer leaves it; its arrival.
  CacheStore::Arrival Part(const std::string& bytes) {
    const std::string name = NameOf(bytes);
    const fs::path part = cache_->PartPath(name);
    fs::create_directories(part.parent_path());
    std::ofstream(part, std::ios::binary) << bytes;
    return {name, static_cast<std::int64_t>(bytes.size())};
  }
  /// Runs frames until done says so, each waiting for the disk work's completions.
  template <class Condition>
  void RunUntil(Condition done) {
    const auto guard = std::chrono::steady_clock::now() + testing_support::HANG_GUARD;
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), guard) << "hung";
      world_.Step(0.01f);
      world_.Queue().WaitForWork(std::chrono::milliseconds(10));
    }
  }
  CacheStore::CommitResult Commit(std::vector<CacheStore::Arrival> arrivals) {
    std::optional<CacheStore::CommitResult> result;
    cache_->Commit(std::move(arrivals), [&](const CacheStore::CommitResult& answer) { result = answer; });
    RunUntil([&] { return result.has_value(); });
    return result.value_or(CacheStore::CommitResult{});
  }

  testing_support::ScratchFolder scratch_;
  engine::World world_;
  std::shared_ptr<CacheStore> cache_;
};

// Batches of up to four files are synced file by file, larger ones with one sync of the file
// system: both move only regular partial files into place.
class PlantedPartialTest : public CacheCommitTest, public testing::WithParamInterface<int> {};

TEST_P(PlantedPartialTest, IsRefusedNotRecordedAndRemovedWhileTheRestOfItsBatchIsCommitted) {
  testing_support::LogCapture log;
  const fs::path victim = scratch_.Write("outside/victim", "planted bytes");
  std::vector<CacheStore::Arrival> arrivals;
  for (int i = 0; i < GetParam(); ++i) arrivals.push_back(Part("good " + std::to_string(i)));
  // A link to bytes that would pass, and a folder, where two partial files belong.
  const CacheStore::Arrival link{NameOf("planted bytes"), 13};
  const CacheStore::Arrival folder{NameOf("a folder"), 8};
  fs::create_directories(cache_->PartPath(link.fileName).parent_path());
  fs::create_symlink(victim, cache_->PartPath(link.fileName));
  fs::create_directories(cache_->PartPath(folder.fileName) / "inside");
  arrivals.insert(arrivals.begin() + 1, link);
  arrivals.push_back(folder);

  const CacheStore::CommitResult result = Commit(arrivals);
  ASSERT_EQ(result.committed.size(), static_cast<std::size_t>(GetParam()));
  ASSERT_EQ(result.failed.size(), 2u);
  std::set<std::string> failed;
  for (const auto& [arrival, error] : result.failed) failed.insert(arrival.fileName);
  EXPECT_EQ(failed, (std::set<std::string>{link.fileName, folder.fileName}));
  for (const CacheStore::Arrival& planted : {link, folder}) {
    EXPECT_FALSE(cache_->Contains(planted.fileName));
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache_->FilePath(planted.fileName))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache_->PartPath(planted.fileName))));
  }
  for (int i = 0; i < GetParam(); ++i) {
    const std::string name = NameOf("good " + std::to_string(i));
    EXPECT_TRUE(cache_->Contains(name));
    EXPECT_EQ(testing_support::ScratchFolder::Read(cache_->FilePath(name)), "good " + std::to_string(i));
  }
  EXPECT_EQ(testing_support::ScratchFolder::Read(victim), "planted bytes");
  package::LogPlantedLinks();
  EXPECT_EQ(log.Count("removed a symbolic link planted at hotlaunch/P/" + CacheStore::PartPathInCache(link.fileName)),
            1u);
  EXPECT_EQ(log.Count("removed a folder planted at hotlaunch/P/" + CacheStore::PartPathInCache(folder.fileName)), 1u);
  // What the next start reads is the same.
  auto loaded = CacheStore::LoadBlocking(Root());
  ASSERT_TRUE(loaded) << loaded.ErrorText();
  EXPECT_EQ(loaded->files.Size(), static_cast<std::size_t>(GetParam()));
  EXPECT_FALSE(loaded->files.Contains(link.fileName));
}

INSTANTIATE_TEST_SUITE_P(BatchSizes, PlantedPartialTest, testing::Values(2, 8),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param <= 2 ? std::string("SyncedFileByFile") : std::string("SyncedAtOnce");
                         });

}  // namespace
