#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/package/PackageStateOf.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/transfer/ResourceDownloader.h>
#include "tests/support/CacheAudit.h"
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"

namespace hotlaunch::testing_support {

/// A package in host play mode with a sandbox and a content folder (scratch/server) that a test's
/// server serves; the fault tests build on it.
class HostPackageFixture : public ::testing::Test {
 protected:
  static constexpr const char* PACKAGE = "DefaultPackage";

  void SetUp() override {
    engine::HostEmulation::SetPersistentDataPath((scratch_ / "sandbox").string());
    engine::HostEmulation::SetStreamingAssetsPath((scratch_ / "streaming").string());
    package::ResourceManager::Initialize();
  }

  static std::string RandomBytes(std::size_t size, unsigned seed) { return testing_support::RandomBytes(size, seed); }

  /// The content file name of bytes stored under location.
  static std::string ContentName(const std::string& bytes, const std::string& location) {
    const std::string extension = package::PackageLayout::ExtensionOf(location);
    return base::ToHex(base::Sha256::Of(bytes)) + (extension.empty() ? "" : "." + extension);
  }

  std::filesystem::path ContentFolder() const { return scratch_ / "server"; }

  /// Packs the files as version into the content folder, signed when a key is given.
  void Pack(const std::string& version, const std::map<std::string, std::string>& files,
            std::optional<std::string> secretKeyPem = std::nullopt) {
    PackFiles(scratch_ / "input", ContentFolder(), PACKAGE, version, files, std::move(secretKeyPem));
  }

  std::shared_ptr<package::ResourcePackage> InitHost(const std::string& mainBase, const std::string& fallbackBase) {
    auto pkg = package::ResourceManager::CreatePackage(PACKAGE);
    package::HostPlayModeParameters parameters;
    parameters.cacheFileSystemParameters = package::FileSystemParameters::CreateDefaultCacheFileSystemParameters(
        std::make_shared<package::BasicRemoteServices>(mainBase, fallbackBase));
    auto init = pkg->InitializeAsync(parameters);
    EXPECT_TRUE(PumpOperation(world_, *init));
    EXPECT_EQ(init->Status(), package::EOperationStatus::Succeed) << init->Error();
    return pkg;
  }
  std::shared_ptr<package::ResourcePackage> InitHost(const std::string& base) { return InitHost(base, base); }

  std::shared_ptr<package::UpdatePackageManifestOperation> UpdateTo(package::ResourcePackage& pkg,
                                                                    const std::string& version) {
    auto manifest = pkg.UpdatePackageManifestAsync(version, 5);
    EXPECT_TRUE(PumpOperation(world_, *manifest));
    return manifest;
  }

  /// How one download run ended: its status and every error the user was told of.
  struct Run {
    package::EOperationStatus status = package::EOperationStatus::None;
    std::string error;
    std::vector<package::DownloadErrorData> errors;
  };
  /// A run with the shipped least rate and window, unless a window is given.
  Run Download(package::ResourceDownloaderOperation& downloader,
               std::optional<std::chrono::seconds> rateWindow = std::nullopt) {
    Run run;
    downloader.SetTransferTimeouts(std::chrono::seconds(5), rateWindow);
    downloader.OnDownloadErrorCallback = [&run](const package::DownloadErrorData& data) { run.errors.push_back(data); };
    downloader.BeginDownload();
    EXPECT_TRUE(PumpOperation(world_, downloader));
    run.status = downloader.Status();
    run.error = downloader.Error();
    downloader.OnDownloadErrorCallback = nullptr;
    return run;
  }

  /// The audit every fault test ends with: nothing partial outside ".part" files, every cached
  /// file as its manifest says.
  void ExpectSoundCache(const package::ResourcePackage& pkg) {
    const std::vector<std::string> problems = AuditCache(pkg);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  }

  /// Every file of the active manifest is cached.
  static bool AllCached(const package::ResourcePackage& pkg) {
    for (const auto& file : package::PackageStateOf(pkg).activeManifest->files) {
      if (!package::PackageStateOf(pkg).cache->Contains(file.fileName, file.size)) return false;
    }
    return true;
  }

  ScratchFolder scratch_;
  engine::World world_;
};

}  // namespace hotlaunch::testing_support
