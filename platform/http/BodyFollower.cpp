#include "platform/http/BodyFollower.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace http {

namespace {

// What one turn reads at most, and in which pieces: large enough that the consumer's per-call
// costs vanish, small enough that a large file does not hold a worker while small ones wait.
constexpr std::size_t READ_BYTES = 1 << 20;
constexpr std::uint64_t TURN_BYTES = std::uint64_t{8} << 20;

int WorkerCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int processors = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) processors = CPU_COUNT(&set);
  return std::clamp(processors - 1, 1, 8);
}

}  // namespace

BodyWorkers::BodyWorkers() {
  const int count = WorkerCount();
  threads_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Run(); });
}

BodyWorkers::~BodyWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void BodyWorkers::Schedule(std::shared_ptr<BodyFollower> follower) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(follower));
  }
  wake_.notify_one();
}

void BodyWorkers::Run() {
  pthread_setname_np(pthread_self(), "hl-body");
  for (;;) {
    std::shared_ptr<BodyFollower> follower;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing is left to end
      follower = std::move(queue_.front());
      queue_.pop_front();
    }
    follower->Turn();
  }
}

std::shared_ptr<BodyFollower> BodyFollower::Open(const std::filesystem::path& file, std::shared_ptr<BodyConsumer> consumer,
                                                 BodyWorkers& workers, std::string& error) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + file.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::shared_ptr<BodyFollower>(new BodyFollower(fd, std::move(consumer), workers));
}

BodyFollower::BodyFollower(int fd, std::shared_ptr<BodyConsumer> consumer, BodyWorkers& workers)
    : fd_(fd), consumer_(std::move(consumer)), workers_(workers) {}

BodyFollower::~BodyFollower() { ::close(fd_); }

void BodyFollower::ScheduleLocked() {
  if (scheduled_ || stopped_ || over_) return;
  scheduled_ = true;
  workers_.Schedule(shared_from_this());
}

void BodyFollower::Published(std::uint64_t bytesInFile) {
  std::lock_guard lock(mutex_);
  published_ = bytesInFile;
  if (consumed_ < published_ && !error_) ScheduleLocked();
}

void BodyFollower::Restarted() {
  std::lock_guard lock(mutex_);
  ++generation_;
  restartPending_ = true;
  published_ = 0;
  consumed_ = 0;
  error_.reset();
  ScheduleLocked();
}

void BodyFollower::Complete(std::uint64_t bytesInFile, std::function<void(std::optional<std::string>)> done) {
  std::lock_guard lock(mutex_);
  published_ = bytesInFile;
  complete_ = true;
  done_ = std::move(done);
  ScheduleLocked();
}

void BodyFollower::Stop() {
  std::unique_lock lock(mutex_);
  stopped_ = true;
  over_ = true;
  done_ = nullptr;
  resume_ = nullptr;
  idle_.wait(lock, [&] { return !running_; });
}

std::uint64_t BodyFollower::Consumed() const {
  std::lock_guard lock(mutex_);
  return consumed_;
}

std::optional<std::string> BodyFollower::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

bool BodyFollower::IsOver() const {
  std::lock_guard lock(mutex_);
  return over_;
}

void BodyFollower::ResumeWhenCaughtUp(std::function<void()> resume) {
  std::unique_lock lock(mutex_);
  if (published_ - consumed_ <= MAX_LAG_BYTES / 2 || error_ || stopped_) {
    lock.unlock();
    resume();
    return;
  }
  resume_ = std::move(resume);
}

void BodyFollower::Turn() {
  // One buffer per worker thread: memory does not grow with the number of transfers.
  thread_local std::vector<char> buffer(READ_BYTES);
  std::unique_lock lock(mutex_);
  scheduled_ = false;
  // A turn already running on another worker sees the new bytes itself.
  if (stopped_ || over_ || running_) return;
  running_ = true;
  std::uint64_t budget = TURN_BYTES;
  std::function<void()> resume;
  std::function<void(std::optional<std::string>)> done;
  std::optional<std::string> outcome;
  bool requeue = false;
  for (;;) {
    if (stopped_) break;
    if (restartPending_) {
      restartPending_ = false;
      lock.unlock();
      consumer_->Restart();
      lock.lock();
      continue;
    }
    if (resume_ && (published_ - consumed_ <= MAX_LAG_BYTES / 2 || error_)) resume = std::move(resume_);
    if (!error_ && consumed_ < published_) {
      if (budget == 0) {
        requeue = true;
        break;
      }
      const std::uint64_t generation = generation_;
      const std::uint64_t from = consumed_;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>({published_ - from, READ_BYTES, budget}));
      lock.unlock();
      if (resume) {
        resume();  // outside the lock: it talks to the network thread
        resume = nullptr;
      }
      ssize_t got = ::pread(fd_, buffer.data(), want, static_cast<off_t>(from));
      while (got < 0 && errno == EINTR) got = ::pread(fd_, buffer.data(), want, static_cast<off_t>(from));
      std::optional<std::string> error;
      if (got <= 0) {
        error = got < 0 ? std::string("cannot read the downloaded file: ") + std::strerror(errno)
                        : std::string("the downloaded file is shorter than the bytes written to it");
      } else {
        error = consumer_->Consume(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      }
      lock.lock();
      // Bytes read across a restart may be a mix of the old file and the new: they are void, and
      // so is what the consumer made of them (it is restarted next).
      if (generation != generation_) continue;
      if (error) {
        error_ = std::move(error);
        continue;
      }
      consumed_ += static_cast<std::uint64_t>(got);
      budget -= std::min<std::uint64_t>(budget, static_cast<std::uint64_t>(got));
      continue;
    }
    if (complete_) {
      if (!error_) {
        lock.unlock();
        outcome = consumer_->Finish();
        lock.lock();
        if (stopped_) break;
      } else {
        outcome = error_;
      }
      over_ = true;
      done = std::move(done_);
    }
    break;
  }
  if (resume) {
    // Still running, so that Stop waits for it: resume talks to the network thread.
    lock.unlock();
    resume();
    lock.lock();
  }
  running_ = false;
  if (requeue) ScheduleLocked();
  lock.unlock();
  idle_.notify_all();
  if (done) done(std::move(outcome));
}

}  // namespace http
