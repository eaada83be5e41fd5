/*
 * Turns a JSON list of named steps into a scripted run of the launch screens. ReadFields parses
 * the list through ReadStep, and Start launches Run, a coroutine that executes the steps in order
 * and suspends on those that wait. The splash step creates the window that Run keeps in the
 * component and that the status, progress, download, message box, complete and close steps drive,
 * so it has to come before them. The component can be destroyed during a wait, so Run holds a Ref
 * to it and tests that again before going on.
 */
#include <hotlaunch/src/ui/UIScreensDemo.h>

#include <stdexcept>
#include <utility>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/platform/engine/Resources.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include <hotlaunch/src/gameplay/Expand.h>
#include <hotlaunch/src/ui/UISplash.h>

namespace hotlaunch {

namespace {

using Kind = UIScreensDemo::Step::Kind;

struct StepName {
  const char* name;
  Kind kind;
};

// A new kind needs a row here, a case in ReadStep for its value and a branch in Run; a name
// without a row is refused as unknown.
constexpr StepName STEP_NAMES[] = {
    {"splash", Kind::Splash},     {"status", Kind::Status},         {"progress", Kind::Progress},
    {"download", Kind::Download}, {"messageBox", Kind::MessageBox}, {"wait", Kind::Wait},
    {"complete", Kind::Complete}, {"close", Kind::Close},           {"quit", Kind::Quit},
};

// The index counts from 0 while the messages count from 1, so a bad first entry is reported as
// "step 1".
UIScreensDemo::Step ReadStep(const nlohmann::json& entry, std::size_t index) {
  const std::string where = "UIScreensDemo: step " + std::to_string(index + 1) + ": ";
  if (!entry.is_object() || entry.size() != 1)
    throw std::runtime_error(where + "must be an object with exactly one key");
  const auto only = entry.begin();
  const std::string& name = only.key();
  const nlohmann::json& value = only.value();
  UIScreensDemo::Step step;
  const StepName* known = nullptr;
  for (const StepName& candidate : STEP_NAMES) {
    if (name == candidate.name) known = &candidate;
  }
  if (known == nullptr) throw std::runtime_error(where + "unknown step \"" + name + "\"");
  step.kind = known->kind;
  switch (step.kind) {
    case Kind::Status:
    case Kind::MessageBox:
      step.text = value.get<std::string>();
      break;
    case Kind::Progress:
    case Kind::Wait:
    case Kind::Close:
      step.number = value.get<double>();
      break;
    case Kind::Download:
      // Elements 0 and 1 are read, the total first: [100, 40] means 40 of 100 bytes. A shorter
      // array makes at() throw.
      step.totalBytes = value.at(0).get<std::int64_t>();
      step.downloadBytes = value.at(1).get<std::int64_t>();
      break;
    // The value of these keys is not looked at; the key alone makes the step.
    case Kind::Splash:
    case Kind::Complete:
    case Kind::Quit:
      break;
  }
  return step;
}

engine::Ref<engine::GameObject> CloneTemplate(const char* path) {
  engine::Ref<engine::Prefab> prefab = engine::Resources::LoadPrefab(path);
  if (!prefab) throw std::runtime_error(std::string("UIScreensDemo: no template \"") + path + "\"");
  return engine::Instantiate(*prefab);
}

}  // namespace

void UIScreensDemo::ReadFields(const nlohmann::json& fields) {
  auto it = fields.find("steps");
  if (it == fields.end()) return;
  // Parsing into a local list leaves steps as it was when an entry throws halfway.
  std::vector<Step> read;
  for (const nlohmann::json& entry : it->get_ref<const nlohmann::json::array_t&>()) {
    read.push_back(ReadStep(entry, read.size()));
  }
  steps = std::move(read);
}

void UIScreensDemo::Start() { Run().Forget(); }

tasks::Task<> UIScreensDemo::Run() {
  const engine::Ref<UIScreensDemo> self(this);
  for (std::size_t i = 0; self && i < self->steps.size(); ++i) {
    // A copy, because the list belongs to the component and may be gone with it while a step
    // waits.
    const Step step = self->steps[i];
    if (step.kind == Kind::Splash) {
      engine::Ref<engine::GameObject> splashObject = CloneTemplate("UI/UISplash");
      engine::Ref<UISplash> splash = Expand::AddOrGet<UISplash>(*splashObject);
      engine::Ref<engine::GameObject> windowObject = CloneTemplate("UI/UIPatch");
      self->window = Expand::AddOrGet<UIPatch>(*windowObject);
      self->window->OnPatchStatesChange("Initialize");
      co_await splash->PlaySplash();
      if (!self) co_return;
      // Either object may have been destroyed during the splash; the cross-fade is then skipped
      // and the step ends.
      if (splash && self->window) {
        tasks::Task<> splashOut = splash->FadeOutAndDestroy(0.5f);
        tasks::Task<> windowIn = self->window->FadeIn(0.5f);
        tasks::Task<> both = tasks::WhenAll(std::move(splashOut), std::move(windowIn));
        co_await both;
      }
      continue;
    }
    if (step.kind == Kind::Wait) {
      co_await tasks::Delay(step.number, tasks::TimeKind::Scaled);
      continue;
    }
    if (step.kind == Kind::Quit) {
      engine::Application::Quit();
      co_return;
    }
    const engine::Ref<UIPatch> window = self->window;
    if (!window) throw std::runtime_error("UIScreensDemo: a step needs the window; start with a \"splash\" step");
    switch (step.kind) {
      case Kind::Status:
        window->OnPatchStatesChange(step.text);
        break;
      case Kind::Progress:
        window->OnPatchProgress(static_cast<float>(step.number));
        break;
      case Kind::Download:
        window->OnUpdateDownload(step.totalBytes, step.downloadBytes);
        break;
      case Kind::MessageBox: {
        tasks::CompletionSource<> pressed;
        // The callback holds its own copy of the source; completing that copy completes the task
        // taken from the original below.
        window->ShowMessageBox(step.text, [pressed]() mutable { pressed.SetResult(); });
        tasks::Task<> ok = pressed.GetTask();
        co_await ok;
        // Go on in the next frame, once the pressed box has hidden itself.
        co_await tasks::NextFrame();
        break;
      }
      case Kind::Complete: {
        tasks::Task<> completed = window->WaitProgressCompleted();
        co_await completed;
        break;
      }
      case Kind::Close: {
        tasks::Task<> closed = window->FadeOutAndDestroy(static_cast<float>(step.number));
        co_await closed;
        break;
      }
      // Dealt with before the switch, since these kinds need no existing window.
      case Kind::Splash:
      case Kind::Wait:
      case Kind::Quit:
        break;
    }
  }
}

}  // namespace hotlaunch

using hotlaunch::UIScreensDemo;
HOTLAUNCH_REGISTER_COMPONENT(UIScreensDemo)
