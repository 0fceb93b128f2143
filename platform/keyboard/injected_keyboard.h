// The keyboard end of the injected back end: what a simulator uses to play the keyboard itself.
//
// Creating an InjectedKeyboard makes it the keyboard of every process in this sync name space:
// it serves the socket "keyboard.sock" in platform::sync::object_directory(). From then on the
// keyboard service of those processes reads its keys here (one process at a time, the one that
// reads for the hooks of all), the keyboard device's typematic requests arrive here, and so do
// the bytes the simulated keyboard controller of platform/portio writes to its data port.
//
// A key the keyboard types goes to the reading host, which runs the hooks and reports whether it
// reached the applications. While no host reads (no hook exists anywhere) a key goes straight to
// the applications, as it does on a system without hooks, and is reported as passed at once.
//
// ControllerLine is the other end of the controller's data port: the simulated controller writes
// a byte, and the keyboard takes it or is busy (its input buffer stays full until it is ready).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/keyboard/scan_codes.h"

namespace platform::keyboard {

// How a command byte reached the keyboard.
enum class CommandPath : uint8_t {
  Controller = 1,  // written to the controller's data port, one byte at a time
  Device = 2,      // a typematic request of the keyboard device: F3 and its byte together
};

// What became of one key event.
struct KeyReport {
  Stroke stroke{};
  uint8_t vk = 0;            // the key message's virtual key
  bool passed = false;       // it reached the applications (no hook swallowed it)
  bool synthesized = false;  // made by keybd_event rather than typed
};

// Called on the keyboard end's own thread, one call at a time, without a lock of the keyboard
// end held (a listener may call back into it).
class InjectedKeyboardListener {
 public:
  virtual ~InjectedKeyboardListener() = default;
  // Bytes for the keyboard, while it is not busy.
  virtual void on_command(CommandPath path, std::string_view bytes) = 0;
  virtual void on_key(const KeyReport& report) { (void)report; }
};

class InjectedKeyboard {
 public:
  // kErrorSharingViolation (32) when another keyboard (of any process) serves the name space;
  // `listener` may be nullptr and must outlive the object.
  static std::unique_ptr<InjectedKeyboard> create(InjectedKeyboardListener* listener, uint32_t& error);
  ~InjectedKeyboard();  // unplugs
  InjectedKeyboard(const InjectedKeyboard&) = delete;
  InjectedKeyboard& operator=(const InjectedKeyboard&) = delete;

  // The keyboard types: set-1 bytes, any number of key events.
  void type(std::string_view set1_bytes);
  // A busy keyboard refuses command bytes; when it is ready again the controller's input buffer
  // empties.
  void set_busy(bool busy);
  bool busy() const;
  // A host reads the keys now; how many times a host began reading.
  bool reading() const;
  uint32_t readers_seen() const;

  struct Impl;

 private:
  explicit InjectedKeyboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class ControllerLine {
 public:
  enum class Write { Taken, Busy, Gone };
  // nullptr when no injected keyboard serves the name space.
  static std::unique_ptr<ControllerLine> open();
  virtual ~ControllerLine() = default;
  // Blocks until the keyboard took the byte or said it is busy.
  virtual Write write(uint8_t byte) = 0;
  // Without blocking: the keyboard takes bytes again since it last said busy.
  virtual bool ready() = 0;
};

}  // namespace platform::keyboard
