/*
 * Checks how the patch texts are loaded from a JSON asset, kept, and looked up by key. Content()
 * reads PatchLocalization.json under the resources root, keeps the result until it is destroyed or
 * a new world begins, and logs an error whenever it has nothing to return. GetText then answers
 * from the first language in the asset. The fixture sends the resources root and the persistent
 * data path to one temporary folder and captures the log, so a test usually writes its asset
 * before the first call to Content().
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Resources.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/src/ui/PatchLocalization.h>
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace hotlaunch;

namespace {

using hotlaunch::PatchLocalization;

// The logged text, "configuration file not found" in English. It is compared as it stands, so it
// must match the message in the code character for character.
constexpr const char* NOT_FOUND = "未找到配置文件";

// Made for the lookup cases: Download occurs twice in the first language and not in the second,
// and EnterGame occurs in the second alone.
constexpr const char* TWO_LANGUAGES = R"({
  "languageTips": [
    {"code": "zh-CN", "keys": [
      {"key": "Initialize", "value": "正在初始化"},
      {"key": "Download", "value": "下载中"},
      {"key": "Download", "value": "second entry"}
    ]},
    {"code": "en", "keys": [
      {"key": "Initialize", "value": "Initializing"},
      {"key": "EnterGame", "value": "Entering the game"}
    ]}
  ]
})";

class PatchLocalizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Resources::SetRoot(dir.Path());
    // The same folder as the resources root, so a test can leave a prefs.json beside the asset.
    engine::HostEmulation::SetPersistentDataPath(dir.Path().string());
  }
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // Content() reads it. A second call replaces the text.
  void WriteAsset(const std::string& text) { std::ofstream(dir.Path() / "PatchLocalization.json") << text; }

  engine::World world;
  test_support::TempDir dir;
  testing_support::LogCapture log;
};

TEST_F(PatchLocalizationTest, LooksUpTheFirstLanguageOnly) {
  WriteAsset(TWO_LANGUAGES);
  auto content = PatchLocalization::Content();
  ASSERT_TRUE(content);
  struct Case {
    const char* key;
    const char* expected;
  } cases[] = {
      {"Initialize", "正在初始化"},
      {"EnterGame", ""},    // only in the second language
      {"initialize", ""},   // letter case matters
      {"Initialize ", ""},  // so does every other character
      {"", ""},
      {"Download", "下载中"},  // the first of two equal keys wins
  };
  for (const auto& c : cases) EXPECT_EQ(content->GetText(c.key), c.expected) << '"' << c.key << '"';
  // A key that is not found gives an empty text and no message; only a missing asset is logged.
  EXPECT_TRUE(log.Lines().empty());
}

// Asking a language directly passes by the choice of the first one. It does not fall back either:
// Download is missing in English and comes back empty, although Chinese has it.
TEST_F(PatchLocalizationTest, GetValueOfALaterLanguageStillWorksOnItsOwn) {
  WriteAsset(TWO_LANGUAGES);
  auto content = PatchLocalization::Content();
  ASSERT_TRUE(content);
  ASSERT_EQ(content->languageTips.size(), 2u);
  EXPECT_EQ(content->languageTips[1].code, "en");
  EXPECT_EQ(content->languageTips[1].GetValue("EnterGame"), "Entering the game");
  EXPECT_EQ(content->languageTips[1].GetValue("Download"), "");
}

// With the file removed and the cache cleared, loading again could only fail, so getting the same
// object proves that it was kept.
TEST_F(PatchLocalizationTest, LoadsOnceAndKeepsTheAsset) {
  WriteAsset(TWO_LANGUAGES);
  auto first = PatchLocalization::Content();
  ASSERT_TRUE(first);
  // Neither the file nor the resources cache is consulted again.
  std::filesystem::remove(dir.Path() / "PatchLocalization.json");
  engine::Resources::ClearCache();
  auto second = PatchLocalization::Content();
  EXPECT_EQ(first.Get(), second.Get());
  EXPECT_EQ(second->GetText("Initialize"), "正在初始化");
  EXPECT_EQ(log.Count(NOT_FOUND), 0u);
}

// A failure is not remembered: two calls log two errors, and the third finds the file written in
// between without a restart. The count staying at 2 shows that success logs nothing.
TEST_F(PatchLocalizationTest, AMissingAssetIsLoggedOnEveryAccessUntilItAppears) {
  EXPECT_FALSE(PatchLocalization::Content());
  EXPECT_FALSE(PatchLocalization::Content());
  EXPECT_EQ(log.Texts(engine::LogLevel::Error), (std::vector<std::string>{NOT_FOUND, NOT_FOUND}));
  WriteAsset(TWO_LANGUAGES);
  auto content = PatchLocalization::Content();
  ASSERT_TRUE(content);
  EXPECT_EQ(content->GetText("Initialize"), "正在初始化");
  EXPECT_EQ(log.Count(NOT_FOUND), 2u);
}

TEST_F(PatchLocalizationTest, AnAssetOfTheWrongShapeCountsAsMissing) {
  // The key is a number where a string is expected. This one wrong field makes the whole asset
  // count as missing; it is not skipped as a single entry.
  WriteAsset(R"({"languageTips": [{"code": "zh", "keys": [{"key": 7, "value": "x"}]}]})");
  EXPECT_FALSE(PatchLocalization::Content());
  EXPECT_EQ(log.Count(NOT_FOUND), 1u);
}

TEST_F(PatchLocalizationTest, NoLanguageGivesEmptyTextsWithoutAnError) {
  // An empty list and an absent one are both valid assets, unlike a missing file: Content()
  // returns an object, and its lookups give empty texts.
  for (const char* text : {R"({"languageTips": []})", R"({})"}) {
    engine::World fresh;  // a new world drops the cached asset
    engine::Resources::SetRoot(dir.Path());
    WriteAsset(text);
    auto content = PatchLocalization::Content();
    ASSERT_TRUE(content) << text;
    EXPECT_EQ(content->GetText("Initialize"), "") << text;
  }
  EXPECT_EQ(log.Count(NOT_FOUND), 0u);
}

TEST_F(PatchLocalizationTest, ADestroyedAssetIsLoadedAgain) {
  WriteAsset(TWO_LANGUAGES);
  auto first = PatchLocalization::Content();
  ASSERT_TRUE(first);
  engine::Destroy(first.Get());
  auto second = PatchLocalization::Content();
  ASSERT_TRUE(second);
  // Compares ids and not addresses, because the new object could be placed in the memory of the
  // destroyed one.
  EXPECT_NE(second.Id(), first.Id());
  EXPECT_EQ(second->GetText("Initialize"), "正在初始化");
}

TEST_F(PatchLocalizationTest, AStoredLanguageDoesNotChangeTheChoice) {
  // Written before the first access, so a stored choice would have its chance to count. Had it
  // picked the second language, the text below would be "Initializing".
  std::ofstream(dir.Path() / "prefs.json") << R"({"save_language": 2})";
  WriteAsset(TWO_LANGUAGES);
  auto content = PatchLocalization::Content();
  ASSERT_TRUE(content);
  EXPECT_EQ(content->GetText("Initialize"), "正在初始化");
}

// Reads the demo's real asset from the source tree instead of a temporary one, so editing that
// file can fail this test.
TEST(PatchLocalizationDemoTest, TheDemoAssetHoldsEveryKeyInChineseThenEnglish) {
  engine::World world;
  engine::Resources::SetRoot(std::filesystem::path(HOTLAUNCH_SOURCE_DIR) / "demo" / "Resources");
  auto content = PatchLocalization::Content();
  ASSERT_TRUE(content);
  ASSERT_EQ(content->languageTips.size(), 2u);
  EXPECT_EQ(content->languageTips[0].code.substr(0, 2), "zh");
  EXPECT_EQ(content->languageTips[1].code.substr(0, 2), "en");
  const char* keys[] = {"Initialize",    "Prepare",  "FetchMetadata", "CheckVersion",
                        "CheckManifest", "Download", "LoadingDll",    "EnterGame"};
  for (const auto& language : content->languageTips) {
    // Together with the loop below this fixes the set exactly: eight different keys must each be
    // found among eight entries, which leaves no room for an extra or repeated one.
    EXPECT_EQ(language.keys.size(), 8u) << language.code;
    for (const char* key : keys) EXPECT_NE(language.GetValue(key), "") << language.code << ' ' << key;
  }
  // The Chinese texts are Chinese: every one holds a character outside ASCII.
  for (const char* key : keys) {
    const std::string text = content->GetText(key);
    // In UTF-8 the bytes of a character outside ASCII are 0x80 or higher. The cast is needed
    // because char may be signed, and such bytes would then compare as negative.
    EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        << key;
  }
  // Pins the numeric values of the enum at both ends, so inserting or reordering a language
  // between them shows up here.
  EXPECT_EQ(static_cast<int>(PatchLocalization::ELanguageType::Chinese), 1);
  EXPECT_EQ(static_cast<int>(PatchLocalization::ELanguageType::Korean), 5);
}

}  // namespace
