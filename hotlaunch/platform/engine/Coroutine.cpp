#include <hotlaunch/platform/engine/Coroutine.h>

#include <algorithm>

#include <hotlaunch/platform/base/Exception.h>
#include <hotlaunch/platform/engine/Component.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Log.h>

namespace hotlaunch::engine {

namespace {
CoroutineRunner* g_runner = nullptr;
World* g_runnerWorld = nullptr;
}  // namespace

bool Routine::MoveNext() {
  if (Done()) return false;
  // Work on a copy of the handle: the body may reallocate the list that holds this routine.
  const std::coroutine_handle<promise_type> handle = handle_;
  handle.resume();
  if (handle.promise().exception) std::rethrow_exception(std::exchange(handle.promise().exception, {}));
  return !handle.done();
}

CoroutineRunner::CoroutineRunner(World& world) : world_(&world) { world.AddFrameHook(this); }

CoroutineRunner& CoroutineRunner::Current() {
  World& world = World::Current();
  if (g_runner == nullptr || g_runnerWorld != &world) {
    g_runner = new CoroutineRunner(world);
    g_runnerWorld = &world;
  }
  return *g_runner;
}

Coroutine CoroutineRunner::Start(Component& owner, Routine routine) { return Add(owner, std::move(routine), {}); }

Coroutine CoroutineRunner::Start(Component& owner, std::string_view methodName) {
  auto* methods = dynamic_cast<IRoutineMethods*>(&owner);
  Routine routine = methods != nullptr ? methods->CreateRoutine(methodName) : Routine{};
  if (!routine) {
    Log::Error("Coroutine '" + std::string(methodName) + "' couldn't be started!");
    return {};
  }
  return Add(owner, std::move(routine), methodName);
}

Coroutine CoroutineRunner::Add(Component& owner, Routine routine, std::string_view methodName) {
  if (!routine) return {};
  if (!owner.IsAlive() || !owner.gameObject().ActiveInHierarchy()) {
    Log::Error("Coroutine couldn't be started because the game object '" + owner.gameObject().Name() +
               "' is inactive!");
    return {};
  }
  const std::uint64_t id = nextId_++;
  Entry entry;
  entry.owner = Ref<Component>(&owner);
  entry.ownerId = owner.Id();
  entry.id = id;
  entry.startFrame = world_->Time().frameCount;
  entry.methodName = std::string(methodName);
  entry.routine = std::move(routine);
  entries_.push_back(std::move(entry));
  Resume(entries_.size() - 1);
  Compact();
  return Coroutine(id);
}

void CoroutineRunner::Resume(std::size_t index) {
  bool more = false;
  ++resuming_;
  try {
    more = entries_[index].routine.MoveNext();
  } catch (...) {
    Log::Error("Exception in coroutine: " + base::DescribeCurrentException());
  }
  --resuming_;
  // Index, not reference: the body may have started routines and so moved the entries.
  if (!more) MarkStopped(entries_[index]);
}

void CoroutineRunner::MarkStopped(Entry& entry) {
  entry.stopped = true;
  hasStopped_ = true;
}

void CoroutineRunner::Stop(const Component& owner, Coroutine coroutine) {
  if (!coroutine) return;
  for (Entry& entry : entries_) {
    if (entry.id == coroutine.id_ && entry.ownerId == owner.Id() && !entry.stopped) MarkStopped(entry);
  }
  Compact();
}

void CoroutineRunner::Stop(const Component& owner, std::string_view methodName) {
  for (Entry& entry : entries_) {
    if (!entry.stopped && entry.ownerId == owner.Id() && !entry.methodName.empty() && entry.methodName == methodName) {
      MarkStopped(entry);
    }
  }
  Compact();
}

void CoroutineRunner::StopAll(const Component& owner) {
  for (Entry& entry : entries_) {
    if (!entry.stopped && entry.ownerId == owner.Id()) MarkStopped(entry);
  }
  Compact();
}

bool CoroutineRunner::IsRunning(Coroutine coroutine) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& entry) { return entry.id == coroutine.id_ && !entry.stopped; });
}

std::size_t CoroutineRunner::RunningCount(const Component& owner) const {
  return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return !entry.stopped && entry.ownerId == owner.Id();
  }));
}

std::size_t CoroutineRunner::RunningCount() const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& entry) { return !entry.stopped; }));
}

void CoroutineRunner::OnFrame(FramePhase phase) {
  if (phase != FramePhase::Update || entries_.empty()) return;
  const std::int64_t frame = world_->Time().frameCount;
  // Routines started during this pass have run to their first yield already; they go on next frame.
  const std::size_t count = entries_.size();
  for (std::size_t i = 0; i < count; ++i) {
    Entry& entry = entries_[i];
    if (entry.stopped || entry.startFrame >= frame) continue;
    if (!entry.owner || !entry.owner->gameObject().ActiveInHierarchy()) {
      MarkStopped(entry);
      continue;
    }
    Resume(i);
  }
  Compact();
}

void CoroutineRunner::Compact() {
  if (resuming_ > 0 || !hasStopped_) return;
  hasStopped_ = false;
  // Move the ended routines out before destroying them: destroying a frame runs the destructors
  // of its locals, which may start or stop routines.
  std::vector<Entry> ended;
  auto firstEnded = std::stable_partition(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.stopped; });
  ended.assign(std::make_move_iterator(firstEnded), std::make_move_iterator(entries_.end()));
  entries_.erase(firstEnded, entries_.end());
  ++resuming_;
  ended.clear();
  --resuming_;
}

void CoroutineRunner::OnWorldShutdown() {
  ++resuming_;
  std::vector<Entry> all;
  all.swap(entries_);
  all.clear();
  --resuming_;
  world_->RemoveFrameHook(this);
  if (g_runner == this) {
    g_runner = nullptr;
    g_runnerWorld = nullptr;
  }
  delete this;
}

}  // namespace hotlaunch::engine
