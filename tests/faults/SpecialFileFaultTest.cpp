// A sandbox whose files are not files: a FIFO, a socket, a device, a folder or a sparse file of
// 64 GiB planted (by a local app with write access to it) where the sandbox keeps one of its own
// files. Nothing blocks on it and nothing reads it whole: each is damage, removed with one line in
// the log (a sparse giant only where it would be read), and the package goes on as for a damaged
// file. Each row ends with a sound cache and the package still working.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <tuple>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/engine/Preferences.h>
#include <hotlaunch/platform/native/DesktopShell.h>
#include <hotlaunch/platform/package/PackageStateOf.h>
#include <hotlaunch/platform/package/cache/CacheLock.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/cache/LaunchJournal.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/trust/TrustFloors.h>
#include "tests/faults/CachedVersionFixture.h"
#include "tests/support/FaultServer.h"
#include "tests/support/HostPackageFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using package::EOperationStatus;
using testing_support::FaultServer;

/// What is planted.
enum class Planted { Fifo, Socket, Device, Folder, SparseGiant };

// The result becomes the tail of a generated test name, so it may hold only letters, digits and
// underscores. The switch has no default, which lets the compiler warn when a new kind is added
// without a name.
std::string NameOf(Planted planted) {
  switch (planted) {
    case Planted::Fifo:
      return "Fifo";
    case Planted::Socket:
      return "Socket";
    case Planted::Device:
      return "Device";
    case Planted::Folder:
      return "Folder";
    case Planted::SparseGiant:
      return "SparseGiant";
  }
  // Reached only by a value that is none of the enumerators; it gives every path a return.
  return "";
}

// 64 * 2^30 = 68,719,476,736 bytes. The 64 is made an off_t before the shift because the result
// does not fit a 32-bit int.
constexpr off_t GIANT = off_t{64} << 30;

/// Puts the planted thing at path; false (with why) when this machine does not allow it.
bool Plant(Planted planted, const fs::path& path, std::string& why) {
  // mkfifo, mknod and bind all fail on a name that exists, so whatever the sandbox keeps here goes
  // first. The parent may not exist yet, as for a file that is not stored so far.
  fs::create_directories(path.parent_path());
  fs::remove_all(path);
  switch (planted) {
    case Planted::Fifo:
      // Opening a FIFO to read it blocks until somebody opens it for writing, and here nobody ever
      // does.
      return ::mkfifo(path.c_str(), 0644) == 0;
    case Planted::Socket: {
      // Bound by its name alone from its folder: a socket's path is limited to 107 bytes.
      const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
      // Keeps the current working folder as a descriptor, so that fchdir can return to it after
      // the chdir below.
      const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = path.filename().string();
      // std::string::copy writes no terminator. The zeroed address supplies it, and the limit of
      // one less than the array leaves the last byte zero even for a name that has to be cut.
      name.copy(address.sun_path, sizeof address.sun_path - 1);
      // The checks run left to right: without a descriptor to come back by, the working folder is
      // never changed. bind then creates the socket's file under its bare name in the folder just
      // entered.
      const bool bound = socket >= 0 && here >= 0 && ::chdir(path.parent_path().c_str()) == 0 &&
                         ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      if (here >= 0) {
        // The working folder belongs to the whole process, so it is put back even when bind
        // failed; otherwise later relative paths would resolve beneath the sandbox.
        EXPECT_EQ(::fchdir(here), 0);
        ::close(here);
      }
      // Closing the descriptor does not remove the name: the socket's file stays at path with
      // nobody listening behind it.
      if (socket >= 0) ::close(socket);
      return bound;
    }
    case Planted::Device:
      // /dev/zero's numbers: an endless read, were it read.
      if (::mknod(path.c_str(), S_IFCHR | 0644, ::makedev(1, 5)) == 0) return true;
      // Making a device file takes a privilege that ordinary users and many containers lack. The
      // reason is read from errno right after the failed call, and the caller skips the row with
      // it.
      why = std::string("this machine makes no device files here: ") + std::strerror(errno);
      return false;
    case Planted::Folder:
      // The folder is given content because an empty one could be cleared by a plain remove; this
      // one goes only by a recursive removal.
      fs::create_directories(path / "inner");
      return static_cast<bool>(
          base::files::WriteAtomically(path / "inner" / "file.txt", "in a folder where a file belongs"));
    case Planted::SparseGiant: {
      // ftruncate sets the length without writing data, so the file takes next to no disk space
      // where the file system supports holes. It is a regular file, so a check of the file type
      // lets it pass and only a size limit can stop it.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const bool made = fd >= 0 && ::ftruncate(fd, GIANT) == 0;
      if (fd >= 0) ::close(fd);
      return made;
    }
  }
  return false;
}

