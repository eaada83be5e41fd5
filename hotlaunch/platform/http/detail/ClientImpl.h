#pragma once

// Internal to the HTTP stack: the main-thread side of http::Client. Not part of the public API.

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>

#include <hotlaunch/platform/http/HttpClient.h>
#include <hotlaunch/platform/http/detail/NetworkThread.h>
#include <hotlaunch/platform/http/detail/Transfer.h>

namespace hotlaunch::engine {
class World;
}

namespace hotlaunch::http {

namespace detail {

class WorldLink;

/// Main-thread record of a transfer that has not reported yet.
struct Record {
  TransferKind kind = TransferKind::Get;
  std::shared_ptr<Mailbox> mailbox;
  FileTransferCallbacks file;
  std::function<void(GetResponse)> get;
  bool cancelled = false;
};

}  // namespace detail

/// The main-thread side of the client: the transfers not reported yet, each world's mailbox, and
/// the network thread the transfers run on. Its deliveries run in the worlds' main-thread queues.
struct Client::Impl final : detail::DeliveryTarget {
  Impl() : network(*this) {}
  ~Impl() override { Stop(); }

  std::shared_ptr<detail::Mailbox> MailboxOfCurrentWorld();
  void ForgetWorld(engine::World* world);
  /// Stops the network thread and forgets every transfer not reported yet.
  void Stop();

  void Dispatch(detail::Delivery& delivery) override;
  void DeliverGet(TransferId id, GetResponse response);
  void DeliverFileDone(TransferId id, FileTransferResult result);
  void DeliverProgress(TransferId id, detail::ProgressCell& cell);

  std::unordered_map<TransferId, std::shared_ptr<detail::Record>> records;
  std::unordered_map<engine::World*, detail::WorldLink*> links;
  TransferId nextId = 1;
  std::atomic<TransferGroupId> nextGroup{1};
  detail::NetworkThread network;
};

}  // namespace hotlaunch::http
