#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/hotload/BundleBuilder.h>
#include <hotlaunch/platform/hotload/ModuleBundle.h>
#include "tests/support/TempDir.h"

using namespace hotlaunch;

namespace {

using hotload::BUNDLE_HEADER_SIZE;
using hotload::BUNDLE_RECORD_SIZE;
using hotload::ChunkKind;

/// A minimal valid precompiled-chunk prefix: the parser checks the kind by Lua's signature only.
const std::string BINARY_CHUNK = std::string("\x1bLua") + "T-chunk";

std::string TwoModules() {
  return hotload::WriteModuleBundle(
      {{"main", ChunkKind::Source, "return require('ui.shop')"}, {"ui.shop", ChunkKind::Binary, BINARY_CHUNK}});
}

// Overwrites four bytes in place, lowest byte first: 3 becomes 03 00 00 00. The bytes from at to
// at + 3 must already exist, as the string is not grown.
void PutU32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The same order for two bytes: 129 is 0x0081 and becomes 81 00.
void PutU16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

// Offsets in TwoModules(): record 0 ("main") at 16, record 1 ("ui.shop") after it.
constexpr std::size_t RECORD0 = BUNDLE_HEADER_SIZE;
// A record is a fixed part followed by its name, so the next one starts after the 4 letters of
// "main".
constexpr std::size_t RECORD1 = RECORD0 + BUNDLE_RECORD_SIZE + 4;
// The table ends after the 7 characters of "ui.shop", and the first module's bytes begin right
// there.
constexpr std::size_t TABLE_END = RECORD1 + BUNDLE_RECORD_SIZE + 7;

TEST(ModuleBundleTest, WrittenModulesReadBackInOrderWithTheirKinds) {
  const std::string bytes = TwoModules();
  auto parsed = hotload::ParseModuleBundle(bytes);
  ASSERT_TRUE(parsed) << parsed.ErrorText();
  const auto& entries = parsed->Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "main");
  EXPECT_EQ(entries[0].kind, ChunkKind::Source);
  EXPECT_EQ(entries[0].bytes, "return require('ui.shop')");
  EXPECT_EQ(entries[1].name, "ui.shop");
  EXPECT_EQ(entries[1].kind, ChunkKind::Binary);
  EXPECT_EQ(entries[1].bytes, BINARY_CHUNK);
  // Find gives the entry itself and matches whole names only: "ui" is a prefix of "ui.shop" and
  // still finds nothing.
  EXPECT_EQ(parsed->Find("ui.shop"), &entries[1]);
  EXPECT_EQ(parsed->Find("ui"), nullptr);
  EXPECT_EQ(entries[0].bytes.data(), bytes.data() + TABLE_END);  // views into the bundle, no copies
}

// One kind of damage: change edits the valid bytes in place, and error is a part of the reason
// expected for it.
struct Malformed {
  const char* name;
  std::function<void(std::string&)> change;
  const char* error;
};

