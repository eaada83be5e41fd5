/*
 * Checks that a staged rollout decides which version an install gets, and that the version event
 * reports the decision. The fixture leaves 2.0 published and puts a signed rollout record for 3.0
 * beside it. The test runs the whole patch flow once with a share of 100 and once with 0, each
 * time from a new world. It then compares the event with the version chosen and with a bucket
 * worked out from the install id on disk.
 */
#include <gtest/gtest.h>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/package/trust/RolloutRecord.h>
#include <hotlaunch/src/patch/ProcedureUpdateVersion.h>
#include "tests/patch/PatchFixture.h"

using namespace hotlaunch;

namespace {

using package::EPlayMode;
using patch_test::PatchTest;
namespace fs = std::filesystem;

class ProcedureUpdateVersionRolloutTest : public PatchTest {
 protected:
  /// Version 2.0 in place on the server, and a rollout of 3.0 replacing it to share percent.
  void StageRollout(int share) {
    const fs::path folder = HostFolder("1.2.0");
    Pack(folder, "2.0", {{"Hotfix.dll", "code 2"}});
    // Packing 3.0 overwrites the publication in place, so 2.0 is read first and published again
    // once the record of 3.0 has been taken.
    const auto inPlace = testing_support::ReadPublication(folder, patch_test::PACKAGE);
    Pack(folder, "3.0", {{"Hotfix.dll", "code 3"}});
    const auto staged = testing_support::ReadPublication(folder, patch_test::PACKAGE);
    ASSERT_TRUE(staged.record);
    testing_support::Publish(folder, patch_test::PACKAGE, inPlace);
    package::RolloutRecord rollout;
    rollout.packageName = patch_test::PACKAGE;
    rollout.version = "3.0";
    rollout.replaces = "2.0";
    rollout.share = share;
    // The rollout carries the record text of 3.0, since the publication in the folder is back at
    // 2.0 by now.
    rollout.recordText = *staged.record;
    auto text = rollout.Sign(publisherKeys_.secretKeyPem);
    ASSERT_TRUE(text) << text.ErrorText();
    // The path is made relative to the scratch folder because Write is given paths below it, as
    // with the other files.
    scratch_.Write(fs::relative(folder / package::RolloutFileName(patch_test::PACKAGE), scratch_.Path()).string(),
                   *text);
  }
  /// The bucket of this run's install for version 3.0, from the id its cache keeps.
  std::string Bucket() const {
    // The id has to be on disk already, so this is called after the run. The check is an EXPECT
    // because GoogleTest's ASSERT macros do not compile in a function that returns a value.
    auto id = base::files::ReadAll(package::PackageLayout::CacheFolder(patch_test::PACKAGE) / "install.id");
    EXPECT_TRUE(id);
    return std::to_string(package::RolloutBucket(base::Trim(id.ValueOr("")), "3.0"));
  }
};

// A share of 100 takes every install and 0 none: the event says which group this one is in.
TEST_F(ProcedureUpdateVersionRolloutTest, TheVersionEventReportsTheBucketAndTheDecision) {
  struct Case {
    int share;
    std::string version;
    std::string decision;
  };
  for (const Case& row : {Case{100, "3.0", "new"}, Case{0, "2.0", "replaced"}}) {
    SCOPED_TRACE("share " + std::to_string(row.share));
    // The second share must not meet the cache or install id of the first, so the sandbox is
    // emptied before the world starts.
    fs::remove_all(scratch_ / "sandbox");
    StartWorld();
    ServeWeb("1.2.0");
    Pack(BuiltinFolder(), "1.0", {{"Hotfix.dll", "code 1"}});
    StageRollout(row.share);
    Start(EPlayMode::HostPlayMode);
    ASSERT_TRUE(StepUntilFinished());
    EXPECT_EQ(operation_->PackageVersion(), row.version);
    const std::vector<std::string> events = Only("event client_renew renew_tag=获取资源版本");
    // front() needs an element, and a second event would mean that the version was asked for
    // twice.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front(),
              "event client_renew renew_tag=获取资源版本 renew_msg=获取资源版本成功 renew_resource_version_name=" +
                  row.version + " renew_rollout_version=3.0 renew_rollout_replaces=2.0 renew_rollout_share=" +
                  std::to_string(row.share) + " renew_rollout_bucket=" + Bucket() +
                  " renew_rollout_decision=" + row.decision);
  }
}

}  // namespace
