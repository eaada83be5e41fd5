// The publication rules on a pack output broken in each way a client refuses, each case naming
// the rule it breaks.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/publication/PackageBuilder.h>
#include <hotlaunch/platform/package/publication/PublicationRules.h>
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;

// Packs versions 1 and 2 of a small package into a scratch folder, lets one table row break the
// folder or the audience, and runs CheckPublication on version 2. A row with a rule needs one
// reported problem that carries both its rule and its text; a row without one needs the check to
// pass. Every row gets its own Fixture, and breakIt runs after both packs and before the check. A
// separate test holds ReadBoundedFile to its limit and its error texts.
constexpr const char* PACKAGE = "DefaultPackage";

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Members are initialised in declaration order, so scratch must stay ahead of v1 and v2, which are
// paths made from it. The audience is given only the public half of keys, so what stranger signs
// is well formed but comes from the wrong key.
struct Fixture {
  testing_support::ScratchFolder scratch;
  base::Ed25519::KeyPair keys = *base::Ed25519::Generate();
  base::Ed25519::KeyPair stranger = *base::Ed25519::Generate();
  fs::path v1 = scratch / "v1";
  fs::path v2 = scratch / "v2";

  /// Files of a version: a module signed by the publisher, art that compresses, one that changes.
  std::map<std::string, std::string> Files(int version, const std::string& moduleKey) const {
    const std::string module = "game logic " + std::to_string(version);
    // Pack hands the same key to the manifest, so packing with the stranger's key makes the
    // module's signature fail as well.
    auto signature = base::Ed25519::Sign(moduleKey, module);
    return {{"Hotfix.dll", module},
            {"Hotfix.dll.sig", package::DetachedSignatureText(*signature)},
            {"art/big.txt", std::string(200000, 'a') + std::to_string(version)},
            {"art/noise.bin", testing_support::RandomBytes(100000, 7) + std::to_string(version)}};
  }
  // With v1 among the bases, version 2 gets the deltas that the delta rows look for.
  void Pack(const fs::path& output, int version, std::vector<fs::path> bases = {},
            std::optional<std::string> key = {}) {
    package::PackOptions options;
    // Versions 1 and 2 get input1v1 and input2v2. Packing v2 again writes the same four locations
    // over the old ones, so no stale file is packed.
    const fs::path input = scratch / ("input" + std::to_string(version) + output.filename().string());
    for (const auto& [location, bytes] : Files(version, key.value_or(keys.secretKeyPem))) {
      fs::create_directories((input / location).parent_path());
      ASSERT_TRUE(base::files::WriteAtomically(input / location, bytes));
    }
    options.packageName = PACKAGE;
    options.version = std::to_string(version);
    options.input = input;
    options.output = output;
    options.secretKeyPem = key.value_or(keys.secretKeyPem);
    options.scope = "demo/1.0.3";
    options.sequence = 100 + version;
    options.bases = std::move(bases);
    auto packed = package::PackFolder(options);
    ASSERT_TRUE(packed) << packed.ErrorText();
  }
  package::PublicationAudience Audience() const {
    package::PublicationAudience audience;
    audience.packageName = PACKAGE;
    audience.publisherKey = keys.publicKeyHex;
    audience.scope = "demo/1.0.3";
    // Pack gives version 1 the sequence 101 and version 2 the sequence 102, so version 2 passes by
    // exactly one.
    audience.sequenceAbove = 101;
    audience.sequenceSource = "the origin's current version";
    audience.now = Now();
    audience.moduleCheck = [key = keys.publicKeyHex](std::string bytes, std::optional<std::string> signature) {
      if (!signature) return base::Status(base::Error{"Hotfix.dll has no signature"});
      if (!package::VerifyDetached(key, bytes, *signature))
        return base::Status(base::Error{"Hotfix.dll: signature mismatch"});
      return base::Status();
    };
    return audience;
  }
  package::PackageManifest Manifest(const fs::path& folder, const std::string& version) const {
    auto bytes = base::files::ReadAll(folder / package::PackageLayout::ManifestFileName(PACKAGE, version));
    auto parsed = package::PackageManifest::Parse(*bytes);
    EXPECT_TRUE(parsed) << parsed.ErrorText();
    package::PackageManifest copy;
    copy.files = (*parsed)->files;
    return copy;
  }
};

struct RuleCase {
  const char* name;
  std::function<void(Fixture&, package::PublicationAudience&)> breakIt;
  std::optional<package::PublicationRule> rule;  // none: passes
  std::string text;
};

