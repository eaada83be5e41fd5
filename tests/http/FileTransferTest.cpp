// File transfers of http::Client against a real server on 127.0.0.1, into real files.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

#include <gtest/gtest.h>

#include <hotlaunch/platform/base/Directory.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/http/HttpClient.h>
#include "tests/support/FramePump.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

using testing_support::LoopbackHttpServer;
using testing_support::PumpUntil;
using testing_support::ScratchFolder;

// Makes repeatable pseudo-random content: the same count and seed give the same bytes. Varied
// bytes make a lost, repeated or shifted piece show up in a comparison, which a constant fill
// would hide.
std::string MakeBytes(std::size_t count, unsigned seed) {
  std::string bytes(count, '\0');
  unsigned state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    // Takes bits 16 to 23 of the state, because the low bits of such a generator repeat quickly;
    // bit 0 merely alternates. The unsigned arithmetic above wraps by definition.
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

/// What one transfer reported, in order.
struct Recorder {
  std::vector<std::uint64_t> progress;
  std::optional<http::FileTransferResult> done;
  // Counted apart from the stored result, since a second report would overwrite the first without
  // a trace.
  int doneCalls = 0;

  // The callbacks hold a pointer to this recorder, so it must stay at the same address for as long
  // as the transfer can still report.
  http::FileTransferCallbacks Callbacks() {
    return {[this](std::uint64_t bytes) { progress.push_back(bytes); },
            [this](const http::FileTransferResult& result) {
              done = result;
              ++doneCalls;
            }};
  }
};

/// Waits until the network thread has dealt with everything asked of it before: a plain GET
/// asked now is answered only after the commands given before it, and its answer reaches the main
/// thread after every report the network thread posted before.
void AwaitTheNetworkThread(engine::World& world, const std::string& url) {
  std::optional<http::GetResponse> response;
  (void)http::Client::Instance().StartGet(url, [&](http::GetResponse answer) { response = std::move(answer); });
  // A failed assertion leaves only this helper, not the calling test.
  ASSERT_TRUE(PumpUntil(world, [&] { return response.has_value(); }));
  ASSERT_EQ(response->result, http::ResultKind::Success) << response->error;
}

// Gives each test a world to pump, a scratch folder and a server with one route per kind of
// answer. The routes are set here but the server is started by the test itself, because one test
// works against a silent listener instead.
class FileTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Server().Get("/file", [this](const httplib::Request& request, httplib::Response& response) {
      {
        // Handlers run on the server's own threads, so the list is changed under the mutex.
        std::lock_guard lock(mutex);
        // A request without the header is recorded as an empty string, so the list also counts the
        // requests.
        rangeHeaders.push_back(request.get_header_value("Range"));
      }
      // The handler hands over the whole content; httplib cuts it to the requested range and
      // answers 206 when there is one.
      response.set_content(content, "application/octet-stream");
    });
    server.Server().Get("/ignores-range", [this](const httplib::Request& request, httplib::Response& response) {
      // A server that does not do ranges answers every request with the whole file.
      const_cast<httplib::Request&>(request).ranges.clear();
      // With the parsed ranges cleared, httplib has nothing to cut and sends the full body with
      // status 200.
      response.set_content(content, "application/octet-stream");
    });
    server.Server().Get("/wrong-range", [this](const httplib::Request& request, httplib::Response& response) {
      // A broken range answer: 206, but from byte 0 whatever was asked.
      const_cast<httplib::Request&>(request).ranges.clear();
      response.status = 206;
      // For the 3145745 bytes of content this reads "bytes 0-3145744/3145745", which is consistent
      // in itself but not the range a resuming client asked for.
      response.set_header("Content-Range",
                          "bytes 0-" + std::to_string(content.size() - 1) + "/" + std::to_string(content.size()));
      response.set_content(content, "application/octet-stream");
    });
    server.Server().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content("not here", "text/plain");
    });
  }

  // The destination is the same file.part in every request, so a test that resumes first writes
  // its kept bytes there. An expectedSize of 0 stands for an unknown size.
  http::FileTransferRequest Request(std::string path, std::uint64_t expectedSize, std::uint64_t resumeOffset = 0) {
    http::FileTransferRequest request;
    request.url = server.Url(path);
    request.destination = folder / "file.part";
    request.expectedSize = expectedSize;
    request.resumeOffset = resumeOffset;
    return request;
  }

  engine::World world;
  ScratchFolder folder;
  // The odd 17 bytes keep the length off any round block size, so the last piece of a transfer is
  // a partial one.
  std::string content = MakeBytes(3 * 1024 * 1024 + 17, 1);
  std::mutex mutex;
  std::vector<std::string> rangeHeaders;
  LoopbackHttpServer server;  // last: stops before the state its handlers use goes away
};

