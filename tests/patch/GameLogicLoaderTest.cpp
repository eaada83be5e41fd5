// The signature check on the game-logic module, on both launch paths: the launcher's (module and
// signature as assets of the package) and the download-complete procedure's (module and signature
// in the application's resources folder). A module that fails the check is refused by both with
// the same error line and never loaded; a signed one is loaded by both.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Resources.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/hotload/Assemblies.h>
#include <hotlaunch/platform/hotload/Runtime.h>
#include <hotlaunch/platform/hotload/Signature.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/operations/FileSystemParameters.h>
#include <hotlaunch/src/patch/DownloadCompleteProcess.h>
#include <hotlaunch/src/patch/GameLogicLoader.h>
#include <hotlaunch/src/patch/PatchOperation.h>
#include "tests/support/FramePump.h"
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;

constexpr const char* PACKAGE = "DefaultPackage";
const std::string MODULE(hotload::HOTFIX_DLL);

std::string ReadFile(const fs::path& path) {
  auto bytes = base::files::ReadAll(path);
  if (!bytes) throw std::runtime_error("cannot read " + path.string());
  return *bytes;
}

/// The module as it reaches a launch path: its bytes and the signature beside them (none when
/// no signature travels with it).
struct Shipped {
  std::string module;
  std::optional<std::string> signature;
};

struct Case {
  const char* name;
  /// Spoils the module as the publisher signed it; the stranger's key is at hand.
  std::function<void(Shipped&, const base::Ed25519::KeyPair& stranger)> spoil;
  /// Whether the build carries the publisher's key.
  bool buildHasKey;
  /// The status of the check; Valid loads the module.
  hotload::SignatureStatus status;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string SignatureText(const base::Ed25519::KeyPair& key, std::string_view bytes) {
  return package::DetachedSignatureText(*base::Ed25519::Sign(key.secretKeyPem, bytes));
}

/// What a launch path did with the module: the error lines it wrote and the modules it loaded.
struct Outcome {
  std::vector<std::string> errors;
  std::size_t loaded = 0;
};

class GameLogicLoaderTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case& c = GetParam();
    const auto publisher = *base::Ed25519::Generate();
    const auto stranger = *base::Ed25519::Generate();
    Shipped shipped{ReadFile(HOTLAUNCH_BINARY_DIR "/tests/launcher/modules/GameAppModule.so"), std::nullopt};
    shipped.signature = SignatureText(publisher, shipped.module);
    c.spoil(shipped, stranger);

    // The package holds the images and, for the launcher's path, the module; the resources folder
    // holds the module for the download-complete path.
    std::map<std::string, std::string> files;
    const fs::path logic(HOTLAUNCH_BINARY_DIR "/demo/logic");
    for (const char* image : DownloadCompleteProcess::IMAGE_ORDER) files[image] = ReadFile(logic / image);
    files[MODULE] = shipped.module;
    scratch.Write("Resources/Hotfix.dll.bytes", shipped.module);
    if (shipped.signature) {
      files[hotload::SignatureLocation(MODULE)] = *shipped.signature;
      scratch.Write("Resources/Hotfix.dll.sig.bytes", *shipped.signature);
    }
    testing_support::PackFiles(scratch / "input", scratch / "streaming" / package::MANAGER_FOLDER_NAME / PACKAGE,
                               PACKAGE, "1", files,
                               c.buildHasKey ? std::optional<std::string>(publisher.secretKeyPem) : std::nullopt);
    scratch.Write("Resources/GameSetting.json", std::string(R"({"DefaultPackage": ")") + PACKAGE + R"("})");

    hotload::Runtime::ForgetMetadata();  // as at the start of a process
    engine::HostEmulation::SetStreamingAssetsPath((scratch / "streaming").string());
    engine::HostEmulation::SetPersistentDataPath((scratch / "sandbox").string());
    engine::Resources::SetRoot(scratch / "Resources");
    engine::Resources::ClearCache();
    package::ResourceManager::Initialize();
    package::ResourceManager::SetPublisherKey(c.buildHasKey ? publisher.publicKeyHex : std::string());
    package = package::ResourceManager::CreatePackage(PACKAGE);
    auto initialization = package->InitializeAsync(package::OfflinePlayModeParameters{});
    ASSERT_TRUE(testing_support::PumpUntil(world, [&] { return initialization->IsDone(); }));
    ASSERT_EQ(initialization->Status(), package::EOperationStatus::Succeed) << initialization->Error();
  }

