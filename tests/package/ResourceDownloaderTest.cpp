#include <gtest/gtest.h>
#include <sys/resource.h>

#include <mutex>
#include <thread>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/http/HttpClient.h>
#include <hotlaunch/platform/package/PackageStateOf.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/forms/StoredManifest.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include "tests/support/CaseName.h"
#include "tests/support/FramePump.h"
#include "tests/support/HostPackageFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

using testing_support::PrintTo;

namespace fs = std::filesystem;
using namespace package;
using testing_support::Fault;
using testing_support::PumpOperation;

using testing_support::RandomBytes;

/// Host play mode against the fault server.
class FaultFixture : public testing_support::HostPackageFixture {
 protected:
  std::shared_ptr<ResourcePackage> InitHost() { return HostPackageFixture::InitHost(server_.BaseUrl()); }

  std::shared_ptr<UpdatePackageManifestOperation> UpdateTo(ResourcePackage& pkg, const std::string& version) {
    auto manifest = pkg.UpdatePackageManifestAsync(version, 10);
    EXPECT_TRUE(PumpOperation(world_, *manifest));
    return manifest;
  }

  /// Every file that the cache records is whole and matches its manifest entry.
  void ExpectOnlyVerifiedFilesCached(const ResourcePackage& pkg) {
    for (const auto& [name, size] : package::PackageStateOf(pkg).cache->Files()) {
      auto bytes = base::files::ReadAll(package::PackageStateOf(pkg).cache->FilePath(name));
      ASSERT_TRUE(bytes) << name;
      EXPECT_EQ(static_cast<std::int64_t>(bytes->size()), size);
      EXPECT_EQ(base::ToHex(base::Sha256::Of(*bytes)) + std::string(name.substr(64)), name)
          << "a cached file does not match its name";
    }
  }

  testing_support::FaultServer server_{scratch_ / "server"};
};

struct FaultCase {
  const char* name;
  Fault fault;
  bool recoversWithRetries;  // the downloader's own retries get past it
};

class DownloadFault : public FaultFixture, public testing::WithParamInterface<FaultCase> {};

TEST_P(DownloadFault, NeverCachesABadFileReportsItAndABeginAgainCompletes) {
  const std::string big = RandomBytes(256 * 1024, 7);
  Pack("1", {{"big.bin", big}, {"small.txt", "small"}});
  const std::string bigName = base::ToHex(base::Sha256::Of(big)) + ".bin";
  server_.SetFault(bigName, GetParam().fault);

  auto pkg = InitHost();
  ASSERT_EQ(UpdateTo(*pkg, "1")->Status(), EOperationStatus::Succeed);
  auto downloader = pkg->CreateResourceDownloader(4, 0);  // no retries: the fault must surface
  downloader->SetTransferTimeouts(std::chrono::seconds(5), std::chrono::seconds(1));
  std::vector<DownloadErrorData> errors;
  downloader->OnDownloadErrorCallback = [&](const DownloadErrorData& data) { errors.push_back(data); };
  downloader->BeginDownload();
  ASSERT_TRUE(PumpOperation(world_, *downloader));

  if (GetParam().fault == Fault::IgnoreRange) {
    // Only a resumed transfer asks for a range; a fresh one succeeds whatever the server does.
    EXPECT_EQ(downloader->Status(), EOperationStatus::Succeed) << downloader->Error();
  } else {
    EXPECT_EQ(downloader->Status(), EOperationStatus::Failed);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].fileName, bigName);
    EXPECT_EQ(errors[0].packageName, PACKAGE);
    EXPECT_FALSE(errors[0].errorInfo.empty());
    EXPECT_FALSE(package::PackageStateOf(*pkg).cache->Contains(bigName));
    EXPECT_FALSE(fs::exists(package::PackageStateOf(*pkg).cache->FilePath(bigName)));
  }
  ExpectOnlyVerifiedFilesCached(*pkg);

  // With retries, a fault that goes away by itself is overcome within one run; otherwise the
  // fault is lifted and the same downloader begins again.
  if (!GetParam().recoversWithRetries) server_.ClearFaults();
  auto retried = GetParam().recoversWithRetries ? pkg->CreateResourceDownloader(4, 3) : downloader;
  retried->SetTransferTimeouts(std::chrono::seconds(5), std::chrono::seconds(1));
  if (GetParam().recoversWithRetries) server_.SetFault(bigName, GetParam().fault);
  retried->BeginDownload();
  ASSERT_TRUE(PumpOperation(world_, *retried));
  EXPECT_EQ(retried->Status(), EOperationStatus::Succeed) << retried->Error();
  EXPECT_TRUE(package::PackageStateOf(*pkg).cache->Contains(bigName));
  EXPECT_EQ(pkg->CreateResourceDownloader(4, 0)->TotalDownloadCount(), 0);
  ExpectOnlyVerifiedFilesCached(*pkg);
}

