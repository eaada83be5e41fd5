/*
 * Builds, signs and writes the record that offers a new version to a share of installs while
 * another version stays in place. PlanRollout reads the origin folder and prepares the signed text
 * without writing anything; PutRollout later writes that text and its history line. WriteRollout
 * does both steps for a caller that has a signed version record, and RefreshRollout goes through
 * it to renew a rollout under way. SignRollout makes the text on each of these paths, so its
 * checks hold for them all.
 */
#include "tools/StagedRollout.h"

#include <algorithm>
#include <cstdio>
#include <variant>
#include <vector>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/trust/RolloutRecord.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include "tools/KeyFile.h"
#include "tools/OriginFolder.h"

using namespace hotlaunch;

namespace hotlaunch::tools {

namespace {

/// The signed rollout text of a record replacing a version.
base::Result<std::string> SignRollout(const std::string& packageName, const std::string& replaces,
                                      const std::string& recordText, int percent, const std::string& secretKeyPem) {
  // Both ends are allowed: 0 and 100 pass, -1 and 101 are refused before any key is used.
  if (percent < 0 || percent > 100)
    return base::Error{"a share of " + std::to_string(percent) + "% is outside 0 to 100"};
  auto publicKey = base::Ed25519::PublicKeyOf(secretKeyPem);
  if (!publicKey) return std::move(publicKey).Failure();
  // The record is checked against the public half of the same secret key, so one key has to have
  // signed both the version record and the rollout around it.
  auto record = package::VersionRecord::Parse(recordText, *publicKey);
  if (!record) return base::Error{"the new version's " + record.ErrorText()};
  if (record->packageVersion == replaces)
    return base::Error{"version " + replaces + " is the version in place already"};
  package::RolloutRecord rollout;
  rollout.packageName = packageName;
  rollout.version = record->packageVersion;
  rollout.replaces = replaces;
  rollout.share = percent;
  // The signed record text is embedded unchanged, since its signature covers that text and not the
  // parsed fields.
  rollout.recordText = recordText;
  return rollout.Sign(secretKeyPem);
}

}  // namespace

base::Status PutRollout(const std::filesystem::path& root, const std::string& packageName,
                        const PlannedRollout& rollout) {
  // The rollout goes first, and failing to write it fails the call. By the time the history is
  // written the rollout is in place, so a failure there is only a warning and the call still
  // succeeds.
  if (auto written = PutOriginFile(root, package::RolloutFileName(packageName), rollout.text); !written) return written;
  if (rollout.historyLine.empty()) return {};
  if (auto noted = AppendHistory(root, packageName, rollout.historyLine); !noted) {
    std::fprintf(stderr, "hotlaunch: warning: the history was not written: %s\n", noted.ErrorText().c_str());
  }
  return {};
}

base::Status WriteRollout(const std::filesystem::path& root, const std::string& packageName,
                          const std::string& replaces, const std::string& recordText, int percent,
                          const std::string& secretKeyPem, const std::string& historyLine) {
  auto text = SignRollout(packageName, replaces, recordText, percent, secretKeyPem);
  if (!text) return std::move(text).Failure();
  return PutRollout(root, packageName, PlannedRollout{std::move(*text), historyLine});
}

base::Status RefreshRollout(const std::filesystem::path& root, const std::string& packageName,
                            const std::string& secretKeyPem, std::chrono::seconds lifetime) {
  std::error_code ec;
  // A folder without a rollout file succeeds at once, without its contents being read or checked.
  if (!std::filesystem::exists(root / package::RolloutFileName(packageName), ec)) return {};
  auto read = ReadOriginFolderUnder(root, packageName, secretKeyPem);
  if (auto* problems = std::get_if<std::vector<std::string>>(&read)) return base::Error{problems->front()};
  const OriginFolder& origin = std::get<OriginFolder>(read);
  if (!origin.rollout) return {};
  package::VersionRecord record = origin.rollout->record;
  // The latest of three times wins, so a clock that runs behind cannot move the issue time back.
  // With now 1000, the rollout's record at 1200 and the origin's at 1100, issued stays 1200, and a
  // lifetime of 500 makes it expire at 1700.
  record.issued = std::max({NowSeconds(), record.issued, origin.record ? origin.record->issued : 0});
  record.expires = record.issued + lifetime.count();
  auto text = record.Sign(secretKeyPem);
  if (!text) return std::move(text).Failure();
  // Version replaced and share are carried over as they were; the empty history line makes
  // PutRollout skip the history, as a refresh changes neither.
  return WriteRollout(root, packageName, origin.rollout->replaces, *text, origin.rollout->share, secretKeyPem, "");
}

base::Result<PlannedRollout> PlanRollout(const std::filesystem::path& root, const std::string& packageName,
                                         const std::string& recordText, int percent, const std::string& secretKeyFile) {
  auto secret = ReadSecretKeyFile(secretKeyFile);
  if (!secret) return base::Error{"the rollout key " + secretKeyFile + " cannot be read"};
  auto publicKey = base::Ed25519::PublicKeyOf(*secret);
  if (!publicKey) return std::move(publicKey).Failure();
  auto read = ReadOriginFolder(root, packageName, *publicKey);
  if (auto* problems = std::get_if<std::vector<std::string>>(&read)) {
    std::string text;
    // The separator goes in only once text has content, so there is no leading line break.
    for (const std::string& problem : *problems) text += (text.empty() ? "" : "\n") + problem;
    return base::Error{text +
                       " (a rollout stages a version against the one in place: publish without --rollout first)"};
  }
  const OriginFolder& origin = std::get<OriginFolder>(read);
  auto record = package::VersionRecord::Parse(recordText, *publicKey);
  if (!record) {
    return base::Error{"the pack output's " + record.ErrorText() +
                       " (the rollout key is not the one it was packed with)"};
  }
  // Signed again now, never issued before the record clients took, with the lifetime pack gave it.
  const std::int64_t lifetime = record->expires - record->issued;
  // The lifetime has to be taken before issued is overwritten. A record issued at 100 and expiring
  // at 700 has 600; if now is 1000 and the origin's record was issued at 1200, the new one runs
  // from 1200 to 1800.
  record->issued = std::max({NowSeconds(), record->issued, origin.record ? origin.record->issued : 0});
  record->expires = record->issued + lifetime;
  auto signedRecord = record->Sign(*secret);
  if (!signedRecord) return std::move(signedRecord).Failure();
  // The version replaced is the one read from the origin, so planning the version already in place
  // fails in SignRollout.
  auto text = SignRollout(origin.packageName, origin.current, *signedRecord, percent, *secret);
  if (!text) return std::move(text).Failure();
  return PlannedRollout{std::move(*text),
                        "rollout of " + record->packageVersion + " at " + std::to_string(percent) + "%, replacing " +
                            origin.current +
                            (origin.rollout ? " (superseding the rollout of " + origin.rollout->version + ")" : "")};
}

}  // namespace hotlaunch::tools
