// The display's workers: the refresh thread and the window cleanup, and the passes they run.
//
// Idle costs nothing: the refresh thread waits without a time-out for a change or an offline
// event while no marquee runs and the display is reachable. While a marquee runs, it sleeps
// until the nearest marquee wait ends (never less than a MarqueeRefreshInterval after its last
// pass) and steps then: one wake-up a step, the step's own pass. A marquee that has no wait to
// count (a unit wait of 0, a pass the link let go by) steps every MarqueeRefreshInterval.
// The refresh thread is also what counts the waits down: before each pass and each look at them
// it brings them down by the ticks since it last did, so that a wait set by a step counts from
// that step. Counted by ticks, the waits need no thread awake while nothing looks at them (a
// stopped marquee's wait is brought down when the thread next looks).
#include <algorithm>
#include <chrono>

#include "opos/line_display.h"
#include "platform/clock/clock.h"
#include "so/common/vfd_display/vfd_display.h"

namespace opos::common {

namespace psync = platform::sync;
namespace pt = platform::thread;
namespace pclock = platform::clock;

void VfdDisplay::WakeRefresh() {
  if (refresh_wake_) refresh_wake_->set();
}
void VfdDisplay::WakeCleanup() {
  if (cleanup_wake_) cleanup_wake_->set();
}

bool VfdDisplay::AnyMarqueeRuns() const {
  return std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return w->MarqueeRuns(); });
}

bool VfdDisplay::AnyMarqueeDue() const {
  return std::any_of(windows_.begin(), windows_.end(),
                     [](const auto& w) { return w->MarqueeRuns() && w->unit_timer == 0 && w->repeat_timer == 0; });
}

// ------------------------------------------------------------------------------------------
// Passes

void VfdDisplay::RefreshPass(bool online) { Refresh(online, false); }

void VfdDisplay::Refresh(bool online, bool count_waits) {
  bool repainted = false;
  {
    std::lock_guard lk(lock_);
    if (count_waits) CatchUpTimers();
    if (host_.MayStepMarquees()) {
      const bool dbcs = DoubleByte();
      // In stacking order, so that later windows cover earlier ones.
      for (const auto& w : windows_) {
        if (w->unit_timer == 0 && w->repeat_timer == 0) (void)w->MarqueeStep(dbcs);
        w->ComposeOnto(screen_, dbcs);
      }
    }
    if (online) {
      repainted = repaint_.exchange(false);
      if (repainted) {
        screen_.ForceRedraw();
        host_.Repainting();
      }
      SendScreenChanges();
    }
  }
  if (repainted) host_.Repainted();
}

bool VfdDisplay::LowerTimers(uint32_t elapsed) {
  std::lock_guard lk(lock_);
  bool runs = false;
  const auto lower = [&](int32_t& timer) {
    timer = static_cast<int32_t>(std::max<int64_t>(int64_t{timer} - elapsed, 0));
    runs = runs || timer > 0;
  };
  for (const auto& w : windows_) {
    lower(w->repeat_timer);
    lower(w->unit_timer);
  }
  return runs;
}

void VfdDisplay::CatchUpTimers() {
  std::lock_guard lk(lock_);
  const uint32_t now = pclock::tick_count();
  (void)LowerTimers(pclock::ticks_between(timers_at_, now));
  timers_at_ = now;
}

uint32_t VfdDisplay::NearestTimerEnd() const {
  std::lock_guard lk(lock_);
  int32_t nearest = 0;
  for (const auto& w : windows_)
    for (const int32_t t : {w->unit_timer, w->repeat_timer})
      if (t > 0 && (nearest == 0 || t < nearest)) nearest = t;
  return static_cast<uint32_t>(nearest);
}