INSTANTIATE_TEST_SUITE_P(Faults, DownloadFault,
                         testing::Values(FaultCase{"ResetMidBody", Fault::ResetMidBody, false},
                                         FaultCase{"TruncatedBody", Fault::TruncatedBody, false},
                                         FaultCase{"FlippedByte", Fault::FlippedByte, false},
                                         FaultCase{"WrongSize", Fault::WrongSize, false},
                                         FaultCase{"ServerErrorThenSuccess", Fault::ServerErrorOnce, true},
                                         FaultCase{"StallHitsTheTimeout", Fault::Stall, false},
                                         FaultCase{"RangeIgnored", Fault::IgnoreRange, false}),
                         testing_support::CaseName());

struct NeighbourCase {
  const char* name;
  testing_support::Reply failingReply;  // every answer for the failing file in the first run
};

class FailingNeighbour : public FaultFixture, public testing::WithParamInterface<NeighbourCase> {};

// One file keeps failing; the others, those that arrived verified before or while the failure
// came, those under way and those not started, and one whose transfer broke and resumes, each
// cross the wire once in all, however soon the retry comes after the error is reported.
TEST_P(FailingNeighbour, EachOtherFileCrossesTheWireOnce) {
  using testing_support::Reply;
  std::map<std::string, std::string> files;
  for (int i = 0; i < 24; ++i) {
    files["n" + std::to_string(i) + ".bin"] = RandomBytes(4096 + static_cast<std::size_t>(i) * 2731, 100 + i);
  }
  const std::string resumed = RandomBytes(600 * 1024, 99);
  files["resumed.bin"] = resumed;
  const std::string failing = RandomBytes(30000, 98);
  files["failing.bin"] = failing;
  Pack("1", files);
  const std::string failingName = ContentName(failing, "failing.bin");
  const std::string resumedName = ContentName(resumed, "resumed.bin");
  server_.Script(failingName, {GetParam().failingReply});
  server_.Script(resumedName, {Reply::EarlyClose(200 * 1024), Reply::Serve()});

  auto pkg = InitHost();
  ASSERT_EQ(UpdateTo(*pkg, "1")->Status(), EOperationStatus::Succeed);
  auto downloader = pkg->CreateResourceDownloader(4, 1);
  downloader->SetTransferTimeouts(std::chrono::seconds(5), std::chrono::seconds(1));
  std::vector<DownloadErrorData> errors;
  downloader->OnDownloadErrorCallback = [&](const DownloadErrorData& data) { errors.push_back(data); };
  downloader->BeginDownload();
  ASSERT_TRUE(testing_support::PumpUntil(world_, [&] { return !errors.empty() || downloader->IsDone(); }));
  ASSERT_EQ(errors.size(), 1u) << downloader->Error();
  EXPECT_EQ(errors[0].fileName, failingName);

  // The retry comes at once, from a new downloader, as the launcher's box starts one.
  server_.ClearScripts();
  auto retry = pkg->CreateResourceDownloader(4, 1);
  auto run = Download(*retry);
  ASSERT_EQ(run.status, EOperationStatus::Succeed) << run.error;
  EXPECT_TRUE(AllCached(*pkg));
  for (const auto& [location, bytes] : files) {
    if (location == "failing.bin") continue;
    EXPECT_EQ(server_.BodyBytesSent(ContentName(bytes, location)), static_cast<std::int64_t>(bytes.size())) << location;
  }
  // Whether the broken transfer began before the failure came depends on the machine's pace; when
  // it did, its bytes counted once above prove that the retry resumed it with one range request.
  EXPECT_LE(server_.RangeRequests(resumedName), 1);
  ExpectSoundCache(*pkg);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailingNeighbour,
                         testing::Values(NeighbourCase{"ServerError", testing_support::Reply::Status(500)},
                                         NeighbourCase{"FlippedByte", testing_support::Reply::FlippedByte()},
                                         NeighbourCase{"NotFound", testing_support::Reply::Status(404)}),
                         testing_support::CaseName());

