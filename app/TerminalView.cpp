// The terminal rendering: a full-screen picture of the splash screen, the patch window and its
// message boxes, redrawn only when something visible changed. Enter presses OK of the newest box.

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/src/launcher/Launcher.h>
#include "app/Host.h"
#include "app/SceneWatch.h"
#include "app/TerminalText.h"

using namespace hotlaunch;

namespace hotlaunch::host {

namespace {

/// Grey ramp of the 256-colour palette: 232 is nearly black, 255 nearly white.
constexpr int GREY_FIRST = 232;
// 232 + 23 = 255, so full opacity lands on the last grey of the palette and no result of Grey
// leaves it.
constexpr int GREY_STEPS = 23;
constexpr std::uint8_t FRAME_COLOUR = 240;
constexpr std::uint8_t TRACE_COLOUR = 245;
constexpr std::size_t TRACE_LINES = 3;
constexpr std::size_t LOG_LINES = 200;
constexpr int MAX_FRAME_WIDTH = 64;

// Turns an opacity into one of 24 shades. Changed compares these shades, not the floats, so a fade
// redraws only when its grey differs: 0.50 and 0.51 both give 12.
int Level(float alpha) { return static_cast<int>(std::lround(std::clamp(alpha, 0.0f, 1.0f) * GREY_STEPS)); }
std::uint8_t Grey(float alpha) { return static_cast<std::uint8_t>(GREY_FIRST + Level(alpha)); }
int Percent(float value) { return static_cast<int>(std::lround(std::clamp(value, 0.0f, 1.0f) * 100)); }

// A write may take only part of the bytes, so the loop goes on from where the last one stopped. An
// interrupted call is repeated; any other error drops the rest of the picture.
void WriteAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(wrote);
  }
}

