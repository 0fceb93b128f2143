// A caller's side of a printer command: the wait for its job, the recovery command after a
// printer failure, the hard reset over the DTR line, and the small operations every method uses.
//
// Each waiting kind (S, I, P, R, N) has one caller at a time, which registers its job before the
// records are queued; the port thread writes a job's outcome into the kind's slot only when the
// slot still names that job, so a completion that comes late (its caller gave up, a flush dropped
// it) never ends a later caller's wait. A caller's wait is bounded: when the link has neither
// written nor answered anything for CommandTimeout + 8500 ms since its job was queued (a raster
// block stuck behind unanswered asynchronous frames, a port thread that ended), the job ends as a
// time-out, as a lost answer does.
#include <algorithm>

#include "opos/pos_printer.h"
#include "platform/clock/clock.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

namespace ps = platform::serial;
namespace psync = platform::sync;
namespace pe = platform::eventlog;

namespace {

// How long the link may stay silent before a waiting caller gives up, beyond CommandTimeout.
constexpr uint64_t kSilentLinkMs = 8500;
// The hard reset: how long it lets written frames be answered, the DTR pulse, the start-up time.
constexpr uint64_t kDrainMs = 9500;
constexpr uint32_t kDtrPulseMs = 50;
constexpr uint64_t kLongestWaitMs = uint64_t{1} << 30;
constexpr uint32_t MSG_RESPONSE_TIMEOUT = 0xC0000070;

}  // namespace

void CPOSPrinter::SetState(int32_t state) { state_ = state; }

void CPOSPrinter::SetRecoveryStation(int32_t station) {
  if (recovery_station_.exchange(station) != station && (station & ptr::kSlip)) ResumeSlipMonitor();
}

std::recursive_mutex& CPOSPrinter::KindMutex(CommandKind kind) {
  switch (kind) {
    case CommandKind::Immediate:
      return kind_mutexes_[1];
    case CommandKind::Recovery:
      return kind_mutexes_[2];
    case CommandKind::Poll:
      return kind_mutexes_[3];
    default:
      return kind_mutexes_[0];
  }
}

// ------------------------------------------------------------------------------------------
// Jobs

uint64_t CPOSPrinter::BeginJob(CommandKind kind) {
  const int i = KindIndex(kind);
  if (i < 0) return 0;
  Completion& c = completions_[static_cast<std::size_t>(i)];
  std::lock_guard lk(c.Lock);
  c.Job = ++next_job_;
  c.Done = false;
  c.Result = {};
  c.Started = tick_.Now();
  c.Printed = false;
  c.Held.clear();
  return c.Job;
}

void CPOSPrinter::EndJob(CommandKind kind, uint64_t job) {
  const int i = KindIndex(kind);
  if (i < 0) return;
  Completion& c = completions_[static_cast<std::size_t>(i)];
  std::lock_guard lk(c.Lock);
  if (c.Job == job) {
    c.Job = 0;
    c.Done = false;
    c.Printed = false;
    c.Held.clear();
  }
}

bool CPOSPrinter::ResumeJob(CommandKind kind, uint64_t job) {
  const int i = KindIndex(kind);
  if (i < 0) return false;
  Completion& c = completions_[static_cast<std::size_t>(i)];
  std::deque<std::unique_ptr<CCommandRec>> again;
  {
    std::lock_guard lk(c.Lock);
    if (c.Job != job || !c.Done || !c.Printed || c.Held.empty()) return false;
    again = std::move(c.Held);
    c.Held.clear();
    c.Done = false;
    c.Result = {};
    c.Started = tick_.Now();
  }
  // The last of them completes the job now.
  for (auto& r : again) r->Last = false;
  again.back()->Last = true;
  {
    std::lock_guard lk(SendQueue.Lock);
    auto& q = SendQueue.Records;
    q.insert(q.begin(), std::make_move_iterator(again.begin()), std::make_move_iterator(again.end()));
  }
  WakeCommThread();
  return true;
}

