/*
 * Checks the signed text form of a package version record from both ends. A record built by a
 * helper is signed with a freshly generated secret key, and the resulting text is parsed with a
 * public key. The tests then break one thing at a time, such as the key, the length, a field or
 * the scope, and compare the complete error text, so a change in wording fails here too.
 */
#include <hotlaunch/platform/package/trust/VersionRecord.h>

#include <gtest/gtest.h>

#include <string>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Sha256.h>

using namespace hotlaunch;

namespace {

package::VersionRecord ARecord() {
  package::VersionRecord record;
  // A valid baseline: the refusal tests each change one field of it, so a refusal can have only
  // one cause.
  record.packageName = "DefaultPackage";
  record.packageVersion = "2026.12.24";
  record.sequence = 7;
  record.scope = "release/v2";
  record.manifestSize = 1234;
  record.manifestSha256 = base::Sha256::Of("manifest bytes");
  record.issued = 1'800'000'000;
  record.expires = record.issued + 3600;
  return record;
}

TEST(VersionRecordTest, ASignedRecordParsesBackWithThePublishersKeyOnly) {
  const auto keys = base::Ed25519::Generate();
  const auto other = base::Ed25519::Generate();
  ASSERT_TRUE(keys && other);
  const base::Result<std::string> text = ARecord().Sign(keys->secretKeyPem);
  ASSERT_TRUE(text) << text.ErrorText();

  const base::Result<package::VersionRecord> parsed = package::VersionRecord::Parse(*text, keys->publicKeyHex);
  ASSERT_TRUE(parsed) << parsed.ErrorText();
  EXPECT_EQ(parsed->packageVersion, "2026.12.24");
  EXPECT_EQ(parsed->sequence, 7u);
  EXPECT_EQ(parsed->scope, "release/v2");
  EXPECT_EQ(parsed->manifestSha256, base::Sha256::Of("manifest bytes"));

  // The text is the one that just parsed, so the differing key alone causes this refusal.
  EXPECT_EQ(package::VersionRecord::Parse(*text, other->publicKeyHex).ErrorText(),
            "version record: the signature does not verify with the publisher's key (forged, damaged or signed by "
            "another key)");
}

TEST(VersionRecordTest, EveryRefusalIsOneTextNamingTheRecord) {
  const auto keys = base::Ed25519::Generate();
  ASSERT_TRUE(keys);
  package::VersionRecord expired = ARecord();
  // Equality is the boundary case: a record whose lifetime is zero seconds is refused as well.
  expired.expires = expired.issued;
  package::VersionRecord badScope = ARecord();
  badScope.scope = "no-slash";
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  // The two altered records are signed with the matching key, so their refusals come from the
  // field checks and not from the signature. The too-long text consists of line breaks only, one
  // byte past the limit; it ends in a line break, so the cut-off error cannot apply to it.
  const Case cases[] = {
      {"cut off", ARecord().Sign(keys->secretKeyPem).ValueOr("").substr(0, 40),
       "version record: cut off (no line break at the end)"},
      {"too long", std::string(package::MAX_VERSION_RECORD_BYTES + 1, '\n'),
       "version record: longer than " + std::to_string(package::MAX_VERSION_RECORD_BYTES) + " bytes"},
      {"expires when issued", expired.Sign(keys->secretKeyPem).ValueOr(""),
       "version record: expires before it is issued"},
      {"a malformed scope", badScope.Sign(keys->secretKeyPem).ValueOr(""), "version record: malformed scope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const base::Result<package::VersionRecord> parsed = package::VersionRecord::Parse(c.text, keys->publicKeyHex);
    EXPECT_FALSE(parsed);
    EXPECT_EQ(parsed.ErrorText(), c.error);
  }
  EXPECT_EQ(ARecord().Sign("not a key").ErrorText(),
            "version record: cannot sign: the text is not an Ed25519 secret key in PEM form");
}

TEST(VersionRecordTest, ScopesAreATagAndAVersionFolder) {
  EXPECT_EQ(package::CheckScope("release/v2").ErrorText(), "");
  // "release" lacks the slash and "a/b/c" has one too many, while "release/" and "/v2" leave one
  // side empty. The ".." cases are refused even though a dot is an allowed character.
  for (const char* bad : {"", "release", "release/", "/v2", "a/b/c", "../v2", "release/..", "a b/c"}) {
    EXPECT_EQ(package::CheckScope(bad).ErrorText(),
              std::string("scope \"") + bad +
                  "\" is not \"<tag>/<version folder>\" of 1 to 64 characters A-Z a-z 0-9 _ - . each")
        << bad;
  }
}

}  // namespace
