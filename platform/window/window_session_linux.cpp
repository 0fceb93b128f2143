// End of session on SIGTERM, and device changes posted to the windows that hear them.
//
// A signal handler may do almost nothing, so it only writes a byte to a pipe; a small thread
// reads it and talks to the windows with ordinary sends, which run on each window's owner thread.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/window/window.h"
#include "platform/window/window_internal.h"

namespace platform::window {

namespace {

constexpr uint32_t kSessionAnswerMs = 5000;  // a window that does not answer lets the session end

int g_wake_pipe[2] = {-1, -1};

extern "C" void on_sigterm(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(g_wake_pipe[1], &byte, 1);  // a full pipe has one already
  errno = saved;
}

void end_session() {
  const std::vector<Hwnd> windows = detail::top_level_windows();
  std::vector<Hwnd> asked;
  bool ending = true;
  for (Hwnd h : windows) {
    const SendResult r = send(h, WM_QUERYENDSESSION, 0, 0, kSessionAnswerMs);
    if (r.error == kErrorInvalidWindowHandle) continue;  // gone meanwhile
    asked.push_back(h);
    if (r.ok() && r.result == 0) {
      ending = false;
      break;
    }
  }
  // A window that does not answer in time is not waited for: the session ends all the same.
  for (Hwnd h : ending ? windows : asked) (void)send(h, WM_ENDSESSION, ending ? 1 : 0, 0, kSessionAnswerMs);
  if (!ending) return;
  // End the way SIGTERM would have ended us without the watcher.
  signal(SIGTERM, SIG_DFL);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
  raise(SIGTERM);
}

void watch() {
  for (;;) {
    pollfd p{g_wake_pipe[0], POLLIN, 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    end_session();
    // Signals that came while the session was ending belong to that end.
    char drain[64];
    while (read(g_wake_pipe[0], drain, sizeof(drain)) > 0) {
    }
  }
}

}  // namespace

uint32_t watch_session_end() {
  static std::mutex mu;
  static bool watching = false;
  std::lock_guard lk(mu);
  if (watching) return 0;
  if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return kErrorNotEnoughMemory;
  std::thread(watch).detach();
  struct sigaction sa {};
  sa.sa_handler = on_sigterm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (sigaction(SIGTERM, &sa, nullptr) != 0) return kErrorInvalidParameter;
  watching = true;
  return 0;
}

void post_device_change(uint32_t event, std::string_view port_name) {
  auto port = std::make_shared<DevBroadcastPort>();
  port->size = static_cast<uint32_t>(12 + port_name.size() + 1);
  port->name = std::string(port_name);
  const auto lparam = reinterpret_cast<LParam>(port.get());
  for (Hwnd h : detail::device_change_windows()) detail::post_data(h, WM_DEVICECHANGE, event, lparam, port);
}

}  // namespace platform::window