int32_t CPOSPrinter::WaitForJob(CommandKind kind, uint64_t job, Outcome& outcome) {
  const int i = KindIndex(kind);
  if (i < 0 || job == 0) return kTimeout;
  Completion& c = completions_[static_cast<std::size_t>(i)];
  const uint64_t bound = static_cast<uint64_t>(std::max(settings_.CommandTimeout, 0)) + kSilentLinkMs;
  for (;;) {
    uint64_t started = 0;
    {
      std::lock_guard lk(c.Lock);
      if (c.Job != job) {
        // Another caller of the kind took the slot over: this job cannot be told any more.
        outcome = {kFailure, ptr::kExtDiscarded, 0, ptr::kErrorLevelRecoverable};
        return kSuccess;
      }
      if (c.Done) {
        outcome = c.Result;
        // A failed job stays registered until its caller ends it: the answers of its frames
        // still in flight say what the printer took of it.
        if (outcome.ResultCode == kSuccess) {
          c.Job = 0;
          c.Done = false;
        }
        return kSuccess;
      }
      started = c.Started;
    }
    const uint64_t now = tick_.Now();
    const uint64_t end = std::max(started, link_activity_.load()) + bound;
    if (now >= end) return kTimeout;
    // A signal or the time-out: the slot says which.
    (void)done_events_[static_cast<std::size_t>(i)]->wait(static_cast<uint32_t>(std::min(end - now, kLongestWaitMs)));
  }
}

void CPOSPrinter::AbandonJob(CommandKind kind, uint64_t job) {
  EndJob(kind, job);
  // The result of the counter and of the report cannot change the caller's time-out.
  (void)ras_.IncCounter(kResponceTimeoutErrorCount);
  (void)ras_.Report(1, static_cast<uint16_t>(pe::EventType::error), MSG_RESPONSE_TIMEOUT, {}, {});
  JobRefs dropped = FlushAnswerQueue();
  JobRefs sends = FlushSendQueue();
  dropped.insert(dropped.end(), sends.begin(), sends.end());
  pending_count_ = 0;
  ReleaseWaiters(dropped, ptr::kExtDiscarded);
  waiting_kinds_ = 0;
  const int i = KindIndex(kind);
  if (i >= 0) done_events_[static_cast<std::size_t>(i)]->reset();
  SetState(kStateError);
}

bool CPOSPrinter::RecoveryGood(int32_t rc, int32_t extended, bool poll) const {
  if (rc == kSuccess || rc == kBusy) return true;
  if (rc == kTimeout) return !poll;
  return rc == kFailure && (extended == ptr::kExtDiscarded || (poll && extended == ptr::kExtPollCancelled));
}

// ------------------------------------------------------------------------------------------
// The waits

// The threads whose recoveries run beside the application's calls (the delivery thread, the slip
// monitor) keep their outcomes out of ResultCode and the error properties, which are the
// application's.
CPOSPrinter::QuietResults::QuietResults(CPOSPrinter& printer) : printer_(printer) {
  std::lock_guard lk(printer_.quiet_lock_);
  printer_.quiet_threads_.push_back(std::this_thread::get_id());
}

CPOSPrinter::QuietResults::~QuietResults() {
  std::lock_guard lk(printer_.quiet_lock_);
  auto& threads = printer_.quiet_threads_;
  const auto it = std::find(threads.begin(), threads.end(), std::this_thread::get_id());
  if (it != threads.end()) threads.erase(it);
}

bool CPOSPrinter::QuietThread() const {
  std::lock_guard lk(quiet_lock_);
  return std::find(quiet_threads_.begin(), quiet_threads_.end(), std::this_thread::get_id()) != quiet_threads_.end();
}

void CPOSPrinter::PublishOutcome(const Outcome& o) {
  if (QuietThread()) return;
  result_code_ = o.ResultCode;
  result_code_extended_ = o.ResultCodeExtended;
  error_station_ = o.ErrorStation;
  error_level_ = o.ErrorLevel;
  std::lock_guard lk(error_string_lock_);
  error_string_.clear();
}

