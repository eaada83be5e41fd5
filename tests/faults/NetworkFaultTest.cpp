// Network and content faults injected by the fault server into the downloads of a package in host
// play mode, and into plain GETs. Every download case ends with the audit of the cache and with
// the first run after the fault is lifted, which must succeed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

#include <hotlaunch/platform/http/HttpClient.h>
#include <hotlaunch/platform/package/PackageStateOf.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include "tests/support/CaseName.h"
#include "tests/support/FaultServer.h"
#include "tests/support/FramePump.h"
#include "tests/support/HostPackageFixture.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

using testing_support::PrintTo;

namespace fs = std::filesystem;
using package::EOperationStatus;
using testing_support::FaultServer;
using testing_support::Reply;

/// Keeps the process-wide HTTP settings of a test from leaking into the next one.
class HttpSettingsGuard {
 public:
  HttpSettingsGuard() : saved_(http::Settings::Get()) {}
  ~HttpSettingsGuard() { http::Settings::Set(saved_); }

 private:
  http::Settings saved_;
};

/// A package of one large file and one small one, packed into the content folder and served.
class NetworkFaultTest : public testing_support::HostPackageFixture {
 protected:
  void SetUp() override {
    HostPackageFixture::SetUp();
    Pack("1", {{"big.bin", big_}, {"small.txt", "small"}});
  }

  std::string BigPath() const { return "/" + bigName_; }

  const std::string big_ = RandomBytes(256 * 1024, 11);
  const std::string bigName_ = ContentName(big_, "big.bin");
  FaultServer server_{ContentFolder()};
};

/// What a fault leaves of the large file's partial download.
enum class Partial {
  Resumable,  // a sound prefix in its ".part" file, which the next run resumes with a Range request
  Any,        // whatever it leaves, the audit must find it sound
};

struct DownloadFaultCase {
  const char* name;
  /// Scripts the fault for the large file's path.
  std::function<void(FaultServer&, const std::string& path)> inject;
  Partial partial = Partial::Any;
  /// The window of the least rate; none is the shipped one.
  std::optional<std::chrono::seconds> rateWindow = std::nullopt;
  /// The downloader's own further tries of the file (each slow one takes a whole window).
  int retries = 1;
};

class DownloadFaultTest : public NetworkFaultTest, public testing::WithParamInterface<DownloadFaultCase> {};

TEST_P(DownloadFaultTest, IsReportedOnceNeverCachedAndTheFirstRunAfterItIsLiftedSucceeds) {
  const DownloadFaultCase& fault = GetParam();
  auto pkg = InitHost(server_.BaseUrl());
  ASSERT_EQ(UpdateTo(*pkg, "1")->Status(), EOperationStatus::Succeed);
  fault.inject(server_, BigPath());

  // With one retry, a file gets two tries: the main address, then the fallback.
  const int RETRIES = fault.retries;
  auto downloader = pkg->CreateResourceDownloader(4, RETRIES);
  const auto started = std::chrono::steady_clock::now();
  const Run failed = Download(*downloader, fault.rateWindow);
  std::printf("[ %s ] failed after %.1f s: %s\n", fault.name,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
              failed.errors.empty() ? "" : failed.errors[0].errorInfo.c_str());
  EXPECT_EQ(failed.status, EOperationStatus::Failed);
  ASSERT_EQ(failed.errors.size(), 1u) << "exactly one error reaches the user";
  EXPECT_EQ(failed.errors[0].fileName, bigName_);
  EXPECT_FALSE(failed.errors[0].errorInfo.empty());
  EXPECT_EQ(server_.Requests(BigPath()), 1 + RETRIES) << "retries stay within the limit";
  EXPECT_FALSE(package::PackageStateOf(*pkg).cache->Contains(bigName_));
  EXPECT_FALSE(fs::exists(package::PackageStateOf(*pkg).cache->FilePath(bigName_)));
  ExpectSoundCache(*pkg);
  std::uintmax_t kept = 0;
  if (fault.partial == Partial::Resumable) {
    std::error_code error;
    kept = fs::file_size(package::PackageStateOf(*pkg).cache->PartPath(bigName_), error);
    EXPECT_GT(kept, 0u) << "the bytes that arrived are kept in the .part file";
    EXPECT_LT(kept, big_.size());
    EXPECT_EQ(testing_support::ScratchFolder::Read(package::PackageStateOf(*pkg).cache->PartPath(bigName_)),
              big_.substr(0, kept));
  }

  server_.ClearScripts();
  const int rangesBefore = server_.RangeRequests(BigPath());
  const Run retried = Download(*downloader);
  EXPECT_EQ(retried.status, EOperationStatus::Succeed) << retried.error;
  EXPECT_TRUE(retried.errors.empty());
  EXPECT_TRUE(AllCached(*pkg));
  if (fault.partial == Partial::Resumable) {
    EXPECT_EQ(server_.RangeRequests(BigPath()), rangesBefore + 1);
  }
  ExpectSoundCache(*pkg);
}

