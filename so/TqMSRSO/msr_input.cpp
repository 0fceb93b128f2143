// The input thread, from the hand-off buffer to the event queue.
//
// Woken by the hook's announcement of a record (in whichever process the hook ran), it takes one
// record at a time out of the shared section and runs ParseCardRecord on a copy: the record's blocks are split
// (bytes past the record read as 0, so no block reaches past the copy), the tracks not asked for
// are dropped, each kept track is checked (the shared track checks, so/common/track_checks),
// and one data or error record is queued. An error record is announced in front of the reads
// still waiting and logged. The same pass tells a firmware query waiting in ClaimDevice that
// the keyboard's answer is complete.
#include <algorithm>
#include <span>

#include "opos/msr.h"
#include "opos/opos.h"
#include "platform/eventlog/eventlog.h"
#include "so/TqMSRSO/messages.h"
#include "so/TqMSRSO/msr.h"
#include "so/common/track_checks/track_checks.h"
#include "so/common/wedge_keyboard/kbd_hook.h"

namespace opos::tqmsrso {

namespace psync = platform::sync;
namespace g1 = opos::gen1;
namespace kcmd = opos::tqkbdcmd;
namespace cm = opos::common;
using S = MsrSection;

namespace {

// Track identifiers of a block.
constexpr uint8_t kIso1 = 0x81;
constexpr uint8_t kIso2 = 0x82;
constexpr uint8_t kIso3 = 0x84;
constexpr uint8_t kJis2 = 0x88;

struct Block {
  uint8_t id = 0;
  uint32_t count = 0;  // data bytes
  std::string data;
};

// The longest track each identifier may carry.
uint32_t MaxBytes(uint8_t id) {
  switch (id) {
    case kIso1:
      return 79;
    case kIso2:
      return 40;
    case kIso3:
      return 107;
    default:
      return 72;
  }
}

int32_t CheckTrack(const Block& b) {
  if (b.count > MaxBytes(b.id)) return kExtendedMsrEnd;
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(b.data.data()), b.data.size());
  switch (b.id) {
    case kIso1:
      return cm::CheckIsoTrack1(bytes);
    case kIso2:
    case kIso3:
      return cm::CheckIsoTrack23(bytes);
    default:
      return cm::CheckJisTrack(bytes);
  }
}

}  // namespace

// ------------------------------------------------------------------------------------------
// The thread

uint32_t CMSR::InputThread(uint32_t changes) {
  std::array<uint8_t, kRecordSize> local{};
  psync::Event* written = SectionWritten();
  bool took = false;
  for (;;) {
    // A firmware answer is looked at before each wait: one that the hook completed before this
    // thread first noted the change count (it starts as the claim asks the keyboard) ends no wait.
    if (section_->Get(S::FirmwareComplete) == 1) firmware_answer_->set();
    // After a record, one moved up behind it is taken at once. Otherwise the thread sleeps until
    // the hook announces a record or a firmware answer; a record that waits unannounced (left
    // from before this claim) is taken within PeekInterval.
    const bool waiting = RecordWaiting();
    if (!took || !waiting) WaitForInput(written->changed_since(changes), waiting);
    if (input_stop_) break;
    // Noted before the section is looked at: a record the hook ends meanwhile ends the next wait.
    changes = written->change_count();
    uint32_t length = 0;
    took = TakeRecord(local, length);
    if (took) {
      trace_.TraceLong(trace_ids_[0], "IRcv", 1, static_cast<int32_t>(length));
      ParseCardRecord(local.data(), length);
      local.fill(0);
    }
  }
  trace_.TraceLong(trace_ids_[0], "IEnd", 0);
  return 0;
}

bool CMSR::RecordWaiting() const {
  return section_->Get(S::HandOffLength, std::memory_order_acquire) != 0 ||
         section_->Get(S::PendingLength, std::memory_order_acquire) != 0;
}

