// The plain trace: one tab-separated line per change on standard output, for scripts and CI.
//
//   splash<TAB>shown|hidden    the splash's content became visible (opacity above 0) or not
//   window<TAB>shown|closed    the patch window became visible, or faded to nothing or went away
//   status<TAB>text            the status line changed (an empty text is an empty line)
//   progress<TAB>0.625         the bar's target rose (shortest form of the 32-bit value)
//   msgbox<TAB>text            a message box was shown, in drawing order when several appear
//   click<TAB>text             the host pressed OK of the newest box (standard input or --auto-ok)
// Standard input: each line presses OK of the newest box (or of the next one to come), except
// the lines "pause", "resume", "focus", "blur" and "quit", which deliver the application's
// notifications: paused or resumed, focus gained or lost, and quitting.
// Lines from outside the scene (launch events, opened addresses) are printed as they come.
// Texts are UTF-8; control characters in them become spaces, so every change stays one line.

#include <cstdio>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include <hotlaunch/platform/engine/Log.h>
#include "app/Host.h"
#include "app/SceneWatch.h"
#include "app/TerminalText.h"

using namespace hotlaunch;

namespace hotlaunch::host {

namespace {

const std::string EMPTY;

class TraceView final : public ScreenView {
 public:
  explicit TraceView(const HostOptions& options) : ScreenView(options) {}

  void Trace(std::string_view line) override {
    out_ += line;
    out_ += '\n';
    Flush();
  }

  void Close() override { std::fflush(stdout); }

 protected:
  void Present(const ScreenState& before, const ScreenState& now) override {
    if (before.SplashVisible() != now.SplashVisible()) Emit("splash", now.SplashVisible() ? "shown" : "hidden");
    if (before.WindowVisible() != now.WindowVisible()) Emit("window", now.WindowVisible() ? "shown" : "closed");
    if (now.windowExists) {
      // A new window starts with an empty status line and a target of 0.
      const bool sameWindow = before.windowExists && before.windowId == now.windowId;
      if (now.status != (sameWindow ? before.status : EMPTY)) Emit("status", now.status);
      if (now.target > (sameWindow ? before.target : 0.0f)) {
        out_ += "progress\t";
        fmt::format_to(std::back_inserter(out_), "{}", now.target);
        out_ += '\n';
      }
      for (std::size_t i = 0; i < now.boxCount; ++i) {
        if (!before.HasShowing(now.boxes[i])) Emit("msgbox", now.boxes[i].text);
      }
    }
    Flush();
  }

  void OnPress(const ShownBox& box) override {
    Emit("click", box.text);
    Flush();
  }

  bool QueuesPresses() const override { return true; }
  bool TakesCommands() const override { return true; }

 private:
  void Emit(std::string_view kind, std::string_view text) {
    out_ += kind;
    out_ += '\t';
    engine::AppendEscapedLine(out_, text);
    out_ += '\n';
  }

  void Flush() {
    if (out_.empty()) return;
    std::fwrite(out_.data(), 1, out_.size(), stdout);
    std::fflush(stdout);
    out_.clear();
  }

  std::string out_;
};

}  // namespace

std::unique_ptr<HostView> MakeTraceView(const HostOptions& options) { return std::make_unique<TraceView>(options); }

}  // namespace hotlaunch::host
