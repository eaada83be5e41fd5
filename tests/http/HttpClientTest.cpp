// Plain GETs of the HTTP stack against real servers on 127.0.0.1.
#include <hotlaunch/platform/http/HttpClient.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hotlaunch/platform/engine/World.h>
#include "tests/support/FramePump.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestCertificate.h"

using namespace hotlaunch;

namespace {

using http::ResultKind;
using testing_support::LoopbackHttpServer;
using testing_support::PumpUntil;

/// Keeps the process-wide settings of a test from leaking into the next one.
class SettingsGuard {
 public:
  // Copies the settings as they stand at construction. The destructor puts the whole copy back, so
  // a test may call Settings::Set with any changes and needs no cleanup of its own, even when an
  // ASSERT leaves it early.
  SettingsGuard() : saved_(http::Settings::Get()) {}
  ~SettingsGuard() { http::Settings::Set(saved_); }

 private:
  http::Settings saved_;
};

class HttpGetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server.Server();
    s.Get("/hello", [](const httplib::Request&, httplib::Response& r) { r.set_content("hello world", "text/plain"); });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& r) { r.status = 200; });
    s.Get("/no-content", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& r) {
      r.status = 404;
      r.set_content("no such page", "text/plain");
    });
    s.Get("/broken", [](const httplib::Request&, httplib::Response& r) {
      r.status = 500;
      r.set_content("it broke", "text/plain");
    });
    s.Get("/big",
          [](const httplib::Request&, httplib::Response& r) { r.set_content(std::string(4096, 'b'), "text/plain"); });
    s.Get("/big-chunked", [](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= 64 * 1024) {
          sink.done();
          return true;
        }
        const std::string chunk(1024, 'c');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    s.Get("/gzip", [](const httplib::Request&, httplib::Response& r) {
      r.set_header("Content-Encoding", "gzip");
      r.set_content(std::string("\x1f\x8b\x08\x00", 4), "text/plain");
    });
    s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("ftp://127.0.0.1/file"); });
    s.Get("/to-file", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("file:///etc/hostname"); });
    s.Get("/to-hello", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/hello"); });
    s.Get(R"(/hop/(\d+))", [](const httplib::Request& q, httplib::Response& r) {
      const int left = std::stoi(q.matches[1]);
      if (left == 0) {
        r.set_content("arrived", "text/plain");
      } else {
        r.set_redirect("/hop/" + std::to_string(left - 1));
      }
    });
  }

  // Starts the request and steps frames of the world until its task is done. If that does not
  // happen, the expectation records a failure and a default response is returned, so that Result()
  // is not read from an unfinished task.
  http::GetResponse Run(http::GetRequest request) {
    tasks::Task<http::GetResponse> task = http::Get(std::move(request));
    EXPECT_TRUE(PumpUntil(world, [&] { return task.IsDone(); }));
    return task.IsDone() ? task.Result() : http::GetResponse{};
  }
  http::GetResponse Run(std::string url) { return Run(http::GetRequest{std::move(url)}); }

  // Members are destroyed in reverse order: the server goes first, then the world, and the saved
  // settings come back last, when nothing of the fixture can still use them.
  SettingsGuard settings;
  engine::World world;
  LoopbackHttpServer server;
};

TEST_F(HttpGetTest, StatusOutcomes) {
  server.Start();
  struct Case {
    const char* path;
    ResultKind result;
    long code;
    const char* body;
    const char* error;
  };
  // Both error routes send a text, yet the expected body is empty: for a ProtocolError the status
  // line in the error field is what the caller gets. A followed redirect shows only its target's
  // outcome, so /to-hello gives 200 and not the redirect's own code.
  const Case cases[] = {
      {"/hello", ResultKind::Success, 200, "hello world", ""},
      {"/empty", ResultKind::Success, 200, "", ""},
      {"/no-content", ResultKind::Success, 204, "", ""},
      {"/missing", ResultKind::ProtocolError, 404, "", "HTTP/1.1 404 Not Found"},
      {"/broken", ResultKind::ProtocolError, 500, "", "HTTP/1.1 500 Internal Server Error"},
      {"/to-hello", ResultKind::Success, 200, "hello world", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const http::GetResponse response = Run(server.Url(c.path));
    EXPECT_EQ(response.result, c.result);
    EXPECT_EQ(response.responseCode, c.code);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.error, c.error);
  }
}

