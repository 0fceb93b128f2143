// The engine's slots and connections, and the way a record goes back to its connection: queued,
// written, perhaps waiting for its completion reply, then delivered into the connection's queue.
#include <algorithm>
#include <cctype>

#include "opos/opos.h"
#include "po/TqUPrt1PO/escp_comm.h"

namespace opos::tquprt1po {

namespace ps = platform::serial;

std::string_view KindName(int32_t kind) {
  static constexpr std::string_view kNames[kKindCount] = {"FTP", "PRT", "DSP", "DR1", "DR2"};
  return kind >= 0 && kind < kKindCount ? kNames[kind] : std::string_view();
}

int32_t EventLogLevel(const std::optional<std::string>& text) {
  if (!text) return 0;
  const auto same = [&](std::string_view word) {
    return text->size() == word.size() && std::equal(word.begin(), word.end(), text->begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
  };
  if (same("Disable")) return 0;
  if (same("Enable")) return 1;
  return 2;
}

bool IsHoldingFailure(const CEscpCmd& r) {
  return (r.mode & kModeAsync) && r.record_class == kClassOutput && r.result != 0 &&
         !(r.result == kFailure && r.extended == kExtWriteAborted);
}

// ---- Records ------------------------------------------------------------------------------------

int32_t CEscpComm::Enqueue(EscpCmdPtr record) {
  if (!record) return 0;
  bool report = false;
  {
    std::lock_guard pending(pending_lock_);
    if (pending_.empty() && !(modem_ & ps::kMsDsrOn)) {
      std::lock_guard timers(timer_lock_);
      if (!dsr_timer_.running) {
        dsr_timer_.Start(static_cast<uint32_t>(std::max<int32_t>(offline_timeout_, 0)));
        report = true;
      }
    }
    pending_.push_back(std::move(record));
  }
  if (report) {
    Trace("pWc0", 1, static_cast<int32_t>(modem_.load()));
    Report(MSG_OFFLINE, "pWc0", {modem_.load()}, 24);
  }
  WakeWriter();
  return 0;
}

int32_t CEscpComm::CancelConnection(int32_t id) {
  const int32_t kind = IdKind(id), index = IdIndex(id);
  const auto mine = [&](const EscpCmdPtr& r) { return r->kind == kind && r->connection == index; };
  {
    std::lock_guard pending(pending_lock_);
    std::erase_if(pending_, mine);
  }
  std::lock_guard awaiting(awaiting_lock_);
  for (const EscpCmdPtr& r : awaiting_)
    if (mine(r) && r->HasMarker()) --marker_count_;
  std::erase_if(awaiting_, mine);
  return 0;
}

int32_t CEscpComm::CancelJob(int32_t kind, int32_t connection, int32_t output_id, int32_t station, int32_t mode,
                             EscpCmdQueue& results) {
  constexpr int32_t kJobBits = ~(kModeMarker | kModeJobEnd);
  const auto same_job = [&](const CEscpCmd& r) {
    return r.output_id == output_id && r.station == station && (r.mode & kJobBits) == (mode & kJobBits);
  };
  int32_t taken = 0;
  std::lock_guard awaiting(awaiting_lock_);
  bool job_ended = false;
  std::size_t i = 0;
  while (i < awaiting_.size()) {
    CEscpCmd& r = *awaiting_[i];
    if (r.kind != kind || r.connection != connection) return taken;  // another connection's: left as they are
    if (!job_ended && same_job(r)) {
      job_ended = (r.mode & kModeJobEnd) != 0;
      if (r.HasMarker()) --marker_count_;
      awaiting_.erase(awaiting_.begin() + static_cast<std::ptrdiff_t>(i));
      ++taken;
      continue;
    }
    ++i;
  }
  // The walk reached the end: what the connection still has waiting goes back, record by record.
  for (auto it = awaiting_.begin(); it != awaiting_.end();) {
    if ((*it)->kind == kind && (*it)->connection == connection) {
      if ((*it)->HasMarker()) --marker_count_;
      results.push_back(std::move(*it));
      it = awaiting_.erase(it);
      ++taken;
    } else {
      ++it;
    }
  }
  return taken;
}

int32_t CEscpComm::CancelAsyncOutput(int32_t kind, int32_t connection) {
  const auto doomed = [&](const EscpCmdPtr& r) {
    return r->kind == kind && r->connection == connection && (r->mode & kModeAsync) && !(r->mode & kModeKeep);
  };
  int32_t taken = 0;
  {
    std::lock_guard awaiting(awaiting_lock_);
    for (const EscpCmdPtr& r : awaiting_)
      if (doomed(r) && r->HasMarker()) --marker_count_;
    taken += static_cast<int32_t>(std::erase_if(awaiting_, doomed));
  }
  std::lock_guard pending(pending_lock_);
  taken += static_cast<int32_t>(std::erase_if(pending_, doomed));
  return taken;
}

int32_t CEscpComm::TakeFailedRecord(int32_t kind, int32_t connection, int32_t result, int32_t extended,
                                    EscpCmdQueue& results) {
  const auto waiting = [&](const EscpCmdPtr& r) {
    return r->kind == kind && r->connection == connection && (r->mode & (kModeSync | kModeCommand));
  };
  int32_t taken = 0;
  const auto take_first = [&](EscpCmdQueue& queue, bool awaiting) {
    auto it = std::find_if(queue.begin(), queue.end(), waiting);
    if (it == queue.end()) return;
    if (awaiting && (*it)->HasMarker()) --marker_count_;
    (*it)->result = result;
    (*it)->extended = extended;
    results.push_back(std::move(*it));
    queue.erase(it);
    ++taken;
  };
  {
    std::lock_guard awaiting(awaiting_lock_);
    take_first(awaiting_, true);
  }
  std::lock_guard pending(pending_lock_);
  take_first(pending_, false);
  return taken;
}

void CEscpComm::FinishCommand(EscpCmdPtr record, int32_t result, int32_t extended, bool immediate) {
  if (!record) return;
  if ((record->mode & (kModeImmediate | kModeForced)) || immediate || record->record_class != kClassOutput) {
    Deliver(std::move(record), result, extended);
    return;
  }
  std::lock_guard awaiting(awaiting_lock_);
  if (result != 0) {
    // The printer lost what it was given: everything that waits for a reply fails with it.
    if (marker_count_ > 0) {
      while (!awaiting_.empty()) {
        EscpCmdPtr r = std::move(awaiting_.front());
        awaiting_.pop_front();
        Deliver(std::move(r), result, extended);
      }
      marker_count_ = 0;
    }
    Deliver(std::move(record), result, extended);
    return;
  }
  if (marker_count_ > 0 || record->HasMarker()) {
    record->result = 0;
    record->extended = extended;
    if (record->HasMarker()) {
      EscpTimer wait;
      wait.Start(static_cast<uint32_t>(std::max<int32_t>(command_timeout_, 0)));
      record->start = wait.start;
      record->deadline = wait.deadline;
      ++marker_count_;
    }
    awaiting_.push_back(std::move(record));
    // A reply that came before this write was seen to end answers it now.
    if (stray_count_ > 0 && CompleteAwaitedLocked()) --stray_count_;
    return;
  }
  Deliver(std::move(record), 0, extended);
}

bool CEscpComm::CompleteAwaitedLocked() {
  bool completed = false;
  while (!awaiting_.empty()) {
    if (awaiting_.front()->HasMarker()) {
      if (completed) break;  // the next marker record waits for its own reply
      completed = true;
      --marker_count_;
    }
    EscpCmdPtr r = std::move(awaiting_.front());
    awaiting_.pop_front();
    const int32_t result = r->result, extended = r->extended;
    Deliver(std::move(r), result, extended);
  }
  return completed;
}

void CEscpComm::Deliver(EscpCmdPtr record, int32_t result, int32_t extended) {
  record->result = result;
  record->extended = extended;
  if (IsHoldingFailure(*record)) error_hold_ = true;
  std::lock_guard slots(slot_lock_);
  if (record->kind < 0 || record->kind >= static_cast<int32_t>(slots_.size())) return;
  EscpSlot& slot = slots_[static_cast<std::size_t>(record->kind)];
  if (!slot.active || record->connection < 0 || record->connection >= static_cast<int32_t>(slot.connections.size()))
    return;
  EscpConnection& c = slot.connections[static_cast<std::size_t>(record->connection)];
  if (!c.in_use || !c.queue || !c.lock) return;  // the connection went: the record goes with it
  {
    std::lock_guard queue(*c.lock);
    c.queue->push_back(std::move(record));
  }
  if (c.result_event) c.result_event->set();
}

std::size_t CEscpComm::PendingCount() const {
  std::lock_guard pending(pending_lock_);
  return pending_.size();
}

std::size_t CEscpComm::AwaitingCount() const {
  std::lock_guard awaiting(awaiting_lock_);
  return awaiting_.size();
}

int32_t CEscpComm::MarkerCount() const {
  std::lock_guard awaiting(awaiting_lock_);
  return marker_count_;
}

int32_t CEscpComm::StrayCount() const {
  std::lock_guard awaiting(awaiting_lock_);
  return stray_count_;
}

// ---- Slots and connections ----------------------------------------------------------------------

int32_t CEscpComm::CreateSlots() {
  std::lock_guard slots(slot_lock_);
  if (!slots_.empty()) return 0;
  slots_.resize(kKindCount);
  for (int32_t k = 0; k < kKindCount; ++k) slots_[static_cast<std::size_t>(k)].active = k != kKindDisplay;
  slots_[kKindFtp].enabled = 1;
  return 0;
}

int32_t CEscpComm::DeleteSlots() {
  std::lock_guard slots(slot_lock_);
  slots_.clear();
  connection_count_ = 0;
  receiver_ = -1;
  return 0;
}

EscpConnection* CEscpComm::FindConnectionLocked(int32_t id) {
  const int32_t kind = IdKind(id), index = IdIndex(id);
  if (id < 0 || kind >= static_cast<int32_t>(slots_.size())) return nullptr;
  EscpSlot& slot = slots_[static_cast<std::size_t>(kind)];
  if (index >= static_cast<int32_t>(slot.connections.size())) return nullptr;
  EscpConnection& c = slot.connections[static_cast<std::size_t>(index)];
  return c.in_use ? &c : nullptr;
}

const EscpConnection* CEscpComm::FindConnectionLocked(int32_t id) const {
  return const_cast<CEscpComm*>(this)->FindConnectionLocked(id);
}

int32_t CEscpComm::AddConnection(int32_t kind, platform::sync::Event* event, EscpCmdQueue* queue, std::mutex* lock,
                                 int32_t* id) {
  if (id) *id = 0;
  if (kind < kKindPrinter || kind > kKindDrawer2) return kFailure;
  std::lock_guard slots(slot_lock_);
  if (slots_.empty()) return kFailure;
  EscpSlot& slot = slots_[static_cast<std::size_t>(kind)];
  auto it =
      std::find_if(slot.connections.begin(), slot.connections.end(), [](const EscpConnection& c) { return !c.in_use; });
  if (it == slot.connections.end()) {
    if (slot.connections.size() >= 0x10000) return kFailure;
    it = slot.connections.insert(slot.connections.end(), EscpConnection{});
  }
  *it = EscpConnection{true, false, slot.response, false, event, lock, queue};
  ++slot.connection_count;
  ++connection_count_;
  if (id) *id = ConnectionId(kind, static_cast<int32_t>(it - slot.connections.begin()));
  return 0;
}

int32_t CEscpComm::RemoveConnection(int32_t id, int32_t* left) {
  std::lock_guard slots(slot_lock_);
  EscpConnection* c = FindConnectionLocked(id);
  if (!c) {
    if (left) *left = connection_count_;
    return kFailure;
  }
  EscpSlot& slot = slots_[static_cast<std::size_t>(IdKind(id))];
  if (c->enabled) (void)SetEnabledLocked(id, false);
  if (c->claimed) {
    c->claimed = false;
    slot.claimant = 0;
    if (IdKind(id) == kKindPrinter && receiver_ == IdIndex(id)) receiver_ = -1;
  }
  *c = EscpConnection{};
  --slot.connection_count;
  --connection_count_;
  if (left) *left = connection_count_;
  return 0;
}

int32_t CEscpComm::Claim(int32_t id) {
  bool response_changed = false;
  {
    std::lock_guard slots(slot_lock_);
    EscpConnection* c = FindConnectionLocked(id);
    if (!c) return kFailure;
    EscpSlot& slot = slots_[static_cast<std::size_t>(IdKind(id))];
    c->claimed = true;
    slot.claimant = id;
    if (slot.response != c->response) {
      slot.response = c->response;
      response_changed = true;
    }
    if (IdKind(id) == kKindPrinter) receiver_ = IdIndex(id);
  }
  // Outside the slot lock: it may wait for the printer, while the monitor thread takes status.
  if (response_changed) (void)SetResponseEnabled(id);
  return 0;
}

int32_t CEscpComm::Release(int32_t id) {
  std::lock_guard slots(slot_lock_);
  EscpConnection* c = FindConnectionLocked(id);
  if (!c) return kFailure;
  if (!c->claimed) return kIllegal;
  c->claimed = false;
  slots_[static_cast<std::size_t>(IdKind(id))].claimant = 0;
  if (IdKind(id) == kKindPrinter && receiver_ == IdIndex(id)) receiver_ = -1;
  return 0;
}

void CEscpComm::RecomputeDrawerSlotLocked(int32_t kind) {
  EscpSlot& slot = slots_[static_cast<std::size_t>(kind)];
  slot.enabled = std::any_of(slot.connections.begin(), slot.connections.end(),
                             [](const EscpConnection& c) { return c.in_use && c.enabled; })
                     ? 1
                     : 0;
}

int32_t CEscpComm::SetEnabledLocked(int32_t id, bool enabled) {
  EscpConnection* c = FindConnectionLocked(id);
  const int32_t kind = IdKind(id);
  if (!c || !slots_[static_cast<std::size_t>(kind)].active) return kIllegal;
  slots_[static_cast<std::size_t>(kind)].enabled = enabled ? 1 : 0;
  c->enabled = enabled;
  if (kind == kKindDrawer1 || kind == kKindDrawer2) RecomputeDrawerSlotLocked(kind);
  return 0;
}

int32_t CEscpComm::SetEnabled(int32_t id, bool enabled) {
  std::lock_guard slots(slot_lock_);
  return SetEnabledLocked(id, enabled);
}

int32_t CEscpComm::SetResponseEnabled(int32_t id) {
  {
    std::lock_guard slots(slot_lock_);
    if (!FindConnectionLocked(id) || !slots_[static_cast<std::size_t>(IdKind(id))].active) return kIllegal;
  }
  return WaitReady() ? 0 : kNoHardware;
}

int32_t CEscpComm::LogicalReset(int32_t id) { return SetResponseEnabled(id); }

int32_t CEscpComm::ConnectionCount() const {
  std::lock_guard slots(slot_lock_);
  return connection_count_;
}

bool CEscpComm::SlotActive(int32_t kind) const {
  std::lock_guard slots(slot_lock_);
  return kind >= 0 && kind < static_cast<int32_t>(slots_.size()) && slots_[static_cast<std::size_t>(kind)].active;
}

int32_t CEscpComm::SlotKindValue(int32_t kind) const {
  std::lock_guard slots(slot_lock_);
  return kind >= 0 && kind < static_cast<int32_t>(slots_.size()) ? slots_[static_cast<std::size_t>(kind)].kind_value
                                                                 : 0;
}

bool CEscpComm::AnyPrinterClaimed() const {
  std::lock_guard slots(slot_lock_);
  return !slots_.empty() && slots_[kKindPrinter].claimant != 0;
}

}  // namespace opos::tquprt1po
