// The slip methods: BeginInsertion opens the slip station and waits for a form, EndInsertion
// closes it on the form, BeginRemoval ejects (or feeds out) the form and waits for it to leave,
// EndRemoval checks that it left. The waits block on the slip's status changes, which the slip's
// status monitor and the printer's answers report, and on the slip timer's own deadline.
#include <algorithm>
#include <vector>

#include "opos/pos_printer.h"
#include "platform/sync/sync.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

namespace psync = platform::sync;

namespace {

constexpr uint8_t kCmdSlipOpen = 0xC2;
constexpr uint8_t kCmdSlipEject = 0xC8;
constexpr uint8_t kCmdSlipFeed = 0xA4;
constexpr int32_t kFeedsPerRound = 8;
constexpr uint64_t kLongestWaitMs = uint64_t{1} << 30;

}  // namespace

int32_t CPOSPrinter::SlipBusy() {
  if (!settings_.Slip.Present) return kIllegal;
  if (const int32_t rc = CheckPowerFail(); rc != kSuccess) return rc;
  if (recovery_station_ & ptr::kSlip) return error_pending_ ? kBusy : kSuccess;
  if (state_ == kStateBusy || error_pending_ || SendQueue.Count() + AnswerQueue.Count() > 0) return kBusy;
  return kSuccess;
}

int32_t CPOSPrinter::WaitForSlip(bool want_in, uint64_t run, int32_t timeout) {
  ResumeSlipMonitor();
  const auto wait = [&]() -> int32_t {
    const bool forever = timeout == -1;
    const uint64_t deadline = tick_.Now() + static_cast<uint32_t>(timeout);
    for (;;) {
      if (slip_changed_) slip_changed_->reset();
      if (const int32_t rc = CheckPowerFail(); rc != kSuccess) return rc;
      if ((sensors_.slp_empty == 0) == want_in) return kSuccess;
      const uint64_t now = tick_.Now();
      if (SlipTimer().Expired(run) || (!forever && now >= deadline)) return kTimeout;
      const uint64_t left = forever ? kLongestWaitMs : std::min(deadline - now, kLongestWaitMs);
      // A status change, a power failure or the deadline: the loop looks again.
      std::vector<psync::Waitable*> objects;
      for (psync::Waitable* w :
           {static_cast<psync::Waitable*>(slip_changed_.get()), static_cast<psync::Waitable*>(power_fail_event_.get())})
        if (w) objects.push_back(w);
      if (objects.empty()) return kFailure;
      (void)psync::wait_any(objects, static_cast<uint32_t>(left));
    }
  };
  int32_t rc = run != 0 ? wait() : kSuccess;
  if (rc == kSuccess && (sensors_.slp_empty == 0) != want_in) rc = kTimeout;
  result_code_extended_ = 0;
  if (run != 0) SlipTimer().Cancel(run);
  slip_timer_value_ = 0;
  return rc;
}

int32_t CPOSPrinter::BeginInsertion(int32_t timeout) {
  trace_.TraceLong(trace_ids_[0], "MBIn", 1, timeout);
  ClearResultCodes();
  const int32_t rc = [&]() -> int32_t {
    if (!CheckOpenClaimedEnabled()) return result_code_;
    if (const int32_t r = SlipBusy(); r != kSuccess) return r;
    SetState(kStateIdle);
    config_in_progress_ = true;
    uint64_t run = 0;
    if (sensors_.slp_empty != 0) {
      SetRecoveryStation(ptr::kSlip);
      if (const int32_t r = SendCommand(ptr::kSlip, kCmdSlipOpen, CommandKind::Sync); r != kSuccess) {
        config_in_progress_ = false;
        return r;
      }
      slip_timer_value_ = timeout;
      run = SlipTimer().Begin(timeout);
    }
    print_state_.insertion_mode = true;
    print_state_.removal_mode = false;
    config_in_progress_ = false;
    return WaitForSlip(true, run, timeout);
  }();
  SetResultCode(rc);
  trace_.TraceLong(trace_ids_[0], "mBIn", 2, rc, result_code_extended_);
  return rc;
}