TEST_F(FileTransferTest, DownloadsWholeFileWithProgress) {
  server.Start();
  Recorder recorder;
  (void)http::Client::Instance().StartFile(Request("/file", content.size()), recorder.Callbacks());
  // The predicate must have come true before the optional is dereferenced below, hence the
  // assertion.
  ASSERT_TRUE(PumpUntil(world, [&] { return recorder.done.has_value(); }));

  const http::FileTransferResult& result = *recorder.done;
  EXPECT_EQ(result.result, http::ResultKind::Success) << result.error;
  EXPECT_EQ(result.responseCode, 200);
  EXPECT_EQ(result.fileSize, content.size());
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(ScratchFolder::Read(folder / "file.part"), content);
  ASSERT_FALSE(recorder.progress.empty());
  // Progress may repeat a value but must not go back.
  EXPECT_TRUE(std::is_sorted(recorder.progress.begin(), recorder.progress.end()));
  EXPECT_LE(recorder.progress.back(), content.size());
  // One entry, and an empty one: a single request was made and it asked for no range.
  EXPECT_EQ(rangeHeaders, std::vector<std::string>{""});
}

TEST_F(FileTransferTest, ResumesAfterKeptPrefix) {
  server.Start();
  const std::size_t kept = 1000003;
  // The file is longer than the resume offset, so only the first 1000003 bytes count as kept and
  // the rest must not survive.
  folder.Write("file.part", content.substr(0, kept) + "stale tail that must go");
  Recorder recorder;
  (void)http::Client::Instance().StartFile(Request("/file", content.size(), kept), recorder.Callbacks());
  ASSERT_TRUE(PumpUntil(world, [&] { return recorder.done.has_value(); }));

  EXPECT_EQ(recorder.done->result, http::ResultKind::Success) << recorder.done->error;
  EXPECT_EQ(recorder.done->responseCode, 206);
  EXPECT_EQ(ScratchFolder::Read(folder / "file.part"), content);
  // The range is open-ended and starts at the first byte not kept, "bytes=1000003-", leaving
  // 2145742 bytes to fetch.
  EXPECT_EQ(rangeHeaders, std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"});
  ASSERT_FALSE(recorder.progress.empty());
  // Progress counts from the start of the file, kept bytes included, so even the first report lies
  // above the offset.
  EXPECT_GT(recorder.progress.front(), kept);
}

TEST_F(FileTransferTest, RestartsFromZeroWhenServerIgnoresRange) {
  server.Start();
  // Had these bytes stayed in front of the full body, the final comparison would fail; success
  // needs the transfer to start the file over.
  folder.Write("file.part", std::string(5000, 'x'));  // a prefix that does not match the file
  Recorder recorder;
  (void)http::Client::Instance().StartFile(Request("/ignores-range", content.size(), 5000), recorder.Callbacks());
  ASSERT_TRUE(PumpUntil(world, [&] { return recorder.done.has_value(); }));

  EXPECT_EQ(recorder.done->result, http::ResultKind::Success) << recorder.done->error;
  EXPECT_EQ(recorder.done->responseCode, 200);
  EXPECT_EQ(ScratchFolder::Read(folder / "file.part"), content);
}

TEST_F(FileTransferTest, CompleteFileNeedsNoRequest) {
  server.Start();
  folder.Write("file.part", content);
  Recorder recorder;
  (void)http::Client::Instance().StartFile(Request("/file", content.size(), content.size()), recorder.Callbacks());
  ASSERT_TRUE(PumpUntil(world, [&] { return recorder.done.has_value(); }));

  EXPECT_EQ(recorder.done->result, http::ResultKind::Success);
  // No response was received, so the code stays 0; the empty list of range headers below confirms
  // that the route was never reached.
  EXPECT_EQ(recorder.done->responseCode, 0);
  EXPECT_EQ(recorder.done->fileSize, content.size());
  EXPECT_EQ(ScratchFolder::Read(folder / "file.part"), content);
  EXPECT_TRUE(rangeHeaders.empty());
}

/// A file its caller opened already is written through that descriptor: the transfer opens
/// nothing (its destination's folder need not even exist) and takes the descriptor over.
TEST_F(FileTransferTest, APreparedDescriptorIsTakenOverAndNothingIsOpened) {
  server.Start();
  const std::filesystem::path made = folder / "made.part";
  // With O_EXCL the open fails if the file exists, so the descriptor surely belongs to a new,
  // empty file.
  const int fd = ::open(made.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  // Ownership is shared so that the test can look at the holder afterwards and see that it has
  // been emptied.
  auto descriptor = std::make_shared<base::files::UniqueFd>(fd);
  Recorder recorder;
  http::FileTransferRequest request = Request("/file", content.size());
  // Opening this path would fail because its folder is missing, so success shows that the
  // descriptor was used.
  request.destination = folder / "no-such-folder" / "file.part";
  request.descriptor = descriptor;
  (void)http::Client::Instance().StartFile(std::move(request), recorder.Callbacks());
  ASSERT_TRUE(PumpUntil(world, [&] { return recorder.done.has_value(); }));
  EXPECT_EQ(recorder.done->result, http::ResultKind::Success) << recorder.done->error;
  EXPECT_FALSE(*descriptor);  // taken over: the transfer closes it
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data.
  EXPECT_TRUE(ScratchFolder::Read(made) == content);
  EXPECT_FALSE(std::filesystem::exists(folder / "no-such-folder"));
}

/// A consumer that keeps what it is given, and can be told to refuse the byte at some offset.
class CollectingConsumer final : public http::BodyConsumer {
 public:
  // By default nothing is refused and no time is spent; perCall slows each Consume to imitate
  // expensive processing.
  explicit CollectingConsumer(std::optional<std::size_t> refuseAt = std::nullopt,
                              std::chrono::milliseconds perCall = std::chrono::milliseconds(0))
      : refuseAt_(refuseAt), perCall_(perCall) {}
  // Drops everything collected, because the file is about to be delivered again from byte 0.
  void Restart() override {
    bytes.clear();
    ++restarts;
  }
  base::Status Consume(std::string_view more) override {
    // The piece that would carry the total past the limit is refused whole, before any of it is
    // stored. With a limit of 100000, pieces adding up to exactly 100000 still pass.
    if (refuseAt_ && bytes.size() + more.size() > *refuseAt_) return base::Error{"refused by the consumer"};
    if (perCall_.count() > 0) std::this_thread::sleep_for(perCall_);  // a slow hash or decoder
    bytes.append(more);
    return {};
  }
  base::Status Finish() override {
    ++finishes;
    return {};
  }
  std::string bytes;
  int restarts = 0;
  int finishes = 0;

 private:
  std::optional<std::size_t> refuseAt_;
  std::chrono::milliseconds perCall_;
};

/// A consumer sees the file from its first byte, whatever part of it came over the network: a
/// kept prefix, a restart when the server ignores the range, a file already complete.
TEST_F(FileTransferTest, AConsumerGetsTheWholeFileFromByteZeroOnAWorker) {
  server.Start();
  struct Case {
    const char* name;
    const char* path;
    std::string partial;
    std::uint64_t resumeOffset;
    int restarts;
  };
  // The partial text is what lies on disk beforehand. In the resumed case the consumer must get
  // 700001 bytes from the file before the rest from the network. When the range is ignored, one
  // restart discards whatever came from the wrong prefix. A complete file reaches the consumer
  // with no download at all.
  const Case cases[] = {
      {"fresh", "/file", "", 0, 0},
      {"resumed", "/file", content.substr(0, 700001), 700001, 0},
      {"range ignored", "/ignores-range", std::string(5000, 'x'), 5000, 1},
      {"complete already", "/file", content, content.size(), 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Every case shares one destination, and the previous case left the full content there, so the
    // starting state has to be written again.
    folder.Write("file.part", test.partial);
    auto consumer = std::make_shared<CollectingConsumer>();
    Recorder recorder;
    http::FileTransferRequest request = Request(test.path, content.size(), test.resumeOffset);
    request.consumer = consumer;
    (void)http::Client::Instance().StartFile(std::move(request), recorder.Callbacks());
    ASSERT_TRUE(PumpUntil(world, [&] { return recorder.done.has_value(); }));
    EXPECT_EQ(recorder.done->result, http::ResultKind::Success) << recorder.done->error;
    EXPECT_TRUE(consumer->bytes == content) << consumer->bytes.size() << " bytes";
    // Finish comes once per transfer, even after a restart or when nothing was downloaded.
    EXPECT_EQ(consumer->finishes, 1);
    EXPECT_EQ(consumer->restarts, test.restarts);
  }
}

/// Slow consumers on several transfers at once: the network runs ahead until the bytes waiting in
/// memory reach their bounds, pauses, and resumes; every file and every consumer still gets every
/// byte, in order.
TEST_F(FileTransferTest, SlowConsumersPauseTheirTransfersAndStillGetEveryByteInOrder) {
  server.Start();
  constexpr int TRANSFERS = 4;
  std::vector<std::shared_ptr<CollectingConsumer>> consumers;
  // Sized up front because the callbacks point into the vector; growing it after a start would
  // move the recorders.
  std::vector<Recorder> recorders(TRANSFERS);
  for (int i = 0; i < TRANSFERS; ++i) {
    // No refusal, but 20 ms for each piece, so data from the loopback server arrives faster than
    // it is consumed.
    consumers.push_back(std::make_shared<CollectingConsumer>(std::nullopt, std::chrono::milliseconds(20)));
    http::FileTransferRequest request = Request("/file", content.size());
    request.destination = folder / ("slow" + std::to_string(i) + ".part");
    request.consumer = consumers.back();
    (void)http::Client::Instance().StartFile(std::move(request), recorders[static_cast<std::size_t>(i)].Callbacks());
  }
  ASSERT_TRUE(PumpUntil(world, [&] {
    // Waits for all transfers together, as they overlap and may end in any order.
    return std::all_of(recorders.begin(), recorders.end(), [](const Recorder& r) { return r.done.has_value(); });
  }));
  for (int i = 0; i < TRANSFERS; ++i) {
    SCOPED_TRACE(i);
    const Recorder& recorder = recorders[static_cast<std::size_t>(i)];
    EXPECT_EQ(recorder.done->result, http::ResultKind::Success) << recorder.done->error;
    EXPECT_EQ(recorder.done->fileSize, content.size());
    EXPECT_TRUE(consumers[static_cast<std::size_t>(i)]->bytes == content);
    EXPECT_EQ(consumers[static_cast<std::size_t>(i)]->finishes, 1);
    EXPECT_TRUE(ScratchFolder::Read(folder / ("slow" + std::to_string(i) + ".part")) == content);
  }
}

TEST_F(FileTransferTest, AConsumerThatRefusesTheBytesFailsTheTransferWithItsError) {
  server.Start();
  // The limit lies far below the 3145745 bytes of content, so the refusal comes in the middle of
  // the transfer.
  auto consumer = std::make_shared<CollectingConsumer>(100000);
  Recorder recorder;
  http::FileTransferRequest request = Request("/file", content.size());
  request.consumer = consumer;
  (void)http::Client::Instance().StartFile(std::move(request), recorder.Callbacks());
  ASSERT_TRUE(PumpUntil(world, [&] { return recorder.done.has_value(); }));
  // The HTTP exchange itself was fine, so the failure is classed as data processing, with the
  // consumer's own text passed on unchanged.
  EXPECT_EQ(recorder.done->result, http::ResultKind::DataProcessingError);
  EXPECT_EQ(recorder.done->error, "refused by the consumer");
  // Finish stands for a completely delivered file, so it must not follow a refusal.
  EXPECT_EQ(consumer->finishes, 0);
  EXPECT_LE(consumer->bytes.size(), 100000u);
}

TEST_F(FileTransferTest, SizeOtherThanExpectedFails) {
  server.Start();
  struct Case {
    const char* name;
    std::uint64_t expectedSize;
  };
  // The body is 3145745 bytes, while 3144745 and 3146745 are announced: one transfer receives too
  // much, the other ends too early.
  for (const Case& c : {Case{"body longer than expected", content.size() - 1000},
                        Case{"body shorter than expected", content.size() + 1000}}) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    (void)http::Client::Instance().StartFile(Request("/file", c.expectedSize), recorder.Callbacks());
    ASSERT_TRUE(PumpUntil(world, [&] { return recorder.done.has_value(); }));
    EXPECT_EQ(recorder.done->result, http::ResultKind::DataProcessingError);
    EXPECT_FALSE(recorder.done->error.empty());
    // Bytes beyond the announced size are not counted as part of the file, even when the server
    // sends them.
    EXPECT_LE(recorder.done->fileSize, c.expectedSize);
  }
}

TEST_F(FileTransferTest, RangeAnswerFromTheWrongOffsetIsRefused) {
  server.Start();
  // The kept bytes are correct here, so only the offset in the server's answer can cause the
  // refusal.
  folder.Write("file.part", content.substr(0, 100));
  Recorder recorder;
  (void)http::Client::Instance().StartFile(Request("/wrong-range", content.size(), 100), recorder.Callbacks());
  ASSERT_TRUE(PumpUntil(world, [&] { return recorder.done.has_value(); }));
  EXPECT_EQ(recorder.done->result, http::ResultKind::DataProcessingError);
  EXPECT_NE(recorder.done->error.find("does not start at byte 100"), std::string::npos) << recorder.done->error;
  EXPECT_EQ(ScratchFolder::Read(folder / "file.part"), content.substr(0, 100));  // the kept bytes stay
}

TEST_F(FileTransferTest, UnknownSizeIsCappedBySetting) {
  server.Start();
  // The settings are shared by the whole process, so the old ones are kept and put back once the
  // transfer has ended.
  const http::Settings saved = http::Settings::Get();
  http::Settings capped = saved;
  // 65536 bytes, far less than the content, so the cap is met while the body is still coming.
  capped.maxUnknownFileBytes = 64 * 1024;
  http::Settings::Set(capped);
  Recorder recorder;
  (void)http::Client::Instance().StartFile(Request("/file", 0), recorder.Callbacks());
  ASSERT_TRUE(PumpUntil(world, [&] { return recorder.done.has_value(); }));
  http::Settings::Set(saved);
  EXPECT_EQ(recorder.done->result, http::ResultKind::DataProcessingError);
  // The cap bounds what is kept in the file; the transfer fails instead of passing off a cut file
  // as complete.
  EXPECT_LE(recorder.done->fileSize, 64u * 1024);
}

TEST_F(FileTransferTest, StalledServerIsAbandoned) {
  // Takes the place of the fixture's server, which this test does not start.
  testing_support::SilentListener silent;
  Recorder recorder;
  auto request = Request("/file", 100);
  request.url = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/file";
  // Gives the transfer a minimum pace to keep, so a connection that delivers nothing is ended
  // rather than waited on.
  request.rateLimit = http::RateLimit{1, std::chrono::seconds(1)};
  (void)http::Client::Instance().StartFile(request, recorder.Callbacks());
  ASSERT_TRUE(PumpUntil(world, [&] { return recorder.done.has_value(); }));
  // No HTTP answer was received, so this is a connection error and not a protocol error.
  EXPECT_EQ(recorder.done->result, http::ResultKind::ConnectionError);
  EXPECT_FALSE(recorder.done->error.empty());
}

TEST_F(FileTransferTest, ErrorStatusWritesNothingIntoTheFile) {
  server.Start();
  // The four bytes match the resume offset of 4 passed below, so this request is a resume that
  // meets an error status.
  folder.Write("file.part", "kept");
  Recorder recorder;
  (void)http::Client::Instance().StartFile(Request("/missing", 100, 4), recorder.Callbacks());
  ASSERT_TRUE(PumpUntil(world, [&] { return recorder.done.has_value(); }));

  EXPECT_EQ(recorder.done->result, http::ResultKind::ProtocolError);
  EXPECT_EQ(recorder.done->responseCode, 404);
  // The size is that of the kept bytes; the 8-byte text of the 404 answer is not counted and not
  // written.
  EXPECT_EQ(recorder.done->fileSize, 4u);
  EXPECT_EQ(ScratchFolder::Read(folder / "file.part"), "kept");
}

TEST_F(FileTransferTest, UnwritableDestinationIsDataProcessingError) {
  server.Start();
  Recorder recorder;
  auto request = Request("/file", content.size());
  request.destination = folder / "no-such-folder" / "file.part";
  (void)http::Client::Instance().StartFile(request, recorder.Callbacks());
  ASSERT_TRUE(PumpUntil(world, [&] { return recorder.done.has_value(); }));
  EXPECT_EQ(recorder.done->result, http::ResultKind::DataProcessingError);
  // The error names the path, so a caller can tell which destination could not be opened.
  EXPECT_NE(recorder.done->error.find("no-such-folder"), std::string::npos);
}

/// A server whose /slow answers stream forever, one chunk per 5 ms, until the client goes.
class StreamingServer {
 public:
  StreamingServer() {
    server.Server().Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
      // Counts only /slow requests, so the pings used for synchronising do not disturb the tests'
      // totals.
      ++requests;
      response.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
        const std::string chunk(4096, 'z');
        // Returning false ends the response. That happens when the server is shutting down or when
        // the write fails because the client has gone.
        if (stopping || !sink.write(chunk.data(), chunk.size())) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
      });
    });
    server.Server().Get("/ping", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("pong", "text/plain");
    });
    server.Start();
  }
  // The destructor body runs before the members are destroyed, so endless responses are told to
  // end before the server member stops.
  ~StreamingServer() { stopping = true; }

  // Atomic because the server's threads use these while the test thread reads or sets them.
  std::atomic<int> requests{0};
  std::atomic<bool> stopping{false};
  LoopbackHttpServer server;  // last: stops before the state its handlers use goes away
};

