/*
 * Runs WebRequest::Request against a loopback HTTP server and checks the content, the error and
 * the log entries that come of it. Run starts a request and pumps the world's frames until its
 * task is done, so a test works on a finished result. Failures must arrive inside that result, as
 * text starting with "Exception: ", and not as a faulted task. Body limit and timeout come from
 * the shared http settings, which the fixture saves and puts back.
 */
#include <hotlaunch/src/network/WebRequest.h>

#include <gtest/gtest.h>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/http/HttpClient.h>
#include "tests/support/FramePump.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestCertificate.h"

using namespace hotlaunch;

namespace hotlaunch {
namespace {

using testing_support::PumpUntil;

class WebRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server.Server();
    s.Get("/ok", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("{\"status\":\"success\"}", "application/json");
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& r) { r.status = 200; });
    s.Get("/no-content", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& r) {
      r.status = 404;
      r.set_content("gone", "text/plain");
    });
    s.Get("/broken", [](const httplib::Request&, httplib::Response& r) {
      r.status = 500;
      r.set_content("oops", "text/plain");
    });
    // The target's scheme is not HTTP, so following this redirect must end in an error.
    s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("ftp://127.0.0.1/x"); });
    s.Get("/huge",
          [](const httplib::Request&, httplib::Response& r) { r.set_content(std::string(2048, 'h'), "text/plain"); });
    server.Start();
  }
  // The settings outlive a test, so a small body limit or short timeout would otherwise carry over
  // into the next one.
  void TearDown() override { http::Settings::Set(saved); }

  TaskableAccessResult Run(std::string url) {
    tasks::Task<TaskableAccessResult> task = WebRequest::Request(std::move(url));
    EXPECT_TRUE(PumpUntil(world, [&] { return task.IsDone(); }));
    // This holds for the error cases too: a failed transfer still ends as a normal result.
    EXPECT_FALSE(task.IsFaulted());
    return task.Result();
  }

  // Read while the fixture is being built, before a test body can change the settings. As the
  // first member it is also destroyed last, after the server and the world.
  http::Settings saved = http::Settings::Get();
  engine::World world;
  testing_support::LogCapture log;
  testing_support::LoopbackHttpServer server;
};

TEST_F(WebRequestTest, SuccessWith200HasContentAndNoError) {
  const TaskableAccessResult result = Run(server.Url("/ok"));
  EXPECT_EQ(result.content, "{\"status\":\"success\"}");
  EXPECT_EQ(result.error, std::nullopt);
  EXPECT_FALSE(result.hasError());
  EXPECT_TRUE(log.Texts(engine::LogLevel::Error).empty());
}

TEST_F(WebRequestTest, EmptyBodyWith200IsEmptyContent) {
  const TaskableAccessResult result = Run(server.Url("/empty"));
  EXPECT_EQ(result.content, "");
  EXPECT_EQ(result.error, std::nullopt);
}

TEST_F(WebRequestTest, Status204KeepsBodyWithNetworkError) {
  const TaskableAccessResult result = Run(server.Url("/no-content"));
  // The content is an empty string and not nullopt, because the exchange itself succeeded; only
  // the status makes it an error.
  EXPECT_EQ(result.content, "");
  EXPECT_EQ(result.error, "Sorry, There has been a Network error! Please try again");
  EXPECT_TRUE(log.Texts(engine::LogLevel::Error).empty());  // a non-200 success is not logged
}

TEST_F(WebRequestTest, FailuresGiveExceptionTextAndLogTheTrace) {
  http::Settings small = http::Settings::Get();
  // The 2048 bytes of /huge exceed this limit, while the short bodies of the other routes fit.
  small.maxBodyBytes = 1024;
  http::Settings::Set(small);
  struct Case {
    std::string url;
    std::string error;
  };
  // Two cases pin the status line. The others list only the prefix, and the size check in the loop
  // demands that some text follows it.
  const Case cases[] = {
      {server.Url("/missing"), "Exception: HTTP/1.1 404 Not Found"},
      {server.Url("/broken"), "Exception: HTTP/1.1 500 Internal Server Error"},
      {"http://127.0.0.1:" + std::to_string(testing_support::UnusedLoopbackPort()) + "/", "Exception: "},
      {server.Url("/to-ftp"), "Exception: "},
      {server.Url("/huge"), "Exception: "},
      {"not a url at all", "Exception: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    log.Clear();
    const TaskableAccessResult result = Run(c.url);
    EXPECT_EQ(result.content, std::nullopt);
    ASSERT_TRUE(result.error.has_value());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(result.error->rfind(c.error, 0), 0u) << *result.error;
    EXPECT_GT(result.error->size(), std::string("Exception: ").size());
    // The message names the URL that was asked for: for /to-ftp that is the first address, not the
    // redirect's target.
    EXPECT_NE(result.error->find("(GET " + c.url + ")"), std::string::npos) << *result.error;
    EXPECT_EQ(log.Texts(engine::LogLevel::Error), std::vector<std::string>{"Server Error StackTrace"});
  }
}

TEST_F(WebRequestTest, SilentServerTimesOut) {
  testing_support::SilentListener silent;
  http::Settings quick = http::Settings::Get();
  // The test has to sit through the whole timeout, so the override keeps that wait to 150 ms.
  quick.timeoutOverride = std::chrono::milliseconds(150);
  http::Settings::Set(quick);
  const TaskableAccessResult result = Run("http://127.0.0.1:" + std::to_string(silent.Port()) + "/");
  EXPECT_EQ(result.content, std::nullopt);
  ASSERT_TRUE(result.hasError());
  EXPECT_EQ(result.error->rfind("Exception: ", 0), 0u);
  EXPECT_NE(result.error->find("timed out"), std::string::npos) << *result.error;
}

TEST_F(WebRequestTest, SelfSignedCertificateIsRefused) {
  testing_support::ScratchFolder folder;
  const auto certificate = testing_support::TestCertificate::WriteInto(folder.Path());
  testing_support::LoopbackHttpServer tls(certificate.certificateFile, certificate.keyFile);
  // The route would answer with content, so an error in the result means that the connection was
  // refused before the request got through.
  tls.Server().Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("x", "text/plain"); });
  tls.Start();
  const TaskableAccessResult result = Run(tls.Url("/"));
  EXPECT_EQ(result.content, std::nullopt);
  ASSERT_TRUE(result.hasError());
  EXPECT_EQ(result.error->rfind("Exception: ", 0), 0u);
}

// No world exists and no frame is pumped here, so the task must already be done when Request
// returns. The missing world is reported in the result's error, as a failed transfer would be.
TEST(WebRequestWithoutWorldTest, NeverRaises) {
  testing_support::LogCapture log;
  tasks::Task<TaskableAccessResult> task = WebRequest::Request("http://127.0.0.1/");
  ASSERT_TRUE(task.IsDone());
  EXPECT_FALSE(task.IsFaulted());
  EXPECT_EQ(task.Result().error, "Exception: http: a transfer needs a current engine world");
}

}  // namespace
}  // namespace hotlaunch
