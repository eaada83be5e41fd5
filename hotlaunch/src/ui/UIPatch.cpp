#include <hotlaunch/src/ui/UIPatch.h>

#include <cmath>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Math.h>
#include <hotlaunch/platform/engine/Resources.h>
#include <hotlaunch/platform/engine/Transform.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include <hotlaunch/src/gameplay/Expand.h>
#include <hotlaunch/src/ui/PatchLocalization.h>

namespace hotlaunch {

static_assert(UIPatch::BYTES_2_MB == 1.0f / 1048576.0f, "the megabyte factor must be exactly 2^-20");
static_assert(UIPatch::BYTES_2_KB == 1.0f / 1024.0f, "the kilobyte factor must be exactly 2^-10");

namespace {

const std::string EMPTY;

std::string LocalizedText(std::string_view key) {
  auto content = PatchLocalization::Content();
  return content ? content->GetText(key) : std::string();
}

float ScaledDeltaTime() { return engine::World::Current().Time().deltaTime; }

/// "{0:f2}" of the float's exact value, always with "." as the separator: the exact decimal
/// expansion is rounded to two decimals with halves away from zero, as the "f2" format does. A
/// float of at least 1 has at most 23 fractional binary digits, so 30 decimals are exact.
std::string FormatTwoDecimals(float value, std::string_view unit) {
  std::string digits = fmt::format("{:.30f}", static_cast<double>(std::fabs(value)));
  const std::size_t point = digits.find('.');
  const bool roundUp = digits[point + 3] >= '5';
  digits.resize(point + 3);
  if (roundUp) {
    // Add one hundredth, carrying through the digits (and the point) from the right.
    std::size_t i = digits.size();
    while (i-- > 0) {
      if (digits[i] == '.') continue;
      if (digits[i] != '9') {
        ++digits[i];
        break;
      }
      digits[i] = '0';
      if (i == 0) digits.insert(digits.begin(), '1');
    }
  }
  if (std::signbit(value)) digits.insert(digits.begin(), '-');
  digits += unit;
  return digits;
}

}  // namespace

void UIPatch::Awake() {
  engine::GameObject* root = &gameObject();
  if (engine::GameObject* found = Expand::FindChild(root, "Content/Adapter/Slider")) {
    slider = found->GetComponent<engine::Slider>();
  }
  if (engine::GameObject* found = Expand::FindChild(root, "Content/Adapter/TxtTips")) {
    tips = found->GetComponent<engine::Text>();
  }
  messageBoxObj = Expand::FindChild(root, "Content/Adapter/MessageBox");
  canvasGroup = Expand::AddOrGet<engine::CanvasGroup>(*root);

  if (tips) tips->SetText(std::string());
  if (slider) slider->SetValue(0);
  if (canvasGroup) canvasGroup->SetAlpha(0);
  if (messageBoxObj) messageBoxObj->SetActive(false);
}

void UIPatch::Update() {
  if (!slider) return;
  const float value = slider->Value();
  if (engine::mathf::Approximately(value, targetValue)) return;
  slider->SetValue(engine::mathf::SmoothDamp(value, targetValue, currentVelocity, SMOOTH_TIME,
                                             std::numeric_limits<float>::infinity(), ScaledDeltaTime()));
}

tasks::Task<> UIPatch::FadeIn(float duration) {
  const engine::Ref<UIPatch> self(this);
  float elapsed = 0;
  while (elapsed < duration) {
    elapsed += ScaledDeltaTime();
    if (self->canvasGroup) self->canvasGroup->SetAlpha(engine::mathf::Clamp01(elapsed / duration));
    co_await tasks::NextFrame();
    if (!self) co_return;
  }
  if (self->canvasGroup) self->canvasGroup->SetAlpha(1);
}

void UIPatch::OnPatchStatesChange(std::string_view key) {
  if (tips) tips->SetText(LocalizedText(key));
}

void UIPatch::OnPatchProgress(float progress) { targetValue = std::max(targetValue, progress); }

tasks::Task<> UIPatch::WaitProgressCompleted() {
  const engine::Ref<UIPatch> self(this);
  targetValue = 1;
  // Reads the displayed value, not the target. A window or bar that is gone has nothing left to show.
  tasks::WaitUntil barNearlyFull([self] { return !self || !self->slider || self->slider->Value() >= 0.98f; });
  co_await barNearlyFull;
  if (!self) co_return;
  if (self->slider) self->slider->SetValue(1);
  co_await tasks::Delay(0.2, tasks::TimeKind::Scaled);
}

tasks::Task<> UIPatch::FadeOutAndDestroy(float duration) {
  const engine::Ref<UIPatch> self(this);
  if (canvasGroup) {
    const float startAlpha = canvasGroup->Alpha();
    float time = 0;
    while (time < duration) {
      time += ScaledDeltaTime();
      if (!self->canvasGroup) break;
      self->canvasGroup->SetAlpha(startAlpha + (0 - startAlpha) * engine::mathf::Clamp01(time / duration));
      co_await tasks::NextFrame();
      if (!self) co_return;
    }
  }
  if (self) engine::Destroy(&self->gameObject());
}

void UIPatch::OnUpdateDownload(std::int64_t totalBytes, std::int64_t downloadBytes) {
  if (!tips) return;
  std::string line = LocalizedText("Download");
  line += "  (";
  line += GetDisplaySize(downloadBytes);
  line += '/';
  line += GetDisplaySize(totalBytes);
  line += ')';
  tips->SetText(std::move(line));
}

std::string UIPatch::GetDisplaySize(std::int64_t bytes) {
  // The count becomes a 32-bit float before scaling, so counts above 2^24 round to 24 bits first.
  if (bytes >= 1048576) return FormatTwoDecimals(static_cast<float>(bytes) * BYTES_2_MB, "MB");
  if (bytes < 1024) return fmt::format("{}B", bytes);
  return FormatTwoDecimals(static_cast<float>(bytes) * BYTES_2_KB, "KB");
}

void UIPatch::ShowMessageBox(std::string content, std::function<void()> ok) {
  MessageBox* box = nullptr;
  for (const auto& candidate : msgBoxList) {
    // A box whose clone was destroyed from outside would show nothing; it is never taken again.
    if (!candidate->ActiveSelf() && candidate->CloneObject()) {
      box = candidate.get();
      break;
    }
  }
  if (box == nullptr) {
    if (!messageBoxObj) {
      engine::Log::Error("UIPatch: the window has no message-box template \"Content/Adapter/MessageBox\"; \"" +
                         content + "\" is not shown");
      return;
    }
    engine::Ref<engine::Transform> parent = messageBoxObj->transform().Parent();
    engine::Ref<engine::GameObject> clone = engine::Instantiate(*messageBoxObj, parent.Get());
    auto made = std::make_unique<MessageBox>();
    made->Create(*clone);
    box = made.get();
    msgBoxList.push_back(std::move(made));
  }
  box->Show(std::move(content), std::move(ok));
}

const std::string& UIPatch::StatusText() const { return tips ? tips->Value() : EMPTY; }

float UIPatch::SliderValue() const { return slider ? slider->Value() : 0.0f; }

float UIPatch::Alpha() const { return canvasGroup ? canvasGroup->Alpha() : 0.0f; }

void UIPatch::GetShownBoxes(std::vector<const MessageBox*>& out) const {
  out.clear();
  for (const auto& box : msgBoxList) {
    if (box->ActiveSelf()) out.push_back(box.get());
  }
  std::sort(out.begin(), out.end(), [](const MessageBox* a, const MessageBox* b) {
    return a->CloneObject()->transform().GetSiblingIndex() < b->CloneObject()->transform().GetSiblingIndex();
  });
}

}  // namespace hotlaunch

using hotlaunch::UIPatch;
HOTLAUNCH_REGISTER_COMPONENT(UIPatch)