void Inject(FaultServer& server, const std::string& path, Reply reply) { server.Script(path, {std::move(reply)}); }

INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadFaultTest,
    testing::Values(
        DownloadFaultCase{"ResetWithLingerZero",
                          [](FaultServer& s, const std::string& p) { Inject(s, p, Reply::ResetMidBody(100 * 1024)); },
                          Partial::Resumable},
        DownloadFaultCase{"CleanCloseBeforeContentLength",
                          [](FaultServer& s, const std::string& p) { Inject(s, p, Reply::EarlyClose(100 * 1024)); },
                          Partial::Resumable},
        // The slow rows run at the shipped least rate and window (4 KiB/s over 20 s): each try
        // ends after one window, so they take about 20 s each.
        DownloadFaultCase{
            "TrickleAtOneBytePerSecond",
            [](FaultServer& s, const std::string& p) { Inject(s, p, Reply::Trickle(std::chrono::seconds(1))); },
            Partial::Any, std::nullopt, 0},
        DownloadFaultCase{
            "TrickleAtEightBytesPerSecond",
            [](FaultServer& s, const std::string& p) { Inject(s, p, Reply::Pieces(8, std::chrono::seconds(1))); },
            Partial::Any, std::nullopt, 0},
        // 16 KiB at once every 8 s: each burst lifts the momentary rate well above the least one,
        // but no window of 20 s holds the 80 KiB it must.
        DownloadFaultCase{"BurstsThatKeepNoWindowFastEnough",
                          [](FaultServer& s, const std::string& p) {
                            Inject(s, p, Reply::Pieces(16 * 1024, std::chrono::seconds(8)));
                          },
                          Partial::Any, std::nullopt, 0},
        DownloadFaultCase{"AcceptsButNeverAnswers",
                          [](FaultServer& s, const std::string& p) { Inject(s, p, Reply::NeverAnswer()); },
                          Partial::Any, std::nullopt, 0},
        DownloadFaultCase{"ContentLengthLongerThanTheBody",
                          [](FaultServer& s, const std::string& p) { Inject(s, p, Reply::LyingLength(4096)); }},
        DownloadFaultCase{"ContentLengthShorterThanTheBody",
                          [](FaultServer& s, const std::string& p) { Inject(s, p, Reply::LyingLength(-4096)); }},
        DownloadFaultCase{"BodyLongerThanTheManifestSays",
                          [](FaultServer& s, const std::string& p) { Inject(s, p, Reply::LongerBody()); }},
        DownloadFaultCase{"NotFound", [](FaultServer& s, const std::string& p) { Inject(s, p, Reply::Status(404)); }},
        DownloadFaultCase{"ServerErrorEveryTime",
                          [](FaultServer& s, const std::string& p) { Inject(s, p, Reply::Status(500)); }},
        DownloadFaultCase{"UnavailableEveryTime",
                          [](FaultServer& s, const std::string& p) { Inject(s, p, Reply::Status(503)); }},
        DownloadFaultCase{"RedirectLoop",
                          [](FaultServer& s, const std::string& p) {
                            Inject(s, p, Reply::Redirect("/loop-a"));
                            Inject(s, "/loop-a", Reply::Redirect("/loop-b"));
                            Inject(s, "/loop-b", Reply::Redirect("/loop-a"));
                          }},
        DownloadFaultCase{
            "RedirectToAFile",
            [](FaultServer& s, const std::string& p) { Inject(s, p, Reply::Redirect("file:///etc/passwd")); }},
        DownloadFaultCase{
            "RedirectToFtp",
            [](FaultServer& s, const std::string& p) { Inject(s, p, Reply::Redirect("ftp://127.0.0.1/x")); }},
        DownloadFaultCase{"CaptivePortalPageWithStatus200",
                          [](FaultServer& s, const std::string& p) { Inject(s, p, Reply::CaptivePortal()); }},
        DownloadFaultCase{"GzipBombNotAskedFor",
                          [](FaultServer& s, const std::string& p) { Inject(s, p, Reply::GzipBomb()); }},
        DownloadFaultCase{"EndlessBodyWithoutLength",
                          [](FaultServer& s, const std::string& p) { Inject(s, p, Reply::EndlessBody()); }},
        // With a rate window longer than the pump's guard, only a refusal before reading passes.
        DownloadFaultCase{"EnormousContentLength",
                          [](FaultServer& s, const std::string& p) { Inject(s, p, Reply::EnormousLength()); },
                          Partial::Any, std::chrono::seconds(120)},
        DownloadFaultCase{"FlippedByte",
                          [](FaultServer& s, const std::string& p) { Inject(s, p, Reply::FlippedByte()); }}),
    testing_support::CaseName());

