// The Control Object of one device class, as a POS application uses it: Open finds the Service
// Object registered for a logical device name and binds it; methods and properties are forwarded
// to it by name; its callbacks become the application's events, raised on the thread that opened
// the device, one at a time.
//
//   opos::co::Scanner scanner;  // co/scanner.h
//   scanner.events().data = [&](int32_t status) { ... scanner.ScanData() ... };
//   scanner.Open("DefaultScanner");
//   scanner.ClaimDevice(1000);
//   scanner.SetDeviceEnabled(true);
//   scanner.SetDataEventEnabled(true);
//   opos::co::pump_until([&] { return got_label; });  // the opening thread dispatches events
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "opos/opos.h"
#include "platform/com/dispatch.h"
#include "platform/com/variant.h"

namespace opos::co {

using platform::com::BStr;
using platform::com::Variant;

// The application's event handlers; by-reference arguments go back to the Service Object.
struct Events {
  std::function<void(int32_t status)> data;
  std::function<void(int32_t event_number, int32_t* data, BStr* text)> direct_io;
  std::function<void(int32_t result_code, int32_t result_code_extended, int32_t error_locus, int32_t* error_response)>
      error;
  std::function<void(int32_t output_id)> output_complete;
  std::function<void(int32_t status)> status_update;
};

class ControlObject {
 public:
  // `device_class` as the registry spells it under ServiceOPOS ("Scanner", "CashDrawer", ...).
  explicit ControlObject(std::string device_class);
  // Closes an open device.
  virtual ~ControlObject();
  ControlObject(const ControlObject&) = delete;
  ControlObject& operator=(const ControlObject&) = delete;

  const std::string& device_class() const;
  Events& events();

  // `device_name`: a device key's name, or a logical device name (a text value of the class key
  // that names a device key), which opens that key and hands its name to OpenService.
  // 109 without a device key or ProgID, 104 when the Service Object cannot be created or lacks a
  // required member, else what its OpenService answered; OpenResult() says which step failed.
  int32_t Open(std::string_view device_name);
  // The binding stays when the Service Object refuses to close.
  int32_t Close();
  int32_t ClaimDevice(int32_t timeout_ms);
  int32_t ReleaseDevice();
  int32_t CheckHealth(int32_t level);
  int32_t DirectIO(int32_t command, int32_t* data, BStr* text);
  int32_t ClearInput();
  int32_t ClearOutput();
  int32_t ClearInputProperties();
  // `statistics` in: the names asked for (empty: all); out: the statistics document.
  int32_t RetrieveStatistics(BStr* statistics);
  int32_t ResetStatistics(const BStr& names);
  int32_t UpdateStatistics(const BStr& list);
  int32_t CompareFirmwareVersion(const BStr& file, int32_t* result);
  int32_t UpdateFirmware(const BStr& file);

  // Any other member of the Service Object, by name: its result, or 104 when it has no such
  // member (or it is not open: 101).
  int32_t Call(std::string_view method, std::vector<Variant> args);
  // The same, for a member whose result is not a result code: its result as it came (empty when
  // the member is missing or the device is not open).
  Variant Invoke(std::string_view method, std::vector<Variant> args);

  // Properties by index as the Service Object serves them. While closed, State reads 1,
  // ResultCode the Control Object's own last result, and everything else 0 or "".
  int32_t GetPropertyNumber(int32_t index) const;
  void SetPropertyNumber(int32_t index, int32_t value);
  BStr GetPropertyString(int32_t index) const;
  void SetPropertyString(int32_t index, const BStr& value);

  bool Claimed() const { return GetPropertyNumber(pidx::Claimed) != 0; }
  bool DeviceEnabled() const { return GetPropertyNumber(pidx::DeviceEnabled) != 0; }
  void SetDeviceEnabled(bool on) { SetPropertyNumber(pidx::DeviceEnabled, on ? 1 : 0); }
  bool DataEventEnabled() const { return GetPropertyNumber(pidx::DataEventEnabled) != 0; }
  void SetDataEventEnabled(bool on) { SetPropertyNumber(pidx::DataEventEnabled, on ? 1 : 0); }
  bool FreezeEvents() const { return GetPropertyNumber(pidx::FreezeEvents) != 0; }
  void SetFreezeEvents(bool on) { SetPropertyNumber(pidx::FreezeEvents, on ? 1 : 0); }
  bool AutoDisable() const { return GetPropertyNumber(pidx::AutoDisable) != 0; }
  void SetAutoDisable(bool on) { SetPropertyNumber(pidx::AutoDisable, on ? 1 : 0); }
  int32_t BinaryConversion() const { return GetPropertyNumber(pidx::BinaryConversion); }
  void SetBinaryConversion(int32_t v) { SetPropertyNumber(pidx::BinaryConversion, v); }
  int32_t PowerNotify() const { return GetPropertyNumber(pidx::PowerNotify); }
  void SetPowerNotify(int32_t v) { SetPropertyNumber(pidx::PowerNotify, v); }
  int32_t State() const { return GetPropertyNumber(pidx::State); }
  int32_t ResultCode() const { return GetPropertyNumber(pidx::ResultCode); }
  int32_t ResultCodeExtended() const { return GetPropertyNumber(pidx::ResultCodeExtended); }
  int32_t DataCount() const { return GetPropertyNumber(pidx::DataCount); }
  int32_t OutputID() const { return GetPropertyNumber(pidx::OutputID); }
  int32_t PowerState() const { return GetPropertyNumber(pidx::PowerState); }
  int32_t CapPowerReporting() const { return GetPropertyNumber(pidx::CapPowerReporting); }
  bool CapStatisticsReporting() const { return GetPropertyNumber(pidx::CapStatisticsReporting) != 0; }
  bool CapUpdateStatistics() const { return GetPropertyNumber(pidx::CapUpdateStatistics) != 0; }
  bool CapCompareFirmwareVersion() const { return GetPropertyNumber(pidx::CapCompareFirmwareVersion) != 0; }
  bool CapUpdateFirmware() const { return GetPropertyNumber(pidx::CapUpdateFirmware) != 0; }
  int32_t ServiceObjectVersion() const { return GetPropertyNumber(pidx::ServiceObjectVersion); }
  BStr CheckHealthText() const { return GetPropertyString(pidx::CheckHealthText); }
  BStr DeviceDescription() const { return GetPropertyString(pidx::DeviceDescription); }
  BStr DeviceName() const { return GetPropertyString(pidx::DeviceName); }
  BStr ServiceObjectDescription() const { return GetPropertyString(pidx::ServiceObjectDescription); }
  int32_t OpenResult() const;
  int32_t ControlObjectVersion() const;
  BStr ControlObjectDescription() const;

  // The Control Object's own dispatch interface, as the Service Object sees it.
  platform::com::Dispatch* dispatch() const;

  class Engine;

 private:
  platform::com::Ref<Engine> engine_;
};

// The version the Control Objects report: 1.11.0.
inline constexpr int32_t kControlObjectVersion = 1011000;

// Runs the calling thread's messages (the events of the devices it opened among them) until
// `done` holds or `timeout_ms` has passed on the process clock; true when `done` held.
bool pump_until(const std::function<bool()>& done, uint32_t timeout_ms = 10000);
// Runs what is queued for the calling thread now, without waiting.
void pump_pending();

}  // namespace opos::co
