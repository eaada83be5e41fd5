#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/package/PackageStateOf.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include "tests/support/FaultServer.h"
#include "tests/support/HostPackageFixture.h"

namespace hotlaunch::testing_support {

/// A package in host play mode with version 1 (a big file and a small one) in its cache, from a
/// fault server: what the sandbox fault tests plant their damage beside.
class CachedVersionFixture : public HostPackageFixture {
 public:
  /// Packs version 1, initializes the package and updates it to version 1.
  void CacheVersion1() {
    Pack("1", {{"big.bin", big_}, {"small.txt", "small"}});
    pkg_ = InitHost(server_.BaseUrl());
    ASSERT_EQ(UpdateTo(*pkg_, "1")->Status(), package::EOperationStatus::Succeed);
  }
  std::filesystem::path Cache() const { return package::PackageStateOf(*pkg_).cache->Root(); }
  static std::filesystem::path Sandbox() { return engine::Application::PersistentDataPath(); }
  std::string BigName() const { return ContentName(big_, "big.bin"); }
  /// The cache read again from its folder, and whatever it lacks fetched again: a launch after
  /// the sandbox was damaged.
  void LoadAndDownload() {
    auto loaded = package::CacheStore::LoadBlocking(Cache());
    ASSERT_TRUE(loaded) << loaded.ErrorText();
    package::PackageStateOf(*pkg_).cache->Adopt(std::move(*loaded));
    EXPECT_EQ(Download(*pkg_->CreateResourceDownloader(4, 0)).status, package::EOperationStatus::Succeed);
  }
  using HostPackageFixture::Download;
  using HostPackageFixture::Pack;
  using HostPackageFixture::UpdateTo;
  using HostPackageFixture::world_;

  const std::string big_ = RandomBytes(64 * 1024, 31);
  FaultServer server_{ContentFolder()};
  std::shared_ptr<package::ResourcePackage> pkg_;
};

}  // namespace hotlaunch::testing_support