TEST_F(FaultFixture, ResumesAPartialFileWithRangeAndRestartsWhenRangeIsIgnored) {
  const std::string big = RandomBytes(200 * 1024, 3);
  Pack("1", {{"big.bin", big}});
  const std::string bigName = base::ToHex(base::Sha256::Of(big)) + ".bin";
  auto pkg = InitHost();
  ASSERT_EQ(UpdateTo(*pkg, "1")->Status(), EOperationStatus::Succeed);

  // A partial file with a sound prefix is resumed with a Range request.
  scratch_.Write(fs::relative(package::PackageStateOf(*pkg).cache->PartPath(bigName), scratch_.Path()).string(),
                 big.substr(0, 50000));
  auto resumed = pkg->CreateResourceDownloader(2, 0);
  resumed->BeginDownload();
  ASSERT_TRUE(PumpOperation(world_, *resumed));
  ASSERT_EQ(resumed->Status(), EOperationStatus::Succeed) << resumed->Error();
  EXPECT_EQ(server_.RangeRequests(bigName), 1);

  // A partial file whose prefix is wrong fails the hash check, and the retry starts from zero.
  auto clear = pkg->ClearCacheFilesAsync(EFileClearMode::ClearAllBundleFiles);
  ASSERT_TRUE(PumpOperation(world_, *clear));
  scratch_.Write(fs::relative(package::PackageStateOf(*pkg).cache->PartPath(bigName), scratch_.Path()).string(),
                 std::string(50000, 'x'));
  auto repaired = pkg->CreateResourceDownloader(2, 1);
  repaired->BeginDownload();
  ASSERT_TRUE(PumpOperation(world_, *repaired));
  ASSERT_EQ(repaired->Status(), EOperationStatus::Succeed) << repaired->Error();

  // A server that ignores Range: the transfer restarts from zero and the file is still right.
  clear = pkg->ClearCacheFilesAsync(EFileClearMode::ClearAllBundleFiles);
  ASSERT_TRUE(PumpOperation(world_, *clear));
  server_.SetFault(bigName, Fault::IgnoreRange);
  scratch_.Write(fs::relative(package::PackageStateOf(*pkg).cache->PartPath(bigName), scratch_.Path()).string(),
                 big.substr(0, 50000));
  auto ignored = pkg->CreateResourceDownloader(2, 0);
  ignored->BeginDownload();
  ASSERT_TRUE(PumpOperation(world_, *ignored));
  ASSERT_EQ(ignored->Status(), EOperationStatus::Succeed) << ignored->Error();

  // A partial file longer than the entry starts from zero too.
  clear = pkg->ClearCacheFilesAsync(EFileClearMode::ClearAllBundleFiles);
  ASSERT_TRUE(PumpOperation(world_, *clear));
  server_.ClearFaults();
  scratch_.Write(fs::relative(package::PackageStateOf(*pkg).cache->PartPath(bigName), scratch_.Path()).string(),
                 big + "tail");
  auto longer = pkg->CreateResourceDownloader(2, 0);
  longer->BeginDownload();
  ASSERT_TRUE(PumpOperation(world_, *longer));
  ASSERT_EQ(longer->Status(), EOperationStatus::Succeed) << longer->Error();
  ExpectOnlyVerifiedFilesCached(*pkg);
}