class TerminalView final : public ScreenView {
 public:
  explicit TerminalView(const HostOptions& options) : ScreenView(options) {
    // Input that is not a terminal, or whose settings cannot be saved, keeps its mode. rawInput_
    // then stays false and Close restores nothing.
    if (::isatty(STDIN_FILENO) != 0 && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios raw = saved_;
      // Keys arrive one by one and are not echoed; Ctrl-C still interrupts the host.
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      // With both values at 0 a read returns at once, even when no key is waiting.
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 0;
      rawInput_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    // Switches to the alternate screen, hides the cursor and clears. Close undoes this, so the
    // user's earlier screen comes back.
    WriteAll("\x1b[?1049h\x1b[?25l\x1b[2J");
  }

  ~TerminalView() override { Close(); }

  void Trace(std::string_view line) override {
    traceLines_.push_back(text::ReadableTrace(line));
    while (traceLines_.size() > TRACE_LINES) traceLines_.pop_front();
    // Nothing is drawn here; the next Present sees the flag and redraws the whole picture.
    dirty_ = true;
  }

  void Log(std::string_view level, std::string_view line) override {
    std::string shown;
    text::AppendOneLine(shown, level);
    shown += "  ";
    text::AppendOneLine(shown, line);
    logLines_.push_back(std::move(shown));
    while (logLines_.size() > LOG_LINES) logLines_.pop_front();
    // Only the game's screen shows the log; the launch screens redraw when they change.
    if (gameShowing_) dirty_ = true;
  }

  // Runs on request and again from the destructor, so closed_ keeps the restoring sequence from
  // being sent twice.
  void Close() override {
    if (closed_) return;
    closed_ = true;
    WriteAll("\x1b[0m\x1b[?25h\x1b[?1049l");
    if (rawInput_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }

 protected:
  void Present(const ScreenState& before, const ScreenState& now) override {
    // The size is read before anything else because Draw relies on the grid and bar sizes set
    // there; they are 0 and 4 until the first call.
    if (ReadSize()) dirty_ = true;
    if (!dirty_ && !Changed(before, now)) return;
    dirty_ = false;
    Draw(now);
  }

  void OnPress(const ShownBox&) override { dirty_ = true; }
  bool QueuesPresses() const override { return false; }

 private:
  struct Cell {
    char32_t ch = U' ';
    std::uint8_t colour = 0;  // 0: the terminal's default colour
    bool reverse = false;
    // Emit skips such a cell, since printing the wide character before it has already covered this
    // column.
    bool tail = false;  // the right half of a wide character
  };

  /// Reads the terminal's size; true when it changed.
  bool ReadSize() {
    winsize size{};
    // These sizes stand when the output is no terminal or reports a zero size.
    int cols = 80, rows = 24;
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
      cols = size.ws_col;
      rows = size.ws_row;
    }
    if (cols == cols_ && rows == rows_) return false;
    cols_ = cols;
    rows_ = rows;
    frameWidth_ = std::min(cols_, MAX_FRAME_WIDTH);
    // The 14 columns leave room for the border (2), the brackets (2) and a percentage such as "
    // 100%" (5), with 5 to spare. A frame of 64 gives a bar of 50 cells.
    barWidth_ = std::max(4, frameWidth_ - 14);
    return true;
  }

  // Rounds down, so the last cell fills only at 1.0: with 50 cells, 0.625 fills 31 and 0.99 fills
  // 49.
  int FilledCells(float slider) const {
    return static_cast<int>(std::clamp(slider, 0.0f, 1.0f) * static_cast<float>(barWidth_));
  }

  // Compares only what the drawing shows, at the precision it shows it. Something newly drawn from
  // ScreenState needs a check here too, or its changes stay unseen until another redraw.
  bool Changed(const ScreenState& before, const ScreenState& now) const {
    if (before.SplashVisible() != now.SplashVisible()) return true;
    if (now.SplashVisible()) {
      if (Level(before.splashAlpha) != Level(now.splashAlpha)) return true;
      if (before.splashTextCount != now.splashTextCount) return true;
      for (std::size_t i = 0; i < now.splashTextCount; ++i) {
        if (before.splashTexts[i] != now.splashTexts[i]) return true;
      }
    }
    if (before.WindowVisible() != now.WindowVisible()) return true;
    if (!now.WindowVisible()) return false;
    // Percentage and bar are both compared because either can change alone. With 50 cells, 0.619
    // to 0.621 stays at 62% but goes from 30 to 31 cells, while 0.62 to 0.63 changes only the
    // number.
    if (Level(before.windowAlpha) != Level(now.windowAlpha) || before.status != now.status ||
        Percent(before.slider) != Percent(now.slider) || FilledCells(before.slider) != FilledCells(now.slider) ||
        before.boxCount != now.boxCount) {
      return true;
    }
    for (std::size_t i = 0; i < now.boxCount; ++i) {
      if (!before.boxes[i].SameShowing(now.boxes[i]) || before.boxes[i].text != now.boxes[i].text) return true;
    }
    return false;
  }

  // Cells are stored row by row. There is no bounds check, so callers clip row and col to the
  // screen first.
  Cell& At(int row, int col) { return grid_[static_cast<std::size_t>(row * cols_ + col)]; }

  /// Writes text from col on row, clipped to [left, right); returns the column after it.
  int Put(int row, int col, std::string_view line, std::uint8_t colour, bool reverse, int left, int right) {
    if (row < 0 || row >= rows_) return col;
    // Limiting both edges to the screen keeps every cell access below inside the grid.
    left = std::max(left, 0);
    right = std::min(right, cols_);
    for (std::size_t pos = 0; pos < line.size();) {
      // DecodeUtf8 moves pos past the character, which is why the loop has no step of its own.
      const char32_t ch = base::DecodeUtf8(line, pos);
      const int width = text::CodepointWidth(ch);
      // A cell holds one code point, so combining marks are dropped rather than joined to the
      // character before.
      if (width == 0) continue;
      // A wide character that would cross the right edge ends the text: at column 79 with right at
      // 80 it would need column 80 as well.
      if (col + width > right) break;
      // Characters before the left edge are not drawn but still advance col, so the visible rest
      // keeps its place.
      if (col >= left) {
        // Overwriting half of a wide character blanks its other half.
        if (At(row, col).tail && col > 0) At(row, col - 1).ch = U' ';
        if (col + width < cols_ && At(row, col + width).tail) At(row, col + width) = Cell{};
        At(row, col) = Cell{ch, colour, reverse, false};
        if (width == 2) At(row, col + 1) = Cell{U' ', colour, reverse, true};
      }
      col += width;
    }
    return col;
  }

  void PutCentered(int row, std::string_view line, std::uint8_t colour, bool reverse, int left, int right) {
    // Capping the width makes a text that is too long start at left and lose its end, instead of
    // starting outside the span.
    const int width = std::min(text::DisplayWidth(line), right - left);
    Put(row, left + (right - left - width) / 2, line, colour, reverse, left, right);
  }

  void Fill(int row, int left, int right, char32_t ch, std::uint8_t colour) {
    for (int col = std::max(left, 0); col < std::min(right, cols_); ++col) {
      if (row >= 0 && row < rows_) At(row, col) = Cell{ch, colour, false, false};
    }
  }

  void DrawBorder(int top, int left, int height, int width, std::uint8_t colour, bool clear) {
    // Here right is the border's own column, while Fill stops before its right argument; hence
    // right for the inside and right + 1 for the border itself.
    const int bottom = top + height - 1, right = left + width - 1;
    for (int row = top; row <= bottom; ++row) {
      if (row == top || row == bottom) {
        Fill(row, left + 1, right, U'─', colour);
      } else if (clear) {
        // Blanking the inside lets a message box cover what was drawn beneath it.
        Fill(row, left + 1, right, U' ', colour);
      }
      const char32_t leftChar = row == top ? U'┌' : row == bottom ? U'└' : U'│';
      const char32_t rightChar = row == top ? U'┐' : row == bottom ? U'┘' : U'│';
      Fill(row, left, left + 1, leftChar, colour);
      Fill(row, right, right + 1, rightChar, colour);
    }
  }

  void DrawSplash(const ScreenState& now, int top, int bottom, int left, int right) {
    if (!now.SplashVisible()) return;
    const std::uint8_t colour = Grey(now.splashAlpha);
    const int count = static_cast<int>(now.splashTextCount);
    // The lines stand two rows apart, so starting count rows above the middle centres them: with
    // the middle at row 10, three lines go to rows 7, 9 and 11.
    int row = (top + bottom) / 2 - count;
    for (int i = 0; i < count; ++i, row += 2) {
      PutCentered(row, now.splashTexts[static_cast<std::size_t>(i)], colour, false, left, right);
    }
  }

  void DrawWindow(const ScreenState& now, int top, int bottom, int left, int right) {
    if (!now.WindowVisible()) return;
    const std::uint8_t colour = Grey(now.windowAlpha);
    const int inner = right - left;

    // The status line (wrapped to two lines at most) above the bar, the bar near the bottom.
    const int barRow = bottom - 3;
    std::vector<std::string> status = text::Wrap(now.status, inner - 4);
    // When the text needs more than two lines, the last two are kept.
    if (status.size() > 2) status.erase(status.begin(), status.end() - 2);
    // Leaves one blank row above the bar: with the bar on row 16, two status lines go to rows 13
    // and 14.
    int row = barRow - 1 - static_cast<int>(status.size());
    for (const std::string& line : status) PutCentered(row++, line, colour, false, left, right);

    std::string bar = "[";
    const int filled = FilledCells(now.slider);
    for (int i = 0; i < barWidth_; ++i) bar += i < filled ? "█" : "░";
    bar += "]";
    fmt::format_to(std::back_inserter(bar), " {:3d}%", Percent(now.slider));
    PutCentered(barRow, bar, colour, false, left, right);

    // Message boxes bottom to top; each earlier box peeks out above and to the left.
    for (std::size_t i = 0; i < now.boxCount; ++i) {
      const ShownBox& box = now.boxes[i];
      // The newest box has depth 0. With three boxes the oldest has depth 2 and sits 4 columns
      // left and 2 rows up.
      const int depth = static_cast<int>(now.boxCount - 1 - i);
      const bool newest = i + 1 == now.boxCount;
      const int widest = std::max(12, inner - 2);
      // Six columns beyond the text, but at least 24 and at most widest. The inner min keeps the
      // lower bound from passing the upper one in a narrow terminal, which std::clamp does not
      // allow.
      const int width = std::clamp(text::DisplayWidth(box.text) + 6, std::min(24, widest), widest);
      std::vector<std::string> lines = text::Wrap(box.text, width - 4);
      // Besides the text: two border rows, a blank row above and below the text, and the button
      // row.
      const int height = static_cast<int>(lines.size()) + 5;
      const int boxLeft = left + (inner - width) / 2 - 2 * depth;
      const int boxTop = (top + bottom) / 2 - height / 2 - depth;
      const std::uint8_t boxColour = newest ? colour : Grey(now.windowAlpha * 0.6f);
      DrawBorder(boxTop, boxLeft, height, width, boxColour, true);
      int line = boxTop + 1;
      for (const std::string& content : lines) {
        PutCentered(++line, content, boxColour, false, boxLeft + 2, boxLeft + width - 2);
      }
      PutCentered(boxTop + height - 2, "[ OK ]", boxColour, newest, boxLeft + 1, boxLeft + width - 1);
    }
  }

  /// The game's newest log lines, bottom up, between top and bottom.
  void DrawGameLog(int top, int bottom, int left, int right) {
    PutCentered(top, "the game is running: its log", FRAME_COLOUR, false, left, right);
    std::vector<std::string> rows;
    // Collects lines newest first until the rows below the title are filled. A wrapped entry can
    // overshoot; the drawing loop stops at the title row and drops the excess.
    for (auto it = logLines_.rbegin(); it != logLines_.rend() && static_cast<int>(rows.size()) < bottom - top - 1;
         ++it) {
      std::vector<std::string> wrapped = text::Wrap(*it, right - left - 2);
      // The wrapped lines are added last to first because the rows are drawn upwards, so each
      // entry still reads from top to bottom.
      for (auto line = wrapped.rbegin(); line != wrapped.rend(); ++line) rows.push_back(*line);
    }
    int row = bottom - 1;
    for (const std::string& line : rows) {
      if (row <= top) break;
      Put(row--, left + 1, line, TRACE_COLOUR, false, left + 1, right - 1);
    }
  }

  void Draw(const ScreenState& now) {
    // Each picture starts from an empty grid, and later calls paint over earlier ones: log,
    // splash, then the window with its boxes.
    grid_.assign(static_cast<std::size_t>(cols_ * rows_), Cell{});
    // The phone-shaped frame fills the height but the trace lines and the key hint.
    const int footer = rows_ > 12 ? static_cast<int>(TRACE_LINES) + 1 : 1;
    const int frameHeight = std::max(3, rows_ - footer);
    const int frameLeft = (cols_ - frameWidth_) / 2;
    DrawBorder(0, frameLeft, frameHeight, frameWidth_, FRAME_COLOUR, false);
    PutCentered(0, " hotlaunch ", FRAME_COLOUR, false, frameLeft + 1, frameLeft + frameWidth_ - 1);
    const int top = 1, bottom = frameHeight - 1, left = frameLeft + 1, right = frameLeft + frameWidth_ - 1;
    // Once the game logic runs, its log fills the frame: above the patch window while that still
    // shows, the whole frame once it is gone.
    const auto launcher = hotlaunch::Launcher::Instance();
    const bool entered = launcher && launcher->LaunchVerdict().entered;
    // Kept in a member because Log asks for a redraw only while the log is on screen.
    gameShowing_ = entered || (!now.SplashVisible() && !now.WindowVisible());
    // The window's status line can reach up to bottom - 6, so the log ends above it with one blank
    // row between.
    if (gameShowing_) DrawGameLog(top, now.WindowVisible() ? bottom - 7 : bottom, left, right);
    DrawSplash(now, top, bottom, left, right);
    DrawWindow(now, top, bottom, left, right);

    int row = frameHeight;
    if (footer > 1) {
      for (const std::string& line : traceLines_) Put(row++, 0, line, TRACE_COLOUR, false, 0, cols_);
    }
    const char* hint = now.boxCount > 0 ? "Enter: OK   Ctrl-C: quit" : "Ctrl-C: quit";
    Put(rows_ - 1, 0, hint, TRACE_COLOUR, false, 0, cols_ - 1);  // the last cell would scroll
    Emit();
  }

  void Emit() {
    frame_.clear();
    for (int row = 0; row < rows_; ++row) {
      // Terminal rows count from 1. The reset matches the local colour and reverse, which start at
      // their defaults for each row.
      fmt::format_to(std::back_inserter(frame_), "\x1b[{};1H\x1b[0m", row + 1);
      std::uint8_t colour = 0;
      bool reverse = false;
      const int width = row == rows_ - 1 ? cols_ - 1 : cols_;
      for (int col = 0; col < width; ++col) {
        const Cell& cell = At(row, col);
        if (cell.tail) continue;
        // Escapes are written only where the look changes. The reset comes first because it is
        // what switches reverse off, so the colour has to be set again after it.
        if (cell.colour != colour || cell.reverse != reverse) {
          frame_ += "\x1b[0m";
          if (cell.colour != 0) fmt::format_to(std::back_inserter(frame_), "\x1b[38;5;{}m", cell.colour);
          if (cell.reverse) frame_ += "\x1b[7m";
          colour = cell.colour;
          reverse = cell.reverse;
        }
        base::AppendUtf8(frame_, cell.ch);
      }
      frame_ += "\x1b[0m\x1b[K";
    }
    // The picture is gathered in frame_ and handed over as a whole, which keeps half-drawn states
    // brief.
    WriteAll(frame_);
  }

  termios saved_{};
  bool rawInput_ = false;
  bool closed_ = false;
  // Starts true so that the first Present draws even if the scene has not changed.
  bool dirty_ = true;
  int cols_ = 0, rows_ = 0;
  int frameWidth_ = 0, barWidth_ = 4;
  std::vector<Cell> grid_;
  std::string frame_;
  std::deque<std::string> traceLines_;
  std::deque<std::string> logLines_;
  bool gameShowing_ = false;
};

}  // namespace

std::unique_ptr<HostView> MakeTerminalView(const HostOptions& options) {
  return std::make_unique<TerminalView>(options);
}

}  // namespace hotlaunch::host
