#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/thread/thread.h"

namespace platform::thread {

struct Thread::State {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;    // first resume() seen
  bool cancelled = false;  // destroyed before it ever ran
  bool wake = false;       // a resume not yet consumed by suspend_self()
  bool finished = false;
  uint32_t exit_code = kStillActive;
  int tid = 0;
  Priority priority = Priority::Normal;
  Thread* owner = nullptr;
  std::thread worker;
};

namespace {

thread_local Thread* t_current = nullptr;
thread_local std::shared_ptr<Thread::State> t_state;

int nice_for(Priority p) {
  switch (p) {
    case Priority::AboveNormal:
      return -5;
    case Priority::Highest:
      return -10;
    case Priority::Normal:
      break;
  }
  return 0;
}

void apply_priority(int tid, Priority p) {
  if (tid != 0) (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_for(p));
}

}  // namespace

Thread::Thread(Body body, Priority priority) : state_(std::make_shared<State>()) {
  state_->priority = priority;
  state_->owner = this;
  state_->worker = std::thread([s = state_, body = std::move(body)]() mutable {
    {
      std::unique_lock lk(s->mu);
      s->cv.wait(lk, [&] { return s->started || s->cancelled; });
      if (s->cancelled) {
        s->finished = true;
        s->cv.notify_all();
        return;
      }
      s->tid = static_cast<int>(gettid());
      t_current = s->owner;
    }
    t_state = s;
    apply_priority(s->tid, s->priority);
    const uint32_t code = body();
    {
      std::lock_guard lk(s->mu);
      s->exit_code = code;
      s->finished = true;
      s->owner = nullptr;
    }
    s->cv.notify_all();
    t_current = nullptr;
    t_state.reset();
  });
}

Thread::~Thread() {
  {
    std::lock_guard lk(state_->mu);
    state_->owner = nullptr;
    if (!state_->started) state_->cancelled = true;
    state_->wake = true;
  }
  state_->cv.notify_all();
  if (state_->worker.get_id() == std::this_thread::get_id()) {
    t_current = nullptr;
    state_->worker.detach();
  } else if (state_->worker.joinable()) {
    state_->worker.join();
  }
}

void Thread::resume() {
  {
    std::lock_guard lk(state_->mu);
    if (!state_->started)
      state_->started = true;
    else
      state_->wake = true;
  }
  state_->cv.notify_all();
}

uint32_t Thread::exit_code() const {
  std::lock_guard lk(state_->mu);
  return state_->exit_code;
}

bool Thread::running() const {
  std::lock_guard lk(state_->mu);
  return !state_->finished;
}

bool Thread::wait_for_exit(std::chrono::nanoseconds timeout) const {
  std::unique_lock lk(state_->mu);
  return state_->cv.wait_for(lk, timeout, [&] { return state_->finished; });
}

void Thread::set_priority(Priority priority) {
  std::lock_guard lk(state_->mu);
  state_->priority = priority;
  apply_priority(state_->tid, priority);
}

int Thread::native_id() const {
  std::lock_guard lk(state_->mu);
  return state_->tid;
}

void Thread::suspend_self() {
  const std::shared_ptr<State>& s = t_state;
  if (!s) return;
  std::unique_lock lk(s->mu);
  s->cv.wait(lk, [&] { return s->wake; });
  s->wake = false;
}

Thread* Thread::current() { return t_current; }

namespace {

constexpr auto kResumeStep = std::chrono::milliseconds(10);
constexpr auto kPollStep = std::chrono::milliseconds(1);

thread_local StopWaitPump t_pump = nullptr;

// The wait ends as soon as the thread does; the step only paces resumes and the pump.
bool step(Thread& t, std::chrono::nanoseconds d) {
  if (t_pump) t_pump();
  return t.wait_for_exit(d);
}

}  // namespace

void set_stop_wait_pump(StopWaitPump pump) { t_pump = pump; }

void stop_resume_loop(std::unique_ptr<Thread>& thread) {
  if (!thread) return;
  while (thread->running()) {
    thread->resume();
    step(*thread, kResumeStep);
  }
  thread.reset();
}

void stop_resume_first(std::unique_ptr<Thread>& thread) {
  if (!thread) return;
  thread->resume();
  step(*thread, kResumeStep);
  stop_resume_loop(thread);
}

void stop_without_resume(std::unique_ptr<Thread>& thread) {
  if (!thread) return;
  while (!step(*thread, t_pump ? std::chrono::nanoseconds(kPollStep) : std::chrono::hours(1))) {
  }
  thread.reset();
}

void sleep_ms(uint32_t ms) { platform::clock::sleep_ms(ms); }

long long context_switches(int tid, int pid) {
  const std::string process = pid == 0 ? std::string("self") : std::to_string(pid);
  std::ifstream status("/proc/" + process + "/task/" + std::to_string(tid) + "/status");
  if (!status) return -1;
  long long total = 0;
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      total += std::atoll(line.substr(line.find(':') + 1).c_str());
  return total;
}

}  // namespace platform::thread