TEST(FileTransferCancelTest, CancelReportsOnceAndStopsProgress) {
  engine::World world;
  ScratchFolder folder;
  StreamingServer streaming;
  Recorder recorder;
  http::FileTransferRequest request;
  request.url = streaming.server.Url("/slow");
  request.destination = folder / "slow.part";
  const http::TransferId id = http::Client::Instance().StartFile(request, recorder.Callbacks());
  // Waiting for the first progress makes sure that the cancel hits a running transfer and not one
  // still being set up.
  ASSERT_TRUE(PumpUntil(world, [&] { return !recorder.progress.empty(); }));

  http::Client::Instance().Cancel(id);
  // Nothing pumps the world between Cancel and this line, so any report delivered later would show
  // as growth.
  const std::size_t progressAtCancel = recorder.progress.size();
  // The network side has let go of the file: its size no longer changes.
  const auto sizeAtCancel = std::filesystem::file_size(folder / "slow.part");
  ASSERT_TRUE(PumpUntil(world, [&] { return recorder.done.has_value(); }));
  // By the time the ping is answered, a late progress or second completion posted earlier would
  // have been delivered, so the counts below are final.
  AwaitTheNetworkThread(world, streaming.server.Url("/ping"));

  EXPECT_EQ(recorder.doneCalls, 1);
  EXPECT_TRUE(recorder.done->cancelled);
  EXPECT_EQ(recorder.progress.size(), progressAtCancel);
  EXPECT_EQ(std::filesystem::file_size(folder / "slow.part"), sizeAtCancel);
  http::Client::Instance().Cancel(id);  // a finished id is ignored
  EXPECT_EQ(http::Client::Instance().PendingCount(), 0u);
}

