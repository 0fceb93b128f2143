// Hidden windows and thread message queues, as the device objects use them to bring work back
// to the thread that owns an object.
//
// Every thread has a message queue, made on first use. A window belongs to the thread that
// creates it; its handler runs only on that thread, when the thread pumps (get_message /
// peek_message and dispatch_message, or run_message_loop). Any thread may post to a window (the
// message waits in the owner's queue) or send to it: a send from the owner thread calls the
// handler at once, a send from another thread blocks until the owner's pump has run the handler
// and returns its result. While a thread waits in a send of its own, it still runs what other
// threads send to its windows, so two threads sending to each other do not deadlock.
//
// Destroying a window discards what was queued for it, ends its timers and releases the
// threads waiting to send to it; a message for a destroyed window never runs.
//
// A top-level window with a title can also be found and sent to from other processes of the
// same user.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/sync/waitable.h"

namespace platform::window {

// Message numbers and parameters the device objects use.
inline constexpr uint32_t WM_QUERYENDSESSION = 0x0011;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_ENDSESSION = 0x0016;
inline constexpr uint32_t WM_KEYFIRST = 0x0100;
inline constexpr uint32_t WM_KEYLAST = 0x0108;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_DEVICECHANGE = 0x0219;
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t DBT_DEVICEARRIVAL = 0x8000;
inline constexpr uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr uint32_t DBT_DEVTYP_PORT = 3;
// Registered window messages come from this range.
inline constexpr uint32_t kFirstRegisteredMessage = 0xC000;
inline constexpr uint32_t kLastRegisteredMessage = 0xFFFF;

// Error numbers of this service's results.
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;  // also: the registered-message table is full
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorFilenameTooLong = 206;
inline constexpr uint32_t kErrorInvalidWindowHandle = 1400;
inline constexpr uint32_t kErrorTimeout = 1460;
inline constexpr uint32_t kErrorFunctionFailed = 1627;  // the handler threw

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

using WParam = uintptr_t;
using LParam = intptr_t;

// A window's message handler: message, wparam, lparam -> result.
using Handler = std::function<uint32_t(uint32_t message, WParam wparam, LParam lparam)>;

// A window of this process, valid on every thread. A number is not given again while the process
// lives (short of 2^32 windows), so a handle to a destroyed window stays invalid.
struct Hwnd {
  uint32_t value = 0;
  explicit operator bool() const { return value != 0; }
  friend bool operator==(Hwnd, Hwnd) = default;
};

struct WindowOptions {
  // The window's text; find_window finds a top-level window by it (case-insensitive).
  std::string title;
  // A top-level window can be found by its title, and receives the end-of-session messages and
  // every device change. Other windows are children of the desktop, known only by their handle.
  bool top_level = false;
};

struct Created {
  Hwnd hwnd;
  uint32_t error = 0;
  explicit operator bool() const { return static_cast<bool>(hwnd); }
};

// Creates a hidden window owned by the calling thread.
[[nodiscard]] Created create_window(Handler handler, WindowOptions options = {});
// Destroys the window (from any thread; a handler already running on the owner thread finishes).
// False when it was not a window.
bool destroy_window(Hwnd hwnd);
bool is_window(Hwnd hwnd);

// Owns a window: destroys it when it goes.
class Window {
 public:
  Window() = default;
  explicit Window(Hwnd hwnd) : hwnd_(hwnd) {}
  Window(Window&& other) noexcept : hwnd_(other.release()) {}
  Window& operator=(Window&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Window() { reset(); }
  Hwnd hwnd() const { return hwnd_; }
  Hwnd release() { return std::exchange(hwnd_, Hwnd{}); }
  void reset(Hwnd hwnd = {}) {
    if (hwnd_) destroy_window(hwnd_);
    hwnd_ = hwnd;
  }

 private:
  Hwnd hwnd_;
};

struct SendResult {
  uint32_t result = 0;  // what the handler returned
  uint32_t error = 0;   // 0, kErrorInvalidWindowHandle, kErrorTimeout or kErrorFunctionFailed
  bool ok() const { return error == 0; }
};

// Queues the message for the window's owner thread and returns; 0 or kErrorInvalidWindowHandle.
uint32_t post(Hwnd hwnd, uint32_t message, WParam wparam, LParam lparam);
// Runs the handler on the owner thread and returns its result: at once when called there, else
// once the owner's pump has run it. A window destroyed before (or while) the handler would run
// gives kErrorInvalidWindowHandle at once. A cross-thread send that has not run after
// `timeout_ms` (process clock) is withdrawn with kErrorTimeout.
[[nodiscard]] SendResult send(Hwnd hwnd, uint32_t message, WParam wparam, LParam lparam,
                              uint32_t timeout_ms = kInfinite);
// As send, but from another thread the handler also runs while the owner waits in msg_wait_any,
// and that wait then goes on as if nothing had come: for the calls the system makes on a thread
// whenever it pumps at all (keyboard hooks), which a message-aware wait must neither hold back
// nor be cut short by.
[[nodiscard]] SendResult send_pumped(Hwnd hwnd, uint32_t message, WParam wparam, LParam lparam, uint32_t timeout_ms);

// ---------------------------------------------------------------------------------------------
// The owner's pump. Every call here first runs what other threads have sent to the calling
// thread's windows.

struct Message {
  Hwnd hwnd;  // empty for WM_QUIT
  uint32_t message = 0;
  WParam wparam = 0;
  LParam lparam = 0;
  // Keeps alive what lparam points to, for messages that carry their own data (WM_DEVICECHANGE).
  std::shared_ptr<const void> data;
};

enum class Remove { No, Yes };

// Looks for a message of the calling thread in [first, last] (0, 0: any), posted messages first
// in their order, then the quit message (always, whatever the range), then a due timer as
// WM_TIMER. With Remove::Yes the message is taken (a timer starts its next interval).
bool peek_message(Message& out, Remove remove, uint32_t first = 0, uint32_t last = 0);
// Waits for a message as peek_message finds one and takes it; false for WM_QUIT. The wait
// blocks, with the next timer's due time as its limit.
bool get_message(Message& out, uint32_t first = 0, uint32_t last = 0);
// Runs the window's handler with the message; 0 when the window is gone or is not the calling
// thread's.
uint32_t dispatch_message(const Message& message);
// get_message and dispatch_message until WM_QUIT; returns the quit code.
int run_message_loop();
// Makes the calling thread's pump return WM_QUIT once its posted messages are done.
void post_quit_message(int code);

// The answer of a window that does not handle `message` itself (WM_QUERYENDSESSION: TRUE).
uint32_t default_window_proc(uint32_t message, WParam wparam, LParam lparam);

// Waits for one of `objects` or for a message for the calling thread, whichever comes first: a
// message posted or sent, a quit or a timer due since the thread last looked at its queue
// (messages it has already looked at and left queued do not count). A message gives
// index == objects.size(); at most sync::kMaxWaitObjects - 1 objects. What send_pumped brings
// runs inside the wait, which goes on.
[[nodiscard]] sync::WaitResult msg_wait_any(std::span<sync::Waitable* const> objects, uint32_t timeout_ms);

// For the event loop of another toolkit (a Qt program's) that runs the thread instead of
// get_message: it watches the queue's handle and the next timer's due time, and pumps with
// peek_message and dispatch_message when either comes, so that it never polls.
//
// A file descriptor that polls readable exactly while something waits for the calling thread: a
// message posted or sent to it and not yet taken, a quit, or a timer set since the thread last
// asked next_timer_due. Made on the first call; the thread's own until it ends, never to be
// closed by the caller. -1 when the system gives none.
int queue_handle();
// Milliseconds until the calling thread's next timer is due (0: due now), kInfinite without
// timers; asking counts as having seen the timers set so far.
uint32_t next_timer_due();

// ---------------------------------------------------------------------------------------------
// Timers of a window, delivered as WM_TIMER (wparam = the timer id) through the owner's pump.
// Setting an id that runs already restarts it with the new interval; intervals under 10 ms count
// as 10 ms. 0 or kErrorInvalidWindowHandle.
uint32_t set_timer(Hwnd hwnd, uintptr_t id, uint32_t interval_ms);
bool kill_timer(Hwnd hwnd, uintptr_t id);

// ---------------------------------------------------------------------------------------------
// Across processes.

struct Registered {
  uint32_t message = 0;  // kFirstRegisteredMessage..kLastRegisteredMessage
  uint32_t error = 0;    // kErrorInvalidParameter (empty, over 255 bytes, a zero byte), kErrorNotEnoughMemory
};
// The same name (compared without case) gives the same number in every process of this user.
[[nodiscard]] Registered register_window_message(std::string_view name);

// A titled top-level window found by find_window, in this process or another one.
class FoundWindow {
 public:
  // Sends and waits for the handler's result, which runs on the window's owner thread. Only the
  // values of wparam and lparam cross to another process, never what they point to. While it
  // waits for another process, the calling thread does not run what is sent to its own windows.
  SendResult send(uint32_t message, WParam wparam, LParam lparam) const;
  // The window when it belongs to this process.
  Hwnd local() const { return local_; }

