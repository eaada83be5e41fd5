/*
 * Measures text in terminal columns, wraps it to a width and flattens it to one line.
 * CodepointWidth looks characters up in two range tables, and both DisplayWidth and Wrap build on
 * it, so measured and wrapped text agree. ReadableTrace is separate: it spaces out tab-separated
 * fields, unfolds JSON objects and passes the result through AppendOneLine.
 */
#include "app/TerminalText.h"

#include <algorithm>
#include <iterator>

#include <hotlaunch/platform/base/Text.h>
#include <nlohmann/json.hpp>

using namespace hotlaunch;

namespace hotlaunch::host::text {

namespace {

// Both ends are included. The search in InRanges needs each table sorted by first, without
// overlaps.
struct Range {
  char32_t first, last;
};

/// East Asian Wide (W) and Fullwidth (F) characters, after Unicode's EastAsianWidth.txt, merged
/// into ranges and sorted.
constexpr Range WIDE[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x3247},   {0x3250, 0x4DBF},   {0x4E00, 0xA4C6},   {0xA960, 0xA97C},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6B},   {0xFF01, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CD5}, {0x1B000, 0x1B2FB}, {0x1F004, 0x1F004},
    {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3},
    {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC},
    {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596},
    {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F93A},
    {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

/// Combining marks and format characters that take no column of their own.
constexpr Range ZERO_WIDTH[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x2028, 0x202E},
    {0x2060, 0x2064}, {0x20D0, 0x20FF},   {0x302A, 0x302D},   {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0xE0001, 0xE007F}, {0xE0100, 0xE01EF},
};

template <std::size_t N>
bool InRanges(const Range (&ranges)[N], char32_t codepoint) {
  // Finds the first range that starts after the codepoint, so only the one before it can contain
  // it. For 0x2330 in WIDE that is 0x2329 to 0x232A, which ends too early, so the answer is false.
  const Range* end = ranges + N;
  const Range* it = std::upper_bound(ranges, end, codepoint, [](char32_t c, const Range& r) { return c < r.first; });
  return it != ranges && codepoint <= std::prev(it)->last;
}

// 0x3000 is the ideographic space, which takes two columns.
bool IsBreakSpace(char32_t codepoint) { return codepoint == ' ' || codepoint == 0x3000; }

}  // namespace

int CodepointWidth(char32_t codepoint) {
  if (codepoint < 0x20 || (codepoint >= 0x7F && codepoint < 0xA0)) return 0;
  // Both tables start at 0x300 or later, so Latin text skips the searches.
  if (codepoint < 0x300) return 1;
  // Must come before WIDE, whose ranges also cover some combining marks, such as 0x302A and
  // 0x3099.
  if (InRanges(ZERO_WIDTH, codepoint)) return 0;
  return InRanges(WIDE, codepoint) ? 2 : 1;
}

int DisplayWidth(std::string_view text) {
  int width = 0;
  // DecodeUtf8 moves pos forward itself, hence no step in the loop header.
  for (std::size_t pos = 0; pos < text.size();) width += CodepointWidth(base::DecodeUtf8(text, pos));
  return width;
}

// Breaks after the last space when a character does not fit, or right before that character when
// the line has no space. With width 5, "ab cdef" overflows at "e": "ab" is finished, "cd" moves
// down, and the second line becomes "cdef".
std::vector<std::string> Wrap(std::string_view text, int width) {
  // A wide character needs two columns, so a narrower limit could not hold one.
  width = std::max(width, 2);
  std::vector<std::string> lines;
  std::string line;
  int lineWidth = 0;
  // Where the line may be broken: after the last space, as a byte offset and the width before it.
  std::size_t breakAt = std::string::npos;
  int widthAtBreak = 0;
  const auto finish = [&] {
    lines.push_back(std::move(line));
    line.clear();
    lineWidth = 0;
    breakAt = std::string::npos;
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t codepoint = base::DecodeUtf8(text, pos);
    if (codepoint == '\n') {
      finish();
      continue;
    }
    const char32_t shown = codepoint == '\t' ? U' ' : codepoint;
    const int columns = CodepointWidth(shown);
    // Combining marks also have width 0 but start at 0x300, so they pass and stay in the text.
    if (columns == 0 && shown < 0x300) continue;  // other control characters are dropped
    if (lineWidth + columns > width) {
      if (breakAt != std::string::npos) {
        // Copied out before line is cut and moved away by finish. It holds no space, so resetting
        // breakAt there loses nothing.
        std::string rest = line.substr(breakAt);
        const int restWidth = lineWidth - widthAtBreak;
        line.resize(breakAt);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        finish();
        line = std::move(rest);
        lineWidth = restWidth;
      } else {
        finish();
      }
      // With width 5, "abcde fgh" gives "abcde" and "fgh": the space that overflowed is dropped.
      if (IsBreakSpace(shown) && lineWidth == 0) continue;  // no space at the start of a line
    }
    base::AppendUtf8(line, shown);
    lineWidth += columns;
    if (IsBreakSpace(shown)) {
      breakAt = line.size();
      widthAtBreak = lineWidth;
    }
  }
  // Empty text still yields one empty line, while a final newline adds no extra one.
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

void AppendOneLine(std::string& out, std::string_view text) {
  // Working on bytes is enough, since every byte of a multibyte UTF-8 character is 0x80 or above.
  for (const char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
}

std::string ReadableTrace(std::string_view line) {
  std::string readable;
  std::size_t start = 0;
  // The end position is included so that an empty field after a final tab is still handled; the
  // last field then sets start past the end.
  while (start <= line.size()) {
    const std::size_t tab = std::min(line.find('\t', start), line.size());
    const std::string_view field = line.substr(start, tab - start);
    if (start > 0) readable += "  ";
    nlohmann::json values;
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object,
    // so the field is shown as it came.
    if (field.starts_with('{')) values = nlohmann::json::parse(field, nullptr, false);
    if (values.is_object()) {
      std::string pairs;
      for (const auto& [key, value] : values.items()) {
        if (!pairs.empty()) pairs += ", ";
        // Strings appear without quotes: {"a":1,"b":"x"} becomes "a: 1, b: x". Invalid UTF-8
        // inside other values is replaced rather than making dump throw.
        pairs += key + ": " +
                 (value.is_string() ? value.get<std::string>()
                                    : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      }
      // Flattened only after parsing, because an escaped newline in a JSON string has become a
      // real one by now.
      AppendOneLine(readable, pairs);
    } else {
      AppendOneLine(readable, field);
    }
    start = tab + 1;
  }
  return readable;
}

}  // namespace hotlaunch::host::text
