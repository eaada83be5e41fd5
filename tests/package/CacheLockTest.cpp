/*
 * Checks that a sandbox's package cache has one holder at a time, and what a second one is told.
 * The first tests call CacheLock directly, with both holders in this process; the later ones start
 * the host binary as child processes against a local server, usually while the test itself holds
 * the lock. Children report through their exit codes and through standard error files, which the
 * tests poll for expected text. Letting go of the test's own lock is the step that allows the
 * children to go on, so everything about the waiting state is checked before it.
 */
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/cache/CacheLock.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include "tests/support/CacheFolderAudit.h"
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WaitUntil.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using package::CacheLock;
using testing_support::ChildProcess;

using testing_support::RandomBytes;

// Turns a refusal into a test failure and a null pointer, so callers that go on to use the lock
// must check it first. The lock lasts as long as the returned pointer: a call whose result is not
// kept takes the lock and lets it go within the same statement.
std::unique_ptr<CacheLock> Take(const fs::path& sandbox, bool wait = false) {
  auto lock = CacheLock::Acquire(sandbox, wait);
  if (auto* failure = std::get_if<CacheLock::Failure>(&lock)) {
    ADD_FAILURE() << failure->error;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<CacheLock>>(lock));
}

/// `hotlaunch fetch` of the test package; its standard error goes to errorFile.
std::unique_ptr<ChildProcess> Fetch(const std::string& url, const fs::path& sandbox, const fs::path& errorFile,
                                    bool noWait) {
  // exec puts the host in the shell's place, so the child's pid is the host's own, and signals and
  // the exit code belong to it directly. The paths stand in single quotes and must not contain
  // one.
  std::string command = "exec '" + testing_support::HostBinary().string() + "' fetch --package DefaultPackage --from " +
                        url + " --sandbox '" + sandbox.string() + "' --allow-unsigned" + (noWait ? " --no-wait" : "") +
                        " 2>'" + errorFile.string() + "'";
  return std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", command});
}

bool WaitForText(const fs::path& file, const std::string& text) {
  return testing_support::WaitUntil([&] {
    // A file that cannot be read yet counts as text not yet there, so waiting may begin before the
    // child has created it.
    auto bytes = base::files::ReadAll(file);
    return bytes && bytes->find(text) != std::string::npos;
  });
}

/// Whether the kernel lists a blocked flock waiter on the file (a "->" line of /proc/locks that
/// names the file's inode).
bool SomeoneWaitsOn(const fs::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return false;
  // The colon and the space fence the number in: inode 123 must not match a line for 9123 or 1234.
  // The device numbers before the colon are not compared.
  const std::string inode = ":" + std::to_string(status.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
  }
  return false;
}

// A packed package and the server that offers it. scratch is declared before server so that it is
// destroyed after it, and the served folder outlasts the server.
struct Deployment {
  testing_support::ScratchFolder scratch;
  std::map<std::string, std::string> files;
  std::unique_ptr<testing_support::FaultServer> server;

  explicit Deployment(bool slow = false) {
    for (int i = 0; i < 3; ++i) files["big" + std::to_string(i) + ".bin"] = RandomBytes(300 * 1024, 40 + i);
    files["small.txt"] = "small";
    testing_support::PackFiles(scratch / "input", scratch / "server", "DefaultPackage", "1", files);
    server = std::make_unique<testing_support::FaultServer>(scratch / "server");
    if (!slow) return;
    // Faults are set by served name, the content's hash with the file's extension, because that is
    // what a request asks for; the package's own file names would match nothing.
    for (const auto& [location, bytes] : files)
      server->SetFault(ServedName(location, bytes), testing_support::Fault::Slow);
  }
  /// The name under which the server holds a file of the package.
  static std::string ServedName(const std::string& location, const std::string& bytes) {
    return base::ToHex(base::Sha256::Of(bytes)) + "." + package::PackageLayout::ExtensionOf(location);
  }
  fs::path CacheRoot(const fs::path& sandbox) const { return sandbox / "hotlaunch" / "DefaultPackage"; }
  /// Where the i-th of FetchAll's fetches writes its standard error.
  fs::path ErrorFile(int i) const { return scratch / ("err" + std::to_string(i)); }
  /// count fetches of the package into sandbox, started together.
  std::vector<std::unique_ptr<ChildProcess>> FetchAll(int count, const fs::path& sandbox, bool noWait) const {
    std::vector<std::unique_ptr<ChildProcess>> fetches;
    for (int i = 0; i < count; ++i) fetches.push_back(Fetch(server->BaseUrl(), sandbox, ErrorFile(i), noWait));
    return fetches;
  }
};

