// The slots and their connections, and the slot commands: enabling, response mode, logical
// reset, the card reader's tracks, the keylock request, the buzzer's key click and option, the
// extension unit's records and option, and the settings kept while the link was down.
#include <cstring>

#include "po/TqPKbdPO/kbd_comm.h"

namespace opos::tqpkbdpo {

int32_t CRKbdComm::CreateSlots() {
  std::lock_guard lock(slot_lock_);
  if (slots_created_) return 0;
  slots_.assign(kSlotCount, KbdSlot{});
  // The link itself is always there.
  slots_[kSlotLink].present = true;
  slots_[kSlotLink].enabled = 1;
  slots_created_ = true;
  return 0;
}

int32_t CRKbdComm::DeleteSlots() {
  std::lock_guard lock(slot_lock_);
  slots_.clear();
  slots_created_ = false;
  connection_count_ = 0;
  return 0;
}

KbdConnection* CRKbdComm::Entry(int32_t id) {
  const int32_t slot = ConnectionSlot(id), index = ConnectionIndex(id);
  if (slot < 1 || slot > 6 || static_cast<std::size_t>(slot) >= slots_.size()) return nullptr;
  std::vector<KbdConnection>& entries = slots_[static_cast<std::size_t>(slot)].entries;
  if (index < 0 || static_cast<std::size_t>(index) >= entries.size() ||
      !entries[static_cast<std::size_t>(index)].in_use)
    return nullptr;
  return &entries[static_cast<std::size_t>(index)];
}

const KbdConnection* CRKbdComm::Entry(int32_t id) const { return const_cast<CRKbdComm*>(this)->Entry(id); }

bool CRKbdComm::SlotPresent(int32_t slot) const {
  std::lock_guard lock(slot_lock_);
  return slot >= 0 && static_cast<std::size_t>(slot) < slots_.size() && slots_[static_cast<std::size_t>(slot)].present;
}

int32_t CRKbdComm::SlotKind(int32_t slot) const {
  std::lock_guard lock(slot_lock_);
  if (slot < 0 || static_cast<std::size_t>(slot) >= slots_.size()) return 255;
  return slots_[static_cast<std::size_t>(slot)].kind;
}

int32_t CRKbdComm::SlotEnabled(int32_t slot) const {
  std::lock_guard lock(slot_lock_);
  if (slot < 0 || static_cast<std::size_t>(slot) >= slots_.size()) return 0;
  return slots_[static_cast<std::size_t>(slot)].enabled;
}

void CRKbdComm::GetErrorCounter(int32_t slot, uint64_t* counter, bool* wrap) const {
  std::lock_guard lock(slot_lock_);
  *counter = 0;
  *wrap = false;
  if (slot < 0 || static_cast<std::size_t>(slot) >= slots_.size()) return;
  *counter = slots_[static_cast<std::size_t>(slot)].error_counter;
  *wrap = slots_[static_cast<std::size_t>(slot)].wrap;
}

void CRKbdComm::SetErrorCounter(int32_t slot, uint64_t counter) {
  std::lock_guard lock(slot_lock_);
  if (slot < 0 || static_cast<std::size_t>(slot) >= slots_.size()) return;
  slots_[static_cast<std::size_t>(slot)].error_counter = counter;
}

int32_t CRKbdComm::ConnectionCount() const {
  std::lock_guard lock(slot_lock_);
  return connection_count_;
}

int32_t CRKbdComm::KeylockPosition() const {
  std::lock_guard lock(slot_lock_);
  return keylock_position_;
}

int32_t CRKbdComm::ReaderKind() const {
  std::lock_guard lock(slot_lock_);
  return reader_kind_;
}

int32_t CRKbdComm::KeylockKind() const {
  std::lock_guard lock(slot_lock_);
  return keylock_kind_;
}

int32_t CRKbdComm::Tracks() const {
  std::lock_guard lock(slot_lock_);
  return tracks_;
}

void CRKbdComm::SetTracks(int32_t mask) {
  std::lock_guard lock(slot_lock_);
  tracks_ = mask;
}

uint32_t CRKbdComm::Pending() const {
  std::lock_guard lock(slot_lock_);
  return pending_;
}

void CRKbdComm::StoreKeyClick(bool on, int32_t pitch) {
  std::lock_guard lock(slot_lock_);
  key_click_on_ = on;
  key_click_pitch_ = pitch;
}

void CRKbdComm::SetAllPending() {
  pending_ |= kPendKeysEnable | kPendReaderEnable | kPendKeylockEnable | kPendKeylockRequest;
  if (model_kind != 128) pending_ |= kPendTracks | kPendKeyClick;
  if (extension_kind != 255) {
    pending_ |= kPendSlot4Option | kPendRecords | kPendSlot6Option;
    pending_records_ |= record_mask_;
  }
}

void CRKbdComm::MarkAbsent(int32_t slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= slots_.size()) return;
  KbdSlot& s = slots_[static_cast<std::size_t>(slot)];
  s.present = false;
  s.enabled = 0;
  switch (slot) {
    case kSlotKeys:
      pending_ &= ~kPendKeysEnable;
      break;
    case kSlotKeylock:
      pending_ &= ~(kPendKeylockEnable | kPendKeylockRequest);
      break;
    case kSlotReader:
      pending_ &= ~(kPendReaderEnable | kPendTracks);
      break;
    case kSlotBuzzer:
      pending_ &= ~(kPendKeyClick | kPendSlot4Option);
      break;
    case kSlotSub6:
      pending_ &= ~(kPendRecords | kPendSlot6Option);
      break;
    default:
      break;
  }
}

