// The receive path: the scanner that cuts frames out of the received bytes, the dispatcher that
// acts on the keyboard's answers and hands its own frames to the connections, and the slot
// layouts of the keyboard models.
#include <cstring>

#include "po/TqPKbdPO/kbd_comm.h"

namespace opos::tqpkbdpo {

namespace {

constexpr uint8_t kStx = 0x02;
constexpr std::size_t kMinReceived = 6;
constexpr std::size_t kMaxReceived = 116;

bool SumsToZero(std::string_view frame) {
  uint8_t sum = 0;
  for (char c : frame) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  return sum == 0;
}

}  // namespace

KbdScan CRKbdComm::Scan(std::string& buffer) {
  KbdScan out;
  if (buffer.size() < 3) return out;
  std::size_t i = 0;
  while (i < buffer.size()) {
    if (static_cast<uint8_t>(buffer[i]) != kStx) {
      ++i;
      continue;
    }
    if (i + 1 >= buffer.size()) {
      // An STX without its length yet: kept for the next read.
      buffer.erase(0, i);
      return out;
    }
    const std::size_t length = static_cast<uint8_t>(buffer[i + 1]);
    if (length < kMinReceived || length > kMaxReceived) {
      ++i;
      continue;
    }
    if (buffer.size() - i < length) {
      if (i > 0) buffer.erase(0, i);
      return out;
    }
    const std::string_view frame = std::string_view(buffer).substr(i, length);
    const bool sums_match = SumsToZero(frame);
    bool accepted = sums_match;
    if (!accepted) {
      // A wrong check byte is taken (keyboards rely on it), except in an 8-byte frame with a
      // nonzero byte 6, which must carry the check of bytes 2 to 6 in byte 7.
      if (length == 8 && frame[6] != 0)
        accepted = Checksum(frame.substr(2, 5)) == static_cast<uint8_t>(frame[7]);
      else
        accepted = true;
      if (accepted) ++out.wrong_checksums;
    }
    if (accepted) {
      out.frames.emplace_back(frame);
      out.sums_match.push_back(sums_match);
      i += length;
    } else {
      ++i;
    }
  }
  buffer.clear();
  return out;
}

bool CRKbdComm::Receive(std::string_view bytes, bool more_queued) {
  KbdScan scan;
  {
    std::lock_guard lock(receive_mu_);
    receive_.append(bytes.data(),
                    std::min(bytes.size(), kReceiveBufferSize - std::min(receive_.size(), kReceiveBufferSize)));
    if (more_queued) {
      if (++read_passes_ > kMaxReadPasses || receive_.size() >= kReceiveBufferSize) {
        Trace("PPRG", 1, static_cast<int32_t>(receive_.size()));
        receive_.clear();
        read_passes_ = 0;
        return true;
      }
    } else {
      read_passes_ = 0;
    }
    scan = Scan(receive_);
  }
  if (scan.wrong_checksums > 0) Trace("PSum", 1, scan.wrong_checksums);
  for (std::size_t i = 0; i < scan.frames.size(); ++i) DispatchFrame(std::move(scan.frames[i]), scan.sums_match[i]);
  return false;
}

std::size_t CRKbdComm::Buffered() const {
  std::lock_guard lock(receive_mu_);
  return receive_.size();
}

void CRKbdComm::DropPartial() {
  std::size_t had = 0;
  {
    std::lock_guard lock(receive_mu_);
    had = receive_.size();
    receive_.clear();
    read_passes_ = 0;
  }
  if (had == 0) return;
  (void)port_.Purge(platform::serial::kPurgeRxAbort | platform::serial::kPurgeRxClear);
  Trace("PPRG", 1, static_cast<int32_t>(had));
}

// ---------------------------------------------------------------------------------------------
// Dispatch

void CRKbdComm::DeliverLocked(KbdConnection& entry, const std::string& frame) {
  if (!entry.queue || !entry.lock) return;
  {
    std::lock_guard lock(*entry.lock);
    entry.queue->push_back(std::make_unique<KbdFrameRecord>(frame));
  }
  if (entry.event) entry.event->set();
}

void CRKbdComm::SetPositionLocked(int32_t position) {
  keylock_position_ = position;
  if (key_position_) std::memcpy(key_position_->data(), &position, 4);
  if (key_lock_) key_lock_->pulse();
}

void CRKbdComm::DispatchFrame(std::string frame, bool sums_match) {
  if (frame.size() < kMinReceived) return;
  int32_t slot = static_cast<uint8_t>(frame[2]);
  if (slot == 6) slot = 1;
  std::lock_guard lock(slot_lock_);
  if (slots_.size() < kSlotCount) return;
  if (frame[3] != 0)
    DispatchAnswer(frame, slot, sums_match);
  else
    DispatchUnsolicited(frame, slot);
}

void CRKbdComm::DispatchAnswer(std::string& frame, int32_t slot, bool sums_match) {
  const auto status = static_cast<uint8_t>(frame[4]);
  const auto length = static_cast<int32_t>(frame.size());
  bool busy_changed = false;
  if (busy_) {
    const bool was = busy_->wait(0).acquired();
    const bool now = status == kStatusOffline;
    busy_changed = was != now;
    if (now)
      busy_->set();
    else
      busy_->reset();
  }
  if (status == kStatusSequence)
    ++repeat_9a_;
  else
    repeat_9a_ = 0;
  if (status != kStatusAccepted && status != kStatusOffline) {
    if (status == kStatusSequence) {
      if (repeat_9a_ > 1 || model_kind == 12) sequence_ = static_cast<uint8_t>(frame[3]);
      if (repeat_9a_ < 6) (void)ResetKeyboard();
    } else if ((status == kStatusAbsentC8 || status == kStatusAbsent99) && sums_match) {
      const int32_t named = static_cast<uint8_t>(frame[2]);
      if (named >= kSlotKeys && named < kSlotCount && slots_[static_cast<std::size_t>(named)].present) {
        MarkAbsent(named);
        AskConfigurationAgain();
      }
    }
    return;
  }
  // The configuration answers change the slot layout: one that noise made is not taken.
  const bool configuration = length == 9 || length == 19 || length == 26 || length == 27 || length == 35 ||
                             (length == 11 && configuration_requested_ && !configuration_known_);
  if (configuration && !sums_match) {
    Trace("xCfg", 1, length);
    // An answer that was awaited is asked for again, or the link would wait for it in vain; a
    // few times only, for a keyboard whose every answer fails its check.
    if (configuration_requested_ && !configuration_known_ && configuration_retries_ < kConfigurationRetries) {
      ++configuration_retries_;
      (void)RequestConfiguration();
    }
    return;
  }
  if (busy_changed) ApplyOnUpLink();
  switch (length) {
    case 6:
      if (ras_ack_pending_.exchange(false) && set_ras_) set_ras_->set();
      break;
    case 7: {
      if (slot != kSlotLink) break;
      const auto value = static_cast<uint8_t>(frame[5]);
      int32_t position = 0;
      if (keylock_kind_ == 128) {
        if (value > 5) break;
        position = value + 1;
        frame[5] = static_cast<char>(position);
      } else if (keylock_kind_ != 255) {
        if (value < 1 || value > 4) break;
        position = value;
      } else {
        break;
      }
      SetPositionLocked(position);
      if (slots_[kSlotKeylock].present)
        for (KbdConnection& e : slots_[kSlotKeylock].entries)
          if (e.in_use && e.queue) DeliverLocked(e, frame);
      break;
    }
    case 12:
    case 23:
    case 32:
    case 34:
      DeliverToRequester(frame);
      break;
    case 11:
      if (configuration_requested_ && !configuration_known_) {
        Trace("dCfg", 3, 0, 0, 0);
        ApplyConfiguration(frame, length);
      } else {
        DeliverToRequester(frame);
      }
      break;
    case 9:
    case 19:
    case 26:
    case 27:
    case 35:
      ApplyConfiguration(frame, length);
      break;
    default:
      break;
  }
}

void CRKbdComm::ApplyConfiguration(const std::string& frame, int32_t length) {
  // A change of the reader's kind on a link whose configuration was known is asked about again.
  const bool was_known = configuration_known_ && !layout_assumed_;
  const int32_t reader_before = reader_kind_;
  auto present = [&](int32_t slot, int32_t kind) {
    KbdSlot& s = slots_[static_cast<std::size_t>(slot)];
    // A slot that comes back is on again when its connections are: they still take it so.
    if (!s.present) s.enabled = AnyKeylockEnabled(s.entries) ? 1 : 0;
    s.present = true;
    s.kind = kind;
  };
  if (length == 27 || length == 35) {
    model_kind = 128;
    reader_kind_ = 128;
    keylock_kind_ = 128;
    for (int32_t slot = kSlotKeys; slot <= kSlotBuzzer; ++slot) present(slot, 128);
    SetPositionLocked(1);
    if (length == 35) present(kSlotSub5, 128);
  } else {
    const int32_t model = static_cast<uint8_t>(frame[5]);
    model_kind = model;
    present(kSlotKeys, model);
    present(kSlotBuzzer, model);
    reader_kind_ = static_cast<uint8_t>(frame[8]);
    if (reader_kind_ == 255)
      MarkAbsent(kSlotReader);
    else
      present(kSlotReader, reader_kind_);
    if (length == 9) {
      keylock_kind_ = 1;
      present(kSlotKeylock, model);
    } else {
      keylock_kind_ = static_cast<uint8_t>(frame[9]);
      if (keylock_kind_ == 255) {
        MarkAbsent(kSlotKeylock);
      } else {
        present(kSlotKeylock, keylock_kind_);
        SetPositionLocked(1);
      }
      MarkAbsent(kSlotSub5);
      slots_[kSlotSub5].kind = 255;
    }
    if (length == 11) {
      MarkAbsent(kSlotSub6);
      slots_[kSlotSub6].kind = 255;
      extension_kind = 255;
      slot4_option_ = 0;
      slot6_option_ = 0;
      pending_ &= ~(kPendSlot4Option | kPendSlot6Option);
    }
  }
  configuration_known_ = true;
  configuration_retries_ = 0;
  (void)RestoreSettings();
  layout_assumed_ = false;
  if (config_event_) config_event_->set();
  if (was_known && reader_kind_ != reader_before) AskConfigurationAgain();
}

void CRKbdComm::AskConfigurationAgain() {
  Trace("PCfg", 0);
  // Not known until the answer: a link that is down now asks when it comes up.
  configuration_known_ = false;
  (void)RequestConfiguration();
}

void CRKbdComm::DispatchUnsolicited(std::string& frame, int32_t slot) {
  if (slot > kSlotReader) return;
  const KbdSlot& s = slots_[static_cast<std::size_t>(slot)];
  if (!s.present || !s.enabled) return;
  switch (slot) {
    case kSlotLink:
      if (frame[4] != 0) {
        (void)ResetKeyboard();
      } else {
        bool restore = false;
        {
          std::lock_guard lock(link_mu_);
          // Marked before the link-ready event wakes an Open, which would ask a second time.
          if (!configuration_known_) configuration_requested_ = true;
          restore = LinkCameUp();
        }
        if (restore) {
          (void)RestoreSettings();
        } else {
          SetAllPending();
          (void)RequestConfiguration();
        }
      }
      break;
    case kSlotKeys:
    case kSlotReader:
      for (KbdConnection& e : slots_[static_cast<std::size_t>(slot)].entries)
        if (e.in_use && e.enabled && e.queue) {
          DeliverLocked(e, frame);
          break;
        }
      break;
    case kSlotKeylock: {
      const std::size_t length = frame.size();
      if (keylock_kind_ == 128)
        for (std::size_t i = 5; i + 1 < length; ++i) frame[i] = static_cast<char>(frame[i] + 1);
      const int32_t position = length >= 7 ? static_cast<uint8_t>(frame[length - 2]) : 0;
      if (position >= 1 && position <= 6) SetPositionLocked(position);
      for (KbdConnection& e : slots_[kSlotKeylock].entries)
        if (e.in_use && e.enabled && e.queue) DeliverLocked(e, frame);
      break;
    }
    default:
      break;
  }
}

void CRKbdComm::DeliverToRequester(const std::string& frame) {
  std::lock_guard lock(slot_lock_);
  const int32_t slot = requester_slot;
  const int32_t index = requester_connection;
  if (slot < 1 || slot > 6 || static_cast<std::size_t>(slot) >= slots_.size()) return;
  std::vector<KbdConnection>& entries = slots_[static_cast<std::size_t>(slot)].entries;
  if (index < 0 || static_cast<std::size_t>(index) >= entries.size()) return;
  KbdConnection& e = entries[static_cast<std::size_t>(index)];
  if (!e.in_use || !e.queue || !e.lock) return;
  if (slot != kSlotBuzzer) {
    DeliverLocked(e, frame);
    return;
  }
  // A tone connection takes its records as tone requests: this one carries the reply.
  auto carrier = std::make_unique<CToneCtrl>();
  carrier->data = frame;
  {
    std::lock_guard q(*e.lock);
    e.queue->push_back(std::move(carrier));
  }
  if (e.event) e.event->set();
}

void CRKbdComm::ApplyModelLayout() {
  std::lock_guard lock(slot_lock_);
  if (slots_.size() < kSlotCount) return;
  auto set = [&](int32_t slot, bool present, int32_t kind) {
    if (!present) {
      MarkAbsent(slot);
      slots_[static_cast<std::size_t>(slot)].kind = kind;
      return;
    }
    slots_[static_cast<std::size_t>(slot)].present = true;
    slots_[static_cast<std::size_t>(slot)].kind = kind;
  };
  const int32_t model = model_kind;
  switch (model) {
    case 12:
      set(kSlotKeys, true, 12);
      set(kSlotKeylock, true, 1);
      keylock_kind_ = 1;
      SetPositionLocked(1);
      set(kSlotReader, true, 1);
      reader_kind_ = 1;
      set(kSlotBuzzer, true, 12);
      set(kSlotSub5, true, 255);
      set(kSlotSub6, false, slots_[kSlotSub6].kind);
      slot4_option_ = 0;
      slot6_option_ = 0;
      break;
    case 13:
      set(kSlotKeys, true, 13);
      set(kSlotKeylock, false, slots_[kSlotKeylock].kind);
      set(kSlotReader, true, 3);
      reader_kind_ = 3;
      set(kSlotBuzzer, true, 13);
      set(kSlotSub5, true, 3);
      set(kSlotSub6, true, 3);
      extension_kind = 255;
      slot4_option_ = 0;
      slot6_option_ = 0;
      break;
    case 16:
      set(kSlotKeys, true, 16);
      set(kSlotKeylock, false, slots_[kSlotKeylock].kind);
      set(kSlotReader, true, 3);
      reader_kind_ = 3;
      set(kSlotBuzzer, true, 16);
      set(kSlotSub5, true, 3);
      set(kSlotSub6, false, slots_[kSlotSub6].kind);
      extension_kind = 4;
      break;
    case 32:
      set(kSlotKeys, true, 32);
      set(kSlotKeylock, true, 1);
      keylock_kind_ = 1;
      SetPositionLocked(1);
      set(kSlotReader, true, 3);
      reader_kind_ = 3;
      set(kSlotBuzzer, true, 32);
      set(kSlotSub5, false, slots_[kSlotSub5].kind);
      set(kSlotSub6, false, slots_[kSlotSub6].kind);
      extension_kind = 255;
      break;
    case 128:
      set(kSlotKeys, true, 128);
      set(kSlotKeylock, true, 128);
      keylock_kind_ = 128;
      SetPositionLocked(1);
      set(kSlotReader, true, 128);
      reader_kind_ = 128;
      set(kSlotBuzzer, true, 128);
      set(kSlotSub5, true, 128);
      break;
    default:
      return;
  }
  layout_assumed_ = true;
}

}  // namespace opos::tqpkbdpo
