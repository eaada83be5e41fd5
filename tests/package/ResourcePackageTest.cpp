/*
 * Runs a resource package end to end in host, offline, editor-simulation and web modes, on real
 * files below a scratch folder. Pack writes a versioned package, then the tests initialize,
 * request a version, activate its manifest, download and load, waiting for each operation with
 * PumpOperation on the fixture's World. That order matters because download lists and asset
 * locations are worked out from the active manifest. Resetting the World clears the manager's
 * state while the files stay on disk, so a new World acts as a restart of the app.
 */
#include <gtest/gtest.h>

#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/package/PackageStateOf.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include "tests/support/FramePump.h"
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using namespace package;
using testing_support::PumpOperation;

using testing_support::RandomBytes;

// Doubles as the registered name and the last folder of the built-in path, so changing it moves
// both together.
const std::string PACKAGE = "DefaultPackage";

/// A world with the resource manager, a sandbox and a streaming-assets folder.
class PackageFixture : public testing::Test {
 protected:
  void SetUp() override { StartWorld(); }
  void TearDown() override { world_.reset(); }

  // The old World is destroyed before the new one is built; a plain assignment would construct the
  // second while the first still lived. Files in the scratch folder survive, so a second call in
  // one test behaves like restarting the app.
  void StartWorld() {
    world_.reset();
    world_ = std::make_unique<engine::World>();
    engine::HostEmulation::SetPersistentDataPath((scratch_ / "sandbox").string());
    engine::HostEmulation::SetStreamingAssetsPath((scratch_ / "streaming").string());
    ResourceManager::Initialize();
    ResourceManager::SetOperationSystemMaxTimeSlice(30);
  }

  fs::path BuiltinFolder() const { return scratch_ / "streaming" / MANAGER_FOLDER_NAME / PACKAGE; }
  fs::path CacheFolder() const { return scratch_ / "sandbox" / MANAGER_FOLDER_NAME / PACKAGE; }

  void Pack(const fs::path& output, const std::string& version, const std::map<std::string, std::string>& files,
            std::optional<std::string> key = std::nullopt) {
    // Each version has its own input folder, such as input-2.0 and input-3.0, which keeps their
    // sources apart even when both are packed to the same output.
    testing_support::PackFiles(scratch_ / ("input-" + version), output, PACKAGE, version, files, std::move(key));
  }

  // Reuses the package if it is registered and creates it otherwise, as after a restart, when the
  // registry is empty. Checks use EXPECT because the fatal ASSERT macros need a function that
  // returns void.
  std::shared_ptr<ResourcePackage> InitHost(const std::string& baseUrl) {
    auto pkg = ResourceManager::GetPackage(PACKAGE);
    if (!pkg) pkg = ResourceManager::CreatePackage(PACKAGE);
    HostPlayModeParameters parameters;
    parameters.cacheFileSystemParameters = FileSystemParameters::CreateDefaultCacheFileSystemParameters(
        std::make_shared<BasicRemoteServices>(baseUrl, baseUrl));
    auto init = pkg->InitializeAsync(parameters);
    EXPECT_TRUE(PumpOperation(*world_, *init));
    EXPECT_EQ(init->Status(), EOperationStatus::Succeed) << init->Error();
    return pkg;
  }

  /// Version and manifest; returns the version.
  std::string Update(ResourcePackage& pkg) {
    // The version has to be known first, since the manifest is requested by it. A failed step is
    // recorded by EXPECT and the helper still runs on to its end.
    auto version = pkg.RequestPackageVersionAsync(true, 10);
    EXPECT_TRUE(PumpOperation(*world_, *version));
    EXPECT_EQ(version->Status(), EOperationStatus::Succeed) << version->Error();
    auto manifest = pkg.UpdatePackageManifestAsync(version->PackageVersion(), 10);
    EXPECT_TRUE(PumpOperation(*world_, *manifest));
    EXPECT_EQ(manifest->Status(), EOperationStatus::Succeed) << manifest->Error();
    return version->PackageVersion();
  }

  // Gives an empty string both for an empty file and for a load that yields no asset. The text is
  // copied out before Release, because the last release destroys the asset.
  std::string LoadAssetBytes(ResourcePackage& pkg, const std::string& location) {
    auto handle = pkg.LoadAssetAsync<engine::TextAsset>(location, 0);
    EXPECT_TRUE(PumpOperation(*world_, *handle));
    std::string bytes;
    if (auto asset = handle->AssetObject()) bytes = asset->Text();
    handle->Release();
    return bytes;
  }

