#include <hotlaunch/platform/http/detail/NetworkThread.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace hotlaunch::http {
namespace detail {

namespace {

// How long received bytes may wait in memory before they are handed to the workers.
constexpr std::chrono::milliseconds FLUSH_INTERVAL{50};
// Easy handles kept for reuse by later transfers, with their buffers.
constexpr std::size_t SPARE_EASY_HANDLES = 64;

}  // namespace

NetworkThread::NetworkThread(DeliveryTarget& target) : target_(target) { curl_global_init(CURL_GLOBAL_DEFAULT); }

NetworkThread::~NetworkThread() { Stop(); }

// --- main thread ---

void NetworkThread::EnsureRunning() {
  if (thread_.joinable()) return;
  multi_ = curl_multi_init();
  if (multi_ == nullptr) throw std::runtime_error("http: curl_multi_init failed");
  if (!bodyWorkers_) bodyWorkers_ = std::make_unique<BodyWorkers>();
  thread_ = std::thread([this] { Run(); });
}

void NetworkThread::Send(Command command, bool wait) {
  std::unique_lock lock(mutex_);
  // A command already waiting has woken the network thread, which takes the whole list at once:
  // a frame that starts many transfers wakes it once.
  const bool wake = commands_.empty();
  commands_.push_back(std::move(command));
  const std::uint64_t sequence = ++commandsSent_;
  if (wake) curl_multi_wakeup(multi_);
  if (wait) acknowledged_.wait(lock, [&] { return commandsDone_ >= sequence; });
}

void NetworkThread::Stop() {
  if (!thread_.joinable()) return;
  Send(Command{}, true);
  thread_.join();
  bodyWorkers_.reset();  // every follower was stopped by the network thread's AbortAll
  // Closes the connections kept alive for reuse as well.
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
}

void NetworkThread::Start(std::unique_ptr<Transfer> transfer) {
  EnsureRunning();
  Command command;
  command.type = Command::Type::Start;
  command.transfer = std::move(transfer);
  Send(std::move(command), false);
}

void NetworkThread::Cancel(std::vector<TransferId> ids) {
  Command command;
  command.type = Command::Type::Cancel;
  command.ids = std::move(ids);
  Send(std::move(command), true);
}

void NetworkThread::CancelWaiting(std::vector<TransferId> ids) {
  Command command;
  command.type = Command::Type::CancelWaiting;
  command.ids = std::move(ids);
  Send(std::move(command), true);
}

void NetworkThread::CancelMailbox(const Mailbox* mailbox) {
  Command command;
  command.type = Command::Type::CancelMailbox;
  command.mailbox = mailbox;
  Send(std::move(command), true);
}

void NetworkThread::SetMaxFiles(int limit) {
  EnsureRunning();
  Command command;
  command.type = Command::Type::SetLimit;
  command.limit = limit;
  Send(std::move(command), false);
}

// --- any thread ---

void NetworkThread::Resume(TransferId id) {
  Command command;
  command.type = Command::Type::Resume;
  command.ids.push_back(id);
  Send(std::move(command), false);
}

// --- network thread ---

void NetworkThread::Run() {
  pthread_setname_np(pthread_self(), "hl-network");
  bool stopping = false;
  auto lastFlush = std::chrono::steady_clock::now();
  while (!stopping) {
    std::vector<Command> batch;
    std::uint64_t last = 0;
    {
      std::lock_guard lock(mutex_);
      batch.swap(commands_);
      last = commandsSent_;
    }
    for (Command& command : batch) stopping = Handle(command) || stopping;
    if (stopping) {
      outbox_.clear();
      AbortAll();
    }
    if (!batch.empty()) {
      std::lock_guard lock(mutex_);
      commandsDone_ = last;
      acknowledged_.notify_all();
    }
    if (stopping) break;

    int running = 0;
    curl_multi_perform(multi_, &running);
    bool completed = false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Complete(message->easy_handle, message->data.result);
      completed = true;
    }
    // The poll below wakes at least once a second, so a silent transfer is checked as well.
    completed = StopSlowTransfers() || completed;
    if (completed) StartQueuedFiles();
    bodyWorkers_->WakeForQueued();  // for the small files completed in this turn
    if (!finishing_.empty()) std::erase_if(finishing_, [](const auto& entry) { return entry.second->IsOver(); });
    FlushOutbox();
    // Bytes collected for the workers wait at most FLUSH_INTERVAL before they go to the file,
    // also when a transfer goes slow or stalls with a buffer partly filled.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastFlush >= FLUSH_INTERVAL) {
      lastFlush = now;
      collecting_ = false;
      for (auto& [id, transfer] : active_) {
        if (transfer->follower && transfer->follower->Flush()) collecting_ = true;
      }
    }
    if (completed) continue;  // new handles want a perform before the next wait
    curl_multi_poll(multi_, nullptr, 0, collecting_ ? static_cast<int>(FLUSH_INTERVAL.count()) : 1000, nullptr);
  }
}

