/*
 * Runs whole launches against a packed host folder and judges the download by the timeline, the
 * window and the files in the cache. One test takes a published file away so that the download
 * fails, then presses OK with the file still missing and again with it restored. The other
 * launches twice with a newer package in between. It relies on the cache outliving StartWorld,
 * since the second launch must find the files of the first.
 */
#include <gtest/gtest.h>

#include <hotlaunch/platform/package/PackageStateOf.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/src/patch/ProcedureDownloadFiles.h>
#include "tests/patch/PatchFixture.h"

using namespace hotlaunch;

namespace {

using package::EPlayMode;
using patch_test::PatchTest;
using patch_test::RETRY_BOX;
namespace fs = std::filesystem;

class ProcedureDownloadFilesTest : public PatchTest {
 protected:
  /// The progress targets of the whole timeline never fall.
  void ExpectProgressNeverFalls() const {
    float last = 0;
    for (const auto& line : Only("progress ")) {
      // "progress " is nine characters long, so "progress 0.5625" gives 0.5625. Equal neighbours
      // are allowed; only a fall fails.
      const float value = std::stof(line.substr(9));
      EXPECT_GE(value, last) << line;
      last = value;
    }
  }
};

TEST_F(ProcedureDownloadFilesTest, AFileThatFailsShowsOneBoxPerReportAndOKStartsTheSameDownloaderAgain) {
  ServeWeb("1.2.0");
  const std::string big(400 * 1024, 'q');
  const std::map<std::string, std::string> files{
      {"a.txt", "a"}, {"b.txt", "bb"}, {"big.bin", big}, {"gone.txt", "gone"}};
  Pack(HostFolder("1.2.0"), "2.0", files);
  const std::string missing = ContentFileName("gone.txt", "gone");
  // The manifest still lists gone.txt while its content file is missing from the server, so this
  // one file fails and the other three can load.
  fs::remove(HostFolder("1.2.0") / missing);
  Start(EPlayMode::HostPlayMode);
  ASSERT_TRUE(StepUntilBox(RETRY_BOX));
  auto downloader = operation_->Downloader();
  ASSERT_TRUE(downloader);
  const auto errors = Only("error fileName:");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("error fileName:" + missing + "   error:", 0), 0u) << errors[0];
  EXPECT_EQ(timeline_.back(), std::string("box ") + RETRY_BOX);
  // The event for downloaded files belongs to a complete download and must not be sent after a
  // partial one.
  EXPECT_TRUE(Only("event client_renew renew_tag=下载资源文件").empty());

  // OK at once, while the failed run may still be winding down: the same file fails again.
  timeline_.clear();
  PressOK(RETRY_BOX);
  ASSERT_TRUE(StepUntilBox(RETRY_BOX));
  EXPECT_EQ(Only("error fileName:").size(), 1u);
  EXPECT_EQ(Only("box").size(), 1u);
  // Time for a late report of the earlier run, which must not put up a second box.
  StepFrames(20);
  EXPECT_EQ(ShownBoxCount(), 1);
  EXPECT_TRUE(Only("event").empty()) << "a failed download sends no event";

  // With the file back, OK sets the status again and the download completes.
  Pack(HostFolder("1.2.0"), "2.0", files);
  timeline_.clear();
  // Moves the window to another status, so the "status 下载中" line below can only come from the
  // retry.
  window_->OnPatchStatesChange("Prepare");
  PressOK(RETRY_BOX);
  ASSERT_TRUE(StepUntilFinished());
  StepFrames(10);
  // The retry restarts the downloader that failed instead of creating a new one, and that same
  // object ends as succeeded.
  EXPECT_EQ(operation_->Downloader(), downloader);
  EXPECT_EQ(downloader->Status(), package::EOperationStatus::Succeed);
  ASSERT_GE(timeline_.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(timeline_.begin(), timeline_.begin() + 3),
            (std::vector<std::string>{"status 准备中", std::string("click ") + RETRY_BOX, "status 下载中"}));
  EXPECT_EQ(WithoutTimes(Only("event")), (std::vector<std::string>{
                                             "event client_renew renew_tag=下载资源文件 renew_time=<t> 秒",
                                             "event client_renew renew_tag=资源更新完成 renew_time_all=<t> 秒",
                                             "event client_version_check_renew version_check_result=完成更新",
                                         }));
  EXPECT_EQ(timeline_.back(), "resumed");
  EXPECT_EQ(ShownBoxCount(), 0);
  ExpectProgressNeverFalls();
  EXPECT_EQ(window_->TargetValue(), 0.75f);
}

TEST_F(ProcedureDownloadFilesTest, CachedFilesTheNewManifestNoLongerUsesAreRemovedAfterTheDownload) {
  ServeWeb("1.2.0");
  const std::string old(64 * 1024, 'o');
  Pack(HostFolder("1.2.0"), "2.0", {{"a.txt", "a"}, {"old.bin", old}});
  Start(EPlayMode::HostPlayMode);
  ASSERT_TRUE(StepUntilFinished());
  // Resolved while Package() is still the one of the first launch; the file is looked for again
  // after the second.
  const fs::path oldFile = package::PackageStateOf(*Package()).cache->FilePath(ContentFileName("old.bin", old));
  ASSERT_TRUE(fs::exists(oldFile));

  // The next launch finds 3.0, which drops old.bin and adds c.txt.
  Pack(HostFolder("1.2.0"), "3.0", {{"a.txt", "a"}, {"c.txt", "c"}});
  StartWorld();
  Start(EPlayMode::HostPlayMode);
  ASSERT_TRUE(StepUntilFinished());
  // a.txt has the same name and content in both versions, so its cached copy still serves and only
  // c.txt is fetched.
  EXPECT_EQ(Only("info Found"), (std::vector<std::string>{"info Found total 1 files that need download ！"}));
  EXPECT_FALSE(fs::exists(oldFile));
  EXPECT_TRUE(fs::exists(package::PackageStateOf(*Package()).cache->FilePath(ContentFileName("c.txt", "c"))));
  EXPECT_TRUE(fs::exists(package::PackageStateOf(*Package()).cache->FilePath(ContentFileName("a.txt", "a"))));
}

}  // namespace
