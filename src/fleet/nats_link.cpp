#include "fleet/nats_link.h"

#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace fleet {
namespace {

using std::chrono::milliseconds;

// Publishes in flight at once, and how long the servers have to confirm one before it is
// queued again.
constexpr std::size_t kBatch = 1024;
constexpr std::int64_t kAckWaitMs = 3000;
// Between two tries of a first connection, and of making the stream or the subscription.
constexpr milliseconds kRetryWait{500};
// The servers' replicas of the stream: three where the cluster has three nodes, so that one
// may be lost; one on a single server.
constexpr std::int64_t kClusterReplicas = 3;
// Tries of the three copies before a cluster that cannot place them gets one: a cluster that
// has just chosen its leader may not know its peers yet, and one copy is then one for good.
constexpr int kReplicatedTries = 20;
// A second: a lost node's consumer is noticed within a few, for a message a second idle.
constexpr std::int64_t kHeartbeatNs = 1'000'000'000;

struct Outgoing {
  std::string subject;
  std::string line;
};

std::string LastErrorText(natsStatus status) {
  natsStatus last = NATS_OK;
  const char* text = nats_GetLastError(&last);
  if (text != nullptr && *text != '\0') return text;
  return natsStatus_GetText(status);
}

std::string ConnectedUrl(natsConnection* connection) {
  char url[256] = {};
  if (natsConnection_GetConnectedUrl(connection, url, sizeof url) != NATS_OK) return {};
  return url;
}

}  // namespace

struct NatsLink::Impl {
  Impl(const FleetSettings& given, FleetInbox& box) : settings(given), inbox(box), pacer(given.perSecond) {}

  FleetSettings settings;
  FleetInbox& inbox;
  RatePacer pacer;  // the subscription's delivery thread alone uses it

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Outgoing> outbox;
  bool stopping = false;
  bool connected = false;
  std::atomic<std::uint64_t> published{0};
  std::atomic<std::size_t> inFlight{0};
  std::atomic<std::size_t> queued{0};  // the outbox's size, for a reader that takes no lock

  natsConnection* connection = nullptr;
  jsCtx* jetStream = nullptr;
  natsSubscription* subscription = nullptr;
  std::string lastFault;    // the worker's: each fault is told once
  int replicatedTries = 0;  // the worker's
  bool subscriptionDone = false;
  bool closed = false;
  std::thread worker;

  void Run();
  bool Connect();
  bool Prepare();
  bool EnsureStream();
  void PublishWaiting();
  void Requeue(Outgoing item);
  // `server`: the URL connected to; `fault`: why not.
  void SetConnected(bool now, std::string server, std::string fault);
  void Tell(LinkState state);
  void TellFault(const std::string& fault);
  void Close();
  bool WaitFor(milliseconds span);

  static void OnMessage(natsConnection*, natsSubscription*, natsMsg* message, void* closure);
  static void OnAck(jsCtx*, natsMsg* message, jsPubAck* ack, jsPubAckErr* error, void* closure);
  static void OnDisconnected(natsConnection*, void* closure);
  static void OnReconnected(natsConnection* connection, void* closure);
  static void OnClosed(natsConnection*, void* closure);
  static void OnSubscriptionDone(void* closure);
};

void NatsLink::Impl::Tell(LinkState state) { inbox.PutState(std::move(state)); }

void NatsLink::Impl::TellFault(const std::string& fault) {
  // A server down for an hour is one line, not thousands.
  if (fault != lastFault) Tell({false, {}, fault});
  lastFault = fault;
}

void NatsLink::Impl::SetConnected(bool now, std::string server, std::string fault) {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return;
    connected = now;
  }
  changed.notify_all();
  Tell({now, std::move(server), std::move(fault)});
}

void NatsLink::Impl::OnDisconnected(natsConnection*, void* closure) {
  static_cast<Impl*>(closure)->SetConnected(false, {}, "sin conexión con los servidores de la flota");
}

void NatsLink::Impl::OnReconnected(natsConnection* connection, void* closure) {
  static_cast<Impl*>(closure)->SetConnected(true, ConnectedUrl(connection), {});
}

