/*
 * Writes and reads signed rollouts, which offer a new version to a share of installs, and gives
 * each install the stable number that share is measured against. Parse checks the signature
 * against the trusted keys before it reads a field, then takes the fields in the order Sign wrote
 * them and parses the version record carried inside. LoadOrCreateInstallId supplies the id that
 * RolloutBucket hashes together with a version, so the same install gets the same bucket for that
 * version as long as its id file is kept.
 */
#include <hotlaunch/platform/package/trust/RolloutRecord.h>

#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/trust/PublisherKeySet.h>
#include <hotlaunch/platform/package/trust/detail/SignedLines.h>

namespace hotlaunch::package {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view HEADER = "hotlaunch-rollout 1";
constexpr std::string_view SIGNATURE = "signature ";
constexpr const char* INSTALL_ID_FILE = "install.id";

bool ParseCount(std::string_view text, std::size_t& value) {
  // Six digits cap the value at 999999, far from overflowing std::size_t; callers set the tighter
  // limits.
  if (text.empty() || text.size() > 6 || text.front() == '+' || text.front() == '-') return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace

std::string RolloutFileName(std::string_view packageName) { return std::string(packageName) + ".rollout"; }

// The fields are signed as they stand, so the caller has to fill in values that Parse accepts. The
// size line counts the bytes of recordText: a share of 25 and a record of 300 bytes give "share
// 25", "record 300", then the record itself.
base::Result<std::string> RolloutRecord::Sign(std::string_view secretKeyPem) const {
  std::string text(HEADER);
  text += "\npackage " + packageName + "\nversion " + version + "\nreplaces " + replaces + "\nshare " +
          std::to_string(share) + "\nrecord " + std::to_string(recordText.size()) + "\n" + recordText;
  auto signature = base::Ed25519::Sign(secretKeyPem, text);
  if (!signature) return signature.Failure().Context("rollout: cannot sign");
  text += std::string(SIGNATURE) + DetachedSignatureText(*signature);
  return text;
}

base::Result<RolloutRecord> RolloutRecord::Parse(std::string_view text, const PublisherKeySet& keys) {
  auto fail = [](std::string why) { return base::Error{"rollout: " + std::move(why)}; };
  if (text.size() > MAX_ROLLOUT_BYTES) return fail("longer than " + std::to_string(MAX_ROLLOUT_BYTES) + " bytes");
  const auto split = detail::SplitSignedLines(text, "rollout");
  if (!split) return fail(split.ErrorText());
  // Only keys trusted now are tried, so a rollout signed by a retired key is refused here.
  const auto signer = keys.SignerOf(split->message, split->signature);
  if (!signer) return fail("the signature does not verify under a publisher key this app trusts");

  RolloutRecord rollout;
  std::string_view rest = split->message;
  // Each call takes its line off the front of rest, so the calls below must keep the order in
  // which Sign writes the fields.
  auto next = [&rest](std::string_view key, std::string_view& value) { return detail::TakeField(rest, key, value); };
  const auto headerEnd = rest.find('\n');
  if (rest.substr(0, headerEnd) != HEADER) return fail("not a rollout (bad header)");
  rest.remove_prefix(headerEnd + 1);
  std::string_view value;
  if (!next("package", value) || !CheckPackageName(value)) return fail("expected \"package <name>\"");
  rollout.packageName = value;
  if (!next("version", value) || !CheckPackageVersion(value)) return fail("expected \"version <version>\"");
  rollout.version = value;
  if (!next("replaces", value) || !CheckPackageVersion(value)) return fail("expected \"replaces <version>\"");
  rollout.replaces = value;
  std::size_t number = 0;
  if (!next("share", value) || !ParseCount(value, number) || number > 100) return fail("expected \"share <0 to 100>\"");
  rollout.share = static_cast<int>(number);
  // Once the size line is taken, rest holds only the record. Demanding the exact size leaves no
  // room for extra bytes between the record and the signature line.
  if (!next("record", value) || !ParseCount(value, number) || number != rest.size()) {
    return fail("expected \"record <size>\" and the record of that size");
  }
  rollout.recordText = std::string(rest);
  // The record is parsed with the one key that signed the rollout, not with the whole key set.
  auto record = VersionRecord::Parse(rest, *signer);
  if (!record) return fail("the new version's " + record.ErrorText());
  // The fields and the record inside both name a package and version; without this check a rollout
  // could announce one version and deliver another.
  if (record->packageName != rollout.packageName || record->packageVersion != rollout.version) {
    return fail("it names " + rollout.packageName + " " + rollout.version + ", but carries the record of " +
                record->packageName + " " + record->packageVersion);
  }
  if (rollout.version == rollout.replaces) return fail("the new version is the one it replaces");
  rollout.record = std::move(*record);
  return rollout;
}

int RolloutBucket(std::string_view installId, std::string_view version) {
  base::Sha256 hash;
  hash.Update(installId.data(), installId.size());
  // The separator keeps id and version apart: without it "ab" with "c" would hash like "a" with
  // "bc". Any change to this input moves existing installs to other buckets.
  hash.Update("\n", 1);
  hash.Update(version.data(), version.size());
  const base::Sha256Digest digest = hash.Finish();
  std::uint64_t value = 0;
  // Reads the first eight digest bytes as a big-endian number, the same on every platform. If they
  // were six zeros, then 1 and 2, the value would be 258 and the bucket 58.
  for (int i = 0; i < 8; ++i) value = (value << 8) | digest[i];
  return static_cast<int>(value % 100);
}

std::string NewInstallId() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop retries
  // on EINTR and continues at the offset reached.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof bytes) {
    // No kernel random source: the time and the standard library's device still differ per install.
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  return base::ToHex(bytes, sizeof bytes);
}

base::Result<std::string> LoadOrCreateInstallId(const fs::path& cacheRoot) {
  auto folder = CacheStore::OpenRootBlocking(cacheRoot);
  if (!folder) return folder.Failure();
  std::error_code ec;
  if (fs::exists(cacheRoot / INSTALL_ID_FILE, ec)) {
    auto text = folder->Read(INSTALL_ID_FILE);
    if (text && text->size() <= 128) {
      // Trimming removes the line break written below, so later calls return the same text as the
      // first. That matters because RolloutBucket hashes the text of the id, not its 16 bytes.
      const std::string id(base::Trim(*text));
      auto raw = base::FromHex(id);
      if (raw && raw->size() == 16) return id;
    }
    // A damaged id is replaced: the install takes a new place among the others, once.
  }
  const std::string id = NewInstallId();
  // The id is returned only once it is stored. Handing out an unsaved one would give the install
  // another id, and so most likely another bucket, on the next call.
  if (auto written = folder->WriteAtomically(INSTALL_ID_FILE, id + "\n"); !written) {
    return written.Failure().Context("cannot keep the install id");
  }
  return id;
}

}  // namespace hotlaunch::package
