#include "platform/kernel/change_watch.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/counted_states.h"
#include "platform/hash_mix.h"

namespace platform {

// The records of a Consume, into the counted rows.
class ChangeWatch::RecordCollector final : public TcpChangeSink {
 public:
  explicit RecordCollector(ChangeWatch& watch) : watch_(watch) {}

  void OnChange(const tcp_change_record& record) override {
    if (record.family == AF_INET6) {
      OnChange6(record);
      return;
    }
    if (record.family != AF_INET) return;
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
  void OnChange6(const tcp_change_record& record) {
    ChangeWatch::Came6 socket{{}, record.local_port, {}, record.remote_port};
    std::memcpy(socket.local.data(), record.local_addr, socket.local.size());
    std::memcpy(socket.remote.data(), record.remote_addr, socket.remote.size());
    if (!IsCountedLinuxState(record.new_state)) {
      if (record.old_state != LINUX_TCP_FIN_WAIT2) watch_.Gone6(socket);
      return;
    }
    if (record.local_port == 0) {
      watch_.unplaced_dumps_ = 2;
      return;
    }
    watch_.Appeared6(socket);
  }

  ChangeWatch& watch_;
};

std::size_t ChangeWatch::Pair6Hash::operator()(const Pair6& pair) const {
  return static_cast<std::size_t>(MixHash(IpAddressHash{}(pair.prefix), pair.localPort & 0xFFFFU));
}

ChangeWatch::Pair6 ChangeWatch::PairOf6(const Ipv6Bytes& remote, std::uint32_t localPort) const {
  const int length = wake_rules_.Ipv6Prefix == 0 ? 128 : static_cast<int>(wake_rules_.Ipv6Prefix);
  return {IpAddress::FromV6(remote).Prefix(length), localPort & 0xFFFFU};
}

void ChangeWatch::Appeared6(const Came6& socket) {
  ++counts6_[PairOf6(socket.remote, socket.localPort)];
  came6_.push_back(socket);
}

void ChangeWatch::Gone6(const Came6& socket) {
  const auto count = counts6_.find(PairOf6(socket.remote, socket.localPort));
  if (count != counts6_.end() && --count->second == 0) counts6_.erase(count);
  const auto came = std::find_if(came6_.begin(), came6_.end(), [&](const Came6& c) {
    return c.local == socket.local && c.localPort == socket.localPort && c.remote == socket.remote &&
           c.remotePort == socket.remotePort;
  });
  if (came != came6_.end()) {
    *came = came6_.back();
    came6_.pop_back();
  }
}

void ChangeWatch::CountDumped6(const Tcp6ExRow& row) {
  if (counting_dump_ && IsCountedTableState(row.State)) ++counts6_[PairOf6(row.RemoteAddr, row.LocalPort)];
}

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
  const auto prefix = static_cast<std::uint32_t>(std::clamp(rules.Ipv6Prefix, 0, 128));
  // Counts by another prefix start again from a dump.
  if (prefix != wake_rules_.Ipv6Prefix) gate_.Forget();
  wake_rules_.Ipv6Prefix = prefix;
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
  for (const Came6& socket : came6_) {
    if (urgent) break;
    const auto count = counts6_.find(PairOf6(socket.remote, socket.localPort));
    urgent = urgency_->IsUrgent6(socket.local, socket.localPort, socket.remote,
                                 count != counts6_.end() ? count->second : 1);
  }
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
  // A dump lists every IPv6 row: the counts start from it.
  counts6_.clear();
  came6_.clear();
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