// The library's last call on a connection, and on a subscription: only after them may the
// link go.
void NatsLink::Impl::OnClosed(natsConnection*, void* closure) {
  Impl& self = *static_cast<Impl*>(closure);
  {
    const std::lock_guard<std::mutex> lock(self.mutex);
    self.closed = true;
  }
  self.changed.notify_all();
}

void NatsLink::Impl::OnSubscriptionDone(void* closure) {
  Impl& self = *static_cast<Impl*>(closure);
  {
    const std::lock_guard<std::mutex> lock(self.mutex);
    self.subscriptionDone = true;
  }
  self.changed.notify_all();
}

void NatsLink::Impl::Close() {
  constexpr milliseconds kLongestClose{5000};
  if (subscription != nullptr) {
    if (natsSubscription_Unsubscribe(subscription) == NATS_OK) {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait_for(lock, kLongestClose, [this] { return subscriptionDone; });
    }
    natsSubscription_Destroy(subscription);
  }
  if (jetStream != nullptr) jsCtx_Destroy(jetStream);
  if (connection != nullptr) {
    natsConnection_Close(connection);
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait_for(lock, kLongestClose, [this] { return closed; });
    }
    natsConnection_Destroy(connection);
  }
}

// On the subscription's delivery thread: checked as outside input, paced, handed over.
void NatsLink::Impl::OnMessage(natsConnection*, natsSubscription*, natsMsg* message, void* closure) {
  Impl& self = *static_cast<Impl*>(closure);
  const int length = natsMsg_GetDataLength(message);
  std::optional<BanMessage> ban;
  if (length >= 0 && static_cast<std::size_t>(length) <= kMostMessageBytes) {
    ban = Parse(std::string_view(natsMsg_GetData(message), static_cast<std::size_t>(length)));
  }
  const char* subject = natsMsg_GetSubject(message);
  // A ban on another address's subject would take that address's place in the stream.
  if (!ban || subject == nullptr || SubjectFor(ban->address) != subject) {
    self.inbox.CountMalformed();
  } else if (ban->host != self.settings.name) {
    std::this_thread::sleep_for(self.pacer.Take(RatePacer::Clock::now()));
    self.inbox.Put(std::move(*ban));
  }
  natsMsg_Destroy(message);
}

void NatsLink::Impl::OnAck(jsCtx*, natsMsg* message, jsPubAck* ack, jsPubAckErr* error, void* closure) {
  Impl& self = *static_cast<Impl*>(closure);
  if (ack != nullptr) {
    self.published.fetch_add(1, std::memory_order_relaxed);
  } else if (error != nullptr) {
    self.Requeue(
        {natsMsg_GetSubject(message),
         std::string(natsMsg_GetData(message), static_cast<std::size_t>(natsMsg_GetDataLength(message)))});
  }
  self.inFlight.fetch_sub(1, std::memory_order_relaxed);
  natsMsg_Destroy(message);
}

void NatsLink::Impl::Requeue(Outgoing item) {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    outbox.push_front(std::move(item));
    queued.store(outbox.size(), std::memory_order_relaxed);
  }
  changed.notify_all();
}

bool NatsLink::Impl::WaitFor(milliseconds span) {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait_for(lock, span, [this] { return stopping; });
  return !stopping;
}

