// A stand-in for the remote-keyboard Port Object ("OPOS.PortObject.TqRKbdPO.SOIF.1"), served by
// an in-process module of its own (rkbd_po_double) for the tests of the framework and of the
// remote-keyboard device classes.
//
// A test program links rkbd_po_double_client, depends on the rkbd_po_double target and defines
// RKBD_PO_DOUBLE_PATH="$<TARGET_FILE:rkbd_po_double>". Using it:
//   platform::com::register_server(RKBD_PO_DOUBLE_PATH, false);   // with a TempRegistry
//   RKbdPODoubleControl& po = RKbdPODouble::control(RKBD_PO_DOUBLE_PATH);
//   po.Reset();                        // between tests: no script, no calls, no sinks
//   po.LackName("SoundImmediate");     // the next objects created lack that SOIF name
//   po.SetAnswer("Claim", 107);        // scripted result of a code-returning member
//   po.SetPropertyNumber(4001, 2);     // what GetPropertyNumber(4001) answers
//   po.Throw("Close", kDispatchException, 7);  // Close raises a dispatch exception, code 7
//   ... the code under test creates the object and calls it ...
//   po.WaitForCalls("OpenService", 1, 5000);   // blocks until that many calls were recorded
//   po.Calls();                        // every call so far, in order
//   po.FirePOStatusUpdate(0, 2);       // the sink of the last OpenService gets it, from the
//   po.Flush(5000);                    // double's own thread; Flush waits until it was made
//
// Names can also be lacked through the environment: OPOS_RKBDPO_LACK holds a comma-separated
// list of names, read whenever an object is created.
//
// All state is the module's (one per process) and shared by every object it serves; each call is
// recorded with its name and its arguments. Callbacks go to the sink that an OpenService of the
// given kind passed (kind 0: the last OpenService's sink); the double keeps a reference to each
// sink until Close of that kind, Reset, or the end of the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/variant.h"

namespace opos::test {

struct RKbdPOCall {
  std::string name;
  std::vector<int32_t> numbers;            // the I4 arguments (by-reference ones as they came)
  std::vector<platform::com::BStr> texts;  // the string arguments
  std::string bytes;                       // WritePort's byte array
};

class RKbdPODoubleControl {
 public:
  enum ThrowKind { kOleException = 1, kDispatchException = 2 };

  virtual void Reset() = 0;
  virtual void LackName(std::string_view name) = 0;
  // Answer of a member that returns a code (default 0).
  virtual void SetAnswer(std::string_view name, int32_t code) = 0;
  virtual void SetPropertyNumber(int32_t index, int32_t value) = 0;                     // default 0
  virtual void SetPropertyString(int32_t index, const platform::com::BStr& value) = 0;  // default ""
  // What DirectIO writes back into its data and text for `command` (default: left as they came).
  virtual void SetDirectIOAnswer(int32_t command, int32_t data, const platform::com::BStr& text) = 0;
  // What ReadPort hands back: the bytes and the count it reports.
  virtual void SetReadPortData(const std::string& bytes) = 0;
  // Every call of `name` from now on raises: an OLE exception with status `code`, or a dispatch
  // exception with 16-bit `code`. `kind` 0 stops it.
  virtual void Throw(std::string_view name, int kind, int32_t code) = 0;

  virtual std::vector<RKbdPOCall> Calls() const = 0;
  virtual std::size_t CountCalls(std::string_view name) const = 0;
  // Blocks until at least `n` calls of `name` were recorded; false on time-out.
  virtual bool WaitForCalls(std::string_view name, std::size_t n, uint32_t timeout_ms) const = 0;
  // True while a sink of `kind` (0: any) is held.
  virtual bool HasSink(int32_t kind) const = 0;

  // Callbacks, made on the double's own thread in the order asked for.
  virtual void FirePOData(int32_t kind, int32_t status, int32_t slot, int32_t length, const std::string& bytes) = 0;
  // POData with any VARIANT in place of the byte array (malformed input).
  virtual void FirePODataVariant(int32_t kind, int32_t status, int32_t slot, int32_t length,
                                 const platform::com::Variant& data) = 0;
  virtual void FirePODirectIO(int32_t kind, int32_t event_number, int32_t data, const platform::com::BStr& text) = 0;
  virtual void FirePOError(int32_t kind, int32_t result, int32_t extended, int32_t locus, int32_t response) = 0;
  virtual void FirePOOutputComplete(int32_t kind, int32_t output_id) = 0;
  virtual void FirePOStatusUpdate(int32_t kind, int32_t status) = 0;
  // Waits until every callback asked for so far was made; false on time-out.
  virtual bool Flush(uint32_t timeout_ms) = 0;
  // What the callbacks made so far wrote back (the last PODirectIO's data and text, the last
  // POError's response), for checking that the sink leaves them alone.
  virtual int32_t LastDirectIOData() const = 0;
  virtual platform::com::BStr LastDirectIOText() const = 0;
  virtual int32_t LastErrorResponse() const = 0;

  // The named objects a real Port Object keeps for the device classes (names end with the port,
  // every '\' turned into '/'). Reset closes every one the double holds.
  // Sets (or resets) the manual-reset event of that full name, creating it when absent.
  virtual void SetNamedEvent(std::string_view name, bool set) = 0;
  // Writes `position` into the 4-byte mapping "RurIvuPO_KeyPosition_" + port and pulses
  // "RurIvuPO_KeyLock_" + port.
  virtual void SetKeyPosition(std::string_view port, int32_t position) = 0;
  // Whether a WritePort on slot 9 (a hardware-information request) sets the event
  // "Tq61KB TCO Message Event" at once, as an answer that is ready (default true).
  virtual void SetHardwareAnswerReady(bool ready) = 0;

 protected:
  ~RKbdPODoubleControl() = default;
};

namespace RKbdPODouble {
inline constexpr const char* kProgId = "OPOS.PortObject.TqRKbdPO.SOIF.1";
// The exported entry point of the module that hands out its control.
inline constexpr const char* kControlEntry = "RKbdPODoubleControl";
// The control of the module at `module_path` (loaded when it is not yet); aborts the test
// program when the module cannot be loaded, as nothing could work without it.
RKbdPODoubleControl& control(const std::string& module_path);
}  // namespace RKbdPODouble

}  // namespace opos::test
