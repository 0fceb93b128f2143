// CPowerComm: how a new status reaches every input thread and becomes status-update records,
// the warning timers of the port owner, and the shared settings.
//
// An announcement: whoever changed the status raises ChangeCount and, in the same hold of the
// status mutex, sets PendingAcks to the live input threads that are to take the change up (the
// presence group counts only the living, so a killed process is never waited for). It then sets
// the status-update event and sleeps until the last of them acknowledges (the acknowledged event)
// or 5 s have passed. A listener notes the event's change count before it looks at ChangeCount,
// so it misses neither an announcement that begins meanwhile nor one that an owner who died left
// standing, and it takes each ChangeCount up once.
#include <algorithm>
#include <limits>

#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "so/TqPowSO/power_comm.h"
#include "so/TqPowSO/power_messages.h"

namespace opos::tqpowso {

namespace psync = platform::sync;
namespace pt = platform::thread;

namespace {

// The acknowledgements of an announcement are waited for this long at most.
constexpr uint32_t kAnnounceMs = 5000;
constexpr uint64_t kNoDeadline = std::numeric_limits<uint64_t>::max();

constexpr int32_t Mark(const char (&m)[5]) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(m[0])) |
                              static_cast<uint32_t>(static_cast<uint8_t>(m[1])) << 8 |
                              static_cast<uint32_t>(static_cast<uint8_t>(m[2])) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(m[3])) << 24);
}

}  // namespace

int32_t CPowerComm::ChangeCount() const { return shared_ ? shared_->get(PowerLayout::ChangeCount) : 0; }

int32_t CPowerComm::CountChange(bool include_self) {
  shared_->add(PowerLayout::ChangeCount, 1);
  const auto live = static_cast<int32_t>(psync::Presence::count(kInputThreadGroup));
  shared_->set(PowerLayout::InputThreads, live);
  const int32_t others = std::max(include_self ? live : live - 1, 0);
  shared_->set(PowerLayout::PendingAcks, others);
  status_acked_->reset();
  return others;
}

void CPowerComm::NotifyStatusChange(int32_t others, bool from_input) {
  T("LPSU", 1, others);
  if (others > 0) {
    status_update_->set();
    // A closing owner does not wait out a slow listener.
    psync::Waitable* objects[] = {status_acked_.get(), input_stop_.get()};
    const psync::WaitResult w = psync::wait_any(std::span(objects, from_input ? 2 : 1), kAnnounceMs);
    status_update_->reset();
    if (w.status == psync::WaitStatus::Timeout) T("Tout", 0);
  }
  T("lPSU", 1, shared_->get(PowerLayout::PendingAcks));
}

void CPowerComm::AnnounceLocalChange(uint32_t set_bits, uint32_t clear_bits) {
  if (!shared_) return;
  int32_t others = 0;
  {
    psync::MutexLock status(*power_status_);
    shared_->set(PowerLayout::StatusFlags, static_cast<int32_t>((Flags() | set_bits) & ~clear_bits));
    others = CountChange(true);  // this process's input threads take it up too
  }
  NotifyStatusChange(others, false);
}