void CMSR::WaitForInput(psync::Event::Change announced, bool record_waiting) {
  psync::Waitable* wake[] = {input_wake_.get(), &announced};
  const uint32_t peek = settings_.PeekInterval;
  const uint32_t timeout = record_waiting ? peek : psync::kInfinite;
  if (hook_on_input_thread_) {
    // The hook runs inside this wait, and its announcement ends it.
    (void)kcmd::PumpAndWait(wake, timeout, true);  // what ended the wait does not matter
    return;
  }
  if (hook_owner_) {
    (void)psync::wait_any(wake, timeout);  // what ended the wait does not matter
    return;
  }
  if (!claimed_) {
    // Only while ClaimDevice is still deciding who installs the hook: looked at again shortly.
    (void)psync::wait_any(wake, peek);
    return;
  }
  // Another object's hook serves this one: when its owner gives the claim up (released, or
  // died with its hook), this thread installs the hook at once.
  const psync::WaitResult w = owner_claim_->wait(timeout, wake);
  if (!w.acquired() || w.index != 0) return;
  if (input_stop_ || !TakeHookIfFree(true)) {
    owner_claim_->release();
    // No busy loop while no hook can be had: the next try comes after PeekInterval.
    (void)input_wake_->wait(peek);
  }
}

bool CMSR::TakeRecord(std::array<uint8_t, kRecordSize>& local, uint32_t& length) {
  const MsrSection& s = *section_;
  uint32_t waiting = s.Get(S::HandOffLength, std::memory_order_acquire);
  bool took = false;
  if (waiting != 0 && waiting != S::kTaking) {
    // Marked busy, so that neither the hook nor another input thread touches the buffer now.
    if (!s.Exchange(S::HandOffLength, waiting, S::kTaking)) return false;
    length = std::min(waiting, kRecordSize);
    for (uint32_t i = 0; i < length; ++i) local[i] = s.Byte(S::kHandOff + i);
    took = true;
  } else if (waiting == 0) {
    // A record left pending while the buffer was being emptied moves up now.
    if (s.Get(S::PendingLength, std::memory_order_acquire) == 0 || !s.Exchange(S::HandOffLength, 0, S::kTaking))
      return false;
  } else {
    return false;  // another input thread is at it
  }
  // While the hand-off buffer was full the hook kept the next record in the work buffer and
  // swallows every later one: that record moves up.
  const uint32_t pending = std::min(s.Get(S::PendingLength, std::memory_order_acquire), kRecordSize);
  if (pending != 0) {
    for (uint32_t i = 0; i < kRecordSize; ++i) s.SetByte(S::kHandOff + i, i < pending ? s.Byte(S::kWork + i) : 0);
    s.Set(S::HandOffLength, pending, std::memory_order_release);
    for (uint32_t i = 0; i < kRecordSize; ++i) s.SetByte(S::kWork + i, 0);
    s.Set(S::PendingLength, 0, std::memory_order_release);
  } else {
    for (uint32_t i = 0; i < kRecordSize; ++i) s.SetByte(S::kHandOff + i, 0);
    s.Set(S::HandOffLength, 0, std::memory_order_release);
  }
  return took;
}

// ------------------------------------------------------------------------------------------
// ParseCardRecord

