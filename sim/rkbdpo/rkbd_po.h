// The remote-keyboard Port Object simulator: what its served side and its control's users both
// know.
//
// The remote-keyboard Port Object ("OPOS.PortObject.TqRKbdPO.SOIF.1") owns the link of the
// remote POS keyboard and lies outside the system; the remote-keyboard Service Objects create it
// by ProgID and call it by name. The simulator plays it in two forms that behave alike:
//   - the module opos_sim_rkbdpo, served in-process once registered (InprocServer32), as a test
//     of a Service Object loads it;
//   - the program opos-sim-rkbdpo, a local server (LocalServer32) that the first client starts
//     and that then serves every client of the terminal, as the real Port Object program does.
// Each form serves a second class beside the Port Object: the simulator's control
// ("OPOS.Sim.TqRKbdPO.Control.1"), through which a test or the main job scripts the answers and
// failures, watches the calls, makes the Port Object's callbacks and sets the named objects a
// real Port Object keeps (rkbd_po_control.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/variant.h"

namespace sim {

inline constexpr platform::com::Guid kRKbdPOClsid{
    0x7B1E5A10, 0x4C2D, 0x4E3F, {0x9A, 0x61, 0x2B, 0x8C, 0x0D, 0x5E, 0x71, 0x03}};
inline constexpr const char* kRKbdPOProgId = "OPOS.PortObject.TqRKbdPO.SOIF.1";
inline constexpr const char* kRKbdPODescription = "Remote-keyboard Port Object simulator";

inline constexpr platform::com::Guid kRKbdPOControlClsid{
    0x7B1E5A11, 0x4C2D, 0x4E3F, {0x9A, 0x61, 0x2B, 0x8C, 0x0D, 0x5E, 0x71, 0x03}};
inline constexpr const char* kRKbdPOControlProgId = "OPOS.Sim.TqRKbdPO.Control.1";
inline constexpr const char* kRKbdPOControlDescription = "Remote-keyboard Port Object simulator control";

// How a scripted failure is raised: an OLE exception with a status code, or a dispatch
// exception with a 16-bit code of the object's own.
enum RKbdPOThrowKind : int32_t { kRKbdPONoThrow = 0, kRKbdPOOleException = 1, kRKbdPODispatchException = 2 };

// How an accepted tone ends: after a scripted time with a scripted result, when the test says
// (RKbdPOControl::CompleteTone), never (ClearOutput cancels it), or at once with the call that
// started it returning only the scripted time after the outcome has been fetched (fetched within
// a second), as a Port Object that reports on another thread before it answers.
enum RKbdPOToneEnd : int32_t {
  kRKbdPOToneEndsAfter = 0,
  kRKbdPOToneEndsByTest = 1,
  kRKbdPOToneEndsNever = 2,
  kRKbdPOToneEndsFetched = 3,
};

// One call the Port Object got, with its arguments.
struct RKbdPOCall {
  std::string name;
  std::vector<int32_t> numbers;            // the I4 arguments (by-reference ones as they came)
  std::vector<platform::com::BStr> texts;  // the string arguments
  std::string bytes;                       // WritePort's byte array
  // The connection kind of the Port Object that got it (its OpenService's; 0 before one).
  int32_t kind = 0;
};

// The calls as they cross from the served side to a control in another process: one byte array.
// Every call of `calls` whose connection kind is `kind`.
std::vector<RKbdPOCall> calls_of_kind(const std::vector<RKbdPOCall>& calls, int32_t kind);
platform::com::Bytes encode_calls(const std::vector<RKbdPOCall>& calls);
// The calls back; a cut or malformed array gives the calls it holds whole.
std::vector<RKbdPOCall> decode_calls(const platform::com::Bytes& bytes);

}  // namespace sim