void NetworkThread::Post(const std::shared_ptr<Mailbox>& mailbox, Delivery delivery) {
  if (outbox_.empty() || outbox_.back().first != mailbox) {
    auto same = std::find_if(outbox_.begin(), outbox_.end(), [&](const auto& entry) { return entry.first == mailbox; });
    if (same == outbox_.end()) {
      outbox_.emplace_back(mailbox, std::vector<Delivery>{});
    } else if (same + 1 != outbox_.end()) {
      std::rotate(same, same + 1, outbox_.end());  // keeps the found entry last, for the common case
    }
  }
  outbox_.back().second.push_back(std::move(delivery));
}

void NetworkThread::FlushOutbox() {
  for (auto& [mailbox, deliveries] : outbox_) {
    if (deliveries.empty()) continue;
    mailbox->Post([target = &target_, deliveries = std::move(deliveries)]() mutable {
      for (Delivery& delivery : deliveries) target->Dispatch(delivery);
    });
  }
  outbox_.clear();
}

CURL* NetworkThread::TakeEasy() {
  if (spareEasy_.empty()) return curl_easy_init();
  CURL* easy = spareEasy_.back();
  spareEasy_.pop_back();
  return easy;
}

void NetworkThread::ReleaseEasy(CURL* easy) {
  if (spareEasy_.size() >= SPARE_EASY_HANDLES) {
    curl_easy_cleanup(easy);
    return;
  }
  curl_easy_reset(easy);
  spareEasy_.push_back(easy);
}

bool NetworkThread::GroupIsFull(const Transfer& transfer) const {
  if (transfer.file.group == 0) return false;
  auto it = activeInGroup_.find(transfer.file.group);
  return it != activeInGroup_.end() && it->second >= std::max(1, transfer.file.groupLimit);
}

bool NetworkThread::Handle(Command& command) {
  switch (command.type) {
    case Command::Type::Start:
      if (command.transfer->kind == TransferKind::File) {
        queuedFiles_.push_back(std::move(command.transfer));
        StartQueuedFiles();
      } else {
        Activate(std::move(command.transfer));
      }
      return false;
    case Command::Type::Cancel:
      for (TransferId id : command.ids) CancelOnNetwork(id);
      StartQueuedFiles();  // once the whole batch is gone, so that none of it starts meanwhile
      return false;
    case Command::Type::CancelWaiting:
      for (TransferId id : command.ids) {
        const bool waiting =
            std::any_of(queuedFiles_.begin(), queuedFiles_.end(), [id](const auto& t) { return t->id == id; });
        if (waiting) CancelOnNetwork(id);
      }
      return false;
    case Command::Type::CancelMailbox: {
      std::vector<TransferId> ids;
      for (const auto& [id, transfer] : active_) {
        if (transfer->mailbox.get() == command.mailbox) ids.push_back(id);
      }
      for (TransferId id : ids) {
        StopFollower(*active_.at(id));
        Remove(*active_.at(id));
        active_.erase(id);
      }
      std::erase_if(finishing_, [&](auto& entry) {
        if (entry.first->mailbox.get() != command.mailbox) return false;
        entry.second->Stop();
        return true;
      });
      std::erase_if(queuedFiles_, [&](const auto& transfer) { return transfer->mailbox.get() == command.mailbox; });
      StartQueuedFiles();
      return false;
    }
    case Command::Type::SetLimit:
      maxFiles_ = command.limit;
      StartQueuedFiles();
      return false;
    case Command::Type::Resume:
      for (TransferId id : command.ids) {
        auto it = active_.find(id);
        if (it == active_.end() || !it->second->paused || it->second->easy == nullptr) continue;
        it->second->paused = false;
        curl_easy_pause(it->second->easy, CURLPAUSE_CONT);
      }
      return false;
    case Command::Type::Stop:
      return true;
  }
  return false;
}

