// A Service Object whose answers the test scripts, for the tests of programs that host a Control
// Object (the device testers): it serves any member name, records every call with its
// arguments, answers with the result codes, property values and by-reference values the test
// gave it, and fires the events the test asks for from a thread of its own, one at a time, as a
// Service Object does.
//
// It lives in a module of its own (co_scripted_so) that COM loads into the test's process when a
// Control Object opens a device whose key names kScriptedProgId. The test reaches the devices'
// scripts through scripted_devices(), by the device name that OpenService receives; a script
// may be written before the device is opened and is read after it was closed.
//
//   ScriptedDevice& so = opos::co::testing::install_scripted("LineDisplay", "DefaultLineDisplay");
//   so.set_result("ClaimDevice", opos::kTimeout);
//   ... the program opens and claims ...
//   EXPECT_EQ(so.described(), (std::vector<std::string>{"OpenService(\"LineDisplay\", ...)", "ClaimDevice(0)"}));
//   so.fire_status_update(2001);
//   opos::co::testing::pump_until_delivered(so);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sync {
class Waitable;
}

namespace opos::co::testing {

inline constexpr const char* kScriptedProgId = "OPOS.Test.ScriptedSO.1";

// One member the Control Object called.
struct ScriptedCall {
  std::string method;
  // Each argument as text: numbers in decimal, texts in double quotes (as UTF-8), an object as
  // "<object>"; by-reference arguments as they went in.
  std::vector<std::string> args;
  std::vector<int32_t> numbers;       // the number arguments, in order
  std::vector<std::u16string> texts;  // the text arguments as they came, in order
  // "Method(arg, arg)".
  std::string describe() const {
    std::string d = method + "(";
    for (std::size_t i = 0; i < args.size(); ++i) d += (i ? ", " : "") + args[i];
    return d + ")";
  }
};

// What one event brought back from the application's handler.
struct EventReply {
  std::string event;     // "DataEvent", "DirectIOEvent", "ErrorEvent", "OutputCompleteEvent", "StatusUpdateEvent"
  int32_t data = 0;      // DirectIOEvent's data
  std::u16string text;   // DirectIOEvent's text
  int32_t response = 0;  // ErrorEvent's response
};

class ScriptedDevice {
 public:
  // The members called so far, in order. Property reads are not recorded; a write is
  // "SetPropertyNumber(index, value)" or "SetPropertyString(index, "text")".
  virtual std::vector<ScriptedCall> calls() const = 0;
  std::vector<std::string> described() const {
    std::vector<std::string> out;
    for (const ScriptedCall& c : calls()) out.push_back(c.describe());
    return out;
  }
  // The number properties read (GetPropertyNumber), by index, in the order they were read; also
  // emptied by clear_calls.
  virtual std::vector<int32_t> number_reads() const = 0;
  virtual void clear_calls() = 0;

  // The result code of every later call of `method` (0 unless set). "OpenService",
  // "CloseService", "SetPropertyNumber" and "SetPropertyString" count as methods.
  virtual void set_result(std::string_view method, int32_t code) = 0;
  // The results of the next calls of `method`, in order, before set_result's again.
  virtual void queue_results(std::string_view method, std::vector<int32_t> codes) = 0;
  // Writes of the number property `index` fail with `code` and leave its value; 0 accepts again.
  virtual void refuse_number(int32_t index, int32_t code) = 0;

  // The property values it reads. At start State reads 2, ServiceObjectVersion 1011000 and
  // DeviceName the name it was opened with; everything else 0 or "". A successful ClaimDevice
  // makes Claimed 1, ReleaseDevice 0; an accepted write stores the value; ResultCode is the
  // result of the last call.
  virtual void set_number(int32_t index, int32_t value) = 0;
  virtual int32_t number(int32_t index) const = 0;
  virtual void set_string(int32_t index, std::u16string value) = 0;
  virtual std::u16string string(int32_t index) const = 0;

  // What a call of `method` writes back through its first by-reference number and text.
  virtual void set_out(std::string_view method, std::optional<int32_t> number, std::optional<std::u16string> text) = 0;
  // The Service Object has no member `method` (among those a Control Object looks up after
  // OpenService).
  virtual void lack(std::string_view method) = 0;
  // OpenService calls the Control Object's SOStatusUpdate(status) back on the opening thread
  // before it returns, as a Service Object that reports a state at once does; what the callback
  // did is among the replies. std::nullopt: no such callback (the start).
  virtual void status_update_in_open(std::optional<int32_t> status) = 0;

  // Events: queued and delivered in order by the device's event thread, each after the previous
  // one came back from the application. Events fired while the device is closed are dropped.
  virtual void fire_data(int32_t status) = 0;
  virtual void fire_direct_io(int32_t number, int32_t data, std::u16string text) = 0;
  virtual void fire_error(int32_t result_code, int32_t extended, int32_t locus, int32_t response) = 0;
  virtual void fire_output_complete(int32_t output_id) = 0;
  virtual void fire_status_update(int32_t status) = 0;
  // Each later event on a thread of its own, all at once, as a Service Object with several
  // event threads fires them.
  virtual void set_concurrent_events(bool on) = 0;
  // Every event fired so far has come back (or was dropped).
  virtual bool delivered() const = 0;
  // Ready while delivered() holds, for a wait that also runs the thread's messages.
  virtual platform::sync::Waitable& idle() = 0;
  // What the events brought back, in the order they came back.
  virtual std::vector<EventReply> replies() const = 0;

  // Opened by a Control Object and not closed since.
  virtual bool is_open() const = 0;

 protected:
  virtual ~ScriptedDevice() = default;
};

class ScriptedDevices {
 public:
  // The script of the device named `name`, made on the first ask.
  virtual ScriptedDevice& device(std::string_view name) = 0;
  // Forgets every script (between tests); an open device keeps serving its own until closed.
  virtual void reset() = 0;
  // No Service Object of the module has the member `method`, not even before OpenService, when
  // it does not know its device yet (a Control Object that binds every member before opening
  // finds it missing). Until reset().
  virtual void lack_everywhere(std::string_view method) = 0;

 protected:
  virtual ~ScriptedDevices() = default;
};

// The scripts of the module loaded in this process (loading it).
ScriptedDevices& scripted_devices();
// Runs the calling thread's messages (the events among them) until every event fired at `device`
// has come back; false after `timeout_ms`.
bool pump_until_delivered(ScriptedDevice& device, uint32_t timeout_ms = 10000);
// Registers the module, writes the device key HKLM\...\ServiceOPOS\<device_class>\<name> with
// its ProgID and gives the device's script.
ScriptedDevice& install_scripted(std::string_view device_class, std::string_view name);

}  // namespace opos::co::testing
