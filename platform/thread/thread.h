// Worker threads as the device objects use them: created suspended, resumed by their owner,
// able to suspend themselves while idle, and carrying an exit code that reads "still active"
// until the body has returned.
//
// A self-suspension is a wake flag plus a wait, not a real suspend count: a resume that comes
// before the thread has suspended itself is kept, and the next suspension returns at once.
// A device object relies on that to never lose the wake-up of a record queued just as its
// delivery thread decided to sleep.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform::thread {

constexpr uint32_t kStillActive = 259;

enum class Priority { Normal, AboveNormal, Highest };

class Thread {
 public:
  using Body = std::function<uint32_t()>;

  // The body runs only after the first resume().
  explicit Thread(Body body, Priority priority = Priority::Normal);
  // Resumes a thread that never ran (so that it can end) and waits for it to end; stop the
  // thread first. A thread that destroys its own object is detached instead.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts a thread created suspended, or wakes (or pre-wakes) a self-suspension.
  void resume();
  // kStillActive until the body has returned, then its return value.
  uint32_t exit_code() const;
  // True from construction until the body has returned (a body may itself return 259).
  bool running() const;
  // Waits up to `timeout` (real time) for the body to return; true when it has.
  [[nodiscard]] bool wait_for_exit(std::chrono::nanoseconds timeout) const;
  // Best effort: raising a priority needs a privilege that the process may lack.
  void set_priority(Priority priority);
  // Kernel thread id once started, else 0.
  int native_id() const;

  // Suspends the calling thread until its next resume(); returns at once if a resume came since
  // the last suspension. Only for threads run by a Thread object; elsewhere it returns at once.
  static void suspend_self();
  // The Thread object running the calling thread, or nullptr.
  static Thread* current();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The three ways the device objects stop a worker after setting its stop flag and signalling
// whatever it waits on. Each ends when the thread has ended, then deletes it and clears the pointer.
//
// Resume, then wait 10 ms, while the thread is active.
void stop_resume_loop(std::unique_ptr<Thread>& thread);
// As stop_resume_loop, but the thread is resumed and given 10 ms once before its state is read.
void stop_resume_first(std::unique_ptr<Thread>& thread);
// Wait for the thread's end without resuming it, looking every millisecond.
void stop_without_resume(std::unique_ptr<Thread>& thread);

// While one of these stops waits, the stopping thread calls its pump (the window service installs
// one that handles what other threads sent to it), so a worker blocked on a send to the
// stopping thread can still end. Set per thread; nullptr removes it.
using StopWaitPump = void (*)();
void set_stop_wait_pump(StopWaitPump pump);

// Sleeps on the process clock (see platform/clock), so tests with a fast clock run fast.
void sleep_ms(uint32_t ms);

// How often thread `tid` (a kernel thread id, as native_id gives) of process `pid` (0: this
// process) was switched out so far, voluntarily or not: each wait it woke from counts once. -1
// when there is no such thread. The wake-up counts of the tests and the idle benchmarks.
long long context_switches(int tid, int pid = 0);

}  // namespace platform::thread
