// The drawer methods of CCashDrawer: CheckHealth, OpenDrawer and WaitForDrawerClose. Each
// sends through the port owner's writer and waits for the state that the owner's reader puts into
// the section, which this object's listener takes and signals while the waiting flag is set.
//
// The flag and the method's event are set before the command goes out, and the state is looked
// at after, so that a change the listener takes right after the write is never missed: either the
// method sees DrawerOpened changed, or the listener sees the flag and sets the event.
#include "opos/opos.h"
#include "platform/sound/sound.h"
#include "so/TqCDrwSO/drawer.h"
#include "so/TqCDrwSO/messages.h"
#include "so/TqCDrwSO/statistics.h"

namespace opos::tqcdrwso {

namespace psync = platform::sync;

namespace {

// A beep round that would neither wait nor sound still takes this long, so that it never spins.
constexpr uint32_t kMinBeepRoundMs = 10;

}  // namespace

void CCashDrawer::CountGoodOpen() {
  (void)ras_.IncCounter(0);
  (void)stat_.IncrementCounter(gen2::kStatUnifiedPos, kDrawerGoodOpenCount);
}

void CCashDrawer::CountFailedOpen() { (void)stat_.IncrementCounter(gen2::kStatUnifiedPos, kDrawerFailedOpenCount); }

int32_t CCashDrawer::CheckHealth(int32_t level) {
  trace_.TraceLong(Trace(), "MChk", 1, level);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  int32_t rc = kSuccess;
  if (!opened_) {
    rc = kClosed;
  } else if (!device_enabled_) {
    rc = kDisabled;
  } else if (IsClaimedByOther()) {
    rc = kClaimed;
  } else {
    switch (level) {
      case kHealthInternal:
        SetCheckHealthText("Internal HCheck: Successful");
        break;
      case kHealthExternal:
        rc = CheckHealthExternal();
        break;
      case kHealthInteractive:
        SetCheckHealthText("Interactive HCheck: Not Supported");
        rc = kIllegal;
        break;
      default:
        rc = kIllegal;
        break;
    }
  }
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mChk", 2, result_code_, result_code_extended_);
  return rc;
}

int32_t CCashDrawer::CheckHealthExternal() {
  drawer_opened_event_->reset();
  waiting_ = true;
  const int32_t sent = SendCommand(OpenDrawerCommand(settings_.DrawerNo));
  const auto failed = [this](int32_t rc) {
    waiting_ = false;
    SetCheckHealthText("External HCheck: Failed, See ResultCode");
    CountFailedOpen();
    return rc;
  };
  if (sent != kSuccess) return failed(sent);
  // The drawer alone is waited for: a power failure does not end the check.
  if (drawer_opened_ != 1 && !drawer_opened_event_->wait(settings_.OpenDrawer_Timeout).acquired())
    return failed(kFailure);
  waiting_ = false;
  CountGoodOpen();
  SetCheckHealthText("External HCheck: Successful, CD Opened");
  return kSuccess;
}

int32_t CCashDrawer::OpenDrawer() {
  trace_.TraceLong(Trace(), "MOpD", 0);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  int32_t rc = kSuccess;
  if (!opened_) {
    rc = kClosed;
  } else if (!device_enabled_) {
    rc = kDisabled;
  } else if (IsClaimedByOther()) {
    rc = kClaimed;
  } else {
    const std::string command = OpenDrawerCommand(settings_.DrawerNo);
    const std::string sending = Step("to sned command for drawer open", "ドロワオープンコマンド送信");
    for (int attempt = 1; attempt <= 2; ++attempt) {
      drawer_opened_event_->reset();
      waiting_ = true;
      const int32_t sent = SendCommand(command);
      if (sent == kSuccess) {
        if (drawer_opened_ == 1) {
          waiting_ = false;
          CountGoodOpen();
          rc = kSuccess;
          break;
        }
        // The drawer wins when both are set: it is the first object waited for.
        psync::Waitable* objects[] = {drawer_opened_event_.get(), power_fail_.get()};
        const psync::WaitResult w = psync::wait_any(objects, settings_.OpenDrawer_Timeout);
        waiting_ = false;
        if (w.acquired() && w.index == 0) {
          CountGoodOpen();
          rc = kSuccess;
        } else {
          CountFailedOpen();
          const bool power_failed = w.acquired() && w.index == 1;
          Report(MSG_CD_FAILED, 1,
                 power_failed ? Step("Opening Drawer", "停電によりドロワオープン")
                              : Step("Opening Drawer", "ドロワオープン"));
          rc = kFailure;
        }
        break;
      }
      waiting_ = false;
      rc = sent;
      if (sent == kTimeout) {
        // No owner to write it: a second try would only wait as long again.
        CountFailedOpen();
        Report(MSG_CD_TIMEOUT, 2, sending);
        break;
      }
      Report(MSG_CD_FAILED, 2, sending);
      if (attempt == 2) CountFailedOpen();
    }
  }
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mOpD", 2, result_code_, result_code_extended_);
  return rc;
}

int32_t CCashDrawer::WaitForDrawerClose(int32_t beep_timeout, int32_t frequency, int32_t duration, int32_t delay) {
  trace_.TraceLong(Trace(), "MWat", 3, beep_timeout, frequency, duration);
  result_code_extended_ = 0;
  int32_t rc = kSuccess;
  if (!opened_) {
    rc = kClosed;
  } else if (!device_enabled_) {
    rc = kDisabled;
  } else if (IsClaimedByOther()) {
    rc = kClaimed;
  } else {
    drawer_closed_event_->reset();
    waiting_ = true;
    // Looked at after the flag is up: a close taken meanwhile has set the event or shows here.
    if (cap_status_ == 0 || drawer_opened_ == 0) {
      waiting_ = false;
    } else {
      const auto tone = static_cast<uint32_t>(frequency);
      const auto length = static_cast<uint32_t>(duration);
      const auto between = static_cast<uint32_t>(delay);
      psync::Waitable* objects[] = {drawer_closed_event_.get(), power_fail_.get()};
      uint32_t wait = static_cast<uint32_t>(beep_timeout);
      psync::WaitResult w;
      for (;;) {
        w = psync::wait_any(objects, wait);
        if (w.status != psync::WaitStatus::Timeout) break;
        platform::sound::Beep(tone, length);
        wait = between != 0 || length != 0 ? between : kMinBeepRoundMs;
      }
      waiting_ = false;
      platform::sound::Beep(0, 0);
      rc = w.acquired() && w.index == 0 && drawer_opened_ == 0 ? kSuccess : kFailure;
    }
  }
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mWat", 2, result_code_, result_code_extended_);
  return rc;
}

}  // namespace opos::tqcdrwso
