// The drawer's methods: CheckHealth, OpenDrawer and WaitForDrawerClose.
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/sound/sound.h"
#include "so/TqKCBSO/drawer.h"
#include "so/TqKCBSO/messages.h"

namespace opos::tqkcbso {

namespace psync = platform::sync;

namespace {

constexpr uint32_t kMinBeepCycleMs = 10;

}  // namespace

int32_t CCashDrawerBase::CheckHealth(int32_t level) {
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (!device_enabled_) return SetResultCode(kDisabled);
  if (ClaimedElsewhere()) return SetResultCode(kClaimed);
  switch (level) {
    case kHealthInternal:
      SetCheckHealthText("Internal HCheck: Successful");
      return SetResultCode(kSuccess);
    case kHealthExternal: {
      const uint32_t r = ExternalCheck();
      SetCheckHealthText(r == 0 ? "External HCheck: Successful, CD Opened" : "External HCheck: Failed, See ResultCode");
      return SetResultCode(static_cast<int32_t>(r));
    }
    default:
      return HealthCheckNotSupported(level);
  }
}

uint32_t CCashDrawerBase::SendOpen() {
  const char command[3] = {'\x1B', '\x09', static_cast<char>(drawer_index_)};
  return link_->SendCommand(std::string_view(command, 3));
}

uint32_t CCashDrawerBase::ExternalCheck() {
  uint32_t r = SendOpen();
  if (r == kOposETimeout) return r;
  if (r == kOposEExtended) result_code_extended_ = link_->ResultCodeExtended();
  if (settings_.HardReset_Total > 0) {
    r = messages_->HardReset(2);
    if (drawer_opened_flag_ == 1)
      QueueStatus(1);
    else if (r == 0)
      r = SendOpen();
  }
  return r;
}

int32_t CCashDrawerBase::OpenDrawer() {
  result_code_extended_ = 0;
  if (!device_enabled_) return SetResultCode(kDisabled);
  if (!claimed_ && ClaimedElsewhere()) return SetResultCode(kClaimed);
  const bool can_reset = settings_.HardReset_Total > 0;
  const auto after_reset = [this] {
    if (drawer_opened_flag_ == 1) QueueStatus(1);
  };
  int32_t result = kFailure;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    drawer_opened_->reset();
    waiting_ = true;
    uint32_t hand_overs = link_->HandOvers();
    const uint32_t sent = SendOpen();
    if (sent == kOposETimeout) {
      waiting_ = false;
      Report(kMsgTimeout, 2, Step("to sned command for drawer open", "ドロワーオープンコマンドの送信"));
      ++failed_open_count_;
      return SetResultCode(kTimeout);
    }
    if (sent != 0) {
      waiting_ = false;
      if (sent == kOposEExtended) result_code_extended_ = link_->ResultCodeExtended();
      if (attempt == 1 && can_reset) {
        const uint32_t reset = messages_->HardReset(2);
        if (reset != 0) {
          ++failed_open_count_;
          return SetResultCode(static_cast<int32_t>(reset));
        }
        after_reset();
        continue;
      }
      return SetResultCode(static_cast<int32_t>(sent));
    }
    if (drawer_opened_flag_ == 1) {
      waiting_ = false;
      ++good_open_count_;
      return SetResultCode(kSuccess);
    }
    enum class Outcome { kOpened, kPowerFailed, kTimedOut } outcome = Outcome::kTimedOut;
    const uint32_t start = platform::clock::tick_count();
    for (;;) {
      const uint32_t spent = platform::clock::tick_count() - start;
      psync::Event::Change handed_over = link_->HandedOverSince(hand_overs);
      psync::Waitable* objects[] = {drawer_opened_.get(), power_fail_.get(), &handed_over};
      const psync::WaitResult w =
          psync::wait_any(objects, spent >= open_drawer_timeout_ ? 0 : open_drawer_timeout_ - spent);
      if (!w.acquired()) break;
      if (w.index == 0) {
        outcome = Outcome::kOpened;
        break;
      }
      if (w.index == 1) {
        outcome = Outcome::kPowerFailed;
        break;
      }
      // The port changed hands while the drawer's report was awaited: the owner that wrote the
      // command may have died with the report unread, and the drawer may have shut again before
      // the next owner looked. The command goes again, through the next owner.
      hand_overs = link_->HandOvers();
      if (SendOpen() == 0 && drawer_opened_flag_ == 1) {
        outcome = Outcome::kOpened;
        break;
      }
    }
    waiting_ = false;
    if (outcome == Outcome::kOpened) {
      ++good_open_count_;
      return SetResultCode(kSuccess);
    }
    if (outcome == Outcome::kPowerFailed) {
      Report(kMsgPortStepFailed, 1, Step("Opening Drawer", "停電によるドロワーオープン"));
      ++failed_open_count_;
      return SetResultCode(kFailure);
    }
    Report(kMsgPortStepFailed, 1, Step("Opening Drawer", "ドロワーオープン"));
    result = kFailure;
    if (!can_reset) {
      ++failed_open_count_;
      return SetResultCode(result);
    }
    if (attempt == 1) {
      const uint32_t reset = messages_->HardReset(2);
      if (reset != 0) {
        ++failed_open_count_;
        return SetResultCode(static_cast<int32_t>(reset));
      }
      after_reset();
    } else {
      // The retry after the reset failed too: that is one failed open.
      ++failed_open_count_;
    }
  }
  return SetResultCode(result);
}

int32_t CCashDrawerBase::WaitForDrawerClose(int32_t beep_timeout, int32_t frequency, int32_t duration, int32_t delay) {
  result_code_extended_ = 0;
  if (!device_enabled_) return SetResultCode(kDisabled);
  if (!claimed_ && ClaimedElsewhere()) return SetResultCode(kClaimed);
  if (cap_status_ == 0 || drawer_opened_flag_ == 0) return SetResultCode(kSuccess);
  drawer_closed_->reset();
  waiting_ = true;
  // A close reported between the look above and the reset is not lost.
  if (drawer_opened_flag_ == 0) drawer_closed_->set();
  uint32_t timeout = static_cast<uint32_t>(beep_timeout);
  psync::WaitResult w;
  for (;;) {
    psync::Waitable* objects[] = {drawer_closed_.get(), power_fail_.get()};
    w = psync::wait_any(objects, timeout);
    if (w.status != psync::WaitStatus::Timeout) break;
    platform::sound::Beep(static_cast<uint32_t>(frequency), static_cast<uint32_t>(duration));
    timeout = static_cast<uint32_t>(delay);
    // Without a delay and a beep that takes no time the loop would spin on the CPU.
    if (timeout == 0 && duration <= 0) timeout = kMinBeepCycleMs;
  }
  waiting_ = false;
  platform::sound::Beep(0, 0);
  const bool closed = w.acquired() && w.index == 0 && drawer_opened_flag_ == 0;
  return SetResultCode(closed ? kSuccess : kFailure);
}

}  // namespace opos::tqkcbso