  // Declared before the World so that the folder is destroyed after it.
  testing_support::ScratchFolder scratch_;
  std::unique_ptr<engine::World> world_;
};

enum class ServerKind { Serve, Nginx };

// The name ends up in the generated test name, where gtest accepts only letters, digits and
// underscores.
std::string ServerName(ServerKind kind) { return kind == ServerKind::Serve ? "HotlaunchServe" : "Nginx"; }
// Found by gtest through argument-dependent lookup, so failure messages show the server's name
// instead of a raw enum value.
void PrintTo(ServerKind kind, std::ostream* out) { *out << ServerName(kind); }

// Runs the same host-mode scenario once per server kind; at most one of the two process pointers
// is set in a run.
class HostPlayMode : public PackageFixture, public testing::WithParamInterface<ServerKind> {
 protected:
  /// A server over scratch/server, or none with the test skipped.
  std::string StartServer() {
    const fs::path root = scratch_ / "server";
    // The folder must exist before a server is started on it; the test packs versions into it
    // while the server is already running.
    fs::create_directories(root);
    if (GetParam() == ServerKind::Serve) {
      serve_ = std::make_unique<testing_support::ServeProcess>(root);
      return serve_->BaseUrl();
    }
    nginx_ = std::make_unique<testing_support::NginxProcess>(root, scratch_ / "nginx");
    // An empty URL tells the caller to skip. GTEST_SKIP returns only from the function it stands
    // in, so it has to be written in the test body.
    if (!nginx_->Available()) return {};
    return nginx_->BaseUrl();
  }

  std::unique_ptr<testing_support::ServeProcess> serve_;
  std::unique_ptr<testing_support::NginxProcess> nginx_;
};

