// The control of the remote-keyboard Port Object simulator, for the tests and the main job: the
// same calls whichever form serves the simulator (rkbd_po.h), in this process or in the program.
//
//   sim::RKbdPOControl::RegisterModule(RKBD_PO_SIM_PATH);       // in-process, with a TempRegistry
//   sim::RKbdPOControl::RegisterProgram(RKBD_PO_SIM_PROGRAM);   // or as a local server
//   sim::RKbdPOControl po;
//   ASSERT_EQ(po.Connect(), platform::com::kOk);  // the program starts here when it is not running
//   po.Reset();                        // between tests: no script, no calls, no sinks
//   po.LackName("SoundImmediate");     // the next Port Objects created lack that name
//   po.SetAnswer("Claim", 107);        // scripted result of a code-returning member
//   po.SetPropertyNumber(4001, 2);     // what GetPropertyNumber(4001) answers
//   po.SetAnswerFor("SetPropertyNumber", 7003, 106);  // that index alone refused
//   po.SetAnswerOfKind(6, "Claim", 107);              // the operator display's claim alone
//   po.Throw("Close", sim::RKbdPOControl::kDispatchException, 7);  // Close raises, code 7
//   ... the code under test creates the Port Object by its ProgID and calls it ...
//   po.WaitForCalls("OpenService", 1, 5000);   // blocks until that many calls were recorded
//   po.Calls();                        // every call so far, in order
//   po.FirePOStatusUpdate(0, 2);       // the sink of the last OpenService gets it, from the
//   po.Flush(5000);                    // simulator's own thread; Flush waits until it was made
//   po.SetKeyPosition("COM7", 3);      // the key turned: the mapping written, the event pulsed
//   po.SetToneEnd("Sound", sim::RKbdPOControl::kToneEndsByTest, 0, 0, 0);  // tones wait ...
//   po.CompleteTone(0, 0);             // ... until the test ends them
//   po.HoldNext("SetPropertyNumber", 3, 0);  // that call waits inside the simulator ...
//   po.WaitHeld(5000); po.ReleaseHeld();     // ... until the test lets it go
//
// Names can also be lacked through the environment of the serving process: OPOS_RKBDPO_LACK holds
// a comma-separated list of names, read whenever a Port Object is created.
//
// The state is the serving process's, shared by every Port Object and every control it serves;
// each call is recorded with its name and its arguments. One thing is each Port Object's own, as
// a real connection's: GetPropertyNumber(3) answers what its last SetPropertyNumber(3) that was
// answered 0 set (until then, the scripted number). Callbacks go to the sink that an
// OpenService of the given kind passed (kind 0: the last OpenService's sink); the simulator keeps
// a reference to each sink until Close of that kind, Reset, or its end. A control that is not
// connected answers every call with nothing (0, false, empty).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/client.h"
#include "platform/com/dispatch.h"
#include "platform/com/variant.h"
#include "sim/rkbdpo/rkbd_po.h"

namespace sim {

class RKbdPOControl {
 public:
  enum ThrowKind { kOleException = kRKbdPOOleException, kDispatchException = kRKbdPODispatchException };

  // Registers the simulator's classes as served by the module at `module_path` (InprocServer32),
  // or by the program at `program_path` (LocalServer32); either replaces the other.
  static platform::com::HResult RegisterModule(const std::string& module_path);
  static platform::com::HResult RegisterProgram(const std::string& program_path);

  RKbdPOControl();
  ~RKbdPOControl();
  RKbdPOControl(const RKbdPOControl&) = delete;
  RKbdPOControl& operator=(const RKbdPOControl&) = delete;

  // Creates the control by its ProgID, as registered: loads the module, or reaches the running
  // program (starting it first).
  platform::com::HResult Connect();
  bool connected() const { return control_.get() != nullptr; }
  // The process that serves the simulator (0 when not connected).
  uint32_t ServerProcessId() const;

  void Reset();
  void LackName(std::string_view name);
  // Answer of a member that returns a code (default 0).
  void SetAnswer(std::string_view name, int32_t code);
  // The answer of that member when its first number is `first` (SetPropertyNumber of one
  // property index, DirectIO of one command); it goes before SetAnswer's.
  void SetAnswerFor(std::string_view name, int32_t first, int32_t code);
  // The answer of that member on the connections of `kind` alone (one Port Object serves every
  // class at once); it goes before the two above.
  void SetAnswerOfKind(int32_t kind, std::string_view name, int32_t code);
  void SetPropertyNumber(int32_t index, int32_t value);                     // default 0
  void SetPropertyString(int32_t index, const platform::com::BStr& value);  // default ""
  // What DirectIO writes back into its data and text for `command` (default: left as they came).
  void SetDirectIOAnswer(int32_t command, int32_t data, const platform::com::BStr& text);
  // What ReadPort hands back: the bytes and the count it reports.
  void SetReadPortData(const std::string& bytes);
  // Every call of `name` from now on raises: an OLE exception with status `code`, or a dispatch
  // exception with 16-bit `code`. `kind` 0 stops it.
  void Throw(std::string_view name, int kind, int32_t code);