class PublicationRulesTable : public testing::TestWithParam<RuleCase> {};

TEST_P(PublicationRulesTable, NamesTheRuleAPublicationBreaks) {
  Fixture fixture;
  fixture.Pack(fixture.v1, 1);
  fixture.Pack(fixture.v2, 2, {fixture.v1});
  package::PublicationAudience audience = fixture.Audience();
  // An ASSERT that fails inside the row's lambda leaves only the lambda; the check below still
  // runs on whatever is there.
  GetParam().breakIt(fixture, audience);
  package::FolderPublicationFiles files(fixture.v2, {fixture.v1});
  const package::PublicationCheck check = package::CheckPublication(files, audience);
  std::string all;
  for (const auto& problem : check.problems)
    all += std::string(package::PublicationRuleName(problem.rule)) + ": " + problem.text + "\n";
  if (!GetParam().rule) {
    EXPECT_TRUE(check.Passed()) << all;
    EXPECT_EQ(check.version, "2");
    return;
  }
  ASSERT_FALSE(check.problems.empty());
  bool found = false;
  for (const auto& problem : check.problems) {
    // Rule and text must match in the same problem. Further problems are allowed, since one break
    // can violate several rules.
    found |= problem.rule == *GetParam().rule && problem.text.find(GetParam().text) != std::string::npos;
  }
  EXPECT_TRUE(found) << all;
}

// The first matching entry of version 2's manifest is taken, and name picks which of its forms to
// address. Without a match the test is marked failed, but the caller still gets a path.
fs::path Form(const Fixture& f, const std::function<bool(const package::ManifestFile&)>& which,
              const std::function<std::string(const package::ManifestFile&)>& name) {
  for (const package::ManifestFile& file : f.Manifest(f.v2, "2").files) {
    if (which(file)) return f.v2 / name(file);
  }
  ADD_FAILURE() << "no such form";
  return f.v2 / "none";
}

// XOR with a nonzero value always changes the byte while the length stays the same, so comparing
// sizes would not reveal it. For the 200001 bytes of big.txt the byte at index 100000 changes.
void Damage(const fs::path& path) {
  auto bytes = base::files::ReadAll(path);
  ASSERT_TRUE(bytes);
  (*bytes)[bytes->size() / 2] ^= 0x55;
  ASSERT_TRUE(base::files::WriteAtomically(path, *bytes));
}