// Declared ahead because the two types need each other: the functions in PlaceCase take the
// fixture, and the fixture's parameter type contains PlaceCase.
class SpecialFileFaultTest;

// One place under test. Its where runs after SetUp, so it can ask the live package for paths, and
// act runs once the thing is planted. A row that leaves giant out expects the giant to be removed
// and logged.
struct PlaceCase {
  // Becomes the first part of the test name. The test body also compares it with "ContentFile" to
  // choose the expected log line, so renaming that row changes what is checked.
  const char* name;
  /// Where the thing is planted, for a package that has version 1 cached.
  std::function<fs::path(SpecialFileFaultTest&)> where;
  /// What then runs over it.
  std::function<void(SpecialFileFaultTest&)> act;
  /// What a sparse giant there is to the sandbox.
  enum class Giant {
    ReadWhole,     // a file read whole: it is removed as damaged, with its line
    StartedAgain,  // a partial file longer than the file: the download starts it from zero
    OnlyOpened,    // a file never read (a lock, a log appended to): it may stay
  } giant = Giant::ReadWhole;
};

class SpecialFileFaultTest : public testing_support::CachedVersionFixture,
                             public testing::WithParamInterface<std::tuple<PlaceCase, Planted>> {
 public:
  // A fatal assertion inside CacheVersion1 leaves only that function, hence the check before going
  // on. The download then completes version 1, so that each row starts from a full cache.
  void SetUp() override {
    HostPackageFixture::SetUp();
    CacheVersion1();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Download(*pkg_->CreateResourceDownloader(4, 0)).status, EOperationStatus::Succeed);
  }
  /// Version 2 on the server, and the update to it.
  void UpdateTo2() {
    // Only the update runs here; a row that also wants the files of version 2 must download them
    // itself, as the CacheJournal row does.
    Pack("2", {{"big.bin", big_}, {"small.txt", "small 2"}});
    EXPECT_EQ(UpdateTo(*pkg_, "2")->Status(), EOperationStatus::Succeed);
  }
};

// Plants the thing, runs the row's action over it, then checks what is left at the place, how
// often the removal was logged and whether the cache is sound. An action that blocked would never
// reach those checks.
TEST_P(SpecialFileFaultTest, IsRemovedNeverBlockedOnAndThePackageGoesOn) {
  const auto& [place, planted] = GetParam();
  // Resolved before planting, while the package still has its files intact.
  const fs::path path = place.where(*this);
  const bool giant = planted == Planted::SparseGiant;
  if (giant && place.giant == PlaceCase::Giant::OnlyOpened) GTEST_SKIP() << "only opened there, never read";
  std::string why;
  if (!Plant(planted, path, why)) GTEST_SKIP() << why;

  // Capturing starts after planting and before the action, so the count below covers just what the
  // action, and the flush after it, logged.
  testing_support::LogCapture log;
  place.act(*this);
  package::LogPlantedLinks();  // what blocking calls made on this thread met

  std::error_code ec;
  // symlink_status does not follow links, so a link left behind would count as something that is
  // no regular file. With the error code, a missing path is reported as a status and does not
  // throw.
  const fs::file_status status = fs::symlink_status(path, ec);
  EXPECT_TRUE(!fs::exists(status) || fs::is_regular_file(status))
      << "something that is no regular file stays at " << path;
  // The action may have written a new file at this place. The bound of 1 MiB (1,048,576 bytes)
  // tells such a file from the planted 64 GiB.
  if (fs::is_regular_file(status)) {
    EXPECT_LT(fs::file_size(path), 1u << 20) << "the giant stays at " << path;
  }
  // For the Preferences row this gives "prefs.json in the sandbox".
  const std::string relative = path.lexically_relative(Sandbox()).string() + " in the sandbox";
  // A FIFO at that place must log " planted at prefs.json in the sandbox where a regular file
  // belongs". A giant has two wordings: the content file is named by its full path with its
  // 68719476736 bytes, other places by their relative path. Both fragments stop before the limit,
  // so the test does not depend on its value. The name is compared as a std::string, since
  // comparing two char pointers would compare addresses.
  const std::string line =
      planted != Planted::SparseGiant ? " planted at " + relative + " where a regular file belongs"
      : place.name == std::string("ContentFile")
          ? "removed " + path.string() + ": it held " + std::to_string(GIANT) + " bytes, more than the "
          : "removed " + relative + ": it held more than the ";
  // A giant partial file is left out, because the download may start it again without a removal
  // line. For the rest the count must be exactly one: none means a silent removal, two means the
  // same damage was reported again.
  if (!giant || place.giant == PlaceCase::Giant::ReadWhole) {
    EXPECT_EQ(log.Count(line), 1u) << line;
  }
  ExpectSoundCache(*pkg_);
}