void VfdDisplay::CleanupPass() {
  std::lock_guard lk(lock_);
  if (!screen_.Allocated()) return;
  std::vector<bool> covered(static_cast<std::size_t>(screen_.rows) * static_cast<std::size_t>(screen_.columns), false);
  // From the top down: a window whose cells are all covered by the windows above it shows nothing.
  for (std::size_t i = windows_.size(); i-- > 0;) {
    VfdWindow& w = *windows_[i];
    bool uncovered = false;
    for (int32_t r = w.viewport_row; r < w.viewport_row + w.viewport_height && r < screen_.rows; ++r) {
      for (int32_t c = w.viewport_column; c < w.viewport_column + w.viewport_width && c < screen_.columns; ++c) {
        const std::size_t at = screen_.At(r, c);
        if (!covered[at]) uncovered = true;
        covered[at] = true;
      }
    }
    // The window text is still being written into stays until the text is done.
    if (!w.destroyed || uncovered || &w == current_ || w.busy) continue;
    if (w.MarqueeRuns() && active_marquees_ > 0) --active_marquees_;
    windows_.erase(windows_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

bool VfdDisplay::WaitForCleanup(uint32_t ms) {
  std::unique_lock lk(cleanup_lock_);
  if (!cleanup_) return false;
  // A pass that was already running when asked may have seen the windows before the caller's
  // change: only a pass that starts after the request counts.
  const uint64_t mine = ++cleanup_requested_;
  WakeCleanup();
  return cleanup_done_.wait_for(lk, pclock::clock().real_duration(ms), [&] { return cleanup_served_ >= mine; });
}

// ------------------------------------------------------------------------------------------
// Threads

bool VfdDisplay::StartWorkers() {
  if (!refresh_wake_ || !cleanup_wake_) return false;
  // Without windows there is no marquee to step or count, and every change is sent at once.
  if (options_.DeviceWindows != 0) {
    if (!refresh_) {
      {
        std::lock_guard lk(refresh_stop_lock_);
        refresh_stop_ = false;
      }
      {
        std::lock_guard lk(started_lock_);
        refresh_started_ = false;
      }
      // What changed before the start is drawn by the one who starts the workers (a claim redraws
      // the whole display): the first pass waits for the next change, so no row goes out twice.
      refresh_wake_->reset();
      refresh_ = std::make_unique<pt::Thread>([this] { return RefreshMain(); });
      refresh_->resume();
      std::unique_lock lk(started_lock_);
      started_.wait(lk, [&] { return refresh_started_; });
    }
  }
  std::lock_guard lk(cleanup_lock_);
  if (!cleanup_) {
    cleanup_stop_ = false;
    cleanup_ = std::make_unique<pt::Thread>([this] { return CleanupMain(); });
    cleanup_->resume();
  }
  return true;
}

void VfdDisplay::StopWorkers() {
  {
    std::unique_lock lk(cleanup_lock_);
    if (cleanup_) {
      cleanup_stop_ = true;
      WakeCleanup();
      std::unique_ptr<pt::Thread> thread = std::move(cleanup_);
      lk.unlock();
      pt::stop_resume_loop(thread);
    }
  }
  if (refresh_) {
    {
      std::lock_guard lk(refresh_stop_lock_);
      refresh_stop_ = true;
    }
    WakeRefresh();
    pt::stop_resume_loop(refresh_);
  }
}

uint32_t VfdDisplay::RefreshMain() {
  host_.RefreshThreadStarting();
  {
    // The waits count from the claim: the time the workers were stopped does not count.
    std::lock_guard lk(lock_);
    timers_at_ = pclock::tick_count();
  }
  {
    std::lock_guard lk(started_lock_);
    refresh_started_ = true;
  }
  started_.notify_all();

  const uint32_t period = options_.MarqueeRefreshInterval;
  std::vector<psync::Waitable*> objects = options_.OfflineEvents;
  const std::size_t offline_count = objects.size();
  objects.push_back(refresh_wake_.get());
  const std::span<psync::Waitable* const> offline(objects.data(), offline_count);
  const auto stopping = [&] {
    std::lock_guard lk(refresh_stop_lock_);
    return refresh_stop_;
  };

  bool online = offline_count == 0 || !psync::wait_any(offline, 0).acquired();
  uint32_t offline_seen = pclock::tick_count();
  int32_t quiet_passes = 0;
  for (;;) {
    bool periodic = false;
    uint32_t next_step = 0;  // while marquees wait: ms until the nearest wait ends
    {
      std::lock_guard lk(lock_);
      CatchUpTimers();
      if (!online) {
        periodic = true;
      } else if (AnyMarqueeRuns()) {
        periodic = AnyMarqueeDue();
        if (!periodic) next_step = NearestTimerEnd();
      }
    }
    // Wait for the next pass: a period while the display is away or a marquee is due to step;
    // while marquees wait, until the nearest wait ends and then for what is left of the period;
    // else for the next change. A change inside a period only wakes the thread to look at its
    // stop flag; a change while marquees wait is drawn a period after the last pass.
    bool away = false;
    const uint32_t start = pclock::tick_count();
    for (;;) {
      uint32_t timeout = next_step != 0 ? next_step : psync::kInfinite;
      if (periodic) {
        const uint32_t waited = pclock::ticks_between(start, pclock::tick_count());
        timeout = waited >= period ? 0 : period - waited;
      }
      const psync::WaitResult r = psync::wait_any(objects, timeout);
      if (r.status == psync::WaitStatus::Failed) {
        pclock::sleep_ms(period);  // a broken event: go on by the period
        break;
      }
      if (r.acquired() && r.index < offline_count) {
        away = true;
        break;
      }
      if (r.acquired()) {
        refresh_wake_->reset();
        if (stopping()) break;
      }
      if (next_step != 0) {
        // The step is due or something changed: the pass waits for what is left of its period.
        next_step = 0;
        periodic = true;
        continue;
      }
      if (!r.acquired() || !periodic) break;  // the period is over, or a change came
    }

    if (away) {
      online = false;
      quiet_passes = 0;
      offline_seen = pclock::tick_count();
      host_.Offline();
    } else if (!online) {
      ++quiet_passes;
      if (pclock::ticks_between(offline_seen, pclock::tick_count()) >= options_.RecoveryQuietMs &&
          quiet_passes >= options_.RecoveryQuietPasses) {
        online = true;
        repaint_ = true;
        host_.Online();
      }
    }
    if (stopping()) break;
    Refresh(online, true);
    if (away) pclock::sleep_ms(period / 2);
  }
  host_.RefreshThreadEnding();
  return 0;
}

uint32_t VfdDisplay::CleanupMain() {
  for (;;) {
    (void)cleanup_wake_->wait(psync::kInfinite);  // a failed wait only ends the sleep
    if (cleanup_stop_) break;
    cleanup_wake_->reset();
    uint64_t serving = 0;
    {
      std::lock_guard lk(cleanup_lock_);
      serving = cleanup_requested_;
    }
    CleanupPass();
    {
      std::lock_guard lk(cleanup_lock_);
      cleanup_served_ = std::max(cleanup_served_, serving);
    }
    cleanup_done_.notify_all();
  }
  return 0;
}

}  // namespace opos::common
