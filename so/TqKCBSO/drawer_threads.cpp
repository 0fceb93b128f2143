// The drawer's threads: the link's call-backs on the input thread, the power-fail watch and
// the RAS update thread of the drawer's open counter.
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/window/window.h"
#include "so/TqKCBSO/drawer.h"

namespace opos::tqkcbso {

namespace psync = platform::sync;
namespace g1 = opos::gen1;

namespace {

bool IsSet(psync::Event* e) { return e && e->wait(0).acquired(); }

}  // namespace

void CCashDrawerBase::TakeOver() {
  if (!link_) return;
  const int d = drawer_index_ == 0 ? 0 : 1;
  const DrawerState& taken = link_->TakenDrawers();
  const int32_t flag = static_cast<int32_t>(taken.open[d] != 0);
  // An open counts by its report: a drawer that opened and closed again since the last look
  // reads closed now, but it did open (and an OpenDrawer waiting for it has its answer).
  const bool opened_since = taken.opens[d] != link_->PreviousDrawers().opens[d];
  const auto become = [this](int32_t open, bool wake = true) {
    drawer_opened_flag_ = open;
    if (waiting_ && wake) {
      if (open == 0)
        drawer_closed_->set();
      else
        drawer_opened_->set();
    }
    QueueStatus(open);
  };
  if (opened_since) {
    // It closed unseen before it opened again: reported, but a WaitForDrawerClose goes on
    // waiting for the drawer that is open now.
    if (drawer_opened_flag_ == 1) become(0, false);
    become(1);
  }
  // No pause when nothing changed: the input pass that called this may be the port owner's,
  // with frames and other instances waiting behind it.
  if (flag != drawer_opened_flag_) become(flag);
}

void CCashDrawerBase::DumpSwitch() {
  // The trace-save command runs on the Control Object's thread; the link stops this thread with
  // a pumping loop, so the send cannot deadlock with a close there. The send is served only while
  // that thread pumps: one held elsewhere (in a long WaitForDrawerClose) must not stop the owner
  // reading the board for every process, so it gives up after a bound, and the save is skipped.
  const platform::window::Hwnd window = co_.Window();
  if (!window) return;
  (void)platform::window::send(window, platform::window::WM_COMMAND, g1::CDllToCO::ID_SO_TRACE_SAVE, 0,
                               kDumpSendTimeoutMs);
}

// ------------------------------------------------------------------------------------------
// Threads

uint32_t CCashDrawerBase::PowerWatchMain() {
  for (;;) {
    {
      std::lock_guard lk(power_watch_lock_);
      if (power_watch_stop_) return 0;
    }
    const bool set = IsSet(power_fail_.get());
    if (device_enabled_) {
      int32_t now = power_state_;
      if (set && now == kPowerOnline)
        now = kPowerOffOffline;
      else if (!set && now == kPowerOffOffline)
        now = kPowerOnline;
      if (now != power_state_) {
        power_state_ = now;
        if (power_notify_ == kPowerNotifyEnabled) QueueStatus(now);
      }
    }
    if (set) {
      // The end of a power failure has no event of its own: it is looked at every 100 ms (the
      // wait is the pause, whatever ends it).
      (void)power_watch_wake_->wait(100);
    } else {
      // While the power is good only the event itself can change anything: block on it.
      psync::Waitable* objects[] = {power_fail_.get(), power_watch_wake_.get()};
      (void)psync::wait_any(objects, psync::kInfinite);
    }
  }
}

uint32_t CCashDrawerBase::RasMain() {
  const auto stopping = [this] {
    std::lock_guard lk(ras_lock_);
    return ras_stop_;
  };
  ras_watcher_.Run(*ras_stop_event_, *ras_open_event_, stopping, [this] { ras_.IncCounter(0); });
  return 0;
}

}  // namespace opos::tqkcbso
