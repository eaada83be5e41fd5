// DownloadCompleteProcess registered on a patch operation and switched to: the metadata images
// read one after another from an offline package, the module taken from the resources folder
// after its signature check, and "GameApp"."EnterGame" entered once.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Resources.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/hotload/Runtime.h>
#include <hotlaunch/platform/hotload/Signature.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/operations/FileSystemParameters.h>
#include <hotlaunch/src/patch/DownloadCompleteProcess.h>
#include <hotlaunch/src/patch/PatchOperation.h>
#include "tests/support/FramePump.h"
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;
using hotlaunch::DownloadCompleteProcess;

constexpr const char* PACKAGE = "DefaultPackage";

// Throws when a file is unreadable, so a missing build product ends the test with its path named
// and empty bytes never pass for an image or module.
std::string ReadFile(const fs::path& path) {
  auto bytes = base::files::ReadAll(path);
  if (!bytes) throw std::runtime_error("cannot read " + path.string());
  return *bytes;
}

struct Case {
  const char* name;
  bool signedByPublisher;  // the module's signature is the publisher's
  bool entered;            // the game logic runs
};

class DownloadCompleteProcessTest : public ::testing::TestWithParam<Case> {};

// Sets up a package and a resources folder on disk, initializes the package, switches the
// operation to the procedure and pumps frames until the closing log line appears. The verdict
// rests on the log: its lines must equal the expected list in content and in order.
TEST_P(DownloadCompleteProcessTest, LoadsTheImagesInTurnThenTheCheckedModuleAndEntersGameApp) {
  const Case& c = GetParam();
  testing_support::ScratchFolder scratch;
  const auto publisher = *base::Ed25519::Generate();
  const auto stranger = *base::Ed25519::Generate();

  // The images in an offline package; the module and its signature in the resources folder.
  std::map<std::string, std::string> images;
  const fs::path logic(HOTLAUNCH_BINARY_DIR "/demo/logic");
  // The map sorts by name, so the load order seen later in the log comes from the procedure and
  // not from the way the files were packed.
  for (const char* image : DownloadCompleteProcess::IMAGE_ORDER) images[image] = ReadFile(logic / image);
  testing_support::PackFiles(scratch / "input", scratch / "streaming" / package::MANAGER_FOLDER_NAME / PACKAGE, PACKAGE,
                             "1", images, publisher.secretKeyPem);
  const std::string module = ReadFile(HOTLAUNCH_BINARY_DIR "/tests/launcher/modules/GameAppModule.so");
  // Only the module's signature varies between the cases. The package is signed by the publisher
  // in both, so its initialization succeeds either way and the module check alone decides the
  // outcome.
  const auto signature =
      base::Ed25519::Sign(c.signedByPublisher ? publisher.secretKeyPem : stranger.secretKeyPem, module);
  ASSERT_TRUE(signature);
  scratch.Write("Resources/Hotfix.dll.bytes", module);
  scratch.Write("Resources/Hotfix.dll.sig.bytes", package::DetachedSignatureText(*signature));
  // The pieces join to {"DefaultPackage": "DefaultPackage"}, where the first is the key and the
  // second the package name.
  scratch.Write("Resources/GameSetting.json", std::string(R"({"DefaultPackage": ")") + PACKAGE + R"("})");

  engine::World world;
  hotload::Runtime::ForgetMetadata();  // as at the start of a process
  std::vector<std::string> lines;
  // Each line is stored as level name, space and text, for example "info game app module:
  // entered", so one string comparison covers the level too.
  const auto sink = engine::Log::AddSink([&lines](engine::LogLevel level, std::string_view text) {
    lines.push_back(std::string(engine::LevelName(level)) + " " + std::string(text));
  });
  engine::HostEmulation::SetStreamingAssetsPath((scratch / "streaming").string());
  engine::HostEmulation::SetPersistentDataPath((scratch / "sandbox").string());
  engine::Resources::SetRoot(scratch / "Resources");
  // Both cases use the same asset names under different scratch folders; a cached module or
  // signature from an earlier case would otherwise hide the files written here.
  engine::Resources::ClearCache();
  package::ResourceManager::Initialize();
  package::ResourceManager::SetPublisherKey(publisher.publicKeyHex);
  auto package = package::ResourceManager::CreatePackage(PACKAGE);
  // Initialization finishes over several frames, so the world is pumped until it is done. The
  // status is checked separately because a failed operation is done as well.
  auto initialization = package->InitializeAsync(package::OfflinePlayModeParameters{});
  ASSERT_TRUE(testing_support::PumpUntil(world, [&] { return initialization->IsDone(); }));
  ASSERT_EQ(initialization->Status(), package::EOperationStatus::Succeed) << initialization->Error();

  // Registered by hand and switched to: nothing else registers it.
  auto operation = std::make_shared<hotlaunch::PatchOperation>(PACKAGE, package::EPlayMode::OfflinePlayMode, nullptr);
  operation->AddProcedure<DownloadCompleteProcess>();
  // Drops whatever package initialization logged, so that the exact comparison at the end covers
  // the procedure alone.
  lines.clear();
  operation->ChangeProcedure<DownloadCompleteProcess>();
  // No frame is pumped between the switch and this check, so the default package must already be
  // set when ChangeProcedure returns.
  EXPECT_EQ(package::ResourceManager::GetDefaultPackage(), package);
  // The line that ends the run also tells the outcomes apart: the module's own closing message, or
  // the error that the module was not loaded.
  const std::string last = c.entered ? "info game app module: finished" : "error 热更新DLL未加载！";
  ASSERT_TRUE(testing_support::PumpUntil(world, [&] { return !lines.empty() && lines.back() == last; }))
      << ::testing::PrintToString(lines);

  std::vector<std::string> expected;
  for (const char* image : DownloadCompleteProcess::IMAGE_ORDER) {
    // The images are expected in both cases, since they are loaded before the module's signature
    // can stop anything.
    expected.push_back(std::string("info LoadMetadataForAOTAssembly:") + image + ". mode:SuperSet ret:OK");
  }
  if (c.entered) {
    expected.push_back("info Hotfix.dll: the game logic is loaded by the native backend");
    expected.push_back("info game app module: entered");
  } else {
    // The signature check words its own refusal; it names the module.
    ASSERT_GE(lines.size(), expected.size() + 1) << ::testing::PrintToString(lines);
    // The refusal follows directly after the image lines, so its index equals the number of
    // images. Only its level and the module name are checked here, not the full wording.
    const std::string& refusal = lines[expected.size()];
    EXPECT_TRUE(refusal.starts_with("error ") && refusal.find("Hotfix.dll") != std::string::npos) << refusal;
    // Once the refusal is taken out, the image lines and the closing error remain, and the same
    // exact comparison serves both cases. It also shows that the module never logged "entered"
    // after a refusal.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(expected.size()));
  }
  expected.push_back(last);
  EXPECT_EQ(lines, expected);
  engine::Log::RemoveSink(sink);
}

// The generator turns each case name into part of the test name, so names must be unique and
// limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DownloadCompleteProcessTest,
                         ::testing::Values(Case{"signed", true, true}, Case{"foreign_signature", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
