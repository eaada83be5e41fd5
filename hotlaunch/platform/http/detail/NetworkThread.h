#pragma once

// Internal to the HTTP stack: the network thread that drives every transfer through one libcurl
// multi handle. Not part of the public API.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include <hotlaunch/platform/http/BodyFollower.h>
#include <hotlaunch/platform/http/HttpClient.h>
#include <hotlaunch/platform/http/detail/Transfer.h>

namespace hotlaunch::http {
namespace detail {

/// One report for the main thread, made on the network thread.
struct Delivery {
  enum class Kind { Get, FileDone, Progress } kind = Kind::Get;
  TransferId id = 0;
  GetResponse get;
  FileTransferResult file;
  std::shared_ptr<ProgressCell> progress;
};

/// Takes the network thread's reports on the main thread, where they were posted to.
class DeliveryTarget {
 public:
  virtual ~DeliveryTarget() = default;
  virtual void Dispatch(Delivery& delivery) = 0;
};

/// A request to the network thread, handled at the start of its next turn.
struct Command {
  enum class Type { Start, Cancel, CancelWaiting, CancelMailbox, SetLimit, Resume, Stop } type = Type::Stop;
  std::unique_ptr<Transfer> transfer;
  std::vector<TransferId> ids;  // Cancel, CancelWaiting
  const Mailbox* mailbox = nullptr;
  int limit = 0;
};

/// The thread that moves every transfer's bytes: a libcurl multi handle, a loop that runs it and
/// sleeps in its poll until a command wakes it, the least-rate check, the file-transfer queue with
/// its limits, and the reports to the main thread, posted together once per turn. The main thread
/// talks to it through commands only; the network thread touches no engine object.
class NetworkThread {
 public:
  explicit NetworkThread(DeliveryTarget& target);
  ~NetworkThread();
  NetworkThread(const NetworkThread&) = delete;
  NetworkThread& operator=(const NetworkThread&) = delete;

  // --- main thread ---

  bool IsRunning() const { return thread_.joinable(); }
  /// Starts the thread (and the body workers) unless it runs.
  void EnsureRunning();
  /// Hands a transfer over; a file transfer waits in the queue for its turn.
  void Start(std::unique_ptr<Transfer> transfer);
  /// Stops the transfers and posts their cancelled reports; returns once they are stopped.
  void Cancel(std::vector<TransferId> ids);
  /// Cancel for those of the transfers that still wait in the queue; the others run on. Returns
  /// once the waiting ones are stopped.
  void CancelWaiting(std::vector<TransferId> ids);
  /// Stops every transfer posting to the mailbox, without reports; returns once they are stopped.
  void CancelMailbox(const Mailbox* mailbox);
  void SetMaxFiles(int limit);
  /// Aborts every transfer without reports, joins the thread and closes the connections.
  void Stop();

  // --- any thread ---

  /// Asks the network thread to resume a paused transfer.
  void Resume(TransferId id);

  // --- network thread, from a transfer's callbacks ---

  BodyWorkers& Workers() { return *bodyWorkers_; }
  /// Some follower may hold bytes not yet handed to the workers.
  void NoteCollecting() { collecting_ = true; }
  /// Queues a report for the end of this turn.
  void Post(const std::shared_ptr<Mailbox>& mailbox, Delivery delivery);

 private:
  void Send(Command command, bool wait);
  void Run();
  bool Handle(Command& command);
  void Activate(std::unique_ptr<Transfer> transfer);
  void StartQueuedFiles();
  void Complete(CURL* easy, CURLcode code);
  void CancelOnNetwork(TransferId id);
  void Remove(Transfer& transfer);
  void AbortAll();
  bool StopSlowTransfers();
  void PostFileResult(Transfer& transfer, FileTransferResult result);
  void FlushOutbox();
  CURL* TakeEasy();
  void ReleaseEasy(CURL* easy);
  bool GroupIsFull(const Transfer& transfer) const;
  void FinishFile(std::unique_ptr<Transfer> transfer, FileTransferResult result);
  /// Stops the follower of a transfer; the bytes in its file.
  std::uint64_t StopFollower(Transfer& transfer);

  DeliveryTarget& target_;

  // --- shared between the threads ---

  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable acknowledged_;
  std::vector<Command> commands_;
  std::uint64_t commandsSent_ = 0;
  std::uint64_t commandsDone_ = 0;

  // --- network thread ---

  std::unordered_map<TransferId, std::unique_ptr<Transfer>> active_;
  std::deque<std::unique_ptr<Transfer>> queuedFiles_;
  int activeFiles_ = 0;
  int maxFiles_ = 10;
  std::unordered_map<TransferGroupId, int> activeInGroup_;
  // Reports of one turn of the network loop, per world, posted together at the end of the turn:
  // one post (one lock, one allocation) per turn instead of one per event, in event order.
  std::vector<std::pair<std::shared_ptr<Mailbox>, std::vector<Delivery>>> outbox_;
  std::vector<CURL*> spareEasy_;
  // File transfers whose bytes have all arrived and whose followers are still finishing them.
  std::vector<std::pair<std::unique_ptr<Transfer>, std::shared_ptr<BodyFollower>>> finishing_;
  std::unique_ptr<BodyWorkers> bodyWorkers_;
  bool collecting_ = false;  // some follower may hold bytes not yet handed to the workers
};

}  // namespace detail
}  // namespace hotlaunch::http
