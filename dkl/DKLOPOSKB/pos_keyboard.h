// DKLOPOSKB: the POSKeyboard Service Object of the terminal's ordinary keyboard. ClaimDevice
// installs a journal-record hook of platform/keyboard on the claiming thread; while the device is
// enabled, the hook turns the key-down (or, with CapKeyUp, key-up) messages of the keyboard the
// platform reads into POSKeyboard data events.
//
// The hook procedure only records a key and returns, so that the keyboard chain of every process
// goes on at once: the key's data event goes out from a window of the object on the same thread
// at its next pump, one at a time, in order. A handler that pumps meanwhile (a message box) gets
// the keys typed under it afterwards. Replaying the key queue (DataEventEnabled set to 1) delivers
// each key that did not go out yet, once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "dkl/DKLOPOSKB/key_queue.h"
#include "dkl/common/dkl_object.h"
#include "platform/keyboard/keyboard.h"
#include "platform/window/window.h"

namespace dkloposkb {

namespace pc = platform::com;
namespace pk = platform::keyboard;

inline constexpr int32_t kServiceObjectVersion = 1011001;

class DKLOPOSKBImpl final : public dkl::DklObject {
 public:
  DKLOPOSKBImpl();
  ~DKLOPOSKBImpl() override;

  // The members, in dispatch order.
  int32_t OpenService(const pc::BStr& device_class, const pc::BStr& device_name, pc::Dispatch* control);
  int32_t CloseService();
  int32_t CheckHealth(int32_t level);
  void SetPropertyString(int32_t index, const pc::BStr& text);
  pc::BStr GetPropertyString(int32_t index);
  void SetPropertyNumber(int32_t index, int32_t number);
  int32_t GetPropertyNumber(int32_t index);
  int32_t COFreezeEvents(bool freeze);
  int32_t DirectIO(int32_t command, int32_t* data, pc::BStr* text);
  int32_t ClaimDevice(int32_t timeout);
  int32_t ClearInput();
  void ResetStatistics(const pc::BStr& statistics);
  int32_t RetrieveStatistics(pc::BStr* statistics);
  void UpdateFirmware(const pc::BStr& file);
  void UpdateStatistics(const pc::BStr& statistics);
  int32_t CompareFirmwareVersion(const pc::BStr& file);
  int32_t ReleaseDevice();

  // The hook procedure's work for one journal record (the installed hook calls it; so may a test).
  pk::LResult OnJournalRecord(int code, pk::WParam wparam, pk::LParam lparam);

 protected:
  const pc::DispatchMap& dispatch_map() const override;

 private:
  struct HookTarget;
  void Deliver();  // the window's message: the next posted key's data event
  void Replay();
  void PostDelivery();  // under mu_
  void RemoveHook();

  mutable std::mutex mu_;  // the key queue and the key values
  KeyQueue keys_;
  int32_t pos_key_data_ = 0;
  int32_t pos_key_event_type_ = 0;
  uint32_t last_time_ = 0;
  uint32_t last_message_ = 0;
  uint8_t last_vk_ = 0;
  bool seen_any_ = false;
  bool overflowing_ = false;
  bool delivering_ = false;  // a data event is out (a replay or the window's)
  bool delivery_posted_ = false;

  std::atomic<bool> data_events_enabled_{false};
  std::atomic<bool> auto_disable_{false};
  std::atomic<bool> cap_key_up_{true};
  std::atomic<int32_t> event_types_{1};
  std::atomic<bool> hook_ever_installed_{false};

  std::atomic<pk::Hhook> hook_{0};
  std::shared_ptr<HookTarget> target_;
  platform::window::Window window_;
};

}  // namespace dkloposkb