TEST_P(HostPlayMode, DownloadsChangedFilesKeepsBuiltinOnesAndCleansUp) {
  const std::string base = StartServer();
  if (base.empty()) GTEST_SKIP() << "nginx is not installed (apt-get install nginx-light); skipping the nginx run";
  const fs::path server = scratch_ / "server";
  const std::string big = RandomBytes(300 * 1024, 1);
  // The text of a.txt is identical in 1.0 and 2.0, so it needs no download, while old.txt exists
  // only in 1.0 and its location must stop resolving after the update.
  Pack(BuiltinFolder(), "1.0", {{"a.txt", "shipped in the app"}, {"old.txt", "old"}});
  std::string text;
  // Repetitive rows compress well, unlike the random bytes, so the pair covers both ways of
  // storing a file.
  for (int i = 0; i < 2000; ++i) text += "row " + std::to_string(i) + " of the level table\n";
  Pack(server, "2.0",
       {{"a.txt", "shipped in the app"},
        {"b.bin", big},
        {"Hotfix.dll", "code bytes"},
        {"empty.txt", ""},
        {"table.txt", text}});

  auto pkg = InitHost(base);
  EXPECT_EQ(pkg->GetPackageVersion(), "1.0");  // the built-in manifest until an update
  EXPECT_EQ(Update(*pkg), "2.0");
  EXPECT_EQ(pkg->GetPackageVersion(), "2.0");

  auto downloader = pkg->CreateResourceDownloader(10, 3);
  EXPECT_EQ(downloader->TotalDownloadCount(), 4);  // a.txt is built in with the same hash
  // Bytes on the wire: the table travels compressed, the random bytes as they are.
  const ManifestFile& table = package::PackageStateOf(*pkg).activeManifest->FileOf(
      *package::PackageStateOf(*pkg).activeManifest->FindAsset("table.txt"));
  // Fatal, because the size checks below make sense only for a compressed table.
  ASSERT_EQ(table.encoding, FileEncoding::Zstd);
  EXPECT_LT(table.storedSize, static_cast<std::int64_t>(text.size()) / 4);
  // 307200 random bytes, 10 for "code bytes" and 0 for empty.txt make 307210, plus the compressed
  // size of the table. The empty file adds no bytes but still counts as one of the four downloads.
  EXPECT_EQ(downloader->TotalDownloadBytes(), static_cast<std::int64_t>(big.size() + 10) + table.storedSize);
  std::vector<DownloadUpdateData> updates;
  std::vector<std::int64_t> updateFrames;
  // Both callbacks are set before BeginDownload so no report is missed. They capture local
  // variables by reference, so those must live until the download has ended.
  downloader->OnDownloadUpdateCallback = [&](const DownloadUpdateData& data) {
    updates.push_back(data);
    updateFrames.push_back(world_->Time().frameCount);
  };
  int errors = 0;
  downloader->OnDownloadErrorCallback = [&](const DownloadErrorData&) { ++errors; };
  downloader->BeginDownload();
  ASSERT_TRUE(PumpOperation(*world_, *downloader));
  ASSERT_EQ(downloader->Status(), EOperationStatus::Succeed) << downloader->Error();
  EXPECT_EQ(errors, 0);
  // Fatal, since back() on an empty vector is undefined.
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back().currentDownloadCount, 4);
  EXPECT_EQ(updates.back().currentDownloadBytes, downloader->TotalDownloadBytes());
  EXPECT_EQ(updates.back().packageName, PACKAGE);
  // Frame numbers must rise strictly, which allows at most one update per frame. File counts may
  // repeat, because bytes can advance without another file being completed.
  for (std::size_t i = 1; i < updateFrames.size(); ++i)
    EXPECT_LT(updateFrames[i - 1], updateFrames[i]) << "two updates in one frame";
  for (std::size_t i = 1; i < updates.size(); ++i)
    EXPECT_LE(updates[i - 1].currentDownloadCount, updates[i].currentDownloadCount);

  EXPECT_EQ(LoadAssetBytes(*pkg, "Hotfix.dll"), "code bytes");
  EXPECT_EQ(LoadAssetBytes(*pkg, "b.bin"), big);
  EXPECT_EQ(LoadAssetBytes(*pkg, "table.txt"), text);
  EXPECT_EQ(LoadAssetBytes(*pkg, "empty.txt"), "");
  auto raw = pkg->LoadRawFileAsync("a.txt");  // from the built-in copy
  ASSERT_TRUE(PumpOperation(*world_, *raw));
  EXPECT_EQ(raw->GetRawFileText(), "shipped in the app");
  // The file still lies in the built-in folder, but 2.0 does not list it, so the load fails: the
  // active manifest decides what exists.
  auto missing = pkg->LoadAssetAsync<engine::TextAsset>("old.txt", 0);
  ASSERT_TRUE(PumpOperation(*world_, *missing));
  EXPECT_EQ(missing->Status(), EOperationStatus::Failed);
  EXPECT_FALSE(missing->AssetObject());
  EXPECT_EQ(pkg->CreateResourceDownloader(10, 3)->TotalDownloadCount(), 0);

  // 3.0 drops b.bin and adds c.txt: one download, then b.bin leaves the cache.
  Pack(server, "3.0",
       {{"a.txt", "shipped in the app"},
        {"c.txt", "new"},
        {"Hotfix.dll", "code bytes"},
        {"empty.txt", ""},
        {"table.txt", text}});
  EXPECT_EQ(Update(*pkg), "3.0");
  auto second = pkg->CreateResourceDownloader(10, 3);
  // Only c.txt is new; Hotfix.dll, empty.txt and table.txt are already cached from 2.0.
  EXPECT_EQ(second->TotalDownloadCount(), 1);
  second->BeginDownload();
  ASSERT_TRUE(PumpOperation(*world_, *second));
  ASSERT_EQ(second->Status(), EOperationStatus::Succeed) << second->Error();
  // Cache entries are named by the hex SHA-256 of the contents plus the file extension, so the
  // test can compute the name itself. The pointer is non-null when the entry is present, which
  // shows that switching to 3.0 does not by itself delete b.bin.
  const auto* oldBig =
      package::PackageStateOf(*pkg).cache->Contains(base::ToHex(base::Sha256::Of(big)) + ".bin") ? &big : nullptr;
  EXPECT_NE(oldBig, nullptr);
  auto clear = pkg->ClearCacheFilesAsync(EFileClearMode::ClearUnusedBundleFiles);
  ASSERT_TRUE(PumpOperation(*world_, *clear));
  EXPECT_EQ(clear->Status(), EOperationStatus::Succeed);
  // Of the files cached for 2.0, b.bin is the one that 3.0 no longer uses.
  EXPECT_EQ(clear->RemovedCount(), 1u);
  EXPECT_FALSE(fs::exists(package::PackageStateOf(*pkg).cache->FilePath(base::ToHex(base::Sha256::Of(big)) + ".bin")));
  EXPECT_EQ(LoadAssetBytes(*pkg, "c.txt"), "new");

  // A new start restores 3.0 from the cache with nothing to download.
  StartWorld();
  // No Update is called here, so 3.0 must come from the cache and win over the built-in 1.0.
  auto again = InitHost(base);
  EXPECT_EQ(again->GetPackageVersion(), "3.0");
  EXPECT_EQ(again->CreateResourceDownloader(10, 3)->TotalDownloadCount(), 0);
  EXPECT_EQ(LoadAssetBytes(*again, "Hotfix.dll"), "code bytes");
}

