// Thread message queues and the windows they serve.
//
// Each queue has one futex word that every change its owner must look at bumps: a posted
// message, a send from another thread, the reply to the owner's own send, a quit, a timer set.
// The owner's waits (in get_message, in a send of its own, and in msg_wait_any through the
// queue's Waitable) read the word, look at the queue, and sleep only while the word is unchanged,
// so no change between the look and the sleep is missed. Timers need no thread: the owner's wait
// simply ends when the next one is due.
//
// A loop of another toolkit that runs the thread watches the queue's handle instead: an eventfd,
// made on first ask, kept readable exactly while the queue holds something for the owner.
#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "platform/window/window.h"
#include "platform/window/window_internal.h"

namespace platform::window {

namespace {

constexpr uint32_t kMinTimerInterval = 10;
constexpr uint32_t kMaxTimerInterval = 0x7FFFFFFF;

// The word lives in ordinary process memory, but the sync service's waits use shared futex
// calls, so these must too for a wake to reach them.
void futex_wake_all(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

void futex_wait(uint32_t* word, uint32_t expected, uint32_t timeout_ms) {
  timespec ts{};
  if (timeout_ms != kInfinite) {
    const auto ns = platform::clock::clock().real_duration(timeout_ms).count();
    ts.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
  }
  // Wakes, a changed word, signals and the time-out all return; the callers look again.
  syscall(SYS_futex, word, FUTEX_WAIT, expected, timeout_ms == kInfinite ? nullptr : &ts, nullptr, 0);
}

struct Queue;

struct WindowRecord {
  Hwnd hwnd;
  std::shared_ptr<Queue> owner;
  Handler handler;
  std::string title;
  bool top_level = false;
  bool device_notifications = false;            // guarded by the registry's lock
  std::shared_ptr<detail::TitleServer> server;  // guarded by the registry's lock
  bool alive = true;                            // guarded by the owner queue's lock
};

// A send from another thread, waiting in the owner's queue.
struct Call {
  std::shared_ptr<WindowRecord> window;
  uint32_t message = 0;
  WParam wparam = 0;
  LParam lparam = 0;
  std::shared_ptr<Queue> sender;
  bool pumped = false;  // also run inside the owner's msg_wait_any (send_pumped)
  bool done = false;    // guarded by the sender queue's lock
  SendResult result;
};

struct Timer {
  Hwnd hwnd;
  uintptr_t id = 0;
  uint32_t interval = 0;
  uint32_t start = 0;  // tick of the interval's start
  uint32_t remaining(uint32_t now) const {
    const uint32_t elapsed = platform::clock::ticks_between(start, now);
    return elapsed >= interval ? 0 : interval - elapsed;
  }
};

struct Queue final : sync::Waitable {
  std::mutex mu;
  uint32_t seq = 0;     // the futex word; atomic access only
  bool unseen = false;  // something arrived since the owner last looked at the queue
  bool quit = false;
  int quit_code = 0;
  bool ended = false;  // the owner thread has ended
  std::deque<Message> posted;
  std::deque<std::shared_ptr<Call>> calls;
  std::vector<Timer> timers;
  int handle = -1;              // the eventfd of queue_handle(), -1 until asked for
  bool handle_ready = false;    // it holds a count (reads readable)
  bool timers_changed = false;  // set_timer ran since the owner last asked next_timer_due

  ~Queue() override {
    if (handle >= 0) close(handle);
  }
  // Makes the handle readable exactly while something waits for the owner. Locked.
  void sync_handle_locked() {
    if (handle < 0) return;
    const bool ready = !posted.empty() || !calls.empty() || quit || timers_changed;
    if (ready == handle_ready) return;
    uint64_t count = 1;
    const ssize_t done = ready ? write(handle, &count, sizeof count) : read(handle, &count, sizeof count);
    if (done == static_cast<ssize_t>(sizeof count)) handle_ready = ready;
  }

  uint32_t word() { return std::atomic_ref(seq).load(std::memory_order_acquire); }
  void wake() {
    std::atomic_ref(seq).fetch_add(1, std::memory_order_acq_rel);
    futex_wake_all(&seq);
  }
  // Milliseconds until the next timer is due (0: due now), kInfinite without timers. Locked.
  uint32_t next_timer_locked() const {
    const uint32_t now = platform::clock::tick_count();
    uint32_t next = kInfinite;
    for (const Timer& t : timers) next = std::min(next, t.remaining(now));
    return next;
  }
  uint32_t next_timer() {
    std::lock_guard lk(mu);
    return next_timer_locked();
  }

 protected:
  // Taken while anything is new since the owner last looked, or a send waits, or a timer is due.
  sync::Acquired try_acquire(sync::WaitSlot& slot) override {
    slot.seen = word();
    std::lock_guard lk(mu);
    return unseen || !calls.empty() || next_timer_locked() == 0 ? sync::Acquired::Yes : sync::Acquired::No;
  }
  uint32_t* arm(sync::WaitSlot& slot, uint32_t& expected) override {
    expected = slot.seen;
    return &seq;
  }
};

// Every window of the process, by number (so in creation order). Never destroyed: threads may
// still post while the process exits.
struct Registry {
  std::mutex mu;
  uint32_t next = 1;
  std::map<uint32_t, std::shared_ptr<WindowRecord>> windows;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

std::shared_ptr<WindowRecord> find_record(Hwnd hwnd) {
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  auto it = r.windows.find(hwnd.value);
  return it == r.windows.end() ? nullptr : it->second;
}

void destroy_windows_of(const Queue& q);

// Answers a waiting sender.
void complete(Call& call, SendResult result) {
  {
    std::lock_guard lk(call.sender->mu);
    call.done = true;
    call.result = result;
  }
  call.sender->wake();
}

// The calling thread's queue. When the thread ends, its windows go with it and whoever still
// waits to send to it is released.
struct ThreadQueue {
  std::shared_ptr<Queue> queue;
  ~ThreadQueue() {
    if (!queue) return;
    destroy_windows_of(*queue);
    std::deque<std::shared_ptr<Call>> calls;
    {
      std::lock_guard lk(queue->mu);
      queue->ended = true;
      calls.swap(queue->calls);
      queue->posted.clear();
      queue->timers.clear();
      queue->sync_handle_locked();
    }
    for (auto& c : calls) complete(*c, {0, kErrorInvalidWindowHandle});
  }
};

thread_local ThreadQueue t_queue;

const std::shared_ptr<Queue>& current_queue() {
  if (!t_queue.queue) t_queue.queue = std::make_shared<Queue>();
  return t_queue.queue;
}

// Runs the handler on the calling (owner) thread unless the window is gone.
SendResult invoke(WindowRecord& w, uint32_t message, WParam wparam, LParam lparam) {
  {
    std::lock_guard lk(w.owner->mu);
    if (!w.alive) return {0, kErrorInvalidWindowHandle};
  }
  return {w.handler(message, wparam, lparam), 0};
}

void run_call(Call& call) {
  SendResult r;
  try {
    r = invoke(*call.window, call.message, call.wparam, call.lparam);
  } catch (...) {
    complete(call, {0, kErrorFunctionFailed});  // never leave the sender waiting
    throw;
  }
  complete(call, r);
}

// Runs every send that waits for the calling thread, including those that arrive meanwhile.
void handle_calls(Queue& q) {
  for (;;) {
    std::shared_ptr<Call> call;
    {
      std::lock_guard lk(q.mu);
      if (q.calls.empty()) return;
      call = std::move(q.calls.front());
      q.calls.pop_front();
      q.sync_handle_locked();
    }
    run_call(*call);
  }
}

// Runs the pumped sends waiting for the calling thread; true when anything else waits for it too
// (a posted message not yet looked at, an ordinary send, a due timer).
bool handle_pumped_calls(Queue& q) {
  for (;;) {
    std::shared_ptr<Call> call;
    {
      std::lock_guard lk(q.mu);
      auto it = std::find_if(q.calls.begin(), q.calls.end(), [](const auto& c) { return c->pumped; });
      if (it == q.calls.end()) return q.unseen || !q.calls.empty() || q.next_timer_locked() == 0;
      call = std::move(*it);
      q.calls.erase(it);
      q.sync_handle_locked();
    }
    run_call(*call);
  }
}

// A stopping thread runs what was sent and posted to it, so that a worker blocked on it can end.
void stop_wait_pump() {
  Queue& q = *current_queue();
  handle_calls(q);
  std::size_t n;
  {
    std::lock_guard lk(q.mu);
    n = q.posted.size();  // only those already there: a handler that posts again cannot hold us
  }
  for (; n > 0; --n) {
    Message m;
    {
      std::lock_guard lk(q.mu);
      if (q.posted.empty()) break;
      m = std::move(q.posted.front());
      q.posted.pop_front();
      q.sync_handle_locked();
    }
    dispatch_message(m);
  }
}

void destroy_windows_of(const Queue& q) {
  std::vector<Hwnd> mine;
  {
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    for (auto& [id, w] : r.windows)
      if (w->owner.get() == &q) mine.push_back(w->hwnd);
  }
  for (Hwnd h : mine) destroy_window(h);
}

bool in_range(uint32_t message, uint32_t first, uint32_t last) {
  return (first == 0 && last == 0) || (first <= message && message <= last);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Windows

Created create_window(Handler handler, WindowOptions options) {
  if (!handler) return {{}, kErrorInvalidParameter};
  auto w = std::make_shared<WindowRecord>();
  w->owner = current_queue();
  w->handler = std::move(handler);
  w->title = std::move(options.title);
  w->top_level = options.top_level;
  Registry& r = registry();
  {
    std::lock_guard lk(r.mu);
    while (r.next == 0 || r.windows.count(r.next)) ++r.next;  // after a wrap, skip live ones
    w->hwnd = Hwnd{r.next++};
    r.windows.emplace(w->hwnd.value, w);
  }
  platform::thread::set_stop_wait_pump(&stop_wait_pump);
  if (w->top_level && !w->title.empty()) {
    uint32_t error = 0;
    auto server = detail::start_title_server(w->hwnd, w->title, error);
    if (!server) {
      destroy_window(w->hwnd);
      return {{}, error};
    }
    bool kept = false;
    {
      std::lock_guard lk(r.mu);
      if (r.windows.count(w->hwnd.value)) {
        w->server = server;
        kept = true;
      }
    }
    if (!kept) detail::stop_title_server(*server);  // destroyed by another thread meanwhile
  }
  return {w->hwnd, 0};
}

bool destroy_window(Hwnd hwnd) {
  std::shared_ptr<WindowRecord> w;
  std::shared_ptr<detail::TitleServer> server;
  {
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    auto it = r.windows.find(hwnd.value);
    if (it == r.windows.end()) return false;
    w = std::move(it->second);
    r.windows.erase(it);
    server = std::move(w->server);
  }
  if (server) detail::stop_title_server(*server);
  Queue& q = *w->owner;
  std::vector<Message> dropped;  // their data is freed outside the lock
  std::vector<std::shared_ptr<Call>> refused;
  {
    std::lock_guard lk(q.mu);
    w->alive = false;
    for (auto it = q.posted.begin(); it != q.posted.end();) {
      if (it->hwnd == hwnd) {
        dropped.push_back(std::move(*it));
        it = q.posted.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == hwnd; });
    for (auto it = q.calls.begin(); it != q.calls.end();) {
      if ((*it)->window == w) {
        refused.push_back(std::move(*it));
        it = q.calls.erase(it);
      } else {
        ++it;
      }
    }
    q.sync_handle_locked();
  }
  for (auto& c : refused) complete(*c, {0, kErrorInvalidWindowHandle});
  return true;
}

bool is_window(Hwnd hwnd) { return find_record(hwnd) != nullptr; }

// ---------------------------------------------------------------------------------------------
// Post and send

uint32_t post(Hwnd hwnd, uint32_t message, WParam wparam, LParam lparam) {
  return detail::post_data(hwnd, message, wparam, lparam, nullptr);
}

namespace {

SendResult send_call(Hwnd hwnd, uint32_t message, WParam wparam, LParam lparam, uint32_t timeout_ms, bool pumped) {
  auto w = find_record(hwnd);
  if (!w) return {0, kErrorInvalidWindowHandle};
  const std::shared_ptr<Queue>& me = current_queue();
  if (w->owner == me) return invoke(*w, message, wparam, lparam);

  Queue& target = *w->owner;
  auto call = std::make_shared<Call>();
  call->window = w;
  call->message = message;
  call->wparam = wparam;
  call->lparam = lparam;
  call->sender = me;
  call->pumped = pumped;
  {
    std::lock_guard lk(target.mu);
    if (!w->alive || target.ended) return {0, kErrorInvalidWindowHandle};
    target.calls.push_back(call);
    target.sync_handle_locked();
  }
  target.wake();

  // Wait for the reply, running meanwhile what is sent to this thread's own windows.
  const uint32_t start = timeout_ms == kInfinite ? 0 : platform::clock::tick_count();
  for (;;) {
    const uint32_t seen = me->word();
    std::shared_ptr<Call> incoming;
    {
      std::lock_guard lk(me->mu);
      if (call->done) return call->result;
      if (!me->calls.empty()) {
        incoming = std::move(me->calls.front());
        me->calls.pop_front();
      }
    }
    if (incoming) {
      run_call(*incoming);
      continue;
    }
    uint32_t wait_ms = kInfinite;
    if (timeout_ms != kInfinite) {
      const uint32_t elapsed = platform::clock::ticks_between(start, platform::clock::tick_count());
      if (elapsed >= timeout_ms) {
        {
          std::lock_guard lk(target.mu);
          std::erase(target.calls, call);  // not yet begun: it never runs
          target.sync_handle_locked();
        }
        std::lock_guard lk(me->mu);
        return call->done ? call->result : SendResult{0, kErrorTimeout};
      }
      wait_ms = timeout_ms - elapsed;
    }
    futex_wait(&me->seq, seen, wait_ms);
  }
}

}  // namespace

SendResult send(Hwnd hwnd, uint32_t message, WParam wparam, LParam lparam, uint32_t timeout_ms) {
  return send_call(hwnd, message, wparam, lparam, timeout_ms, false);
}

SendResult send_pumped(Hwnd hwnd, uint32_t message, WParam wparam, LParam lparam, uint32_t timeout_ms) {
  return send_call(hwnd, message, wparam, lparam, timeout_ms, true);
}

namespace detail {

uint32_t post_data(Hwnd hwnd, uint32_t message, WParam wparam, LParam lparam, std::shared_ptr<const void> data) {
  auto w = find_record(hwnd);
  if (!w) return kErrorInvalidWindowHandle;
  Queue& q = *w->owner;
  {
    std::lock_guard lk(q.mu);
    if (!w->alive || q.ended) return kErrorInvalidWindowHandle;
    q.posted.push_back(Message{hwnd, message, wparam, lparam, std::move(data)});
    q.unseen = true;
    q.sync_handle_locked();
  }
  q.wake();
  return 0;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// The pump

namespace {

bool peek_locked(Queue& q, Message& out, Remove remove, uint32_t first, uint32_t last) {
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!in_range(it->message, first, last)) continue;
    if (remove == Remove::Yes) {
      out = std::move(*it);
      q.posted.erase(it);
    } else {
      out = *it;
    }
    return true;
  }
  if (q.quit) {
    out = Message{Hwnd{}, WM_QUIT, static_cast<WParam>(q.quit_code), 0, nullptr};
    if (remove == Remove::Yes) q.quit = false;
    return true;
  }
  if (in_range(WM_TIMER, first, last)) {
    const uint32_t now = platform::clock::tick_count();
    for (Timer& t : q.timers) {
      if (t.remaining(now) != 0) continue;
      out = Message{t.hwnd, WM_TIMER, t.id, 0, nullptr};
      if (remove == Remove::Yes) t.start = now;
      return true;
    }
  }
  return false;
}

}  // namespace

bool peek_message(Message& out, Remove remove, uint32_t first, uint32_t last) {
  Queue& q = *current_queue();
  handle_calls(q);
  std::lock_guard lk(q.mu);
  q.unseen = false;
  const bool found = peek_locked(q, out, remove, first, last);
  q.sync_handle_locked();
  return found;
}

bool get_message(Message& out, uint32_t first, uint32_t last) {
  Queue& q = *current_queue();
  for (;;) {
    const uint32_t seen = q.word();
    if (peek_message(out, Remove::Yes, first, last)) return out.message != WM_QUIT;
    futex_wait(&q.seq, seen, in_range(WM_TIMER, first, last) ? q.next_timer() : kInfinite);
  }
}

uint32_t dispatch_message(const Message& message) {
  auto w = find_record(message.hwnd);
  if (!w || w->owner != current_queue()) return 0;
  return invoke(*w, message.message, message.wparam, message.lparam).result;
}

int run_message_loop() {
  Message m;
  while (get_message(m)) dispatch_message(m);
  return static_cast<int>(m.wparam);
}

void post_quit_message(int code) {
  Queue& q = *current_queue();
  {
    std::lock_guard lk(q.mu);
    q.quit = true;
    q.quit_code = code;
    q.unseen = true;
    q.sync_handle_locked();
  }
  q.wake();
}

uint32_t default_window_proc(uint32_t message, WParam, LParam) { return message == WM_QUERYENDSESSION ? 1 : 0; }

sync::WaitResult msg_wait_any(std::span<sync::Waitable* const> objects, uint32_t timeout_ms) {
  sync::WaitResult result;
  if (objects.size() >= sync::kMaxWaitObjects) {
    result.error = kErrorInvalidParameter;
    return result;
  }
  const std::shared_ptr<Queue>& q = current_queue();
  sync::Waitable* all[sync::kMaxWaitObjects];
  std::copy(objects.begin(), objects.end(), all);
  all[objects.size()] = q.get();
  const std::span<sync::Waitable* const> list(all, objects.size() + 1);

  // The queue's word does not change when a timer falls due, so each wait ends at the next due
  // time at the latest and the queue is asked again.
  const uint32_t start = platform::clock::tick_count();
  for (;;) {
    uint32_t left = kInfinite;
    if (timeout_ms != kInfinite) {
      const uint32_t elapsed = platform::clock::ticks_between(start, platform::clock::tick_count());
      left = elapsed >= timeout_ms ? 0 : timeout_ms - elapsed;
    }
    const uint32_t step = std::min(left, q->next_timer());
    result = sync::wait_any(list, step);
    // Only pumped sends came: they have run, and the wait goes on.
    if (result.acquired() && result.index == objects.size() && !handle_pumped_calls(*q)) continue;
    if (result.status != sync::WaitStatus::Timeout || step == left) return result;
  }
}

int queue_handle() {
  Queue& q = *current_queue();
  std::lock_guard lk(q.mu);
  if (q.handle < 0) {
    q.handle = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    q.handle_ready = false;
    q.sync_handle_locked();
  }
  return q.handle;
}

uint32_t next_timer_due() {
  Queue& q = *current_queue();
  std::lock_guard lk(q.mu);
  q.timers_changed = false;
  q.sync_handle_locked();
  return q.next_timer_locked();
}

// ---------------------------------------------------------------------------------------------
// Timers

uint32_t set_timer(Hwnd hwnd, uintptr_t id, uint32_t interval_ms) {
  auto w = find_record(hwnd);
  if (!w) return kErrorInvalidWindowHandle;
  const uint32_t interval = std::clamp(interval_ms, kMinTimerInterval, kMaxTimerInterval);
  Queue& q = *w->owner;
  {
    std::lock_guard lk(q.mu);
    if (!w->alive) return kErrorInvalidWindowHandle;
    const uint32_t now = platform::clock::tick_count();
    auto it =
        std::find_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == q.timers.end())
      q.timers.push_back(Timer{hwnd, id, interval, now});
    else
      *it = Timer{hwnd, id, interval, now};
    q.timers_changed = true;
    q.sync_handle_locked();
  }
  q.wake();  // a pump asleep until a later due time must look again
  return 0;
}

bool kill_timer(Hwnd hwnd, uintptr_t id) {
  auto w = find_record(hwnd);
  if (!w) return false;
  std::lock_guard lk(w->owner->mu);
  return std::erase_if(w->owner->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }) > 0;
}

// ---------------------------------------------------------------------------------------------
// For the other parts of the service

namespace detail {

bool same_name(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

Hwnd find_local_window(std::string_view title) {
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  for (auto& [id, w] : r.windows)
    if (w->top_level && !w->title.empty() && same_name(w->title, title)) return w->hwnd;
  return {};
}

std::vector<Hwnd> top_level_windows() {
  std::vector<Hwnd> out;
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  for (auto& [id, w] : r.windows)
    if (w->top_level) out.push_back(w->hwnd);
  return out;
}

std::vector<Hwnd> device_change_windows() {
  std::vector<Hwnd> out;
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  for (auto& [id, w] : r.windows)
    if (w->top_level || w->device_notifications) out.push_back(w->hwnd);
  return out;
}

}  // namespace detail

namespace {

bool set_device_notifications(Hwnd hwnd, bool on) {
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  auto it = r.windows.find(hwnd.value);
  if (it == r.windows.end()) return false;
  it->second->device_notifications = on;
  return true;
}

}  // namespace

bool register_device_notification(Hwnd hwnd) { return set_device_notifications(hwnd, true); }
bool unregister_device_notification(Hwnd hwnd) { return set_device_notifications(hwnd, false); }

}  // namespace platform::window
