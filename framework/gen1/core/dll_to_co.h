// Event delivery to the Control Object. A device object's events arise on device threads, but
// the Control Object must get them on the thread that opened the device, one at a time, with the
// device thread going on only after the application's handler has returned. CDllToCO owns a
// hidden window made by the opening thread; FireEvent posts each record to it and waits, and the
// window's handler calls the Control Object's callback through CCODriver.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "framework/gen1/core/event_rec.h"
#include "platform/com/client.h"
#include "platform/window/window.h"

namespace opos::gen1 {

// The Control Object's dispatch interface with the identifiers of its seven callbacks, bound by
// name; identifier 0 means "not bound", and a call through it does nothing (and gives 0).
class CCODriver {
 public:
  enum Bit { kControlObjectVersion, kSOData, kSODirectIO, kSOError, kSOOutputComplete, kSOStatusUpdate, kSOProcessID };
  static constexpr int kBits = 7;
  static const char* const kNames[kBits];

  // Borrowed: no reference is taken or given back.
  void Attach(platform::com::Dispatch* control_object) { driver_.attach(control_object, false); }
  void Release();
  // Looks the name of `bit` up; false when the Control Object lacks it.
  bool Bind(int bit);
  bool Bound(int bit) const { return ids_[bit] != 0; }

  int32_t ControlObjectVersion() const;
  void SOData(int32_t status) const;
  void SODirectIO(int32_t event_number, int32_t* data, platform::com::BStr* text) const;
  void SOError(int32_t result_code, int32_t extended, int32_t locus, int32_t* response) const;
  void SOOutputComplete(int32_t output_id) const;
  void SOStatusUpdate(int32_t status) const;
  int32_t SOProcessID() const;

 private:
  void call(int bit, std::initializer_list<platform::com::Variant> args, platform::com::Variant* result = nullptr,
            platform::com::InvokeKind kind = platform::com::InvokeKind::Method) const;
  platform::com::DispatchDriver driver_;
  platform::com::DispId ids_[kBits] = {};
};

class CDllToCO {
 public:
  static constexpr uint32_t ID_SO_FIRE_EVENT = 0x6FFF;
  static constexpr uint32_t ID_SO_TRACE_SAVE = 0x6FFE;
  // Event masks the device classes pass.
  static constexpr int32_t kInputMask = 0x6F;   // all but SOOutputComplete
  static constexpr int32_t kNoDataMask = 0x65;  // ControlObjectVersion, SODirectIO, SOStatusUpdate, SOProcessID
  static constexpr int32_t kOutputMask = 0x7D;  // all but SOData

  CDllToCO() = default;
  ~CDllToCO();
  CDllToCO(const CDllToCO&) = delete;
  CDllToCO& operator=(const CDllToCO&) = delete;

  // On the thread that calls OpenService. FALSE when already open, when the window cannot be
  // made, or when a requested callback among SOData, SODirectIO, SOError and SOOutputComplete is
  // missing (the device class then fails OpenService with 104).
  bool Open(platform::com::Dispatch* control_object, int32_t event_mask, std::string_view window_name);
  // Lets the Control Object go; a FireEvent waiting for the window is released first, and its
  // record never reaches the Control Object. TRUE when the object was open.
  bool Detach();
  // Detach, then destroy the window.
  void DestroyWindow();

  // Delivers `record` on the window's thread and returns once it has been handled or dropped.
  // The caller keeps the record and reads what was written back into it.
  void FireEvent(CEventRec& record);
  // 0: events are now disabled; 1: a delivery is in progress (also when called from inside the
  // application's handler), events stay enabled.
  int32_t DisableEvents();
  int32_t GetCOProcessID() const;

  // Set by the device class while the device is claimed; clearing it also releases a FireEvent
  // that waits, whose record then is dropped (a release never waits for a delivery that needs
  // the releasing thread).
  void SetEventsEnabled(bool enabled);
  bool EventsEnabled() const;

  int32_t ResetDataCount();
  int32_t GetDataCount() const;
  int32_t SetDataCount(int32_t n);
  int32_t IncDataCount();
  int32_t DecDataCount();

  bool IsOpen() const;
  int32_t EventMask() const { return event_mask_; }
  int32_t ControlObjectVersion() const { return co_version_; }
  platform::window::Hwnd Window() const { return window_.hwnd(); }

  // What the trace-save command does (the device's trace file save); set by the device class.
  std::function<void()> OnTraceSave;
  int32_t TraceId = -2;

 private:
  uint32_t OnCommand(uint32_t id, platform::window::LParam lparam);
  void Deliver(CEventRec& record);

  std::recursive_mutex open_lock_;  // Open, Detach, FireEvent; held by FireEvent while it waits
  CCODriver driver_;
  int32_t event_mask_ = 0;
  int32_t co_version_ = 0;
  platform::window::Window window_;

  // The hand-over between FireEvent and the window's handler.
  mutable std::mutex state_mu_;
  std::condition_variable handled_cv_;
  bool open_ = false;
  bool events_enabled_ = false;
  bool delivering_ = false;  // the handler is inside a Control Object call
  bool detaching_ = false;   // Detach releases a waiting FireEvent
  uint64_t posted_ = 0;      // number of the delivery posted last
  uint64_t handled_ = 0;     // number of the delivery handled last
  CEventRec* in_flight_ = nullptr;

  mutable std::mutex count_mu_;
  int32_t data_count_ = 0;
};

}  // namespace opos::gen1