// 12 places times 5 kinds make 60 tests. The giant is skipped for the lock file and the event log,
// and devices are skipped where mknod is refused.
INSTANTIATE_TEST_SUITE_P(
    Faults, SpecialFileFaultTest,
    testing::Combine(
        testing::Values(
            PlaceCase{"LockFile",
                      [](SpecialFileFaultTest&) { return package::CacheLock::PathIn(SpecialFileFaultTest::Sandbox()); },
                      [](SpecialFileFaultTest&) {
                        // Acquire returns a variant; holding the pointer means that the lock was
                        // really obtained at the place just cleared.
                        auto lock = package::CacheLock::Acquire(SpecialFileFaultTest::Sandbox(), false, nullptr);
                        EXPECT_TRUE(std::holds_alternative<std::unique_ptr<package::CacheLock>>(lock));
                      },
                      PlaceCase::Giant::OnlyOpened},
            PlaceCase{
                "PartialDownload",
                [](SpecialFileFaultTest& t) { return package::PackageStateOf(*t.pkg_).cache->PartPath(t.BigName()); },
                [](SpecialFileFaultTest& t) {
                  // The cached file goes, so that the download resumes from the partial file.
                  fs::remove(package::PackageStateOf(*t.pkg_).cache->FilePath(t.BigName()));
                  t.LoadAndDownload();
                },
                PlaceCase::Giant::StartedAgain},
            PlaceCase{
                "ContentFile",
                [](SpecialFileFaultTest& t) { return package::PackageStateOf(*t.pkg_).cache->FilePath(t.BigName()); },
                [](SpecialFileFaultTest& t) { t.LoadAndDownload(); }},
            PlaceCase{
                "ActiveVersionFile",
                [](SpecialFileFaultTest& t) { return package::PackageStateOf(*t.pkg_).cache->ActiveVersionPath(); },
                [](SpecialFileFaultTest& t) {
                  auto loaded = package::CacheStore::ReadRecordBlocking(t.Cache());
                  (void)loaded;
                  // The size limit makes the giant fail as too large instead of being read into
                  // memory.
                  auto text = base::files::ReadAll(package::PackageStateOf(*t.pkg_).cache->ActiveVersionPath(),
                                                   package::PackageLayout::MAX_VERSION_FILE_BYTES);
                  // No planted kind may pass for a version. The update that follows must succeed
                  // without a readable active version.
                  EXPECT_FALSE(text);
                  t.UpdateTo2();
                }},
            PlaceCase{"CacheRecord", [](SpecialFileFaultTest& t) { return t.Cache() / "cache.record"; },
                      [](SpecialFileFaultTest& t) { t.LoadAndDownload(); }},
            PlaceCase{"CacheJournal", [](SpecialFileFaultTest& t) { return t.Cache() / "cache.journal"; },
                      [](SpecialFileFaultTest& t) {
                        // Download, update and second download follow each other, so the package
                        // has to get through all three after the journal was lost.
                        t.LoadAndDownload();
                        t.UpdateTo2();
                        EXPECT_EQ(t.Download(*t.pkg_->CreateResourceDownloader(4, 0)).status,
                                  EOperationStatus::Succeed);
                      }},
            PlaceCase{"LaunchJournal",
                      [](SpecialFileFaultTest& t) { return package::LaunchJournal::PathIn(t.Cache()); },
                      [](SpecialFileFaultTest& t) {
                        auto read = package::LaunchJournal::ReadBlocking(t.Cache());
                        // Removed as it was found: none at all, or one too large to be a journal.
                        EXPECT_TRUE(read ? *read == package::LaunchJournal() : read.Kind() == base::ErrorKind::TooLarge)
                            << read.ErrorText();
                        // A failed read is replaced by an empty journal, so the write is tried in
                        // either case and shows that the place can be used again.
                        EXPECT_TRUE(package::LaunchJournal::WriteBlocking(t.Cache(), read.ValueOr({}), "open").Ok());
                      }},
            PlaceCase{"TrustFloors",
                      [](SpecialFileFaultTest& t) { return t.Cache() / package::TrustFloors::FILE_NAME; },
                      [](SpecialFileFaultTest& t) {
                        auto loaded = package::TrustFloors::Load(t.Cache());
                        // Load must report the failure and not pass the damage off as empty
                        // floors. Storing a default object afterwards shows that the place accepts
                        // a file again.
                        EXPECT_FALSE(loaded) << "damaged";
                        EXPECT_TRUE(package::TrustFloors{}.Store(t.Cache()).Ok());
                      }},
            PlaceCase{"StoredManifest",
                      [](SpecialFileFaultTest& t) {
                        // Version 2 is not packed yet, so the thing waits where the update will
                        // want to store its new manifest.
                        return package::PackageStateOf(*t.pkg_).cache->ManifestFolder() /
                               package::PackageLayout::ManifestFileName("DefaultPackage", "2");
                      },
                      [](SpecialFileFaultTest& t) { t.UpdateTo2(); }},
            PlaceCase{"StoredSignature",
                      [](SpecialFileFaultTest& t) {
                        return package::PackageStateOf(*t.pkg_).cache->ManifestFolder() /
                               package::PackageLayout::SignatureFileName("DefaultPackage", "1");
                      },
                      [](SpecialFileFaultTest& t) {
                        const fs::path folder = package::PackageStateOf(*t.pkg_).cache->ManifestFolder();
                        const std::string name = package::PackageLayout::SignatureFileName("DefaultPackage", "1");
                        auto read =
                            base::files::ReadAll(folder / name, package::PackageLayout::MAX_SIGNATURE_FILE_BYTES);
                        // The signature belongs to version 1, which is already cached. Its loss
                        // must be noticed here and must not stop the update to version 2.
                        EXPECT_FALSE(read);
                        t.UpdateTo2();
                      }},
            PlaceCase{"LaunchEventLog",
                      [](SpecialFileFaultTest&) {
                        return SpecialFileFaultTest::Sandbox() / native::DesktopShell::EVENT_LOG_NAME;
                      },
                      [](SpecialFileFaultTest&) {
                        native::DesktopShell shell({}, SpecialFileFaultTest::Sandbox());
                        shell.Report("client_renew", "{}");
                        // The exact match shows that the log is a new file holding this single
                        // event: its name, a tab, the payload and a newline.
                        EXPECT_EQ(testing_support::ScratchFolder::Read(shell.EventLogPath()), "client_renew\t{}\n");
                      },
                      PlaceCase::Giant::OnlyOpened},
            PlaceCase{"Preferences",
                      [](SpecialFileFaultTest&) { return SpecialFileFaultTest::Sandbox() / "prefs.json"; },
                      [](SpecialFileFaultTest&) {
                        // Getting the fallback 7 shows that nothing was read from the planted
                        // thing.
                        EXPECT_EQ(engine::Preferences::GetInt("launches", 7), 7);
                        engine::Preferences::SetInt("launches", 1);
                      }}),
        testing::Values(Planted::Fifo, Planted::Socket, Planted::Device, Planted::Folder, Planted::SparseGiant)),
    [](const testing::TestParamInfo<std::tuple<PlaceCase, Planted>>& info) {
      // The LockFile row with a FIFO becomes "LockFileFifo". GoogleTest needs these names to be
      // unique within the suite.
      return std::string(std::get<0>(info.param).name) + NameOf(std::get<1>(info.param));
    });

