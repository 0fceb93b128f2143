// CPSU: the power-supply unit of the power board ("OPOS.PSU.TqPowSO", device class
// "TqPowerSupplyUnit"), the maker's own device class beside the POSPower.
//
// It reports the board's status bits, filtered by StatusMask, as StatusUpdate events on every
// change of the masked word, lets the application set the three warning times that raise the
// shutdown bit (shared by every power-supply object of every process, and with the control
// board's unit), and offers SoftDump, a trace-file save that every enabled power-supply object
// sees as the soft-dump bit. SoftPowerOff is refused: nothing here powers the terminal off.
//
// Its CLSID is also the control board's power-supply class's (TqKCBSO): whichever module was
// registered last serves it. Its method names are the older ones: Close, Claim and Release.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "opos/power_supply_unit.h"
#include "so/TqPowSO/power_device.h"

namespace opos::tqpowso {

inline constexpr const char* kPsuProgId = "OPOS.PSU.TqPowSO";

class CPSU final : public CPowerDevice {
 public:
  static constexpr int32_t kInitialStatusMask = 0x0B1C;

  CPSU();
  ~CPSU() override;

  // --- Dispatch members of the class's own.
  int32_t Release();
  int32_t SoftPowerOff(int32_t mode);
  int32_t SoftDump();

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;
  int32_t SetDeviceEnabled(bool on) override;
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override;
  std::optional<int32_t> SetClassPropertyNumber(int32_t index, int32_t value) override;
  int32_t RasConversion() const override { return gen1::CConvUty::kNone; }

  const char* KeyFolder() const override { return "TqPowerSupplyUnit"; }
  void ReadClassSettings(const platform::registry::CRegUty& key) override;
  void BindLink() override;
  void SharedSettings(bool owner) override;
  void AfterOpen() override;

 private:
  // 105 while disabled, 103 while not claimed, else 0.
  int32_t EnabledAndClaimed() const;

  int32_t fan_alarm_seconds_ = 0, battery_low_seconds_ = 0, power_fail_seconds_ = 0, full_backup_seconds_ = 0;
  std::atomic<int32_t> status_mask_{kInitialStatusMask};
  std::mutex dump_lock_;  // SoftDump calls of the object run one after the other
};

}  // namespace opos::tqpowso
