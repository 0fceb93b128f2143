// The keylock reader thread and the two waits that it answers: GetKeyPosition and
// WaitForKeylockChange.
#include "framework/gen1/core/so_module.h"
#include "opos/keylock.h"
#include "opos/opos.h"
#include "so/TqKlkSO/keylock.h"
#include "so/common/wedge_keyboard/kbd_hook.h"

namespace opos::tqklkso {

namespace psync = platform::sync;
namespace kcmd = opos::tqkbdcmd;

namespace {

constexpr uint32_t kPositionRounds = 50;
constexpr uint32_t kPositionRoundMs = 100;

}  // namespace

int32_t CKeylock::ReadSharedPosition() {
  kcmd::HeldMutex held(position_mutex_.get());
  return static_cast<int32_t>(section_->Get(KeylockSection::KeyPosition));
}

// ------------------------------------------------------------------------------------------
// GetKeyPosition

int32_t CKeylock::GetKeyPosition() {
  KeylockSection& s = *section_;
  {
    kcmd::HeldMutex one_at_a_time(get_position_mutex_.get());
    kcmd::CKbdCmd::CommandLock command(cmd_);
    {
      std::lock_guard lk(key_mu_);
      PositionRequestBusy = true;
      answer_->reset();  // an answer meant for an earlier waiter
    }
    s.Set(KeylockSection::PositionPending, 1);
    cmd_.SendKeyboardCommand(16);
    trace_.TraceLong(trace_ids_[0], "LWat", 0);
    // An ordinary hook runs for the messages this thread removes; a low-level one as it pumps.
    const bool remove = s.Get(KeylockSection::LowLevel) == 0;
    psync::Waitable* objects[] = {answer_.get()};
    for (uint32_t i = 0; i < kPositionRounds; ++i)
      if (kcmd::PumpAndWait(objects, kPositionRoundMs, remove).acquired()) break;
    s.Set(KeylockSection::PositionPending, 0);
  }
  std::lock_guard lk(key_mu_);
  PositionRequestBusy = false;
  ack_->set();
  trace_.TraceLong(trace_ids_[0], "LWat", 1, key_position_);
  return key_position_;
}

// ------------------------------------------------------------------------------------------
// WaitForKeylockChange

int32_t CKeylock::WaitForKeylockChange(int32_t position, int32_t timeout) {
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (!device_enabled_) return SetResultCode(kDisabled);
  if (position < kKeyPositionAny || position > kPositionCount) return SetResultCode(kIllegal);
  std::unique_lock lk(key_mu_);
  if (position == key_position_) return SetResultCode(kSuccess);
  int32_t rc = kTimeout;
  if (timeout == 0) {
    if (position == kKeyPositionAny) rc = kSuccess;
  } else {
    KeylockWaitBusy = true;
    answer_->reset();
    int32_t previous = key_position_;
    lk.unlock();
    // The time-out is unsigned: -1 waits about 49 days.
    const uint32_t peek = static_cast<uint32_t>(settings_.PeekInterval);
    const uint32_t passes = static_cast<uint32_t>(timeout) / peek;
    psync::Waitable* objects[] = {answer_.get(), power_fail_.get()};
    for (uint32_t i = 0;; ++i) {
      const psync::WaitResult w = kcmd::PumpAndWait(objects, peek, true);
      if (w.acquired() && w.index == 1) {
        rc = kFailure;  // the power failed
        break;
      }
      if (w.acquired()) {
        lk.lock();
        if (key_position_ == position || (position == kKeyPositionAny && key_position_ != previous)) {
          rc = kSuccess;
          break;
        }
        previous = key_position_;
        ack_->set();  // the reader thread goes on to the next change
        lk.unlock();
      } else if (w.status == psync::WaitStatus::Failed) {
        rc = kFailure;
        break;
      }
      if (i == passes) break;
    }
    if (!lk.owns_lock()) lk.lock();
    KeylockWaitBusy = false;
  }
  // Under the lock with the busy mark: the reader thread waits for this after each change.
  ack_->set();
  lk.unlock();
  return SetResultCode(rc);
}

// ------------------------------------------------------------------------------------------
// The reader thread

// The owner looks at the section when the hook announces a write (the hook runs in its wait when
// this thread installed it); the others when the owner pulses the status event. Each notes the
// change count of what it waits for before it looks, so a change that comes while it is busy
// ends its next wait at once.
uint32_t CKeylock::KeylockReaderThread() {
  KeylockSection& s = *section_;
  psync::Event* written = SectionWritten();
  uint32_t written_changes = written->change_count();
  uint32_t status_changes = status_event_->change_count();
  ReaderPass(s);
  while (!reader_stop_) {
    bool took_over = false;
    if (HookOwner) {
      psync::Event::Change announced = written->changed_since(written_changes);
      psync::Waitable* objects[] = {wake_.get(), &announced};
      // An owner still without a hook tries again after PeekInterval.
      kcmd::PumpAndWait(objects, hook_ ? psync::kInfinite : static_cast<uint32_t>(settings_.PeekInterval), true);
    } else {
      // The owner claim comes free when its holder closes or its process dies.
      psync::Event::Change pulsed = status_event_->changed_since(status_changes);
      psync::Waitable* also[] = {wake_.get(), &pulsed};
      const psync::WaitResult w = owner_claim_->wait(psync::kInfinite, also);
      took_over = w.acquired() && w.index == 0;
      trace_.TraceLong(trace_ids_[0], "ITrd", 1, static_cast<int32_t>(w.index));
    }
    if (reader_stop_) break;
    written_changes = written->change_count();
    status_changes = status_event_->change_count();
    if (took_over || (HookOwner && !hook_)) TakeOver();
    ReaderPass(s);
  }
  trace_.TraceLong(trace_ids_[0], "IEnd", 0);
  return 0;
}

// With the owner claim held: the hook on this thread, whose waits then run it.
void CKeylock::TakeOver() {
  kcmd::HeldMutex held(hook_mutex_.get());
  hook_ = InstallKeylockHook(this);
  // Without a hook this object still owns the claim; it tries again at its next look.
  HookOwner = true;
}

void CKeylock::ReaderPass(KeylockSection& s) {
  const int32_t p = ReadSharedPosition();
  const bool owner = HookOwner;
  bool pulse = false, hand_over = false, report = false;
  {
    std::lock_guard lk(key_mu_);
    if (p == key_position_) {
      if (owner && s.Get(KeylockSection::PositionSeen) == 1) {
        s.Set(KeylockSection::PositionSeen, 0);
        if (PositionRequestBusy)
          answer_->set();
        else
          pulse = true;
      } else if (!owner && PositionRequestBusy) {
        answer_->set();
      }
    } else {
      s.Set(KeylockSection::PositionSeen, 0);
      trace_.TraceLong(trace_ids_[0], "ISts", 2, p, key_position_);
      key_position_ = p;
      if (KeylockWaitBusy || PositionRequestBusy) {
        // Reset and checked under the lock the waiter clears its mark under.
        ack_->reset();
        answer_->set();
        hand_over = true;
      }
      report = device_enabled_ && !KeylockWaitBusy;
      pulse = owner;
    }
  }
  if (hand_over) {
    psync::Waitable* objects[] = {ack_.get(), wake_.get()};
    kcmd::PumpAndWait(objects, psync::kInfinite, true);
    if (reader_stop_) return;
  }
  if (report) QueueStatusUpdate(p);
  if (s.Get(KeylockSection::FirmwareComplete) == 1) {
    if (FirmwareRequestBusy)
      answer_->set();
    else if (owner)
      pulse = true;
  }
  if (pulse) {
    trace_.TraceLong(trace_ids_[0], "IPls", 3, p, static_cast<int32_t>(s.Get(KeylockSection::LastWParam)),
                     static_cast<int32_t>(s.Get(KeylockSection::LastLParam)));
    status_event_->pulse();
  }
}

}  // namespace opos::tqklkso
