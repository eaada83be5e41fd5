/*
 * Resumes suspended coroutines from the update phase and ties the life of their frames to the
 * world. Awaitables file a coroutine handle in one of four wait lists, and OnFrame goes through
 * these in a fixed order and resumes what is due. A resumed coroutine runs inline and may file new
 * waits while a list is being walked, which shapes each of the Resume methods. Apart from that,
 * coroutine frames made while a world is current sit in a linked list, whatever they wait for, so
 * that OnWorldShutdown can destroy those that are left.
 */
#include <hotlaunch/platform/tasks/Scheduler.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>

#include <hotlaunch/platform/base/Exception.h>
#include <hotlaunch/platform/engine/Log.h>

namespace hotlaunch::tasks {

namespace {
Scheduler* g_scheduler = nullptr;
std::atomic<std::uint64_t> g_unhandledFailures{0};

// The standard heap algorithms keep the greatest element in front, so the comparison is reversed
// to put the earliest wait there. With equal due times the lower order wins: of two waits due at
// 2.0 with orders 5 and 7, number 5 resumes first.
bool Later(const auto& a, const auto& b) { return a.due > b.due || (a.due == b.due && a.order > b.order); }
}  // namespace

// --- task state ---

std::coroutine_handle<> detail::StateBase::Finish() {
  done = true;
  // Covers a task that fails after Forget(); one that had already failed by then is reported by
  // Forget() itself, so each failure is logged once.
  if (exception && forgotten) ReportForgotten(*this);
  // Emptying the field hands the continuation out only once.
  return std::exchange(continuation, {});
}

std::uint64_t UnhandledFailureCount() { return g_unhandledFailures.load(std::memory_order_relaxed); }

void detail::ReportForgotten(const StateBase& state) {
  g_unhandledFailures.fetch_add(1, std::memory_order_relaxed);
  engine::Log::Error("Unhandled exception in a fire-and-forget task: " + base::DescribeException(state.exception));
}

detail::FrameLink::FrameLink() {
  // With no current world the frame stays unlinked: owner remains null and the destructor skips
  // Unlink.
  if (engine::World::HasCurrent()) Scheduler::Current().Link(this);
}

detail::FrameLink::~FrameLink() {
  if (owner != nullptr) static_cast<Scheduler*>(owner)->Unlink(this);
}

// --- scheduler ---

Scheduler::Scheduler(engine::World& world) : world_(&world) { world.AddFrameHook(this); }

Scheduler& Scheduler::Current() {
  engine::World& world = engine::World::Current();
  if (g_scheduler == nullptr || g_scheduler->world_ != &world) g_scheduler = new Scheduler(world);
  return *g_scheduler;
}

void Scheduler::Link(detail::FrameLink* link) {
  // Pushes at the head in constant time. It relies on link->previous still being null from
  // construction, since only next is set here.
  link->owner = this;
  link->next = frames_;
  if (frames_ != nullptr) frames_->previous = link;
  frames_ = link;
  ++linkedFrames_;
}

void Scheduler::Unlink(detail::FrameLink* link) {
  if (link->previous != nullptr) link->previous->next = link->next;
  if (link->next != nullptr) link->next->previous = link->previous;
  if (frames_ == link) frames_ = link->next;
  link->owner = nullptr;
  --linkedFrames_;
}

void Scheduler::WaitNextFrame(std::coroutine_handle<> frame) {
  frameWaits_.push_back({frame, world_->Time().frameCount});
}

void Scheduler::WaitSeconds(std::coroutine_handle<> frame, double seconds, TimeKind kind) {
  const engine::FrameTime& time = world_->Time();
  auto& heap = kind == TimeKind::Scaled ? scaledWaits_ : unscaledWaits_;
  const double now = kind == TimeKind::Scaled ? time.time : time.unscaledTime;
  heap.push_back({now + seconds, nextOrder_++, frame});
  std::push_heap(heap.begin(), heap.end(), [](const TimedWait& a, const TimedWait& b) { return Later(a, b); });
}

void Scheduler::WaitUntil(std::coroutine_handle<> frame, std::function<bool()> condition, std::exception_ptr* failure) {
  conditionWaits_.push_back({std::move(condition), frame, world_->Time().frameCount, failure});
}

std::size_t Scheduler::PendingWaitCount() const {
  return frameWaits_.size() + scaledWaits_.size() + unscaledWaits_.size() + conditionWaits_.size();
}

void Scheduler::OnFrame(engine::FramePhase phase) {
  if (phase != engine::FramePhase::Update) return;
  const engine::FrameTime& time = world_->Time();
  ResumeFrameWaits(time.frameCount);
  ResumeTimedWaits(scaledWaits_, time.time);
  ResumeTimedWaits(unscaledWaits_, time.unscaledTime);
  ResumeConditionWaits(time.frameCount);
}

void Scheduler::ResumeFrameWaits(std::int64_t frame) {
  if (frameWaits_.empty()) return;
  // After the swap, waits filed by resumed coroutines go into the other vector, so the loop below
  // never walks a vector that grows.
  frameWaitsRunning_.swap(frameWaits_);
  for (const FrameWait& wait : frameWaitsRunning_) {
    // A wait filed in frame 7 before this phase has since == 7 and is put back; it resumes in
    // frame 8.
    if (wait.since < frame) {
      wait.frame.resume();
    } else {
      frameWaits_.push_back(wait);
    }
  }
  frameWaitsRunning_.clear();
}

void Scheduler::ResumeTimedWaits(std::vector<TimedWait>& heap, double now) {
  auto later = [](const TimedWait& a, const TimedWait& b) { return Later(a, b); };
  // A resumed coroutine may start a new wait; its due time lies ahead, so the loop ends.
  while (!heap.empty() && heap.front().due <= now) {
    // The entry leaves the heap before its coroutine runs, because that coroutine may push onto
    // the same heap and move its storage.
    std::pop_heap(heap.begin(), heap.end(), later);
    std::coroutine_handle<> frame = heap.back().frame;
    heap.pop_back();
    frame.resume();
  }
}

void Scheduler::ResumeConditionWaits(std::int64_t frame) {
  // By index, with the count read once: waits added by resumed coroutines start next frame.
  const std::size_t count = conditionWaits_.size();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    ConditionWait& wait = conditionWaits_[i];
    // The frame check comes first, so a condition is not even called in the frame in which its
    // wait was filed.
    if (wait.since >= frame || !Holds(wait)) continue;
    std::coroutine_handle<> ready = wait.frame;
    // An empty handle marks the entry as resumed for the compaction below. It must be set before
    // resume(), which may grow the vector and leave the reference dangling.
    wait.frame = {};
    ready.resume();
  }
  // Compact: drop resumed entries, keep the order of the rest and of any added meanwhile.
  for (std::size_t i = 0; i < conditionWaits_.size(); ++i) {
    if (conditionWaits_[i].frame) {
      if (kept != i) conditionWaits_[kept] = std::move(conditionWaits_[i]);
      ++kept;
    }
  }
  conditionWaits_.resize(kept);
}

