// CPSU: the power-supply unit of the control board (device class "TqPowerSupplyUnit").
//
// It reports the board's power status word to the application as StatusUpdate events, lets the
// application set warning times, a status mask and a power-save mode, orders a soft power-off
// and asks for trace dumps. Like the drawers it carries its own board link; one CPSU instance in
// the whole system is the power RAS watcher, which turns the power events that the port owner
// queues in the shared section into event-log entries and reliability counters.
//
// Its method names are the older ones: Close, Claim and Release.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "framework/gen1/core/device.h"
#include "opos/power_supply_unit.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqKCBSO/kcb_link.h"
#include "so/TqKCBSO/kcb_messages.h"
#include "so/TqKCBSO/kcb_power.h"

namespace opos::tqkcbso {

using platform::com::BStr;

inline constexpr const char* kPsuProgId = "Talmaro.PSU.TqKCBSO.PSU.1";

// The class's factory for the module's class table.
platform::com::Ref<platform::com::Dispatch> CreatePsu();

// Reliability counters, in block order.
enum PsuCounter : int32_t {
  kTotalBatteryDriveTime,
  kACPowerFailCount,
  kMainBatteryAlarmCount,
  kLithiumBatteryAlarmCount,
  kFANAlarmCount,
  kChargeErrorCount,
  kCPUFANAlarmCount,
  kPowerFANAlarmCount,
  kChassisFANAlarmCount,
  kPsuCounters
};

class CPSU final : public gen1::CDevice {
 public:
  static constexpr int32_t kServiceObjectVersion = 1001013;
  static constexpr int32_t kInitialStatusMask = 0x37E;  // 894

  CPSU();
  ~CPSU() override;

  // --- Dispatch members of the class's own.
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t Close();
  int32_t Claim(int32_t timeout);
  int32_t Release();
  int32_t CheckHealth(int32_t level);
  int32_t SoftPowerOff(int32_t delay);
  int32_t SoftDump();

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;
  int32_t SetDeviceEnabled(bool on) override;
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override;
  std::optional<int32_t> SetClassPropertyNumber(int32_t index, int32_t value) override;
  // 0: the silent soft dump.
  int32_t ClassDirectIO(int32_t command, int32_t* data, BStr* string) override;

 private:
  void Report(int32_t level, uint32_t id, std::string step = {}, std::string data = {});
  // Undoes what OpenService made, in reverse order; safe on a partly opened object.
  void Teardown();
  uint32_t OwnerStartUp();
  int32_t NonOwnerStartUp();
  void WriteSharedSettings();
  // 105 when not enabled, 103 when not claimed, else 0: what the setters and SoftPowerOff need.
  int32_t EnabledAndClaimed() const;
  uint32_t SharedValue(Shared32 field, platform::sync::Mutex* mutex);
  void SetSharedValue(Shared32 field, platform::sync::Mutex* mutex, uint32_t value);
  // A command with one hard reset and one retry when the settings allow it.
  int32_t SendWithRetry(const std::string& command);
  int32_t SilentSoftDump(const BStr* string);

  // The link's callbacks (input thread).
  void TakeOver();
  void DumpSwitch();

  // The power RAS update thread.
  uint32_t RasMain();
  void HandlePowerEvent(const PowerEvent& event);
  void AddBatteryDriveTime();

  // Settings (OpenService).
  KcbSettings settings_;
  int execute_mode_ = 1;
  uint32_t fan_seconds_ = 0, battery_seconds_ = 0, power_fail_seconds_ = 0;

  // The board link and its sequences.
  std::unique_ptr<KcbLink> link_;
  std::unique_ptr<KcbMessages> messages_;

  // Kernel objects of the class.
  std::unique_ptr<platform::sync::Mutex> watched_mutex_, power_save_mutex_, ras_watched_mutex_, dump_mutex_,
      warning_pf_mutex_, warning_bl_mutex_, warning_fa_mutex_, queue_mutex_;
  std::unique_ptr<platform::sync::Event> ras_change_event_, claim_abort_;

  // The shared section, held by the class itself: the RAS thread outlives the link at Close.
  std::unique_ptr<KcbSharedData> section_;

  // The RAS update thread.
  std::unique_ptr<platform::thread::Thread> ras_thread_;
  std::mutex ras_lock_;
  bool ras_stop_ = false;
  std::unique_ptr<platform::sync::Event> ras_stop_event_;
  RasWatcher watcher_;

  // Properties of the class's own.
  std::atomic<bool> claim_pending_{false};
  std::atomic<int32_t> status_mask_{kInitialStatusMask};
  std::atomic<uint32_t> last_reported_{1};
};

}  // namespace opos::tqkcbso