int32_t CRKbdComm::QueueFrame(int32_t id, int32_t length, int32_t slot, int32_t command, uint8_t d1, uint8_t d2) {
  std::string frame = MakeFrame(length, slot, command, d1, d2);
  if (frame.empty()) return opos::kFailure;
  return Write(id, std::move(frame));
}

// ---------------------------------------------------------------------------------------------
// Connections

int32_t CRKbdComm::AddConnection(int32_t slot, int32_t* id, KbdRecordQueue* queue, platform::sync::Event* event,
                                 std::mutex* lock) {
  std::lock_guard guard(slot_lock_);
  if (slot < 1 || slot > 6 || static_cast<std::size_t>(slot) >= slots_.size()) return opos::kFailure;
  KbdSlot& s = slots_[static_cast<std::size_t>(slot)];
  std::size_t index = 0;
  while (index < s.entries.size() && s.entries[index].in_use) ++index;
  if (index == s.entries.size()) s.entries.emplace_back();
  KbdConnection& e = s.entries[index];
  e = KbdConnection{};
  e.in_use = true;
  e.response = s.response;
  e.queue = queue;
  e.event = event;
  e.lock = lock;
  ++s.connection_count;
  ++connection_count_;
  *id = slot * 65536 + static_cast<int32_t>(index);
  return 0;
}

int32_t CRKbdComm::RemoveConnection(int32_t id, int32_t* remaining) {
  std::unique_lock guard(slot_lock_);
  KbdConnection* e = Entry(id);
  if (!e) {
    if (remaining) *remaining = connection_count_;
    return opos::kFailure;
  }
  const int32_t slot = ConnectionSlot(id);
  KbdSlot& s = slots_[static_cast<std::size_t>(slot)];
  int32_t result = 0;
  if (e->enabled) {
    // The slot stays on at the keyboard while another of its connections is enabled: a
    // connection that is enabled would otherwise get nothing more.
    e->enabled = false;
    s.enabled = AnyKeylockEnabled(s.entries) ? 1 : 0;
    if (s.enabled == 0) {
      // The last enabled connection is gone: the slot is disabled at the keyboard.
      e->enabled = true;
      guard.unlock();
      result = SetEnabled(id, false);
      guard.lock();
      e = Entry(id);
    }
  }
  if (e) {
    if (e->claimed && s.owner == id) s.owner = 0;
    *e = KbdConnection{};
    --s.connection_count;
    --connection_count_;
  }
  if (remaining) *remaining = connection_count_;
  return result;
}

