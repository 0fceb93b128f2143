// Event delivery to the Control Object. A device object's events arise on device threads, but
// the Control Object must get them on the thread that opened the device, one at a time, with the
// device thread going on only after the application's handler has returned. CDllToCO owns a
// hidden window made by the opening thread; FireEvent posts each delivery to it and waits, and the
// window's handler calls the Control Object's callback through CCODriver.
//
// A close during a delivery follows one of two rules (CloseRule). The first generation answers
// busy to DisableEvents during any delivery, also from inside the application's handler, so a
// device closes only once the handler has returned. The second generation is busy only for a
// delivery that runs on another thread: a CloseService inside the handler closes, and Detach (or
// disabling) lets the waiting FireEvent go at once, whose caller then deletes the record.
//
// Under both rules the Control Object answers into storage of the delivery's own, which reaches
// the record only while its FireEvent still waits; a delivery is released by its state, under one
// lock, and the message it posts names the delivery's number, never the record. The window's
// handler keeps that state alive while it runs, so an application that closes and releases the
// device inside its handler leaves nothing behind that the handler touches again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "framework/gen1/core/event_rec.h"
#include "framework/gen1/trace/tq_trace.h"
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
  platform::com::DispId Id(int bit) const { return ids_[bit]; }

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

  enum class CloseRule {
    // First generation: DisableEvents is busy during any delivery, also from inside the
    // application's handler; a waiting FireEvent is let go early only before its handler began.
    kAfterHandler,
    // Second generation: DisableEvents is busy only for a delivery on another thread; Detach or
    // disabling lets a waiting FireEvent go at once.
    kInsideHandler,
  };

  // Which callback names Open looks up.
  enum class NameRule {
    // First generation: ControlObjectVersion always, the others as the mask asks.
    kVersionAlways,
    // Second generation: only the names of the bits passed; the mask in force still has bit 0.
    kAsPassed,
  };

  // The steps of one delivery, for tests that act between them. The hook runs on the thread that
  // takes the step, without any lock of the object held.
  enum class Step {
    kFireLocked,       // FireEvent holds the open lock and has not posted (delivering thread)
    kFirePosted,       // FireEvent has posted and does not wait yet (delivering thread)
    kHandlerTook,      // the handler has taken the delivery, before the Control Object call (window thread)
    kHandlerCalled,    // the call has returned, before the answers go back to the record (window thread)
    kDetachReleasing,  // Detach has let a waiting FireEvent go, before it takes the open lock
  };
  using StepHook = std::function<void(Step)>;

  explicit CDllToCO(CloseRule rule = CloseRule::kAfterHandler, NameRule names = NameRule::kVersionAlways);
  ~CDllToCO();
  CDllToCO(const CDllToCO&) = delete;
  CDllToCO& operator=(const CDllToCO&) = delete;

  // On the thread that calls OpenService. FALSE when already open, when the window cannot be
  // made, or when a requested callback among SOData, SODirectIO, SOError and SOOutputComplete is
  // missing (the device class then fails OpenService with 104).
  bool Open(platform::com::Dispatch* control_object, int32_t event_mask, std::string_view window_name);
  // Lets the Control Object go; a FireEvent waiting for the window is released first, and its
  // record never reaches the Control Object (or, under kInsideHandler, no longer hears its
  // answers). TRUE when the object was open.
  bool Detach();
  // Detach, then destroy the window.
  void DestroyWindow();

  // Delivers `record` on the window's thread and returns once it has been handled or dropped.
  // The caller keeps the record and reads what was written back into it.
  void FireEvent(CEventRec& record);
  // 0: events are now disabled; 1: a delivery is in progress (under kAfterHandler also when
  // called from inside the application's handler), events stay enabled.
  int32_t DisableEvents();
  int32_t GetCOProcessID() const;

  // Set by the device class while events may flow; clearing it also releases a FireEvent that
  // waits, whose record then is dropped (a release never waits for a delivery that needs the
  // releasing thread).
  void SetEventsEnabled(bool enabled);
  bool EventsEnabled() const;

  int32_t ResetDataCount();
  int32_t GetDataCount() const;
  int32_t SetDataCount(int32_t n);
  int32_t IncDataCount();
  int32_t DecDataCount();

  bool IsOpen() const;
  int32_t EventMask() const;
  int32_t ControlObjectVersion() const;
  // ControlObjectVersion / 1000 % 1000; 0 when the version was not read.
  int32_t ControlObjectVersionMajor() const;
  platform::window::Hwnd Window() const { return window_.hwnd(); }
  CloseRule Rule() const;

  // The delivery traces ("EDat", "EDio", ... before each call, "eDat", ... after it) go to
  // `handle` of `trace` (not owned) while the handle is 0 or more; the trace-save command saves
  // that trace's file. The device class sets them after Open and clears them (null, -2) before
  // its trace closes.
  void SetTrace(CTqTrace* trace, int32_t handle);

  void SetStepHook(StepHook hook);

  struct Core;  // the state the window's handler shares

 private:
  const NameRule names_;
  std::shared_ptr<Core> core_;
  platform::window::Window window_;
};

}  // namespace opos::gen1
