// The keyboard hook of a keyboard-wedge Service Object, and the waits of the threads it runs on.
//
// A hook procedure runs on the thread that installed the hook, while that thread pumps (see
// platform/keyboard): a thread that owns a hook waits with PumpAndWait, so that the keys it is to
// decode reach it inside the wait.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "platform/keyboard/keyboard.h"
#include "platform/sync/sync.h"

namespace opos::tqkbdcmd {

struct WedgeHook {
  platform::keyboard::Hhook hook = 0;  // 0: none could be installed
  bool low_level = false;
};

// Installs `low_level` as a low-level hook first when `low_level_first`, and `ordinary` as an
// ordinary keyboard hook when that was not asked for or failed (a system of the 9x family has no
// low-level hooks); both on the calling thread, for all threads. `trace` hears 0 before each
// attempt and the handle after it.
WedgeHook InstallWedgeHook(bool low_level_first, platform::keyboard::HookProc low_level,
                           platform::keyboard::HookProc ordinary, const std::function<void(uint32_t)>& trace = {});

// Waits up to `timeout_ms` (kInfinite: no limit) for one of `objects`, running this thread's
// keyboard messages first and again whenever one comes; hook procedures bound to this thread run
// inside the wait. `remove_keys` takes the keyboard messages off the queue as they are looked at.
platform::sync::WaitResult PumpAndWait(std::span<platform::sync::Waitable* const> objects, uint32_t timeout_ms,
                                       bool remove_keys);

}  // namespace opos::tqkbdcmd