bool NatsLink::Impl::Connect() {
  natsOptions* options = nullptr;
  natsStatus status = natsOptions_Create(&options);
  std::vector<const char*> urls;
  for (const std::string& url : settings.servers) urls.push_back(url.c_str());
  const std::string name = "velmora " + settings.name;
  if (status == NATS_OK) status = natsOptions_SetServers(options, urls.data(), static_cast<int>(urls.size()));
  if (status == NATS_OK) status = natsOptions_SetName(options, name.c_str());
  // The library reconnects by itself, without end, to any server of the list or of the
  // cluster's; the first connection is this thread's, so that its fault can be told.
  if (status == NATS_OK) status = natsOptions_SetMaxReconnect(options, -1);
  if (status == NATS_OK) status = natsOptions_SetReconnectWait(options, 250);
  if (status == NATS_OK) status = natsOptions_SetReconnectJitter(options, 100, 500);
  if (status == NATS_OK) status = natsOptions_SetTimeout(options, 2000);
  // A server that stops answering is let go within some six seconds.
  if (status == NATS_OK) status = natsOptions_SetPingInterval(options, 2000);
  if (status == NATS_OK) status = natsOptions_SetMaxPingsOut(options, 2);
  if (status == NATS_OK) status = natsOptions_SetDisconnectedCB(options, OnDisconnected, this);
  if (status == NATS_OK) status = natsOptions_SetReconnectedCB(options, OnReconnected, this);
  if (status == NATS_OK) status = natsOptions_SetClosedCB(options, OnClosed, this);
  if (status == NATS_OK && settings.tls) {
    status = natsOptions_SetSecure(options, true);
    if (status == NATS_OK) status = natsOptions_LoadCATrustedCertificates(options, settings.caPath.c_str());
  }
  if (status == NATS_OK && !settings.credentialsPath.empty()) {
    status = settings.credentialsAreNatsFile
                 ? natsOptions_SetUserCredentialsFromFiles(options, settings.credentialsPath.c_str(), nullptr)
                 : natsOptions_SetUserInfo(options, settings.user.c_str(), settings.password.c_str());
  }
  if (status == NATS_OK) status = natsConnection_Connect(&connection, options);
  const std::string fault = status == NATS_OK ? std::string() : LastErrorText(status);
  natsOptions_Destroy(options);
  if (status != NATS_OK) {
    connection = nullptr;
    TellFault(fault);
    return false;
  }
  return true;
}

bool NatsLink::Impl::EnsureStream() {
  jsStreamInfo* info = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  natsStatus status = js_GetStreamInfo(&info, jetStream, kStreamName, nullptr, &code);
  if (status == NATS_OK) {
    jsStreamInfo_Destroy(info);
    return true;
  }
  if (status != NATS_NOT_FOUND) return false;
  jsStreamConfig config;
  jsStreamConfig_Init(&config);
  const char* subjects[] = {kSubjects};
  config.Name = kStreamName;
  config.Subjects = subjects;
  config.SubjectsLen = 1;
  config.MaxMsgsPerSubject = 1;
  config.MaxAge = kLongestHoldSeconds * 1'000'000'000LL;
  config.MaxMsgSize = static_cast<std::int32_t>(kMostMessageBytes);
  config.Storage = js_FileStorage;
  config.Discard = js_DiscardOld;
  config.Replicas = kClusterReplicas;
  status = js_AddStream(nullptr, jetStream, &config, nullptr, &code);
  if (status != NATS_OK) {
    const jsErrCode refusal = code;
    // Another host may have made it in between.
    if (js_GetStreamInfo(&info, jetStream, kStreamName, nullptr, &code) == NATS_OK) {
      jsStreamInfo_Destroy(info);
      return true;
    }
    // A single server takes one copy at once; a cluster that cannot place three yet is asked
    // again, and only after a while of refusals (it may have fewer nodes) gets one.
    const bool single = refusal == JSStreamReplicasNotSupportedErr || refusal == JSClusterNotActiveErr;
    if (!single && ++replicatedTries < kReplicatedTries) return false;
    config.Replicas = 1;
    status = js_AddStream(nullptr, jetStream, &config, nullptr, &code);
  }
  if (status != NATS_OK && js_GetStreamInfo(&info, jetStream, kStreamName, nullptr, &code) == NATS_OK) {
    jsStreamInfo_Destroy(info);
    return true;
  }
  return status == NATS_OK;
}

