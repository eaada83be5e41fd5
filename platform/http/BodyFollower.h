#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/BodyConsumer.h"

namespace http {

class BodyFollower;

/// The worker threads that hash and decode file bodies, so that the network thread only moves
/// bytes. A follower with bytes to read is queued once; each turn reads a bounded amount, so many
/// transfers share the workers in turn.
class BodyWorkers {
 public:
  /// One thread fewer than the processors this process may run on (at least one, at most 8): the
  /// network thread keeps one.
  BodyWorkers();
  ~BodyWorkers();
  BodyWorkers(const BodyWorkers&) = delete;
  BodyWorkers& operator=(const BodyWorkers&) = delete;

  void Schedule(std::shared_ptr<BodyFollower> follower);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<BodyFollower>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

/// Reads a file behind the network thread that writes it and gives its bytes, in order, to a
/// consumer on the workers. The bytes wait in the file rather than in memory: a worker's read
/// buffer is the only copy, whatever the lag. Every member but the worker's turn is called on the
/// network thread.
class BodyFollower : public std::enable_shared_from_this<BodyFollower> {
 public:
  /// How far the network may run ahead of the consumer before it pauses the transfer.
  static constexpr std::uint64_t MAX_LAG_BYTES = std::uint64_t{32} << 20;

  /// Opens its own descriptor on the file; none and an error text when that fails.
  static std::shared_ptr<BodyFollower> Open(const std::filesystem::path& file, std::shared_ptr<BodyConsumer> consumer,
                                            BodyWorkers& workers, std::string& error);
  ~BodyFollower();

  /// The file holds this many good bytes from its first.
  void Published(std::uint64_t bytesInFile);
  /// The file is about to be cut to nothing and written again from its first byte.
  void Restarted();
  /// No byte follows: the file is whole at bytesInFile. done runs once on a worker, after the
  /// consumer's Finish (with its error), unless the follower is stopped first.
  void Complete(std::uint64_t bytesInFile, std::function<void(std::optional<std::string>)> done);
  /// The transfer is over without a good file. When this returns, no consumer call runs any more
  /// and done will not be called.
  void Stop();

  /// Bytes the consumer has taken.
  std::uint64_t Consumed() const;
  /// The consumer's error, once it reported one (the transfer should then stop).
  std::optional<std::string> Error() const;
  /// The network thread paused the transfer: resume runs (on a worker) once the consumer has
  /// caught up to half the lag, or at once when it has already.
  void ResumeWhenCaughtUp(std::function<void()> resume);
  /// True once done was called or the follower stopped.
  bool IsOver() const;

  /// One turn on a worker.
  void Turn();

 private:
  BodyFollower(int fd, std::shared_ptr<BodyConsumer> consumer, BodyWorkers& workers);
  void ScheduleLocked();

  const int fd_;
  const std::shared_ptr<BodyConsumer> consumer_;
  BodyWorkers& workers_;

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::uint64_t published_ = 0;
  std::uint64_t consumed_ = 0;
  std::uint64_t generation_ = 0;  // raised by Restarted
  bool restartPending_ = false;
  bool complete_ = false;
  std::function<void(std::optional<std::string>)> done_;
  std::function<void()> resume_;
  std::optional<std::string> error_;
  bool scheduled_ = false;
  bool running_ = false;
  bool stopped_ = false;
  bool over_ = false;
};

}  // namespace http