void NetworkThread::Activate(std::unique_ptr<Transfer> transfer) {
  Transfer& t = *transfer;
  if (t.kind == TransferKind::File) {
    if (const base::Status prepared = PrepareFile(t, *bodyWorkers_); !prepared) {
      FileTransferResult result;
      result.result = ResultKind::DataProcessingError;
      result.error = prepared.ErrorText();
      PostFileResult(t, std::move(result));
      return;
    }
    if (t.file.expectedSize > 0 && t.offset == t.file.expectedSize) {
      // Every byte is already there: nothing to ask the server.
      FileTransferResult result;
      result.result = ResultKind::Success;
      result.fileSize = t.offset;
      FinishFile(std::move(transfer), std::move(result));
      return;
    }
  }
  CURL* easy = TakeEasy();
  if (easy == nullptr) {
    if (t.kind == TransferKind::File) {
      FileTransferResult result;
      result.error = "curl_easy_init failed";
      PostFileResult(t, std::move(result));
    } else {
      Delivery delivery;
      delivery.kind = Delivery::Kind::Get;
      delivery.id = t.id;
      delivery.get = {ResultKind::ConnectionError, 0, {}, "curl_easy_init failed"};
      Post(t.mailbox, std::move(delivery));
    }
    return;
  }
  Configure(t, easy);
  t.samples.emplace_back(std::chrono::steady_clock::now(), 0);
  if (t.kind == TransferKind::File) {
    ++activeFiles_;
    if (t.file.group != 0) ++activeInGroup_[t.file.group];
  }
  curl_multi_add_handle(multi_, easy);
  active_.emplace(t.id, std::move(transfer));
}

void NetworkThread::StartQueuedFiles() {
  // In order, except that a transfer whose group runs its limit already lets later ones pass.
  for (auto it = queuedFiles_.begin(); it != queuedFiles_.end() && activeFiles_ < maxFiles_;) {
    if (GroupIsFull(**it)) {
      ++it;
      continue;
    }
    std::unique_ptr<Transfer> next = std::move(*it);
    it = queuedFiles_.erase(it);
    Activate(std::move(next));
  }
}

void NetworkThread::PostFileResult(Transfer& transfer, FileTransferResult result) {
  Delivery delivery;
  delivery.kind = Delivery::Kind::FileDone;
  delivery.id = transfer.id;
  delivery.file = std::move(result);
  Post(transfer.mailbox, std::move(delivery));
}

void NetworkThread::Remove(Transfer& transfer) {
  if (transfer.easy != nullptr) {
    curl_multi_remove_handle(multi_, transfer.easy);
    ReleaseEasy(transfer.easy);
    transfer.easy = nullptr;
    if (transfer.kind == TransferKind::File) {
      --activeFiles_;
      if (transfer.file.group != 0) {
        auto it = activeInGroup_.find(transfer.file.group);
        if (it != activeInGroup_.end() && --it->second <= 0) activeInGroup_.erase(it);
      }
    }
  }
  if (transfer.fd >= 0) {
    ::close(transfer.fd);
    transfer.fd = -1;
  }
}

void NetworkThread::Complete(CURL* easy, CURLcode code) {
  Transfer* raw = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
  auto it = active_.find(raw->id);
  std::unique_ptr<Transfer> transfer = std::move(it->second);
  active_.erase(it);
  Transfer& t = *transfer;
  const long responseCode = ResponseCode(easy);

  if (t.kind == TransferKind::Get) {
    const Outcome outcome = Classify(t, code, responseCode);
    GetResponse response{outcome.result, responseCode, {}, outcome.error};
    if (outcome.result == ResultKind::Success) response.body = std::move(t.body);
    Remove(t);
    Delivery delivery;
    delivery.kind = Delivery::Kind::Get;
    delivery.id = t.id;
    delivery.get = std::move(response);
    Post(t.mailbox, std::move(delivery));
    return;
  }

  // An empty 2xx body never reached the write callback: check the answer now.
  if (code == CURLE_OK && !t.bodyChecked && t.abort == Abort::None) BeginFileBody(t);
  Outcome outcome = Classify(t, code, responseCode);
  FileTransferResult result;
  result.responseCode = responseCode;
  result.fileSize = t.offset + t.written;
  if (outcome.result == ResultKind::Success && t.file.expectedSize > 0 && result.fileSize != t.file.expectedSize) {
    outcome = {ResultKind::DataProcessingError, "the file has " + std::to_string(result.fileSize) +
                                                    " bytes, expected " + std::to_string(t.file.expectedSize)};
  }
  const int fd = t.fd;
  t.fd = -1;
  if (fd >= 0 && ::close(fd) != 0 && outcome.result == ResultKind::Success) {
    outcome = {ResultKind::DataProcessingError, ErrnoText("cannot close", t.file.destination)};
  }
  result.result = outcome.result;
  result.error = std::move(outcome.error);
  Remove(t);
  if (result.result == ResultKind::Success) {
    FinishFile(std::move(transfer), std::move(result));
    return;
  }
  // The bytes still waiting for a worker go to the file first: a resumed try keeps them.
  result.fileSize = StopFollower(t);
  PostFileResult(t, std::move(result));
}

