/*
 * Runs the main-thread half of the HTTP client: it starts transfers, keeps a record of each until
 * it reports, and turns the network thread's messages into callbacks. A start files the callbacks
 * in a Record and passes the request on in a Transfer; the shared id joins the two. Deliveries
 * come back through the mailbox of the world that was current at the start, and one whose record
 * is gone is dropped. The records and links have no lock and rely on main-thread use, while the
 * settings have a mutex and the group counter is atomic.
 */
#include <hotlaunch/platform/http/HttpClient.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/http/detail/ClientImpl.h>

namespace hotlaunch::http {

namespace {

std::mutex g_settingsMutex;
Settings g_settings;

}  // namespace

namespace detail {

/// Ties the stack to one world: its mailbox, and the cancellation of its transfers at shutdown.
class WorldLink final : public engine::FrameHook {
 public:
  WorldLink(engine::World& world, Client::Impl& impl)
      : world_(&world), impl_(&impl), mailbox_(std::make_shared<Mailbox>(&world.Queue())) {
    world.AddFrameHook(this);
  }

  const std::shared_ptr<Mailbox>& MailboxOfWorld() const { return mailbox_; }
  engine::World* World() const { return world_; }

  void OnFrame(engine::FramePhase) override {}
  void OnWorldShutdown() override { impl_->ForgetWorld(world_); }  // deletes this

