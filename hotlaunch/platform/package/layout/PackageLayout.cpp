/*
 * Builds the names and folders of a package's files and checks names that come from outside. For
 * locations and file names, Scan gathers findings as bits in one pass, CheckPathText turns them
 * into the first matching error, and the calling check then adds the rules of its own kind.
 * Package names and versions go through a per-character check against a short list of allowed
 * characters instead. The checks return on the first broken rule, so their order decides which
 * error is shown.
 */
#include <hotlaunch/platform/package/layout/PackageLayout.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/package/layout/Kernels.h>

namespace hotlaunch::package {

namespace {

bool IsPlainNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// The length is tested before the name is put into any error text, so a quoted name is at most 64
// bytes long.
base::Status CheckPlainName(std::string_view what, std::string_view name) {
  if (name.empty()) return base::Error{std::string(what) + " is empty"};
  if (name.size() > 64) return base::Error{std::string(what) + " is longer than 64 characters"};
  for (char c : name) {
    if (!IsPlainNameChar(c)) {
      return base::Error{std::string(what) + " \"" + std::string(name) +
                         "\" has a character other than A-Z a-z 0-9 . _ -"};
    }
  }
  // Only a leading dot is refused here; "1.0.2" passes, while "1..2" falls to the next test.
  if (name.front() == '.') return base::Error{std::string(what) + " \"" + std::string(name) + "\" starts with '.'"};
  if (name.find("..") != std::string_view::npos) {
    return base::Error{std::string(what) + " \"" + std::string(name) + "\" contains \"..\""};
  }
  return {};
}

/// What one pass over a path text finds, as bits; the checks below turn it into their error texts.
/// (One integer rather than six flags: the flags came back through a partial store that stalled
/// the caller's first read of them.)
enum PathFinding : unsigned {
  HAS_NUL = 1u << 0,
  HAS_BACKSLASH = 1u << 1,
  HAS_CONTROL = 1u << 2,  // NUL included
  HAS_DOT_DOT = 1u << 3,
  HAS_SLASH = 1u << 4,
  HAS_EMPTY_OR_DOT_SEGMENT = 1u << 5,  // between '/' separators (or at either end): "" or "."
};
struct PathScan {
  unsigned findings = 0;
  bool Has(PathFinding finding) const { return (findings & finding) != 0; }
};

/// Bit i of each mask is set when byte i of a block of up to 64 bytes is of that kind.
struct BlockMasks {
  std::uint64_t control = 0;  // below 0x20, or 0x7f
  std::uint64_t nul = 0;
  std::uint64_t backslash = 0;
  std::uint64_t dot = 0;
  std::uint64_t slash = 0;
};

/// Marks the bytes of data[0, size) in masks, from bit `first` on; size is at most 64 - first.
void MaskBytes(const char* data, std::size_t size, unsigned first, BlockMasks& masks) {
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    // Needs first + i below 64, since a shift by the full width is undefined.
    const std::uint64_t bit = std::uint64_t{1} << (first + i);
    masks.nul |= byte == 0 ? bit : 0;
    masks.control |= (byte < 0x20 || byte == 0x7f) ? bit : 0;
    masks.backslash |= byte == '\\' ? bit : 0;
    masks.dot |= byte == '.' ? bit : 0;
    masks.slash |= byte == '/' ? bit : 0;
  }
}

/// Marks a block of up to 64 bytes, 16 at a time with SSE2 when vector is set, else one at a time.
BlockMasks MaskBlock(const char* data, std::size_t size, [[maybe_unused]] bool vector) {
  BlockMasks masks;
  unsigned done = 0;
#if defined(__SSE2__)
  // Zero in portable form, so the loop below does not run and MaskBytes takes the whole block.
  const std::size_t vectorSize = vector ? size : 0;
  const __m128i nul = _mm_setzero_si128();
  const __m128i del = _mm_set1_epi8(0x7f);
  const __m128i below = _mm_set1_epi8(0x1f);
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i dot = _mm_set1_epi8('.');
  const __m128i slash = _mm_set1_epi8('/');
  for (; done + 16 <= vectorSize; done += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + done));
    auto bits = [&](__m128i equal) {
      // Widened to 64 bits before the shift, because done reaches 48 and the 16 mask bits would
      // not fit an int there.
      return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(equal))) << done;
    };
    // SSE2 compares bytes only as signed, so "below 0x20" is written as min(byte, 0x1f) == byte on
    // unsigned values. Byte 0xc3 gives min 0x1f, which differs, so UTF-8 bytes do not count as
    // control characters.
    const __m128i isControl =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(bytes, below), bytes), _mm_cmpeq_epi8(bytes, del));
    masks.nul |= bits(_mm_cmpeq_epi8(bytes, nul));
    masks.control |= bits(isControl);
    masks.backslash |= bits(_mm_cmpeq_epi8(bytes, backslash));
    masks.dot |= bits(_mm_cmpeq_epi8(bytes, dot));
    masks.slash |= bits(_mm_cmpeq_epi8(bytes, slash));
  }