struct RecoveringCase {
  const char* name;
  std::vector<Reply> script;
  int retries;
};

class RecoveringFaultTest : public NetworkFaultTest, public testing::WithParamInterface<RecoveringCase> {};

TEST_P(RecoveringFaultTest, TheDownloadersOwnRetriesGetPastItWithinTheLimit) {
  auto pkg = InitHost(server_.BaseUrl());
  ASSERT_EQ(UpdateTo(*pkg, "1")->Status(), EOperationStatus::Succeed);
  server_.Script(BigPath(), GetParam().script);
  auto downloader = pkg->CreateResourceDownloader(4, GetParam().retries);
  const Run run = Download(*downloader);
  EXPECT_EQ(run.status, EOperationStatus::Succeed) << run.error;
  EXPECT_TRUE(run.errors.empty());
  EXPECT_EQ(server_.Requests(BigPath()), static_cast<int>(GetParam().script.size()));
  EXPECT_TRUE(AllCached(*pkg));
  ExpectSoundCache(*pkg);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RecoveringFaultTest,
    testing::Values(RecoveringCase{"ServerErrorThenSuccess", {Reply::Status(500), Reply::Serve()}, 1},
                    RecoveringCase{
                        "TwiceUnavailableThenSuccess", {Reply::Status(503), Reply::Status(503), Reply::Serve()}, 2},
                    RecoveringCase{"ResetThenResumed", {Reply::ResetMidBody(), Reply::Serve()}, 1}),
    testing_support::CaseName());

TEST_F(NetworkFaultTest, ResetThenResumedAsksForTheMissingRangeOnly) {
  auto pkg = InitHost(server_.BaseUrl());
  ASSERT_EQ(UpdateTo(*pkg, "1")->Status(), EOperationStatus::Succeed);
  server_.Script(BigPath(), {Reply::ResetMidBody(64 * 1024), Reply::Serve()});
  auto downloader = pkg->CreateResourceDownloader(4, 1);
  EXPECT_EQ(Download(*downloader).status, EOperationStatus::Succeed);
  EXPECT_EQ(server_.RangeRequests(BigPath()), 1);
  ExpectSoundCache(*pkg);
}

TEST_F(NetworkFaultTest, RefusedConnectionsLeaveTheCacheAsItWasAndTheFirstRetryAfterwardsSucceeds) {
  // Version 1 is downloaded whole from a server that then goes away.
  std::optional<FaultServer> content(std::in_place, ContentFolder());
  const int port = content->Port();
  auto pkg = InitHost(content->BaseUrl());
  ASSERT_EQ(UpdateTo(*pkg, "1")->Status(), EOperationStatus::Succeed);
  ASSERT_EQ(Download(*pkg->CreateResourceDownloader(4, 0)).status, EOperationStatus::Succeed);
  const auto cachedBefore = package::PackageStateOf(*pkg).cache->Files();
  content.reset();

  Pack("2", {{"big.bin", RandomBytes(64 * 1024, 12)}, {"small.txt", "small"}});
  auto version = pkg->RequestPackageVersionAsync(true, 5);
  ASSERT_TRUE(testing_support::PumpOperation(world_, *version));
  EXPECT_EQ(version->Status(), EOperationStatus::Failed);
  EXPECT_FALSE(version->Error().empty());
  auto update = UpdateTo(*pkg, "2");
  EXPECT_EQ(update->Status(), EOperationStatus::Failed);
  EXPECT_EQ(pkg->GetPackageVersion(), "1") << "the previous manifest stays active";
  EXPECT_EQ(package::PackageStateOf(*pkg).cache->Files(), cachedBefore);
  ExpectSoundCache(*pkg);

  // The server comes back on its port: the first try of each step succeeds.
  content.emplace(FaultServer::Options{ContentFolder(), std::nullopt, port});
  ASSERT_EQ(UpdateTo(*pkg, "2")->Status(), EOperationStatus::Succeed);
  auto downloader = pkg->CreateResourceDownloader(4, 0);
  EXPECT_EQ(downloader->TotalDownloadCount(), 1);
  EXPECT_EQ(Download(*downloader).status, EOperationStatus::Succeed);
  EXPECT_TRUE(AllCached(*pkg));
  ExpectSoundCache(*pkg);
}

