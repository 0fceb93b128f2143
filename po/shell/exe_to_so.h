// The Port Object's end of the callback path to one Service Object.
//
// Each connection's delivery thread owns one CExeToSO: a hidden window made on that thread and a
// dispatch driver on the Service Object's POIF callback interface, whose members it binds by name.
// The thread fills a POEventRecord and hands it to the window (Fire); the window's command
// handler calls the member of the record's type while the object is open, enabled and the
// type's bit is in its mask, and writes what came back (the by-reference values and a caught
// failure's kind and code) into the record, so that the caller decides what to keep of it.
// Records reach the Service Object one at a time, in the order the thread fires them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/com/client.h"
#include "platform/sync/sync.h"
#include "platform/window/window.h"

namespace opos::po {

// One callback: its type and four values whose meaning follows the type.
struct POEventRecord {
  enum Type : int32_t { kData = 1, kDirectIO = 2, kError = 3, kOutputComplete = 4, kStatusUpdate = 5 };

  int32_t type = 0;
  // POData: status, slot, length. PODirectIO: event number, data (by reference). POError: result
  // code, extended code, locus, response (by reference). POOutputComplete: output id.
  // POStatusUpdate: status.
  int32_t value1 = 0;
  int32_t value2 = 0;
  int32_t value3 = 0;
  int32_t value4 = 0;
  std::string_view bytes;  // POData: the bytes, borrowed; `value3` of them are passed
  std::string text;        // PODirectIO: the text, in the ANSI code page, by reference
  // How the call failed (an OLE, dispatch or memory exception), or no failure.
  platform::com::CallError outcome;
};

class CExeToSO {
 public:
  static constexpr uint32_t ID_SO_FIRE_EVENT = 0x6FFF;
  enum Bit { kServiceObjectVersion, kPOData, kPODirectIO, kPOError, kPOOutputComplete, kPOStatusUpdate, kPOProcessID };
  static constexpr int kBits = 7;
  static const char* const kNames[kBits];

  CExeToSO();
  // Closes first; the window goes with the object.
  ~CExeToSO();
  CExeToSO(const CExeToSO&) = delete;
  CExeToSO& operator=(const CExeToSO&) = delete;

  // On the thread that is to deliver. Makes the hidden window (once; titled `window_name`),
  // attaches `poif` without a reference of its own and looks up the members of the mask's bits.
  // False when already open, when the window cannot be made, without a POIF, or when one of
  // ServiceObjectVersion to POStatusUpdate asked for is missing (the window stays); a missing
  // POProcessID only clears its bit.
  bool Open(platform::com::Dispatch* poif, int32_t mask, std::string_view window_name);
  // Lets the POIF go (without releasing it) and clears the open flag, the enabled flag and the
  // mask; true when it was open.
  bool Close();
  // Close, then destroys the window.
  void DestroyWindow();

  bool IsOpen() const;
  int32_t Mask() const;
  platform::com::DispId Id(int bit) const;
  // Records reach the Service Object only while enabled (the connection's DeviceEnabled).
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool Enabled() const { return enabled_; }

  // Hands `record` to the window; on the window's own thread the call runs at once. True when a
  // member was called (its outcome is in the record).
  bool Fire(POEventRecord& record);
  platform::window::Hwnd Window() const { return window_.hwnd(); }
  // Set whenever the window has handled a record, called or not.
  platform::sync::Event& Done() { return *done_; }

 private:
  uint32_t OnCommand(uint32_t id, platform::window::LParam lparam);
  void Call(POEventRecord& record, platform::com::DispId id);

  mutable std::mutex lock_;  // Open and Close
  platform::com::DispatchDriver driver_;
  platform::com::DispId ids_[kBits] = {};
  std::atomic<bool> open_{false};
  std::atomic<bool> enabled_{false};
  std::atomic<int32_t> mask_{0};
  std::unique_ptr<platform::sync::Event> done_;
  platform::window::Window window_;
};

// Handles the window messages waiting for the calling thread, one at a time, until none is left
// or the quit message comes.
void PumpMessages();

}  // namespace opos::po