#endif
  // Takes the bytes left after the last full 16. For a full block in vector form done is 64 and
  // the size is 0, so no bit is shifted out of range.
  MaskBytes(data + done, size - done, done, masks);
  return masks;
}

/// One pass over the text, 64 bytes at a time: manifests hold hundreds of thousands of names.
[[gnu::hot]] PathScan Scan(std::string_view text) {
  PathScan scan;
  std::uint64_t nul = 0;
  std::uint64_t backslash = 0;
  std::uint64_t control = 0;
  std::uint64_t slash = 0;
  std::uint64_t dotDot = 0;
  std::uint64_t badSegment = 0;
  // Carried from the block before: its last byte was a '.', a '/' (the start counts as one), or a
  // '.' that begins a segment.
  std::uint64_t dotBefore = 0;
  std::uint64_t separatorBefore = 1;
  bool pendingDotSegment = false;
  const bool vector = kernels::Active() == kernels::Form::Vector;
  for (std::size_t start = 0; start < text.size(); start += 64) {
    const std::size_t size = std::min<std::size_t>(64, text.size() - start);
    const BlockMasks masks = MaskBlock(text.data() + start, size, vector);
    nul |= masks.nul;
    backslash |= masks.backslash;
    control |= masks.control;
    slash |= masks.slash;
    // A dot whose previous byte is also a dot. For "a..b" the dots are bits 1 and 2; shifted they
    // are bits 2 and 3, and the overlap is bit 2. dotBefore fills bit 0 when the pair straddles
    // two blocks.
    dotDot |= masks.dot & ((masks.dot << 1) | dotBefore);
    // Bit i is set when byte i begins a segment: it follows a '/' or opens the text.
    const std::uint64_t afterSeparator = (masks.slash << 1) | separatorBefore;
    badSegment |= masks.slash & afterSeparator;  // "//", or '/' first
    const std::uint64_t dotStarts = masks.dot & afterSeparator;
    // The right shift sets bit i when byte i + 1 is '/'. In "a/./b" the dot at bit 2 starts a
    // segment and the slash at 3 moves to 2, so they meet.
    badSegment |= dotStarts & (masks.slash >> 1);  // "/./", or "./" first
    // A segment-starting dot at bit 63 can only be judged by the first byte of the next block,
    // which is looked at here.
    if (pendingDotSegment && (masks.slash & 1) != 0) badSegment |= 1;
    pendingDotSegment = (dotStarts >> 63) != 0;
    // Bit 63 is the last byte of a full block. Only the final block can be shorter, and nothing
    // reads its carries.
    dotBefore = masks.dot >> 63;
    separatorBefore = masks.slash >> 63;
  }
  // The loop finds bad segments by the '/' that closes them, so a last segment without one is
  // tested here: "a/" ends in an empty segment, "a/." in a dot segment.
  const bool badEnd =
      text.empty() || text.back() == '/' || (text.back() == '.' && (text.size() == 1 || text[text.size() - 2] == '/'));
  scan.findings = (nul != 0 ? HAS_NUL : 0u) | (backslash != 0 ? HAS_BACKSLASH : 0u) |
                  (control != 0 ? HAS_CONTROL : 0u) | (dotDot != 0 ? HAS_DOT_DOT : 0u) | (slash != 0 ? HAS_SLASH : 0u) |
                  (badSegment != 0 || badEnd ? HAS_EMPTY_OR_DOT_SEGMENT : 0u);
  return scan;
}

/// Rules shared by locations and file names; the text shown is escaped so that a NUL or a line
/// break in a hostile name cannot garble the error.
base::Status CheckPathText(std::string_view what, std::string_view text, std::size_t maxLength, const PathScan& scan) {
  // Shows at most 120 bytes, with control characters as hex: a line break becomes \x0a. Built only
  // when an error needs it.
  auto shown = [&] {
    std::string out;
    for (char c : text.substr(0, 120)) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7f) {
        out += "\\x";
        out += "0123456789abcdef"[byte >> 4];
        out += "0123456789abcdef"[byte & 0xf];
      } else {
        out += c;
      }
    }
    return "\"" + out + "\"";
  };
  if (text.empty()) return base::Error{std::string(what) + " is empty"};
  // Must come before any finding is read: callers scan just the first maxLength + 1 bytes, so for
  // longer text the findings are incomplete.
  if (text.size() > maxLength) {
    return base::Error{std::string(what) + " " + shown() + " is longer than " + std::to_string(maxLength) + " bytes"};
  }
  // Ahead of the control character test, which would also match a NUL and give the less exact
  // error.
  if (scan.Has(HAS_NUL)) return base::Error{std::string(what) + " " + shown() + " contains a NUL"};
  if (scan.Has(HAS_BACKSLASH)) return base::Error{std::string(what) + " " + shown() + " contains a backslash"};
  if (scan.Has(HAS_CONTROL)) return base::Error{std::string(what) + " " + shown() + " contains a control character"};
  if (text.front() == '/') return base::Error{std::string(what) + " " + shown() + " is absolute"};
  // A drive prefix such as "C:" counts as absolute on every platform, even with no slash after it.
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
    return base::Error{std::string(what) + " " + shown() + " is absolute"};
  }
  // Refuses two dots in a row anywhere, so "a..b" fails as well as "../b".
  if (scan.Has(HAS_DOT_DOT)) return base::Error{std::string(what) + " " + shown() + " contains \"..\""};
  return {};
}

}  // namespace

