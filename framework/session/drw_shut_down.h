// CDrwShutDown: the end-of-session watcher of a device object. The session's end (log-off or
// shut-down) is told only to top-level windows, and a Service Object has none of its own; so a
// device object that must stop its worker threads before its process is torn down makes one of
// these, a hidden top-level window on its creating thread (the Control Object's, whose message
// loop serves it), and names itself its owner. On WM_ENDSESSION the window calls the owner's
// end-session routine with the ending flag (TRUE: the session ends; FALSE: its end was
// cancelled); WM_QUERYENDSESSION gets the default answer, which lets the session end.
//
// The first watcher of a process arms the platform's end of session (SIGTERM, as log-off and
// shut-down send it; see platform/window). The serial CashDrawer and the POSPower device objects
// use it; only the owner's routine differs.
//
//   class CCashDrawer : public CDrwShutDown::Owner { void EndSession(bool ending) override; };
//   CDrwShutDown shut_down_;  // made in the constructor, then shut_down_.SetOwner(this)
#pragma once

#include <atomic>

#include "platform/window/window.h"

namespace opos::session {

class CDrwShutDown {
 public:
  // What the owner offers: its end-session routine, run on the window's thread.
  class Owner {
   public:
    virtual ~Owner() = default;
    virtual void EndSession(bool ending) = 0;
  };

  // Makes the window on the calling thread. A window that cannot be made is not reported: the
  // object then exists without one and hears nothing.
  CDrwShutDown();
  // Destroys the window; the owner is not called any more.
  ~CDrwShutDown();
  CDrwShutDown(const CDrwShutDown&) = delete;
  CDrwShutDown& operator=(const CDrwShutDown&) = delete;

  // None until set. The owner outlives the window (it deletes the watcher in its destructor).
  void SetOwner(Owner* owner) { owner_.store(owner); }
  platform::window::Hwnd Window() const { return window_.hwnd(); }

 private:
  uint32_t OnMessage(uint32_t message, platform::window::WParam wparam, platform::window::LParam lparam);

  std::atomic<Owner*> owner_{nullptr};
  platform::window::Window window_;
};

}  // namespace opos::session
