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

#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqRKbdSO/rkbd_device.h"

namespace opos::tqrkbdso {

using platform::com::BStr;

class CKeylock final : public CRKbdDevice {
 public:
  static constexpr int32_t kServiceObjectVersion = 1009000;

  CKeylock();
  ~CKeylock() override;

  // --- Dispatch members of the class's own (CloseService, ClaimDevice, ReleaseDevice and
  // RetrieveStatistics are CRKbdDevice's: the keylock cannot be claimed).
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t CheckHealth(int32_t level);
  int32_t WaitForKeylockChange(int32_t position, int32_t timeout);

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;
  int32_t SetDeviceEnabled(bool on) override;
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override;
  void ReadClassSettings(const platform::registry::CRegUty& key) override;
  void CloseClassObjects() override;
  void ClassStatistics(gen1::CPODriver& po, StatisticsInput& in) override;

 private:
  // The status thread.
  uint32_t StatusMain();
  void ReadMapping();
  void TakeRecord();
  void NewPosition(int32_t position);

  // Kernel objects of the class's own.
  std::unique_ptr<platform::sync::Event> waiter_wake_, status_start_, keylock_event_;
  std::unique_ptr<platform::sync::SharedMemory> key_position_map_;

  // The status thread.
  std::unique_ptr<platform::thread::Thread> status_;
  std::atomic<bool> status_stop_{false};
  std::mutex status_run_mu_;

  // Properties of the class's own.
  std::atomic<int32_t> position_count_{0};
  std::mutex key_mu_;
  int32_t key_position_ = 0;
  std::atomic<int32_t> wait_target_{0};
  std::atomic<bool> waiting_{false};
};

}  // namespace opos::tqrkbdso