std::string PackageLayout::VersionFileName(std::string_view packageName) {
  return std::string(packageName) + ".version";
}

std::string PackageLayout::VersionRecordFileName(std::string_view packageName) {
  return std::string(packageName) + ".version.record";
}

std::string PackageLayout::ManifestFileName(std::string_view packageName, std::string_view version) {
  return std::string(packageName) + "_" + std::string(version) + ".manifest";
}

std::string PackageLayout::SignatureFileName(std::string_view packageName, std::string_view version) {
  return ManifestFileName(packageName, version) + ".sig";
}

std::string PackageLayout::ContentFileName(const base::Sha256Digest& digest, std::string_view extension) {
  std::string name = base::ToHex(digest);
  if (!extension.empty()) {
    name += '.';
    name += extension;
  }
  return name;
}

// Looks only at the last segment, so a dot in a folder name does not count. "ui/Icon.PNG" gives
// "png" and "a.tar.gz" gives "gz"; ".png" and "a." give an empty string.
std::string PackageLayout::ExtensionOf(std::string_view location) {
  const auto slash = location.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? location : location.substr(slash + 1);
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) return {};
  std::string extension(last.substr(dot + 1));
  if (extension.size() > 16) return {};
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Tested after lower-casing; one character outside a-z and 0-9 drops the whole extension, not
    // just that character.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
  }
  return extension;
}

// The name goes into the path as given; CheckPackageName is what rules out separators and "..".
std::filesystem::path PackageLayout::BuiltinFolder(std::string_view packageName) {
  return std::filesystem::path(engine::Application::StreamingAssetsPath()) / MANAGER_FOLDER_NAME /
         std::string(packageName);
}

std::filesystem::path PackageLayout::CacheFolder(std::string_view packageName) {
  return std::filesystem::path(engine::Application::PersistentDataPath()) / MANAGER_FOLDER_NAME /
         std::string(packageName);
}

base::Status CheckPackageName(std::string_view name) { return CheckPlainName("package name", name); }

base::Status CheckPackageVersion(std::string_view version) { return CheckPlainName("package version", version); }

base::Status CheckLocation(std::string_view location) {
  // One byte past the limit is enough: longer text is refused for its length before the findings
  // matter, and the scan's cost stays bounded.
  const PathScan scan = Scan(location.substr(0, MAX_LOCATION_LENGTH + 1));
  if (auto checked = CheckPathText("location", location, MAX_LOCATION_LENGTH, scan); !checked) return checked;
  if (scan.Has(HAS_EMPTY_OR_DOT_SEGMENT)) {
    // Shown unescaped, since control characters have already been refused by now.
    return base::Error{"location \"" + std::string(location) + "\" has an empty or \".\" segment"};
  }
  return {};
}

base::Status CheckFileName(std::string_view fileName) {
  const PathScan scan = Scan(fileName.substr(0, MAX_FILE_NAME_LENGTH + 1));
  if (auto checked = CheckPathText("file name", fileName, MAX_FILE_NAME_LENGTH, scan); !checked) return checked;
  if (scan.Has(HAS_SLASH)) return base::Error{"file name \"" + std::string(fileName) + "\" contains '/'"};
  // With '/' and ".." already refused, "." is the one dot segment that can still arrive here.
  if (fileName == ".") return base::Error{"file name \".\" is not a file"};
  auto endsWith = [&](std::string_view tail) {
    // The size test comes first so that the subtraction cannot wrap for a name shorter than the
    // tail.
    return fileName.size() >= tail.size() && fileName.substr(fileName.size() - tail.size()) == tail;
  };
  if (endsWith(".part") || endsWith(".tmp")) {
    return base::Error{"file name \"" + std::string(fileName) + "\" ends with a suffix the cache reserves"};
  }
  return {};
}

}  // namespace hotlaunch::package
