#include <hotlaunch/platform/http/BodyFollower.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <hotlaunch/platform/base/Files.h>

namespace hotlaunch::http {

namespace {

// What one turn reads at most, and in which pieces: large enough that the consumer's per-call
// costs vanish, small enough that a large file does not hold a worker while small ones wait.
constexpr std::size_t READ_BYTES = 1 << 20;
constexpr std::uint64_t TURN_BYTES = std::uint64_t{8} << 20;
// Buffers kept for reuse: as many as a few transfers have waiting at most; small ones for as many
// small files as are in flight and finishing at a time.
constexpr std::size_t SPARE_BUFFERS = 16;
constexpr std::size_t SPARE_SMALL_BUFFERS = 64;

int WorkerCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int processors = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) processors = CPU_COUNT(&set);
  return std::clamp(processors - 1, 2, 8);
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

void BodyWorkers::ScheduleQuietly(std::shared_ptr<BodyFollower> follower, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(follower));
  ++quietFiles_;
  quietBytes_ += bytes;
}

void BodyWorkers::WakeForQueued() {
  std::uint64_t wakes = 0;
  {
    std::lock_guard lock(mutex_);
    if (quietFiles_ == 0) return;
    wakes = std::max((quietFiles_ + QUIET_FILES_PER_WAKE - 1) / QUIET_FILES_PER_WAKE,
                     (quietBytes_ + QUIET_BYTES_PER_WAKE - 1) / QUIET_BYTES_PER_WAKE);
    wakes = std::min<std::uint64_t>({wakes, quietFiles_, threads_.size()});
    quietFiles_ = 0;
    quietBytes_ = 0;
  }
  for (std::uint64_t i = 0; i < wakes; ++i) wake_.notify_one();
}

std::vector<char> BodyWorkers::TakeBuffer(std::uint64_t expected) {
  const bool small = expected > 0 && expected <= SMALL_BUFFER_BYTES;
  {
    std::lock_guard lock(sparesMutex_);
    std::vector<std::vector<char>>& spares = small ? smallSpares_ : spares_;
    if (!spares.empty()) {
      std::vector<char> buffer = std::move(spares.back());
      spares.pop_back();
      return buffer;
    }
  }
  std::vector<char> buffer;
  buffer.reserve(small ? SMALL_BUFFER_BYTES : BUFFER_BYTES);
  return buffer;
}

void BodyWorkers::GiveBack(std::vector<char> buffer) {
  const bool small = buffer.capacity() == SMALL_BUFFER_BYTES;
  if (!small && buffer.capacity() != BUFFER_BYTES) return;
  buffer.clear();
  std::lock_guard lock(sparesMutex_);
  std::vector<std::vector<char>>& spares = small ? smallSpares_ : spares_;
  if (spares.size() < (small ? SPARE_SMALL_BUFFERS : SPARE_BUFFERS)) spares.push_back(std::move(buffer));
}

void BodyWorkers::ResumeWhenDrained(std::function<void()> resume) {
  {
    std::lock_guard lock(drainMutex_);
    drained_.push_back(std::move(resume));
    drainWanted_.store(true);
    if (waiting_.load() > MAX_WAITING_BYTES / 2) return;
  }
  Released(0);
}

