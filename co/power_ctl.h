// The POSPower control ("OPOS.POSPower") as a container hosts it: its members by their dispatch
// identifiers and its three events. The control itself opens the POSPower Service Object of a
// logical device name and forwards to it; its events come on the thread that created it, while
// that thread runs its messages.
//
//   opos::co::PowerCtl power;                       // creates the control
//   power.events().status_update = [](int32_t s) { ... 2002: the mains failed ... };
//   power.Open("Power");
//   power.ClaimDevice(1000);
//   power.SetPowerNotify(opos::kPowerNotifyEnabled);
//   power.SetDeviceEnabled(true);
//   opos::co::pump_until([&] { ... });
#pragma once

#include <memory>
#include <string_view>
#include <type_traits>

#include "co/control_object.h"
#include "co/hosted_control.h"
#include "opos/power_ctl.h"

namespace opos::co {

// The handlers of the control's events; by-reference arguments go back to the Service Object.
struct PowerCtlEvents {
  std::function<void(int32_t event_number, int32_t* data, BStr* text)> direct_io;
  std::function<void(int32_t result_code, int32_t result_code_extended, int32_t error_locus, int32_t* error_response)>
      error;
  std::function<void(int32_t data)> status_update;
};

class PowerCtl : public HostedControl {
 public:
  static constexpr platform::com::Guid kEventsIid = platform::com::guid(power_ctl::kEventsIid);

  // Creates the control registered as "OPOS.POSPower"; CreateResult() says how that went.
  PowerCtl() : events_(std::make_shared<PowerCtlEvents>()) {
    Map(*this, events_);
    create_result_ = Create(power_ctl::kProgId, kEventsIid);
  }
  platform::com::HResult CreateResult() const { return create_result_; }

  // The container's handlers.
  PowerCtlEvents& events() { return *events_; }
  // Another sink with handlers of its own (HostedControl::Connect).
  uint32_t Connect(PowerCtlEvents events) {
    auto shared = std::make_shared<PowerCtlEvents>(std::move(events));
    Handlers handlers;
    Map(handlers, shared);
    return HostedControl::Connect(std::move(handlers));
  }

  // --- Methods.
  int32_t Open(std::string_view device_name) {
    return CallNumber(power_ctl::dispid::Open, {Variant(Text(device_name))});
  }
  int32_t Open(const BStr& device_name) { return CallNumber(power_ctl::dispid::Open, {Variant(device_name)}); }
  int32_t Close() { return CallNumber(power_ctl::dispid::Close); }
  int32_t ClaimDevice(int32_t timeout_ms) { return CallNumber(power_ctl::dispid::ClaimDevice, {Variant(timeout_ms)}); }
  int32_t ReleaseDevice() { return CallNumber(power_ctl::dispid::ReleaseDevice); }
  int32_t CheckHealth(int32_t level) { return CallNumber(power_ctl::dispid::CheckHealth, {Variant(level)}); }
  int32_t DirectIO(int32_t command, int32_t* data, BStr* text) {
    return CallNumber(power_ctl::dispid::DirectIO, {Variant(command), Variant(data), Variant(text)});
  }
  int32_t ShutdownPOS() { return CallNumber(power_ctl::dispid::ShutdownPOS); }
  int32_t ResetStatistics(const BStr& names) {
    return CallNumber(power_ctl::dispid::ResetStatistics, {Variant(names)});
  }
  // `buffer` in: the names asked for; out: the statistics document.
  int32_t RetrieveStatistics(BStr* buffer) {
    return CallNumber(power_ctl::dispid::RetrieveStatistics, {Variant(buffer)});
  }
  int32_t UpdateStatistics(const BStr& list) {
    return CallNumber(power_ctl::dispid::UpdateStatistics, {Variant(list)});
  }
  int32_t CompareFirmwareVersion(const BStr& file, int32_t* result) {
    return CallNumber(power_ctl::dispid::CompareFirmwareVersion, {Variant(file), Variant(result)});
  }
  int32_t UpdateFirmware(const BStr& file) { return CallNumber(power_ctl::dispid::UpdateFirmware, {Variant(file)}); }
  int32_t RestartPOS() { return CallNumber(power_ctl::dispid::RestartPOS); }
  int32_t StandbyPOS(int32_t reason) { return CallNumber(power_ctl::dispid::StandbyPOS, {Variant(reason)}); }
  int32_t SuspendPOS(int32_t reason) { return CallNumber(power_ctl::dispid::SuspendPOS, {Variant(reason)}); }

