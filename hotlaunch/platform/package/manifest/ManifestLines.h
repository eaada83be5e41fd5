#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <hotlaunch/platform/base/Parallel.h>
#include <hotlaunch/platform/package/layout/Kernels.h>

// The line reader of the manifest's text form, apart from the manifest so that the parser stays
// short. Internal to the manifest.
namespace hotlaunch::package::manifest_lines {

/// Walks the text line by line; a line without its '\n' is an error (a cut-off file).
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text), vector_(kernels::Active() == kernels::Form::Vector) {}

  /// A reader of the same text that stands at position, the start of line number + 1.
  LineReader At(std::size_t position, std::size_t number) const {
    LineReader moved = *this;
    moved.position_ = position;
    moved.number_ = number;
    return moved;
  }

  bool Next(std::string_view& line) {
    if (position_ >= text_.size()) return false;
    const auto end = text_.find('\n', position_);
    if (end == std::string_view::npos) return false;
    line = text_.substr(position_, end - position_);
    position_ = end + 1;
    ++number_;
    return true;
  }
  /// Next, with the line split at tabs into exactly N fields, in one pass over its bytes. False
  /// when the line is cut off (nothing is consumed, as with Next) or when it has another number of
  /// fields (the line then counts as read, as with Next followed by a failed split).
  template <std::size_t N>
  bool NextFields(std::string_view (&fields)[N]) {
    if (position_ >= text_.size()) return false;
    std::size_t fieldStart = position_;
    std::size_t tabs = 0;
    std::size_t at = position_;
    for (;;) {
      at = FindTabOrNewline(at);
      if (at == std::string_view::npos) return false;
      if (text_[at] == '\n') break;
      if (tabs < N - 1) fields[tabs] = text_.substr(fieldStart, at - fieldStart);
      ++tabs;
      fieldStart = ++at;
    }
    fields[N - 1] = text_.substr(fieldStart, at - fieldStart);
    position_ = at + 1;
    ++number_;
    return tabs == N - 1;
  }

  std::size_t Position() const { return position_; }
  std::size_t Number() const { return number_; }

 private:
  std::size_t FindTabOrNewline(std::size_t from) const {
#if defined(__SSE2__)
    if (vector_) from = FindTabOrNewlineVector(from);
#endif
    for (; from < text_.size(); ++from) {
      if (text_[from] == '\t' || text_[from] == '\n') return from;
    }
    return std::string_view::npos;
  }
#if defined(__SSE2__)
  /// The first tab or line end in whole 16-byte blocks from `from` on, or where the blocks end.
  std::size_t FindTabOrNewlineVector(std::size_t from) const {
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i newline = _mm_set1_epi8('\n');
    for (; from + 16 <= text_.size(); from += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + from));
      const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, tab), _mm_cmpeq_epi8(bytes, newline)));
      if (mask != 0) return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
    return from;
  }
#endif

  std::string_view text_;
  bool vector_;
  std::size_t position_ = 0;
  std::size_t number_ = 0;
};

/// A line that failed: its number and what is wrong with it.
struct LineFailure {
  std::size_t line = 0;
  std::string text;
};

// Sections of at least this many lines are read in pieces on several threads.
constexpr std::uint64_t PIECE_LINES = 8192;
constexpr std::size_t MAX_PIECES = 4;

/// Where the pieces of a section of count lines start and where the section ends, found by the
/// line ends alone, so that the pieces are the lines one pass would read.
struct Pieces {
  std::vector<std::size_t> starts;  // piece p holds lines p * perPiece up to (p + 1) * perPiece
  std::uint64_t perPiece = 0;
  std::size_t end = 0;  // just past the section's last line
};

