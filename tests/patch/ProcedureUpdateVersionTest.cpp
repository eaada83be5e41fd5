/*
 * Checks the step that asks the server for the package version: how a failed request is shown, how
 * OK repeats it, and which of two server files decides. Both tests start in host play mode with a
 * built-in 2.0 and alter a single file of the server's publication. The first removes the signed
 * version record and packs again before OK; the second leaves an old version file beside a newer
 * record.
 */
#include <gtest/gtest.h>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/src/patch/ProcedureUpdateVersion.h>
#include "tests/patch/PatchFixture.h"

using namespace hotlaunch;

namespace {

using package::EPlayMode;
using patch_test::PatchTest;
using patch_test::RETRY_BOX;
namespace fs = std::filesystem;

class ProcedureUpdateVersionTest : public PatchTest {};

TEST_F(ProcedureUpdateVersionTest, AFailedVersionRequestShowsTheBoxBeforeItsEventAndOKAsksAgain) {
  ServeWeb("1.2.0");
  Pack(BuiltinFolder(), "2.0", {{"Hotfix.dll", "code"}});
  Pack(HostFolder("1.2.0"), "2.0", {{"Hotfix.dll", "code"}});
  // With a publisher key the signed record names the version: the request fails without it.
  fs::remove(HostFolder("1.2.0") / package::PackageLayout::VersionRecordFileName(patch_test::PACKAGE));
  Start(EPlayMode::HostPlayMode);
  ASSERT_TRUE(StepUntilBox(RETRY_BOX));
  StepFrames(10);
  const std::string error = After("error ");
  EXPECT_FALSE(error.empty());
  // The event comes last here, after the error line and the box. The manifest update sends its
  // event before them, so the order must not be evened out between the two steps.
  EXPECT_EQ(From("event"), (std::vector<std::string>{
                               "event client_renew renew_tag=资源更新初始化 renew_msg=资源更新初始化成功",
                               "status 检查版本",
                               "progress 0.2",
                               "error " + error,
                               std::string("box ") + RETRY_BOX,
                               "event client_renew renew_tag=获取资源版本 renew_msg=获取资源版本失败  " + error,
                           }));
  EXPECT_EQ(operation_->PackageVersion(), "");

  timeline_.clear();
  // Packing the same version again brings back the record removed above.
  Pack(HostFolder("1.2.0"), "2.0", {{"Hotfix.dll", "code"}});
  window_->OnPatchStatesChange("Prepare");
  PressOK(RETRY_BOX);
  ASSERT_TRUE(StepUntilFinished());
  auto finish = FinishWithoutDownloads("2.0");
  // The three lines dropped are the initialisation event, the 检查版本 status and the 0.2 progress.
  // The status is put back by hand in the expected list below, after the click.
  finish.erase(finish.begin(), finish.begin() + 3);  // from "status 更新清单" on: the bar is at 0.2 already
  EXPECT_EQ(WithoutTimes(timeline_),
            Then({"status 准备中", std::string("click ") + RETRY_BOX, "status 检查版本"}, finish));
  EXPECT_EQ(operation_->PackageVersion(), "2.0");
}

TEST_F(ProcedureUpdateVersionTest, WithAPublisherKeyTheSignedRecordNamesTheVersionWhateverTheVersionFileSays) {
  ServeWeb("1.2.0");
  Pack(BuiltinFolder(), "2.0", {{"Hotfix.dll", "code"}});
  Pack(HostFolder("1.2.0"), "2.1", {{"Hotfix.dll", "new code"}});
  // A CDN that still serves the version file of before beside the new record.
  ASSERT_TRUE(base::files::WriteAtomically(
      HostFolder("1.2.0") / package::PackageLayout::VersionFileName(patch_test::PACKAGE), "2.0\n"));
  Start(EPlayMode::HostPlayMode);
  ASSERT_TRUE(StepUntilFinished());
  // The version file and the built-in package both say 2.0, so 2.1 can come only from the record.
  EXPECT_EQ(operation_->PackageVersion(), "2.1");
}

}  // namespace
