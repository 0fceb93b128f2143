// The keyboard as the keyboard-wedge Service Objects and the hook-based POS keyboard use it:
// system-wide keyboard hooks, the keyboard state, synthesized keys, the keyboard device with its
// typematic request, and the system version that decides which path they command the keyboard by.
//
// The route of one key: the keyboard back end (below) reads a key event from the keyboard; the
// service looks up its virtual key and its previous state in the service's own key state, and
// hands it to the hooks of the user's processes, newest first: first the low-level hooks, then
// the journal-record hooks, then the ordinary keyboard hooks. A low-level or ordinary hook that
// answers nonzero swallows the event, which goes no further; an event that no hook swallowed goes
// on to the applications. Journal-record hooks only watch.
//
// A hook belongs to the thread that installed it, and its procedure runs on that thread only,
// while the thread pumps: peek_message (also for the keyboard range 0x100..0x108 alone),
// get_message, a send of its own and msg_wait_any all run it, a plain wait does not. A procedure
// that has not answered within kHookTimeoutMs is skipped for that event. A hook goes when it is
// removed, when its thread ends, and when its process ends.
//
// call_next_hook_ex does not call the next procedure itself: it answers 0, and the service hands
// the event on once the procedure has returned 0. Every caller returns what it gives, so the
// chain behaves as the system's does.
//
// The key state: this keyboard sends some keys as releases without a press, so the previous-state
// bit of a key event (bit 30 of an ordinary hook's lParam) comes from the service's own record
// of which keys are down, shared by all processes, never from the input layer below. The same
// record holds the state of every virtual key (down, toggled) that get_keyboard_state gives.
//
// Back ends (HKLM\SOFTWARE\OPOS\Platform\Keyboard):
// - injected: when a simulated keyboard serves the socket "keyboard.sock" in the sync name space
//   (platform::sync::object_directory(); see injected_keyboard.h), everything goes to it;
// - evdev: else, when the value "Device" names an event device (/dev/input/...), while any hook
//   exists one process grabs that device, reads raw scan codes from it and passes the events no
//   hook swallowed on through a uinput device; the typematic request goes to the device's
//   auto-repeat setting, which the PS/2 keyboard driver sends to the keyboard;
// - none: hooks install but see no keys, and the keyboard device cannot be opened.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/keyboard/scan_codes.h"

namespace platform::keyboard {

// Hook kinds.
inline constexpr int WH_JOURNALRECORD = 0;
inline constexpr int WH_KEYBOARD = 2;
inline constexpr int WH_KEYBOARD_LL = 13;
inline constexpr int HC_ACTION = 0;

// Key messages (the wParam of a low-level hook, the message of a journal record).
inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_KEYUP = 0x0101;
inline constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
inline constexpr uint32_t WM_SYSKEYUP = 0x0105;

// Flags of a low-level record.
inline constexpr uint32_t LLKHF_EXTENDED = 0x01;
inline constexpr uint32_t LLKHF_INJECTED = 0x10;
inline constexpr uint32_t LLKHF_ALTDOWN = 0x20;
inline constexpr uint32_t LLKHF_UP = 0x80;

// Bits of an ordinary hook's lParam: repeat count in bits 0-15, scan code in bits 16-23.
inline constexpr uint32_t kKeyExtended = 1u << 24;
inline constexpr uint32_t kKeyContext = 1u << 29;  // Alt is down
inline constexpr uint32_t kKeyPrevious = 1u << 30;
inline constexpr uint32_t kKeyTransition = 1u << 31;  // a release

// Flags of keybd_event.
inline constexpr uint32_t KEYEVENTF_EXTENDEDKEY = 0x0001;
inline constexpr uint32_t KEYEVENTF_KEYUP = 0x0002;

// Error numbers.
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorInvalidHookHandle = 1404;
inline constexpr uint32_t kErrorInvalidHookFilter = 1426;

inline constexpr uint32_t kHookTimeoutMs = 1000;

using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;

// What the lParam of a low-level hook points to.
struct KbdLlHookStruct {
  uint32_t vkCode = 0;
  uint32_t scanCode = 0;
  uint32_t flags = 0;
  uint32_t time = 0;
  uintptr_t dwExtraInfo = 0;
};

// What the lParam of a journal-record hook points to: for key messages paramL holds the virtual
// key in its low byte and the scan code in the next, paramH the repeat count, with bit 15 for an
// extended key.
struct EventMsg {
  uint32_t message = 0;
  uint32_t paramL = 0;
  uint32_t paramH = 0;
  uint32_t time = 0;
  uintptr_t hwnd = 0;
};

using HookProc = std::function<LResult(int code, WParam wparam, LParam lparam)>;

// A hook's handle, unique among the user's processes; 0 is none.
using Hhook = uint32_t;

struct Installed {
  Hhook hook = 0;
  uint32_t error = 0;
  explicit operator bool() const { return hook != 0; }
};

// Installs a hook of `kind` (WH_KEYBOARD_LL, WH_KEYBOARD, WH_JOURNALRECORD) for the calling
// thread, newest in the chain of every process. kErrorInvalidHookFilter for another kind, and
// for a low-level hook on a system of the 9x family, which has none.
Installed set_windows_hook_ex(int kind, HookProc proc);
// Any thread of the installing process may remove a hook; false (kErrorInvalidHookHandle) when
// it is not one of this process's.
bool unhook_windows_hook_ex(Hhook hook);
// See above: 0.
LResult call_next_hook_ex(Hhook hook, int code, WParam wparam, LParam lparam);
// The live hooks of `kind` of all processes, newest first.
std::vector<Hhook> hook_chain(int kind);

// The key state: per virtual key bit 7 down, bit 0 toggled.
using KeyboardState = std::array<uint8_t, 256>;
bool get_keyboard_state(KeyboardState& state);
bool set_keyboard_state(const KeyboardState& state);
// Bit 15 down, bit 0 toggled.
int16_t get_key_state(uint8_t vk);

// A key event made by a program: it passes the hooks (a low-level hook sees LLKHF_INJECTED) and
// changes the key state as a key from the keyboard does, and goes on to the applications. Runs
// the hooks before it returns.
void keybd_event(uint8_t vk, uint8_t scan, uint32_t flags, uintptr_t extra_info);

// The keyboard class device, for its typematic request.
class KeyboardDevice {
 public:
  struct Opened;
  // The device of the keyboard back end; kErrorFileNotFound when there is none.
  static Opened open();
  virtual ~KeyboardDevice() = default;
  // The keyboard class driver's typematic request: the keyboard gets F3 and the typematic byte
  // that typematic_byte gives. 0, or the system error when the request fails.
  virtual uint32_t set_typematic(uint16_t unit_id, uint16_t rate, uint16_t delay) = 0;
};
struct KeyboardDevice::Opened {
  std::unique_ptr<KeyboardDevice> device;
  uint32_t error = 0;
  explicit operator bool() const { return device != nullptr; }
};

// The typematic byte the keyboard class driver sends for a rate (characters per second) and a
// delay (ms): the delay in bits 5-6 (250, 500, 750, 1000), the period in bits 0-4 from the
// rate (28 and above 0x00 ... 2 and below 0x1F).
uint8_t typematic_byte(uint16_t rate, uint16_t delay);

// The system version. The platform is the NT family (5.1) unless OPOS_SYSTEM_VERSION says
// otherwise, for tests: "9x" or "4.10" (Windows 98), "4.0" (Windows 95), "NT", or "fail" (the
// call fails).
inline constexpr uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;
struct OsVersionInfo {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t platform_id = 0;
};
bool get_version_ex(OsVersionInfo& info);

}  // namespace platform::keyboard
