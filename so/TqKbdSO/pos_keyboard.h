// CPOSKeyboard: the OPOS POSKeyboard device object of the PS/2 POS keyboard's POS keys.
//
// The route of a key (pos_keyboard_hook.h describes the hook's part): ClaimDevice installs the
// keyboard hook on the claiming thread and asks the keyboard for its firmware. A POS key the hook
// finds becomes a data record in the event queue, at once in direct mode or through the shared
// ring and this object's input thread (every PeekInterval ms) in focus-independent mode. The
// queue's delivery thread hands it to the Control Object on the opening thread, which sets
// POSKeyData and POSKeyEventType first and clears DataEventEnabled.
//
// The key values come from the key table in the shared section: set at load, replaced per device
// key ("POSKey01".."POSKey64") and by the current key layout when one is selected while claimed.
// The layouts (pos_keyboard_layouts.cpp): slot 0 "NumberSerial" built from the key table, slots
// 16 on loaded from layout files. DirectIO also carries the keyboard's settings (key click, click
// tone, typematic, one mode), sent as commands of the shared command path (so/common/wedge_keyboard).
//
// Only one object per device name can be claimed at a time, in any process (the claim
// "RurIvuSO_" + device name).
//
// The members are split by role:
//   pos_keyboard.cpp          shape, properties, OpenService and its undoing, health, statistics
//   pos_keyboard_claim.cpp    claim and release, the hook's installation, the firmware query,
//                             DeviceEnabled, the event queue's steps, the input thread, ClearInput
//   pos_keyboard_layouts.cpp  the layouts and DirectIO
// CloseService is the one the wedge's input classes share (so/common/wedge_keyboard).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/gen1/core/device.h"
#include "framework/gen1/core/step_hook.h"
#include "opos/pos_keyboard.h"
#include "platform/keyboard/keyboard.h"
#include "platform/registry/reg_uty.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqKbdSO/pos_keyboard_hook.h"
#include "so/common/key_layout/layout_file.h"
#include "so/common/wedge_keyboard/kbd_cmd.h"
#include "so/common/wedge_keyboard/wedge_input_device.h"

namespace opos::tqkbdso {

using platform::com::BStr;

// Key-click tone codes.
inline constexpr uint8_t kTone600 = 0x11;
inline constexpr uint8_t kTone1200 = 0x12;
inline constexpr uint8_t kTone2400 = 0x14;
inline constexpr uint8_t kClickOff = 0x1F;
inline constexpr uint8_t kTypematicOn = 0x03;
inline constexpr uint8_t kTypematicOff = 0x04;
inline constexpr uint8_t kModeOff = 0x05;
inline constexpr uint8_t kModeOn = 0x06;

// The device key's settings.
struct PosKeyboardSettings {
  bool Ignore_Numlock = false;
  int32_t KeyRows = 1;
  int32_t KeyColumns = 256;
  int32_t MaxUserTables = 16;
  bool KeyClick = false;              // KeyClickTone 600, 1200 or 2400
  uint8_t ClickToneCode = kTone1200;  // its tone code
  bool TypeMaticEnable = false;
  int32_t TypeMaticRate = 11;
  int32_t TypeMaticDelay = 2;
  std::string Model = "147PQ";
  int32_t Version_Behavior = 1001;
  bool Focus_Independent = false;
  int32_t PeekInterval = 150;
  bool Trace_Enable = true;
  bool Trace_Separate = false;
  bool Trace_Tick = false;
};

// A key on its way to the application.
struct CKbdDataEventRec : gen1::CDataEventRec {
  int32_t Unused = 0;
  int32_t KeyData = 0;
  int32_t KeyEventType = 0;
};

class CPOSKeyboard final : public tqkbdcmd::CWedgeInputDevice {
 public:
  static constexpr int32_t kServiceObjectVersion = 1010001;

  CPOSKeyboard();
  ~CPOSKeyboard() override;

  // --- Dispatch members of the class's own.
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t ClaimDevice(int32_t timeout);
  int32_t ReleaseDevice();
  int32_t CheckHealth(int32_t level);
  int32_t ClearInput();
  int32_t RetrieveStatistics(BStr* statistics) override;

  // --- For the hook procedure of this process (called under the hook target's lock).
  // Only while enabled: a data record with status 0, counted in DataCount.
  void QueueDataEvent(int32_t key_data, int32_t event_type);
  void FirmwareAnswered();
  void TraceHook(std::string_view text);

