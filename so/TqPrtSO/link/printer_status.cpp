// The printer's state as its answers report it, the power-fail check and the slip status monitor.
//
// Every normal answer carries the cover, paper-empty and paper-near-end bits (the slip's bits on a
// dot-impact printer); their changes become the sensor properties and StatusUpdate events. The
// power-fail check watches the system-wide power-fail event: while it is signalled and for the
// printer's start-up time after it cleared, every link operation answers 107, and the serial line
// is reset once when the power has returned, by whichever thread sees it first.
//
// The slip status monitor asks for the status every 500 ms while a slip operation is under way
// (RecoveryStation names the slip) and the link is idle; otherwise it sleeps until it is woken.
#include "opos/pos_printer.h"
#include "platform/clock/clock.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

namespace ps = platform::serial;
namespace psync = platform::sync;

namespace {

constexpr uint8_t kClassWarning = 0x50;
constexpr uint32_t kSlipPollMs = 500;

uint8_t Bits(uint16_t header) { return static_cast<uint8_t>(header & 0xFF); }
uint8_t Klass(uint16_t header) { return static_cast<uint8_t>((header >> 8) & 0x70); }

}  // namespace

// ------------------------------------------------------------------------------------------
// Status bits

uint32_t CPOSPrinter::UpdateThermalStatus(uint16_t header, int32_t suppressed) {
  const uint8_t bits = Bits(header);
  uint32_t done = 0;
  if (settings_.CapCoverSensor) {
    const int32_t open = (bits & 0x20) ? 1 : 0;
    const int32_t status = open ? ptr::kSueCoverOpen : ptr::kSueCoverOk;
    done = open ? 3 : 0;
    if (sensors_.cover_open.exchange(open) != open) {
      QueueStatusEvent(status);
      if (suppressed != ptr::kExtCoverOpen) ReportLinkEvent(nullptr, status, 0, header);
    }
    // The paper bits mean nothing while the cover is open.
    if (open) return done;
  }
  struct Paper {
    bool sensor;
    std::atomic<int32_t>& empty;
    uint8_t empty_bit, near_bit;
    int32_t empty_status, ok_status, suppressed_code;
    uint32_t done_bit;
  };
  const Paper papers[] = {
      {settings_.Journal.EmptySensor, sensors_.jrn_empty, 0x01, 0x04, ptr::kSueJrnEmpty, ptr::kSueJrnPaperOk,
       ptr::kExtJrnEmpty, 1},
      {settings_.Receipt.EmptySensor, sensors_.rec_empty, 0x02, 0x08, ptr::kSueRecEmpty, ptr::kSueRecPaperOk,
       ptr::kExtRecEmpty, 2},
  };
  for (const Paper& p : papers) {
    if (!p.sensor) continue;
    const int32_t empty = (bits & p.empty_bit) ? 1 : 0;
    int32_t status = 0;
    if (empty)
      status = p.empty_status;
    else if (Klass(header) != kClassWarning && !(bits & p.near_bit))
      status = p.ok_status;
    if (p.empty.exchange(empty) == empty || status == 0) continue;
    QueueStatusEvent(status);
    if (status == p.ok_status) done |= p.done_bit;
    if (suppressed != p.suppressed_code) ReportLinkEvent(nullptr, status, 0, header);
  }
  return done;
}

void CPOSPrinter::UpdateNearEndStatus(uint16_t header, uint32_t done) {
  const uint8_t bits = Bits(header);
  struct NearEnd {
    bool sensor;
    std::atomic<int32_t>& near_end;
    uint8_t bit;
    int32_t near_status, ok_status;
    uint32_t done_bit;
  };
  const NearEnd stations[] = {
      {settings_.Journal.NearEndSensor, sensors_.jrn_near_end, 0x04, ptr::kSueJrnNearEmpty, ptr::kSueJrnPaperOk, 1},
      {settings_.Receipt.NearEndSensor, sensors_.rec_near_end, 0x08, ptr::kSueRecNearEmpty, ptr::kSueRecPaperOk, 2},
  };
  for (const NearEnd& s : stations) {
    if (!s.sensor) continue;
    const int32_t near = (bits & s.bit) ? 1 : 0;
    if (s.near_end.exchange(near) == near) continue;
    if (near) {
      QueueStatusEvent(s.near_status);
      ReportLinkEvent(nullptr, s.near_status, 0, header);
    } else if (!(done & s.done_bit)) {
      QueueStatusEvent(s.ok_status);
    }
  }
}