bool Scheduler::Holds(ConditionWait& wait) {
  try {
    return wait.condition();
  } catch (...) {
    // The waiting coroutine raises it; the frame goes on.
    *wait.failure = std::current_exception();
    // Counts as holding, so the caller resumes the coroutine and its await_resume finds the stored
    // exception.
    return true;
  }
}

void Scheduler::OnWorldShutdown() {
  // The lists go first, since their handles would dangle once the frames are destroyed.
  frameWaits_.clear();
  scaledWaits_.clear();
  unscaledWaits_.clear();
  conditionWaits_.clear();
  // Destroy every frame that will never resume. Each destroy unlinks its frame.
  while (frames_ != nullptr) frames_->frame.destroy();
  world_->RemoveFrameHook(this);
  // Current() may already have made a scheduler for another world; that one must stay registered.
  if (g_scheduler == this) g_scheduler = nullptr;
  delete this;
}

// --- when all ---

Task<> detail::AwaitAll(std::vector<Task<>> tasks) {
  std::exception_ptr first;
  // Tasks start eagerly, so awaiting them in turn does not run them in turn: waits of 1, 3 and 2
  // seconds take about 3 in all.
  for (auto& task : tasks) {
    try {
      co_await task;
    } catch (...) {
      // First means first in the list, not in time. The loop goes on so that the remaining tasks
      // are awaited too.
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

Task<> WhenAll(std::vector<Task<>> tasks) { return detail::AwaitAll(std::move(tasks)); }

}  // namespace hotlaunch::tasks
