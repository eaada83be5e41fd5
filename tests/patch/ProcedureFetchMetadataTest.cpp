/*
 * Checks how the entry request is made and how its replies are sorted into three outcomes: a
 * network failure, a reply that cannot be mapped, and metadata that is kept. The first two show a
 * box and leave the operation without metadata until OK repeats the request. The third lets the
 * run go on, whatever status the metadata reports. The tests use offline play mode with a packed
 * 1.0, so the entry is the only thing requested from the web and a good reply leads straight to
 * the end.
 */
#include <gtest/gtest.h>

#include <hotlaunch/src/patch/AppMetadata.h>
#include <hotlaunch/src/patch/ProcedureFetchMetadata.h>
#include "tests/patch/PatchFixture.h"

using namespace hotlaunch;

namespace {

using package::EPlayMode;
using patch_test::PatchTest;

class ProcedureFetchMetadataTest : public PatchTest {
 protected:
};

TEST_F(ProcedureFetchMetadataTest, AFailedRequestShowsTheNetworkBoxAndOKRepeatsTheRequest) {
  PackOffline();
  web_.Set("/entry", {500, "server down"});
  Start(EPlayMode::OfflinePlayMode);
  ASSERT_TRUE(StepUntilBox("请求入口数据失败：网络异常！"));
  StepFrames(10);  // nothing happens on its own
  EXPECT_FALSE(operation_->Metadata());
  EXPECT_EQ(Abbreviated(timeline_, {"warning [FetchMetadata] 请求失败: Exception: "}),
            Then(Requesting(), {
                                   "error Server Error StackTrace",
                                   "warning [FetchMetadata] 请求失败: Exception: …",
                                   "box 请求入口数据失败：网络异常！",
                               }));

  timeline_.clear();
  window_->OnPatchStatesChange("Prepare");  // to see the retry set the status again
  web_.Set("/entry", {200, patch_test::METADATA});
  PressOK("请求入口数据失败：网络异常！");
  ASSERT_TRUE(StepUntilFinished());
  // The retry passes through the whole step again, status and request line included, before the
  // rest of the run follows.
  EXPECT_EQ(WithoutTimes(timeline_),
            Then({"status 准备中", "click 请求入口数据失败：网络异常！", "status 获取配置", MetadataRequest()},
                 FinishWithoutDownloads("1.0")));
  // Both requests go to the same target, and offline play mode asks the server for nothing else.
  EXPECT_EQ(web_.Targets(), (std::vector<std::string>{EntryTarget(), EntryTarget()}));
  EXPECT_TRUE(operation_->Metadata()->IsSuccess());
}

TEST_F(ProcedureFetchMetadataTest, ASuccessOtherThan200IsANetworkFailureToo) {
  PackOffline();
  // 204 counts as a success in HTTP, so no exception is logged; the step itself insists on 200 and
  // reports the failure with its own text.
  web_.Set("/entry", {204, ""});
  Start(EPlayMode::OfflinePlayMode);
  ASSERT_TRUE(StepUntilBox("请求入口数据失败：网络异常！"));
  EXPECT_EQ(Only("warning"),
            (std::vector<std::string>{
                "warning [FetchMetadata] 请求失败: Sorry, There has been a Network error! Please try again"}));
}

TEST_F(ProcedureFetchMetadataTest, AReplyThatDoesNotMapShowsTheParseBoxAndStoresNothing) {
  PackOffline();
  // The port is a number where a string is expected. The error names the path down to the list
  // element, message.server_list[0].port.
  web_.Set("/entry", {200, R"({"status": "success", "message": {"server_list": [{"ip": "10.0.0.1", "port": 7001}]}})"});
  Start(EPlayMode::OfflinePlayMode);
  ASSERT_TRUE(StepUntilBox("请求入口数据失败：解析异常！"));
  EXPECT_EQ(timeline_,
            Then(Requesting(), {
                                   "error [FetchMetadata] 数据解析异常: message.server_list[0].port: expected "
                                   "a string, got an integer",
                                   "box 请求入口数据失败：解析异常！",
                               }));
  // The mapping is all or nothing: the valid parts of the reply are not kept either.
  EXPECT_FALSE(operation_->Metadata());

  // Not JSON at all: the same box again, from the same procedure entered anew.
  timeline_.clear();
  // A page that is not JSON fails earlier than a wrong type, yet ends in the same box with a
  // different error line.
  web_.Set("/entry", {200, "<html>gateway</html>"});
  PressOK("请求入口数据失败：解析异常！");
  ASSERT_TRUE(StepUntilBox("请求入口数据失败：解析异常！"));
  EXPECT_EQ(timeline_, (std::vector<std::string>{
                           "click 请求入口数据失败：解析异常！",
                           MetadataRequest(),
                           "error [FetchMetadata] 数据解析异常: the text is not valid JSON",
                           "box 请求入口数据失败：解析异常！",
                       }));

  timeline_.clear();
  web_.Set("/entry", {200, patch_test::METADATA});
  PressOK("请求入口数据失败：解析异常！");
  ASSERT_TRUE(StepUntilFinished());
  EXPECT_EQ(WithoutTimes(timeline_),
            Then({"click 请求入口数据失败：解析异常！", MetadataRequest()}, FinishWithoutDownloads("1.0")));
  ASSERT_TRUE(operation_->Metadata());
  // Only the good reply is kept after two failures, and its version can be read from the
  // operation.
  EXPECT_EQ(operation_->Metadata()->Version(), "7.1");
}

TEST_F(ProcedureFetchMetadataTest, AReplyWithoutSuccessIsStoredAndTheRunGoesOn) {
  PackOffline();
  // A well-formed reply is accepted even when its status is not "success": the timeline matches
  // that of a good reply and no box appears. Whoever reads the metadata has to ask IsSuccess.
  web_.Set("/entry", {200, R"({"status": "maintenance", "message": {"version": "8"}})"});
  Start(EPlayMode::OfflinePlayMode);
  ASSERT_TRUE(StepUntilFinished());
  EXPECT_EQ(WithoutTimes(timeline_), Then(Requesting(), FinishWithoutDownloads("1.0")));
  auto metadata = operation_->Metadata();
  ASSERT_TRUE(metadata);
  EXPECT_FALSE(metadata->IsSuccess());
  EXPECT_EQ(metadata->status, "maintenance");
  EXPECT_EQ(metadata->Version(), "8");
}

TEST_F(ProcedureFetchMetadataTest, TheMetadataStaysWithTheOperationWithoutALauncher) {
  PackOffline();
  web_.Set("/entry", {200, patch_test::METADATA});
  // Destroyed before Start, so the run has no launcher at any point and must neither log an error
  // nor show a box for lack of it.
  engine::Destroy(launcherObject_.Get());
  Start(EPlayMode::OfflinePlayMode);
  ASSERT_TRUE(StepUntilFinished());
  ASSERT_TRUE(operation_->Metadata());
  EXPECT_TRUE(operation_->Metadata()->IsSuccess());
  EXPECT_TRUE(Only("error").empty());
  EXPECT_EQ(ShownBoxCount(), 0);
}

TEST_F(ProcedureFetchMetadataTest, TheAddressUsesThePublicWebServerWhenTheSettingsSaySo) {
  PackOffline();
  // The overrides are set before StartWorld, which sets the world up again with them.
  settingOverrides_["UseInternal"] = false;
  settingOverrides_["Mark"] = "m8";
  StartWorld();
  // The public address has its own path here, which tells it apart from the "/entry" of the other
  // tests.
  web_.Set("/outer-entry", {200, patch_test::METADATA});
  Start(EPlayMode::OfflinePlayMode);
  ASSERT_TRUE(StepUntilFinished());
  // The logged address is compared in full, so the query has to carry the mark "m8" first and the
  // app version second.
  EXPECT_EQ(After("info [FetchMetadata] 开始请求: "),
            web_.Url("/outer-entry") + "?mark_type=m8&app_version=" + patch_test::APP_VERSION);
}

}  // namespace