void CPOSPrinter::UpdateDotStatus(uint16_t header) {
  const uint8_t bits = Bits(header);
  if (settings_.CapCoverSensor) {
    const int32_t open = (bits & 0x20) ? 1 : 0;
    if (sensors_.cover_open.exchange(open) != open) {
      const int32_t status = open ? ptr::kSueCoverOpen : ptr::kSueCoverOk;
      QueueStatusEvent(status);
      ReportLinkEvent(nullptr, status, 0, header);
    }
  }
  if (!settings_.Slip.Present || !settings_.Slip.EmptySensor) return;
  uint8_t slip = bits & 0x03;
  const int32_t model = settings_.PrinterModel;
  if (slip == 2 && (model == kModelAsianDot || model == kModelJapaneseDot || model == kModelHangulDot)) slip = 1;
  int32_t empty = 1, near_end = 0, status = ptr::kSueSlpEmpty;
  if (slip == 3) {
    empty = 0;
    status = ptr::kSueSlpPaperOk;
  } else if (slip == 2) {
    empty = 0;
    near_end = 1;
    status = ptr::kSueSlpNearEmpty;
  }
  const int32_t was_empty = sensors_.slp_empty.exchange(empty);
  const int32_t was_near = sensors_.slp_near_end.exchange(near_end);
  if (was_empty == empty && was_near == near_end) return;
  if (slip_changed_) slip_changed_->set();
  QueueStatusEvent(status);
  ReportLinkEvent(nullptr, status, 0, header);
}

// ------------------------------------------------------------------------------------------
// Power

bool CPOSPrinter::PowerFailed() const { return power_fail_event_ && power_fail_event_->wait(0).acquired(); }

void CPOSPrinter::LineResetAfterPower() {
  sequence_counter_ = 0;
  const std::shared_ptr<ps::Port> port = Port();
  if (!port) return;
  platform::clock::sleep_ms(30);
  // A port without modem lines has no DTR to pulse and nothing to purge beyond what it holds.
  (void)port->escape_comm_function(ps::kSetDtr);
  platform::clock::sleep_ms(20);
  (void)port->escape_comm_function(ps::kClrDtr);
  (void)port->purge_comm(ps::kPurgeAll);
}

void CPOSPrinter::WaitForPowerReturn() {
  if (power_phase_ == kPowerFailed) return;
  { std::lock_guard line(power_line_lock_); }  // the line reset's end
  if (power_phase_ == kPowerRecovering) WaitForStartupWindow();
}

int32_t CPOSPrinter::CheckPowerFail() {
  if (!PowerFailed()) {
    int phase = power_phase_.load();
    if (phase == kPowerFailed) {
      // The power is back: one thread resets the line; the others wait for the reset's end.
      std::lock_guard line(power_line_lock_);
      if (power_phase_.compare_exchange_strong(phase, kPowerLineReset)) {
        LineResetAfterPower();
        const uint64_t now = tick_.Now();
        startup_tick_ = now;
        startup_deadline_ = now + kStartupWindowMs;
        trace_.TraceLong(trace_ids_[0], "mPFl", 1, static_cast<int32_t>(platform::clock::tick_count()));
        int expected = kPowerLineReset;
        // A failure that came meanwhile stays.
        (void)power_phase_.compare_exchange_strong(expected, kPowerRecovering);
        WakeCommThread();  // it waits for the window's end now
      }
      return kNoHardware;
    }
    if (phase == kPowerLineReset) return kNoHardware;
    if (phase == kPowerRecovering) {
      sequence_counter_ = 0;
      if (tick_.Now() < startup_deadline_) return kNoHardware;
      if (power_phase_.compare_exchange_strong(phase, kPowerNormal)) {
        int32_t off = kPowerOffOffline;
        if (device_enabled_ && cap_power_reporting_ != kPowerReportingNone && power_notify_ != kPowerNotifyDisabled &&
            power_state_.compare_exchange_strong(off, kPowerOnline))
          QueueStatusEvent(kPowerOnline);
      }
      return power_phase_ == kPowerNormal ? kSuccess : kNoHardware;
    }
    return kSuccess;
  }
  const int was = power_phase_.exchange(kPowerFailed);
  if (was == kPowerNormal || was == kPowerRecovering) {
    trace_.TraceLong(trace_ids_[0], "MPFl", 1, static_cast<int32_t>(platform::clock::tick_count()));
    int32_t online = kPowerOnline;
    if (device_enabled_ && cap_power_reporting_ != kPowerReportingNone && power_notify_ != kPowerNotifyDisabled &&
        power_state_.compare_exchange_strong(online, kPowerOffOffline))
      QueueStatusEvent(kPowerOffOffline);
  }
  sequence_counter_ = 0;
  return kNoHardware;
}