TEST_F(HttpGetTest, UnreachablePortIsConnectionError) {
  const http::GetResponse response =
      Run("http://127.0.0.1:" + std::to_string(testing_support::UnusedLoopbackPort()) + "/");
  EXPECT_EQ(response.result, ResultKind::ConnectionError);
  // No response arrived, so there is no HTTP status to report and the code stays 0.
  EXPECT_EQ(response.responseCode, 0);
  EXPECT_FALSE(response.error.empty());
}

TEST_F(HttpGetTest, SilentServerTimesOutAfterTheOverride) {
  testing_support::SilentListener silent;
  http::Settings shortTimeout = http::Settings::Get();
  // The override has to be set before Run, which starts the request. The fixture's guard restores
  // the earlier value when the test ends.
  shortTimeout.timeoutOverride = std::chrono::milliseconds(200);
  http::Settings::Set(shortTimeout);

  const http::GetResponse response = Run("http://127.0.0.1:" + std::to_string(silent.Port()) + "/");
  EXPECT_EQ(response.result, ResultKind::ConnectionError);
  EXPECT_NE(response.error.find("timed out"), std::string::npos) << response.error;
}

TEST_F(HttpGetTest, RefusesSchemesOtherThanHttp) {
  server.Start();
  // The first two addresses start as HTTP and change scheme through a redirect, while the third
  // names the file scheme directly. Both ways in must be refused, so a check of the initial
  // address alone would not pass.
  for (const std::string& url : {server.Url("/to-ftp"), server.Url("/to-file"), std::string("file:///etc/hostname")}) {
    SCOPED_TRACE(url);
    const http::GetResponse response = Run(url);
    EXPECT_EQ(response.result, ResultKind::ConnectionError);
    EXPECT_TRUE(response.body.empty());
    // Leaving out the first letter lets the search match both "Protocol" and "protocol".
    EXPECT_NE(response.error.find("rotocol"), std::string::npos) << response.error;
  }
}

TEST_F(HttpGetTest, FollowsAtMostFiveRedirects) {
  server.Start();
  const http::GetResponse five = Run(server.Url("/hop/5"));
  EXPECT_EQ(five.result, ResultKind::Success) << five.error;
  EXPECT_EQ(five.body, "arrived");
  // One hop more than the limit: the sixth redirect is not followed, so the result is an error
  // with an empty body and "arrived" is never reached.
  const http::GetResponse six = Run(server.Url("/hop/6"));
  EXPECT_EQ(six.result, ResultKind::ProtocolError);
  EXPECT_TRUE(six.body.empty());
}

TEST_F(HttpGetTest, BodyOverTheCapIsRefused) {
  server.Start();
  http::Settings small = http::Settings::Get();
  // 1000 bytes is below both bodies, 4096 with a declared length and 65536 in chunks. Together
  // they cover a size known in advance and one that shows only during the transfer. No partial
  // body may be handed out in either case.
  small.maxBodyBytes = 1000;
  http::Settings::Set(small);
  for (const char* path : {"/big", "/big-chunked"}) {
    SCOPED_TRACE(path);
    const http::GetResponse response = Run(server.Url(path));
    EXPECT_EQ(response.result, ResultKind::DataProcessingError);
    EXPECT_TRUE(response.body.empty());
    EXPECT_FALSE(response.error.empty());
  }
  // The request's own limit wins over the setting.
  http::GetRequest roomy{server.Url("/big")};
  // The setting is still 1000 here. The body is exactly as long as the request's own limit, which
  // shows that the limit is inclusive.
  roomy.maxBodyBytes = 4096;
  EXPECT_EQ(Run(roomy).body.size(), 4096u);
}

TEST_F(HttpGetTest, ContentEncodingNotAskedForIsRefused) {
  server.Start();
  const http::GetResponse response = Run(server.Url("/gzip"));
  EXPECT_EQ(response.result, ResultKind::DataProcessingError);
  EXPECT_NE(response.error.find("gzip"), std::string::npos) << response.error;
}

