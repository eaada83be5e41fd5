#pragma once

#include <gtest/gtest.h>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/native/AndroidBridge.h>
#include <hotlaunch/platform/native/AppShell.h>
#include <hotlaunch/src/shell/ChannelUtil.h>
#include <hotlaunch/src/shell/LaunchReporter.h>
#include "tests/support/LogCapture.h"
#include "tests/support/TestJvm.h"

namespace hotlaunch::testing_support {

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

}  // namespace hotlaunch::testing_support