// ------------------------------------------------------------------------------------------
// Status polls

void CPOSPrinter::CancelStatusPolls() {
  JobRefs cancelled;
  const auto is_poll = [](const std::unique_ptr<CCommandRec>& r) {
    return r->Kind == CommandKind::Poll && r->Command() == cmd::kStatusRequest;
  };
  {
    std::lock_guard lk(AnswerQueue.Lock);
    auto& q = AnswerQueue.Records;
    for (auto it = q.end(); it != q.begin();) {
      --it;
      if (!*it || (*it)->Buffer.empty()) {
        it = q.erase(it);
      } else if (is_poll(*it)) {
        waiting_kinds_ &= ~kWaitPoll;
        cancelled.push_back({CommandKind::Poll, (*it)->Job});
        it = q.erase(it);
      }
    }
    pending_count_ = static_cast<int32_t>(q.size());
  }
  {
    std::lock_guard lk(SendQueue.Lock);
    auto& q = SendQueue.Records;
    for (auto it = q.end(); it != q.begin();) {
      --it;
      if (!*it || (*it)->Buffer.empty()) {
        it = q.erase(it);
      } else if (is_poll(*it)) {
        cancelled.push_back({CommandKind::Poll, (*it)->Job});
        it = q.erase(it);
      }
    }
  }
  {
    // The poll's caller, also when its record had already been answered and not yet taken.
    Completion& c = completions_[4];
    std::lock_guard lk(c.Lock);
    if (c.Job != 0) cancelled.push_back({CommandKind::Poll, c.Job});
  }
  ReleaseWaiters(cancelled, ptr::kExtPollCancelled);
}

void CPOSPrinter::ResumeSlipMonitor() {
  if (monitor_wake_) monitor_wake_->set();
}

uint32_t CPOSPrinter::SlipMonitorBody() {
  QuietResults quiet(*this);
  const auto slip_work = [this] { return !monitor_stop_ && device_enabled_ && (recovery_station_ & ptr::kSlip); };
  while (!monitor_stop_) {
    if (!slip_work()) {
      // No slip operation: nothing to watch until one begins (or the device goes).
      (void)monitor_wake_->wait(psync::kInfinite);
      continue;
    }
    PollSlipStatus();
    // At most one poll every 500 ms; a wake-up ends the pause only when the slip work ended.
    const uint64_t next = tick_.Now() + kSlipPollMs;
    for (uint64_t now = tick_.Now(); now < next && slip_work(); now = tick_.Now())
      (void)monitor_wake_->wait(static_cast<uint32_t>(next - now));
  }
  return 0;
}

void CPOSPrinter::PollSlipStatus() {
  if (config_in_progress_ || CountQueuedOutput() != 0 || error_pending_ || power_phase_ != kPowerNormal) return;
  std::unique_lock held(KindMutex(CommandKind::Poll), std::try_to_lock);
  if (!held) return;
  auto record = std::make_unique<CCommandRec>();
  record->Station = recovery_station_;
  record->Buffer = MakeCommandPacket(cmd::kStatusRequest, 0, false);
  record->Length = 4;
  record->Kind = CommandKind::Poll;
  record->Last = true;
  poll_result_code_ = 0;
  poll_result_code_extended_ = 0;
  done_events_[4]->reset();
  const uint64_t job = BeginJob(CommandKind::Poll);
  record->Job = job;
  int32_t rc = kSuccess;
  {
    std::lock_guard lk(SendQueue.Lock);
    rc = QueueCommand(std::move(record));
  }
  // The answer's status bits have updated the slip's properties; the result is not needed.
  (void)WaitForStatusCompletion(rc, job, settings_.CommandTimeout);
}

}  // namespace opos::tqprtso