void BodyWorkers::Released(std::uint64_t bytes) {
  const std::uint64_t left = waiting_.fetch_sub(bytes) - bytes;
  if (left > MAX_WAITING_BYTES / 2 || !drainWanted_.load()) return;
  std::vector<std::function<void()>> resumes;
  {
    std::lock_guard lock(drainMutex_);
    resumes.swap(drained_);
    drainWanted_.store(false);
  }
  for (auto& resume : resumes) resume();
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

std::shared_ptr<BodyFollower> BodyFollower::Adopt(int fd, std::string path, std::shared_ptr<BodyConsumer> consumer,
                                                  BodyWorkers& workers) {
  return std::shared_ptr<BodyFollower>(new BodyFollower(fd, std::move(path), std::move(consumer), workers));
}

BodyFollower::BodyFollower(int fd, std::string path, std::shared_ptr<BodyConsumer> consumer, BodyWorkers& workers)
    : fd_(fd), path_(std::move(path)), consumer_(std::move(consumer)), workers_(workers) {}

BodyFollower::~BodyFollower() {
  workers_.Released(held_);
  if (fd_ >= 0) ::close(fd_);
}

void BodyFollower::ReleaseLocked(std::uint64_t bytes) {
  held_ -= bytes;
  workers_.Released(bytes);
}

void BodyFollower::ScheduleLocked(bool quietly) {
  if (scheduled_ || stopped_ || over_) return;
  scheduled_ = true;
  if (quietly) {
    workers_.ScheduleQuietly(shared_from_this(), received_ - consumed_);
  } else {
    workers_.Schedule(shared_from_this());
  }
}

void BodyFollower::SealLocked() {
  if (open_.empty()) return;
  received_ += open_.size();
  held_ += open_.size();
  workers_.Held(open_.size());
  chunks_.push_back(std::move(open_));
  open_ = {};  // a moved-from vector is empty, but not promised to hold no memory
}

base::Status BodyFollower::WriteAt(std::string_view bytes, std::uint64_t offset) const {
  while (!bytes.empty()) {
    const ssize_t wrote = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return base::Error{"cannot write " + path_ + ": " + std::strerror(errno)};
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
    offset += static_cast<std::uint64_t>(wrote);
  }
  return {};
}

void BodyFollower::Kept(std::uint64_t bytesInFile) {
  std::lock_guard lock(mutex_);
  inFile_ = bytesInFile;
  received_ = bytesInFile;
  // Without a consumer no one reads the kept bytes back.
  if (!consumer_) consumed_ = bytesInFile;
  if (consumed_ < received_ && status_.Ok()) ScheduleLocked();
}

void BodyFollower::Append(std::string_view bytes) {
  // Filled without the lock: only this thread touches the open buffer.
  if (!open_.empty() && open_.size() + bytes.size() > open_.capacity()) HandOver();
  if (open_.capacity() == 0) open_ = workers_.TakeBuffer(expected_);
  open_.insert(open_.end(), bytes.begin(), bytes.end());
  if (open_.size() >= BodyWorkers::BUFFER_BYTES) HandOver();
}

void BodyFollower::HandOver() {
  std::lock_guard lock(mutex_);
  SealLocked();
  // A worker is woken for a full read's worth, not for every buffer: waking one costs the network
  // thread more than a copy. A turn still running takes the new buffers as well.
  if (received_ - consumed_ >= READ_BYTES && status_.Ok()) ScheduleLocked();
}

bool BodyFollower::Flush() {
  if (open_.empty()) return false;
  std::lock_guard lock(mutex_);
  SealLocked();
  if (status_.Ok()) ScheduleLocked();
  return true;
}

void BodyFollower::Restarted() {
  std::lock_guard lock(mutex_);
  ++generation_;
  restartPending_ = true;
  inFile_ = 0;
  received_ = 0;
  consumed_ = 0;
  for (const std::vector<char>& chunk : chunks_) ReleaseLocked(chunk.size());
  chunks_.clear();
  open_ = {};
  status_ = {};
  ScheduleLocked();
}

void BodyFollower::Complete(std::function<void(base::Status)> done) {
  std::lock_guard lock(mutex_);
  SealLocked();
  complete_ = true;
  done_ = std::move(done);
  ScheduleLocked(true);
}

std::uint64_t BodyFollower::Stop() {
  std::unique_lock lock(mutex_);
  stopped_ = true;
  over_ = true;
  done_ = nullptr;
  resume_ = nullptr;
  idle_.wait(lock, [&] { return !running_; });
  // No turn runs any more: what still waits goes to the file here, so that a resumed try finds
  // every byte received.
  SealLocked();
  while (status_.Ok() && !chunks_.empty()) {
    const std::vector<char>& chunk = chunks_.front();
    if (base::Status written = WriteAt(std::string_view(chunk.data(), chunk.size()), inFile_); !written) {
      status_ = std::move(written);
      break;
    }
    inFile_ += chunk.size();
    ReleaseLocked(chunk.size());
    workers_.GiveBack(std::move(chunks_.front()));
    chunks_.pop_front();
  }
  for (const std::vector<char>& chunk : chunks_) ReleaseLocked(chunk.size());
  chunks_.clear();
  return inFile_;
}

std::uint64_t BodyFollower::Consumed() const {
  std::lock_guard lock(mutex_);
  return consumed_;
}

base::Status BodyFollower::Error() const {
  std::lock_guard lock(mutex_);
  return status_;
}

bool BodyFollower::IsOver() const {
  std::lock_guard lock(mutex_);
  return over_;
}

void BodyFollower::ResumeWhenCaughtUp(std::function<void()> resume) {
  std::unique_lock lock(mutex_);
  if (received_ - consumed_ <= MAX_LAG_BYTES / 2 || !status_.Ok() || stopped_) {
    lock.unlock();
    resume();
    return;
  }
  resume_ = std::move(resume);
  ScheduleLocked();  // the turn that catches up calls it
}

struct BodyFollower::Turning {
  std::uint64_t budget = TURN_BYTES;  // bytes this turn may still take
  std::function<void()> resume;       // due, and run once the lock is let go
  std::function<void(base::Status)> done;
  base::Status outcome;
  bool requeue = false;  // the budget ran out with bytes left
};

void BodyFollower::Turn() {
  std::unique_lock lock(mutex_);
  scheduled_ = false;
  // A turn already running on another worker sees the new bytes itself.
  if (stopped_ || over_ || running_) return;
  running_ = true;
  Turning turn;
  while (!stopped_ && Step(lock, turn)) {
  }
  EndTurn(lock, turn);
}

bool BodyFollower::Step(std::unique_lock<std::mutex>& lock, Turning& turn) {
  if (restartPending_) {
    restartPending_ = false;
    lock.unlock();
    if (consumer_) consumer_->Restart();
    lock.lock();
    return true;
  }
  if (resume_ && (received_ - consumed_ <= MAX_LAG_BYTES / 2 || !status_.Ok())) turn.resume = std::move(resume_);
  if (status_.Ok() && consumed_ < received_) {
    if (turn.budget == 0) {
      turn.requeue = true;
      return false;
    }
    const std::uint64_t got = consumed_ < inFile_ ? TakeKept(lock, turn) : TakeChunk(lock, turn);
    turn.budget -= std::min(turn.budget, got);
    return true;
  }
  if (complete_) FinishLocked(lock, turn);
  return false;
}

void BodyFollower::RunResume(Turning& turn) {
  if (!turn.resume) return;
  turn.resume();  // outside the lock: it talks to the network thread
  turn.resume = nullptr;
}

std::uint64_t BodyFollower::TakeKept(std::unique_lock<std::mutex>& lock, Turning& turn) {
  // One read buffer per worker thread: memory does not grow with the number of transfers.
  thread_local std::vector<char> buffer(READ_BYTES);
  const std::uint64_t generation = generation_;
  const std::uint64_t from = consumed_;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>({inFile_ - from, READ_BYTES, turn.budget}));
  lock.unlock();
  RunResume(turn);
  ssize_t read = ::pread(fd_, buffer.data(), want, static_cast<off_t>(from));
  while (read < 0 && errno == EINTR) read = ::pread(fd_, buffer.data(), want, static_cast<off_t>(from));
  base::Status status;
  std::uint64_t got = 0;
  if (read <= 0) {
    status = base::Error{read < 0 ? std::string("cannot read the downloaded file: ") + std::strerror(errno)
                                  : std::string("the downloaded file is shorter than the bytes written to it")};
  } else {
    got = static_cast<std::uint64_t>(read);
    status = consumer_->Consume(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  lock.lock();
  // Bytes read across a restart may be a mix of the old file and the new: they are void, and so
  // is what the consumer made of them (it is restarted next).
  if (generation != generation_) return 0;
  if (!status) {
    status_ = std::move(status);
    return 0;
  }
  consumed_ += got;
  return got;
}

std::uint64_t BodyFollower::TakeChunk(std::unique_lock<std::mutex>& lock, Turning& turn) {
  // Written where the file ends (the consumer has taken all of it), then given to the consumer
  // from the same memory.
  const std::uint64_t generation = generation_;
  const std::uint64_t from = consumed_;
  std::vector<char> chunk = std::move(chunks_.front());
  chunks_.pop_front();
  lock.unlock();
  RunResume(turn);
  const std::string_view bytes(chunk.data(), chunk.size());
  const std::uint64_t size = chunk.size();
  base::Status status = WriteAt(bytes, from);
  const bool written = status.Ok();
  if (written && consumer_) status = consumer_->Consume(bytes);
  workers_.GiveBack(std::move(chunk));
  lock.lock();
  ReleaseLocked(size);
  if (generation != generation_) return 0;
  if (written) inFile_ += size;
  if (!status) {
    status_ = std::move(status);
    return 0;
  }
  consumed_ += size;
  return size;
}

void BodyFollower::FinishLocked(std::unique_lock<std::mutex>& lock, Turning& turn) {
  if (status_.Ok()) {
    lock.unlock();
    turn.outcome = consumer_ ? consumer_->Finish() : base::Status{};
    lock.lock();
    if (stopped_) return;
  } else {
    turn.outcome = status_;
  }
  over_ = true;
  turn.done = std::move(done_);
  // Closed here, on the worker, rather than by whichever thread lets go of the follower last
  // (the network thread, mostly): nothing reads or writes the file any more.
  if (::close(fd_) != 0 && turn.outcome.Ok()) {
    turn.outcome = base::Error{"cannot close " + path_ + ": " + std::strerror(errno)};
  }
  fd_ = -1;
}

void BodyFollower::EndTurn(std::unique_lock<std::mutex>& lock, Turning& turn) {
  if (turn.resume) {
    // Still running, so that Stop waits for it: resume talks to the network thread.
    lock.unlock();
    RunResume(turn);
    lock.lock();
  }
  // Work that came while this turn was past its last look (a turn scheduled meanwhile found this
  // one running and left it to it) is taken by another turn.
  const bool more = restartPending_ || (status_.Ok() && consumed_ < received_) || (complete_ && !over_);
  running_ = false;
  if (turn.requeue || more) ScheduleLocked();
  lock.unlock();
  idle_.notify_all();
  if (turn.done) turn.done(std::move(turn.outcome));
}

}  // namespace hotlaunch::http