TEST_F(NetworkFaultTest, AHostThatDoesNotResolveFailsWithOneErrorAndCachesNothing) {
  auto pkg = InitHost("http://content.hotlaunch.invalid", "http://fallback.hotlaunch.invalid");
  auto version = pkg->RequestPackageVersionAsync(true, 5);
  ASSERT_TRUE(testing_support::PumpOperation(world_, *version));
  EXPECT_EQ(version->Status(), EOperationStatus::Failed);
  EXPECT_NE(version->Error().find("hotlaunch.invalid"), std::string::npos) << version->Error();
  EXPECT_EQ(UpdateTo(*pkg, "1")->Status(), EOperationStatus::Failed);
  EXPECT_TRUE(pkg->GetPackageVersion().empty());
  EXPECT_EQ(package::PackageStateOf(*pkg).cache->FileCount(), 0u);
  ExpectSoundCache(*pkg);
}

// --- plain GETs ---

class GetFaultTest : public ::testing::Test {
 protected:
  http::GetResponse Get(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    http::GetRequest request(server_.Url(path));
    request.timeout = timeout;
    tasks::Task<http::GetResponse> task = http::Get(std::move(request));
    EXPECT_TRUE(testing_support::PumpUntil(
        world_, [&] { return task.IsDone(); }, timeout + std::chrono::seconds(30)));
    return task.IsDone() ? task.Result() : http::GetResponse{};
  }

  HttpSettingsGuard settings_;
  engine::World world_;
  FaultServer server_;
};

struct GetFaultCase {
  const char* name;
  std::function<void(FaultServer&)> inject;
  http::ResultKind result;
  /// A fragment of the error text.
  const char* error;
  /// The request's time-out: the plain GETs' shipped 10 s, or the package requests' 60 s.
  std::chrono::seconds timeout{10};
};

class GetFaultTable : public GetFaultTest, public testing::WithParamInterface<GetFaultCase> {};

TEST_P(GetFaultTable, FailsWithAnErrorAndNoBody) {
  http::Settings small = http::Settings::Get();
  small.maxBodyBytes = 64 * 1024;
  http::Settings::Set(small);
  server_.Put("/metadata", R"({"status": "success"})");
  GetParam().inject(server_);
  const http::GetResponse response = Get("/metadata", GetParam().timeout);
  EXPECT_EQ(response.result, GetParam().result);
  EXPECT_TRUE(response.body.empty());
  EXPECT_NE(response.error.find(GetParam().error), std::string::npos) << response.error;

  server_.ClearScripts();
  const http::GetResponse retried = Get("/metadata");
  EXPECT_EQ(retried.result, http::ResultKind::Success) << retried.error;
  EXPECT_EQ(retried.body, R"({"status": "success"})");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, GetFaultTable,
    testing::Values(
        GetFaultCase{"ResetMidBody", [](FaultServer& s) { s.Script("/metadata", {Reply::ResetMidBody()}); },
                     http::ResultKind::ConnectionError, ""},
        GetFaultCase{"CleanCloseBeforeContentLength",
                     [](FaultServer& s) { s.Script("/metadata", {Reply::EarlyClose()}); },
                     http::ResultKind::ConnectionError, ""},
        GetFaultCase{"TrickleHitsTheRequestTimeOut",
                     [](FaultServer& s) { s.Script("/metadata", {Reply::Trickle(std::chrono::seconds(1))}); },
                     http::ResultKind::ConnectionError, "timed out"},
        // A request with a long time-out (the package's version and manifest requests have 60 s)
        // still ends after one window of the least rate.
        GetFaultCase{"TrickleOnALongRequestEndsAfterOneRateWindow",
                     [](FaultServer& s) { s.Script("/metadata", {Reply::Trickle(std::chrono::seconds(2))}); },
                     http::ResultKind::ConnectionError, "bytes per second over 20 s", std::chrono::seconds(60)},
        GetFaultCase{"NeverAnswersOnALongRequest",
                     [](FaultServer& s) { s.Script("/metadata", {Reply::NeverAnswer()}); },
                     http::ResultKind::ConnectionError, "bytes per second over 20 s", std::chrono::seconds(60)},
        GetFaultCase{"RedirectLoop",
                     [](FaultServer& s) {
                       s.Script("/metadata", {Reply::Redirect("/a")});
                       s.Script("/a", {Reply::Redirect("/b")});
                       s.Script("/b", {Reply::Redirect("/a")});
                     },
                     http::ResultKind::ProtocolError, "redirect"},
        // 16 MiB of zeros travel as 16 KiB, well under the body limit: the encoding is what is refused.
        GetFaultCase{"GzipBombNotAskedFor",
                     [](FaultServer& s) { s.Script("/metadata", {Reply::GzipBomb(std::size_t{16} << 20)}); },
                     http::ResultKind::DataProcessingError, "gzip"},
        GetFaultCase{"EndlessBodyStopsAtTheCap", [](FaultServer& s) { s.Script("/metadata", {Reply::EndlessBody()}); },
                     http::ResultKind::DataProcessingError, ""},
        // A refusal that waited for the body would run into the time-out.
        GetFaultCase{"EnormousContentLengthIsRefusedBeforeReading",
                     [](FaultServer& s) { s.Script("/metadata", {Reply::EnormousLength()}); },
                     http::ResultKind::DataProcessingError, ""},
        GetFaultCase{"Unavailable", [](FaultServer& s) { s.Script("/metadata", {Reply::Status(503)}); },
                     http::ResultKind::ProtocolError, "503"}),
    testing_support::CaseName());

