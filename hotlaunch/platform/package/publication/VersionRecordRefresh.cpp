/*
 * Signs a fresh version record for the version a folder already publishes. The version file picks
 * the manifest and its signature, and the manifest supplies the sequence, scope, size and hash. A
 * record already in place can only move the issue time forward or stop the run. The checks all
 * come before the single write at the end, so a refusal leaves the old record as it was.
 */
#include <hotlaunch/platform/package/publication/VersionRecordRefresh.h>

#include <algorithm>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>

namespace hotlaunch::package {

namespace fs = std::filesystem;

base::Result<RefreshResult> RefreshVersionRecord(const RefreshOptions& options) {
  auto fail = [](std::string error) { return base::Error{std::move(error)}; };
  if (auto checked = CheckPackageName(options.packageName); !checked) return fail(checked.ErrorText());
  const auto publicKey = base::Ed25519::PublicKeyOf(options.secretKeyPem);
  if (!publicKey) return fail("the key is not an Ed25519 secret key in PEM form");
  const fs::path versionPath = options.folder / PackageLayout::VersionFileName(options.packageName);
  auto versionText = base::files::ReadAll(versionPath);
  if (!versionText) return fail("cannot read " + versionPath.string());
  // The version becomes part of the manifest's and signature's file names, so surrounding white
  // space has to go before it is checked and used.
  const std::string version(base::Trim(*versionText));
  if (auto checked = CheckPackageVersion(version); !checked) {
    return fail(versionPath.string() + ": " + checked.ErrorText());
  }
  const fs::path manifestPath = options.folder / PackageLayout::ManifestFileName(options.packageName, version);
  auto bytes = base::files::ReadAll(manifestPath);
  if (!bytes) return fail("cannot read " + manifestPath.string() + ", the manifest the version file names");
  auto signature =
      base::files::ReadAll(options.folder / PackageLayout::SignatureFileName(options.packageName, version));
  // The signature is checked over the raw bytes before they are parsed, so only content this key
  // signed is interpreted below. A missing signature file ends in the same refusal as a wrong one.
  if (!signature || !VerifyDetached(*publicKey, *bytes, *signature)) {
    return fail(manifestPath.string() +
                " does not carry this key's signature: refresh re-signs only what the key "
                "published (pack it with this key first)");
  }
  auto parsed = PackageManifest::Parse(*bytes);
  if (!parsed) return fail(manifestPath.string() + ": " + parsed.ErrorText());
  // A signature proves who signed the manifest, not that it stands under the right name: a signed
  // manifest copied to another version's file name is caught here.
  if ((*parsed)->packageName != options.packageName || (*parsed)->packageVersion != version) {
    return fail(manifestPath.string() + " is the manifest of " + (*parsed)->packageName + " " +
                (*parsed)->packageVersion);
  }
  const std::int64_t now = options.now.value_or(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  VersionRecord record;
  record.packageName = options.packageName;
  record.packageVersion = version;
  record.sequence = (*parsed)->sequence;
  record.scope = (*parsed)->scope;
  // Size and hash come from the bytes verified above, not from a second read, so the record
  // describes exactly what was checked.
  record.manifestSize = bytes->size();
  record.manifestSha256 = base::Sha256::Of(*bytes);
  record.issued = now;
  // A clock that went back never issues a record older than the one it replaces: clients refuse those.
  const fs::path recordPath = options.folder / PackageLayout::VersionRecordFileName(options.packageName);
  // A record that is absent, or that Parse refuses with this key, sets no lower bound and is
  // simply replaced.
  if (auto previousText = base::files::ReadAll(recordPath)) {
    auto previous = VersionRecord::Parse(*previousText, *publicKey);
    if (previous) {
      // Re-signing a record from the future would make it current for its whole lifetime again.
      if (auto future = CheckNotFromTheFuture(*previous, now); !future) {
        return fail(recordPath.string() + " is refused: " + future.ErrorText() +
                    "; refresh re-signs no such record: repack the version with a correct clock");
      }
      // With a previous record issued at 1000 that passed the check above and a clock at 990, the
      // new one is issued at 1000; a lifetime of 604800 seconds then gives an expiry of 605800.
      record.issued = std::max(record.issued, previous->issued);
    }
  }
  if (record.sequence == 0) return fail(manifestPath.string() + " has no sequence number; repack it");
  record.expires = record.issued + options.recordLifetime.count();
  auto text = record.Sign(options.secretKeyPem);
  if (!text) return fail(text.ErrorText());
  if (auto written = base::files::WriteAtomically(recordPath, *text); !written) return fail(written.ErrorText());
  RefreshResult result;
  result.version = version;
  result.sequence = record.sequence;
  result.scope = record.scope;
  result.issued = record.issued;
  result.expires = record.expires;
  return result;
}

}  // namespace hotlaunch::package