/// A place of the sandbox that `hotlaunch fetch` opens, for a sandbox that holds version 1 and a
/// server that offers version 2.
struct FetchPlace {
  const char* name;
  // "<fresh>" stands for a content name that is known only when the test runs, and the test
  // replaces it.
  const char* path;  // beneath the sandbox
};

// Runs the real host binary as a child process, so each fetch starts with nothing in memory and
// knows only what the sandbox and the server hold.
class SpecialFileFetchFaultTest : public testing::TestWithParam<std::tuple<FetchPlace, Planted>> {
 protected:
  /// One fetch of the sandbox: its exit code and its last line on standard output.
  std::pair<int, std::string> Fetch() {
    testing_support::ChildProcess fetch({testing_support::HostBinary().string(), "fetch", "--package", "DefaultPackage",
                                         "--from", server_.BaseUrl(), "--sandbox", (scratch_ / "sandbox").string(),
                                         "--retries", "1", "--allow-unsigned"});
    // The output is read to its end before Wait, so the child cannot hang on a full pipe; the last
    // line read is kept.
    std::string last;
    while (auto line = fetch.ReadLine()) last = *line;
    // A child without an exit code yields -1, which fails the callers' check for 0.
    return {fetch.Wait().value_or(-1), last};
  }

  testing_support::ScratchFolder scratch_;
  // Built from scratch_, so it must stay declared after it; it is also destroyed first, while its
  // folder still exists.
  testing_support::FaultServer server_{scratch_ / "server"};
};