 private:
  friend std::optional<FoundWindow> find_window(std::string_view title);
  Hwnd local_;
  std::string title_;
  std::string socket_path_;  // another process's window
};
// A live top-level window with this title (case-insensitive): this process's own first, then
// any other process's of this user.
std::optional<FoundWindow> find_window(std::string_view title);

// ---------------------------------------------------------------------------------------------
// End of session and device changes.

// From now on SIGTERM ends the session the way a log-off does: each top-level window is sent
// WM_QUERYENDSESSION; when every one agrees (or does not answer within 5 s), each gets
// WM_ENDSESSION with TRUE and the process then ends as SIGTERM ends it; when one refuses, the
// windows already asked get WM_ENDSESSION with FALSE and the process goes on. 0 or an error.
uint32_t watch_session_end();

// What a WM_DEVICECHANGE of a port points to in its lparam.
struct DevBroadcastPort {
  uint32_t size = 0;  // 12 + the name's length + 1
  uint32_t device_type = DBT_DEVTYP_PORT;
  uint32_t reserved = 0;
  std::string name;  // "COM3"
};
// Asks for WM_DEVICECHANGE on a window that is not top-level (until it is destroyed).
bool register_device_notification(Hwnd hwnd);
bool unregister_device_notification(Hwnd hwnd);
// Posts WM_DEVICECHANGE (event, pointer to a DevBroadcastPort that lives while the message is
// queued and handled) to every top-level window and every registered one. Called by the
// service that watches the ports.
void post_device_change(uint32_t event, std::string_view port_name);

}  // namespace platform::window
