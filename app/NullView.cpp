#include <cstdio>
#include <string>

#include "app/Host.h"
#include "app/HostView.h"

namespace host {

namespace {

/// Prints trace lines only; the scene itself is not shown.
class TraceOnlyView final : public HostView {
 public:
  void AfterFrame() override {}
  void Trace(std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
};

}  // namespace

std::unique_ptr<HostView> MakeHostView(const HostOptions&) { return std::make_unique<TraceOnlyView>(); }

}  // namespace host
