#include "platform/kernel/change_watch.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdint>

#include "platform/counted_states.h"

namespace platform {

// The records of a Consume, into the counted rows.
class ChangeWatch::RecordCollector final : public TcpChangeSink {
 public:
  explicit RecordCollector(ChangeWatch& watch) : watch_(watch) {}

  void OnChange(const tcp_change_record& record) override {
    if (record.family != AF_INET) return;  // the table holds IPv4 rows only
    const CountedRows::Tuple socket{record.local_addr[0], record.local_port, record.remote_addr[0],
                                    record.remote_port};
    if (!IsCountedLinuxState(record.new_state)) {
      // A FIN_WAIT2 connection gives way to a timewait socket in FIN_WAIT2: the same row.
      if (record.old_state != LINUX_TCP_FIN_WAIT2) watch_.counted_.Gone(socket);
      return;
    }
    if (record.local_port == 0) {
      watch_.unplaced_dumps_ = 2;
      return;
    }
    watch_.counted_.Appeared(socket);
  }

 private:
  ChangeWatch& watch_;
};

void ChangeWatch::Watch(TcpChangeCounter& changes) {
  changes_ = &changes;
  gate_.Watch(changes.Generation(), changes.Lost());
  gate_.Forget();
  Wake();
}

void ChangeWatch::LetWait(const ConnectionUrgency* urgency) {
  urgency_ = urgency;
  gate_.LetWait(urgency != nullptr);
  // The counts start from a dump: the next fetch makes one.
  gate_.Forget();
  Wake();
}

void ChangeWatch::FollowUrgency(const UrgencyRules& rules) {
  wake_rules_.MaxConex = static_cast<std::uint32_t>(std::clamp<std::int64_t>(rules.MaxConex, 1, UINT32_MAX));
  wake_rules_.BlockPorts = rules.BlockPorts;
  wake_rules_.AllowedPorts = rules.AllowedPorts;
  have_rules_ = true;
  Wake();
}

void ChangeWatch::FollowBan(const IpAddress& address, bool banned) {
  // A failure leaves every new connection waking the reader: still a wake for each urgent one.
  if (changes_ != nullptr) changes_->Ban(address, banned);
}

void ChangeWatch::Wake() {
  if (changes_ == nullptr) return;
  // Records are taken only while changes may wait: woken otherwise, the reader would find
  // the ring as it left it.
  following_ = LettingWait() && have_rules_;
  if (following_) {
    changes_->WakeOn(wake_rules_);
  } else {
    changes_->WakeNever();
  }
}

bool ChangeWatch::TakeChanges() {
  counted_.BeginBatch();
  RecordCollector collector(*this);
  if (changes_->Consume(collector) != 0) return true;
  if (unplaced_dumps_ > 0) return true;
  bool urgent = false;
  counted_.ForEachSinceDump([&](const CountedRows::Tuple& socket, std::uint32_t count) {
    if (!urgent) urgent = urgency_->IsUrgent(socket.LocalAddr, socket.LocalPort, socket.RemoteAddr, count);
  });
  return urgent;
}

ChangeWatch::Look ChangeWatch::Next(Clock::time_point now) {
  const bool urgent = LettingWait() && TakeChanges();
  return gate_.Next(now, urgent);
}

void ChangeWatch::BeginDump() {
  unannounced_.Clear();
  // Counts only matter to a fetch that may let changes wait.
  counting_dump_ = LettingWait();
  if (counting_dump_) counted_.BeginDump();
}

void ChangeWatch::CountDumped(const TcpExRow& row) {
  if (counting_dump_) counted_.AddDumped(row);
}

void ChangeWatch::AddDumped(const inet_diag_msg& socket) {
  if (IsUnannounced(socket))
    unannounced_.Add(socket.id.idiag_cookie[0], socket.id.idiag_cookie[1], socket.idiag_state);
}

void ChangeWatch::EndDump(Clock::time_point now, bool complete) {
  if (counting_dump_) counted_.EndDump();
  counting_dump_ = false;
  if (!complete) {
    gate_.Forget();
    return;
  }
  gate_.Dumped(now);
  if (unplaced_dumps_ > 0) --unplaced_dumps_;
}

bool ChangeWatch::StandsAfter(const SocketDigest& found, Clock::time_point now) {
  if (!(found == unannounced_)) return false;
  gate_.Probed(now);
  return true;
}

}  // namespace platform