TEST(FileTransferCancelTest, ABatchCancelsRunningAndWaitingTransfersAtOnce) {
  engine::World world;
  ScratchFolder folder;
  StreamingServer streaming;
  http::Client& client = http::Client::Instance();
  client.SetMaxConcurrentFiles(2);  // two stream, two wait in the queue
  auto fileOf = [&](int i) {
    std::string name = "s";
    name += std::to_string(i);
    return folder / name;
  };
  std::vector<Recorder> recorders(4);
  std::vector<http::TransferId> ids;
  for (int i = 0; i < 4; ++i) {
    http::FileTransferRequest request;
    request.url = streaming.server.Url("/slow");
    request.destination = fileOf(i);
    ids.push_back(client.StartFile(request, recorders[i].Callbacks()));
  }
  // The first two started hold both slots, so their progress shows that the limit is filled while
  // the other two wait.
  ASSERT_TRUE(PumpUntil(world, [&] { return !recorders[0].progress.empty() && !recorders[1].progress.empty(); }));

  client.Cancel(ids);
  std::vector<std::uintmax_t> sizes;
  // Only the running two are measured, straight after Cancel returns; the queued ones have
  // received nothing.
  for (int i = 0; i < 2; ++i) sizes.push_back(std::filesystem::file_size(fileOf(i)));
  ASSERT_TRUE(PumpUntil(world, [&] {
    return std::all_of(recorders.begin(), recorders.end(), [](const Recorder& r) { return r.done.has_value(); });
  }));
  AwaitTheNetworkThread(world, streaming.server.Url("/ping"));
  for (const Recorder& recorder : recorders) {
    EXPECT_EQ(recorder.doneCalls, 1);
    EXPECT_TRUE(recorder.done->cancelled);
  }
  // The waiting ones never started; the running ones stopped writing when Cancel returned.
  EXPECT_EQ(streaming.requests.load(), 2);
  EXPECT_TRUE(recorders[2].progress.empty() && recorders[3].progress.empty());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(std::filesystem::file_size(fileOf(i)), sizes[i]);
  EXPECT_EQ(client.PendingCount(), 0u);
  // The client is a single shared instance, so a limit of 2 would carry over into later tests.
  client.SetMaxConcurrentFiles(10);
}

