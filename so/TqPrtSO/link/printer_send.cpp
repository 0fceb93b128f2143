// The senders: one command with or without its parameter byte, a command repeated, and a list
// of built packets handed to the link as one job. Each checks the power first, takes the kind's
// mutex without waiting (113 when another caller has it), registers the job, queues and, unless
// the output is asynchronous, waits for the job.
#include "opos/pos_printer.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

namespace {

bool HasKindMutex(CommandKind k) {
  return k == CommandKind::Sync || k == CommandKind::Immediate || k == CommandKind::Poll;
}

}  // namespace

std::vector<uint8_t> CPOSPrinter::MakeCommandPacket(uint8_t command, uint8_t param, bool with_param) {
  if (with_param) return {4, 0, command, param, 0};
  return {3, 0, command, 0};
}

int32_t CPOSPrinter::AppendCommandPackets(uint8_t command, uint8_t param, bool with_param, int32_t count) {
  for (int32_t i = 0; i < count; ++i) print_state_.build_list.push_back(MakeCommandPacket(command, param, with_param));
  return kSuccess;
}

int32_t CPOSPrinter::SendCommand(int32_t station, uint8_t command, CommandKind kind) {
  return SendOnePacket(station, MakeCommandPacket(command, 0, false), kind);
}

int32_t CPOSPrinter::SendCommandParam(int32_t station, uint8_t command, CommandKind kind, uint8_t param) {
  return SendOnePacket(station, MakeCommandPacket(command, param, true), kind);
}

int32_t CPOSPrinter::SendOnePacket(int32_t station, std::vector<uint8_t> packet, CommandKind kind, Outcome* outcome) {
  if (const int32_t rc = CheckPowerFail(); rc != kSuccess) return rc;
  std::unique_lock<std::recursive_mutex> held;
  if (HasKindMutex(kind)) {
    held = std::unique_lock(KindMutex(kind), std::try_to_lock);
    if (!held) return kBusy;
  }
  auto record = std::make_unique<CCommandRec>();
  record->Station = station;
  record->Length = static_cast<int32_t>(packet.size());
  record->Buffer = std::move(packet);
  record->Kind = kind;
  record->Last = true;
  if (kind == CommandKind::Async) record->OutputId = NextOutputId();
  const uint64_t job = BeginJob(kind);
  record->Job = job;
  int32_t rc = kSuccess;
  if (kind == CommandKind::Async && pending_error_events_ > 0) {
    // Nothing overtakes the output held behind an error the application has not answered.
    rc = QueueRetryCommand(std::move(record));
  } else {
    std::lock_guard lk(SendQueue.Lock);
    rc = QueueCommand(std::move(record));
  }
  if (IsAsync(kind)) return rc;
  if (kind == CommandKind::Poll) return WaitForStatusCompletion(rc, job, settings_.CommandTimeout);
  return WaitForCompletion(false, rc, kind, job, settings_.CommandTimeout, outcome);
}

int32_t CPOSPrinter::SendRepeatedCommand(int32_t station, uint8_t command, CommandKind kind, uint8_t param,
                                         bool with_param, int32_t count) {
  if (const int32_t rc = CheckPowerFail(); rc != kSuccess) return rc;
  if (AppendCommandPackets(command, param, with_param, count) != kSuccess) return kFailure;
  std::unique_lock<std::recursive_mutex> held;
  if (HasKindMutex(kind)) {
    held = std::unique_lock(KindMutex(kind), std::try_to_lock);
    if (!held) {
      print_state_.build_list.clear();
      return kBusy;
    }
  }
  const int32_t output_id = kind == CommandKind::Async ? NextOutputId() : 0;
  SetState(kStateBusy);
  uint64_t job = 0;
  const int32_t rc = SendPacketList(station, print_state_.build_list, output_id, kind, -1, &job);
  if (IsAsync(kind)) return rc;
  if (kind == CommandKind::Poll) return WaitForStatusCompletion(rc, job, settings_.CommandTimeout);
  return WaitForCompletion(false, rc, kind, job, settings_.CommandTimeout);
}

int32_t CPOSPrinter::SendPacketList(int32_t station, PacketList& list, int32_t output_id, CommandKind kind, int index,
                                    uint64_t* job) {
  if (list.empty()) return kIllegal;
  const uint64_t j = BeginJob(kind);
  if (job) *job = j;
  const bool hold = IsAsync(kind) && pending_error_events_ > 0;
  CommandQueue& queue = hold ? RetryQueue : SendQueue;
  std::lock_guard lk(queue.Lock);
  // A raster row is as long as its station's line (300 dots are sent as 400).
  const StationSettings& width_of = station == ptr::kJournal ? journal_ : station == ptr::kSlip ? slip_ : receipt_;
  const int32_t row = width_of.LineWidth == 300 ? 400 : width_of.LineWidth;
  uint32_t strip_mark = 0;
  int32_t rc = kSuccess;
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::vector<uint8_t>& packet = list[i];
    auto record = std::make_unique<CCommandRec>();
    record->Station = station;
    record->OutputId = output_id;
    record->Kind = kind;
    record->Job = j;
    record->Last = i + 1 == list.size();
    if (!packet.empty() && packet[0] != 0)
      record->Length = packet[0] + 1;
    else if (packet.size() > 1 && packet[1] != 0)
      record->Length = row + 2;
    else
      record->Length = 0;  // the end of a raster: a completion marker
    if (print_state_.dbcs_mode && kind == CommandKind::Async && packet.size() > 4 && packet[0] != 0 &&
        packet[2] == cmd::kStripImage) {
      const uint8_t stations = packet[4] & 0xE0;
      if (stations != 0 && stations != 0xA0 && stations != 0xE0) {
        const uint32_t strip = packet[4] & 0x1Fu;
        strip_mark = kKeepAfterAnswer | strip | (strip == 3 ? kFlushRetryOnAnswer : 0);
      }
    }
    record->Flags = strip_mark;
    if (strip_mark & kFlushRetryOnAnswer) strip_mark = 0;
    record->Buffer = std::move(packet);
    const int at = index < 0 ? -1 : index + static_cast<int>(i);
    rc = hold ? QueueRetryCommand(std::move(record), at) : QueueCommand(std::move(record), at);
  }
  list.clear();
  return rc;
}

}  // namespace opos::tqprtso
