#include "so/common/wedge_keyboard/kbd_hook.h"

#include "platform/clock/clock.h"
#include "platform/window/window.h"

namespace opos::tqkbdcmd {

namespace pk = platform::keyboard;
namespace psync = platform::sync;
namespace pw = platform::window;

WedgeHook InstallWedgeHook(bool low_level_first, pk::HookProc low_level, pk::HookProc ordinary,
                           const std::function<void(uint32_t)>& trace) {
  const auto attempt = [&](int kind, pk::HookProc proc) {
    if (trace) trace(0);
    const pk::Installed h = pk::set_windows_hook_ex(kind, std::move(proc));
    if (trace) trace(h.hook);
    return h.hook;
  };
  if (low_level_first) {
    if (const pk::Hhook h = attempt(pk::WH_KEYBOARD_LL, std::move(low_level))) return {h, true};
  }
  return {attempt(pk::WH_KEYBOARD, std::move(ordinary)), false};
}

psync::WaitResult PumpAndWait(std::span<psync::Waitable* const> objects, uint32_t timeout_ms, bool remove_keys) {
  const pw::Remove remove = remove_keys ? pw::Remove::Yes : pw::Remove::No;
  pw::Message m;
  pw::peek_message(m, remove, pw::WM_KEYFIRST, pw::WM_KEYLAST);
  const uint32_t start = platform::clock::tick_count();
  for (;;) {
    uint32_t left = psync::kInfinite;
    if (timeout_ms != psync::kInfinite) {
      const uint32_t spent = platform::clock::ticks_between(start, platform::clock::tick_count());
      if (spent >= timeout_ms) {
        psync::WaitResult r;
        r.status = psync::WaitStatus::Timeout;
        return r;
      }
      left = timeout_ms - spent;
    }
    const psync::WaitResult r = pw::msg_wait_any(objects, left);
    if (r.status != psync::WaitStatus::Signaled || r.index < objects.size()) return r;
    pw::peek_message(m, remove, pw::WM_KEYFIRST, pw::WM_KEYLAST);  // a message came
  }
}

}  // namespace opos::tqkbdcmd
