#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/http/BodyConsumer.h>

namespace hotlaunch::http {

class BodyFollower;

/// The worker threads that write file bodies and feed their consumers, so that the network thread
/// only moves bytes. A follower with bytes to read is queued once; each turn reads a bounded amount, so many
/// transfers share the workers in turn.
class BodyWorkers {
 public:
  /// One thread fewer than the processors this process may run on (at least two, at most 8): the
  /// network thread keeps one; it mostly copies, so on two processors two workers share them.
  BodyWorkers();
  ~BodyWorkers();
  BodyWorkers(const BodyWorkers&) = delete;
  BodyWorkers& operator=(const BodyWorkers&) = delete;

  void Schedule(std::shared_ptr<BodyFollower> follower);
  /// Queues a follower with bytes to take for a turn without waking a worker for it: the caller
  /// wakes them once for all it has queued so (WakeForQueued), so that many small bodies cost
  /// one wake.
  void ScheduleQuietly(std::shared_ptr<BodyFollower> follower, std::uint64_t bytes);
  /// Wakes workers for the followers queued quietly: one for every QUIET_FILES_PER_WAKE of them
  /// or QUIET_BYTES_PER_WAKE of their bytes, whichever asks for more, and no more than there
  /// are followers.
  void WakeForQueued();
  static constexpr std::uint64_t QUIET_FILES_PER_WAKE = 32;
  static constexpr std::uint64_t QUIET_BYTES_PER_WAKE = std::uint64_t{1} << 20;

  /// An empty buffer for received bytes, with room for BUFFER_BYTES, or SMALL_BUFFER_BYTES for a
  /// body expected to fit (expected: its bytes, 0 when unknown); and one given back after use.
  /// Buffers are kept for reuse, so that a transfer's bytes do not cost an allocation each.
  std::vector<char> TakeBuffer(std::uint64_t expected);
  void GiveBack(std::vector<char> buffer);

  static constexpr std::size_t BUFFER_BYTES = 512 * 1024;
  static constexpr std::size_t SMALL_BUFFER_BYTES = 64 * 1024;
  /// Received bytes that may wait in memory for all transfers together, also those whose last
  /// byte has arrived: beyond it the network thread pauses the transfer that receives more.
  static constexpr std::uint64_t MAX_WAITING_BYTES = std::uint64_t{16} << 20;

  /// Bytes that wait in memory for a worker, over all transfers.
  std::uint64_t Waiting() const { return waiting_.load(std::memory_order_relaxed); }
  /// resume runs (on a worker, or at once) once the bytes waiting are down to half the limit.
  void ResumeWhenDrained(std::function<void()> resume);
  void Held(std::uint64_t bytes) { waiting_.fetch_add(bytes, std::memory_order_relaxed); }
  void Released(std::uint64_t bytes);

 private:
  void Run();

  std::atomic<std::uint64_t> waiting_{0};
  std::atomic<bool> drainWanted_{false};
  std::mutex drainMutex_;
  std::vector<std::function<void()>> drained_;

  std::mutex sparesMutex_;
  std::vector<std::vector<char>> spares_;       // of BUFFER_BYTES
  std::vector<std::vector<char>> smallSpares_;  // of SMALL_BUFFER_BYTES

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<BodyFollower>> queue_;
  std::uint64_t quietFiles_ = 0;  // followers queued quietly since the last WakeForQueued
  std::uint64_t quietBytes_ = 0;  // and their bytes
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

/// Writes a file transfer's bytes on the workers and gives them, in order, to a consumer there,
/// from the same buffer: the network thread only copies what it receives into memory, and no byte
/// is read back from the disk except a prefix kept from an earlier try, which the consumer takes
/// first. At most MAX_LAG_BYTES wait in memory per transfer. Every member but the worker's turn is
/// called on the network thread.
class BodyFollower : public std::enable_shared_from_this<BodyFollower> {
 public:
  /// How far the network may run ahead of the consumer before it pauses the transfer; received
  /// bytes wait in memory, so this bounds the memory of a transfer.
  static constexpr std::uint64_t MAX_LAG_BYTES = std::uint64_t{2} << 20;

  /// Takes over a descriptor open for reading and writing on the file (path names it in errors),
  /// so that a transfer opens its file once; the follower closes it. Without a consumer the bytes
  /// are only written.
  [[nodiscard]] static std::shared_ptr<BodyFollower> Adopt(int fd, std::string path,
                                                           std::shared_ptr<BodyConsumer> consumer,
                                                           BodyWorkers& workers);
  /// The descriptor it writes and reads; valid until the file is finished.
  int Descriptor() const { return fd_; }
  ~BodyFollower();