/// The pieces of the count lines from reader's position, or none when the section is too short
/// to cut (or the machine has one core) or the text is cut off within it: a cut-off section is
/// left to one pass, for its message.
inline std::optional<Pieces> CutIntoPieces(const LineReader& reader, std::string_view text, std::uint64_t count) {
  const std::size_t pieces = count < PIECE_LINES ? 1 : base::PartsFor(MAX_PIECES);
  if (pieces <= 1) return std::nullopt;
  Pieces cut;
  cut.perPiece = (count + pieces - 1) / pieces;
  cut.starts.reserve(pieces);
  std::size_t end = reader.Position();
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i % cut.perPiece == 0) cut.starts.push_back(end);
    const void* newline = end < text.size() ? std::memchr(text.data() + end, '\n', text.size() - end) : nullptr;
    if (newline == nullptr) return std::nullopt;
    end = static_cast<std::size_t>(static_cast<const char*>(newline) - text.data()) + 1;
  }
  cut.end = end;
  return cut;
}

/// Reads lines from..to of a section with line(reader, i), each call reading its one line from
/// reader and telling what is wrong with it, if anything; the first failure stops the piece.
template <class Line>
std::optional<LineFailure> ReadLines(LineReader& reader, std::uint64_t from, std::uint64_t to, const Line& line) {
  for (std::uint64_t i = from; i < to; ++i) {
    if (std::optional<std::string> wrong = line(reader, i)) return LineFailure{reader.Number(), std::move(*wrong)};
  }
  return std::nullopt;
}

/// A section to read: the count lines that begin where reader stands, in the pieces cut for them
/// (or in one pass, without).
template <class Line>
struct Section {
  LineReader& reader;
  std::uint64_t count;
  const Line& line;
  const std::optional<Pieces>& pieces;  // none: read in one pass

  std::size_t PieceCount() const { return pieces ? pieces->starts.size() : 1; }
  /// Reads piece p (any p: past the last one nothing is read).
  std::optional<LineFailure> ReadPiece(std::size_t p) const {
    if (!pieces) return p == 0 ? ReadLines(reader, 0, count, line) : std::nullopt;
    if (p >= pieces->starts.size()) return std::nullopt;
    const std::uint64_t from = p * pieces->perPiece;
    LineReader pieceReader = reader.At(pieces->starts[p], reader.Number() + from);
    return ReadLines(pieceReader, from, std::min<std::uint64_t>(count, from + pieces->perPiece), line);
  }
  /// Past the section, once every piece was read without a failure.
  void Finish() const {
    if (pieces) reader = reader.At(pieces->end, reader.Number() + count);
  }
};

/// Reads the sections at once, each cut into pieces, piece p of every section on thread p; the
/// failure told is the first in line order, as one pass over the sections would tell it (a later
/// section's lines must not depend on an earlier one's). On success every reader stands past its
/// section.
template <class... Sections>
std::optional<LineFailure> ReadSections(const Sections&... sections) {
  const std::size_t parts = std::max({sections.PieceCount()...});
  constexpr std::size_t SECTIONS = sizeof...(Sections);
  std::vector<std::optional<LineFailure>> failures(parts * SECTIONS);
  base::RunParts(parts, [&](std::size_t part) {
    std::size_t section = 0;
    ((failures[section * parts + part] = sections.ReadPiece(part), ++section), ...);
  });
  for (std::optional<LineFailure>& failure : failures) {
    if (failure) return std::move(failure);
  }
  (sections.Finish(), ...);
  return std::nullopt;
}

/// Reads count lines from reader's position with line(reader, i) for i = 0, 1, ...: each call
/// reads its one line from reader and returns what is wrong with it, if anything. Long sections are
/// cut at line ends into pieces read on threads of their own; the failure told is the first in line
/// order, as one pass would tell it. On success reader stands past the last line.
template <class Line>
std::optional<LineFailure> ForEachLine(LineReader& reader, std::string_view text, std::uint64_t count,
                                       const Line& line) {
  const std::optional<Pieces> pieces = CutIntoPieces(reader, text, count);
  return ReadSections(Section<Line>{reader, count, line, pieces});
}

}  // namespace hotlaunch::package::manifest_lines
