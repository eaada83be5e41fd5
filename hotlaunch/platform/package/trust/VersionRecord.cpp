/*
 * Turns a version record into signed text and back, and holds the checks on its times, sequence
 * and scope. SignedText writes the fields in one fixed order, Sign appends the signature over
 * exactly those bytes, and Parse verifies that signature before it reads the fields in the same
 * order. Parse compares nothing with the present time: a caller passes the parsed record and its
 * clock to CheckNotFromTheFuture for that. The remaining functions derive a scope from a folder
 * path and convert times and lifetimes to and from text.
 */
#include <hotlaunch/platform/package/trust/VersionRecord.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <vector>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/trust/detail/SignedLines.h>

namespace hotlaunch::package {

namespace {

constexpr std::string_view HEADER = "hotlaunch-version-record 1";

template <class T>
bool ParseNumber(std::string_view text, T& value) {
  // The largest unsigned 64-bit number has 20 digits, so longer text cannot be a plain value; this
  // also turns away long runs of leading zeros.
  if (text.empty() || text.size() > 20 || text.front() == '-' || text.front() == '+') return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool IsPlainPart(std::string_view part) {
  // "." and ".." pass the character test below, so they are refused by name, as they would mean a
  // folder step in a path.
  if (part.empty() || part.size() > 64 || part == "." || part == "..") return false;
  for (char c : part) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

std::string VersionRecord::SignedText() const {
  std::string text(HEADER);
  // Order, spacing and line breaks here must match what Parse expects. The signature covers these
  // bytes, so any change to them makes a new kind of record that existing signatures do not fit.
  text += "\npackage " + packageName + "\nversion " + packageVersion + "\nsequence " + std::to_string(sequence) + "\n";
  // A package without a scope gets no scope line at all, and Parse leaves the field empty when the
  // line is absent.
  if (!scope.empty()) text += "scope " + scope + "\n";
  text += "manifest " + std::to_string(manifestSize) + " " + base::ToHex(manifestSha256) + "\n";
  text += "issued " + std::to_string(issued) + "\nexpires " + std::to_string(expires) + "\n";
  return text;
}

base::Result<std::string> VersionRecord::Sign(std::string_view secretKeyPem) const {
  std::string text = SignedText();
  auto signature = base::Ed25519::Sign(secretKeyPem, text);
  if (!signature) return signature.Failure().Context("version record: cannot sign");
  text += "signature " + DetachedSignatureText(*signature);
  return text;
}

base::Result<VersionRecord> VersionRecord::Parse(std::string_view text, std::string_view publicKeyHex) {
  auto fail = [](std::string why) { return base::Error{"version record: " + std::move(why)}; };
  if (text.size() > MAX_VERSION_RECORD_BYTES)
    return fail("longer than " + std::to_string(MAX_VERSION_RECORD_BYTES) + " bytes");
  const auto split = detail::SplitSignedLines(text, "version record");
  if (!split) return fail(split.ErrorText());
  // Nothing below runs on text that has not verified, so the field errors can only concern what
  // the holder of the key signed.
  if (!VerifyDetached(publicKeyHex, split->message, split->signature)) {
    return fail("the signature does not verify with the publisher's key (forged, damaged or signed by another key)");
  }

  VersionRecord record;
  std::string_view rest = split->message;
  // Each successful call removes its line from rest, so the calls below fix the order of the
  // fields.
  auto next = [&rest](std::string_view key, std::string_view& value) { return detail::TakeField(rest, key, value); };
  // The split message ends with a line break, so one is found here, if only the one after the
  // header.
  const auto headerEnd = rest.find('\n');
  if (rest.substr(0, headerEnd) != HEADER) return fail("not a version record (bad header)");
  rest.remove_prefix(headerEnd + 1);
  std::string_view value;
  if (!next("package", value) || !CheckPackageName(value)) return fail("expected \"package <name>\"");
  record.packageName = value;
  if (!next("version", value) || !CheckPackageVersion(value)) return fail("expected \"version <version>\"");
  record.packageVersion = value;
  if (!next("sequence", value) || !ParseNumber(value, record.sequence) || record.sequence == 0) {
    return fail("expected \"sequence <n>\" with n of at least 1");
  }
  // The line is optional, so it is looked at before it is taken; any other line is left for the
  // manifest step.
  if (rest.substr(0, 6) == "scope ") {
    if (!next("scope", value) || !CheckScope(value)) return fail("malformed scope");
    record.scope = value;
  }
  if (!next("manifest", value)) return fail("expected \"manifest <size> <sha256>\"");
  const auto space = value.find(' ');
  // A missing space gives no digest, so the one check below refuses that case and bad hex alike.
  auto digest = space == std::string_view::npos ? std::nullopt : ParseSha256Hex(value.substr(space + 1));
  if (!digest || !ParseNumber(value.substr(0, space), record.manifestSize)) {
    return fail("expected \"manifest <size> <sha256>\"");
  }
  record.manifestSha256 = *digest;
  if (!next("issued", value) || !ParseNumber(value, record.issued)) return fail("expected \"issued <seconds>\"");
  if (!next("expires", value) || !ParseNumber(value, record.expires)) return fail("expected \"expires <seconds>\"");
  // A field that this reader does not know makes the whole record fail rather than being passed
  // over.
  if (!rest.empty()) return fail("unexpected lines before the signature");
  // Equal times are refused too, since such a record would never be current.
  if (record.expires <= record.issued) return fail("expires before it is issued");
  return record;
}

base::Status CheckSequenceNotFromTheFuture(std::uint64_t sequence, std::int64_t now) {
  if (sequence < FIRST_CLOCK_SEQUENCE) return {};
  const std::int64_t latest = now + MAX_CLOCK_AHEAD.count();
  // The sequence is in milliseconds and the clock in seconds. With now at 1699913600 the limit is
  // 1700000000, so 1700000000000 passes and 1700000001000 does not. A negative limit becomes 0, as
  // a plain cast would turn it into a huge number and let everything through.
  if (sequence / 1000 <= static_cast<std::uint64_t>(std::max<std::int64_t>(latest, 0))) return {};
  const std::uint64_t seconds = sequence / 1000;
  const std::string when = seconds <= static_cast<std::uint64_t>(INT64_MAX)
                               ? UtcText(static_cast<std::int64_t>(seconds))
                               : std::to_string(seconds) + " s";
  return base::Error{"its sequence " + std::to_string(sequence) + " was read from a clock at " + when +
                     ", in the future: more than " + std::to_string(MAX_CLOCK_AHEAD.count() / 3600) +
                     " hours ahead of this device's clock (" + UtcText(now) +
                     "): a publisher's clock gone wrong, or the key in the wrong hands"};
}

base::Status CheckNotFromTheFuture(const VersionRecord& record, std::int64_t now) {
  // Exactly 86400 seconds ahead still passes; the refusal starts one second later.
  if (record.issued > now && record.issued - now > MAX_CLOCK_AHEAD.count()) {
    return base::Error{"it was issued at " + UtcText(record.issued) + ", in the future: more than " +
                       std::to_string(MAX_CLOCK_AHEAD.count() / 3600) + " hours ahead of this device's clock (" +
                       UtcText(now) + "): a publisher's clock gone wrong, or the key in the wrong hands"};
  }
  return CheckSequenceNotFromTheFuture(record.sequence, now);
}

base::Status CheckScope(std::string_view scope) {
  const auto slash = scope.find('/');
  // A plain part cannot hold a slash, so splitting at the first one also refuses a scope with two.
  if (slash == std::string_view::npos || !IsPlainPart(scope.substr(0, slash)) ||
      !IsPlainPart(scope.substr(slash + 1))) {
    return base::Error{"scope \"" + std::string(scope.substr(0, 140)) +
                       "\" is not \"<tag>/<version folder>\" of 1 to 64 characters A-Z a-z 0-9 _ - . each"};
  }
  return {};
}

std::string ScopeOfContentFolder(const std::filesystem::path& folder) {
  std::vector<std::string> parts;
  // Normalising folds "." and ".." away first, so the parts are counted on the real path; a
  // trailing slash yields an empty part, which is skipped.
  for (const auto& part : folder.lexically_normal()) {
    if (!part.empty() && part != "/") parts.push_back(part.string());
  }
  // The last "patch" with a tag, a version folder and at least the package folder after it.
  for (std::size_t i = parts.size(); i-- > 0;) {
    // For /srv/patch/app/v3/x/pkg, "patch" is part 1 of 6 and gives "app/v3". /srv/patch/app/v3
    // has only 4 parts, so nothing follows the version folder and it is passed over.
    if (parts[i] != "patch" || i + 3 >= parts.size()) continue;
    std::string scope = parts[i + 1] + "/" + parts[i + 2];
    if (CheckScope(scope)) return scope;
  }
  return {};
}

std::string UtcText(std::int64_t secondsSinceEpoch) {
  const std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm utc{};
  // A year too large for the calendar structure gives null, and the bare number is shown instead.
  if (gmtime_r(&time, &utc) == nullptr) return std::to_string(secondsSinceEpoch);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::optional<std::chrono::seconds> ParseLifetime(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t unit = 1;
  switch (text.back()) {
    case 'd':
      unit = 24 * 3600;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'm':
      unit = 60;
      break;
    case 's':
      unit = 1;
      break;
    default:
      // Zero marks that there was no unit letter, so no character is cut off and the number counts
      // seconds. An unknown letter, as in "5w", stays in the text and fails in ParseNumber.
      unit = 0;
      break;
  }
  if (unit != 0) {
    text.remove_suffix(1);
  } else {
    unit = 1;
  }
  std::int64_t count = 0;
  if (!ParseNumber(text, count) || count <= 0) return std::nullopt;
  constexpr std::int64_t TEN_YEARS = std::int64_t{3650} * 24 * 3600;
  // Dividing the limit instead of multiplying the count avoids overflow. For days the limit is
  // 3650, so "3650d" passes and "3651d" does not.
  if (count > TEN_YEARS / unit) return std::nullopt;
  return std::chrono::seconds(count * unit);
}

}  // namespace hotlaunch::package