  std::vector<RKbdPOCall> Calls() const;
  std::size_t CountCalls(std::string_view name) const;
  // Blocks until at least `n` calls of `name` were recorded; false on time-out.
  bool WaitForCalls(std::string_view name, std::size_t n, uint32_t timeout_ms) const;
  // True while a sink of `kind` (0: any) is held.
  bool HasSink(int32_t kind) const;

  // Callbacks, made on the simulator's own thread in the order asked for.
  void FirePOData(int32_t kind, int32_t status, int32_t slot, int32_t length, const std::string& bytes);
  // POData with any VARIANT in place of the byte array (malformed input).
  void FirePODataVariant(int32_t kind, int32_t status, int32_t slot, int32_t length,
                         const platform::com::Variant& data);
  void FirePODirectIO(int32_t kind, int32_t event_number, int32_t data, const platform::com::BStr& text);
  void FirePOError(int32_t kind, int32_t result, int32_t extended, int32_t locus, int32_t response);
  void FirePOOutputComplete(int32_t kind, int32_t output_id);
  void FirePOStatusUpdate(int32_t kind, int32_t status);
  // Waits until every callback asked for so far was made; false on time-out.
  bool Flush(uint32_t timeout_ms);
  // What the callbacks made so far wrote back (the last PODirectIO's data and text, the last
  // POError's response), for checking that the sink leaves them alone.
  int32_t LastDirectIOData() const;
  platform::com::BStr LastDirectIOText() const;
  int32_t LastErrorResponse() const;
  // When the simulator last called a sink's POData, on the steady clock (the same in every
  // process of the machine); the epoch when it never did.
  std::chrono::steady_clock::time_point LastPODataAt() const;

  // The named objects a real Port Object keeps for the device classes (names end with the port,
  // every '\' turned into '/'). Reset closes every one the simulator holds.
  // Sets (or resets) the manual-reset event of that full name, creating it when absent.
  void SetNamedEvent(std::string_view name, bool set);
  // Writes `position` into the 4-byte mapping "RurIvuPO_KeyPosition_" + port and pulses
  // "RurIvuPO_KeyLock_" + port: the key was turned.
  void SetKeyPosition(std::string_view port, int32_t position);
  // Writes `count` into the 4-byte mapping "RurIvuPO_QueueCount_" + port: the display packets
  // the Port Object still has to send (0 until set).
  void SetQueueCount(std::string_view port, int32_t count);
  // Whether a WritePort on slot 9 (a hardware-information request) sets the event
  // "Tq61KB TCO Message Event" at once, as an answer that is ready (default true).
  void SetHardwareAnswerReady(bool ready);

  // `member` makes the callback `callback` (a POIF member that takes one number, such as
  // "POStatusUpdate") with `value` into its caller's sink and waits for it before it returns, as
  // a single-threaded local server may when it reports while it serves a call.
  void CallBackDuring(std::string_view member, std::string_view callback, int32_t value);

  // The next call of `member` whose first two numbers are `first` and `second` (such as
  // SetPropertyNumber(3, 0)) waits, once recorded, until ReleaseHeld (or Reset): a test stages
  // what happens while a device thread is inside that call. WaitHeld blocks until a call is held
  // (false on time-out). Only with the module served in this process, so that ReleaseHeld
  // reaches the simulator while the call waits.
  void HoldNext(std::string_view member, int32_t first, int32_t second);
  bool WaitHeld(uint32_t timeout_ms) const;
  void ReleaseHeld();

  // The buzzer of the ToneIndicator connections (rkbd_po_buzzer.h). An accepted tone of
  // `member` ("Sound" or "SoundImmediate") ends as `mode` says (RKbdPOToneEnd): after `delay_ms`
  // (0: before the call returns) with `result` and `extended` (the default: at once, 0), when the
  // test says, never, or at once and fetched before the call returns.
  enum ToneEnd {
    kToneEndsAfter = kRKbdPOToneEndsAfter,
    kToneEndsByTest = kRKbdPOToneEndsByTest,
    kToneEndsNever = kRKbdPOToneEndsNever,
    kToneEndsFetched = kRKbdPOToneEndsFetched,
  };
  void SetToneEnd(std::string_view member, int mode, int32_t result, int32_t extended, int32_t delay_ms);
  // Ends the oldest tone that waits for the test; false when none does.
  bool CompleteTone(int32_t result, int32_t extended);
  // One more outcome for GetOutputResult to hand out, whatever plays (kind 2, 4 or 8).
  void QueueOutputResult(int32_t kind, int32_t result, int32_t extended, int32_t output_id);
  int32_t TonesPlaying() const;
  // Outcomes that GetOutputResult has not handed out yet.
  int32_t OutputResultsWaiting() const;

  class Observer;  // hears of each recorded call, for WaitForCalls

 private:
  // Calls the control's member `name`; its result, or an empty value when that failed.
  platform::com::Variant Call(std::string_view name, std::initializer_list<platform::com::Variant> args) const;
  int32_t Number(std::string_view name, std::initializer_list<platform::com::Variant> args) const;

  platform::com::DispatchDriver control_;
  platform::com::Ref<Observer> observer_;
  mutable std::mutex ids_mu_;
  mutable std::map<std::string, platform::com::DispId, std::less<>> ids_;
};

}  // namespace sim
