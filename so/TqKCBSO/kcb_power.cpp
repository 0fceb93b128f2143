#include "so/TqKCBSO/kcb_power.h"

#include <algorithm>
#include <cstring>

#include "platform/clock/clock.h"
#include "so/TqKCBSO/kcb_link.h"

namespace opos::tqkcbso {

namespace psync = platform::sync;
namespace pt = platform::thread;

namespace {

constexpr uint32_t kNoCandidate = 65535;
constexpr uint8_t kFanBits = kPowerCpuFan | kPowerFan | kPowerChassisFan;
constexpr uint8_t kPsuPresent = 0x80;

uint8_t u8(char c) { return static_cast<uint8_t>(c); }

}  // namespace

// ---- Shared RAS queue ----

void PutPowerEvent(KcbSharedData& shared, const PowerEvent& event) {
  const uint32_t write = shared.get(Shared32::QueueWrite) % kPowerQueueEntries;
  const std::size_t at = kRasQueue + write * 8;
  for (int i = 0; i < 4; ++i)
    shared.set_byte(at + static_cast<std::size_t>(i), static_cast<uint8_t>(event.code >> (8 * i)));
  for (std::size_t i = 0; i < 4; ++i) shared.set_byte(at + 4 + i, event.status[i]);
  const uint32_t next = (write + 1) % kPowerQueueEntries;
  shared.set(Shared32::QueueWrite, next);
  // A full queue loses its oldest entry: the read index moves along with the write index.
  if (shared.get(Shared32::QueueFull) != 0) shared.set(Shared32::QueueRead, next);
  if (next == shared.get(Shared32::QueueRead) % kPowerQueueEntries) shared.set(Shared32::QueueFull, 1);
}

std::optional<PowerEvent> GetPowerEvent(KcbSharedData& shared) {
  const uint32_t read = shared.get(Shared32::QueueRead) % kPowerQueueEntries;
  if (shared.get(Shared32::QueueFull) == 0 && read == shared.get(Shared32::QueueWrite) % kPowerQueueEntries) {
    return std::nullopt;
  }
  const std::size_t at = kRasQueue + read * 8;
  PowerEvent e;
  uint32_t code = 0;
  for (int i = 0; i < 4; ++i) code |= static_cast<uint32_t>(shared.byte(at + static_cast<std::size_t>(i))) << (8 * i);
  e.code = static_cast<int32_t>(code);
  for (std::size_t i = 0; i < 4; ++i) e.status[i] = shared.byte(at + 4 + i);
  shared.set(Shared32::QueueFull, 0);
  shared.set(Shared32::QueueRead, (read + 1) % kPowerQueueEntries);
  return e;
}

uint32_t MergeThreeFan(uint32_t word, uint8_t board_kind) {
  if (board_kind != kBoardKindThreeFan) return word;
  if (word & kPowerFan) word |= 0x400;
  if (word & (kPowerCpuFan | kPowerChassisFan)) word |= kPowerFan;
  return word;
}

// ---- KcbPower ----

KcbPower::KcbPower(KcbLink& link) : link_(link) {}

KcbPower::~KcbPower() {
  StopTimer();
  CloseObjects();
}

void KcbPower::Reset() {
  last_drawer_ = 0xFF;
  last_raw_ = 0;
  last_processed_ = 0;
  battery_low_on_battery_ = false;
  battery_low_on_ac_ = false;
  charge_error_count_ = 0;
}

void KcbPower::Adopt(uint8_t published_power, uint8_t published_drawers) {
  last_drawer_ = published_drawers;
  last_raw_ = published_power;
  last_processed_ = published_power;
}

uint32_t KcbPower::OpenObjects() {
  ObjectOpener open;
  open.mutex(queue_mutex_, "Orvanta RAS Power Event Queue");
  open.mutex(warning_pf_mutex_, "Shared Power WarningTimeoutPF");
  open.mutex(warning_bl_mutex_, "Shared Power WarningTimeoutBL");
  open.mutex(warning_fa_mutex_, "Shared Power WarningTimeoutFA");
  open.event(ras_change_event_, "Orvanta RAS Power Change Event");
  open.event(ras_cd1_open_, "Orvanta RAS CD1 Open Event");
  open.event(ras_cd2_open_, "Orvanta RAS CD2 Open Event");
  open.event(start_, "");
  open.event(cancel_, "");
  open.event(expired_, "");
  return open.error;
}

void KcbPower::CloseObjects() {
  queue_mutex_.reset();
  warning_pf_mutex_.reset();
  warning_bl_mutex_.reset();
  warning_fa_mutex_.reset();
  ras_change_event_.reset();
  ras_cd1_open_.reset();
  ras_cd2_open_.reset();
  start_.reset();
  cancel_.reset();
  expired_.reset();
}

void KcbPower::QueueEvent(int32_t code, const std::array<uint8_t, 4>& status) {
  {
    NamedLock lock(*queue_mutex_);
    PutPowerEvent(link_.shared(), PowerEvent{code, status});
  }
  if (ras_change_event_) ras_change_event_->set();
}

uint32_t KcbPower::warning_seconds(Shared32 field, psync::Mutex& mutex) {
  NamedLock lock(mutex);
  return link_.shared().get(field);
}

void KcbPower::cancel_timer() { cancel_->set(); }

void KcbPower::clear_expiry(uint32_t& word) {
  expired_kind_ = kWarningNone;
  word &= ~kPowerWarningExpired;
}

uint32_t KcbPower::OnStatus(const std::string& frame) {
  KcbSharedData& shared = link_.shared();
  const std::array<uint8_t, 4> status{u8(frame[2]), u8(frame[3]), u8(frame[4]), u8(frame[5])};
  const uint8_t d = status[1];
  const bool tell = shared.get(Shared32::HardResetInProgress) != 0 || shared.get(Shared32::ReplyAwaited) == 0;
  uint32_t bits = 0;

  if (d != last_drawer_) {
    last_drawer_ = d;
    {
      NamedLock lock(link_.OpenStatusMutex());
      const Shared32 flags[2] = {Shared32::Drawer1Open, Shared32::Drawer2Open};
      for (int i = 0; i < 2; ++i) {
        const uint32_t open = (d >> i) & 0x01;
        if (open && shared.get(flags[i]) == 0)
          shared.set_byte(kDrawerOpens + i, static_cast<uint8_t>(shared.byte(kDrawerOpens + i) + 1));
        shared.set(flags[i], open);
      }
      if (d & 0x01) ras_cd1_open_->set();
      if (d & 0x02) ras_cd2_open_->set();
      shared.add(Shared32::DrawerChangeCount, 1);
    }
    if (tell) bits |= 1;
  }
  if ((d & kPsuPresent) == 0) {
    shared.set(Shared32::NoPsu, 1);
    return bits;
  }
  if (shared.get(Shared32::StatusValid) == 0) return bits;

  uint8_t p = status[0];
  // The charge-error count is of reports in a row: a report without the bit ends the row.
  if ((p & kPowerChargeError) == 0) charge_error_count_ = 0;
  if (p == last_raw_ && charge_error_count_ == 0) return bits;
  last_raw_ = p;

  if (battery_low_on_battery_ || battery_low_on_ac_) p |= kPowerBatteryLow;
  if (last_processed_ & kPowerAcFail) {
    // While on battery a charge error stands for the AC failure going on.
    if (p & (kPowerAcFail | kPowerChargeError)) p |= kPowerAcFail;
    p &= static_cast<uint8_t>(~kPowerChargeError);
  }
  if (p == last_processed_) return bits;

  uint32_t word = 0;
  {
    NamedLock lock(link_.PowerStatusMutex());
    word = shared.get(Shared32::PowerStatusWord);
  }
  const uint32_t word_before = word;
  const bool three_fan = shared.byte(kBoardKind) == kBoardKindThreeFan;
  const uint8_t prev = last_processed_;
  auto on = [&](uint8_t bit) { return (p & bit) != 0 && (prev & bit) == 0; };
  auto off = [&](uint8_t bit) { return (p & bit) == 0 && (prev & bit) != 0; };
  bool fan_began = false, power_failure_began = false, battery_low_began = false;

  if (on(kPowerFan)) {
    fan_began = true;
    QueueEvent(three_fan ? kPowerEventPowerFan : kPowerEventFan, status);
  } else if (off(kPowerFan)) {
    if (three_fan) {
      const bool others_clear = (p & (kPowerCpuFan | kPowerChassisFan)) == 0;
      if (running_kind_ == kWarningFan && others_clear) cancel_timer();
      if (expired_kind_ == kWarningFan && others_clear) clear_expiry(word);
    } else {
      if (running_kind_ == kWarningFan) cancel_timer();
      if (expired_kind_ == kWarningFan && (p & kPowerAcFail) == 0) clear_expiry(word);
    }
  }
  auto other_fan = [&](uint8_t bit, int32_t code, uint8_t others) {
    if (on(bit)) {
      fan_began = true;
      QueueEvent(code, status);
    } else if (off(bit) && (p & others) == 0) {
      if (running_kind_ == kWarningFan) cancel_timer();
      if (expired_kind_ == kWarningFan) clear_expiry(word);
    }
  };
  other_fan(kPowerCpuFan, kPowerEventCpuFan, kPowerFan | kPowerChassisFan);
  other_fan(kPowerChassisFan, kPowerEventChassisFan, kPowerFan | kPowerCpuFan);

  if (on(kPowerAcFail)) {
    link_.PowerFailEvent().set();
    QueueEvent(kPowerEventAcFail, status);
    p &= static_cast<uint8_t>(~kPowerChargeError);
    if (p & kPowerBatteryLow) {
      battery_low_on_battery_ = true;
      battery_low_began = true;
    } else {
      power_failure_began = true;
    }
  } else if (off(kPowerAcFail)) {
    if ((p & kPowerFan) == 0) link_.PowerFailEvent().reset();
    if (running_kind_ == kWarningPowerFail || running_kind_ == kWarningBatteryLow) cancel_timer();
    battery_low_on_battery_ = false;
    p &= static_cast<uint8_t>(~kPowerBatteryLow);
    const bool fans_clear = three_fan ? (p & kFanBits) == 0 : (p & kPowerFan) == 0;
    if ((expired_kind_ == kWarningPowerFail || expired_kind_ == kWarningBatteryLow) && fans_clear) clear_expiry(word);
    QueueEvent(kPowerEventAcReturn, status);
  }
  if (on(kPowerBatteryLow)) {
    if (p & kPowerAcFail) {
      battery_low_on_battery_ = true;
      battery_low_began = true;
    } else {
      battery_low_on_ac_ = true;
    }
    QueueEvent(kPowerEventBatteryLow, status);
  }
  const bool initialising = link_.Initialising();
  if ((p & kPowerChargeError) != 0 && !initialising) {
    if (++charge_error_count_ >= 3) {
      charge_error_count_ = 0;
      QueueEvent(kPowerEventChargeError, status);
    } else {
      p &= static_cast<uint8_t>(~kPowerChargeError);
    }
  } else {
    charge_error_count_ = 0;
  }
  if (on(kPowerDumpSwitch)) {
    QueueEvent(kPowerEventDumpSwitch, status);
    link_.DumpSwitchPushed();
  }
  if (on(kPowerCmosBatteryLow)) QueueEvent(kPowerEventCmosBatteryLow, status);

  last_processed_ = p;
  {
    NamedLock lock(link_.PowerStatusMutex());
    // Only the low byte and a cleared expiry are this pass's: bits that others set meanwhile
    // (a soft dump) stay.
    uint32_t current = shared.get(Shared32::PowerStatusWord);
    if ((word_before & kPowerWarningExpired) && !(word & kPowerWarningExpired)) current &= ~kPowerWarningExpired;
    shared.set(Shared32::PowerStatusWord, (current & ~0xFFu) | p);
    shared.add(Shared32::PowerChangeCount, 1);
  }
  if (tell) bits |= 2;

  if (expired_kind_ == kWarningNone && (fan_began || power_failure_began || battery_low_began)) {
    arm_timer(power_failure_began, fan_began, battery_low_began);
  }
  return bits;
}

void KcbPower::arm_timer(bool power_failure_began, bool fan_alarm_began, bool battery_low_began) {
  const uint32_t pf = power_failure_began ? warning_seconds(Shared32::WarningPf, *warning_pf_mutex_) : kNoCandidate;
  const uint32_t fa = fan_alarm_began ? warning_seconds(Shared32::WarningFa, *warning_fa_mutex_) : kNoCandidate;
  const uint32_t bl = battery_low_began ? warning_seconds(Shared32::WarningBl, *warning_bl_mutex_) : kNoCandidate;
  // On equal times a fan alarm wins over a low battery, and both over a power failure.
  uint32_t seconds = fa;
  int kind = kWarningFan;
  if (bl < seconds) {
    seconds = bl;
    kind = kWarningBatteryLow;
  }
  if (pf < seconds) {
    seconds = pf;
    kind = kWarningPowerFail;
  }
  if (running_kind_ != kWarningNone) {
    const uint32_t elapsed = platform::clock::ticks_between(start_tick_.load(), platform::clock::tick_count());
    const int64_t remaining = static_cast<int64_t>(seconds_.load()) * 1000 - elapsed;
    if (static_cast<int64_t>(seconds) * 1000 >= remaining) return;
    cancel_->set();
    while (running_kind_ != kWarningNone) {
      {
        std::lock_guard lock(timer_lock_);
        if (timer_stop_ || !timer_thread_) return;
      }
      platform::clock::sleep_ms(10);
    }
    if (expired_kind_ != kWarningNone) return;
  }
  seconds_ = seconds;
  running_kind_ = kind;
  start_->set();
}

uint32_t KcbPower::OnExpired() {
  expired_->reset();
  // Published here, on the thread that also takes the power reports, so that a return of the
  // power taken before it clears the expiry for good instead of being undone by it.
  if (expired_kind_ == kWarningNone) return 0;
  QueueEvent(kPowerEventWarningExpired, {});
  link_.PowerFailEvent().set();
  NamedLock lock(link_.PowerStatusMutex());
  KcbSharedData& shared = link_.shared();
  shared.set(Shared32::PowerStatusWord, shared.get(Shared32::PowerStatusWord) | kPowerWarningExpired);
  shared.add(Shared32::PowerChangeCount, 1);
  return 2;
}

void KcbPower::StartTimer() {
  if (timer_thread_ || !start_) return;
  {
    std::lock_guard lock(timer_lock_);
    timer_stop_ = false;
  }
  running_kind_ = kWarningNone;
  expired_kind_ = kWarningNone;
  seconds_ = 0;
  start_->reset();
  cancel_->reset();
  expired_->reset();
  timer_thread_ = std::make_unique<pt::Thread>([this] { return timer_thread(); }, pt::Priority::Normal);
  timer_thread_->resume();
}

void KcbPower::StopTimer() {
  if (!timer_thread_) return;
  {
    std::lock_guard lock(timer_lock_);
    timer_stop_ = true;
  }
  start_->set();
  cancel_->set();
  timer_thread_.reset();  // waits for the body to end
  running_kind_ = kWarningNone;
}

uint32_t KcbPower::timer_thread() {
  for (;;) {
    (void)start_->wait(psync::kInfinite);  // any wake-up: look at the request
    start_->reset();
    {
      std::lock_guard lock(timer_lock_);
      if (timer_stop_) break;
    }
    start_tick_ = platform::clock::tick_count();
    const uint64_t ms = std::min<uint64_t>(uint64_t{seconds_.load()} * 1000, psync::kInfinite - 1);
    const auto woke = cancel_->wait(static_cast<uint32_t>(ms));
    cancel_->reset();
    {
      std::lock_guard lock(timer_lock_);
      if (timer_stop_) break;
    }
    if (!woke.acquired()) {
      expired_kind_ = running_kind_.load();
      expired_->set();  // the input thread publishes it
    }
    // Seconds before the kind: the input thread arms the next timer as soon as it sees kind 0.
    seconds_ = 0;
    running_kind_ = kWarningNone;
  }
  return 0;
}

}  // namespace opos::tqkcbso
