// Frame times: the main-thread time of each frame (the frame loop's step and the view's drawing,
// without the wait for the next frame), one line per frame, written when the run ends:
//
//   frame<TAB>microseconds<TAB>status key
//
// The status key is that of the patch window's status line ("Download" while a download shows
// its sizes, "none" without a window), so a benchmark can pick the frames of a download.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/engine/World.h>
#include "app/Host.h"
#include "app/HostView.h"
#include "app/SceneWatch.h"
#include "app/StatusKey.h"

namespace hotlaunch::host {

namespace {

/// Frames whose samples are kept without growing the list during the run.
constexpr std::size_t RESERVED_FRAMES = 1 << 16;

class FrameTimingView final : public HostView {
 public:
  FrameTimingView(std::filesystem::path file, std::unique_ptr<HostView> inner)
      : file_(std::move(file)), inner_(std::move(inner)) {
    samples_.reserve(RESERVED_FRAMES);
    keys_.emplace_back("none");
  }

  void BeforeFrame() override {
    inner_->BeforeFrame();
    started_ = Clock::now();
  }

  void AfterFrame() override {
    inner_->AfterFrame();
    const auto micros = std::chrono::duration<double, std::micro>(Clock::now() - started_).count();
    // Reading the scene for the status key is outside the measured time.
    watch_.Capture(state_);
    if (!state_.windowExists) {
      key_ = 0;
      lastStatus_.clear();
    } else if (state_.status != lastStatus_ || key_ == 0) {
      lastStatus_ = state_.status;
      key_ = KeyIndex(StatusKeyOf(state_.status));
    }
    samples_.push_back({engine::World::Current().Time().frameCount, micros, key_});
  }

  void Trace(std::string_view line) override { inner_->Trace(line); }
  void Log(std::string_view level, std::string_view text) override { inner_->Log(level, text); }

  void Close() override {
    inner_->Close();
    std::string text;
    for (const Sample& sample : samples_) {
      char line[96];
      const int length =
          std::snprintf(line, sizeof line, "%lld\t%.1f\t", static_cast<long long>(sample.frame), sample.micros);
      text.append(line, static_cast<std::size_t>(length));
      text += keys_[sample.key];
      text += '\n';
    }
    if (auto written = base::files::WriteAtomically(file_, text); !written) {
      std::fprintf(stderr, "hotlaunch: cannot write the frame times: %s\n", written.ErrorText().c_str());
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Sample {
    std::int64_t frame;
    double micros;
    std::size_t key;
  };

  std::size_t KeyIndex(const std::string& key) {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == key) return i;
    }
    keys_.push_back(key);
    return keys_.size() - 1;
  }

  std::filesystem::path file_;
  std::unique_ptr<HostView> inner_;
  Clock::time_point started_;
  SceneWatch watch_;
  ScreenState state_;
  std::string lastStatus_;
  std::size_t key_ = 0;
  std::vector<std::string> keys_;
  std::vector<Sample> samples_;
};

}  // namespace

std::unique_ptr<HostView> MakeFrameTimingView(const HostOptions& options, std::unique_ptr<HostView> view) {
  return std::make_unique<FrameTimingView>(*options.frameTimes, std::move(view));
}

}  // namespace hotlaunch::host