int32_t CRKbdComm::Claim(int32_t id) {
  std::lock_guard guard(slot_lock_);
  KbdConnection* e = Entry(id);
  if (!e) return opos::kFailure;
  KbdSlot& s = slots_[static_cast<std::size_t>(ConnectionSlot(id))];
  if (e->claimed) {
    s.response = e->response;
    s.owner = id;
    return 0;
  }
  e->claimed = true;
  s.owner = id;
  if (s.response != e->response) {
    s.response = e->response;
    (void)SetResponseEnabled(id, e->response != 0);
  }
  return 0;
}

int32_t CRKbdComm::Release(int32_t id) {
  std::lock_guard guard(slot_lock_);
  KbdConnection* e = Entry(id);
  if (!e) return opos::kFailure;
  if (!e->claimed) return opos::kIllegal;
  e->claimed = false;
  KbdSlot& s = slots_[static_cast<std::size_t>(ConnectionSlot(id))];
  if (s.owner == id) s.owner = 0;
  return 0;
}

bool CRKbdComm::AnyKeylockEnabled(const std::vector<KbdConnection>& entries) {
  for (const KbdConnection& e : entries)
    if (e.in_use && e.enabled) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Slot commands

int32_t CRKbdComm::SetEnabled(int32_t id, bool value) {
  std::lock_guard guard(slot_lock_);
  const int32_t slot = ConnectionSlot(id);
  KbdConnection* e = Entry(id);
  if (!e || !slots_[static_cast<std::size_t>(slot)].present) return opos::kIllegal;
  KbdSlot& s = slots_[static_cast<std::size_t>(slot)];
  const uint32_t flag = slot == kSlotKeys      ? kPendKeysEnable
                        : slot == kSlotKeylock ? kPendKeylockEnable
                        : slot == kSlotReader  ? kPendReaderEnable
                                               : 0u;
  // Keys, keylock and card reader stay on at the keyboard while any of their connections is
  // enabled.
  const bool shared = slot >= kSlotKeys && slot <= kSlotReader;
  auto store = [&](bool v) {
    e->enabled = v;
    s.enabled = shared ? (AnyKeylockEnabled(s.entries) ? 1 : 0) : (v ? 1 : 0);
  };
  if (IsLinkDown()) {
    store(value);
    pending_ |= flag;
    return 0;
  }
  int32_t rc = 0;
  if (slot == kSlotReader && value && model_kind != 128) {
    // The reader's enable carries its tracks.
    rc = QueueFrame(kTrackId, 8, kSlotReader, 1, 1, static_cast<uint8_t>(tracks_));
  } else if (slot >= kSlotKeys && slot <= kSlotReader) {
    bool wire = value;
    {
      const bool was = e->enabled;
      e->enabled = value;
      wire = AnyKeylockEnabled(s.entries);
      e->enabled = was;
    }
    rc = QueueFrame(id, 7, slot, 1, wire ? 1 : 0);
    if (rc == 0 && slot == kSlotKeys && extension_kind != 255) {
      rc = QueueFrame(id, 7, kSlotSub6, 1, value ? 1 : 0);
      if (rc == 0) rc = QueueFrame(id, 7, kSlotSub6, 5, static_cast<uint8_t>(slot6_option_));
    }
  }
  if (rc == 0) {
    store(value);
    pending_ &= ~flag;
    // The reader's enable carries its tracks.
    if (slot == kSlotReader && value && model_kind != 128) pending_ &= ~kPendTracks;
  } else {
    store(false);
  }
  return rc;
}

int32_t CRKbdComm::SetResponseEnabled(int32_t id, bool value) {
  // A pending reset is awaited before the slot lock is taken: the link-up frame that ends it
  // is dispatched under that lock.
  const bool ready = IsLinkReady();
  std::lock_guard guard(slot_lock_);
  const int32_t slot = ConnectionSlot(id);
  KbdConnection* e = Entry(id);
  if (!e || !slots_[static_cast<std::size_t>(slot)].present) return opos::kIllegal;
  if (!ready) return opos::kNoHardware;
  const uint8_t v = value ? 1 : 0;
  int32_t rc = 0;
  if ((slot == kSlotSub5 || slot == kSlotSub6) && model_kind != 128)
    rc = QueueFrame(id, 8, kSlotSub5, 3, v, static_cast<uint8_t>(slot == kSlotSub5 ? 1 : 2));
  else
    rc = QueueFrame(id, 7, slot == kSlotSub6 ? kSlotSub5 : slot, 3, v);
  if (rc == 0 && slot == kSlotKeys && extension_kind != 255) rc = QueueFrame(id, 7, kSlotSub6, 3, v);
  if (rc == 0) {
    e->response = v;
    slots_[static_cast<std::size_t>(slot)].response = v;
  }
  return rc;
}

int32_t CRKbdComm::LogicalReset(int32_t id) {
  // A pending reset is awaited before the slot lock is taken: the link-up frame that ends it
  // is dispatched under that lock.
  const bool ready = IsLinkReady();
  std::lock_guard guard(slot_lock_);
  const int32_t slot = ConnectionSlot(id);
  if (!Entry(id) || !slots_[static_cast<std::size_t>(slot)].present) return opos::kIllegal;
  if (!ready) return opos::kNoHardware;
  if ((slot == kSlotSub5 || slot == kSlotSub6) && model_kind != 128)
    return QueueFrame(id, 7, kSlotSub5, 0, static_cast<uint8_t>(slot == kSlotSub5 ? 1 : 2));
  return QueueFrame(id, 6, slot == kSlotSub6 ? kSlotSub5 : slot, 0);
}

int32_t CRKbdComm::SetTracksToRead(int32_t mask) {
  std::lock_guard guard(slot_lock_);
  if (slots_.size() < kSlotCount || !slots_[kSlotReader].present) return opos::kIllegal;
  tracks_ = mask;
  if (model_kind == 128 || !slots_[kSlotReader].enabled) return 0;
  if (IsLinkDown()) {
    pending_ |= kPendTracks;
    return 0;
  }
  const int32_t rc = QueueFrame(kTrackId, 8, kSlotReader, 1, 1, static_cast<uint8_t>(mask));
  if (rc == 0) pending_ &= ~kPendTracks;
  return rc;
}

int32_t CRKbdComm::RequestKeylockPosition() {
  std::lock_guard guard(slot_lock_);
  if (slots_.size() < kSlotCount || !slots_[kSlotKeylock].present) return opos::kIllegal;
  if (IsLinkDown()) {
    pending_ |= kPendKeylockRequest;
    return 0;
  }
  const int32_t rc = QueueFrame(kKeylockRequestId, 6, kSlotLink, 4);
  if (rc == 0) pending_ &= ~kPendKeylockRequest;
  return rc;
}

int32_t CRKbdComm::SetKeyClick(bool on, int32_t pitch) {
  std::lock_guard guard(slot_lock_);
  if (slots_.size() < kSlotCount || !slots_[kSlotBuzzer].present || model_kind == 128) return opos::kIllegal;
  key_click_on_ = on;
  key_click_pitch_ = pitch;
  if (IsLinkDown()) {
    pending_ |= kPendKeyClick;
    return 0;
  }
  const int32_t rc = on ? QueueFrame(kKeyClickId, 8, kSlotBuzzer, 7, 1, PitchCode(pitch))
                        : QueueFrame(kKeyClickId, 7, kSlotBuzzer, 7, 0);
  if (rc == 0) pending_ &= ~kPendKeyClick;
  return rc;
}

int32_t CRKbdComm::SetSlot4Option(int32_t pitch) {
  std::lock_guard guard(slot_lock_);
  if (slots_.size() < kSlotCount || !slots_[kSlotBuzzer].present || (model_kind != 16 && model_kind != 48) ||
      extension_kind == 255)
    return opos::kIllegal;
  slot4_option_ = pitch;
  if (IsLinkDown()) {
    pending_ |= kPendSlot4Option;
    return 0;
  }
  const int32_t rc = pitch != 0 ? QueueFrame(kKeyClickId, 8, kSlotBuzzer, 8, 1, PitchCode(pitch))
                                : QueueFrame(kKeyClickId, 7, kSlotBuzzer, 8, 0);
  if (rc == 0) pending_ &= ~kPendSlot4Option;
  return rc;
}

namespace {

int LowestBit(uint8_t mask) {
  for (int n = 0; n < 8; ++n)
    if (mask & (1u << n)) return n;
  return -1;
}

}  // namespace

int32_t CRKbdComm::MergeRecords(int32_t mask, int32_t count, const uint8_t* records) {
  std::lock_guard guard(slot_lock_);
  if (slots_.size() < kSlotCount || !slots_[kSlotKeys].present || (model_kind != 16 && model_kind != 48) ||
      extension_kind == 255)
    return opos::kIllegal;
  for (int32_t i = 0; i < count && records; ++i) {
    const uint8_t* r = records + 9 * i;
    const int n = LowestBit(r[0]);
    if (n >= 0) std::memcpy(records_[n], r, 9);
  }
  record_mask_ |= mask;
  pending_records_ |= mask;
  return SendRecords(pending_records_);
}

int32_t CRKbdComm::SendRecords(int32_t mask) {
  std::lock_guard guard(slot_lock_);
  if (slots_.size() < kSlotCount || !slots_[kSlotBuzzer].present || (model_kind != 16 && model_kind != 48) ||
      extension_kind == 255)
    return opos::kIllegal;
  pending_records_ |= mask;
  if (pending_records_ != 0) pending_ |= kPendRecords;
  if (IsLinkDown() || (pending_records_ & 0xFF) == 0) return 0;
  int32_t rc = 0;
  for (int n = 0; n < 8; ++n) {
    if (!(pending_records_ & (1 << n))) continue;
    std::string frame = MakeFrame(15, kSlotSub6, 4);
    std::memcpy(frame.data() + 5, records_[n], 9);
    rc = Write(kKeyClickId, std::move(frame));
    if (rc != 0) break;
    // A record sent is no longer pending, nor are the others its mask names (an empty record
    // names none, and would otherwise be sent again after every write).
    pending_records_ &= ~((1 << n) | records_[n][0]);
  }
  if ((pending_records_ & 0xFF) == 0) pending_ &= ~kPendRecords;
  return rc;
}

int32_t CRKbdComm::ExchangeRecords(bool get, int32_t* mask, uint8_t (*records)[9]) {
  std::lock_guard guard(slot_lock_);
  if (slots_.size() < kSlotCount || !slots_[kSlotBuzzer].present || (model_kind != 16 && model_kind != 48) ||
      extension_kind == 255)
    return opos::kIllegal;
  if (get) {
    *mask = record_mask_;
    std::memcpy(records, records_, sizeof records_);
  } else {
    record_mask_ = *mask;
    std::memcpy(records_, records, sizeof records_);
  }
  return 0;
}

int32_t CRKbdComm::SetSlot6Option(int32_t value) {
  std::lock_guard guard(slot_lock_);
  if (slots_.size() < kSlotCount || !slots_[kSlotKeys].present || (model_kind != 16 && model_kind != 48) ||
      extension_kind == 255)
    return opos::kIllegal;
  slot6_option_ = value & record_mask_;
  if (IsLinkDown()) {
    pending_ |= kPendSlot6Option;
    return 0;
  }
  const int32_t rc = QueueFrame(kKeyClickId, 7, kSlotSub6, 5, static_cast<uint8_t>(slot6_option_));
  if (rc == 0) pending_ &= ~kPendSlot6Option;
  return rc;
}

int32_t CRKbdComm::KeylockOwner(bool restoring) const {
  const std::vector<KbdConnection>& entries = slots_[kSlotKeylock].entries;
  for (std::size_t i = entries.size(); i-- > 0;)
    if (entries[i].in_use && entries[i].enabled) return kSlotKeylock * 65536 + static_cast<int32_t>(i);
  return restoring ? kSlotKeylock * 65536 : 0;
}

int32_t CRKbdComm::RestoreSettings() {
  std::lock_guard guard(slot_lock_);
  if (IsLinkDown()) return opos::kNoHardware;
  if (slots_.size() < kSlotCount) return 0;
  for (int32_t slot = 1; slot <= 6; ++slot) {
    KbdSlot& s = slots_[static_cast<std::size_t>(slot)];
    if (!s.present || s.connection_count == 0) continue;
    int32_t id = s.owner;
    if (id == 0) id = slot == kSlotKeylock ? KeylockOwner(true) : slot * 65536;
    // The slot's default identifier names its first entry when that one is free: take the
    // first entry in use instead, so that the command has a connection to run for.
    if (!Entry(id))
      for (std::size_t i = 0; i < s.entries.size(); ++i)
        if (s.entries[i].in_use) {
          id = slot * 65536 + static_cast<int32_t>(i);
          break;
        }
    if (slot != kSlotBuzzer) (void)SetResponseEnabled(id, s.response != 0);
    if (slot <= kSlotReader) {
      const bool enabled = slot == kSlotKeylock ? AnyKeylockEnabled(s.entries) : s.enabled != 0;
      KbdConnection* e = Entry(id);
      const bool entry_enabled = e ? e->enabled : false;
      (void)SetEnabled(id, enabled);
      if (e && slot != kSlotKeylock) e->enabled = entry_enabled && enabled;
    }
  }
  if (model_kind != 128) {
    if (slots_[kSlotReader].present && reader_kind_ != 255) (void)SetTracksToRead(tracks_);
    // The key click goes out again too: a keyboard that lost its power lost it.
    if (slots_[kSlotBuzzer].present) (void)SetKeyClick(key_click_on_, key_click_pitch_);
    if (extension_kind != 255) {
      (void)SetSlot4Option(slot4_option_);
      (void)SendRecords(record_mask_);
      (void)SetSlot6Option(slot6_option_);
    }
  }
  return 0;
}

int32_t CRKbdComm::ApplyPendingSettings() {
  std::lock_guard guard(slot_lock_);
  if (IsLinkDown()) return opos::kNoHardware;
  if (slots_.size() < kSlotCount || pending_ == 0) return 0;
  auto entry_of = [&](int32_t slot) {
    const KbdSlot& s = slots_[static_cast<std::size_t>(slot)];
    if (s.owner != 0) return s.owner;
    for (std::size_t i = 0; i < s.entries.size(); ++i)
      if (s.entries[i].in_use) return slot * 65536 + static_cast<int32_t>(i);
    return 0;
  };
  if (pending_ & kPendKeysEnable) {
    const int32_t id = entry_of(kSlotKeys);
    if (id == 0 || SetEnabled(id, slots_[kSlotKeys].enabled != 0) != 0) pending_ &= ~kPendKeysEnable;
  }
  if ((pending_ & kPendReaderEnable) && slots_[kSlotReader].present) {
    const int32_t id = entry_of(kSlotReader);
    if (id == 0 || SetEnabled(id, slots_[kSlotReader].enabled != 0) != 0) pending_ &= ~kPendReaderEnable;
  }
  if ((pending_ & kPendKeylockEnable) && slots_[kSlotKeylock].present) {
    const int32_t id = KeylockOwner(false);
    // With no keylock connection enabled there is nothing to switch on.
    if (id == 0 || SetEnabled(id, true) != 0) pending_ &= ~kPendKeylockEnable;
  }
  if ((pending_ & kPendKeylockRequest) && slots_[kSlotKeylock].present && slots_[kSlotKeylock].enabled)
    (void)RequestKeylockPosition();
  if (model_kind != 128) {
    if ((pending_ & kPendTracks) && slots_[kSlotReader].present) (void)SetTracksToRead(tracks_);
    if ((pending_ & kPendKeyClick) && slots_[kSlotBuzzer].present) (void)SetKeyClick(key_click_on_, key_click_pitch_);
  }
  if (extension_kind != 255) {
    if (pending_ & kPendSlot4Option) (void)SetSlot4Option(slot4_option_);
    if (pending_ & kPendRecords) (void)SendRecords(0);
    if (pending_ & kPendSlot6Option) (void)SetSlot6Option(slot6_option_);
  }
  return 0;
}

}  // namespace opos::tqpkbdpo