class MalformedBundleTest : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedBundleTest, IsRefusedWithItsReason) {
  // Built anew for each case, so that one patch cannot affect the next.
  std::string bytes = TwoModules();
  GetParam().change(bytes);
  auto parsed = hotload::ParseModuleBundle(bytes);
  EXPECT_FALSE(parsed);
  EXPECT_NE(parsed.ErrorText().find("module bundle refused: "), std::string::npos) << parsed.ErrorText();
  EXPECT_NE(parsed.ErrorText().find(GetParam().error), std::string::npos) << parsed.ErrorText();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedBundleTest,
    ::testing::Values(
        Malformed{"Empty", [](std::string& b) { b.clear(); }, "no bundle header"},
        Malformed{"ShortHeader", [](std::string& b) { b.resize(BUNDLE_HEADER_SIZE - 1); }, "no bundle header"},
        Malformed{"WrongMagic", [](std::string& b) { b[0] = 'X'; }, "no bundle header"},
        Malformed{"ElfImage",
                  [](std::string& b) {
                    b.replace(0, 4,
                              "\x7f"
                              "ELF");
                  },
                  "no bundle header"},
        Malformed{"LaterFormat", [](std::string& b) { PutU32(b, 8, 2); }, "format version 2"},
        Malformed{"NoModules", [](std::string& b) { PutU32(b, 12, 0); }, "holds no modules"},
        Malformed{"HugeCount", [](std::string& b) { PutU32(b, 12, 0xFFFFFFFF); }, "more than the limit of 4096"},
        Malformed{"CountPastTable", [](std::string& b) { PutU32(b, 12, 3); }, "record 2"},
        Malformed{"TableCutShort", [](std::string& b) { b.resize(RECORD1 + 5); }, "ends inside record 1"},
        Malformed{"NameCutShort", [](std::string& b) { b.resize(RECORD1 + BUNDLE_RECORD_SIZE + 3); },
                  "ends inside record 1"},
        Malformed{"EmptyName", [](std::string& b) { PutU16(b, RECORD0, 0); }, "name of 0 bytes"},
        Malformed{"LongName", [](std::string& b) { PutU16(b, RECORD0, 129); }, "name of 129 bytes"},
        Malformed{"NameWithSlash", [](std::string& b) { b[RECORD1 + BUNDLE_RECORD_SIZE + 2] = '/'; },
                  "invalid module name"},
        Malformed{"NameWithDotDot", [](std::string& b) { b.replace(RECORD1 + BUNDLE_RECORD_SIZE, 3, "..s"); },
                  "invalid module name"},
        Malformed{"NameWithNul", [](std::string& b) { b[RECORD0 + BUNDLE_RECORD_SIZE + 1] = '\0'; },
                  "invalid module name"},
        Malformed{"UnknownKind", [](std::string& b) { b[RECORD0 + 2] = 7; }, "unknown kind 7"},
        Malformed{"ReservedBits", [](std::string& b) { b[RECORD1 + 3] = 1; }, "reserved bits"},
        Malformed{"Overlap", [](std::string& b) { PutU32(b, RECORD1 + 4, TABLE_END); }, "expected"},
        Malformed{"Gap", [](std::string& b) { PutU32(b, RECORD0 + 8, 3); }, "expected"},
        Malformed{"OffsetInsideTable", [](std::string& b) { PutU32(b, RECORD0 + 4, 0); }, "starts at 0"},
        Malformed{"OffsetPastEnd", [](std::string& b) { PutU32(b, RECORD0 + 4, 0xFFFFFF00); }, "starts at"},
        Malformed{"SizePastEnd", [](std::string& b) { PutU32(b, RECORD1 + 8, 0xFFFFFFFF); }, "reaches past the end"},
        Malformed{"Truncated", [](std::string& b) { b.pop_back(); }, "reaches past the end"},
        Malformed{"TrailingBytes", [](std::string& b) { b += "tail"; }, "4 bytes after the last module"},
        Malformed{"BinaryWithoutSignature", [](std::string& b) { b[b.size() - BINARY_CHUNK.size()] = 'x'; },
                  "marked binary but is no Lua chunk"},
        Malformed{"SourceHoldingBinary", [](std::string& b) { b[TABLE_END] = '\x1b'; },
                  "marked source but holds a binary chunk"}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

TEST(ModuleBundleTest, ARepeatedNameIsRefused) {
  // The writer refuses repeated names, so the bundle is written with "mair" and its fourth letter
  // is patched to make a second "main". RECORD1 fits here too, because the first name also has 4
  // letters.
  std::string bytes = hotload::WriteModuleBundle({{"main", ChunkKind::Source, "a"}, {"mair", ChunkKind::Source, "b"}});
  bytes[RECORD1 + BUNDLE_RECORD_SIZE + 3] = 'n';
  auto parsed = hotload::ParseModuleBundle(bytes);
  EXPECT_FALSE(parsed);
  EXPECT_NE(parsed.ErrorText().find("module \"main\" appears twice"), std::string::npos) << parsed.ErrorText();
}

TEST(ModuleBundleTest, ABundleOverTheSizeLimitIsRefusedBeforeItIsRead) {
  std::string bytes = TwoModules();
  // Grows the bundle with zero bytes to one byte over the limit. Header and table stay valid, so a
  // parser that checked the size late would complain about bytes after the last module instead.
  bytes.resize(hotload::BUNDLE_MAX_SIZE + 1);
  auto parsed = hotload::ParseModuleBundle(bytes);
  EXPECT_FALSE(parsed);
  EXPECT_NE(parsed.ErrorText().find("more than the limit"), std::string::npos) << parsed.ErrorText();
}

TEST(ModuleBundleTest, TheWriterRefusesWhatTheReaderWould) {
  // In order: no modules, an empty name, an empty part in a name, a path, a repeated name, each
  // kind with the other kind's content, and a name of 129 bytes, the length the parser refuses as
  // well.
  const std::vector<std::vector<hotload::BundleModule>> refused = {
      {},
      {{"", ChunkKind::Source, "x"}},
      {{"ui..shop", ChunkKind::Source, "x"}},
      {{"../main", ChunkKind::Source, "x"}},
      {{"main", ChunkKind::Source, "x"}, {"main", ChunkKind::Source, "y"}},
      {{"main", ChunkKind::Binary, "return 1"}},
      {{"main", ChunkKind::Source, BINARY_CHUNK}},
      {{std::string(129, 'a'), ChunkKind::Source, "x"}},
  };
  for (const auto& modules : refused) {
    // The list without modules has no first name to print, and front() on an empty vector is
    // undefined.
    EXPECT_THROW((void)hotload::WriteModuleBundle(modules), std::invalid_argument)
        << (modules.empty() ? "(no modules)" : modules.front().name);
  }
}

TEST(ModuleBundleTest, ModuleNames) {
  // Names are parts of letters, digits and underscores joined by single dots. Empty parts and
  // slashes are refused, which matters because a dot turns into a folder separator in the chunk
  // name.
  for (const char* good : {"main", "ui.shop", "a_b.c1.D", "x"}) EXPECT_TRUE(hotload::IsValidModuleName(good)) << good;
  for (const char* bad : {"", ".", "a.", ".a", "a..b", "a/b", "a\\b", "a b", "a-b", "é"}) {
    EXPECT_FALSE(hotload::IsValidModuleName(bad)) << bad;
  }
  EXPECT_EQ(hotload::ModuleChunkName("ui.shop"), "@ui/shop.lua");
}

void WriteFile(const std::filesystem::path& path, std::string_view text) {
  // Creates the folders on the way, so that a path such as ui/shop.lua works in a fresh directory.
  std::filesystem::create_directories(path.parent_path());
  // A fatal assertion in a helper leaves only the helper; the calling test is marked as failed but
  // runs on.
  ASSERT_TRUE(base::files::WriteAtomically(path, text));
}

TEST(BundleBuilderTest, BuildsEveryLuaFileOfAFolderByPathInNameOrder) {
  test_support::TempDir dir;
  WriteFile(dir.Path() / "main.lua", "return {}");
  WriteFile(dir.Path() / "ui" / "shop.lua", "return 1");
  WriteFile(dir.Path() / "notes.txt", "not a module");
  // The same folder is built both ways: the module names must not depend on precompiling, while
  // the kind and the bytes must.
  for (bool precompile : {false, true}) {
    base::Result<hotload::BuiltBundle> build = hotload::BuildBundle(dir.Path(), precompile);
    ASSERT_TRUE(build) << build.ErrorText();
    EXPECT_EQ(build->modules, (std::vector<std::string>{"main", "ui.shop"}));
    auto parsed = hotload::ParseModuleBundle(build->bytes);
    ASSERT_TRUE(parsed) << parsed.ErrorText();
    const ChunkKind kind = precompile ? ChunkKind::Binary : ChunkKind::Source;
    for (const auto& entry : parsed->Entries()) EXPECT_EQ(entry.kind, kind) << entry.name;
    // Compares two truths: the text must survive unchanged as source and must differ once
    // precompiled.
    EXPECT_EQ(parsed->Find("ui.shop")->bytes == "return 1", !precompile);
  }
}

TEST(BundleBuilderTest, RefusesAFolderItCannotBundle) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"no entry module", {{"game.lua", "return {}"}}, "holds no main.lua"},
      {"syntax error", {{"main.lua", "return {"}, {"ok.lua", "return 1"}}, "main.lua:1:"},
      {"syntax error in a submodule", {{"main.lua", "return {}"}, {"ui/shop.lua", "local = 1"}}, "ui/shop.lua:1:"},
      {"file name that is no module name", {{"main.lua", "return {}"}, {"my-shop.lua", "return 1"}}, "my-shop"},
  };
  // Each case gets its own directory, so a main.lua from an earlier case cannot satisfy a later
  // one.
  for (const Case& c : cases) {
    test_support::TempDir dir;
    for (const auto& [path, text] : c.files) WriteFile(dir.Path() / path, text);
    // Built without precompiling, yet syntax errors are expected here: the builder has to check
    // the Lua code even when it stores it as source.
    base::Result<hotload::BuiltBundle> build = hotload::BuildBundle(dir.Path(), false);
    EXPECT_FALSE(build) << c.name;
    EXPECT_NE(build.ErrorText().find(c.error), std::string::npos) << c.name << ": " << build.ErrorText();
  }
  // A path that does not exist is reported in the result like the other failures, not thrown.
  base::Result<hotload::BuiltBundle> missing = hotload::BuildBundle("/nonexistent/logic", false);
  EXPECT_NE(missing.ErrorText().find("is not a folder"), std::string::npos) << missing.ErrorText();
}

}  // namespace