const std::vector<RuleCase> RULE_CASES = {
    {"Good", [](Fixture&, package::PublicationAudience&) {}, std::nullopt, ""},
    {"SignedByAnotherKey",
     [](Fixture& f, package::PublicationAudience&) {
       // The folder is emptied first so that nothing the publisher signed stays in it. The repack
       // keeps the scope and sequence 102, so only the key is wrong.
       fs::remove_all(f.v2);
       f.Pack(f.v2, 2, {}, f.stranger.secretKeyPem);
     },
     package::PublicationRule::Signature, "does not verify with the publisher's key"},
    {"OtherScope", [](Fixture&, package::PublicationAudience& a) { a.scope = "demo/1.0.4"; },
     package::PublicationRule::Scope, "signed for the scope demo/1.0.3, not for demo/1.0.4"},
    {"SequenceNotAbove", [](Fixture&, package::PublicationAudience& a) { a.sequenceAbove = 102; },
     package::PublicationRule::Sequence, "not above 102, the origin's current version"},
    {"TheHolderAgainAtItsSequence",
     [](Fixture&, package::PublicationAudience& a) {
       // The sequence that fails in the row above passes here, because the version that holds it
       // is the one being checked.
       a.sequenceAbove = 102;
       a.sequenceHolder = "2";
     },
     std::nullopt, ""},
    {"Expired", [](Fixture&, package::PublicationAudience& a) { a.now += 30 * 24 * 3600; },
     package::PublicationRule::Expiry, "expired at"},
    {"IssuedInTheFuture", [](Fixture&, package::PublicationAudience& a) { a.now -= 3 * 24 * 3600; },
     package::PublicationRule::Record, "in the future"},
    {"ModuleMissing",
     [](Fixture& f, package::PublicationAudience&) {
       package::PackOptions options;
       // Fixture::Pack would add a module, so this row fills in its own options with a single art
       // file. Scope, key and sequence stay valid.
       const fs::path input = f.scratch / "nomodule";
       fs::create_directories(input);
       ASSERT_TRUE(base::files::WriteAtomically(input / "art.txt", "art"));
       fs::remove_all(f.v2);
       options.packageName = PACKAGE;
       options.version = "2";
       options.input = input;
       options.output = f.v2;
       options.secretKeyPem = f.keys.secretKeyPem;
       options.scope = "demo/1.0.3";
       options.sequence = 102;
       ASSERT_TRUE(package::PackFolder(options));
     },
     package::PublicationRule::Module, "lists no Hotfix.dll"},
    {"ModuleSignedByAnotherKey",
     [](Fixture& f, package::PublicationAudience& a) {
       // The folder stays untouched; the key that the client checks modules with is what differs.
       a.moduleCheck = [key = f.stranger.publicKeyHex](std::string bytes, std::optional<std::string> signature) {
         return signature && package::VerifyDetached(key, bytes, *signature)
                    ? base::Status()
                    : base::Status(base::Error{"Hotfix.dll: signature mismatch"});
       };
     },
     package::PublicationRule::Module, "clients will not load the game logic"},
    {"PlainFileDamaged",
     [](Fixture& f, package::PublicationAudience&) {
       // The bound picks big.txt, at 200001 bytes, over the noise, at 100001. Only its plain form
       // is damaged.
       Damage(Form(
           f, [](const auto& file) { return file.size > 150000; }, [](const auto& file) { return file.fileName; }));
     },
     package::PublicationRule::StoredForm, "SHA-256 differs"},
    {"CompressedFormMissing",
     [](Fixture& f, package::PublicationAudience&) {
       fs::remove(Form(
           f, [](const auto& file) { return !file.storedName.empty(); },
           [](const auto& file) { return file.storedName; }));
     },
     package::PublicationRule::StoredForm, ".zst is missing"},
    {"CompressedFormDamaged",
     [](Fixture& f, package::PublicationAudience&) {
       Damage(Form(
           f, [](const auto& file) { return !file.storedName.empty(); },
           [](const auto& file) { return file.storedName; }));
     },
     package::PublicationRule::StoredForm, "does not rebuild"},
    {"DeltaDamaged",
     [](Fixture& f, package::PublicationAudience&) {
       // Version 1, the delta's base, is left alone, so the fault lies in the delta itself.
       Damage(Form(
           f, [](const auto& file) { return !file.deltas.empty(); },
           [](const auto& file) { return file.deltas.front().name; }));
     },
     package::PublicationRule::StoredForm, "does not rebuild"},
    {"DeltaBaseNowhere", [](Fixture& f, package::PublicationAudience&) { fs::remove_all(f.v1); },
     package::PublicationRule::StoredForm, "neither here nor on the origin"},
    {"VersionFileOfAnotherVersion",
     [](Fixture& f, package::PublicationAudience&) {
       // The signed record still names version 2; only the plain version file changes.
       ASSERT_TRUE(base::files::WriteAtomically(f.v2 / "DefaultPackage.version", "1\n"));
     },
     package::PublicationRule::Package,
     "is the record of DefaultPackage 2, but the version file names DefaultPackage 1"},
    {"RecordMissing",
     [](Fixture& f, package::PublicationAudience&) { fs::remove(f.v2 / "DefaultPackage.version.record"); },
     package::PublicationRule::Read, "without the signed version record"},
};

// GoogleTest builds the test names from the row names, so these must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Package, PublicationRulesTable, testing::ValuesIn(RULE_CASES),
                         [](const testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

TEST(PublicationRules, ReadBoundedFileRefusesWhatIsNoRegularFileAndStopsAtItsLimit) {
  testing_support::ScratchFolder scratch;
  ASSERT_TRUE(base::files::WriteAtomically(scratch / "small", "12345"));
  // The limit is inclusive: five bytes pass a limit of 5 and fail one of 4.
  EXPECT_EQ(*package::ReadBoundedFile(scratch / "small", 5), "12345");
  EXPECT_NE(package::ReadBoundedFile(scratch / "small", 4).ErrorText().find("larger than the limit of 4 bytes"),
            std::string::npos);
  // A file of /proc tells no size and would read for ever.
  const auto pagemap = package::ReadBoundedFile("/proc/self/pagemap", 1 << 20);
  ASSERT_FALSE(pagemap);
  EXPECT_NE(pagemap.ErrorText().find("larger than the limit"), std::string::npos) << pagemap.ErrorText();
  EXPECT_EQ(package::ReadBoundedFile(scratch / "absent", 10).ErrorText(), "missing");
  EXPECT_EQ(package::ReadBoundedFile(scratch.Path(), 10).ErrorText(), "not a regular file");
}

}  // namespace
