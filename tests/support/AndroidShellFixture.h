#pragma once

#include <gtest/gtest.h>

#include "platform/engine/Log.h"
#include "platform/engine/World.h"
#include "platform/native/AndroidBridge.h"
#include "platform/native/AppShell.h"
#include "src/config/ChannelUtil.h"
#include "src/config/LaunchReporter.h"
#include "support/LogCapture.h"
#include "support/TestJvm.h"

namespace testing_support {

/// The Android app shell on the test JVM: the bridge's lookup is active, the current activity is a
/// fresh hotlaunch.test.TestActivity answering "channel-42", and the static caches are empty.
class AndroidShellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TestJvm::Env();
    native::AndroidBridge::SetPlayer(TestJvm::TestPlayer());
    native::AppShell::SetLookup(native::AndroidBridge::ActivityLookup());
    hotlaunch::ChannelUtil::ResetCache();
    hotlaunch::LaunchReporter::ResetCache();
    TestJvm::InstallActivity("normal");
    TestJvm::SetChannel("channel-42");
    TestJvm::TakeLog();
  }
  void TearDown() override {
    hotlaunch::ChannelUtil::ResetCache();
    hotlaunch::LaunchReporter::ResetCache();
    native::AppShell::Clear();
    native::AndroidBridge::SetPlayer(native::AndroidPlayer::FromBuild());
  }

  engine::World world;
  testing_support::LogCapture log;
};

}  // namespace testing_support