int32_t CPOSPrinter::WaitForCompletion(bool async, int32_t rc, CommandKind kind, uint64_t job, int32_t timeout,
                                       Outcome* outcome) {
  (void)timeout;  // the link's deadlines end every job
  Outcome o{rc, 0, 0, ptr::kErrorLevelNone};
  const auto done = [&](int32_t code) {
    EndJob(kind, job);
    if (outcome) *outcome = o;
    return code;
  };
  if (async || IsAsync(kind)) return done(rc);
  if (rc != kSuccess) {
    if (!status_refresh_active_ && CountQueuedOutput() == 0) SetState(kStateIdle);
    return done(rc);
  }
  // A job the printer took part of before it failed is written again once from what it did not
  // take, after the link reset: its result then agrees with its paper. A job of which nothing was
  // taken fails as it is.
  for (bool resumed = false;; resumed = true) {
    if (WaitForJob(kind, job, o) != kSuccess) {
      AbandonJob(kind, job);
      o = {kTimeout, 0, 0, ptr::kErrorLevelNone};
      if (!QuietThread()) result_code_extended_ = 0;
      return done(kTimeout);
    }
    PublishOutcome(o);
    const int32_t code = o.ResultCode;
    const bool discarded = code == kFailure && o.ResultCodeExtended == ptr::kExtDiscarded;
    const bool partly = !resumed && !discarded && code != kSuccess && code != kBusy && JobPartlyPrinted(kind, job);
    if (code == kSuccess || code == kBusy || discarded || (code == kTimeout && !partly)) {
      if (!status_refresh_active_ && CountQueuedOutput() == 0) SetState(kStateIdle);
      return done(code);
    }
    // The printer failed the command: resynchronise, and give the caller the failure's own codes.
    if (status_refresh_active_) return done(code);
    status_refresh_active_ = true;
    Outcome recovered;
    const int32_t recovery = ResyncPrinter(&recovered);
    status_refresh_active_ = false;
    const bool good = RecoveryGood(recovery, recovered.ResultCodeExtended, false);
    if (good && partly && ResumeJob(kind, job)) continue;
    if (!good)
      SetState(kStateError);
    else if (CountQueuedOutput() == 0)
      SetState(kStateIdle);
    PublishOutcome(o);
    return done(code);
  }
}

bool CPOSPrinter::JobPartlyPrinted(CommandKind kind, uint64_t job) {
  const int i = KindIndex(kind);
  if (i < 0) return false;
  bool in_flight = false;
  {
    // Frames still in flight may be taken yet: the link reset that follows settles them.
    std::lock_guard a(AnswerQueue.Lock);
    for (const auto& r : AnswerQueue.Records) in_flight = in_flight || (r->Kind == kind && r->Job == job);
  }
  Completion& c = completions_[static_cast<std::size_t>(i)];
  std::lock_guard lk(c.Lock);
  return c.Job == job && (c.Printed || in_flight);
}

int32_t CPOSPrinter::WaitForStatusCompletion(int32_t rc, uint64_t job, int32_t timeout) {
  (void)timeout;
  if (rc != kSuccess) {
    EndJob(CommandKind::Poll, job);
    if (!status_refresh_active_ && CountQueuedOutput() == 0) SetState(kStateIdle);
    return rc;
  }
  Outcome o;
  if (WaitForJob(CommandKind::Poll, job, o) != kSuccess) {
    AbandonJob(CommandKind::Poll, job);
    poll_result_code_ = kTimeout;
    poll_result_code_extended_ = 0;
    return kTimeout;
  }
  EndJob(CommandKind::Poll, job);  // a failed poll is not written again
  poll_result_code_ = o.ResultCode;
  poll_result_code_extended_ = o.ResultCodeExtended;
  const int32_t code = o.ResultCode;
  const int32_t ext = o.ResultCodeExtended;
  if (code == kSuccess || code == kBusy ||
      (code == kFailure && (ext == ptr::kExtDiscarded || ext == ptr::kExtPollCancelled))) {
    if (!status_refresh_active_ && CountQueuedOutput() == 0) SetState(kStateIdle);
    return code;
  }
  const int32_t saved_rc = result_code_;
  if (status_refresh_active_) return code;
  // The recovery's outcome stays out of the application's ResultCode.
  QuietResults quiet(*this);
  status_refresh_active_ = true;
  Outcome recovered;
  const int32_t recovery = ResyncPrinter(&recovered);
  status_refresh_active_ = false;
  if (!RecoveryGood(recovery, recovered.ResultCodeExtended, true))
    SetState(kStateError);
  else if (CountQueuedOutput() == 0)
    SetState(kStateIdle);
  poll_result_code_ = code;
  poll_result_code_extended_ = ext;
  return saved_rc;
}

