#include <gtest/gtest.h>

#include <hotlaunch/src/patch/ElapsedSeconds.h>

using namespace hotlaunch;

namespace {

using std::chrono::milliseconds;

TEST(ElapsedSecondsTest, WritesTheShortestTextOfTheSingleFloat) {
  struct Case {
    std::int64_t ms;
    const char* expected;
  } cases[] = {
      {1500, "1.5 秒"},
      {100, "0.1 秒"},
      {12345, "12.345 秒"},
      {3000, "3 秒"},
      {0, "0 秒"},
      {1, "0.001 秒"},
      {999, "0.999 秒"},
      {123456789, "123456.79 秒"},
      // Above 2^24 ms the count is rounded to a float first (16777216), and the quotient is the
      // float nearest 16777.216, which reads back from "16777.217".
      {16777217, "16777.217 秒"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(hotlaunch::ElapsedSecondsText(milliseconds(c.ms)), c.expected);
  }
}

TEST(ElapsedSecondsTest, ElapsedSinceCountsWholeMillisecondsOfTheMonotonicClock) {
  const auto start = std::chrono::steady_clock::now() - milliseconds(1500) - std::chrono::microseconds(900);
  const milliseconds elapsed = hotlaunch::ElapsedSince(start);
  EXPECT_GE(elapsed.count(), 1500);
  EXPECT_LT(elapsed.count(), 60000);
}

}  // namespace
