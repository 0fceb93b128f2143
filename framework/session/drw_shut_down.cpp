#include "framework/session/drw_shut_down.h"

namespace opos::session {

namespace pw = platform::window;

CDrwShutDown::CDrwShutDown() {
  try {
    // Top-level, so that it hears the end of the session; untitled, so nobody finds it by name.
    pw::Created created =
        pw::create_window([this](uint32_t m, pw::WParam wp, pw::LParam lp) { return OnMessage(m, wp, lp); },
                          {.title = "", .top_level = true});
    window_.reset(created.hwnd);
    // The watch is armed once per process; later calls find it armed. A process where it cannot
    // be armed only hears what another part of it sends.
    if (created) (void)pw::watch_session_end();
  } catch (...) {
    // Without a window the object hears nothing, as a failed creation leaves it.
  }
}

CDrwShutDown::~CDrwShutDown() {
  owner_.store(nullptr);
  try {
    window_.reset();
  } catch (...) {
  }
}

uint32_t CDrwShutDown::OnMessage(uint32_t message, pw::WParam wparam, pw::LParam lparam) {
  if (message != pw::WM_ENDSESSION) return pw::default_window_proc(message, wparam, lparam);
  uint32_t result = 0;
  try {
    result = pw::default_window_proc(message, wparam, lparam);
    if (Owner* owner = owner_.load()) owner->EndSession(wparam != 0);
  } catch (...) {
    // The session ends whatever the owner met on the way.
  }
  return result;
}

}  // namespace opos::session
