// CKeylock: the OPOS Keylock device object for the key switch of the remote POS keyboard.
//
// The keyboard is reached only through the remote-keyboard Port Object. The key position comes
// two ways: a 4-byte mapping the Port Object writes (with a change event), and data frames the
// Port Object hands to this object's CDllFromPO sink. A status thread watches both and turns
// every change into a StatusUpdate; the event queue's delivery thread hands those to the Control
// Object on the opening thread. The keylock is shared and never claimed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "framework/gen1/core/dll_to_co.h"
#include "framework/gen1/core/event_queue.h"
#include "framework/gen1/po/dll_from_po.h"
#include "framework/gen1/po/po_driver.h"
#include "framework/gen1/ras/tq_ras.h"
#include "framework/gen1/trace/tq_trace.h"
#include "platform/com/automation.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqRKbdSO/rkbd_common.h"

namespace opos::tqrkbdso {

using platform::com::BStr;

// The module's lock, taken by every live object.
platform::com::ModuleLock& ModuleLockOf();

class CKeylock final : public platform::com::AutomationObject, public gen1::CEventQueue::Owner {
 public:
  static constexpr int32_t kServiceObjectVersion = 1009000;

  CKeylock();
  ~CKeylock() override;

  // --- Dispatch members, in dispatch-map order.
  int32_t GetPropertyNumber(int32_t index);
  void SetPropertyNumber(int32_t index, int32_t value);
  BStr GetPropertyString(int32_t index);
  void SetPropertyString(int32_t index, const BStr& value);
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t CloseService();
  int32_t ClaimDevice(int32_t timeout);
  int32_t ReleaseDevice();
  int32_t CheckHealth(int32_t level);
  int32_t DirectIO(int32_t command, int32_t* data, BStr* string);
  int32_t COFreezeEvents(bool freeze);
  int32_t WaitForKeylockChange(int32_t position, int32_t timeout);
  int32_t CompareFirmwareVersion(const BStr& file, int32_t* result);
  int32_t ResetStatistics(const BStr& list);
  int32_t RetrieveStatistics(BStr* statistics);
  int32_t UpdateFirmware(const BStr& file);
  int32_t UpdateStatistics(const BStr& list);

  // --- The event queue's questions. Being shared, the keylock's events flow while it is open.
  bool IsClaimed() const override { return opened_; }
  bool HasDataEvents() const override { return false; }
  bool IsDeviceEnabled() const override { return device_enabled_; }

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;

 private:
  int32_t SetResultCode(int32_t rc) { return result_code_ = rc; }
  int32_t SetDeviceEnabled(bool on);
  // Undoes whatever OpenService made, in reverse order; safe on a partly opened object.
  void Teardown();
  void ReportIfRaised(std::string_view method);
  BStr Statistics(gen1::CPODriver& po, const BStr& request);

  // The status thread.
  uint32_t StatusMain();
  void PowerRule(bool failing);
  void ReadMapping();
  void TakePORecord();
  void NewPosition(int32_t position);
  void QueueStatus(int32_t status);

  // Settings (OpenService).
  RKbdSettings settings_;
  std::string device_class_, device_name_, device_key_;
  int32_t language_ = 1;
  int32_t model_code_ = 13;
  std::string description_ = "Orvanta Talmaro Remote POSKeyboard KeyLock";
  std::string name_text_ = "Talmaro Remote POSKBD KeyLock";

  // Framework pieces.
  gen1::CDllToCO co_;
  gen1::CEventQueue queue_{*this, co_};
  gen1::CTqRAS ras_;
  gen1::CTqTrace trace_;
  int32_t trace_ids_[2] = {-2, -2};
  int trace_count_ = 0;
  gen1::CPODriver po_;
  platform::com::Ref<gen1::CDllFromPO> sink_;
  StatisticsSaver saver_;
  std::mutex stats_mu_;

  // The Port Object queue, the sink's borrowed fields.
  gen1::CPORecordQueue po_queue_;
  std::mutex po_queue_mu_;
  std::unique_ptr<platform::sync::Event> po_wake_;

  // Kernel objects.
  RKbdObjects objects_;
  std::unique_ptr<platform::sync::Event> waiter_wake_, status_start_, keylock_event_;
  std::unique_ptr<platform::sync::SharedMemory> key_position_map_;

  // The status thread.
  std::unique_ptr<platform::thread::Thread> status_;
  std::atomic<bool> status_stop_{false};
  std::mutex status_run_mu_;

  // Properties.
  std::atomic<bool> opened_{false}, closing_{false}, device_enabled_{false};
  std::atomic<int32_t> state_{1}, result_code_{101}, result_code_extended_{0};
  std::atomic<int32_t> power_notify_{0}, power_state_{kPowerUnknown}, binary_conversion_{0};
  std::atomic<int32_t> position_count_{0};
  std::mutex key_mu_;
  int32_t key_position_ = 0;
  std::atomic<int32_t> wait_target_{0};
  std::atomic<bool> waiting_{false};
  std::string check_health_text_;
};

}  // namespace opos::tqrkbdso
