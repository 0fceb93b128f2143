// The power control ("POWERLib.Power") as a container hosts it: its members by their dispatch
// identifiers and its three events, whose arguments are values. Inside, the control is the
// Control Object of the power-supply unit that the logical name leads to.
//
//   opos::co::PowerControl power;                   // creates the control
//   power.events().status_update = [](int32_t word) { ... 0x0008: the mains failed ... };
//   power.Open("DefaultPower");
//   power.ClaimDevice(2000);
//   power.SetDeviceEnabled(true);
//   opos::co::pump_until([&] { ... });
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>

#include "co/control_object.h"
#include "co/hosted_control.h"
#include "opos/power_control.h"

namespace opos::co {

struct PowerControlEvents {
  std::function<void(int32_t event_number, int32_t data, const BStr& text)> direct_io;
  std::function<void(int32_t result_code, int32_t result_code_extended, int32_t error_locus, int32_t response)> error;
  std::function<void(int32_t status)> status_update;
};

class PowerControl : public HostedControl {
 public:
  static constexpr platform::com::Guid kEventsIid = platform::com::guid(power_control::kEventsIid);

  // Creates the control registered as "POWERLib.Power"; CreateResult() says how that went.
  PowerControl() : events_(std::make_shared<PowerControlEvents>()) {
    const auto events = events_;
    On(power_control::event::DirectIOEvent, [events](std::span<Variant> a) {
      if (events->direct_io && a.size() == 3)
        events->direct_io(Number(a[0]), Number(a[1]), a[2].bstr() ? *a[2].bstr() : BStr());
    });
    On(power_control::event::ErrorEvent, [events](std::span<Variant> a) {
      if (events->error && a.size() == 4) events->error(Number(a[0]), Number(a[1]), Number(a[2]), Number(a[3]));
    });
    On(power_control::event::StatusUpdateEvent, [events](std::span<Variant> a) {
      if (events->status_update && a.size() == 1) events->status_update(Number(a[0]));
    });
    create_result_ = Create(power_control::kProgId, kEventsIid);
  }
  platform::com::HResult CreateResult() const { return create_result_; }
  PowerControlEvents& events() { return *events_; }

  // --- Methods.
  int32_t Open(std::string_view device_name) {
    return CallNumber(power_control::dispid::Open, {Variant(Text(device_name))});
  }
  int32_t Close() { return CallNumber(power_control::dispid::Close); }
  int32_t ClaimDevice(int32_t timeout_ms) {
    return CallNumber(power_control::dispid::ClaimDevice, {Variant(timeout_ms)});
  }
  int32_t ReleaseDevice() { return CallNumber(power_control::dispid::ReleaseDevice); }
  int32_t CheckHealth(int32_t level) { return CallNumber(power_control::dispid::CheckHealth, {Variant(level)}); }
  int32_t DirectIO(int32_t command, int32_t* data, BStr* text) {
    return CallNumber(power_control::dispid::DirectIO, {Variant(command), Variant(data), Variant(text)});
  }
  int32_t SoftPowerOff(int32_t delay) { return CallNumber(power_control::dispid::SoftPowerOff, {Variant(delay)}); }
  int32_t SoftDump() { return CallNumber(power_control::dispid::SoftDump); }

  // --- Properties.
  BStr CheckHealthText() const { return GetText(power_control::dispid::CheckHealthText); }
  bool Claimed() const { return GetBool(power_control::dispid::Claimed); }
  bool DeviceEnabled() const { return GetBool(power_control::dispid::DeviceEnabled); }
  void SetDeviceEnabled(bool on) { SetBool(power_control::dispid::DeviceEnabled, on); }
  bool FreezeEvents() const { return GetBool(power_control::dispid::FreezeEvents); }
  void SetFreezeEvents(bool on) { SetBool(power_control::dispid::FreezeEvents, on); }
  int32_t ResultCode() const { return GetNumber(power_control::dispid::ResultCode); }
  int32_t ResultCodeExtended() const { return GetNumber(power_control::dispid::ResultCodeExtended); }
  int32_t State() const { return GetNumber(power_control::dispid::State); }
  BStr ControlObjectDescription() const { return GetText(power_control::dispid::ControlObjectDescription); }
  int32_t ControlObjectVersion() const { return GetNumber(power_control::dispid::ControlObjectVersion); }
  BStr ServiceObjectDescription() const { return GetText(power_control::dispid::ServiceObjectDescription); }
  int32_t ServiceObjectVersion() const { return GetNumber(power_control::dispid::ServiceObjectVersion); }
  BStr DeviceDescription() const { return GetText(power_control::dispid::DeviceDescription); }
  BStr DeviceName() const { return GetText(power_control::dispid::DeviceName); }
  int32_t EventMask() const { return GetNumber(power_control::dispid::EventMask); }
  void SetEventMask(int32_t mask) { SetNumber(power_control::dispid::EventMask, mask); }
  int32_t PSaveMode() const { return GetNumber(power_control::dispid::PSaveMode); }
  void SetPSaveMode(int32_t mode) { SetNumber(power_control::dispid::PSaveMode, mode); }
  int32_t PowerStatus() const { return GetNumber(power_control::dispid::PowerStatus); }
  // The warning times in seconds; a write takes an integer or a double (rounded to whole
  // seconds, half to even).
  int32_t WarningPF() const { return GetNumber(power_control::dispid::WarningPF); }
  void SetWarningPF(double seconds) { (void)Put(power_control::dispid::WarningPF, Variant(seconds)); }
  int32_t WarningBL() const { return GetNumber(power_control::dispid::WarningBL); }
  void SetWarningBL(double seconds) { (void)Put(power_control::dispid::WarningBL, Variant(seconds)); }
  int32_t WarningFA() const { return GetNumber(power_control::dispid::WarningFA); }
  void SetWarningFA(double seconds) { (void)Put(power_control::dispid::WarningFA, Variant(seconds)); }

 private:
  static int32_t Number(const Variant& v) {
    int32_t n = 0;
    v.to_i4(&n);
    return n;
  }

  std::shared_ptr<PowerControlEvents> events_;
  platform::com::HResult create_result_ = platform::com::kOk;
};

}  // namespace opos::co
