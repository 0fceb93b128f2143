// CPOSPower: the POSPower Service Object of the power board ("OPOS.POSPower.TqPowSO").
//
// It reports the board's AC failure as PowerState changes (StatusUpdate 2002 and 2001, with
// PowerNotify on) and the backup battery as UPSChargeState changes (StatusUpdate 14 and 11,
// always), keeps the UnifiedPOS statistics fed from the board's records, and answers the POSPower
// properties. It never shuts the terminal down, restarts, suspends it or puts it on standby:
// those methods only check the state and answer 106.
//
// PowerState is the object's own: the value it last reported while enabled with PowerNotify on,
// 2000 otherwise, so that one object's disabling changes no other's.
#pragma once

#include <atomic>
#include <cstdint>

#include "opos/pos_power.h"
#include "so/TqPowSO/power_device.h"

namespace opos::tqpowso {

inline constexpr const char* kPOSPowerProgId = "OPOS.POSPower.TqPowSO";

class CPOSPower final : public CPowerDevice {
 public:
  CPOSPower();
  ~CPOSPower() override;

  // --- Dispatch members of the class's own (the common ones are CPowerDevice's).
  int32_t ReleaseDevice();
  int32_t GetOpenResult() const { return open_result_; }
  int32_t ResetStatistics(const BStr& list);
  int32_t RetrieveStatistics(BStr* list);
  int32_t UpdateStatistics(const BStr& list);
  int32_t ShutdownPOS();
  int32_t CompareFirmwareVersion(const BStr& file, int32_t* result);
  int32_t UpdateFirmware(const BStr& file);
  int32_t RestartPOS();
  int32_t StandbyPOS(int32_t reason);
  int32_t SuspendPOS(int32_t reason);

  void QueueStatusRecord(int32_t value) override;

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;
  int32_t SetDeviceEnabled(bool on) override;
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override;
  std::optional<int32_t> SetPropertyNumberOverride(int32_t index, int32_t value) override;
  std::optional<int32_t> SetClassPropertyNumber(int32_t index, int32_t value) override;

  const char* KeyFolder() const override { return "POSPower"; }
  void ReadClassSettings(const platform::registry::CRegUty& key) override;
  void BindLink() override;
  void SharedSettings(bool owner) override;
  void AfterOpen() override;

 private:
  // The four methods that would act on the terminal's power: 101, 105, else 106.
  int32_t PowerMethod(gen1::TraceTag entry, gen1::TraceTag exit);
  // Update (true) or reset of the listed statistics.
  int32_t ChangeStatistics(const BStr& list, bool update);
  int32_t ApplyStatistic(const gen2::StatItem& item, bool update);

  int32_t power_fail_delay_setting_ = 0;  // Port_PowerFailDelayTime
  std::atomic<int32_t> power_fail_delay_time_{0};
  static constexpr int32_t kCapUPSChargeState = kUpsFull | kUpsCritical;
};

}  // namespace opos::tqpowso
