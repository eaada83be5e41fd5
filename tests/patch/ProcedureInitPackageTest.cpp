/*
 * Drives package initialisation through the patch flow and checks the timeline of events, warnings
 * and message boxes it leaves. A run is prepared from a web entry and files on disk, started in a
 * play mode, then stepped frame by frame until the retry box or the end. The tests clear timeline_
 * before they press OK, so the second comparison covers the new attempt alone. One test stands
 * apart and checks how the two remote addresses are joined, without a patch run.
 */
#include <gtest/gtest.h>

#include <hotlaunch/src/patch/ProcedureInitPackage.h>
#include "tests/patch/PatchFixture.h"

using namespace hotlaunch;

namespace {

using hotlaunch::ProcedureInitPackage;
using package::EPlayMode;
using patch_test::PatchTest;
using patch_test::RETRY_BOX;

TEST(ProcedureInitPackageRemoteServicesTest, MainAndFallbackAreTheBaseAndTheFileName) {
  const std::string base = "http://cdn.example/patch/m7/1.2.0/StreamingAssets/hotlaunch/DefaultPackage";
  ProcedureInitPackage::RemoteServices services(base, base);
  EXPECT_EQ(services.defaultHostServer, base);
  EXPECT_EQ(services.fallbackHostServer, base);
  EXPECT_EQ(services.GetRemoteMainURL("DefaultPackage.version"), base + "/DefaultPackage.version");
  EXPECT_EQ(services.GetRemoteFallbackURL("DefaultPackage.version"), base + "/DefaultPackage.version");
  // Two different bases tell main from fallback; with the equal ones above, a swap would pass
  // unnoticed.
  ProcedureInitPackage::RemoteServices two("http://a", "http://b");
  EXPECT_EQ(two.GetRemoteMainURL("x.bin"), "http://a/x.bin");
  EXPECT_EQ(two.GetRemoteFallbackURL("x.bin"), "http://b/x.bin");
}

class ProcedureInitPackageTest : public PatchTest {
 protected:
  /// The timeline of one failed initialisation, with the package layer's error text.
  static std::vector<std::string> Failure(const std::string& error) {
    // The order is part of the check: the event comes first, then the warning with the same text,
    // then the box.
    return {"event client_renew renew_tag=资源更新初始化 renew_msg=资源更新初始化失败 " + error, "warning " + error,
            std::string("box ") + RETRY_BOX};
  }
  std::size_t InitEvents() const {
    std::size_t count = 0;
    // The needle ends in a space, so a longer tag that merely begins with these characters is not
    // counted.
    for (const auto& line : timeline_) count += line.find("renew_tag=资源更新初始化 ") != std::string::npos ? 1 : 0;
    return count;
  }
};

TEST_F(ProcedureInitPackageTest, AFailedInitialisationOffersARetryOnTheSamePackage) {
  web_.Set("/entry", {200, patch_test::METADATA});
  Start(EPlayMode::OfflinePlayMode);  // nothing is built in yet
  ASSERT_TRUE(StepUntilBox(RETRY_BOX));
  // Ten more frames with the box open must add nothing to the timeline compared below.
  StepFrames(10);
  // The text is taken from the run itself, so the comparison shows that event and warning agree
  // without fixing the whole wording.
  const std::string error = After("warning ");
  EXPECT_NE(error.find("not found"), std::string::npos) << error;
  EXPECT_EQ(timeline_, Then(Requesting(), Failure(error)));
  const auto firstPackage = Package();
  ASSERT_TRUE(firstPackage);
  EXPECT_EQ(firstPackage->InitializeStatus(), package::EOperationStatus::Failed);

  // OK again while it still fails: the same failure, one event per attempt.
  timeline_.clear();
  PressOK(RETRY_BOX);
  ASSERT_TRUE(StepUntilBox(RETRY_BOX));
  EXPECT_EQ(timeline_, Then({std::string("click ") + RETRY_BOX}, Failure(error)));

  timeline_.clear();
  // The missing files appear while the box is still open, so the next OK is the first attempt that
  // can find them.
  PackOffline();
  PressOK(RETRY_BOX);
  ASSERT_TRUE(StepUntilFinished());
  EXPECT_EQ(WithoutTimes(timeline_), Then({std::string("click ") + RETRY_BOX}, FinishWithoutDownloads("1.0")));
  EXPECT_EQ(InitEvents(), 1u);
  // A retry works on the package object of the first attempt, whose status goes from Failed to
  // Succeed; no second one is made.
  EXPECT_EQ(Package(), firstPackage);
  EXPECT_EQ(firstPackage->InitializeStatus(), package::EOperationStatus::Succeed);
  // Three attempts in offline mode leave one web request, the entry: a retry does not ask for it
  // again.
  EXPECT_EQ(web_.Targets(), (std::vector<std::string>{EntryTarget()}));
}

TEST_F(ProcedureInitPackageTest, HostPlayModeRetriesABrokenBuiltinCopy) {
  ServeWeb("1.2.0");
  scratch_.Write("streaming/hotlaunch/DefaultPackage/DefaultPackage.version", "2.0");  // no manifest with it
  // The server holds a whole 2.0, so the failure can come from nothing but the incomplete built-in
  // copy.
  Pack(HostFolder("1.2.0"), "2.0", {{"Hotfix.dll", "code"}});
  Start(EPlayMode::HostPlayMode);
  ASSERT_TRUE(StepUntilBox(RETRY_BOX));
  const std::string error = After("warning ");
  EXPECT_EQ(timeline_, Then(Requesting(), Failure(error)));

  timeline_.clear();
  // Built-in and server now agree on 2.0, which is why the run ends without downloads.
  Pack(BuiltinFolder(), "2.0", {{"Hotfix.dll", "code"}});
  PressOK(RETRY_BOX);
  ASSERT_TRUE(StepUntilFinished());
  EXPECT_EQ(WithoutTimes(timeline_), Then({std::string("click ") + RETRY_BOX}, FinishWithoutDownloads("2.0")));
}

TEST_F(ProcedureInitPackageTest, EditorSimulationRetriesAMissingSourceFolder) {
  web_.Set("/entry", {200, patch_test::METADATA});
  Start(EPlayMode::EditorSimulateMode);
  ASSERT_TRUE(StepUntilBox(RETRY_BOX));
  const std::string error = After("warning ");
  EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
  EXPECT_EQ(timeline_, Then(Requesting(), Failure(error)));

  timeline_.clear();
  scratch_.Write("sources/DefaultPackage/Hotfix.dll", "editor code");
  PressOK(RETRY_BOX);
  ASSERT_TRUE(StepUntilFinished());
  EXPECT_EQ(WithoutTimes(timeline_), Then({std::string("click ") + RETRY_BOX}, FinishWithoutDownloads("Simulate")));
  // Simulation finishes with the version name "Simulate" and without one from the server.
  EXPECT_FALSE(operation_->RemoteVersion());
}

TEST_F(ProcedureInitPackageTest, APlayModeWithoutAFileSystemIsAFailure) {
  web_.Set("/entry", {200, patch_test::METADATA});
  Start(EPlayMode::CustomPlayMode);
  ASSERT_TRUE(StepUntilBox(RETRY_BOX));
  EXPECT_EQ(timeline_, Then(Requesting(), Failure("the play mode 4 is not supported")));
  // The status stays None here, while the offline failure above leaves Failed: an unsupported mode
  // is turned down before the package starts to initialise.
  EXPECT_EQ(Package()->InitializeStatus(), package::EOperationStatus::None);
  timeline_.clear();
  PressOK(RETRY_BOX);
  ASSERT_TRUE(StepUntilBox(RETRY_BOX));
  EXPECT_EQ(timeline_, Then({std::string("click ") + RETRY_BOX}, Failure("the play mode 4 is not supported")));
}

}  // namespace
