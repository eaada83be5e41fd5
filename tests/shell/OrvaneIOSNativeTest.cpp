/*
 * Checks that a build for a platform other than iOS gets empty strings from both native calls,
 * with the library name still defined.
 */
#include <hotlaunch/src/shell/OrvaneIOSNative.h>

#include <gtest/gtest.h>

using namespace hotlaunch;

namespace hotlaunch {
namespace {

TEST(OrvaneIOSNativeTest, OutsideAnIosBuildBothCallsReturnEmpty) {
  EXPECT_STREQ(OrvaneIOSNative::DLL, "__Internal");
  EXPECT_EQ(OrvaneIOSNative::GetDeviceInfo(), "");
  EXPECT_EQ(OrvaneIOSNative::GetPropertiesValue("OV_CHANNEL_ID"), "");
}

}  // namespace
}  // namespace hotlaunch