// CancelWaiting stops only the transfers still in the queue; the running ones go on.
TEST(FileTransferCancelTest, CancelWaitingStopsTheQueuedTransfersAndLeavesTheRunningOnes) {
  engine::World world;
  ScratchFolder folder;
  StreamingServer streaming;
  http::Client& client = http::Client::Instance();
  client.SetMaxConcurrentFiles(2);  // two stream, two wait in the queue
  std::vector<Recorder> recorders(4);
  std::vector<http::TransferId> ids;
  for (int i = 0; i < 4; ++i) {
    http::FileTransferRequest request;
    request.url = streaming.server.Url("/slow");
    request.destination = folder / ("w" + std::to_string(i));
    ids.push_back(client.StartFile(request, recorders[i].Callbacks()));
  }
  ASSERT_TRUE(PumpUntil(world, [&] { return !recorders[0].progress.empty() && !recorders[1].progress.empty(); }));

  client.CancelWaiting(ids);
  // Waits only for the two queued transfers; the streaming ones would never finish by themselves.
  ASSERT_TRUE(PumpUntil(world, [&] { return recorders[2].done.has_value() && recorders[3].done.has_value(); }));
  for (int i = 2; i < 4; ++i) {
    EXPECT_TRUE(recorders[i].done->cancelled);
    EXPECT_TRUE(recorders[i].progress.empty());
  }
  // The running ones still receive bytes after the call.
  const std::uint64_t before0 = recorders[0].progress.back();
  // The earlier wait made sure that both lists have an entry, which back() needs.
  const std::uint64_t before1 = recorders[1].progress.back();
  ASSERT_TRUE(PumpUntil(
      world, [&] { return recorders[0].progress.back() > before0 && recorders[1].progress.back() > before1; }));
  EXPECT_FALSE(recorders[0].done.has_value());
  EXPECT_FALSE(recorders[1].done.has_value());
  // Still two: cancelled transfers leave the queue without ever sending a request.
  EXPECT_EQ(streaming.requests.load(), 2);

  client.Cancel(ids);  // the finished ids are ignored
  ASSERT_TRUE(PumpUntil(world, [&] { return recorders[0].done.has_value() && recorders[1].done.has_value(); }));
  // The second cancel named all four ids, yet the two already finished are not reported again.
  for (const Recorder& recorder : recorders) EXPECT_EQ(recorder.doneCalls, 1);
  EXPECT_EQ(client.PendingCount(), 0u);
  client.SetMaxConcurrentFiles(10);
}