bool NatsLink::Impl::Prepare() {
  if (jetStream == nullptr) {
    jsOptions options;
    jsOptions_Init(&options);
    options.PublishAsync.MaxPending = static_cast<std::int64_t>(kBatch);
    options.PublishAsync.AckHandler = OnAck;
    options.PublishAsync.AckHandlerClosure = this;
    if (natsConnection_JetStream(&jetStream, connection, &options) != NATS_OK) return false;
  }
  if (!EnsureStream()) {
    TellFault("los servidores no tienen JetStream o no dejan usar el flujo " + std::string(kStreamName) +
              ": " + LastErrorText(NATS_ERR));
    return false;
  }
  // An ordered consumer starts with the last message of every subject (the bans still in
  // force and the lifts) and then follows the new ones; after a cut or a lost server the
  // library starts it again where it left off.
  jsSubOptions options;
  jsSubOptions_Init(&options);
  options.Stream = kStreamName;
  options.Ordered = true;
  options.Config.DeliverPolicy = js_DeliverLastPerSubject;
  // The servers' sign of life while no ban comes: one missed for some three seconds starts
  // the consumer again, on a node that is still there (a lost node takes its consumers).
  options.Config.Heartbeat = kHeartbeatNs;
  jsErrCode code = static_cast<jsErrCode>(0);
  if (js_Subscribe(&subscription, jetStream, kSubjects, OnMessage, this, nullptr, &options, &code) !=
      NATS_OK) {
    TellFault("no se pudo seguir el flujo " + std::string(kStreamName) + ": " + LastErrorText(NATS_ERR));
    subscription = nullptr;
    return false;
  }
  natsSubscription_SetOnCompleteCB(subscription, OnSubscriptionDone, this);
  return true;
}

void NatsLink::Impl::PublishWaiting() {
  std::vector<Outgoing> batch;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    while (!outbox.empty() && batch.size() < kBatch) {
      batch.push_back(std::move(outbox.front()));
      outbox.pop_front();
    }
    queued.store(outbox.size(), std::memory_order_relaxed);
  }
  jsPubOptions options;
  jsPubOptions_Init(&options);
  options.MaxWait = kAckWaitMs;
  for (Outgoing& item : batch) {
    natsMsg* message = nullptr;
    natsStatus status = natsMsg_Create(&message, item.subject.c_str(), nullptr, item.line.data(),
                                       static_cast<int>(item.line.size()));
    if (status == NATS_OK) {
      inFlight.fetch_add(1, std::memory_order_relaxed);
      status = js_PublishMsgAsync(jetStream, &message, &options);
      if (status != NATS_OK) inFlight.fetch_sub(1, std::memory_order_relaxed);
    }
    natsMsg_Destroy(message);  // null once the library has taken it
    if (status != NATS_OK) Requeue(std::move(item));
  }
  // Every publish ends in OnAck: stored, refused or timed out (and queued again).
  jsPubOptions wait;
  jsPubOptions_Init(&wait);
  wait.MaxWait = kAckWaitMs + 1000;
  js_PublishAsyncComplete(jetStream, &wait);
}

void NatsLink::Impl::Run() {
  while (!Connect()) {
    if (!WaitFor(kRetryWait)) return;
  }
  while (!Prepare()) {
    if (!WaitFor(kRetryWait)) return;
  }
  // Connected to the fleet once its bans are followed, not before.
  lastFault.clear();
  SetConnected(true, ConnectedUrl(connection), {});
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [this] { return stopping || (connected && !outbox.empty()); });
      if (stopping) return;
    }
    PublishWaiting();
  }
}

NatsLink::NatsLink(const FleetSettings& settings, FleetInbox& inbox)
    : impl_(std::make_unique<Impl>(settings, inbox)) {
  impl_->worker = std::thread([this] { impl_->Run(); });
}

NatsLink::~NatsLink() {
  {
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->worker.join();
  impl_->Close();
}

void NatsLink::Publish(const BanMessage& message) {
  {
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->outbox.push_back({SubjectFor(message.address), Format(message)});
    impl_->queued.store(impl_->outbox.size(), std::memory_order_relaxed);
  }
  impl_->changed.notify_all();
}

std::uint64_t NatsLink::Published() const { return impl_->published.load(std::memory_order_relaxed); }

std::size_t NatsLink::Waiting() const {
  return impl_->queued.load(std::memory_order_relaxed) + impl_->inFlight.load(std::memory_order_relaxed);
}

}  // namespace fleet
