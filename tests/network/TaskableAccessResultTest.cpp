/*
 * Checks how a network result derives its error from an optional body, a status code and an
 * optional exception. An exception decides first; without one, a status other than 200 gives the
 * general network error. The body is kept as given, and an Error entry is logged only when there
 * is an exception.
 */
#include <hotlaunch/src/network/TaskableAccessResult.h>

#include <gtest/gtest.h>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/World.h>
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

namespace hotlaunch {
namespace {

TEST(TaskableAccessResultTest, ErrorFollowsExceptionThenStatus) {
  engine::World world;
  testing_support::LogCapture log;
  const std::runtime_error plain("boom");
  const TracedError traced("bad gateway", "\n  at Request()");
  struct Case {
    const char* name;
    std::optional<std::string> result;
    std::int64_t code;
    const std::exception* ex;
    std::optional<std::string> error;
    std::vector<std::string> errorLog;
  };
  // An exception makes an error even with status 200. A traced exception's message goes into the
  // error, while its trace goes only to the log, directly after the fixed prefix.
  const Case cases[] = {
      {"200", "body", 200, nullptr, std::nullopt, {}},
      {"204", "", 204, nullptr, TaskableAccessResult::NETWORK_ERROR, {}},
      {"404 without exception", std::nullopt, 404, nullptr, TaskableAccessResult::NETWORK_ERROR, {}},
      {"exception with 200", std::nullopt, 200, &plain, "Exception: boom", {"Server Error StackTrace"}},
      {"traced exception",
       std::nullopt,
       -1,
       &traced,
       "Exception: bad gateway",
       {"Server Error StackTrace\n  at Request()"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one capture, so an entry left by an earlier case would fail the next.
    log.Clear();
    const TaskableAccessResult result(c.result, c.code, c.ex);
    EXPECT_EQ(result.content, c.result);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(log.Texts(engine::LogLevel::Error), c.errorLog);
  }
}

TEST(TaskableAccessResultTest, HasErrorOnlyForNonEmptyError) {
  TaskableAccessResult result("x", 200, nullptr);
  EXPECT_FALSE(result.hasError());
  // This makes the error present but empty, which counts as no error, just like nullopt.
  result.error.emplace();
  EXPECT_FALSE(result.hasError());
  result.error.emplace(1, 'e');
  EXPECT_TRUE(result.hasError());
}

}  // namespace
}  // namespace hotlaunch
