// A cache that repairs itself: cached files whose bytes went bad after they were stored are
// dropped, logged with their asset path and downloaded again in the same launch: the files the
// launch loads first by the update stage, any other when it is loaded.
#include <gtest/gtest.h>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/package/PackageStateOf.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include "tests/support/FaultServer.h"
#include "tests/support/HostPackageFixture.h"
#include "tests/support/LogCapture.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using package::EOperationStatus;
using testing_support::FaultServer;

class RepairFaultTest : public testing_support::HostPackageFixture {
 protected:
  void SetUp() override {
    HostPackageFixture::SetUp();
    Pack("1", {{"Hotfix.dll", module_}, {"art/logo.bin", art_}, {"text/news.txt", "news"}});
  }

  /// Changes one byte of a cached file in place, as bit rot or another writer would.
  void Damage(const package::ResourcePackage& pkg, const std::string& bytes, const std::string& location) {
    const fs::path path = package::PackageStateOf(pkg).cache->FilePath(ContentName(bytes, location));
    std::string damaged = *base::files::ReadAll(path);
    damaged[damaged.size() / 2] ^= 0x20;
    ASSERT_TRUE(base::files::WriteAtomically(path, damaged));
  }

  const std::string module_ = RandomBytes(96 * 1024, 21);
  const std::string art_ = RandomBytes(128 * 1024, 22);
  FaultServer server_{ContentFolder()};
};

TEST_F(RepairFaultTest, ADamagedModuleAndADamagedArtFileAreFetchedAgainInTheSameLaunch) {
  auto pkg = InitHost(server_.BaseUrl());
  pkg->SetLaunchFiles({"Hotfix.dll"});
  ASSERT_EQ(UpdateTo(*pkg, "1")->Status(), EOperationStatus::Succeed);
  ASSERT_EQ(Download(*pkg->CreateResourceDownloader(4, 0)).status, EOperationStatus::Succeed);
  Damage(*pkg, module_, "Hotfix.dll");
  Damage(*pkg, art_, "art/logo.bin");

  // The next launch: its update stage finds the module damaged and its downloader fetches it.
  testing_support::LogCapture log;
  ASSERT_EQ(UpdateTo(*pkg, "1")->Status(), EOperationStatus::Succeed);
  EXPECT_EQ(log.Count("the cached file of asset Hotfix.dll does not match its size and SHA-256; dropped"), 1u);
  auto downloader = pkg->CreateResourceDownloader(4, 0);
  EXPECT_EQ(downloader->TotalDownloadCount(), 1) << "the module, and only it, is fetched again";
  ASSERT_EQ(Download(*downloader).status, EOperationStatus::Succeed);
  auto module = pkg->LoadAssetAsync<engine::TextAsset>("Hotfix.dll");
  ASSERT_TRUE(testing_support::PumpOperation(world_, *module));
  ASSERT_EQ(module->Status(), EOperationStatus::Succeed) << module->Error();
  EXPECT_EQ(module->AssetObject()->Text(), module_);

  // The art file fails its check when it loads: dropped, logged with its asset path, fetched again.
  const int before = server_.Requests("/" + ContentName(art_, "art/logo.bin"));
  auto art = pkg->LoadAssetAsync<engine::TextAsset>("art/logo.bin");
  ASSERT_TRUE(testing_support::PumpOperation(world_, *art));
  ASSERT_EQ(art->Status(), EOperationStatus::Succeed) << art->Error();
  EXPECT_EQ(art->AssetObject()->Text(), art_);
  EXPECT_EQ(log.Count("the cached file of asset art/logo.bin is damaged"), 1u);
  EXPECT_EQ(server_.Requests("/" + ContentName(art_, "art/logo.bin")), before + 1);
  EXPECT_FALSE(package::PackageStateOf(*pkg).cache->Contains(ContentName(art_, "art/logo.bin")))
      << "the damaged copy is gone";
  ExpectSoundCache(*pkg);

  // And the next download stores it anew.
  EXPECT_EQ(Download(*pkg->CreateResourceDownloader(4, 0)).status, EOperationStatus::Succeed);
  EXPECT_TRUE(AllCached(*pkg));
  ExpectSoundCache(*pkg);
}

}  // namespace
