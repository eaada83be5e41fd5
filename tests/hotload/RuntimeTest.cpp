/*
 * Checks the runtime's record of supplementary metadata: which images it accepts, which code it
 * gives for each refusal, and what is held afterwards. The record sits behind static functions of
 * Runtime, so all tests in the process share it, and the fixture empties it around each test.
 * Images are encoded in memory by the fixture's helper, loaded through LoadMetadataForAOTAssembly,
 * and then looked up by name or listed to see the effect.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <hotlaunch/platform/hotload/AotImage.h>
#include <hotlaunch/platform/hotload/Runtime.h>

using namespace hotlaunch;

namespace {

using hotload::HomologousImageMode;
using hotload::LoadImageErrorCode;
using hotload::Runtime;

class RuntimeTest : public ::testing::Test {
 protected:
  // A name left over from another test would turn an expected Ok into AssemblyAlreadyLoaded.
  void SetUp() override { Runtime::ForgetMetadata(); }
  void TearDown() override { Runtime::ForgetMetadata(); }

  static std::string Image(const std::string& name, std::vector<std::string> entries = {"an entry"}) {
    return hotload::EncodeAotImage({name, std::move(entries)});
  }
};

TEST_F(RuntimeTest, CodesAndModesHaveTheRuntimesNames) {
  EXPECT_EQ(hotload::ErrorCodeName(LoadImageErrorCode::Ok), "OK");
  EXPECT_EQ(hotload::ErrorCodeName(LoadImageErrorCode::BadImageFormat), "BAD_IMAGE_FORMAT");
  EXPECT_EQ(hotload::ErrorCodeName(LoadImageErrorCode::UnsupportedFormatVersion), "UNSUPPORTED_FORMAT_VERSION");
  EXPECT_EQ(hotload::ErrorCodeName(LoadImageErrorCode::InvalidHomologousMode), "INVALID_HOMOLOGOUS_MODE");
  EXPECT_EQ(hotload::ErrorCodeName(LoadImageErrorCode::AssemblyAlreadyLoaded), "ASSEMBLY_ALREADY_LOADED");
  EXPECT_EQ(hotload::ModeName(HomologousImageMode::SuperSet), "SuperSet");
  EXPECT_EQ(hotload::ModeName(HomologousImageMode::Consistent), "Consistent");
  // Ok is pinned to the number 0, so inserting a code before it in the enum fails here.
  EXPECT_EQ(static_cast<int>(LoadImageErrorCode::Ok), 0);
}

TEST_F(RuntimeTest, MetadataSupplementGivesACodeForEveryKindOfImage) {
  std::string futureVersion = Image("Future");
  // Only this byte of a well-formed image changes, so the refusal expected below can come from
  // nothing else.
  futureVersion[8] = 9;
  struct Case {
    const char* what;
    std::string bytes;
    HomologousImageMode mode;
    LoadImageErrorCode code;
  };
  const Case cases[] = {
      {"image in superset mode", Image("System.Core"), HomologousImageMode::SuperSet, LoadImageErrorCode::Ok},
      {"image in consistent mode", Image("System"), HomologousImageMode::Consistent, LoadImageErrorCode::Ok},
      {"empty bytes", "", HomologousImageMode::SuperSet, LoadImageErrorCode::BadImageFormat},
      {"unrecognised bytes",
       "\x7f"
       "ELF not an image at all",
       HomologousImageMode::SuperSet, LoadImageErrorCode::BadImageFormat},
      {"newer format", futureVersion, HomologousImageMode::SuperSet, LoadImageErrorCode::UnsupportedFormatVersion},
      {"no such mode", Image("mscorlib"), static_cast<HomologousImageMode>(7),
       LoadImageErrorCode::InvalidHomologousMode},
  };
  // The cases run in order against one record that is not emptied between them, so each accepted
  // image needs a name of its own.
  for (const Case& c : cases) {
    EXPECT_EQ(Runtime::LoadMetadataForAOTAssembly(c.bytes, c.mode), c.code) << c.what;
  }
  // Only the two accepted images are held; the refused ones changed nothing.
  EXPECT_EQ(Runtime::SupplementedAssemblies(), (std::vector<std::string>{"System.Core", "System"}));
  // An assertion rather than an expectation, because the next lines dereference the result.
  ASSERT_NE(Runtime::FindMetadata("System"), nullptr);
  EXPECT_EQ(Runtime::FindMetadata("System")->mode, HomologousImageMode::Consistent);
  EXPECT_EQ(Runtime::FindMetadata("System")->entries, std::vector<std::string>{"an entry"});
  EXPECT_EQ(Runtime::FindMetadata("mscorlib"), nullptr);
}

TEST_F(RuntimeTest, AnAssemblySuppliedTwiceKeepsItsFirstMetadata) {
  const std::string image = Image("hotlaunch.tasks", {"first"});
  EXPECT_EQ(Runtime::LoadMetadataForAOTAssembly(image, HomologousImageMode::SuperSet), LoadImageErrorCode::Ok);
  EXPECT_EQ(Runtime::LoadMetadataForAOTAssembly(image, HomologousImageMode::SuperSet),
            LoadImageErrorCode::AssemblyAlreadyLoaded);
  // Same name, but other entries and another mode: the name alone decides that it is a duplicate,
  // and nothing of the second image is merged in.
  EXPECT_EQ(Runtime::LoadMetadataForAOTAssembly(Image("hotlaunch.tasks", {"second"}), HomologousImageMode::Consistent),
            LoadImageErrorCode::AssemblyAlreadyLoaded);
  EXPECT_EQ(Runtime::FindMetadata("hotlaunch.tasks")->entries, std::vector<std::string>{"first"});
  EXPECT_EQ(Runtime::FindMetadata("hotlaunch.tasks")->mode, HomologousImageMode::SuperSet);
  EXPECT_EQ(Runtime::SupplementedAssemblies().size(), 1u);

  // After forgetting, the very image that was refused as a duplicate is accepted again.
  Runtime::ForgetMetadata();
  EXPECT_TRUE(Runtime::SupplementedAssemblies().empty());
  EXPECT_EQ(Runtime::LoadMetadataForAOTAssembly(image, HomologousImageMode::SuperSet), LoadImageErrorCode::Ok);
}

}  // namespace