TEST_F(HttpGetTest, ManyRequestsInFlightAllComplete) {
  server.Start();
  std::vector<tasks::Task<http::GetResponse>> inFlight;
  // Odd indexes ask for /hello and even ones for /missing, so a response delivered to the wrong
  // task would show up as the wrong result in the loop below.
  for (int i = 0; i < 20; ++i) inFlight.push_back(http::Get({server.Url(i % 2 ? "/hello" : "/missing")}));
  ASSERT_TRUE(PumpUntil(world, [&] {
    return std::all_of(inFlight.begin(), inFlight.end(), [](const auto& task) { return task.IsDone(); });
  }));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(inFlight[i].Result().result, i % 2 ? ResultKind::Success : ResultKind::ProtocolError);
  }
}

TEST_F(HttpGetTest, CompletionResumesTheAwaitingCoroutineInTheFrameLoop) {
  server.Start();
  std::vector<std::string> events;
  // The address is taken by value and so lives in the coroutine's frame across the co_await. The
  // log is only a pointer: events must outlive the task, which holds because it is declared before
  // it.
  auto fetch = [](std::string url, std::vector<std::string>* log) -> tasks::Task<> {
    log->push_back("sent");
    http::GetResponse response = co_await http::Get({std::move(url)});
    log->push_back("got " + response.body);
  };
  tasks::Task<> task = fetch(server.Url("/hello"), &events);
  EXPECT_EQ(events, std::vector<std::string>{"sent"});  // never completes inside the call
  ASSERT_TRUE(PumpUntil(world, [&] { return task.IsDone(); }));
  EXPECT_EQ(events, (std::vector<std::string>{"sent", "got hello world"}));
}

TEST_F(HttpGetTest, CancelledGetReportsCancellation) {
  testing_support::SilentListener silent;
  std::optional<http::GetResponse> response;
  const http::TransferId id =
      http::Client::Instance().StartGet({"http://127.0.0.1:" + std::to_string(silent.Port()) + "/"},
                                        [&](http::GetResponse r) { response = std::move(r); });
  http::Client::Instance().Cancel(id);
  ASSERT_TRUE(PumpUntil(world, [&] { return response.has_value(); }));
  EXPECT_EQ(response->result, ResultKind::ConnectionError);
  EXPECT_EQ(response->error, "transfer cancelled");
}

class HttpsGetTest : public ::testing::Test {
 protected:
  SettingsGuard settings;
  engine::World world;
  // The order of the next three members matters: the folder must exist before the certificate is
  // written into it, and the server's constructor takes the paths of the written files.
  testing_support::ScratchFolder folder;
  testing_support::TestCertificate certificate = testing_support::TestCertificate::WriteInto(folder.Path());
  LoopbackHttpServer server{certificate.certificateFile, certificate.keyFile};
};

TEST_F(HttpsGetTest, SelfSignedCertificateIsRefused) {
  server.Server().Get("/",
                      [](const httplib::Request&, httplib::Response& r) { r.set_content("secret", "text/plain"); });
  server.Start();
  tasks::Task<http::GetResponse> task = http::Get({server.Url("/")});
  ASSERT_TRUE(PumpUntil(world, [&] { return task.IsDone(); }));
  EXPECT_EQ(task.Result().result, ResultKind::ConnectionError);
  EXPECT_TRUE(task.Result().body.empty());
  EXPECT_NE(task.Result().error.find("certificate"), std::string::npos) << task.Result().error;
}

TEST_F(HttpsGetTest, CertificateTrustedThroughTheCaFileIsAccepted) {
  server.Server().Get("/",
                      [](const httplib::Request&, httplib::Response& r) { r.set_content("secret", "text/plain"); });
  server.Start();
  http::Settings trusting = http::Settings::Get();
  trusting.caFile = certificate.certificateFile;
  http::Settings::Set(trusting);
  tasks::Task<http::GetResponse> task = http::Get({server.Url("/")});
  ASSERT_TRUE(PumpUntil(world, [&] { return task.IsDone(); }));
  EXPECT_EQ(task.Result().result, ResultKind::Success) << task.Result().error;
  EXPECT_EQ(task.Result().body, "secret");
}

}  // namespace
