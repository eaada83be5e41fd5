// A sandbox that follows no links: symbolic links planted where the sandbox keeps its own files
// (by a local app with write access to it) are removed, never written through or cleaned through;
// the files they point to stay as they were, and the package still works.
#include <gtest/gtest.h>

#include <functional>

#include "platform/base/Files.h"
#include "platform/engine/Log.h"
#include "platform/native/DesktopShell.h"
#include "platform/package/CacheLock.h"
#include "support/FaultServer.h"
#include "support/HostPackageFixture.h"
#include "support/LogCapture.h"

namespace {

namespace fs = std::filesystem;
using package::EOperationStatus;
using testing_support::FaultServer;

class LinkFaultTest;

struct LinkCase {
  const char* name;
  /// Where the link is planted, for a package that has version 1 cached.
  std::function<fs::path(LinkFaultTest&)> where;
  /// What then runs over it.
  std::function<void(LinkFaultTest&)> act;
  /// Whether the removal is logged (the writes made on the network thread and on workers remove
  /// the link without a log line of their own).
  bool logged = true;
};

class LinkFaultTest : public testing_support::HostPackageFixture, public testing::WithParamInterface<LinkCase> {
 public:
  void SetUp() override {
    HostPackageFixture::SetUp();
    Pack("1", {{"big.bin", big_}, {"small.txt", "small"}});
    pkg_ = InitHost(server_.BaseUrl());
    ASSERT_EQ(UpdateTo(*pkg_, "1")->Status(), EOperationStatus::Succeed);
  }
  fs::path Cache() const { return pkg_->Cache()->Root(); }
  std::string BigName() const { return ContentName(big_, "big.bin"); }
  using HostPackageFixture::Download;
  using HostPackageFixture::Pack;
  using HostPackageFixture::UpdateTo;
  using HostPackageFixture::world_;

  const std::string big_ = RandomBytes(64 * 1024, 31);
  FaultServer server_{ContentFolder()};
  std::shared_ptr<package::ResourcePackage> pkg_;
};

TEST_P(LinkFaultTest, IsRemovedNotFollowedAndLogged) {
  scratch_.Write("outside/victim.txt", "not the sandbox's");
  const fs::path victim = scratch_ / "outside" / "victim.txt";
  const fs::path link = GetParam().where(*this);
  fs::create_directories(link.parent_path());
  fs::remove_all(link);
  fs::create_symlink(GetParam().name == std::string("FilesFolder") ? victim.parent_path() : victim, link);

  testing_support::LogCapture log;
  GetParam().act(*this);
  EXPECT_EQ(testing_support::ScratchFolder::Read(victim), "not the sandbox's") << "the target is untouched";
  std::error_code ec;
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link, ec))) << "the link is gone";
  if (GetParam().logged) EXPECT_GE(log.Count("removed a symbolic link planted at " + link.string()), 1u);
  ExpectSoundCache(*pkg_);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LinkFaultTest,
    testing::Values(
        LinkCase{"LockFile", [](LinkFaultTest&) { return package::CacheLock::PathIn(engine::Application::PersistentDataPath()); },
                 [](LinkFaultTest&) {
                   auto lock = package::CacheLock::Acquire(engine::Application::PersistentDataPath(), false, nullptr);
                   EXPECT_TRUE(std::holds_alternative<std::unique_ptr<package::CacheLock>>(lock));
                 }},
        LinkCase{"PartialDownload",
                 [](LinkFaultTest& t) { return t.pkg_->Cache()->PartPath(t.BigName()); },
                 [](LinkFaultTest& t) {
                   EXPECT_EQ(t.Download(*t.pkg_->CreateResourceDownloader(4, 0)).status, EOperationStatus::Succeed);
                 },
                 false},
        LinkCase{"TemporaryActiveVersionFile",
                 [](LinkFaultTest& t) { return t.Cache() / "active.version.tmp"; },
                 [](LinkFaultTest& t) {
                   t.Pack("2", {{"big.bin", t.big_}, {"small.txt", "small 2"}});
                   EXPECT_EQ(t.UpdateTo(*t.pkg_, "2")->Status(), EOperationStatus::Succeed);
                 },
                 false},
        LinkCase{"FileInAShard",
                 [](LinkFaultTest& t) { return t.pkg_->Cache()->FilePath("0000000000000000000000000000000000000000000000000000000000000000.bin"); },
                 [](LinkFaultTest& t) {
                   auto clear = t.pkg_->ClearCacheFilesAsync(package::EFileClearMode::ClearUnusedBundleFiles);
                   EXPECT_TRUE(testing_support::PumpOperation(t.world_, *clear));
                 }},
        LinkCase{"FilesFolder", [](LinkFaultTest& t) { return t.Cache() / "files"; },
                 [](LinkFaultTest& t) {
                   auto clear = t.pkg_->ClearCacheFilesAsync(package::EFileClearMode::ClearAllBundleFiles);
                   EXPECT_TRUE(testing_support::PumpOperation(t.world_, *clear));
                   EXPECT_EQ(clear->Error(), "");
                 }},
        LinkCase{"LaunchEventLog",
                 [](LinkFaultTest&) {
                   return fs::path(engine::Application::PersistentDataPath()) / native::DesktopShell::EVENT_LOG_NAME;
                 },
                 [](LinkFaultTest&) {
                   native::DesktopShell shell({}, engine::Application::PersistentDataPath());
                   shell.Report("client_renew", "{}");
                   EXPECT_EQ(testing_support::ScratchFolder::Read(shell.EventLogPath()), "client_renew\t{}\n");
                 }}),
    [](const testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

}  // namespace
