/*
 * Builds manifest texts line by line and checks what the parser takes, what it refuses and with
 * which words, and that a parsed manifest is written back byte for byte. The text builders at the
 * top compute the checksum last, so a bad entry reaches the entry checks instead of being caught
 * as damage. Tables of cases feed the parameterised tests: single entries, stored forms and
 * deltas, and a manifest of 30000 files spoiled at chosen places. Expected line numbers in the
 * errors follow from the order in which the builders write their lines, so a line added to a
 * builder shifts them. The last tests cover the rules for versions and package names, and the
 * signature over manifest bytes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include "tests/support/CaseName.h"

using namespace hotlaunch;

namespace {

using package::PackageManifest;
using testing_support::PrintTo;

// Gives 64 equal characters, the length of a SHA-256 in hex. With 'a', 'b' or 'c' the result is a
// well-formed hash that can also serve as a file name.
std::string Hex(char c) { return std::string(64, c); }

/// A manifest text with the given file and asset lines, with a correct checksum.
std::string ManifestText(const std::vector<std::string>& fileLines, const std::vector<std::string>& assetLines) {
  std::string text = "hotlaunch-manifest 1\npackage Pkg\nversion 1.0\nfiles " + std::to_string(fileLines.size()) + "\n";
  for (const auto& line : fileLines) text += line + "\n";
  text += "assets " + std::to_string(assetLines.size()) + "\n";
  for (const auto& line : assetLines) text += line + "\n";
  // The right side is worked out before anything is appended, so the hash covers all the text up
  // to and including the newline before the checksum line, and not that line itself. Anything
  // added to the text has to go above this step.
  text += "checksum " + base::ToHex(base::Sha256::Of(text)) + "\n";
  return text;
}

// Size and hash are taken as text so that a case can pass values no number or digest could hold,
// such as "12x" or 63 digits. The last tab is written even without tags, because a file line needs
// all four fields.
std::string FileLine(const std::string& name, const std::string& size, const std::string& hash,
                     const std::string& tags = "") {
  return name + "\t" + size + "\t" + hash + "\t" + tags;
}

TEST(PackageManifest, SerializeThenParseGivesTheSameEntries) {
  PackageManifest manifest;
  manifest.packageName = "DefaultPackage";
  manifest.packageVersion = "2024.1";
  // Two of the assets below point at this file, index 0. The other file is empty and has no tags,
  // so the round trip also covers a zero size and an empty tag list.
  manifest.files.push_back({Hex('a') + ".bytes", 12, *package::ParseSha256Hex(Hex('a')), {"base", "dll"}});
  manifest.files.push_back({Hex('b'), 0, *package::ParseSha256Hex(Hex('b')), {}});
  manifest.assets.push_back({"Hotfix.dll", 0});
  manifest.assets.push_back({"UI/empty", 1});
  manifest.assets.push_back({"UI/copy.dll", 0});
  // Finalize comes after the entries are filled in by hand and before they are written; its status
  // is checked first so that a refused entry is reported here and not as a puzzling parse error.
  const base::Status finalized = manifest.Finalize();
  ASSERT_TRUE(finalized.Ok()) << finalized.ErrorText();

  const std::string bytes = manifest.Serialize();
  auto parsed = PackageManifest::Parse(bytes);
  ASSERT_TRUE(parsed) << parsed.ErrorText();
  // Comparing bytes covers every field and the order of the entries at once; the lookups below
  // then check that the parsed object answers correctly too.
  EXPECT_EQ((*parsed)->Serialize(), bytes);
  const auto* asset = (*parsed)->FindAsset("UI/copy.dll");
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ((*parsed)->FileOf(*asset).fileName, Hex('a') + ".bytes");
  EXPECT_EQ((*parsed)->FileOf(*asset).tags, (std::vector<std::string>{"base", "dll"}));
  EXPECT_EQ((*parsed)->FindAsset("missing"), nullptr);
  // 12 + 0: each file counts once, though two assets share the one of 12 bytes. Adding up by asset
  // would give 24.
  EXPECT_EQ((*parsed)->TotalSize(), 12);
}

// One refused manifest: the lines to put in each section and a piece of the error they must cause.
// The names tell the cases apart in the test output, so they must stay unique and use only
// characters GoogleTest allows in a test name.
struct BadManifest {
  const char* name;
  std::vector<std::string> files;
  std::vector<std::string> assets;
  const char* errorFragment;
};

class PackageManifestRejects : public testing::TestWithParam<BadManifest> {};

TEST_P(PackageManifestRejects, TheWholeManifestWithAClearError) {
  const BadManifest& bad = GetParam();
  // The text has matching counts and a correct checksum, so the refusal has to come from the entry
  // under test. The fragment confirms it, since a refusal for another reason would not contain it.
  auto parsed = PackageManifest::Parse(ManifestText(bad.files, bad.assets));
  EXPECT_FALSE(parsed);
  EXPECT_NE(parsed.ErrorText().find(bad.errorFragment), std::string::npos) << parsed.ErrorText();
}

// A valid file line for cases whose fault lies elsewhere: 3 bytes, no tags. As the only file it
// has index 0, which is why "a\t1" names no file.
const std::string GOOD = FileLine(Hex('a') + ".txt", "3", Hex('a'));

// Each row breaks one rule and keeps the rest valid. With one file the lines fall as file 5, asset
// count 6, first asset 7, which gives the numbers in the last rows. 17179869185 is 16 × 1024³ + 1,
// one byte past the 16 GiB limit. Texts with a NUL are built with an explicit length, since a
// plain literal would end at the NUL and the rest would be lost.
INSTANTIATE_TEST_SUITE_P(
    Entries, PackageManifestRejects,
    testing::Values(
        BadManifest{"AbsoluteLocation", {GOOD}, {"/etc/passwd\t0"}, "is absolute"},
        BadManifest{"DriveLocation", {GOOD}, {"C:/x\t0"}, "is absolute"},
        BadManifest{"DotDotLocation", {GOOD}, {"a/../../x\t0"}, "contains \"..\""},
        BadManifest{"BackslashLocation", {GOOD}, {"a\\b\t0"}, "backslash"},
        BadManifest{"NulLocation", {GOOD}, {std::string("a\0b", 3) + "\t0"}, "NUL"},
        BadManifest{"EmptySegment", {GOOD}, {"a//b\t0"}, "empty"},
        BadManifest{"DuplicateLocation", {GOOD}, {"a\t0", "a\t0"}, "duplicate location"},
        BadManifest{"AssetWithoutFile", {GOOD}, {"a\t1"}, "names no file"},
        BadManifest{"AbsoluteFileName", {FileLine("/" + Hex('a'), "3", Hex('a'))}, {}, "is absolute"},
        BadManifest{"DotDotFileName", {FileLine("..", "3", Hex('a'))}, {}, "contains \"..\""},
        BadManifest{"SlashFileName", {FileLine("x/" + Hex('a'), "3", Hex('a'))}, {}, "contains '/'"},
        BadManifest{"BackslashFileName", {FileLine("x\\y", "3", Hex('a'))}, {}, "backslash"},
        BadManifest{"NulFileName", {FileLine(std::string("x\0y", 3), "3", Hex('a'))}, {}, "NUL"},
        BadManifest{"PartFileName", {FileLine("x.part", "3", Hex('a'))}, {}, "reserves"},
        BadManifest{"DuplicateFileName", {GOOD, GOOD}, {}, "duplicate file name"},
        BadManifest{"NegativeSize", {FileLine("f", "-1", Hex('a'))}, {}, "negative size"},
        BadManifest{"OversizedSize", {FileLine("f", "17179869185", Hex('a'))}, {}, "16 GiB"},
        BadManifest{"MalformedSize", {FileLine("f", "12x", Hex('a'))}, {}, "malformed size"},
        BadManifest{"ShortHash", {FileLine("f", "3", std::string(63, 'a'))}, {}, "malformed SHA-256"},
        BadManifest{"UpperCaseHash", {FileLine("f", "3", std::string(64, 'A'))}, {}, "malformed SHA-256"},
        BadManifest{"NonHexHash", {FileLine("f", "3", std::string(64, 'g'))}, {}, "malformed SHA-256"},
        BadManifest{"BadTag", {FileLine("f", "3", Hex('a'), "ok,no way")}, {}, "tag"},
        BadManifest{"FileLineWithAFifthField", {GOOD + "\textra"}, {}, "manifest line 5: expected \"<file name> TAB"},
        BadManifest{
            "FileLineWithThreeFields", {Hex('a') + ".txt\t3\t" + Hex('a')}, {}, "line 5: expected \"<file name>"},
        BadManifest{
            "AssetLineWithAThirdField", {GOOD}, {"a\t0\t0"}, "line 7: expected \"<location> TAB <file index>\""},
        BadManifest{"AssetLineWithoutATab", {GOOD}, {"a"}, "line 7: expected \"<location> TAB <file index>\""}),
    testing_support::CaseName());

/// A format 2 manifest: one file, one asset, and the given stored and delta lines.
std::string TransferManifestText(const std::vector<std::string>& storedLines,
                                 const std::vector<std::string>& deltaLines) {
  // The file and asset sections are fixed and valid, so only the stored and delta lines can be at
  // fault. Both count lines are written even for empty lists, giving "stored 0" and "deltas 0",
  // which the parser has to accept.
  std::string text = "hotlaunch-manifest 2\npackage Pkg\nversion 1.0\nfiles 1\n" + GOOD + "\nassets 1\na.txt\t0\n";
  text += "stored " + std::to_string(storedLines.size()) + "\n";
  for (const auto& line : storedLines) text += line + "\n";
  text += "deltas " + std::to_string(deltaLines.size()) + "\n";
  for (const auto& line : deltaLines) text += line + "\n";
  text += "checksum " + base::ToHex(base::Sha256::Of(text)) + "\n";
  return text;
}

// File index, stored name, stored size and encoding. The size of 2 differs from the file's own 3,
// so a test can tell which of the two it was given.
const std::string STORED = "0\t" + Hex('a') + ".txt.zst\t2\tzstd";
// The base hash also forms the base's file name, so changing it gives a different base in both
// fields. DeltaLine("d2", "2", Hex('c')) yields index 0, 64 c's with ".txt", 3, the 64 c's, "d2"
// and 2. Two calls with the default base describe two deltas from the same base, which the parser
// refuses.
std::string DeltaLine(const std::string& name, const std::string& size = "1", const std::string& base = Hex('b')) {
  return "0\t" + base + ".txt\t3\t" + base + "\t" + name + "\t" + size;
}

TEST(PackageManifest, StoredFormsAndDeltasRoundTripInFormat2AndPlainManifestsStayFormat1) {
  auto parsed =
      PackageManifest::Parse(TransferManifestText({STORED}, {DeltaLine("d1"), DeltaLine("d2", "2", Hex('c'))}));
  ASSERT_TRUE(parsed) << parsed.ErrorText();
  const package::ManifestFile& file = (*parsed)->files[0];
  EXPECT_EQ(file.encoding, package::FileEncoding::Zstd);
  EXPECT_EQ(file.StoredName(), Hex('a') + ".txt.zst");
  // The stored form's 2 bytes, not the 3 of the file itself.
  EXPECT_EQ(file.StoredSize(), 2);
  ASSERT_EQ(file.deltas.size(), 2u);
  EXPECT_EQ(file.deltas[1].baseFileName, Hex('c') + ".txt");
  EXPECT_EQ(file.deltas[1].baseSha256, *package::ParseSha256Hex(Hex('c')));
  EXPECT_EQ(file.deltas[1].size, 2);
  // Deltas are left out of this sum: with their 1 and 2 bytes it would be 5.
  EXPECT_EQ((*parsed)->TotalStoredSize(), 2);
  EXPECT_EQ((*parsed)->Serialize(), TransferManifestText({STORED}, {DeltaLine("d1"), DeltaLine("d2", "2", Hex('c'))}));

  // Without stored forms and deltas the same entries are written in format 1.
  auto plain = PackageManifest::Parse(TransferManifestText({}, {}));
  ASSERT_TRUE(plain) << plain.ErrorText();
  // The input had a format 2 header, so the format written depends on what the manifest holds and
  // not on what it was read from.
  EXPECT_EQ((*plain)->Serialize(), ManifestText({GOOD}, {"a.txt\t0"}));
  // With no stored form the stored name falls back to the file name.
  EXPECT_EQ((*plain)->files[0].StoredName(), Hex('a') + ".txt");
}

/// A manifest text in the given header's format with an optional scope line and optional
/// transfer sections (one stored form), with a correct checksum.
std::string ScopedManifestText(const std::string& header, const std::string& scopeLine, bool transfers) {
  std::string text =
      header + "\npackage Pkg\nversion 1.0\nsequence 7\n" + scopeLine + "files 1\n" + GOOD + "\nassets 1\na.txt\t0\n";
  if (transfers) text += "stored 1\n" + STORED + "\ndeltas 0\n";
  text += "checksum " + base::ToHex(base::Sha256::Of(text)) + "\n";
  return text;
}

// Scope and transfer sections are tried together, each alone, and under a format 1 header, where
// the parser is still expecting the next format 1 line and says so.
TEST(PackageManifest, Format2TakesAnOptionalScopeAndOptionalTransferSectionsInOneManifest) {
  struct Case {
    const char* name;
    std::string text;
    const char* scope;  // expected when it parses
    bool stored;        // whether the file has a stored form
    const char* error;  // a fragment of the refusal, or none when it parses
  };
  const std::string v1 = "hotlaunch-manifest 1";
  const std::string v2 = "hotlaunch-manifest 2";
  const Case cases[] = {
      {"ScopeAndTransfers", ScopedManifestText(v2, "scope Mark/1.0\n", true), "Mark/1.0", true, nullptr},
      {"ScopeOnly", ScopedManifestText(v2, "scope Mark/1.0\n", false), "Mark/1.0", false, nullptr},
      {"TransfersOnly", ScopedManifestText(v2, "", true), "", true, nullptr},
      {"ScopeInFormat1", ScopedManifestText(v1, "scope Mark/1.0\n", false), nullptr, false,
       "expected \"files <count>\""},
      {"TransfersInFormat1", ScopedManifestText(v1, "", true), nullptr, false, "expected \"checksum <sha256>\""},
      {"ScopeWithDotDot", ScopedManifestText(v2, "scope Mark/..\n", false), nullptr, false,
       "line 5: scope \"Mark/..\""},
      {"EmptyScope", ScopedManifestText(v2, "scope \n", false), nullptr, false, "line 5: scope \"\""},
  };
  for (const Case& c : cases) {
    // All cases run inside one test, so a failure would not say which one it belongs to without
    // this.
    SCOPED_TRACE(c.name);
    auto parsed = PackageManifest::Parse(c.text);
    if (c.error != nullptr) {
      EXPECT_FALSE(parsed);
      EXPECT_NE(parsed.ErrorText().find(c.error), std::string::npos) << parsed.ErrorText();
      // A refused case has no manifest to read and a null expected scope, so the checks below must
      // not run for it.
      continue;
    }
    // A failure here leaves the whole test, not just this round of the loop, so the cases after it
    // are not tried.
    ASSERT_TRUE(parsed) << parsed.ErrorText();
    EXPECT_EQ((*parsed)->scope, c.scope);
    EXPECT_EQ(!(*parsed)->files[0].storedName.empty(), c.stored);
    // What is written again is the same format 2 bytes, scope line and sections in their places.
    EXPECT_EQ((*parsed)->Serialize(), c.text);
  }

  // A manifest with neither a scope nor transfer sections is written in format 1, byte for byte.
  auto plain = PackageManifest::Parse(ScopedManifestText(v2, "", false));
  ASSERT_TRUE(plain) << plain.ErrorText();
  // The two texts differ only in the header and the checksum that follows from it; the sequence
  // line is kept, so it belongs to format 1 as well.
  EXPECT_EQ((*plain)->Serialize(), ScopedManifestText(v1, "", false));
}

// Like BadManifest, but for the lines of the stored and delta sections, over one valid file and
// asset.
struct BadTransferEntries {
  const char* name;
  std::vector<std::string> stored;
  std::vector<std::string> deltas;
  const char* errorFragment;
};

class PackageManifestRejectsTransfers : public testing::TestWithParam<BadTransferEntries> {};

TEST_P(PackageManifestRejectsTransfers, TheWholeManifestWithAClearError) {
  const BadTransferEntries& bad = GetParam();
  // Index 0 is the only file these lines can refer to, so the rows with 1 and 7 name no file.
  auto parsed = PackageManifest::Parse(TransferManifestText(bad.stored, bad.deltas));
  EXPECT_FALSE(parsed);
  EXPECT_NE(parsed.ErrorText().find(bad.errorFragment), std::string::npos) << parsed.ErrorText();
}

// File names, stored names and delta names share one set: a stored form may not take a file's
// name, nor a delta a stored form's. The row with two stored forms gives them different names, so
// that the clash is over the file and not over a name. The two deltas from one base likewise have
// names of their own, d1 and d2.
INSTANTIATE_TEST_SUITE_P(
    Entries, PackageManifestRejectsTransfers,
    testing::Values(
        BadTransferEntries{"UnknownEncoding", {"0\tx.gz\t2\tgzip"}, {}, "unknown encoding"},
        BadTransferEntries{"StoredFormOfNoFile", {"1\tx.zst\t2\tzstd"}, {}, "names no file"},
        BadTransferEntries{"TwoStoredForms", {STORED, "0\ty.zst\t2\tzstd"}, {}, "two stored forms"},
        BadTransferEntries{"StoredNameThatIsAFile", {"0\t" + Hex('a') + ".txt\t2\tzstd"}, {}, "used twice"},
        BadTransferEntries{"StoredNameWithDotDot", {"0\t..\t2\tzstd"}, {}, "\"..\""},
        BadTransferEntries{"StoredNamePart", {"0\tx.part\t2\tzstd"}, {}, "reserves"},
        BadTransferEntries{"NegativeStoredSize", {"0\tx.zst\t-2\tzstd"}, {}, "negative size"},
        BadTransferEntries{"HugeStoredSize", {"0\tx.zst\t17179869185\tzstd"}, {}, "16 GiB"},
        BadTransferEntries{"StoredLineShort", {"0\tx.zst\t2"}, {}, "expected \"<file index> TAB <stored name>"},
        BadTransferEntries{"DeltaOfNoFile", {}, {"7\tb\t3\t" + Hex('b') + "\td\t1"}, "names no file"},
        BadTransferEntries{"DeltaNameUsedTwice", {STORED}, {DeltaLine(Hex('a') + ".txt.zst")}, "used twice"},
        BadTransferEntries{"TwoDeltasFromOneBase", {}, {DeltaLine("d1"), DeltaLine("d2")}, "two deltas from one base"},
        BadTransferEntries{
            "DeltaWithBadBaseHash", {}, {DeltaLine("d", "1", std::string(64, 'G'))}, "malformed base SHA-256"},
        BadTransferEntries{"DeltaWithNegativeSize", {}, {DeltaLine("d", "-1")}, "negative size"},
        BadTransferEntries{"DeltaNameWithSlash", {}, {DeltaLine("x/d")}, "contains '/'"}),
    [](const testing::TestParamInfo<BadTransferEntries>& info) { return info.param.name; });

TEST(PackageManifest, RejectsDamagedOrCutOffBytes) {
  const std::string good = ManifestText({GOOD}, {"a.txt\t0"});
  ASSERT_TRUE(PackageManifest::Parse(good));

  std::string flipped = good;
  // The first "a.txt" in the text is the end of the file name, 64 a's and ".txt", not the asset.
  // With 'b' in its place the name is still well formed, so only the checksum can reveal the
  // change.
  flipped[good.find("a.txt")] = 'b';
  EXPECT_NE(PackageManifest::Parse(flipped).ErrorText().find("checksum does not match"), std::string::npos);

  // Only the final newline is missing here; the checksum digits are all present, and the text is
  // still refused.
  EXPECT_FALSE(PackageManifest::Parse(good.substr(0, good.size() - 1)));  // last line cut off
  EXPECT_FALSE(PackageManifest::Parse(good.substr(0, good.size() / 2)));
  // The checksum itself still matches, so extra bytes need a check of their own.
  EXPECT_NE(PackageManifest::Parse(good + "x\n").ErrorText().find("after the checksum"), std::string::npos);
  EXPECT_NE(PackageManifest::Parse("garbage").ErrorText().find("bad header"), std::string::npos);
  EXPECT_EQ(PackageManifest::Parse("garbage").Kind(), base::ErrorKind::Invalid);
  EXPECT_FALSE(PackageManifest::Parse(""));
  // A count far beyond what the bytes can hold is refused before anything is reserved.
  EXPECT_FALSE(PackageManifest::Parse("hotlaunch-manifest 1\npackage P\nversion 1\nfiles 9999999\n"));
}

/// A long manifest is read in pieces on several threads; what it tells of its first bad line (or
/// of bytes cut off) is what one pass from the top would tell, and a good one reads whole.
struct LongManifestCase {
  const char* name;
  // Edits the lines before the text is built, so counts and checksum fit the spoiled entries, also
  // when lines are removed.
  std::function<void(std::vector<std::string>& files, std::vector<std::string>& assets)> spoil;
  std::string error;  // empty: the manifest is taken
};

class LongManifest : public testing::TestWithParam<LongManifestCase> {};

// Cases below use fixed positions up to files[29999], so a value under 30000 would index past the
// end.
constexpr int LONG_ENTRIES = 30000;  // file i is on line 5 + i, asset j on line 6 + LONG_ENTRIES + j

// 56 c's and 8 zero-padded digits make 64 lowercase hex characters, so the result serves as both
// file name and hash. All names have the same length, so searching for one cannot stop at the
// start of a longer one.
std::string LongName(int i) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08d", i);
  return std::string(56, 'c') + digits;
}

TEST_P(LongManifest, TellsWhatOnePassWouldTell) {
  std::vector<std::string> files;
  std::vector<std::string> assets;
  for (int i = 0; i < LONG_ENTRIES; ++i) {
    files.push_back(FileLine(LongName(i) + ".bin", std::to_string(i), LongName(i), i % 2 == 0 ? "base" : ""));
    // Assets point at the files in reverse order, asset i at file 29999 - i, so a reader that
    // mixed up pieces or offsets would resolve the wrong file.
    assets.push_back("Assets/asset_" + std::to_string(i) + ".bin\t" + std::to_string(LONG_ENTRIES - 1 - i));
  }
  GetParam().spoil(files, assets);
  std::string text = ManifestText(files, assets);
  // The cut comes after the text is complete, so it takes the checksum line away as well. It
  // cannot be done in spoil, which sees only the lines, so these two cases are picked out by name;
  // renaming one of them would leave its text whole.
  if (GetParam().name == std::string("CutOffInTheFiles")) text.resize(text.find(LongName(LONG_ENTRIES / 2)) + 10);
  if (GetParam().name == std::string("CutOffInTheAssets")) text.resize(text.find("Assets/asset_20000.bin") + 5);
  const auto parsed = PackageManifest::Parse(text);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(parsed) << parsed.ErrorText();
    EXPECT_EQ((*parsed)->Serialize(), text);
    const auto* asset = (*parsed)->FindAsset("Assets/asset_7.bin");
    ASSERT_NE(asset, nullptr);
    // Asset 7 points at file 30000 - 1 - 7 = 29992, whose size is its own index.
    EXPECT_EQ((*parsed)->FileOf(*asset).fileName, LongName(LONG_ENTRIES - 8) + ".bin");
    EXPECT_EQ((*parsed)->FileOf(*asset).size, LONG_ENTRIES - 8);
    return;
  }
  EXPECT_FALSE(parsed);
  // The whole message is compared, not a fragment, because the line number is what reading in
  // pieces could get wrong.
  EXPECT_EQ(parsed.ErrorText(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, LongManifest,
    testing::Values(LongManifestCase{"Good", [](auto&, auto&) {}, ""},
                    LongManifestCase{"BadSizeOnTheLastFileLine",
                                     [](auto& files, auto&) {
                                       files.back() = FileLine(LongName(LONG_ENTRIES - 1) + ".bin", "1x", LongName(0));
                                     },
                                     "manifest line " + std::to_string(4 + LONG_ENTRIES) + ": file \"" +
                                         LongName(LONG_ENTRIES - 1) + ".bin\" has a malformed size"},
                    LongManifestCase{"TheEarlierOfTwoBadLines",
                                     [](auto& files, auto&) {
                                       files[25000] = "no tabs";
                                       files[3] = FileLine("/abs", "1", LongName(3));
                                     },
                                     "manifest line 8: file name \"/abs\" is absolute"},
                    LongManifestCase{"DotDotInALateAsset",
                                     [](auto&, auto& assets) { assets[LONG_ENTRIES - 2] = "Assets/../x\t0"; },
                                     "manifest line " + std::to_string(4 + 2 * LONG_ENTRIES) +
                                         ": location \"Assets/../x\" contains \"..\""},
                    LongManifestCase{"DuplicateAcrossPieces", [](auto& files, auto&) { files[29000] = files[1]; },
                                     "manifest: duplicate file name \"" + LongName(1) + ".bin\""},
                    // The two lookup tables of a long manifest fill at once; a duplicate file name
                    // is still told before a duplicate location.
                    LongManifestCase{"DuplicateLocationAcrossPieces",
                                     [](auto&, auto& assets) { assets[29000] = "Assets/asset_1.bin\t3"; },
                                     "manifest: duplicate location \"Assets/asset_1.bin\""},
                    LongManifestCase{"DuplicateFileNameBeforeDuplicateLocation",
                                     [](auto& files, auto& assets) {
                                       // The repeated location sits at the very start of its
                                       // section and the repeated file name at the very end, so
                                       // the expected order cannot come from position alone.
                                       assets[1] = "Assets/asset_0.bin\t3";
                                       files[29999] = files[29998];
                                     },
                                     "manifest: duplicate file name \"" + LongName(29998) + ".bin\""},
                    // Both sections are read at once; what one pass tells first is still told.
                    LongManifestCase{"AFileLineBeforeAnAssetLine",
                                     [](auto& files, auto& assets) {
                                       files[29990] = FileLine(LongName(29990) + ".bin", "1x", LongName(0));
                                       assets[0] = "Assets/../x\t0";
                                     },
                                     "manifest line " + std::to_string(5 + 29990) + ": file \"" + LongName(29990) +
                                         ".bin\" has a malformed size"},
                    LongManifestCase{"FewAssetsReadInOnePassBesideThePieces",
                                     [](auto&, auto& assets) {
                                       assets.resize(10);
                                       assets[5] = "Assets/../y\t0";
                                     },
                                     "manifest line " + std::to_string(11 + LONG_ENTRIES) +
                                         ": location \"Assets/../y\" contains \"..\""},
                    LongManifestCase{"CutOffInTheAssets", [](auto&, auto&) {},
                                     "manifest line " + std::to_string(5 + LONG_ENTRIES + 20000) +
                                         ": expected \"<location> TAB <file index>\""},
                    LongManifestCase{"CutOffInTheFiles", [](auto&, auto&) {},
                                     "manifest line " + std::to_string(4 + LONG_ENTRIES / 2) +
                                         ": expected \"<file name> TAB <size> TAB <sha256> TAB <tags>\""}),
    [](const testing::TestParamInfo<LongManifestCase>& info) { return std::string(info.param.name); });

TEST(PackageLayoutChecks, VersionsAndPackageNamesArePlainFileNameParts) {
  // A check that passes has an empty error text.
  EXPECT_EQ(package::CheckPackageVersion("1.2.3-beta_4").ErrorText(), "");
  // Separators, leading dots and ".." could lead a file name elsewhere, and a newline would split
  // the manifest's version line in two.
  for (const char* bad : {"", "../1", "1/2", ".hidden", "1..2", "a b", "v\n1", "x\\y"}) {
    EXPECT_FALSE(package::CheckPackageVersion(bad)) << bad;
  }
  EXPECT_EQ(package::CheckPackageVersion("").ErrorText(), "package version is empty");
  EXPECT_EQ(package::CheckPackageVersion("1/2").ErrorText(),
            "package version \"1/2\" has a character other than A-Z a-z 0-9 . _ -");
  EXPECT_EQ(package::CheckPackageVersion(".hidden").ErrorText(), "package version \".hidden\" starts with '.'");
  EXPECT_EQ(package::CheckPackageVersion("1..2").ErrorText(), "package version \"1..2\" contains \"..\"");
  // 65 is one past the limit of 64.
  EXPECT_EQ(package::CheckPackageName(std::string(65, 'a')).ErrorText(), "package name is longer than 64 characters");
}

TEST(Ed25519, SignaturesVerifyOnlyForTheSameKeyAndBytes) {
  // The keys are new on each run, so the checks compare results with each other and never with
  // fixed values.
  auto pair = base::Ed25519::Generate();
  auto other = base::Ed25519::Generate();
  // Both pairs are read through pointers below, so a failed generation has to end the test here.
  ASSERT_TRUE(pair && other);
  EXPECT_EQ(base::Ed25519::PublicKeyOf(pair->secretKeyPem), pair->publicKeyHex);
  auto signature = base::Ed25519::Sign(pair->secretKeyPem, "manifest bytes");
  ASSERT_TRUE(signature);
  const std::string text = package::DetachedSignatureText(*signature);
  EXPECT_TRUE(package::VerifyManifestSignature(pair->publicKeyHex, "manifest bytes", text));
  EXPECT_FALSE(package::VerifyManifestSignature(pair->publicKeyHex, "manifest bytez", text));
  EXPECT_FALSE(package::VerifyManifestSignature(other->publicKeyHex, "manifest bytes", text));
  std::string damaged = text;
  // The replacement always differs from the digit it replaces and is itself a hex digit, so the
  // text still reads as hex and the refusal has to come from the signature check, unlike "not hex"
  // below.
  damaged[0] = damaged[0] == '0' ? '1' : '0';
  EXPECT_FALSE(package::VerifyManifestSignature(pair->publicKeyHex, "manifest bytes", damaged));
  EXPECT_FALSE(package::VerifyManifestSignature(pair->publicKeyHex, "manifest bytes", "not hex"));
  EXPECT_FALSE(base::Ed25519::Sign("not a key", "x"));
  // Signing is deterministic, so re-packing gives the same signature file.
  EXPECT_EQ(base::Ed25519::Sign(pair->secretKeyPem, "manifest bytes"), *signature);
}

}  // namespace