  // --- Properties.
  int32_t BinaryConversion() const { return GetNumber(power_ctl::dispid::BinaryConversion); }
  void SetBinaryConversion(int32_t v) { SetNumber(power_ctl::dispid::BinaryConversion, v); }
  int32_t CapPowerReporting() const { return GetNumber(power_ctl::dispid::CapPowerReporting); }
  BStr CheckHealthText() const { return GetText(power_ctl::dispid::CheckHealthText); }
  bool Claimed() const { return GetBool(power_ctl::dispid::Claimed); }
  bool DeviceEnabled() const { return GetBool(power_ctl::dispid::DeviceEnabled); }
  void SetDeviceEnabled(bool on) { SetBool(power_ctl::dispid::DeviceEnabled, on); }
  bool FreezeEvents() const { return GetBool(power_ctl::dispid::FreezeEvents); }
  void SetFreezeEvents(bool on) { SetBool(power_ctl::dispid::FreezeEvents, on); }
  int32_t OpenResult() const { return GetNumber(power_ctl::dispid::OpenResult); }
  int32_t PowerNotify() const { return GetNumber(power_ctl::dispid::PowerNotify); }
  void SetPowerNotify(int32_t v) { SetNumber(power_ctl::dispid::PowerNotify, v); }
  int32_t PowerState() const { return GetNumber(power_ctl::dispid::PowerState); }
  int32_t ResultCode() const { return GetNumber(power_ctl::dispid::ResultCode); }
  int32_t ResultCodeExtended() const { return GetNumber(power_ctl::dispid::ResultCodeExtended); }
  int32_t State() const { return GetNumber(power_ctl::dispid::State); }
  BStr ControlObjectDescription() const { return GetText(power_ctl::dispid::ControlObjectDescription); }
  int32_t ControlObjectVersion() const { return GetNumber(power_ctl::dispid::ControlObjectVersion); }
  BStr ServiceObjectDescription() const { return GetText(power_ctl::dispid::ServiceObjectDescription); }
  int32_t ServiceObjectVersion() const { return GetNumber(power_ctl::dispid::ServiceObjectVersion); }
  BStr DeviceDescription() const { return GetText(power_ctl::dispid::DeviceDescription); }
  BStr DeviceName() const { return GetText(power_ctl::dispid::DeviceName); }
  bool CapFanAlarm() const { return GetBool(power_ctl::dispid::CapFanAlarm); }
  bool CapHeatAlarm() const { return GetBool(power_ctl::dispid::CapHeatAlarm); }
  bool CapQuickCharge() const { return GetBool(power_ctl::dispid::CapQuickCharge); }
  bool CapShutdownPOS() const { return GetBool(power_ctl::dispid::CapShutdownPOS); }
  int32_t CapUPSChargeState() const { return GetNumber(power_ctl::dispid::CapUPSChargeState); }
  int32_t EnforcedShutdownDelayTime() const { return GetNumber(power_ctl::dispid::EnforcedShutdownDelayTime); }
  void SetEnforcedShutdownDelayTime(int32_t ms) { SetNumber(power_ctl::dispid::EnforcedShutdownDelayTime, ms); }
  int32_t PowerFailDelayTime() const { return GetNumber(power_ctl::dispid::PowerFailDelayTime); }
  bool QuickChargeMode() const { return GetBool(power_ctl::dispid::QuickChargeMode); }
  int32_t QuickChargeTime() const { return GetNumber(power_ctl::dispid::QuickChargeTime); }
  int32_t UPSChargeState() const { return GetNumber(power_ctl::dispid::UPSChargeState); }
  bool CapStatisticsReporting() const { return GetBool(power_ctl::dispid::CapStatisticsReporting); }
  bool CapUpdateStatistics() const { return GetBool(power_ctl::dispid::CapUpdateStatistics); }
  bool CapCompareFirmwareVersion() const { return GetBool(power_ctl::dispid::CapCompareFirmwareVersion); }
  bool CapUpdateFirmware() const { return GetBool(power_ctl::dispid::CapUpdateFirmware); }
  int32_t BatteryCapacityRemaining() const { return GetNumber(power_ctl::dispid::BatteryCapacityRemaining); }
  int32_t BatteryCriticallyLowThreshold() const { return GetNumber(power_ctl::dispid::BatteryCriticallyLowThreshold); }
  void SetBatteryCriticallyLowThreshold(int32_t v) { SetNumber(power_ctl::dispid::BatteryCriticallyLowThreshold, v); }
  int32_t BatteryLowThreshold() const { return GetNumber(power_ctl::dispid::BatteryLowThreshold); }
  void SetBatteryLowThreshold(int32_t v) { SetNumber(power_ctl::dispid::BatteryLowThreshold, v); }
  bool CapBatteryCapacityRemaining() const { return GetBool(power_ctl::dispid::CapBatteryCapacityRemaining); }
  bool CapRestartPOS() const { return GetBool(power_ctl::dispid::CapRestartPOS); }
  bool CapStandbyPOS() const { return GetBool(power_ctl::dispid::CapStandbyPOS); }
  bool CapSuspendPOS() const { return GetBool(power_ctl::dispid::CapSuspendPOS); }
  bool CapVariableBatteryCriticallyLowThreshold() const {
    return GetBool(power_ctl::dispid::CapVariableBatteryCriticallyLowThreshold);
  }
  bool CapVariableBatteryLowThreshold() const { return GetBool(power_ctl::dispid::CapVariableBatteryLowThreshold); }
  int32_t PowerSource() const { return GetNumber(power_ctl::dispid::PowerSource); }

 private:
  // The events by identifier to `events`' handlers, for the container's sink or another one.
  template <class Target>
  static void Map(Target& target, const std::shared_ptr<PowerCtlEvents>& events) {
    const auto on = [&](platform::com::DispId id, Handler h) {
      if constexpr (std::is_same_v<Target, Handlers>)
        target[id] = std::move(h);
      else
        target.On(id, std::move(h));
    };
    on(power_ctl::event::DirectIOEvent, [events](std::span<Variant> a) {
      if (events->direct_io && a.size() == 3) events->direct_io(Number(a[0]), a[1].ref_i4(), a[2].ref_bstr());
    });
    on(power_ctl::event::ErrorEvent, [events](std::span<Variant> a) {
      if (events->error && a.size() == 4) events->error(Number(a[0]), Number(a[1]), Number(a[2]), a[3].ref_i4());
    });
    on(power_ctl::event::StatusUpdateEvent, [events](std::span<Variant> a) {
      if (events->status_update && a.size() == 1) events->status_update(Number(a[0]));
    });
  }
  static int32_t Number(const Variant& v) {
    int32_t n = 0;
    v.to_i4(&n);
    return n;
  }

  std::shared_ptr<PowerCtlEvents> events_;
  platform::com::HResult create_result_ = platform::com::kOk;
};

}  // namespace opos::co