TEST(CacheLock, ASecondHolderIsRefusedWithTheFirstOnesPidUntilTheFirstLetsGo) {
  testing_support::ScratchFolder scratch;
  auto first = Take(scratch.Path());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Path(), scratch / "hotlaunch" / "cache.lock");
  // flock belongs to the open file, so a second open in this process conflicts like another process.
  auto second = CacheLock::Acquire(scratch.Path(), false);
  auto* failure = std::get_if<CacheLock::Failure>(&second);
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(failure->busy);
  // The holder named in the message is this test process, since the first lock was taken here.
  EXPECT_NE(failure->error.find("is in use by another process (pid " + std::to_string(::getpid()) + ")"),
            std::string::npos)
      << failure->error;
  first.reset();
  EXPECT_TRUE(Take(scratch.Path()));
}

TEST(CacheLock, AWaitingAcquireSaysSoAndGetsTheLockWhenItIsReleased) {
  testing_support::ScratchFolder scratch;
  auto first = Take(scratch.Path());
  ASSERT_TRUE(first);
  const fs::path lockFile = first->Path();
  std::string waitingLine;
  // The first lock goes once the second acquire has said it waits and the kernel holds it blocked
  // on the lock (or once it has given up), however late that is.
  std::promise<void> waiting;
  // Lets the releaser stop polling if Acquire comes back early. The closing !returned in its
  // condition then tells "blocked on the lock" from "gave up", as either one ends the wait.
  std::atomic<bool> returned{false};
  bool said = false, blocked = false;
  std::thread releaser([&] {
    // The wait has a time limit, so even if the second acquire never says that it waits, the first
    // lock is still released below and the test fails on said instead of hanging.
    said = waiting.get_future().wait_for(testing_support::HANG_GUARD) == std::future_status::ready;
    blocked = said && testing_support::WaitUntil([&] { return returned || SomeoneWaitsOn(lockFile); }) && !returned;
    first.reset();
  });
  auto second = CacheLock::Acquire(scratch.Path(), true, [&](const std::string& line) {
    waitingLine = line;
    // A promise can be fulfilled once; a second waiting line from the same Acquire would throw
    // here.
    waiting.set_value();
  });
  returned = true;
  // said and blocked are plain bools written by the releaser, so they may be read only after the
  // join.
  releaser.join();
  EXPECT_TRUE(said) << "the second acquire did not say it waits";
  EXPECT_TRUE(blocked) << "the second acquire did not block on the lock";
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<CacheLock>>(second));
  EXPECT_NE(waitingLine.find("waiting for it to finish"), std::string::npos) << waitingLine;
}

TEST(CacheLock, AnUnwritableSandboxIsAClearErrorNotABusyOne) {
  testing_support::ScratchFolder scratch;
  scratch.Write("file", "not a folder");
  // The sandbox path names a regular file, so no folder can be made beneath it and the attempt
  // fails before there is a lock to contend for.
  auto lock = CacheLock::Acquire(scratch / "file", false);
  auto* failure = std::get_if<CacheLock::Failure>(&lock);
  ASSERT_NE(failure, nullptr);
  EXPECT_FALSE(failure->busy);
  EXPECT_NE(failure->error.find("cannot create the package cache folder"), std::string::npos) << failure->error;
}

TEST(CacheLockProcesses, FetchesStartedTogetherWaitForTheHolderThenRunOneAtATime) {
  Deployment deployment;
  const fs::path sandbox = deployment.scratch / "sandbox";
  auto held = Take(sandbox);
  ASSERT_TRUE(held);
  auto fetches = deployment.FetchAll(6, sandbox, /*noWait=*/false);
  for (int i = 0; i < 6; ++i) {
    // Each of the six must have said that it waits before the lock is released; otherwise a late
    // starter could find it free and the test would not show a queue.
    EXPECT_TRUE(WaitForText(deployment.ErrorFile(i), "is in use by another process (pid " + std::to_string(::getpid()) +
                                                         "); waiting for it to finish"))
        << "fetch " << i << " did not say it waits";
  }
  // While the lock is held nobody has touched the cache.
  EXPECT_FALSE(fs::exists(deployment.CacheRoot(sandbox) / "files"));
  held.reset();
  for (auto& fetch : fetches) EXPECT_EQ(fetch->Wait(), 0);
  EXPECT_EQ(testing_support::AuditCacheFolder(deployment.CacheRoot(sandbox), {"1"}), std::vector<std::string>{});
  EXPECT_EQ(testing_support::ActiveVersion(deployment.CacheRoot(sandbox)), "1");
  // Only the first of them downloaded: each file was fetched once.
  for (const auto& [location, bytes] : deployment.files) {
    // Six fetches ran, yet each file was requested once: the other five found the cache already
    // filled when their turn came.
    EXPECT_EQ(deployment.server->Requests(Deployment::ServedName(location, bytes)), 1) << location;
  }
}