TEST_P(SpecialFileFetchFaultTest, EndsWithTheFetchDoneAndTheNextFetchFindsItAllInPlace) {
  const auto& [place, planted] = GetParam();
  testing_support::PackFiles(scratch_ / "in1", scratch_ / "server", "DefaultPackage", "1",
                             {{"big.bin", testing_support::RandomBytes(256 * 1024, 5)}, {"small.txt", "one"}});
  ASSERT_EQ(Fetch().first, 0);
  // The seed differs from version 1's (6 against 5), so big.bin gets new content, a new hash and a
  // new cache path, and the second fetch really has to download it.
  const std::string fresh = testing_support::RandomBytes(256 * 1024, 6);
  testing_support::PackFiles(scratch_ / "in2", scratch_ / "server", "DefaultPackage", "2",
                             {{"big.bin", fresh}, {"small.txt", "two"}});
  std::string path = place.path;
  const std::string freshName = base::ToHex(base::Sha256::Of(fresh)) + ".bin";
  // The 7 is the length of "<fresh>". For a hash that begins with "ab" the path becomes
  // files/ab/ab....bin, and a ".part" behind the placeholder stays. Paths without it are used as
  // they are.
  if (const auto at = path.find("<fresh>"); at != std::string::npos)
    path.replace(at, 7, freshName.substr(0, 2) + "/" + freshName);
  std::string why;
  if (!Plant(planted, scratch_ / "sandbox" / path, why)) GTEST_SKIP() << why;

  const auto [status, closing] = Fetch();
  EXPECT_EQ(status, 0) << closing;
  EXPECT_NE(closing.find("fetched DefaultPackage 2:"), std::string::npos) << closing;
  std::error_code ec;
  const fs::file_status left = fs::symlink_status(scratch_ / "sandbox" / path, ec);
  EXPECT_TRUE(!fs::exists(left) || fs::is_regular_file(left)) << "something that is no regular file stays at " << path;
  // The next fetch has nothing left to do.
  const auto [again, summary] = Fetch();
  EXPECT_EQ(again, 0) << summary;
  // "0 files" shows that the fetch before stored everything for good, including what belongs at
  // the planted place.
  EXPECT_NE(summary.find("fetched DefaultPackage 2: 0 files"), std::string::npos) << summary;
}

// 8 places times 4 kinds make 32 tests; the sparse giant is not among them.
INSTANTIATE_TEST_SUITE_P(
    Faults, SpecialFileFetchFaultTest,
    testing::Combine(testing::Values(FetchPlace{"LockFile", "hotlaunch/cache.lock"},
                                     FetchPlace{"CacheRecord", "hotlaunch/DefaultPackage/cache.record"},
                                     FetchPlace{"CacheJournal", "hotlaunch/DefaultPackage/cache.journal"},
                                     FetchPlace{"ActiveVersionFile", "hotlaunch/DefaultPackage/active.version"},
                                     FetchPlace{"StoredManifest",
                                                "hotlaunch/DefaultPackage/manifests/DefaultPackage_2.manifest"},
                                     FetchPlace{"ManifestDownload",
                                                "hotlaunch/DefaultPackage/manifests/DefaultPackage_2.manifest.part"},
                                     FetchPlace{"PartialDownload", "hotlaunch/DefaultPackage/files/<fresh>.part"},
                                     FetchPlace{"ContentFile", "hotlaunch/DefaultPackage/files/<fresh>"}),
                     testing::Values(Planted::Fifo, Planted::Socket, Planted::Device, Planted::Folder)),
    [](const testing::TestParamInfo<std::tuple<FetchPlace, Planted>>& info) {
      return std::string(std::get<0>(info.param).name) + NameOf(std::get<1>(info.param));
    });

}  // namespace
