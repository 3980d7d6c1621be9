#include "support/scripted_tcp_stack.h"

#include <algorithm>
#include <cstring>

#include "platform/hash_mix.h"
#include "platform/kernel/socket_tuple.h"

namespace support {
namespace {

std::uint32_t CountOf(const std::uint8_t* table) {
  std::uint32_t count = 0;
  std::memcpy(&count, table, sizeof count);
  return count;
}

}  // namespace

std::uint8_t* NewTable(const std::vector<platform::TcpExRow>& rows) {
  const auto count = static_cast<std::uint32_t>(rows.size());
  auto* buffer = new std::uint8_t[platform::kTableHeaderBytes + platform::kTableRowBytes * rows.size()];
  std::memcpy(buffer, &count, sizeof count);
  if (!rows.empty())
    std::memcpy(buffer + platform::kTableHeaderBytes, rows.data(), platform::kTableRowBytes * rows.size());
  return buffer;
}

ScriptedTcpStack::~ScriptedTcpStack() {
  for (std::uint8_t* table : live_) delete[] table;
}

int ScriptedTcpStack::AllocateAndGetTcpExTableFromStack(std::uint8_t** table) {
  ++fetches;
  *table = nullptr;
  if (failure != 0) return failure;
  std::uint8_t* buffer = NewTable(rows);
  live_.insert(buffer);
  rows6Of_[buffer] = rows6;
  *table = buffer;
  return 0;
}

void ScriptedTcpStack::FreeTable(std::uint8_t* table) {
  if (table == nullptr) return;
  if (live_.erase(table) == 0) {
    ++strayTables;
    return;
  }
  rows6Of_.erase(table);
  delete[] table;
}

void ScriptedTcpStack::ResolveOwners(std::uint8_t* table) {
  ++resolves;
  if (live_.count(table) == 0) {
    ++strayTables;
    return;
  }
  const std::uint32_t count = CountOf(table);
  for (std::uint32_t i = 0; i < count; ++i) {
    platform::TcpExRow row;
    std::uint8_t* at = table + platform::kTableHeaderBytes + platform::kTableRowBytes * i;
    std::memcpy(&row, at, sizeof row);
    if (row.ProcessId == 0) row.ProcessId = ownerPid;
    std::memcpy(at, &row, sizeof row);
  }
}

std::uint64_t ScriptedTcpStack::TableFingerprint(const std::uint8_t* table) const {
  std::uint32_t count = 0;
  std::memcpy(&count, table, sizeof count);
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    platform::TcpExRow row;
    std::memcpy(&row, table + platform::kTableHeaderBytes + platform::kTableRowBytes * i, sizeof row);
    sum += platform::HashOf(platform::TupleOf(row));
  }
  for (const platform::Tcp6ExRow& row : Tcp6Rows(table)) {
    std::uint64_t remote[2];
    std::memcpy(remote, row.RemoteAddr.data(), sizeof remote);
    sum += platform::MixHash(platform::MixHash(remote[0], remote[1]),
                             std::uint64_t{row.RemotePort} << 16 | row.LocalPort);
  }
  return sum;
}

std::span<const platform::Tcp6ExRow> ScriptedTcpStack::Tcp6Rows(const std::uint8_t* table) const {
  const auto found = rows6Of_.find(table);
  if (found == rows6Of_.end()) return {};
  return found->second;
}

int ScriptedTcpStack::SetTcp6Entry(const platform::Tcp6Row& row, std::uint32_t tableRow) {
  cuts6.push_back(row);
  cut6TableRows.push_back(tableRow);
  return cutStatus;
}

int ScriptedTcpStack::SetTcpEntry(const platform::TcpRow& row, std::uint32_t tableRow) {
  cuts.push_back(row);
  cutTableRows.push_back(tableRow);
  return cutAnswer ? cutAnswer(row) : cutStatus;
}

void ScriptedTcpStack::StartCuts(std::span<const platform::CutOrder> orders, std::span<int> answers) {
  cutBatches.push_back(orders.size());
  Deferred batch{answers, {}};
  for (const platform::CutOrder& cut : orders)
    batch.values.push_back(cut.Ipv6 ? SetTcp6Entry(cut.Row6, cut.TableRow)
                                    : SetTcpEntry(cut.Row, cut.TableRow));
  if (!deferCuts) {
    std::copy(batch.values.begin(), batch.values.end(), answers.begin());
    return;
  }
  // Nothing to read before FinishCuts: a value a reader took too early shows.
  std::fill(answers.begin(), answers.end(), -1);
  deferred_.push_back(std::move(batch));
}

void ScriptedTcpStack::FinishCuts() {
  ++finishes;
  for (auto batch = deferred_.rbegin(); batch != deferred_.rend(); ++batch)
    std::copy(batch->values.begin(), batch->values.end(), batch->answers.begin());
  deferred_.clear();
}

std::vector<int> ScriptedTcpStack::CutRemotePorts() const {
  std::vector<int> ports;
  ports.reserve(cuts.size());
  for (const auto& cut : cuts) {
    ports.push_back(static_cast<int>((cut.RemotePort & 0xFFu) << 8 | (cut.RemotePort >> 8 & 0xFFu)));
  }
  return ports;
}

platform::TcpExRow Connection(std::uint32_t remote, std::uint16_t localPort, std::uint16_t remotePort) {
  auto network32 = [](std::uint32_t v) { return __builtin_bswap32(v); };
  auto network16 = [](std::uint16_t v) { return static_cast<std::uint32_t>(__builtin_bswap16(v)); };
  return {platform::kTcpEstablished, network32(0x0A000001), network16(localPort),
          network32(remote),         network16(remotePort), 0};
}

platform::TcpExRow Listener(std::uint16_t port) {
  return {platform::kTcpListen, 0, static_cast<std::uint32_t>((port & 0xFF) << 8 | port >> 8), 0, 0, 0};
}

std::vector<platform::Tcp6ExRow> DualStackListeners(std::initializer_list<std::uint16_t> ports) {
  std::vector<platform::Tcp6ExRow> rows;
  for (const std::uint16_t port : ports)
    rows.push_back(
        {platform::kTcpListen, {}, static_cast<std::uint32_t>((port & 0xFF) << 8 | port >> 8), {}, 0, 0});
  return rows;
}

}  // namespace support