TEST(FileTransferCancelTest, WorldShutdownDropsTransfersWithoutCallbacks) {
  ScratchFolder folder;
  StreamingServer streaming;
  // Declared outside the block so that it outlives the world; a callback that did come late would
  // still be recorded and fail the test.
  Recorder recorder;
  {
    engine::World world;
    http::FileTransferRequest request;
    request.url = streaming.server.Url("/slow");
    request.destination = folder / "slow.part";
    (void)http::Client::Instance().StartFile(request, recorder.Callbacks());
    // The block ends with the transfer running, so the world is destroyed in the middle of it.
    ASSERT_TRUE(PumpUntil(world, [&] { return !recorder.progress.empty(); }));
  }
  // Taken right after the world is gone; the later comparison shows that nothing more was written.
  const auto sizeAtShutdown = std::filesystem::file_size(folder / "slow.part");
  {
    // The ping needs a live world to deliver its answer, so a second one is made just for waiting.
    engine::World later;
    AwaitTheNetworkThread(later, streaming.server.Url("/ping"));
  }
  EXPECT_FALSE(recorder.done.has_value());
  EXPECT_EQ(std::filesystem::file_size(folder / "slow.part"), sizeAtShutdown);
  EXPECT_EQ(http::Client::Instance().PendingCount(), 0u);
}

