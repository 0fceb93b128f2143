#include "so/TqPrtSO/link/slip_timer.h"

#include <algorithm>

namespace opos::tqprtso {

namespace psync = platform::sync;

namespace {
// The longest single wait: well below the tick's wrap, so that every reading carries correctly.
constexpr uint64_t kLongestWaitMs = uint64_t{1} << 30;
}  // namespace

CSlipTimer::~CSlipTimer() { Stop(); }

bool CSlipTimer::Start() {
  if (thread_) return true;
  if (!wake_) wake_ = std::move(psync::Event::create("", false, false).object);
  if (!wake_) return false;
  {
    std::lock_guard lk(lock_);
    stop_ = false;
    active_ = false;
  }
  thread_ = std::make_unique<platform::thread::Thread>([this] { return Body(); });
  thread_->resume();
  return true;
}

void CSlipTimer::Stop() {
  if (!thread_) return;
  {
    std::lock_guard lk(lock_);
    stop_ = true;
    active_ = false;
  }
  wake_->set();
  thread_.reset();  // waits for the body's end
}

uint64_t CSlipTimer::Begin(int32_t timeout_ms) {
  uint64_t run = 0;
  {
    std::lock_guard lk(lock_);
    run = ++run_;
    active_ = true;
    expired_ = false;
    deadline_ = tick_.Now() + static_cast<uint32_t>(timeout_ms);
  }
  if (wake_) wake_->set();
  return run;
}

void CSlipTimer::Cancel(uint64_t run) {
  {
    std::lock_guard lk(lock_);
    if (run != run_ || !active_) return;
    active_ = false;
  }
  if (wake_) wake_->set();
}

bool CSlipTimer::Expired(uint64_t run) const {
  std::lock_guard lk(lock_);
  return run == run_ && expired_;
}

bool CSlipTimer::Active(uint64_t run) const {
  std::lock_guard lk(lock_);
  return run == run_ && active_;
}

uint32_t CSlipTimer::Body() {
  for (;;) {
    uint32_t wait_ms = psync::kInfinite;
    {
      std::lock_guard lk(lock_);
      if (stop_) return 0;
      if (active_) {
        const uint64_t now = tick_.Now();
        if (now >= deadline_) {
          active_ = false;
          expired_ = true;
        } else {
          wait_ms = static_cast<uint32_t>(std::min(deadline_ - now, kLongestWaitMs));
        }
      }
    }
    // A time-out or a wake-up: either way the state above is looked at again.
    (void)wake_->wait(wait_ms);
  }
}

}  // namespace opos::tqprtso