INSTANTIATE_TEST_SUITE_P(Servers, HostPlayMode, testing::Values(ServerKind::Serve, ServerKind::Nginx),
                         [](const testing::TestParamInfo<ServerKind>& info) { return ServerName(info.param); });

TEST_F(PackageFixture, OfflinePlayModeUsesTheBuiltinCopyOnly) {
  Pack(BuiltinFolder(), "1.5", {{"Hotfix.dll", "offline code"}});
  auto pkg = ResourceManager::CreatePackage(PACKAGE);
  auto init = pkg->InitializeAsync(OfflinePlayModeParameters{});
  ASSERT_TRUE(PumpOperation(*world_, *init));
  ASSERT_EQ(pkg->InitializeStatus(), EOperationStatus::Succeed) << init->Error();
  EXPECT_EQ(Update(*pkg), "1.5");
  // Version 1.6 was not packed, so the request fails. The checks after it show that 1.5 stays
  // active and loadable.
  auto other = pkg->UpdatePackageManifestAsync("1.6");
  ASSERT_TRUE(PumpOperation(*world_, *other));
  EXPECT_EQ(other->Status(), EOperationStatus::Failed);
  EXPECT_EQ(pkg->CreateResourceDownloader(10, 3)->TotalDownloadCount(), 0);
  EXPECT_EQ(LoadAssetBytes(*pkg, "Hotfix.dll"), "offline code");
}

TEST_F(PackageFixture, OfflinePlayModeFailsWithoutABuiltinCopyAndMayRetry) {
  auto pkg = ResourceManager::CreatePackage(PACKAGE);
  auto init = pkg->InitializeAsync(OfflinePlayModeParameters{});
  ASSERT_TRUE(PumpOperation(*world_, *init));
  EXPECT_EQ(pkg->InitializeStatus(), EOperationStatus::Failed);
  EXPECT_NE(init->Error().find("not found"), std::string::npos) << init->Error();
  // The missing files are supplied after the failure and the same package object is initialized
  // again, so a failed attempt must not block a later one.
  Pack(BuiltinFolder(), "1.0", {{"x", "y"}});
  auto retry = pkg->InitializeAsync(OfflinePlayModeParameters{});
  ASSERT_TRUE(PumpOperation(*world_, *retry));
  EXPECT_EQ(pkg->InitializeStatus(), EOperationStatus::Succeed) << retry->Error();
}

TEST_F(PackageFixture, EditorSimulationReadsTheSourceFolderByLocation) {
  EditorSimulateModeHelper::SetSourceRoot(scratch_ / "sources");
  // The location is the path below the package's own folder, here UI/text.txt.
  scratch_.Write("sources/DefaultPackage/UI/text.txt", "editor text");
  auto pkg = ResourceManager::CreatePackage(PACKAGE);
  auto init = pkg->InitializeAsync(EditorSimulateModeParameters{
      FileSystemParameters::CreateDefaultEditorFileSystemParameters(EditorSimulateModeHelper::SimulateBuild(PACKAGE))});
  ASSERT_TRUE(PumpOperation(*world_, *init));
  ASSERT_EQ(init->Status(), EOperationStatus::Succeed) << init->Error();
  // Nothing is packed in this mode, so a fixed version name is reported.
  EXPECT_EQ(Update(*pkg), "Simulate");
  EXPECT_EQ(LoadAssetBytes(*pkg, "UI/text.txt"), "editor text");
  EXPECT_TRUE(pkg->CheckLocationValid("UI/text.txt"));
  EXPECT_FALSE(pkg->CheckLocationValid("UI/none.txt"));
  // The source root is a static setting that outlives the World, so it is cleared before the
  // scratch folder disappears.
  EditorSimulateModeHelper::SetSourceRoot({});
}