 private:
  engine::World* world_;
  Client::Impl* impl_;
  // Shared with the records and transfers of this world, so it can outlive the link.
  std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace detail

using detail::Delivery;
using detail::Mailbox;
using detail::ProgressCell;
using detail::Record;
using detail::Transfer;
using detail::TransferKind;
using detail::WorldLink;

// --- Settings ---

Settings Settings::Get() {
  std::lock_guard lock(g_settingsMutex);
  // The copy is made while the lock is held, so a concurrent Set cannot change it halfway.
  return g_settings;
}

void Settings::Set(Settings settings) {
  std::lock_guard lock(g_settingsMutex);
  g_settings = std::move(settings);
}

// --- Client::Impl, main thread ---

std::shared_ptr<Mailbox> Client::Impl::MailboxOfCurrentWorld() {
  // Thrown before an id is taken or a record is made, so a failed start leaves nothing behind.
  if (!engine::World::HasCurrent()) throw std::logic_error("http: a transfer needs a current engine world");
  engine::World& world = engine::World::Current();
  auto it = links.find(&world);
  // The first transfer of a world makes its link; later ones find it and share its mailbox.
  if (it == links.end()) it = links.emplace(&world, new WorldLink(world, *this)).first;
  return it->second->MailboxOfWorld();
}

void Client::Impl::ForgetWorld(engine::World* world) {
  auto it = links.find(world);
  if (it == links.end()) return;
  WorldLink* link = it->second;
  links.erase(it);
  // This reference keeps the mailbox alive to the end: its address picks out the world's records
  // and is what CancelMailbox receives.
  const std::shared_ptr<Mailbox> mailbox = link->MailboxOfWorld();
  mailbox->Close();
  std::erase_if(records, [&](const auto& entry) { return entry.second->mailbox == mailbox; });
  if (network.IsRunning()) network.CancelMailbox(mailbox.get());
  world->RemoveFrameHook(link);
  // When OnWorldShutdown is the caller, its own object dies here, so nothing may touch the link
  // afterwards.
  delete link;
}

void Client::Impl::Stop() {
  if (!network.IsRunning()) return;
  network.Stop();
  // Destroys the callbacks without running them; the links stay, so a world can start transfers
  // again.
  records.clear();
}

void Client::Impl::DeliverGet(TransferId id, GetResponse response) {
  auto it = records.find(id);
  if (it == records.end()) return;
  // Taken out of the map before the callback runs, because the callback may start or cancel
  // transfers and so change the map.
  std::shared_ptr<Record> record = std::move(it->second);
  records.erase(it);
  // A cancel wins even over a success that was already on its way when Cancel was called.
  if (record->cancelled) response = {ResultKind::ConnectionError, 0, {}, "transfer cancelled"};
  if (record->get) record->get(std::move(response));
}

void Client::Impl::DeliverFileDone(TransferId id, FileTransferResult result) {
  auto it = records.find(id);
  if (it == records.end()) return;
  std::shared_ptr<Record> record = std::move(it->second);
  records.erase(it);
  // Only the outcome is replaced: responseCode and fileSize stay as reported, so the caller still
  // learns how much the file holds.
  if (record->cancelled) {
    result.result = ResultKind::ConnectionError;
    result.error = "transfer cancelled";
    result.cancelled = true;
  }
  if (record->file.onDone) record->file.onDone(result);
}

void Client::Impl::Dispatch(Delivery& delivery) {
  switch (delivery.kind) {
    case Delivery::Kind::Get:
      DeliverGet(delivery.id, std::move(delivery.get));
      break;
    case Delivery::Kind::FileDone:
      DeliverFileDone(delivery.id, std::move(delivery.file));
      break;
    case Delivery::Kind::Progress:
      DeliverProgress(delivery.id, *delivery.progress);
      break;
  }
}

void Client::Impl::DeliverProgress(TransferId id, ProgressCell& cell) {
  // Lowered before bytes is read; the other way round, a count stored between the two steps could
  // find the flag still raised and go unreported.
  cell.posted.store(false);
  auto it = records.find(id);
  if (it == records.end() || it->second->cancelled || !it->second->file.onProgress) return;
  std::shared_ptr<Record> record = it->second;  // the callback may start or cancel transfers
  record->file.onProgress(cell.bytes.load(std::memory_order_relaxed));
}

// --- Client ---

Client& Client::Instance() {
  static Client client;
  return client;
}

Client::Client() : impl_(std::make_unique<Impl>()) {}

Client::~Client() {
  // Stopped first, while the links and mailboxes still exist. The links left are those of worlds
  // that have not shut down, so their hooks must still be removed.
  impl_->Stop();
  for (auto& [world, link] : impl_->links) {
    world->RemoveFrameHook(link);
    delete link;
  }
  impl_->links.clear();
}

TransferId Client::StartFile(FileTransferRequest request, FileTransferCallbacks callbacks) {
  auto mailbox = impl_->MailboxOfCurrentWorld();
  const TransferId id = impl_->nextId++;
  auto record = std::make_shared<Record>();
  record->kind = TransferKind::File;
  record->mailbox = mailbox;
  record->file = std::move(callbacks);
  impl_->records.emplace(id, std::move(record));

  auto transfer = std::make_unique<Transfer>();
  transfer->id = id;
  transfer->owner = &impl_->network;
  transfer->kind = TransferKind::File;
  transfer->mailbox = std::move(mailbox);
  transfer->settings = Settings::Get();
  // Read before the request is moved into the transfer below, which would leave it emptied.
  transfer->rate = request.rateLimit.value_or(transfer->settings.rateLimit);
  transfer->file = std::move(request);
  transfer->progress = std::make_shared<ProgressCell>();

  impl_->network.Start(std::move(transfer));
  return id;
}

TransferId Client::StartGet(GetRequest request, std::function<void(GetResponse)> onDone) {
  auto mailbox = impl_->MailboxOfCurrentWorld();
  const TransferId id = impl_->nextId++;
  auto record = std::make_shared<Record>();
  record->kind = TransferKind::Get;
  record->mailbox = mailbox;
  record->get = std::move(onDone);
  impl_->records.emplace(id, std::move(record));

  auto transfer = std::make_unique<Transfer>();
  transfer->id = id;
  transfer->owner = &impl_->network;
  transfer->kind = TransferKind::Get;
  transfer->mailbox = std::move(mailbox);
  transfer->settings = Settings::Get();
  // Without a limit of its own, a request gets the settings' value: 16 MiB unless Set changed it.
  transfer->bodyCap = request.maxBodyBytes.value_or(transfer->settings.maxBodyBytes);
  transfer->rate = request.rateLimit.value_or(transfer->settings.rateLimit);
  transfer->get = std::move(request);

  impl_->network.Start(std::move(transfer));
  return id;
}

void Client::Cancel(TransferId id) { Cancel(std::vector<TransferId>{id}); }

void Client::Cancel(const std::vector<TransferId>& ids) {
  std::vector<TransferId> cancelled;
  for (TransferId id : ids) {
    auto it = impl_->records.find(id);
    // The flag also filters duplicates: for ids 7, 7 and an unknown 9, only one 7 is passed on.
    // The record stays, since the transfer still has to report.
    if (it == impl_->records.end() || it->second->cancelled) continue;
    it->second->cancelled = true;
    cancelled.push_back(id);
  }
  if (cancelled.empty() || !impl_->network.IsRunning()) return;
  impl_->network.Cancel(std::move(cancelled));
}

void Client::CancelWaiting(const std::vector<TransferId>& ids) {
  // The network thread alone knows which still wait; it marks them in their reports.
  if (ids.empty() || !impl_->network.IsRunning()) return;
  // No record is flagged here: a flag would make a transfer already under way report as cancelled
  // even when it ends well.
  impl_->network.CancelWaiting(ids);
}

void Client::SetMaxConcurrentFiles(int count) {
  maxConcurrentFiles_ = std::max(1, count);
  impl_->network.SetMaxFiles(maxConcurrentFiles_);
}

// Cancelled transfers count until their report is delivered.
std::size_t Client::PendingCount() const { return impl_->records.size(); }

// The first id is 1, so 0 keeps its meaning of no group.
TransferGroupId Client::NewTransferGroup() { return impl_->nextGroup.fetch_add(1); }

void Client::Shutdown() { impl_->Stop(); }

std::chrono::milliseconds FileTransferDeadline(std::uint64_t remainingBytes, const RateLimit& rate,
                                               std::chrono::seconds base) {
  const std::uint64_t perSecond = std::max<std::uint64_t>(1, rate.bytesPerSecond);
  // Rounds the transfer time up to whole seconds: 10000 bytes at 4096 per second take 3, and with
  // a base of 30 the deadline is 33000 ms. A rate of 0 counts as 1, which avoids a division by
  // zero.
  const std::uint64_t seconds = static_cast<std::uint64_t>(base.count()) + (remainingBytes + perSecond - 1) / perSecond;
  constexpr std::uint64_t MOST = std::uint64_t{1} << 40;  // far beyond any real transfer, and no overflow
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(seconds, MOST) * 1000));
}

// --- the task form ---

tasks::Task<GetResponse> Get(GetRequest request) {
  // The callback holds a copy of the source. If the record is dropped at shutdown, that copy goes
  // without SetResult and the task stays unfinished.
  tasks::CompletionSource<GetResponse> source;
  tasks::Task<GetResponse> task = source.GetTask();
  (void)Client::Instance().StartGet(std::move(request),
                                    [source](GetResponse response) mutable { source.SetResult(std::move(response)); });
  return task;
}

}  // namespace hotlaunch::http