int32_t CPOSPrinter::EndInsertion() {
  trace_.TraceLong(trace_ids_[0], "MEIn", 0);
  ClearResultCodes();
  const int32_t rc = [&]() -> int32_t {
    if (!CheckOpenClaimedEnabled()) return result_code_;
    if (!settings_.Slip.Present || !print_state_.insertion_mode) return kIllegal;
    if (const int32_t r = CheckPowerFail(); r != kSuccess) return r;
    if (error_pending_) return kBusy;
    config_in_progress_ = true;
    int32_t r = SendCommand(ptr::kSlip, cmd::kSlipClose, CommandKind::Sync);
    if (r == kSuccess && sensors_.slp_empty != 0) {
      result_code_extended_ = sensors_.cover_open ? ptr::kExtCoverOpen : ptr::kExtSlpEmpty;
      if (!sensors_.cover_open) ReportLinkEvent(nullptr, kExtended, ptr::kExtSlpEmpty, 0);
      r = kExtended;
    }
    print_state_.insertion_mode = false;
    config_in_progress_ = false;
    return r;
  }();
  SetResultCode(rc);
  trace_.TraceLong(trace_ids_[0], "mEIn", 2, rc, result_code_extended_);
  return rc;
}

int32_t CPOSPrinter::BeginRemoval(int32_t timeout) {
  trace_.TraceLong(trace_ids_[0], "MBRm", 1, timeout);
  ClearResultCodes();
  const int32_t rc = [&]() -> int32_t {
    if (!CheckOpenClaimedEnabled()) return result_code_;
    if (const int32_t r = SlipBusy(); r != kSuccess) return r;
    config_in_progress_ = true;
    uint64_t run = 0;
    if (sensors_.slp_empty == 0) {
      SetRecoveryStation(ptr::kSlip);
      const int32_t model = settings_.PrinterModel;
      if (model == kModelVrxDot || model == kModelAsianDot) {
        if (const int32_t r = SendCommand(ptr::kSlip, kCmdSlipEject, CommandKind::Sync); r != kSuccess) {
          config_in_progress_ = false;
          return r;
        }
      } else {
        // The form is fed out eight lines at a time, until it leaves or its end is near.
        const uint64_t begin = tick_.Now();
        while (sensors_.slp_empty == 0 && sensors_.slp_near_end == 0) {
          if (timeout != -1 && tick_.Now() - begin >= static_cast<uint32_t>(timeout)) {
            config_in_progress_ = false;
            return kTimeout;
          }
          if (const int32_t r =
                  SendRepeatedCommand(ptr::kSlip, kCmdSlipFeed, CommandKind::Sync, 0, false, kFeedsPerRound);
              r != kSuccess) {
            config_in_progress_ = false;
            return r;
          }
        }
      }
      slip_timer_value_ = timeout;
      run = SlipTimer().Begin(timeout);
    }
    print_state_.insertion_mode = false;
    print_state_.removal_mode = true;
    config_in_progress_ = false;
    return WaitForSlip(false, run, timeout);
  }();
  SetResultCode(rc);
  trace_.TraceLong(trace_ids_[0], "mBRm", 2, rc, result_code_extended_);
  return rc;
}

int32_t CPOSPrinter::EndRemoval() {
  trace_.TraceLong(trace_ids_[0], "MERm", 0);
  ClearResultCodes();
  const int32_t rc = [&]() -> int32_t {
    if (!CheckOpenClaimedEnabled()) return result_code_;
    if (!settings_.Slip.Present || !print_state_.removal_mode) return kIllegal;
    print_state_.removal_mode = false;
    if (const int32_t r = CheckPowerFail(); r != kSuccess) return r;
    if (sensors_.slp_empty == 0) {
      result_code_extended_ = ptr::kExtSlpForm;
      ReportLinkEvent(nullptr, kExtended, ptr::kExtSlpForm, 0);
      return kExtended;
    }
    return kSuccess;
  }();
  SetResultCode(rc);
  trace_.TraceLong(trace_ids_[0], "mERm", 2, rc, result_code_extended_);
  return rc;
}

}  // namespace opos::tqprtso