TEST_F(GetFaultTest, AHostThatDoesNotResolveIsAConnectionError) {
  tasks::Task<http::GetResponse> task = http::Get({"http://metadata.hotlaunch.invalid/app"});
  ASSERT_TRUE(testing_support::PumpUntil(world_, [&] { return task.IsDone(); }));
  EXPECT_EQ(task.Result().result, http::ResultKind::ConnectionError);
  EXPECT_EQ(task.Result().responseCode, 0);
  EXPECT_FALSE(task.Result().error.empty());
}

TEST_F(GetFaultTest, TheRequestAsksForNoContentEncoding) {
  server_.Put("/metadata", "{}");
  EXPECT_EQ(Get("/metadata").result, http::ResultKind::Success);
  const std::string asked = server_.LastAcceptEncoding("/metadata");
  EXPECT_TRUE(asked.empty() || asked == "identity") << asked;
}

// The deadline of a file transfer grows with its size: a transfer that keeps every window of the
// least rate but takes longer in all than its bytes need at that rate is stopped. (The window is
// made longer than the deadline here so that only the deadline can end it.)
TEST(FileDeadlineTest, ATransferThatOutrunsTheDeadlineOfItsSizeIsStopped) {
  HttpSettingsGuard guard;
  http::Settings settings = http::Settings::Get();
  settings.rateLimit = http::RateLimit{1024, std::chrono::seconds(60)};
  settings.deadlineBase = std::chrono::seconds(2);
  http::Settings::Set(settings);
  EXPECT_EQ(http::FileTransferDeadline(4096, settings.rateLimit, settings.deadlineBase), std::chrono::seconds(6));

  testing_support::ScratchFolder scratch;
  engine::World world;
  FaultServer server;
  server.Put("/file", std::string(4096, 'x'));
  server.Script("/file", {Reply::Pieces(512, std::chrono::seconds(1))});  // 8 s in all
  std::optional<http::FileTransferResult> done;
  http::FileTransferRequest request;
  request.url = server.Url("/file");
  request.destination = scratch.Path() / "file.part";
  request.expectedSize = 4096;
  const auto started = std::chrono::steady_clock::now();
  (void)http::Client::Instance().StartFile(request, {nullptr, [&](const http::FileTransferResult& r) { done = r; }});
  ASSERT_TRUE(testing_support::PumpUntil(world, [&] { return done.has_value(); }));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(done->result, http::ResultKind::ConnectionError) << done->error;
  EXPECT_NE(done->error.find("imed out"), std::string::npos) << done->error;
  EXPECT_LT(done->fileSize, 4096u);
  std::printf("[ deadline ] stopped after %.1f s with %llu of 4096 bytes\n", seconds,
              static_cast<unsigned long long>(done->fileSize));

  server.ClearScripts();
  done.reset();
  (void)http::Client::Instance().StartFile(request, {nullptr, [&](const http::FileTransferResult& r) { done = r; }});
  ASSERT_TRUE(testing_support::PumpUntil(world, [&] { return done.has_value(); }));
  EXPECT_EQ(done->result, http::ResultKind::Success) << done->error;
}

}  // namespace