  /// The launcher's path: the module and its signature read as assets of the package.
  Outcome RunLauncherPath() {
    Outcome outcome;
    const std::size_t before = hotload::Runtime::LoadedModules().size();
    const auto sink = ErrorSink(outcome);
    tasks::Task<ModuleBytes> read = GameLogicLoader::ReadModule(package, ModuleSource::Package, MODULE);
    EXPECT_TRUE(testing_support::PumpUntil(world, [&] { return read.IsDone(); }));
    const ModuleBytes module = read.Result();
    EXPECT_TRUE(module.bytes.has_value());
    if (module.bytes) {
      const SignedModuleLoad load = GameLogicLoader::LoadSignedModule(*package, module);
      EXPECT_EQ(load.module != nullptr, load.error.empty()) << load.error;
    }
    engine::Log::RemoveSink(sink);
    outcome.loaded = hotload::Runtime::LoadedModules().size() - before;
    return outcome;
  }

  /// The download-complete path: the procedure registered on a patch operation and switched to,
  /// run until it entered the game logic or said it was not loaded.
  Outcome RunDownloadCompletePath() {
    Outcome outcome;
    const std::size_t before = hotload::Runtime::LoadedModules().size();
    bool ended = false;
    const auto sink = engine::Log::AddSink([&](engine::LogLevel level, std::string_view text) {
      if (level == engine::LogLevel::Error && text != "热更新DLL未加载！") outcome.errors.emplace_back(text);
      if (text == "game app module: finished" || text == "热更新DLL未加载！") ended = true;
    });
    auto operation = std::make_shared<PatchOperation>(PACKAGE, package::EPlayMode::OfflinePlayMode, nullptr);
    operation->AddProcedure<DownloadCompleteProcess>();
    operation->ChangeProcedure<DownloadCompleteProcess>();
    EXPECT_TRUE(testing_support::PumpUntil(world, [&] { return ended; }));
    engine::Log::RemoveSink(sink);
    outcome.loaded = hotload::Runtime::LoadedModules().size() - before;
    return outcome;
  }

  static engine::Log::SinkId ErrorSink(Outcome& outcome) {
    return engine::Log::AddSink([&outcome](engine::LogLevel level, std::string_view text) {
      if (level == engine::LogLevel::Error) outcome.errors.emplace_back(text);
    });
  }

  engine::World world;
  testing_support::ScratchFolder scratch;
  std::shared_ptr<package::ResourcePackage> package;
};

TEST_P(GameLogicLoaderTest, BothLaunchPathsCheckTheModuleAlike) {
  const Case& c = GetParam();
  const Outcome launcher = RunLauncherPath();
  const Outcome downloadComplete = RunDownloadCompletePath();

  if (c.status == hotload::SignatureStatus::Valid) {
    EXPECT_TRUE(launcher.errors.empty()) << ::testing::PrintToString(launcher.errors);
    EXPECT_TRUE(downloadComplete.errors.empty()) << ::testing::PrintToString(downloadComplete.errors);
    EXPECT_EQ(launcher.loaded, 1u);
    EXPECT_EQ(downloadComplete.loaded, 1u);
    return;
  }
  // One refusal line each, the same on both paths, naming the module and the failed check.
  ASSERT_EQ(launcher.errors.size(), 1u) << ::testing::PrintToString(launcher.errors);
  EXPECT_EQ(downloadComplete.errors, launcher.errors);
  const std::string expected =
      MODULE + " failed signature verification (" + std::string(hotload::StatusName(c.status)) + ")";
  EXPECT_TRUE(launcher.errors[0].starts_with(expected)) << launcher.errors[0];
  EXPECT_EQ(launcher.loaded, 0u) << "refused bytes must never be loaded";
  EXPECT_EQ(downloadComplete.loaded, 0u) << "refused bytes must never be loaded";
}

using hotload::SignatureStatus;

INSTANTIATE_TEST_SUITE_P(
    Cases, GameLogicLoaderTest,
    ::testing::Values(
        Case{"Signed", [](Shipped&, const auto&) {}, true, SignatureStatus::Valid},
        Case{"Unsigned", [](Shipped& shipped, const auto&) { shipped.signature.reset(); }, true,
             SignatureStatus::MissingSignature},
        Case{
            "SignedByAnotherKey",
            [](Shipped& shipped, const auto& stranger) { shipped.signature = SignatureText(stranger, shipped.module); },
            true, SignatureStatus::Mismatch},
        Case{"ModuleChangedAfterSigning", [](Shipped& shipped, const auto&) { shipped.module.back() ^= 0x01; }, true,
             SignatureStatus::Mismatch},
        Case{"SignatureNotASignature", [](Shipped& shipped, const auto&) { shipped.signature = "signed, trust me\n"; },
             true, SignatureStatus::MalformedSignature},
        Case{"NoPublisherKeyInTheBuild", [](Shipped&, const auto&) {}, false, SignatureStatus::MissingKey}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
