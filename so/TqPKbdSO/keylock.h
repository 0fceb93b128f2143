// CKeylock: the OPOS Keylock of TQPKBDSO, the key switch of the POS keyboard that the keyboard
// Port Object (TqPKbdPO, a program of its own) owns. The object never touches a port.
//
// The road of a key turn:
//   keyboard --frame--> Port Object: writes the position into "RurIvuPO_KeyPosition_" + port and
//   pulses "RurIvuPO_KeyLock_" + port
//   --> keylock thread: notes the event's change count, reads the mapping (a 4-byte value the
//   Port Object writes whole; read without a lock), applies the position: KeyPosition, then a
//   StatusUpdate, or the completion of a waiting WaitForKeylockChange instead
//   --> event queue (CEventQueue) --> delivery thread --> CDllToCO --> the application's handler,
//   on the thread that opened the device.
// Records the Port Object calls into the callback sink (CDllFromPO) land in the record array and
// wake the same thread: data frames carry positions, the others go to the event queue as they came.
//
// The keylock is shared: never claimed; every application that enables it sees every turn.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/gen1/core/device.h"
#include "framework/gen2/po/po_driver.h"
#include "framework/gen2/stat/dev_stat.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqPKbdSO/kbd_link.h"

namespace opos::tqpkbdso {

using platform::com::BStr;

inline constexpr const char* kKeylockProgId = "OPOS.Keylock.TqPOSKbSO.Keylock.1";

// The device key's values the Keylock reads.
struct KeylockSettings {
  std::string Port = "COM7";
  bool Usb = false;            // PortType USB_VCOM
  int32_t PeekInterval = 100;  // ms, 1..1000
  int32_t KeyPositionCount = 4;
  std::string Model = "VRX61RKeyLock";
  bool TraceEnable = true, TraceSeparate = false, TraceTick = false;
};

class CKeylock final : public gen1::CDevice {
 public:
  static constexpr int32_t kServiceObjectVersion = 1010000;

  CKeylock();
  ~CKeylock() override;

  // --- Dispatch members.
  int32_t GetPropertyNumber(int32_t index);
  void SetPropertyNumber(int32_t index, int32_t value);
  BStr GetPropertyString(int32_t index);
  void SetPropertyString(int32_t, const BStr&) {}
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t CloseService();
  int32_t ClaimDevice(int32_t timeout);
  int32_t ReleaseDevice();
  int32_t CheckHealth(int32_t level);
  int32_t WaitForKeylockChange(int32_t position, int32_t timeout);
  int32_t GetOpenResult() const { return open_result_; }
  int32_t ResetStatistics(const BStr& list);
  int32_t RetrieveStatistics(BStr* statistics);
  int32_t UpdateStatistics(const BStr& list);
  int32_t CompareFirmwareVersion(const BStr& file, int32_t* result);
  int32_t UpdateFirmware(const BStr& file);

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;
  int32_t SetDeviceEnabled(bool on) override;
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override;
  std::optional<int32_t> SetPropertyNumberOverride(int32_t index, int32_t value) override;
  std::optional<BStr> ClassPropertyString(int32_t index) override;
  bool HasReliabilityBlock() const override { return true; }

 private:
  // --- Opening and closing (keylock.cpp).
  int32_t FailOpen(int32_t open_result, int32_t result);
  bool CreateObjects();
  void CloseObjects();
  void StopThreads();
  void ReportIfRaised(const char* operation);

  // --- The device's state.
  LinkEvents Link() const;
  static bool IsSet(const std::unique_ptr<platform::sync::Event>& e) { return tqpkbdso::IsSet(e.get()); }

  // --- The keylock thread.
  uint32_t KeylockThread();
  void WatchPower();
  void TakeRecord();
  void ReadMapping();
  void ApplyKeyPosition(int32_t position);

  // --- Statistics (keylock_statistics.cpp).
  int32_t ChangeStatistics(int32_t kind, const BStr& list);
  int32_t RefreshHardwareStatistics(int32_t selection);
  int32_t RequestHardwareRas(uint8_t command);
  int32_t HandCounterToPortObject(int32_t operation);

  int32_t Trace() const { return trace_ids_[0]; }

  KeylockSettings settings_;
  int32_t model_code_ = 13;
  int32_t language_ = 1;
  std::atomic<int32_t> open_result_{0};
  std::atomic<int32_t> position_count_{4};

  gen2::CPODriver po_{gen2::CPODriver::kKeyboardNames};
  platform::com::Ref<gen1::CDllFromPO> sink_;
  gen2::CDevStat stat_;

  // The sink's record array, its lock and its event.
  gen1::CPORecordQueue records_;
  std::mutex records_mu_;
  std::unique_ptr<platform::sync::Event> record_event_;

  // WaitForKeylockChange's change event, the keylock thread's start event.
  std::unique_ptr<platform::sync::Event> change_event_, keylock_start_;
  // The port's named objects.
  std::unique_ptr<platform::sync::Event> power_fail_, not_exist_, busy_, cts_, ras_event_, data_event_, keylock_event_;
  std::unique_ptr<platform::sync::Mutex> get_set_ras_, can_invoke_;
  std::unique_ptr<platform::sync::SharedMemory> key_position_map_;

  std::unique_ptr<platform::thread::Thread> keylock_thread_;
  std::atomic<bool> keylock_stop_{false};
  std::mutex keylock_run_mu_;

  std::mutex key_mu_;  // KeyPosition and the wait's fields
  int32_t key_position_ = 0;
  bool waiting_ = false;
  int32_t wanted_ = 0;
};

}  // namespace opos::tqpkbdso