// ------------------------------------------------------------------------------------------
// Recovery and reset

int32_t CPOSPrinter::ResyncPrinter(Outcome* outcome) {
  if (const int32_t rc = CheckPowerFail(); rc != kSuccess) return rc;
  if (!claimed_ || closing_) return kSuccess;
  std::unique_lock held(KindMutex(CommandKind::Recovery), std::try_to_lock);
  if (!held) return kBusy;
  sequence_counter_ = 0;
  return SendOnePacket(recovery_station_, MakeCommandPacket(cmd::kLinkReset, 0, false), CommandKind::Recovery, outcome);
}

void CPOSPrinter::ClearOutputState() {
  purging_ = true;
  const JobRefs dropped = DrainQueues();
  pending_count_ = 0;
  purging_ = false;
  ReleaseWaiters(dropped, ptr::kExtDiscarded);
  waiting_kinds_ = 0;
  error_pending_ = false;
  pending_error_events_ = 0;
  poll_result_code_ = 0;
  poll_result_code_extended_ = 0;
  if (claimed_ && !closing_) WakeCommThread();
}

int32_t CPOSPrinter::ResetPrinter() {
  if (const int32_t rc = CheckPowerFail(); rc != kSuccess) return rc;
  const int32_t saved_station = recovery_station_;
  int32_t result = kSuccess;
  reset_in_progress_ = true;
  {
    // From the drain to the purge the port thread writes nothing; the lock goes on every path.
    std::lock_guard reset(reset_lock_);
    // Frames already written may still be answered.
    const uint64_t begin = tick_.Now();
    while (pending_count_ > 0) {
      const uint64_t spent = tick_.Now() - begin;
      if (spent > kDrainMs) break;
      psync::Waitable* objects[] = {answered_event_.get(), power_fail_event_.get()};
      // An answer, a power failure or the end of the time: the loop looks again.
      (void)psync::wait_any(objects, static_cast<uint32_t>(kDrainMs - spent + 1));
      if (const int32_t rc = CheckPowerFail(); rc != kSuccess) {
        result = rc;
        break;
      }
    }
    if (result == kSuccess) {
      ClearOutputState();
      recovery_station_ = 0;
      if (const std::shared_ptr<ps::Port> port = Port()) {
        // A port without modem lines has no DTR to pulse; the printer then misses the reset and
        // the recovery command below finds that out.
        (void)port->escape_comm_function(ps::kSetDtr);
        platform::clock::sleep_ms(kDtrPulseMs);
        (void)port->escape_comm_function(ps::kClrDtr);
      }
      const uint64_t now = tick_.Now();
      startup_tick_ = now;
      startup_deadline_ = now + kStartupWindowMs;
      for (uint64_t t = tick_.Now(); t <= startup_deadline_; t = tick_.Now()) {
        psync::Waitable* objects[] = {power_fail_event_.get()};
        (void)psync::wait_any(objects, static_cast<uint32_t>(startup_deadline_ - t + 1));
        if (const int32_t rc = CheckPowerFail(); rc != kSuccess) {
          result = rc;
          break;
        }
      }
      if (result == kSuccess) {
        if (const std::shared_ptr<ps::Port> port = Port())
          (void)port->purge_comm(ps::kPurgeAll);  // what a failed purge leaves, the next read reports
      }
    }
  }
  // It skipped its sending passes while the lock was held.
  WakeCommThread();
  if (result == kSuccess) {
    initialising_ = true;
    result = ResyncPrinter();
    initialising_ = false;
    if (result != kFailure) printer_reset_seen_ = false;
    if (device_enabled_ && settings_.PrinterKind == kThermal) result = InitialiseThermal(result);
  }
  recovery_station_ = saved_station;
  reset_in_progress_ = false;
  return result;
}

}  // namespace opos::tqprtso