void CPowerComm::ProcessStatus(bool acknowledge) {
  T("LPIP", 1, Mark("Log1"));
  uint32_t a = 0;
  {
    psync::MutexLock status(*power_status_);
    a = Flags();
    const int32_t count = shared_->get(PowerLayout::ChangeCount);
    if (last_seen_ != count) {
      T("LPIP", 1, Mark("Log2"));
      last_seen_ = count;
      if (acknowledge && shared_->add(PowerLayout::PendingAcks, -1) <= 0) status_acked_->set();
    }
  }
  T("ISt1", 1, static_cast<int32_t>(a));
  // The reply to the opener's status request is the opener's alone: its link is the owner.
  if (is_port_owner_ && shared_->exchange(PowerLayout::OpenResponsePending, 0) == 1) {
    T("LPIP", 1, Mark("Log3"));
    {
      psync::MutexLock status(*power_status_);
      UPSChargeState = (a & kBatteryLow) != 0 ? 8 : 1;
    }
    shared_->set(PowerLayout::LastFlags, static_cast<int32_t>(a));
    LastReported = static_cast<int32_t>(a);
    open_response_->set();
    return;
  }
  if (ClaimWaiting && (a & kAcFail) != 0) claim_power_fail_->set();
  shared_->set(PowerLayout::LastFlags, static_cast<int32_t>(a));
  if (Mode == 0) {
    if (!Enabled) return;
    T("LPIP", 1, Mark("Log4"));
    if (PowerNotify == 1) {
      if (!PowerFailReported && (a & kAcFail) != 0) {
        PowerFailReported = true;
        { psync::MutexLock watched(*watched_); }  // a port hand-over in progress ends first
        SetSharedPowerState(kPowerOff);
        QueueStatusEvent(kPowerOff);
      } else if (PowerFailReported && (a & kAcFail) == 0) {
        PowerFailReported = false;
        SetSharedPowerState(kPowerOnline);
        QueueStatusEvent(kPowerOnline);
      }
    }
    if ((CapUPSChargeState & 8) != 0 && (a & kBatteryLow) != 0 && UPSChargeState == 1) {
      SetLockedUPSChargeState(8);
      QueueStatusEvent(14);  // UPS critical
    } else if ((CapUPSChargeState & 1) != 0 && (a & kBatteryLow) == 0 && UPSChargeState == 8) {
      SetLockedUPSChargeState(1);
      QueueStatusEvent(11);  // UPS full
    }
    T("LPIP", 1, Mark("Log5"));
    return;
  }
  const auto m = static_cast<int32_t>(a & static_cast<uint32_t>(StatusMask.load()));
  if (m != LastReported) {
    T("ISt2", 2, m, LastReported);
    LastReported = m;
    QueueStatusEvent(m);
  }
  T("LPIP", 1, Mark("Log7"));
}

void CPowerComm::QueueStatusEvent(int32_t value) {
  if (!Enabled) return;
  if (EventTarget) EventTarget->QueueStatusRecord(value);
}

// ------------------------------------------------------------------------------------------
// The warning timers (port owner)

uint32_t CPowerComm::TimerThread() {
  T("MWth", 0);
  // Deadlines in 64-bit milliseconds: the 32-bit tick's wraps are counted as they pass, and the
  // thread looks at the tick at least every 24 days, so none goes unnoticed.
  uint32_t last_tick = platform::clock::tick_count();
  uint64_t wraps = 0;
  const auto now64 = [&] {
    const uint32_t t = platform::clock::tick_count();
    if (t < last_tick) wraps += uint64_t{1} << 32;
    last_tick = t;
    return wraps + t;
  };
  uint64_t power_fail = kNoDeadline, battery_low = kNoDeadline;
  for (;;) {
    const uint64_t now = now64();
    const bool pf_start = power_fail_start_->wait(0).acquired();
    const bool bl_start = battery_low_start_->wait(0).acquired();
    {
      std::lock_guard lk(timer_lock_);
      if (timer_stop_) break;
    }
    if (pf_start) {
      power_fail_start_->reset();
      const int32_t seconds = WarningSeconds(Warning::PowerFail);
      if (seconds >= 0) power_fail = now + 1000 * static_cast<uint64_t>(seconds);
    }
    if (bl_start) {
      battery_low_start_->reset();
      const int32_t seconds = WarningSeconds(Warning::BatteryLow);
      if (seconds >= 0) battery_low = now + 1000 * static_cast<uint64_t>(seconds);
    }
    const uint64_t t = now64();
    if (power_fail != kNoDeadline && t >= power_fail) {
      T("MWth", 1, 1);
      warning_expired_->set();
      power_fail = kNoDeadline;
    }
    if (battery_low != kNoDeadline && t >= battery_low) {
      T("MWth", 1, 2);
      warning_expired_->set();
      battery_low = kNoDeadline;
    }
    if (power_fail_stop_->wait(0).acquired()) {
      power_fail_stop_->reset();
      power_fail = kNoDeadline;
    }
    if (battery_low_stop_->wait(0).acquired()) {
      battery_low_stop_->reset();
      battery_low = kNoDeadline;
    }
    // Asleep until a timer starts or stops, or the nearest deadline.
    const uint64_t nearest = std::min(power_fail, battery_low);
    uint32_t timeout = psync::kInfinite;
    if (nearest != kNoDeadline) {
      const uint64_t at = now64();
      timeout = nearest <= at ? 0 : static_cast<uint32_t>(std::min<uint64_t>(nearest - at, 0x7FFFFFFF));
    }
    psync::Waitable* objects[] = {power_fail_start_.get(), battery_low_start_.get(), power_fail_stop_.get(),
                                  battery_low_stop_.get()};
    if (psync::wait_any(objects, timeout).status == psync::WaitStatus::Failed) pt::sleep_ms(1000);
  }
  T("mWth", 0);
  return 0;
}