  /// The file holds this many good bytes from its first, kept from an earlier try; the bytes
  /// appended next follow them. Called before the first Append.
  void Kept(std::uint64_t bytesInFile);
  /// The next received bytes; they are written at the end of the file on a worker.
  void Append(std::string_view bytes);
  /// Hands what Append has collected to the workers now, however little; true when there was
  /// something. Called now and then, so that a slow transfer's bytes reach the file soon (a
  /// process killed keeps them for a resumed try).
  bool Flush();
  /// The file has been cut to nothing and is written again from its first byte (before any byte
  /// of the new answer is appended).
  void Restarted();
  /// No byte follows. Once every appended byte is written, the consumer's Finish runs and done
  /// runs once on a worker (with the write or consumer failure, if there was one), unless the
  /// follower is stopped first. The follower is queued for a worker quietly: the caller wakes the
  /// workers once for all it completed in its turn (BodyWorkers::WakeForQueued), since a wake
  /// costs the network thread more than a small file's whole work.
  void Complete(std::function<void(base::Status)> done);
  /// The answer's bytes still to come, when known: a small body collects in a small buffer.
  void Expect(std::uint64_t bytes) { expected_ = bytes; }
  /// The transfer is over without a good file. When this returns, no consumer call runs any more,
  /// done will not be called, and the bytes that were waiting are written to the file (on this
  /// thread), so that it holds every byte received that could be written. Returns the file's
  /// length in bytes from its first that are known good.
  std::uint64_t Stop();

  /// Bytes the consumer has taken (without one: bytes in the file or on their way to it).
  std::uint64_t Consumed() const;
  /// The write or consumer failure, once there was one (the transfer should then stop); a
  /// success until then.
  base::Status Error() const;
  /// The network thread paused the transfer: resume runs (on a worker) once the consumer has
  /// caught up to half the lag, or at once when it has already.
  void ResumeWhenCaughtUp(std::function<void()> resume);
  /// True once done was called or the follower stopped.
  bool IsOver() const;

  /// One turn on a worker.
  void Turn();

 private:
  struct Turning;
  BodyFollower(int fd, std::string path, std::shared_ptr<BodyConsumer> consumer, BodyWorkers& workers);
  /// One step of a turn: a restart, one read of kept bytes, one chunk, or the end of the file;
  /// false when the turn is over.
  bool Step(std::unique_lock<std::mutex>& lock, Turning& turn);
  /// Gives the consumer the next kept bytes, read back from the file; the bytes taken.
  std::uint64_t TakeKept(std::unique_lock<std::mutex>& lock, Turning& turn);
  /// Writes the next received chunk and gives it to the consumer; the bytes taken.
  std::uint64_t TakeChunk(std::unique_lock<std::mutex>& lock, Turning& turn);
  /// Every byte is taken and no more follow: the consumer finishes, and done is due.
  void FinishLocked(std::unique_lock<std::mutex>& lock, Turning& turn);
  /// Runs what the turn left due and hands work that came meanwhile to another turn.
  void EndTurn(std::unique_lock<std::mutex>& lock, Turning& turn);
  static void RunResume(Turning& turn);
  void ScheduleLocked(bool quietly = false);
  void SealLocked();
  /// Hands the open buffer to the workers.
  void HandOver();
  void ReleaseLocked(std::uint64_t bytes);
  /// Writes bytes at an offset.
  [[nodiscard]] base::Status WriteAt(std::string_view bytes, std::uint64_t offset) const;

  int fd_;  // -1 once the file is finished (closed by the worker that finished it)
  const std::string path_;
  const std::shared_ptr<BodyConsumer> consumer_;
  BodyWorkers& workers_;

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::uint64_t inFile_ = 0;    // bytes in the file from its first: kept, then written here
  std::uint64_t received_ = 0;  // inFile_ and the bytes waiting in chunks_
  std::uint64_t consumed_ = 0;
  std::uint64_t held_ = 0;                // bytes counted in BodyWorkers::Waiting for this follower
  std::deque<std::vector<char>> chunks_;  // received bytes not yet written, in order
  std::vector<char> open_;                // the chunk being filled by Append, not yet in chunks_
  std::uint64_t expected_ = 0;            // the answer's bytes to come, when known (network thread)
  std::uint64_t generation_ = 0;          // raised by Restarted
  bool restartPending_ = false;
  bool complete_ = false;
  std::function<void(base::Status)> done_;
  std::function<void()> resume_;
  base::Status status_;  // a success until the first write or consumer failure
  bool scheduled_ = false;
  bool running_ = false;
  bool stopped_ = false;
  bool over_ = false;
};

}  // namespace hotlaunch::http