void CMSR::ParseCardRecord(const uint8_t* record, uint32_t length) {
  ras_.IncCounter(0);
  if (!device_enabled_) return;
  // Behind the record everything reads as 0, however far a block's length says it reaches.
  const auto at = [&](std::size_t i) -> uint8_t { return i < length ? record[i] : 0; };
  Block blocks[3];
  std::size_t offset = 0;
  for (int i = 0; i < 3 && offset <= length; ++i) {
    Block& b = blocks[i];
    b.id = at(offset);
    b.count = at(offset + 1) / 2u;
    for (uint32_t k = 0; k < b.count; ++k) b.data += static_cast<char>(at(offset + 2 + k));
    trace_.TraceLong(trace_ids_[0], "ILen", 3, b.id, static_cast<int32_t>(b.count), at(offset + 2));
    offset += b.count + 2;
  }

  const int32_t tracks = card_.TracksToRead();
  const int32_t reader = card_.ReaderTracks();
  bool any = false;
  for (Block& b : blocks) {
    bool accepted = false;
    switch (b.id) {
      case kIso1:
        accepted = (tracks & kMsrTrack1) != 0;
        break;
      case kIso2:
        accepted = (tracks & kMsrTrack2) != 0;
        break;
      case kIso3:
        accepted = (tracks & kMsrTrack3) != 0;
        break;
      case kJis2:
        accepted = !((reader == 10 && (tracks & kMsrTrack1) == 0) || (reader == 11 && (tracks & kMsrTrack3) == 0));
        break;
      default:
        break;
    }
    if (!accepted) b = Block{};
    any = any || b.id != 0;
  }
  if (!any) {
    ReportReadError(cm::kNoTrackRead);
    return;
  }

  const int32_t behavior = settings_.Version_Behavior;
  int32_t results[3] = {};
  for (int i = 0; i < 3; ++i) {
    const Block& b = blocks[i];
    if (b.id == 0) continue;
    results[i] = b.count == 0 ? (behavior >= 1003 ? kFailure : kExtendedMsrStart) : CheckTrack(b);
  }
  trace_.TraceLong(trace_ids_[0], "IErr", 3, results[0], results[1], results[2]);

  auto rec = std::make_unique<CMsrEventRec>();
  rec->Type = g1::kDataEvent;
  rec->ResultCode = kExtended;
  rec->ErrorLocus = kLocusInput;
  rec->ErrorResponse = kResponseClear;
  for (int i = 0; i < 3; ++i) {
    const Block& b = blocks[i];
    if (b.id == 0) continue;
    // Slots: the ISO tracks by number; the JIS-II track in slot 3, on the default reader in slots
    // 1 and 4 both.
    int slots[2] = {0, 0};
    int32_t counter = 4;
    switch (b.id) {
      case kIso1:
        slots[0] = 1;
        counter = 1;
        break;
      case kIso2:
        slots[0] = 2;
        counter = 2;
        break;
      case kIso3:
        slots[0] = 3;
        counter = 3;
        break;
      default:
        slots[0] = reader == 10 ? 1 : 3;
        slots[1] = reader == 10 ? 4 : 0;
        break;
    }
    for (int slot : slots) {
      if (slot == 0) continue;
      if (results[i] == 0) {
        // A track given twice keeps its last block, and the length goes with it.
        rec->Value = cm::SetTrackByte(rec->Value, slot, b.count);
        rec->Tracks[static_cast<std::size_t>(slot - 1)] = b.data;
      } else {
        rec->ResultCodeExtended = cm::SetTrackByte(rec->ResultCodeExtended, slot,
                                                   static_cast<std::size_t>(behavior >= 1003 ? results[i] : kFailure));
      }
    }
    if (results[i] != 0) ras_.IncCounter(counter);
  }
  if (rec->ResultCodeExtended != 0) {
    rec->Type = g1::kErrorEvent;
    queue_.QueueInputDataNotice(cm::CMsrCard::InputDataNotice());
    ReportReadError(rec->ResultCodeExtended);
  }
  DoQueueEvent(std::move(rec));
}

void CMSR::ReportReadError(int32_t extended) {
  ras_.Report(1, static_cast<uint16_t>(platform::eventlog::EventType::error), MSG_READ_ERROR,
              cm::ReadErrorData(extended), {});
}

void CMSR::DoQueueEvent(std::unique_ptr<CMsrEventRec> record) {
  // The queue counts a data record itself, and switches the reader off for AutoDisable.
  if (card_.Count(*record) && record->Type != g1::kDataEvent) {
    co_.IncDataCount();
    if (queue_.AutoDisable()) AutoDisableDevice();
  }
  queue_.Queue(std::move(record));
}

// ------------------------------------------------------------------------------------------
// TracksToRead, delivery

int32_t CMSR::DoTracksToRead(int32_t value) {
  // Tracks the reader head cannot read alone, or together.
  const int32_t reader = card_.ReaderTracks();
  const bool refused = value < 1 || value > 15 || (value == kMsrTrack3 && (reader == 10 || reader == 3)) ||
                       (value == kMsrTrack1 && reader == 6) || (value == (kMsrTrack1 | kMsrTrack3) && reader == 7);
  if (refused) {
    ras_.ReportRaw(2, static_cast<uint16_t>(platform::eventlog::EventType::information), MSG_INVALID_TRACKS, {}, {});
    return kIllegal;
  }
  card_.StoreTracksToRead(value);
  if (!device_enabled_) return kSuccess;
  // The reader is told at once; the new value stays even when it could not be.
  return cmd_.SendLockedCommand(2, TrackMask()) == 0 ? kSuccess : kFailure;
}

cm::CMsrCard::Delivery CMSR::Delivery() {
  return {co_, queue_, state_, [this] { ClearInput(); }};
}

bool CMSR::DeliverRecord(g1::CEventRec& record) { return card_.Deliver(record, Delivery()); }

}  // namespace opos::tqmsrso
