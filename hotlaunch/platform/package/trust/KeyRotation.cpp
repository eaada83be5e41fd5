/*
 * Builds, signs and reads the statements by which one Ed25519 publisher key hands over to another.
 * Sign and Parse share one byte layout: the signature covers the header and the old, new and
 * issued lines with their line breaks, so a change to one side must be matched in the other. Parse
 * returns a rotation only after the signature verifies under the old key named in the text, and
 * ParseChain cuts a longer text into statements and gives each to Parse. Whether that old key
 * deserves trust is left to the caller.
 */
#include <hotlaunch/platform/package/trust/KeyRotation.h>

#include <cctype>
#include <charconv>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/package/layout/HexText.h>

namespace hotlaunch::package {

namespace {

// Parse compares the whole first line with this, so a statement with another number after the name
// is refused.
constexpr std::string_view HEADER = "hotlaunch-key-rotation 1";
constexpr std::string_view SIGNATURE = "signature ";

bool ParseSeconds(std::string_view text, std::int64_t& value) {
  // The largest std::int64_t, 9223372036854775807, has 19 digits, so longer text is refused at
  // once. 19 digits can still overflow, as 9999999999999999999 does, and from_chars reports that
  // as an error. The sign is checked here because from_chars would take a leading minus.
  if (text.empty() || text.size() > 19 || text.front() == '-' || text.front() == '+') return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit: "12x" gives 12 with ptr at the x, so
  // the end has to be compared as well.
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::string SignedText(const std::string& oldKey, const std::string& newKey, std::int64_t issued) {
  return std::string(HEADER) + "\nold " + oldKey + "\nnew " + newKey + "\nissued " + std::to_string(issued) + "\n";
}

}  // namespace

base::Result<std::string> NormalizePublicKey(std::string_view hex) {
  std::string key(base::Trim(hex));
  // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto raw = base::FromHex(key);
  if (!raw || raw->size() != base::Ed25519::PUBLIC_KEY_SIZE) {
    return base::Error{"a publisher key must be 64 hex digits (an Ed25519 public key)"};
  }
  return key;
}

std::string KeyRotationsFileName(std::string_view packageName) { return std::string(packageName) + ".keys"; }

std::string KeyTag(std::string_view publicKeyHex) { return std::string(publicKeyHex.substr(0, 8)); }

base::Result<KeyRotation> KeyRotation::Sign(std::string_view oldSecretKeyPem, std::string_view newPublicKeyHex,
                                            std::int64_t issued) {
  auto oldKey = base::Ed25519::PublicKeyOf(oldSecretKeyPem);
  if (!oldKey) return oldKey.Failure().Context("key rotation: the old key");
  auto newKey = NormalizePublicKey(newPublicKeyHex);
  if (!newKey) return newKey.Failure().Context("key rotation: the new key");
  KeyRotation rotation;
  rotation.oldKey = *oldKey;
  rotation.newKey = *newKey;
  rotation.issued = issued;
  if (rotation.oldKey == rotation.newKey) return base::Error{"key rotation: the new key is the old key"};
  // At this point text holds just the bytes to sign. The signature line may be appended only after
  // Ed25519::Sign has run, since Parse verifies the bytes before that line.
  rotation.text = SignedText(rotation.oldKey, rotation.newKey, issued);
  auto signature = base::Ed25519::Sign(oldSecretKeyPem, rotation.text);
  if (!signature) return signature.Failure().Context("key rotation: cannot sign");
  rotation.text += std::string(SIGNATURE) + DetachedSignatureText(*signature);
  return rotation;
}

base::Result<KeyRotation> KeyRotation::Parse(std::string_view text) {
  auto fail = [](std::string why) { return base::Error{"key rotation statement: " + std::move(why)}; };
  if (text.size() > 1024) return fail("longer than 1024 bytes");
  // The split below relies on this: with a line break at the end, find never returns npos and end
  // + 1 never steps past the text.
  if (text.empty() || text.back() != '\n') return fail("cut off (no line break at the end)");
  std::vector<std::string_view> lines;
  for (std::string_view rest = text; !rest.empty();) {
    const auto end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  if (lines.size() != 5 || lines[0] != HEADER) return fail("not a key rotation statement");
  // Gives what follows the key and one space, so "old" on "old ab12" gives "ab12". A line that
  // does not fit gives an empty view, which NormalizePublicKey and ParseSeconds refuse, so no
  // separate check is needed.
  auto field = [&](std::size_t index, std::string_view key) -> std::string_view {
    const std::string_view line = lines[index];
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') return {};
    return line.substr(key.size() + 1);
  };
  KeyRotation rotation;
  auto oldKey = NormalizePublicKey(field(1, "old"));
  auto newKey = NormalizePublicKey(field(2, "new"));
  // NormalizePublicKey trims and lower-cases; comparing its result with the raw field refuses such
  // variants, so a key has one spelling in a statement.
  if (!oldKey || *oldKey != field(1, "old")) return fail("expected \"old <64 lower-case hex digits>\"");
  if (!newKey || *newKey != field(2, "new")) return fail("expected \"new <64 lower-case hex digits>\"");
  if (!ParseSeconds(field(3, "issued"), rotation.issued)) return fail("expected \"issued <seconds>\"");
  if (lines[4].substr(0, SIGNATURE.size()) != SIGNATURE) return fail("the last line is not its signature");
  rotation.oldKey = *oldKey;
  rotation.newKey = *newKey;
  if (rotation.oldKey == rotation.newKey) return fail("the new key is the old key");
  // Drops the last line and its line break but keeps the break that ends the issued line: the same
  // bytes Sign signed.
  const std::string_view signedPart = text.substr(0, text.size() - lines[4].size() - 1);
  if (!VerifyDetached(rotation.oldKey, signedPart, lines[4].substr(SIGNATURE.size()))) {
    return fail("the signature does not verify under the old key it names (forged or damaged)");
  }
  rotation.text = std::string(text);
  return rotation;
}

base::Result<std::vector<KeyRotation>> KeyRotation::ParseChain(std::string_view text) {
  if (text.size() > MAX_KEY_CHAIN_BYTES) {
    return base::Error{"key rotations: longer than " + std::to_string(MAX_KEY_CHAIN_BYTES) + " bytes"};
  }
  std::vector<KeyRotation> rotations;
  std::string_view rest = text;
  while (!rest.empty()) {
    // A statement ends with its signature line.
    const auto signature = rest.find("\nsignature ");
    // Starting one past the break before the signature line finds the break that ends it. When
    // either is missing, the whole rest goes to Parse, which refuses it.
    const auto end = signature == std::string_view::npos ? std::string_view::npos : rest.find('\n', signature + 1);
    const std::string_view one = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    // Tested before Parse, so statement 65 is refused without a signature check, while exactly 64
    // pass.
    if (rotations.size() == MAX_KEY_ROTATIONS) {
      return base::Error{"key rotations: more than " + std::to_string(MAX_KEY_ROTATIONS) + " statements"};
    }
    auto parsed = Parse(one);
    if (!parsed) return parsed.Failure().Context("statement " + std::to_string(rotations.size() + 1));
    rotations.push_back(std::move(*parsed));
    rest.remove_prefix(one.size());
  }
  return rotations;
}

}  // namespace hotlaunch::package
