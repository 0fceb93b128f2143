// The test Port Object: a double of the printer Port Object's SOIF interface, served by a local
// server program of its own (test_port_object.cpp; gen2_test_po, and gen2_test_po_no_drawer
// without OpenDrawer), so that the second-generation client, its callback sink and a device
// object meet it across a process boundary as they meet the real one.
//
// The program serves a second class beside the Port Object, its control, through which a test
// scripts the answers, reads the calls it got and has it call the sink of the last OpenService
// back: at once, from a thread of the double's own, or from inside the next call of a member
// (the callback then reaches the caller while its call waits for the answer). Both classes live
// in one process, so the control and every Port Object it serves share one state.
//
//   RegisterTestPortObject(TEST_PO_PROGRAM);  // with a TempRegistry of the test's own
//   TestPOControl po;
//   ASSERT_EQ(po.Connect(), platform::com::kOk);  // starts the program
//   po.SetAnswer("Claim", 112);
//   ... a CPODriver creates kTestPOProgId and calls it ...
//   po.FirePOStatusUpdate(2001);  // made on the double's own thread, returns once it was made
//   ::kill(po.ProcessId(), SIGKILL);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/client.h"
#include "platform/com/guid.h"
#include "platform/com/variant.h"

namespace opos::gen2::test {

inline constexpr platform::com::Guid kTestPOClsid{
    0x5A3C0203, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
inline constexpr const char* kTestPOProgId = "OPOS.PortObject.TqGen2TestPO.SOIF.1";
inline constexpr platform::com::Guid kTestPOControlClsid{
    0x5A3C0203, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};
inline constexpr const char* kTestPOControlProgId = "OPOS.Test.TqGen2TestPO.Control.1";

// Registers `program` as the local server of both classes.
platform::com::HResult RegisterTestPortObject(const std::string& program);

class TestPOControl {
 public:
  // Creates the control, starting the program when it does not run.
  platform::com::HResult Connect();
  void Release() { control_.release_dispatch(); }

  // Forgets the script, the calls and the sink.
  void Reset();
  // What a member that answers a code answers from now on (default 0).
  void SetAnswer(std::string_view member, int32_t code);
  // What GetPropertyNumber(index) answers (default 0).
  void SetNumber(int32_t index, int32_t value);
  // The names of the calls so far, in order, each followed by a blank.
  std::string Calls();
  bool HasSink();
  uint32_t ProcessId();

  // Callbacks to the sink, each made on a thread of the double's own; they return once made.
  void FirePOData(int32_t status, int32_t slot, int32_t length, const platform::com::Variant& data);
  // What the caller's variables hold after the sink returned.
  void FirePODirectIO(int32_t event_number, int32_t* data, platform::com::BStr* text);
  void FirePOError(int32_t result_code, int32_t extended, int32_t locus, int32_t* response);
  void FirePOOutputComplete(int32_t output_id);
  void FirePOStatusUpdate(int32_t status);
  // POStatusUpdate(status) from inside the next call of `member`, before it answers.
  void FireDuring(std::string_view member, int32_t status);

  // The drawer side, for what the printer cannot be made to do. GetOutputResult answers the
  // scripted results in order (its return, the result code, the extended code), then as before;
  // the next call of `member` sets the named manual-reset event `event` before it answers (the
  // connection event of a completion, say), and the events so set are reset once the last
  // scripted result has been taken.
  void AddOutputResult(int32_t ret, int32_t result, int32_t extended);
  void SetEventDuring(std::string_view member, std::string_view event);
  // The next call of `member` sets the named manual-reset event `entered` (after its scripted
  // callbacks) and answers only once the named event `release` is set (30 s at most): the caller
  // is held inside the call, the program serves nothing else meanwhile.
  void HoldDuring(std::string_view member, std::string_view entered, std::string_view release);
  // The last arguments of OpenService ("<kind> <parameter>") or of SetPropertyNumber of an index
  // (member "SetPropertyNumber<index>": the value); "" before any such call.
  std::string Arguments(std::string_view member);

 private:
  platform::com::Variant Call(std::string_view name, std::initializer_list<platform::com::Variant> args);

  platform::com::DispatchDriver control_;
};

}  // namespace opos::gen2::test