/// An abort while verified files are being committed, then a begin again: the answer of the
/// aborted run's commit does not count, and the new run still ends.
TEST_F(FaultFixture, ABeginAgainAfterAnAbortDuringACommitCompletes) {
  Pack("1", {{"a.bin", RandomBytes(20000, 11)}});
  auto pkg = InitHost();
  ASSERT_EQ(UpdateTo(*pkg, "1")->Status(), EOperationStatus::Succeed);
  auto downloader = pkg->CreateResourceDownloader(2, 0);
  // The update of the frame that took the transfer's end comes after the file went to the cache
  // for its commit: the transfer has reported and the file does not count yet. The cache answers
  // from a worker, through the main-thread queue of a later frame.
  bool committing = false;
  downloader->OnDownloadUpdateCallback = [&](const DownloadUpdateData& data) {
    if (http::Client::Instance().PendingCount() == 0 && data.currentDownloadCount == 0) committing = true;
  };
  downloader->BeginDownload();
  ASSERT_TRUE(testing_support::PumpUntil(world_, [&] { return committing || downloader->IsDone(); }));
  ASSERT_TRUE(committing) << "the download ended before its commit was seen";
  downloader->Abort();
  EXPECT_EQ(downloader->Status(), EOperationStatus::Failed);

  downloader->OnDownloadUpdateCallback = nullptr;
  downloader->BeginDownload();
  ASSERT_TRUE(PumpOperation(world_, *downloader));
  ASSERT_EQ(downloader->Status(), EOperationStatus::Succeed) << downloader->Error();
  EXPECT_EQ(downloader->CurrentDownloadCount(), 1);
  EXPECT_EQ(downloader->CurrentDownloadBytes(), downloader->TotalDownloadBytes());
  EXPECT_EQ(pkg->CreateResourceDownloader(2, 0)->TotalDownloadCount(), 0);
  ExpectOnlyVerifiedFilesCached(*pkg);
}

// The manifest travels in its stored form; the plain file is not asked for.
TEST_F(FaultFixture, TheManifestArrivesInItsStoredForm) {
  Pack("1", {{"a.txt", "one"}});
  auto pkg = InitHost();
  ASSERT_EQ(UpdateTo(*pkg, "1")->Status(), EOperationStatus::Succeed);
  const std::string manifestName = PackageLayout::ManifestFileName(PACKAGE, "1");
  EXPECT_EQ(server_.Requests(StoredManifestFileName(manifestName)), 1);
  EXPECT_EQ(server_.Requests(manifestName), 0);
  EXPECT_EQ(pkg->GetPackageVersion(), "1");
}

// A stored form that is missing, damaged or cut short gives way to the plain manifest.
TEST_F(FaultFixture, AStoredManifestThatCannotBeTakenGivesWayToThePlainOne) {
  using testing_support::Reply;
  const struct {
    const char* name;
    Reply reply;
    bool logged;  // a stored form that arrived and was refused is logged; a failed request is not
  } rows[] = {
      {"missing", Reply::Status(404), false},
      {"damaged", Reply::FlippedByte(), true},
      {"cut short", Reply::EarlyClose(), false},
  };
  int version = 0;
  auto pkg = InitHost();
  for (const auto& row : rows) {
    const std::string name = std::to_string(++version);
    Pack(name, {{"a.txt", "version " + name}});
    const std::string manifestName = PackageLayout::ManifestFileName(PACKAGE, name);
    server_.Script(StoredManifestFileName(manifestName), {row.reply});
    testing_support::LogCapture log;
    ASSERT_EQ(UpdateTo(*pkg, name)->Status(), EOperationStatus::Succeed) << row.name;
    EXPECT_EQ(pkg->GetPackageVersion(), name) << row.name;
    EXPECT_EQ(server_.Requests(manifestName), 1) << row.name;
    bool refusedLogged = false;
    for (const std::string& line : log.Texts(engine::LogLevel::Warning)) {
      refusedLogged = refusedLogged || line.find("stored form " + StoredManifestFileName(manifestName) +
                                                 " is refused") != std::string::npos;
    }
    EXPECT_EQ(refusedLogged, row.logged) << row.name;
    // The download is in place as the stored manifest, byte for byte, and nothing of it is left.
    EXPECT_EQ(base::files::ReadAll(package::PackageStateOf(*pkg).cache->ManifestFolder() / manifestName).ValueOr(""),
              base::files::ReadAll(scratch_ / "server" / manifestName).ValueOr("server"))
        << row.name;
    EXPECT_FALSE(fs::exists(package::PackageStateOf(*pkg).cache->ManifestFolder() / (manifestName + ".part")))
        << row.name;
  }
}

