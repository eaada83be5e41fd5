/*
 * Checks what happens when the version is known but its manifest cannot be fetched, and what a
 * retry then does. The server's 2.0 manifest is taken away, so the run stops at the retry box; it
 * is then put back while 3.0 is published over it. The retry has to go on with the 2.0 found
 * before, download its files and leave them loadable. The timeline shows the order of messages,
 * and the loaded text shows which version really became active.
 */
#include <gtest/gtest.h>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/src/patch/ProcedureUpdateManifest.h>
#include "tests/patch/PatchFixture.h"

using namespace hotlaunch;

namespace {

using package::EPlayMode;
using patch_test::PatchTest;
using patch_test::RETRY_BOX;
namespace fs = std::filesystem;

class ProcedureUpdateManifestTest : public PatchTest {};

/// The manifest update fails with its event first; OK updates the same version again, although
/// the server has published a newer one meanwhile.
TEST_F(ProcedureUpdateManifestTest, AManifestRetryKeepsTheStoredPackageVersion) {
  ServeWeb("1.2.0");
  const fs::path server = HostFolder("1.2.0");
  Pack(BuiltinFolder(), "1.0", {{"Hotfix.dll", "code v1"}});
  Pack(server, "2.0", {{"Hotfix.dll", "code v2"}, {"x.txt", "x"}});
  const fs::path manifest2 = server / package::PackageLayout::ManifestFileName(patch_test::PACKAGE, "2.0");
  // The bytes are kept before the file is removed, because packing the version again later would
  // not prove that this very manifest is used.
  const std::string manifest2Bytes = testing_support::ScratchFolder::Read(manifest2).value_or("");
  fs::remove(manifest2);
  fs::remove(manifest2.string() + ".zst");  // the manifest is missing in both its forms
  Start(EPlayMode::HostPlayMode);
  ASSERT_TRUE(StepUntilBox(RETRY_BOX));
  StepFrames(10);
  const std::string error = After("error ");
  EXPECT_FALSE(error.empty());
  // The event comes before the error line and the box, and the error text is the one read from the
  // timeline above.
  EXPECT_EQ(From("status 更新清单"),
            (std::vector<std::string>{
                "status 更新清单",
                "progress 0.3",
                "event client_renew renew_tag=获取资源版本 renew_msg=获取资源版本成功 "
                "renew_resource_version_name=2.0",
                "event client_renew renew_tag=更新资源清单 renew_msg=更新资源清单失败  " + error,
                "error " + error,
                std::string("box ") + RETRY_BOX,
            }));
  EXPECT_EQ(Package()->GetPackageVersion(), "1.0");  // the built-in manifest stays active

  // The 2.0 manifest is back, and 3.0 is the server's version now.
  ASSERT_TRUE(base::files::WriteAtomically(manifest2, manifest2Bytes));
  // 3.0 goes into the same server folder, so a retry that asked for the version again would find
  // 3.0 instead of 2.0.
  Pack(server, "3.0", {{"Hotfix.dll", "code v3"}});
  timeline_.clear();
  // The window shows another status before OK, so the 更新清单 line after the click belongs to the
  // retry.
  window_->OnPatchStatesChange("Prepare");
  PressOK(RETRY_BOX);
  ASSERT_TRUE(StepUntilFinished());
  EXPECT_EQ(operation_->PackageVersion(), "2.0");
  EXPECT_EQ(Package()->GetPackageVersion(), "2.0");
  const auto lines = WithoutTimes(timeline_);
  // Seven lines are copied below, and begin() + 7 is valid only if the timeline is at least that
  // long.
  ASSERT_GE(lines.size(), 8u);
  // The size of 8 is "code v2" with 7 bytes plus "x" with 1. Hotfix.dll counts because the
  // built-in copy holds "code v1", and x.txt because it is not built in.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7),
            (std::vector<std::string>{
                "status 准备中",
                std::string("click ") + RETRY_BOX,
                "status 更新清单",
                "info Found total 2 files that need download ！",
                "event client_renew renew_tag=检测更新文件 renew_resource_size=8",
                "status 下载中",
                "event client_renew renew_tag=更新资源清单 renew_msg=更新资源清单成功",
            }));
  EXPECT_TRUE(Only("event client_renew renew_tag=获取资源版本").empty()) << "the version was asked for again";

  auto handle = Package()->LoadAssetAsync<engine::TextAsset>("Hotfix.dll");
  ASSERT_TRUE(StepUntil([&] { return handle->IsDone(); }));
  ASSERT_TRUE(handle->AssetObject());
  // Each version packs a different text, so "code v2" rules out both the built-in copy and 3.0.
  EXPECT_EQ(handle->AssetObject()->Text(), "code v2");
  handle->Release();
}

}  // namespace