std::uint64_t NetworkThread::StopFollower(Transfer& transfer) {
  if (transfer.follower) return transfer.follower->Stop();
  return transfer.offset;
}

void NetworkThread::FinishFile(std::unique_ptr<Transfer> transfer, FileTransferResult result) {
  // The follower ends the file on a worker and posts the result itself; the transfer waits in
  // finishing meanwhile, where a cancel or a world's end still finds it. A small file's worker
  // is woken at the end of the turn, with those of the others.
  std::shared_ptr<BodyFollower> follower = transfer->follower;
  // The reports made so far go first, so that no progress report follows the result.
  FlushOutbox();
  follower->Complete([target = &target_, mailbox = transfer->mailbox, id = transfer->id,
                      result = std::move(result)](base::Status finished) mutable {
    if (!finished) {
      result.result = ResultKind::DataProcessingError;
      result.error = finished.ErrorText();
    }
    Delivery delivery;
    delivery.kind = Delivery::Kind::FileDone;
    delivery.id = id;
    delivery.file = std::move(result);
    mailbox->Post([target, delivery = std::move(delivery)]() mutable { target->Dispatch(delivery); });
  });
  finishing_.emplace_back(std::move(transfer), std::move(follower));
}

void NetworkThread::CancelOnNetwork(TransferId id) {
  std::unique_ptr<Transfer> transfer;
  if (auto it = active_.find(id); it != active_.end()) {
    transfer = std::move(it->second);
    active_.erase(it);
    StopFollower(*transfer);
    Remove(*transfer);
  } else if (auto done = std::find_if(finishing_.begin(), finishing_.end(),
                                      [id](const auto& entry) { return entry.first->id == id; });
             done != finishing_.end()) {
    done->second->Stop();
    transfer = std::move(done->first);
    finishing_.erase(done);
  } else {
    auto queued = std::find_if(queuedFiles_.begin(), queuedFiles_.end(), [id](const auto& t) { return t->id == id; });
    if (queued == queuedFiles_.end()) return;  // finished already; its report is on its way
    transfer = std::move(*queued);
    queuedFiles_.erase(queued);
  }
  if (transfer->kind == TransferKind::File) {
    FileTransferResult result;
    result.cancelled = true;
    PostFileResult(*transfer, std::move(result));
  } else {
    Delivery delivery;
    delivery.kind = Delivery::Kind::Get;
    delivery.id = id;
    Post(transfer->mailbox, std::move(delivery));
  }
}

bool NetworkThread::StopSlowTransfers() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<CURL*> slow;
  for (auto& [id, transfer] : active_) {
    if (transfer->easy != nullptr && transfer->IsTooSlow(now)) slow.push_back(transfer->easy);
  }
  for (CURL* easy : slow) {
    Transfer* transfer = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
    transfer->abort = Abort::TooSlow;
    Complete(easy, CURLE_OPERATION_TIMEDOUT);
  }
  return !slow.empty();
}

void NetworkThread::AbortAll() {
  for (auto& [id, transfer] : active_) {
    StopFollower(*transfer);
    Remove(*transfer);
  }
  for (auto& [transfer, follower] : finishing_) follower->Stop();
  finishing_.clear();
  active_.clear();
  queuedFiles_.clear();
  activeFiles_ = 0;
  activeInGroup_.clear();
  for (CURL* easy : spareEasy_) curl_easy_cleanup(easy);
  spareEasy_.clear();
}
}  // namespace detail
}  // namespace hotlaunch::http
