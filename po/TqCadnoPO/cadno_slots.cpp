// The slots of the single cable, their connections, and the device commands on top of the write
// queue. Each command is one line queued like any other write; most then wait for the unit's
// acknowledgement line, which counts for the newest line written before it: a wait ends only
// with an acknowledgement that came after its own line went out, so one left over from an
// earlier command never ends it.
#include <algorithm>
#include <new>
#include <utility>

#include "platform/clock/clock.h"
#include "po/TqCadnoPO/cadno_comm.h"

namespace opos::tqcadnopo {

namespace pclock = platform::clock;

int32_t CCadnoComm::CreateSlots() {
  std::lock_guard lk(slot_lock_);
  if (slots_created_) return 0;
  try {
    slots_.assign(kSlotCount, CadnoSlotRecord{});
  } catch (const std::bad_alloc&) {
    return kFailure;
  }
  slots_[kSlotLine].present = true;
  slots_[kSlotLine].enabled = true;
  slots_created_ = true;
  return 0;
}

int32_t CCadnoComm::DestroySlots() {
  std::lock_guard lk(slot_lock_);
  slots_.clear();
  slots_created_ = false;
  return 0;
}

const CadnoConnection* CCadnoComm::FindConnection(int32_t id) const {
  const int32_t slot = ConnectionSlot(id);
  const int32_t index = ConnectionIndex(id);
  if (id < 0 || (slot != kSlotScanner && slot != kSlotScale) || slots_.size() <= static_cast<std::size_t>(slot))
    return nullptr;
  const auto& list = slots_[slot].connections;
  if (static_cast<std::size_t>(index) >= list.size()) return nullptr;
  return &list[index];
}

CadnoConnection* CCadnoComm::FindConnection(int32_t id) {
  return const_cast<CadnoConnection*>(std::as_const(*this).FindConnection(id));
}

int32_t CCadnoComm::RegisterConnection(int32_t slot, CadnoMessageQueue* queue, platform::sync::Event* queue_event,
                                       std::mutex* queue_lock, int32_t* id) {
  if (id) *id = 0;
  std::lock_guard lk(slot_lock_);
  if ((slot != kSlotScanner && slot != kSlotScale) || slots_.size() <= static_cast<std::size_t>(slot)) return kFailure;
  auto& list = slots_[slot].connections;
  auto it = std::find_if(list.begin(), list.end(), [](const CadnoConnection& c) { return !c.in_use; });
  if (it == list.end()) {
    try {
      list.emplace_back();
    } catch (const std::bad_alloc&) {
      return kFailure;
    }
    it = list.end() - 1;
  }
  *it = CadnoConnection{.in_use = true, .queue_event = queue_event, .queue_lock = queue_lock, .queue = queue};
  ++slots_[slot].connection_count;
  ++connection_count_;
  if (id) *id = slot * 65536 + static_cast<int32_t>(it - list.begin());
  return 0;
}

int32_t CCadnoComm::UnregisterConnection(int32_t id, int32_t* left) {
  std::lock_guard lk(slot_lock_);
  CadnoConnection* c = FindConnection(id);
  int32_t result = kFailure;
  if (c && c->in_use) {
    CadnoSlotRecord& slot = slots_[ConnectionSlot(id)];
    if (c->enabled) {
      c->enabled = false;
      slot.enabled = false;
    }
    if (c->claimed) ReleaseSlotLocked(id);
    c->in_use = false;
    c->queue = nullptr;
    c->queue_event = nullptr;
    c->queue_lock = nullptr;
    --slot.connection_count;
    --connection_count_;
    result = 0;
  }
  if (left) *left = connection_count_;
  return result;
}

int32_t CCadnoComm::ClaimSlot(int32_t id) {
  std::lock_guard lk(slot_lock_);
  CadnoConnection* c = FindConnection(id);
  if (!c || !c->in_use) return kFailure;
  if (!c->claimed) {
    c->claimed = true;
    reset_request = false;
  }
  return 0;
}

int32_t CCadnoComm::ReleaseSlotLocked(int32_t id) {
  CadnoConnection* c = FindConnection(id);
  if (!c || !c->in_use) return kFailure;
  if (!c->claimed) return kIllegal;
  c->claimed = false;
  return 0;
}

int32_t CCadnoComm::ReleaseSlot(int32_t id) {
  std::lock_guard lk(slot_lock_);
  return ReleaseSlotLocked(id);
}

bool CCadnoComm::SlotPresent(int32_t slot) const {
  std::lock_guard lk(slot_lock_);
  return slot >= 0 && static_cast<std::size_t>(slot) < slots_.size() && slots_[slot].present;
}

int32_t CCadnoComm::SlotKind(int32_t slot) const {
  std::lock_guard lk(slot_lock_);
  return slot >= 0 && static_cast<std::size_t>(slot) < slots_.size() ? slots_[slot].kind : 255;
}

void CCadnoComm::MarkSlotPresent(int32_t slot) {
  std::lock_guard lk(slot_lock_);
  if (slot < 0 || static_cast<std::size_t>(slot) >= slots_.size()) return;
  slots_[slot].present = true;
  slots_[slot].enabled = true;
}

bool CCadnoComm::PortLossPending(int32_t id) const {
  std::lock_guard lk(slot_lock_);
  const CadnoConnection* c = FindConnection(id);
  return c && c->in_use && c->port_lost;
}

bool CCadnoComm::TakePortLoss(int32_t id, bool* cts_on) {
  std::lock_guard lk(slot_lock_);
  CadnoConnection* c = FindConnection(id);
  if (!c || !c->in_use || !c->port_lost) return false;
  c->port_lost = false;
  if (cts_on) *cts_on = c->loss_cts_on;
  return true;
}

bool CCadnoComm::TakeLineLoss(int32_t id, bool* cts_was_on) {
  bool chosen_cts = false;
  const bool chosen = TakePortLoss(id, &chosen_cts);
  const bool cts = cts_flag;
  if (!chosen && cts && !write_error && !read_error) return false;
  // Chosen: CTS as the loss found it, whatever another connection's report has put back since.
  if (cts_was_on) *cts_was_on = chosen ? chosen_cts : cts;
  cts_flag = true;
  write_error = false;
  read_error = false;
  return true;
}

int32_t CCadnoComm::ConnectionCount() const {
  std::lock_guard lk(slot_lock_);
  return connection_count_;
}

void CCadnoComm::SetPairCommand(int pair, std::string text) {
  if (pair < 0 || pair > 3) return;
  std::lock_guard lk(pair_mu_);
  pairs_[pair].command = std::move(text);
}

void CCadnoComm::SetPairData(int pair, std::string text) {
  if (pair < 0 || pair > 3) return;
  std::lock_guard lk(pair_mu_);
  pairs_[pair].data = std::move(text);
}

int32_t CCadnoComm::PairIndex() const {
  std::lock_guard lk(pair_mu_);
  return pair_index_;
}

void CCadnoComm::SetPairIndex(int32_t index) {
  std::lock_guard lk(pair_mu_);
  pair_index_ = index;
}

bool CCadnoComm::ResetComplete() const {
  std::lock_guard lk(ack_mu_);
  return reset_complete_;
}

void CCadnoComm::SetResetComplete(bool complete) {
  {
    std::lock_guard lk(ack_mu_);
    reset_complete_ = complete;
  }
  ack_cv_.notify_all();
}

// ---- Acknowledgements ----------------------------------------------------------------------

CCadnoComm::AckWait CCadnoComm::WaitForAck(uint64_t sequence, bool end_on_power_failure, char* character) {
  const uint32_t start = pclock::tick_count();
  std::unique_lock lk(ack_mu_);
  for (;;) {
    if (ack_sequence_ >= sequence) {
      if (character) *character = ack_character_;
      return AckWait::Acknowledged;
    }
    if (end_on_power_failure && (power_failed_ || IsPowerFailed() != 0)) return AckWait::PowerFailed;
    const uint32_t spent = pclock::ticks_between(start, pclock::tick_count());
    if (spent >= kAckTimeoutMs) return AckWait::Timeout;
    ack_cv_.wait_for(lk, pclock::clock().real_duration(kAckTimeoutMs - spent));
  }
}

int32_t CCadnoComm::WaitAck(uint64_t sequence) {
  char c = 0;
  if (WaitForAck(sequence, false, &c) != AckWait::Acknowledged) return kTimeout;
  return c == '1' ? kFailure : 0;
}

int32_t CCadnoComm::SendAndWait(int32_t id, std::string_view line) {
  uint64_t sequence = 0;
  if (const int32_t r = QueueWrite(id, std::string(line), &sequence); r != 0) return r;
  return WaitAck(sequence);
}

int32_t CCadnoComm::ReplayPairs(int32_t id) {
  Pair pairs[4];
  {
    std::lock_guard lk(pair_mu_);
    std::copy(std::begin(pairs_), std::end(pairs_), std::begin(pairs));
  }
  for (const Pair& p : pairs) {
    if (p.command.empty() || p.data.empty()) continue;
    if (const int32_t r = SendAndWait(id, p.command); r != 0) return r;
    if (const int32_t r = SendAndWait(id, p.data); r != 0) return r;
  }
  return 0;
}

// ---- Device commands -----------------------------------------------------------------------

int32_t CCadnoComm::SetSlotEnabled(int32_t id, bool enable) {
  const int32_t slot = ConnectionSlot(id);
  {
    std::lock_guard lk(slot_lock_);
    CadnoConnection* c = FindConnection(id);
    if (!c || !c->in_use || !slots_[slot].present) return kIllegal;
    // Nothing can go out now: the flags change, and the device learns of it at its next reset.
    if (slot == kSlotScale || CannotWriteNow()) {
      slots_[slot].enabled = enable;
      c->enabled = enable;
      return 0;
    }
  }
  int32_t result = 0;
  try {
    uint64_t sequence = 0;
    result = QueueWrite(id, std::string(enable ? kEnableLine : kDisableLine), &sequence);
    // The enable and disable lines take any acknowledgement; a power failure ends the wait with
    // the queueing result.
    if (result == 0 && WaitForAck(sequence, true, nullptr) == AckWait::Timeout) result = kTimeout;
    if (result == 0 && enable) {
      if (const int32_t r = ReplayPairs(id); r != 0) return r;  // the flags stay as they were
    }
  } catch (const std::bad_alloc&) {
    result = kFailure;
  }
  if (result != 0) enable = false;
  std::lock_guard lk(slot_lock_);
  if (CadnoConnection* c = FindConnection(id); c && c->in_use) {
    slots_[slot].enabled = enable;
    c->enabled = enable;
  }
  return result;
}

int32_t CCadnoComm::SendRaw(int32_t id, std::string_view text, int32_t count) {
  // The slot lock is held to the end, so that no received line is routed before the device has
  // answered the command.
  std::lock_guard lk(slot_lock_);
  CadnoConnection* c = FindConnection(id);
  if (!c || !c->in_use || !slots_[ConnectionSlot(id)].present) return kIllegal;
  if (count < 0) return kIllegal;
  uint64_t sequence = 0;
  int32_t result;
  try {
    const std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(count), kMaxRecord, text.size()});
    std::string record(text.substr(0, n));
    record.resize(static_cast<std::size_t>(count), '\0');  // a count beyond 125 is refused by the queue
    result = QueueWrite(id, std::move(record), &sequence);
  } catch (const std::bad_alloc&) {
    return kFailure;
  }
  if (result != 0) return result;
  char character = 0;
  switch (WaitForAck(sequence, true, &character)) {
    case AckWait::Acknowledged:
      return character == '1' ? kFailure : result;
    case AckWait::PowerFailed:
      return result;
    case AckWait::Timeout:
      break;
  }
  return kTimeout;
}

int32_t CCadnoComm::ResetDevice(int32_t id, bool reenable) {
  try {
    if (QueueWrite(id, std::string(kResetLine)) == 0) power_fail_latch = 0;
    platform::thread::sleep_ms(kResetPauseMs);
    if (reenable) {
      if (const int32_t r = SendAndWait(id, kEnableLine); r != 0) return r;
      if (const int32_t r = ReplayPairs(id); r != 0) return r;
    }
  } catch (const std::bad_alloc&) {
    return kFailure;
  }
  SetResetComplete(true);
  return 0;
}

void CCadnoComm::SendStatusRequest(int32_t id) {
  try {
    (void)QueueWrite(id, std::string(kStatusRequest));
  } catch (const std::bad_alloc&) {
    return;
  }
  const uint32_t start = pclock::tick_count();
  std::unique_lock lk(ack_mu_);
  for (;;) {
    if (reset_complete_) return;
    const uint32_t spent = pclock::ticks_between(start, pclock::tick_count());
    if (spent >= kStatusRequestMs) return;
    ack_cv_.wait_for(lk, pclock::clock().real_duration(kStatusRequestMs - spent));
  }
}

}  // namespace opos::tqcadnopo