void CPowerComm::StopTimerThread() {
  if (!timer_thread_) return;
  {
    std::lock_guard lk(timer_lock_);
    timer_stop_ = true;
  }
  power_fail_start_->set();
  battery_low_start_->set();
  power_fail_stop_->set();
  battery_low_stop_->set();
  pt::stop_resume_loop(timer_thread_);
  for (auto* e : {&power_fail_start_, &battery_low_start_, &power_fail_stop_, &battery_low_stop_}) (*e)->reset();
}

// ------------------------------------------------------------------------------------------
// Shared settings

psync::Mutex* CPowerComm::WarningMutex(Warning w) const {
  switch (w) {
    case Warning::PowerFail:
      return warning_pf_.get();
    case Warning::BatteryLow:
      return warning_bl_.get();
    case Warning::FanAlarm:
      return warning_fa_.get();
  }
  return nullptr;
}

namespace {
std::size_t WarningOffset(Warning w) {
  switch (w) {
    case Warning::PowerFail:
      return PowerLayout::PowerFailWarningSec;
    case Warning::BatteryLow:
      return PowerLayout::BatteryLowWarningSec;
    case Warning::FanAlarm:
      return PowerLayout::FanAlarmWarningSec;
  }
  return PowerLayout::FanAlarmWarningSec;
}
}  // namespace

int32_t CPowerComm::WarningSeconds(Warning w) {
  if (!shared_) return -1;
  psync::MutexLock lock(WarningMutex(w));
  return shared_->get(WarningOffset(w));
}

void CPowerComm::SetWarningSeconds(Warning w, int32_t seconds) {
  if (!shared_) return;
  psync::MutexLock lock(WarningMutex(w));
  shared_->set(WarningOffset(w), seconds);
}

int32_t CPowerComm::PowerFailDelayMs() {
  if (!shared_) return -1;
  psync::MutexLock lock(*power_fail_time_);
  return shared_->get(PowerLayout::PowerFailDelayMs);
}

void CPowerComm::SetPowerFailDelayMs(int32_t ms) {
  if (!shared_) return;
  psync::MutexLock lock(*power_fail_time_);
  shared_->set(PowerLayout::PowerFailDelayMs, ms);
}

uint32_t CPowerComm::StatusFlags() {
  if (!shared_) return 0;
  psync::MutexLock lock(*power_status_);
  return Flags();
}

int32_t CPowerComm::LastFlags() const { return shared_ ? shared_->get(PowerLayout::LastFlags) : 0; }

int32_t CPowerComm::SharedPowerState() {
  if (!shared_) return kPowerUnknown;
  psync::MutexLock lock(*power_status_);
  return shared_->get(PowerLayout::PowerState);
}

void CPowerComm::SetSharedPowerState(int32_t state, bool locked) {
  if (!shared_) return;
  psync::MutexLock lock(locked ? power_status_.get() : nullptr);
  shared_->set(PowerLayout::PowerState, state);
}

int32_t CPowerComm::LockedUPSChargeState() {
  psync::MutexLock lock(power_status_.get());
  return UPSChargeState;
}

void CPowerComm::SetLockedUPSChargeState(int32_t v) {
  psync::MutexLock lock(power_status_.get());
  UPSChargeState = v;
}

int32_t CPowerComm::IsFullBackup(int32_t* result) {
  const bool full = (StatusFlags() & kFullBackup) != 0;
  if (result) *result = full ? 1 : 0;
  return kSuccess;
}

CPowerComm::OpenReply CPowerComm::RequestOpenStatus(const std::function<void(bool owner)>& settings) {
  if (!shared_) return OpenReply::kSendFailed;
  psync::MutexLock watched(*watched_);
  const bool owner = is_port_owner_;
  if (settings) settings(owner);
  if (!owner) return OpenReply::kDone;
  // The event goes down before the flag goes up: a reply taken up in between (the answer to the
  // new owner's own request) may end the wait early, but the flag it used up must not leave this
  // wait without its event.
  open_response_->reset();
  shared_->set(PowerLayout::OpenResponsePending, 1);
  if (SendCommand(StatusRequestCommand()) != kSuccess) {
    shared_->set(PowerLayout::OpenResponsePending, 0);
    return OpenReply::kSendFailed;
  }
  if (!open_response_->wait(CommandTimeout).acquired()) {
    shared_->set(PowerLayout::OpenResponsePending, 0);
    return OpenReply::kNoReply;
  }
  return OpenReply::kDone;
}

}  // namespace opos::tqpowso