/// A server whose /held answers wait until the test lets them go.
class HeldServer {
 public:
  HeldServer() {
    server.Server().Get("/held", [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(mutex);
      // Counted before the wait, so Arrived shows how many requests have reached the server,
      // whether or not they were answered.
      ++arrived;
      // The condition is tested before sleeping and after each wake, so a release given before a
      // request arrives is not lost.
      released.wait(lock, [this] { return releasedCount > 0 || stopping; });
      // Each answered request uses up one release. When the wait ended because of stopping there
      // may be none left, and the count must not go below zero.
      if (releasedCount > 0) --releasedCount;
      response.set_content("done", "text/plain");
    });
    server.Server().Get("/ping", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("pong", "text/plain");
    });
    server.Start();
  }
  // Lets go of all held handlers before the server member is destroyed, as a handler still waiting
  // would keep its thread busy.
  ~HeldServer() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    released.notify_all();
  }
  int Arrived() {
    std::lock_guard lock(mutex);
    return arrived;
  }
  // Adds to a stock of permits. It may exceed the number of waiting requests; the surplus serves
  // those that arrive later.
  void Release(int count) {
    {
      std::lock_guard lock(mutex);
      releasedCount += count;
    }
    // Wakes every waiter; those that find no permit left go back to sleep.
    released.notify_all();
  }

  std::mutex mutex;
  std::condition_variable released;
  int arrived = 0;
  int releasedCount = 0;
  bool stopping = false;
  LoopbackHttpServer server;  // last: stops before the state its handlers use goes away
};