  // Only while enabled: a status update. Nothing of this device queues one today (it reports no
  // power state); the queue's rules hold for it all the same.
  void QueueStatusEvent(int32_t value);

  // The input thread's steps, for tests that act between them. The hook runs on the input
  // thread: as the thread begins, before its first wait; and once it has taken keys from the
  // ring, before it queues them (the ring's lock held).
  enum class InputStep { Begins, Taken };
  using InputStepHook = std::function<void(InputStep)>;
  void SetInputStepHook(InputStepHook hook);

  // --- The event queue's steps.
  // AutoDisable acts only in focus-independent mode, where the input thread switches the device
  // off behind the keys it took; a key queued in direct mode leaves the device enabled.
  void AutoDisableDevice() override {}
  void FillDataProperties(gen1::CDataEventRec& record) override;
  void BeforeErrorDelivery(gen1::CErrorEventRec& record) override;

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;
  int32_t SetDeviceEnabled(bool on) override;
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override;
  std::optional<int32_t> SetPropertyNumberOverride(int32_t index, int32_t value) override;
  std::optional<int32_t> SetClassPropertyNumber(int32_t index, int32_t value) override;
  int32_t ClassDirectIO(int32_t command, int32_t* data, BStr* string) override;
  // No event log or counters: 110-115 are no commands of this device.
  bool HasReliabilityBlock() const override { return false; }

 private:
  // 101 not open, 103 not claimed, 105 not enabled, else 0.
  int32_t CheckOpenClaimedEnabled() const;
  // The device key's values in their order; the key table, its count and the format in the
  // shared section change with them.
  void ReadSettings(const platform::registry::CRegUty& key);
  bool CreateObjects();
  // Undoes whatever OpenService made, in reverse order; safe on a partly opened object.
  void Teardown() override;
  // The claim's undoing, from the hook to the claim itself.
  void Release() override;

  // The hook on the calling thread; false when it cannot be installed.
  bool InstallHook();
  void RemoveHook();
  int32_t QueryFirmware();

  // Only while enabled: the data record of a key, with status 0.
  std::unique_ptr<CKbdDataEventRec> MakeDataEvent(int32_t key_data, int32_t event_type) const;

  // The input thread (focus-independent mode).
  bool StartInputThread();
  void StopInputThread();
  // `changes`: the announcements' change count as the claim noted it.
  uint32_t InputThread(uint32_t changes);

  // The layouts and DirectIO (pos_keyboard_layouts.cpp).
  int32_t BuildLayouts();
  void FreeLayouts(std::size_t first);
  std::unique_ptr<common::CKeyLayout> NewLayout() const;
  // Under layouts_mu_: the layout's values into the key table while claimed; 106 for an empty slot.
  int32_t UseLayout(int32_t slot);
  int32_t ResetLayouts();
  int32_t SelectLayout(int32_t slot);
  int32_t LoadLayouts(int32_t first, const BStr* file);
  int32_t ReportLayout(int32_t* slot, BStr* name);
  int32_t KeyboardSetting(int32_t command, int32_t value);
  // Under KeyboardCommandMutex: the command's result.
  int32_t SendCode(uint8_t code);

  PosKeyboardSettings settings_;
  tqkbdcmd::CKbdCmd cmd_;
  PosKeyboardSection* section_ = nullptr;

  // Named: the power-fail event. Unnamed, manual reset: the input thread's wake, the firmware
  // answer.
  std::unique_ptr<platform::sync::Event> power_fail_, input_wake_, firmware_answer_;

  // The input thread; the ring's reader side is under ring_mu_.
  std::unique_ptr<platform::thread::Thread> input_;
  std::atomic<bool> input_stop_{false};
  std::mutex ring_mu_;
  gen1::CStepHook<InputStep> input_step_hook_;

  platform::keyboard::Hhook hook_ = 0;

  // The layouts and the current one.
  std::mutex layouts_mu_;
  common::KeyTables layouts_;
  int32_t current_layout_ = 0;

  // The keyboard's settings as DirectIO left them.
  std::atomic<bool> key_click_{false}, typematic_{false}, mode_{false};
  std::atomic<uint8_t> tone_code_{kTone1200};
  std::atomic<int32_t> typematic_rate_{11}, typematic_delay_{2};

  // Properties of the class's own.
  std::atomic<int32_t> pos_key_data_{0}, pos_key_event_type_{0}, event_types_{kKbdEventDown};
};

}  // namespace opos::tqkbdso