TEST(CacheLockProcesses, NoWaitFetchesAndHostsExitAtOnceWithAClearError) {
  Deployment deployment;
  const fs::path sandbox = deployment.scratch / "sandbox";
  auto held = Take(sandbox);
  ASSERT_TRUE(held);
  auto fetches = deployment.FetchAll(4, sandbox, /*noWait=*/true);
  deployment.scratch.Write("project/app.json", "{}");
  // The host's run command contends for the same lock as fetch, so it is started against the same
  // sandbox and must give up with the same exit code, 4.
  ChildProcess host({"/bin/sh", "-c",
                     "exec '" + testing_support::HostBinary().string() +
                         "' run --headless --fast --no-wait --project '" + (deployment.scratch / "project").string() +
                         "' --sandbox '" + sandbox.string() + "' 2>'" + (deployment.scratch / "host.err").string() +
                         "'"});
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(fetches[i]->Wait(), 4);
    auto error = base::files::ReadAll(deployment.ErrorFile(i));
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("is in use by another process (pid " + std::to_string(::getpid()) + "); exiting (--no-wait)"),
              std::string::npos)
        << *error;
  }
  EXPECT_EQ(host.Wait(), 4);
  EXPECT_NE(base::files::ReadAll(deployment.scratch / "host.err").ValueOr("").find("exiting (--no-wait)"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(deployment.CacheRoot(sandbox) / "files"));

  held.reset();
  // This fetch does not wait either, so its exit code 0 also shows that the refused processes left
  // nothing locked.
  auto after = Fetch(deployment.server->BaseUrl(), sandbox, deployment.scratch / "after.err", true);
  EXPECT_EQ(after->Wait(), 0);
  EXPECT_EQ(testing_support::AuditCacheFolder(deployment.CacheRoot(sandbox), {"1"}), std::vector<std::string>{});
}

TEST(CacheLockProcesses, TheLockOfAKilledHolderIsTakenOverAndItsPartialFilesResumed) {
  Deployment deployment(/*slow=*/true);
  const fs::path sandbox = deployment.scratch / "sandbox";
  const fs::path lockFile = CacheLock::PathIn(sandbox);
  {
    auto holderProcess = Fetch(deployment.server->BaseUrl(), sandbox, deployment.scratch / "holder.err", true);
    ChildProcess& holder = *holderProcess;
    // The shell execs the host, so the lock names the child's own pid.
    ASSERT_TRUE(WaitForText(lockFile, std::to_string(holder.Pid()) + "\n"));
    // Wait until it is inside its download, then kill it without warning.
    const bool partial = testing_support::WaitUntil([&] {
      // Before the download starts the folders may be missing, and entries can vanish during the
      // walk. Either error ends this pass quietly, and the next poll starts a new one.
      std::error_code ec;
      for (fs::recursive_directory_iterator it(sandbox, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".part") return true;
      }
      return false;
    });
    ASSERT_TRUE(partial) << "the download never got under way";
    holder.Signal(SIGKILL);
    // Death by a signal is reported as 128 plus its number, 137 for SIGKILL. Waiting for the end
    // also matters for what follows: the kernel drops the lock once the dead process's files are
    // closed.
    EXPECT_EQ(holder.Wait(), 128 + SIGKILL);
  }
  // The killed holder's pid is still written in the file, but the lock died with it.
  EXPECT_TRUE(Take(sandbox));
  deployment.server->ClearFaults();
  // The lock taken just above was let go in its own statement. Without that, this fetch, which
  // does not wait, would exit at once instead of resuming.
  auto next = Fetch(deployment.server->BaseUrl(), sandbox, deployment.scratch / "next.err", true);
  EXPECT_EQ(next->Wait(), 0) << base::files::ReadAll(deployment.scratch / "next.err").ValueOr("");
  EXPECT_EQ(testing_support::AuditCacheFolder(deployment.CacheRoot(sandbox), {"1"}), std::vector<std::string>{});
}

}  // namespace