TEST(FileTransferLimitTest, TransfersBeyondTheLimitWait) {
  engine::World world;
  ScratchFolder folder;
  HeldServer held;
  http::Client& client = http::Client::Instance();
  client.SetMaxConcurrentFiles(2);

  std::vector<Recorder> recorders(5);
  std::vector<int> finishOrder;  // indexes as their onDone ran
  for (int i = 0; i < 5; ++i) {
    http::FileTransferRequest request;
    request.url = held.server.Url("/held");
    std::string name = "f";
    name += std::to_string(i);
    request.destination = folder / name;
    // The length of "done", the body that a held request is finally given.
    request.expectedSize = 4;
    auto callbacks = recorders[i].Callbacks();
    auto onDone = callbacks.onDone;
    // Runs the recorder's callback first and then notes the index. The original is captured by
    // copy because this assignment replaces it.
    callbacks.onDone = [onDone, i, &finishOrder](const http::FileTransferResult& result) {
      onDone(result);
      finishOrder.push_back(i);
    };
    (void)client.StartFile(request, callbacks);
  }
  ASSERT_TRUE(PumpUntil(world, [&] { return held.Arrived() == 2; }));
  // Two arrivals alone could be an early look. The ping is a plain GET, which gets through
  // although both file slots are taken.
  AwaitTheNetworkThread(world, held.server.Url("/ping"));  // it has taken every start
  EXPECT_EQ(held.Arrived(), 2);

  held.Release(1);
  // One transfer ends and exactly one takes its slot, so arrivals go from 2 to 3.
  ASSERT_TRUE(PumpUntil(world, [&] { return finishOrder.size() == 1 && held.Arrived() == 3; }));
  AwaitTheNetworkThread(world, held.server.Url("/ping"));
  EXPECT_EQ(held.Arrived(), 3);

  // Two requests are held and two are still queued. The four permits cover them all, including
  // those that arrive only after this call.
  held.Release(4);
  ASSERT_TRUE(PumpUntil(world, [&] { return finishOrder.size() == 5; }));
  for (const Recorder& recorder : recorders) {
    EXPECT_EQ(recorder.done->result, http::ResultKind::Success) << recorder.done->error;
  }
  client.SetMaxConcurrentFiles(10);
}

}  // namespace

namespace {

TEST(FileTransferLimitTest, AGroupRunsAtMostItsLimitAndOthersPassItsWaitingTransfers) {
  engine::World world;
  ScratchFolder folder;
  HeldServer held;
  http::Client& client = http::Client::Instance();
  // Above the six transfers started here, so any waiting is due to the group's own limit.
  client.SetMaxConcurrentFiles(10);
  const http::TransferGroupId group = client.NewTransferGroup();
  // Each call gives a new id, so separate groups do not share a limit by accident.
  EXPECT_NE(group, client.NewTransferGroup());

  std::vector<Recorder> recorders(6);
  for (int i = 0; i < 6; ++i) {
    http::FileTransferRequest request;
    request.url = held.server.Url("/held");
    std::string name = "g";
    name += std::to_string(i);
    request.destination = folder / name;
    request.expectedSize = 4;
    // The ungrouped transfer is started last, behind three waiting ones, so its arrival shows that
    // they do not block it.
    if (i < 5) {  // the last one is in no group
      request.group = group;
      request.groupLimit = 2;
    }
    (void)client.StartFile(request, recorders[i].Callbacks());
  }
  // Two of the group and the one outside it run; the other three wait although the client's own
  // limit would let them run.
  ASSERT_TRUE(PumpUntil(world, [&] { return held.Arrived() == 3; }));
  AwaitTheNetworkThread(world, held.server.Url("/ping"));  // it has taken every start
  EXPECT_EQ(held.Arrived(), 3);

  // One answer goes out; only if it ended a transfer of the group does the next one start.
  auto finished = [&] {
    return std::count_if(recorders.begin(), recorders.end(), [](const Recorder& r) { return r.doneCalls == 1; });
  };
  held.Release(1);
  ASSERT_TRUE(PumpUntil(world, [&] { return finished() == 1; }));
  // Which held request is answered is not fixed. If the ungrouped transfer ended, the group still
  // has two running and arrivals stay at 3; if a group member ended, its slot goes to the next and
  // arrivals become 4.
  const int expected = recorders[5].doneCalls == 1 ? 3 : 4;
  // May already be true at once, so the exact count is checked only after the ping has given a
  // surplus start time to be taken.
  ASSERT_TRUE(PumpUntil(world, [&] { return held.Arrived() >= expected; }));
  AwaitTheNetworkThread(world, held.server.Url("/ping"));
  EXPECT_EQ(held.Arrived(), expected);

  // Together with the first permit this makes six, one for each transfer.
  held.Release(5);
  ASSERT_TRUE(PumpUntil(world, [&] {
    return std::all_of(recorders.begin(), recorders.end(), [](const Recorder& r) { return r.doneCalls == 1; });
  }));
  EXPECT_EQ(held.Arrived(), 6);
  for (const Recorder& recorder : recorders) {
    EXPECT_EQ(recorder.done->result, http::ResultKind::Success) << recorder.done->error;
  }
}

}  // namespace