TEST_F(FaultFixture, ABadManifestIsRejectedAndThePreviousOneStaysActive) {
  Pack("1", {{"a.txt", "one"}});
  auto pkg = InitHost();
  ASSERT_EQ(UpdateTo(*pkg, "1")->Status(), EOperationStatus::Succeed);

  // Version 2's manifest gets an entry with "..": rejected whole.
  Pack("2", {{"a.txt", "two"}});
  const fs::path manifestPath = scratch_ / "server" / PackageLayout::ManifestFileName(PACKAGE, "2");
  auto parsed = PackageManifest::Parse(*base::files::ReadAll(manifestPath));
  ASSERT_TRUE(parsed);
  PackageManifest bad;
  bad.packageName = PACKAGE;
  bad.packageVersion = "2";
  for (const auto& file : (*parsed)->files) bad.files.push_back(file);
  bad.assets.push_back({"../../outside.txt", 0});
  std::string text = bad.Serialize();  // Serialize does not check, so the entry goes out as written
  ASSERT_TRUE(base::files::WriteAtomically(manifestPath, text));
  ASSERT_TRUE(base::files::WriteAtomically(manifestPath.string() + ".zst", *EncodeStoredManifest(text)));
  auto update = UpdateTo(*pkg, "2");
  EXPECT_EQ(update->Status(), EOperationStatus::Failed);
  EXPECT_NE(update->Error().find("\"..\""), std::string::npos) << update->Error();
  EXPECT_EQ(pkg->GetPackageVersion(), "1");
  EXPECT_FALSE(fs::exists(package::PackageStateOf(*pkg).cache->ManifestFolder() /
                          PackageLayout::ManifestFileName(PACKAGE, "2")));
}

TEST_F(FaultFixture, WithAPublisherKeyOnlyCorrectlySignedManifestsLoad) {
  auto keys = base::Ed25519::Generate();
  auto otherKeys = base::Ed25519::Generate();
  ASSERT_TRUE(keys && otherKeys);
  ResourceManager::SetPublisherKey(keys->publicKeyHex);
  Pack("1", {{"a.txt", "one"}}, keys->secretKeyPem);
  auto pkg = InitHost();
  ASSERT_EQ(UpdateTo(*pkg, "1")->Status(), EOperationStatus::Succeed);

  Pack("2", {{"a.txt", "two"}}, otherKeys->secretKeyPem);  // signed by someone else
  auto wrong = UpdateTo(*pkg, "2");
  EXPECT_EQ(wrong->Status(), EOperationStatus::Failed);
  EXPECT_NE(wrong->Error().find("does not match its signature"), std::string::npos) << wrong->Error();

  Pack("3", {{"a.txt", "three"}});  // unsigned
  auto unsignedUpdate = UpdateTo(*pkg, "3");
  EXPECT_EQ(unsignedUpdate->Status(), EOperationStatus::Failed);
  EXPECT_EQ(pkg->GetPackageVersion(), "1");

  Pack("4", {{"a.txt", "four"}}, keys->secretKeyPem);
  EXPECT_EQ(UpdateTo(*pkg, "4")->Status(), EOperationStatus::Succeed);
  EXPECT_EQ(pkg->GetPackageVersion(), "4");
}

TEST_F(FaultFixture, WithoutAKeyUnsignedManifestsLoadWithOneWarning) {
  testing_support::LogCapture log;
  Pack("1", {{"a.txt", "one"}});
  auto pkg = InitHost();
  ASSERT_EQ(UpdateTo(*pkg, "1")->Status(), EOperationStatus::Succeed);
  Pack("2", {{"a.txt", "two"}});
  ASSERT_EQ(UpdateTo(*pkg, "2")->Status(), EOperationStatus::Succeed);
  EXPECT_EQ(log.Count("no publisher key is configured"), 1u);
}

TEST_F(FaultFixture, AFailedVersionRequestReportsTheError) {
  auto pkg = InitHost();  // the server folder is empty
  auto version = pkg->RequestPackageVersionAsync(true, 5);
  ASSERT_TRUE(PumpOperation(world_, *version));
  EXPECT_EQ(version->Status(), EOperationStatus::Failed);
  EXPECT_NE(version->Error().find("404"), std::string::npos) << version->Error();
  EXPECT_TRUE(version->PackageVersion().empty());
}

