// CSlipTimer: the slip station's time-out thread. The slip methods start one run for each
// insertion or removal they wait for and watch whether it has expired; each run has its own
// deadline and its own cancel, so a run started while the one before still sleeps neither revives
// the old run nor waits behind it, and a cancel ends its run at once.
//
// The thread sleeps in a blocking wait between runs and until the running deadline (on the
// process clock, so a test's fast clock shortens it), so an idle timer costs nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqPrtSO/link/tick64.h"

namespace opos::tqprtso {

class CSlipTimer {
 public:
  CSlipTimer() = default;
  ~CSlipTimer();
  CSlipTimer(const CSlipTimer&) = delete;
  CSlipTimer& operator=(const CSlipTimer&) = delete;

  // The thread, waiting for its first run; false when it cannot be made.
  bool Start();
  // Ends the running run without expiry and the thread, and waits for its end.
  void Stop();
  bool Running() const { return thread_ != nullptr; }

  // A new run of `timeout_ms` (taken as an unsigned number: -1 lasts about 49.7 days); the run
  // before it ends without expiry. Its number, never 0.
  uint64_t Begin(int32_t timeout_ms);
  // Ends run `run` without expiry, waking the thread at once; a run that already ended, or
  // another run, stays as it is.
  void Cancel(uint64_t run);
  // Whether run `run` reached its deadline.
  bool Expired(uint64_t run) const;
  // Whether run `run` is still waiting for its deadline.
  bool Active(uint64_t run) const;

 private:
  uint32_t Body();

  mutable std::mutex lock_;
  uint64_t run_ = 0;  // the latest run
  bool active_ = false, expired_ = false, stop_ = false;
  uint64_t deadline_ = 0;
  Tick64 tick_;
  std::unique_ptr<platform::sync::Event> wake_;
  std::unique_ptr<platform::thread::Thread> thread_;
};

}  // namespace opos::tqprtso