TEST_F(PackageFixture, WebPlayModeFetchesOnDemandAndKeepsNothingOnDisk) {
  const fs::path root = scratch_ / "web";
  // The served tree repeats the streaming-assets layout, with the manager folder and then the
  // package folder below the base URL.
  Pack(root / MANAGER_FOLDER_NAME / PACKAGE, "7", {{"Hotfix.dll", "web code"}});
  testing_support::ServeProcess serve(root);
  // Replaces the folder path chosen by StartWorld with a URL before the package is initialized.
  engine::HostEmulation::SetStreamingAssetsPath(serve.BaseUrl());
  auto pkg = ResourceManager::CreatePackage(PACKAGE);
  auto init = pkg->InitializeAsync(WebPlayModeParameters{});
  ASSERT_TRUE(PumpOperation(*world_, *init));
  ASSERT_EQ(init->Status(), EOperationStatus::Succeed) << init->Error();
  EXPECT_EQ(Update(*pkg), "7");
  // Zero even though no content has been fetched yet: files are requested when loaded, so there is
  // nothing to download ahead.
  EXPECT_EQ(pkg->CreateResourceDownloader(10, 3)->TotalDownloadCount(), 0);
  EXPECT_EQ(LoadAssetBytes(*pkg, "Hotfix.dll"), "web code");
  EXPECT_FALSE(fs::exists(scratch_ / "sandbox" / MANAGER_FOLDER_NAME));
}

TEST_F(PackageFixture, AssetsAreSharedPerLocationUntilTheLastRelease) {
  Pack(BuiltinFolder(), "1", {{"a", "shared"}});
  auto pkg = ResourceManager::CreatePackage(PACKAGE);
  auto init = pkg->InitializeAsync(OfflinePlayModeParameters{});
  ASSERT_TRUE(PumpOperation(*world_, *init));
  auto first = pkg->LoadAssetAsync<engine::TextAsset>("a", 0);
  ASSERT_TRUE(PumpOperation(*world_, *first));
  auto second = pkg->LoadAssetAsync<engine::TextAsset>("a", 0);
  ASSERT_TRUE(PumpOperation(*world_, *second));
  // This reference does not keep the asset alive; it turns false once the asset is destroyed,
  // which lets the test watch its lifetime.
  engine::Ref<engine::TextAsset> asset = first->AssetObject();
  ASSERT_TRUE(asset);
  EXPECT_EQ(second->AssetObject(), asset);
  first->Release();
  // A released handle loses its object at once, though the asset lives on for the second handle:
  // two users, one left.
  EXPECT_FALSE(first->AssetObject());
  EXPECT_TRUE(asset);
  second->Release();
  EXPECT_FALSE(asset);  // destroyed with the last release
  second->Release();    // a second release does nothing
}

TEST_F(PackageFixture, WorldShutdownResetsTheManager) {
  ResourceManager::CreatePackage(PACKAGE);
  ResourceManager::SetDefaultPackage(ResourceManager::GetPackage(PACKAGE));
  EXPECT_TRUE(ResourceManager::GetDefaultPackage());
  // The new World is initialized, yet both the registry and the default package start empty.
  StartWorld();
  EXPECT_FALSE(ResourceManager::GetPackage(PACKAGE));
  EXPECT_FALSE(ResourceManager::GetDefaultPackage());
  world_.reset();
  EXPECT_FALSE(ResourceManager::IsInitialized());
  // Calling without an initialized manager gives logic_error, as opposed to the invalid_argument
  // used for bad or duplicate names.
  EXPECT_THROW(ResourceManager::CreatePackage(PACKAGE), std::logic_error);
  // A World alone does not initialize the manager; Initialize has to be called for each new one.
  world_ = std::make_unique<engine::World>();
  EXPECT_FALSE(ResourceManager::IsInitialized());
}

}  // namespace