/// Serves a folder and keeps the largest number of requests it was answering at once.
class CountingServer {
 public:
  explicit CountingServer(fs::path root) : root_(std::move(root)) {
    server_.Server().Get(R"(/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        peak_ = std::max(peak_, ++running_);
        ++requests_;
      }
      const std::string name = request.matches[1];
      base::Result<std::string> bytes =
          name.find("..") == std::string::npos ? base::files::ReadAll(root_ / name) : base::Error{"not served"};
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // so that answers overlap
      if (bytes) {
        response.set_content(*bytes, "application/octet-stream");
      } else {
        response.status = 404;
      }
      std::lock_guard lock(mutex_);
      --running_;
    });
    server_.Start();
  }
  std::string BaseUrl() const { return server_.Url(""); }
  int Peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
  }
  int Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  fs::path root_;
  mutable std::mutex mutex_;
  int running_ = 0;
  int peak_ = 0;
  int requests_ = 0;
  testing_support::LoopbackHttpServer server_;  // last: stops before the state its handler uses
};

TEST_F(FaultFixture, ManyFilesArriveVerifiedWithNoMoreTransfersAtOnceThanAsked) {
  // More files than one preparation chunk and than the transfers handed over at a time, so that
  // every stage runs several rounds while the HTTP client holds more than the downloader runs.
  std::map<std::string, std::string> files;
  for (int i = 0; i < 700; ++i)
    files["f/" + std::to_string(i) + ".bin"] = RandomBytes(100 + i, static_cast<unsigned>(i));
  Pack("1", files);
  CountingServer counting(scratch_ / "server");
  auto pkg = ResourceManager::CreatePackage(PACKAGE);
  HostPlayModeParameters parameters;
  parameters.cacheFileSystemParameters = FileSystemParameters::CreateDefaultCacheFileSystemParameters(
      std::make_shared<BasicRemoteServices>(counting.BaseUrl(), counting.BaseUrl()));
  auto init = pkg->InitializeAsync(parameters);
  ASSERT_TRUE(PumpOperation(world_, *init));
  auto manifest = pkg->UpdatePackageManifestAsync("1", 10);
  ASSERT_TRUE(PumpOperation(world_, *manifest));
  ASSERT_EQ(manifest->Status(), EOperationStatus::Succeed) << manifest->Error();

  // The partial files kept open follow the process's descriptor limit: a quarter of it, 512 here.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit before = limit;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2048);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  auto downloader = pkg->CreateResourceDownloader(3, 0);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_EQ(downloader->TotalDownloadCount(), 700);
  int updates = 0;
  std::int64_t lastBytes = 0;
  bool bytesWentBack = false;
  // Partial files are kept open from their preparation to their transfer's end, a bounded number
  // of them at a time, and none stays open once the download is over.
  auto openDescriptors = [] {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
  };
  const std::size_t descriptorsBefore = openDescriptors();
  std::size_t descriptorsPeak = descriptorsBefore;
  downloader->OnDownloadUpdateCallback = [&](const DownloadUpdateData& data) {
    ++updates;
    bytesWentBack = bytesWentBack || data.currentDownloadBytes < lastBytes;
    lastBytes = data.currentDownloadBytes;
    descriptorsPeak = std::max(descriptorsPeak, openDescriptors());
  };
  const int requestsBefore = counting.Requests();
  downloader->BeginDownload();
  ASSERT_TRUE(PumpOperation(world_, *downloader));
  EXPECT_LT(descriptorsPeak - descriptorsBefore, 600u);
  EXPECT_LE(openDescriptors(), descriptorsBefore + 8);  // at most the connections kept for reuse
  ASSERT_EQ(downloader->Status(), EOperationStatus::Succeed) << downloader->Error();
  EXPECT_EQ(counting.Requests() - requestsBefore, 700);  // one request per file
  EXPECT_LE(counting.Peak(), 3);
  EXPECT_EQ(downloader->CurrentDownloadCount(), 700);
  EXPECT_EQ(lastBytes, downloader->TotalDownloadBytes());
  EXPECT_FALSE(bytesWentBack);
  EXPECT_GT(updates, 0);
  EXPECT_EQ(package::PackageStateOf(*pkg).cache->FileCount(), 700u);
  ExpectOnlyVerifiedFilesCached(*pkg);
  // No partial file is left behind.
  std::size_t parts = 0;
  for (const auto& entry : fs::recursive_directory_iterator(package::PackageStateOf(*pkg).cache->Root() / "files")) {
    parts += entry.path().extension() == ".part";
  }
  EXPECT_EQ(parts, 0u);
  EXPECT_EQ(pkg->CreateResourceDownloader(3, 0)->TotalDownloadCount(), 0);
}

}  // namespace
