#include <hotlaunch/platform/package/layout/HexText.h>

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/package/layout/Kernels.h>

namespace hotlaunch::package {

namespace {

/// The value of each lower-case hex digit; 0x80 for every other byte.
constexpr std::array<std::uint8_t, 256> LOWER_HEX_VALUES = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(0x80);
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  return values;
}();

/// 64 digits by table, without a branch per digit: any byte that is no digit sets 0x80 in `bad`.
std::optional<base::Sha256Digest> ParseDigestPortable(std::string_view hex) {
  base::Sha256Digest digest;
  unsigned bad = 0;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const std::uint8_t high = LOWER_HEX_VALUES[static_cast<unsigned char>(hex[2 * i])];
    const std::uint8_t low = LOWER_HEX_VALUES[static_cast<unsigned char>(hex[2 * i + 1])];
    bad |= high | low;
    digest[i] = static_cast<std::uint8_t>((high << 4) | (low & 0x0f));
  }
  if ((bad & 0x80) != 0) return std::nullopt;
  return digest;
}

#if defined(__SSE2__)
/// 16 digits at a time: check that each is 0-9 or a-f, turn each into its value, and join the
/// pairs into bytes (the first digit of a pair is the high half).
std::optional<base::Sha256Digest> ParseDigestVector(std::string_view hex) {
  base::Sha256Digest digest;
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8('9');
  const __m128i lowerA = _mm_set1_epi8('a');
  const __m128i lowerF = _mm_set1_epi8('f');
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i letterOffset = _mm_set1_epi8(9);
  const __m128i lowByte = _mm_set1_epi16(0x00ff);
  for (int part = 0; part < 4; ++part) {
    const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hex.data() + 16 * part));
    const __m128i isDigit = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(digits, zero), digits),
                                          _mm_cmpeq_epi8(_mm_min_epu8(digits, nine), digits));
    const __m128i isLetter = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(digits, lowerA), digits),
                                           _mm_cmpeq_epi8(_mm_min_epu8(digits, lowerF), digits));
    if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xffff) return std::nullopt;
    const __m128i values = _mm_add_epi8(_mm_and_si128(digits, nibble), _mm_and_si128(isLetter, letterOffset));
    // In each 16-bit lane the first digit is the low byte: value = first << 4 | second.
    const __m128i joined = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(values, lowByte), 4), _mm_srli_epi16(values, 8));
    const __m128i bytes = _mm_packus_epi16(joined, joined);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(digest.data() + 8 * part), bytes);
  }
  return digest;
}
#endif

}  // namespace

std::optional<base::Sha256Digest> ParseSha256Hex(std::string_view hex) {
  // Lower case only: one digest has exactly one spelling, so names compare as strings.
  if (hex.size() != 64) return std::nullopt;
#if defined(__SSE2__)
  if (kernels::Active() == kernels::Form::Vector) return ParseDigestVector(hex);
#endif
  return ParseDigestPortable(hex);
}

bool VerifyDetached(std::string_view publicKeyHex, std::string_view message, std::string_view signatureText) {
  auto publicKey = base::FromHex(base::Trim(publicKeyHex));
  auto signature = base::FromHex(base::Trim(signatureText));
  if (!publicKey || !signature) return false;
  return base::Ed25519::Verify(*publicKey, message, *signature);
}

std::string DetachedSignatureText(std::string_view signature) { return base::ToHex(signature) + "\n"; }

}  // namespace hotlaunch::package
