// The worker threads while claimed and the display's recovery.
//
// A display goes away when its USB port is removed, when it drops DSR, or when the line reports a
// break or an error; the system-wide power-fail event counts the same. The port-event thread sets
// the offline event; the refresh thread (with windows) turns it into the device power state 2004,
// PowerState 2004 and a status update, and once the display has been back for 1500 ms into 2001,
// sending the character set, every row and the descriptors again. Without windows there is no
// refresh thread: the port-event thread brings a returning display back itself on arrival. The
// refresh thread passes by its period only while a marquee runs, a row waits to be sent again or
// the display is away; otherwise it waits for a change (the refresh wake) or a loss.
#include <algorithm>

#include "framework/gen1/core/so_module.h"
#include "platform/clock/clock.h"
#include "so/TqEVFDSO/evfd_statistics.h"
#include "so/TqEVFDSO/line_display.h"
#include "so/TqEVFDSO/messages.h"

namespace opos::tqevfdso {

namespace ps = platform::serial;
namespace psync = platform::sync;
namespace pclock = platform::clock;
using platform::eventlog::EventType;

namespace {

constexpr uint32_t kBackAfterMs = 1500;

}  // namespace

uint32_t CLineDisplay::CommandThread() {
  while (!executor_stop_) {
    if (!executor_wake_->wait(psync::kInfinite).acquired()) break;
    executor_wake_->reset();
    std::unique_lock lock(command_lock_);
    while (!commands_.empty() && !executor_stop_) {
      SetState(opos::kStateBusy);
      std::unique_ptr<DisplayCommand> command = std::move(commands_.front());
      commands_.pop_front();
      executing_ = true;
      ExecuteCommand(*command);
      executing_ = false;
    }
    SetState(opos::kStateIdle);
    command_idle_.notify_all();
  }
  std::lock_guard lock(command_lock_);
  commands_.clear();
  executing_ = false;
  SetState(opos::kStateIdle);
  command_idle_.notify_all();
  executor_wake_->reset();
  return 0;
}

uint32_t CLineDisplay::PortEventThread() {
  uint32_t events = 0;
  receive_.clear();
  auto read_status = [&] {
    uint32_t status = 0;
    comm_.GetModemStatus(&status);
    modem_status_ = status;
    return status;
  };
  connected_ = comm_.IsOpen();
  // The port this thread last took up; at the start the claim's, which the claim paints.
  int32_t taken_up = comm_.PortNumber();
  if (connected_)
    read_status();
  else
    modem_status_ = 0;
  comm_.Purge(ps::kPurgeAll);
  comm_.SetMask(ps::kEvRxChar | ps::kEvDsr | ps::kEvBreak | ps::kEvErr);
  comm_.WaitEvent(&events);
  port_ready_->set();  // the claim's bring-up and its replies come after the purge above
  uint32_t timeout = psync::kInfinite;
  while (!port_stop_) {
    psync::Waitable* objects[] = {port_wake_.get(), &comm_.WaitEventHandle(), &comm_.RemovalEvent(),
                                  &comm_.ArrivalEvent()};
    const psync::WaitResult r = psync::wait_any(objects, timeout);
    if (r.status == psync::WaitStatus::Failed) break;
    if (r.status == psync::WaitStatus::Timeout) {
      // The wait after a line error is over: back when DSR is on.
      const uint32_t status = read_status();
      Trace("PETO", 1, static_cast<int32_t>(status));
      if (status & ps::kMsDsrOn) {
        offline_->reset();
        Trace("mPnP", 1, static_cast<int32_t>(status));
      }
      timeout = psync::kInfinite;
      continue;
    }
    switch (r.index) {
      case 0:
        port_wake_->reset();
        break;
      case 2:    // removal
      case 3: {  // arrival
        // Removal and arrival are taken together, both events reset before the port is looked
        // at: one that comes while these are handled sets its event again and is handled next,
        // and whatever came before, the port as it is now says whether the display is back. An
        // arrival sets its event after the port is open, so a removal's pass may take up the
        // port before its arrival comes: that arrival then adds nothing (no second repaint).
        const bool removed = r.index == 2 || IsSet(&comm_.RemovalEvent());
        comm_.RemovalEvent().reset();
        comm_.ArrivalEvent().reset();
        if (removed) {
          timeout = psync::kInfinite;
          Trace("MPnP", 1, static_cast<int32_t>(modem_status_.load()));
          offline_->set();
          connected_ = false;
        }
        const int32_t port = comm_.PortNumber();
        // Gone again, or not reopened: its next arrival brings it back.
        if (port < 0) break;
        Trace("mPnP", 1, static_cast<int32_t>(modem_status_.load()));
        if (!removed && port == taken_up) break;
        taken_up = port;
        timeout = psync::kInfinite;
        const uint32_t status = read_status();
        if (status & ps::kMsDsrOn) offline_->reset();
        connected_ = true;
        comm_.SetMask(ps::kEvRxChar | ps::kEvDsr | ps::kEvBreak | ps::kEvErr);
        comm_.WaitEvent(&events);
        if (settings_.MaxWindows == 0) {
          // Nothing else repaints a display that comes back: what was written while it was
          // away counted as sent.
          {
            std::lock_guard lock(window_lock_);
            SendCharacterSet();
            planes_.MarkAllChanged();
            FlushRowsLocked();
          }
          SendDescriptors();
        }
        break;
      }
      case 1: {  // a port event
        const uint32_t word = comm_.EventWord();
        if (word & ps::kEvDsr) {
          const uint32_t status = read_status();
          if (!(status & ps::kMsDsrOn)) {
            offline_->set();
            ras_.Report(1, static_cast<uint16_t>(EventType::error), MSG_NOT_CONNECTED, {}, {});
            Trace("MPnP", 1, static_cast<int32_t>(status));
          } else if (connected_) {
            offline_->reset();
            Trace("mPnP", 1, static_cast<int32_t>(status));
          }
          timeout = psync::kInfinite;
        }
        uint32_t errors = 0;
        ps::ComStat stat{};
        uint32_t errors_result = 0;
        if (word & (ps::kEvRxChar | ps::kEvBreak | ps::kEvErr)) errors_result = comm_.GetErrors(&errors, &stat);
        if (word & (ps::kEvBreak | ps::kEvErr)) {
          stat_.IncrementCounter(gen2::kStatUnifiedPos, kStatCommunicationErrors);
          comm_.RestartOnError("PEEV", word);
          offline_->set();
          timeout = settings_.DSRRestartTimeout;
        }
        if ((word & ps::kEvRxChar) && errors_result == 0 && stat.cbInQue > 0) {
          const uint32_t room = static_cast<uint32_t>(kReceiveBuffer - std::min(receive_.size(), kReceiveBuffer));
          const uint32_t want = std::min<uint32_t>(stat.cbInQue, room);
          std::string buffer(want, '\0');
          uint32_t got = 0;
          const uint32_t rc = comm_.Read(reinterpret_cast<uint8_t*>(buffer.data()), want, &got, true);
          if (rc != 0) stat_.IncrementCounter(gen2::kStatUnifiedPos, kStatCommunicationErrors);
          receive_.append(buffer.data(), got);
          ExtractRepliesFromBuffer();
        }
        comm_.WaitEvent(&events);
        break;
      }
      default:
        break;
    }
  }
  comm_.SetMask(0);
  return 0;
}

uint32_t CLineDisplay::RefreshThread() {
  const uint32_t interval = static_cast<uint32_t>(settings_.MarqueeRefreshInterval);
  const uint32_t half = interval / 2;
  int phase = power_fail_->wait(0).acquired() ? 0 : 2;
  bool traced_power_fail = false;
  bool recovered = false;
  uint32_t phase1_start = 0;
  // The offline event as this thread last looked at it: a loss and a return between two looks
  // (a removal and an arrival handled together) still count as a loss, which the recovery's
  // full repaint then follows.
  uint32_t offline_changes = offline_->change_count();
  bool offline_was_set = IsSet(offline_.get());
  while (true) {
    // A pass every period while a marquee runs or a row waits to be sent again; while the
    // display is back and counting, until its 1500 ms are over; otherwise only when something
    // changes (refresh wake), the display goes or the power fails.
    uint32_t timeout = interval;
    {
      std::lock_guard lock(window_lock_);
      const bool periodic = rows_left_ || std::any_of(windows_.begin(), windows_.end(), [](const auto& w) {
                              return w->MarqueeType >= 1 && w->MarqueeType <= 4;
                            });
      if (!periodic && phase == 2) timeout = psync::kInfinite;
      if (!periodic && phase == 1) {
        const uint32_t elapsed = pclock::ticks_between(phase1_start, Now());
        timeout = elapsed > kBackAfterMs ? 0 : kBackAfterMs + 1 - elapsed;
      }
    }
    psync::Event::Change offline_change = offline_->changed_since(offline_changes);
    psync::Waitable* objects[] = {power_fail_.get(), offline_.get(), &offline_change, refresh_wake_.get()};
    const psync::WaitResult r = psync::wait_any(objects, timeout);
    // What changed before this reset is drawn by this pass; what changes after wakes the next wait.
    refresh_wake_->reset();
    if (r.status == psync::WaitStatus::Failed) pclock::sleep_ms(interval);  // a broken wait: by the period
    const uint32_t changes = offline_->change_count();
    const bool offline_now = IsSet(offline_.get());
    const bool went_and_came = !offline_was_set && changes != offline_changes;
    offline_changes = changes;
    offline_was_set = offline_now;
    const bool power_failed = r.acquired() && r.index == 0;
    const bool lost = power_failed || offline_now || went_and_came;
    if (lost) {
      phase = 0;
      reinitialize_ = true;
      if (power_failed && !traced_power_fail) {
        Trace("MPFl", 1, static_cast<int32_t>(modem_status_.load()));
        traced_power_fail = true;
      }
      device_power_ = opos::kPowerOffOffline;
      if (enabled_ && cap_power_reporting_ && power_state_ == opos::kPowerOnline) {
        power_state_ = opos::kPowerOffOffline;
        if (power_notify_) QueueStatusUpdate(opos::kPowerOffOffline);
      }
    } else if (phase == 0) {
      phase = 1;
      phase1_start = Now();
    } else if (phase == 1 && pclock::ticks_between(phase1_start, Now()) > kBackAfterMs) {
      if (traced_power_fail) Trace("mPFl", 1, static_cast<int32_t>(modem_status_.load()));
      traced_power_fail = false;
      recovered = true;
      phase = 2;
      device_power_ = opos::kPowerOnline;
      if (enabled_ && cap_power_reporting_ && power_state_ == opos::kPowerOffOffline) {
        power_state_ = opos::kPowerOnline;
        if (collector_wake_) collector_wake_->set();
        if (power_notify_) QueueStatusUpdate(opos::kPowerOnline);
      }
    }
    {
      std::lock_guard lock(refresh_stop_lock_);
      if (refresh_stop_) return 0;
    }
    {
      std::lock_guard lock(window_lock_);
      for (auto& w : windows_) MarqueeStep(*w);
      if (phase == 2) {
        if (recovered) {
          SendCharacterSet();
          planes_.MarkAllChanged();
        }
        FlushRowsLocked();
      }
    }
    if (recovered) {
      SendDescriptors();
      recovered = false;
    }
    if (lost) pclock::sleep_ms(half);
  }
}

// Sleeps until the saver is due (or activity moves that time), rather than looking every 200 ms.
uint32_t CLineDisplay::ScreenSaverThread() {
  while (!saver_stop_) {
    uint32_t wait = psync::kInfinite;
    {
      std::lock_guard lock(saver_lock_);
      saver_wake_->reset();
      // The stop flag is set before the wake event: looked at after the reset, no stop is lost.
      if (saver_stop_) break;
      if (!saver_active_) {
        const uint64_t idle = pclock::ticks_between(last_activity_, Now());
        const uint64_t delay = static_cast<uint64_t>(settings_.ScreenSaverMs);
        if (idle > delay && device_brightness_ != 0) {
          SendBrightness(0);
          saver_start_ = Now();
          saver_active_ = true;
        } else if (idle <= delay) {
          wait = static_cast<uint32_t>(std::min<uint64_t>(delay - idle + 1, psync::kInfinite - 1));
        }
      }
    }
    (void)saver_wake_->wait(wait);
  }
  return 0;
}

}  // namespace opos::tqevfdso
