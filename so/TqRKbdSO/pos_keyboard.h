// CPOSKeyboard: the OPOS POSKeyboard device object for the key matrix (and, on one model, the
// touch panel) of the remote POS keyboard.
//
// The keyboard is reached only through the remote-keyboard Port Object (connection kind 1),
// which sends each key packet as one data record. The input road is CRKbdInputDevice's
// (rkbd_device.h): on the input thread each key of a packet is looked up in the selected key
// layout (pos_keyboard_layouts.h) and made a data record (TakePOData), queued once AutoDisable
// has had its turn; the delivery thread sets POSKeyData and POSKeyEventType from it before the
// data event. The keyboard's click,
// typematic and touch settings go back to it as the Port Object's DirectIO commands. The members
// are split by role:
//   pos_keyboard.cpp        the class's shape, properties, OpenService, claim, statistics
//   pos_keyboard_input.cpp  key and touch packets, DirectIO (layouts, settings, touch areas)
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "opos/pos_keyboard.h"
#include "so/TqRKbdSO/pos_keyboard_layouts.h"
#include "so/TqRKbdSO/rkbd_device.h"

namespace opos::tqrkbdso {

// A key event on its way to the application: the key data in Value.
struct CKeyEventRec : gen1::CDataEventRec {
  int32_t EventType = 1;
};

class CPOSKeyboard final : public CRKbdInputDevice {
 public:
  CPOSKeyboard();
  ~CPOSKeyboard() override;

  // --- Dispatch members of the class's own.
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t ReleaseDevice();
  int32_t CloseService();

  // --- The event queue's steps.
  void FillDataProperties(gen1::CDataEventRec& record) override;
  void BeforeErrorDelivery(gen1::CErrorEventRec& record) override;

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override;
  std::optional<int32_t> SetPropertyNumberOverride(int32_t index, int32_t value) override;
  std::optional<int32_t> SetClassPropertyNumber(int32_t index, int32_t value) override;
  int32_t ClassDirectIO(int32_t command, int32_t* data, BStr* string) override;
  void ReadClassSettings(const platform::registry::CRegUty& key) override;
  int32_t PrepareClaimedDevice() override;
  void DeviceEnabledChanged() override;
  void CloseClassObjects() override;
  void ClassStatistics(gen1::CPODriver& po, StatisticsInput& in) override;
  TakenInput TakePOData(const gen1::CPODataEventRec& record) override;

 private:
  // Key packets: the events of one key entry and of a touch entry, added to `keys`.
  void TakeKey(int32_t position, TakenInput& keys);
  void TakeTouch(std::string_view entry, TakenInput& keys);
  static void AddKey(TakenInput& keys, int32_t key_data, int32_t event_type);

  // DirectIO.
  int32_t SelectTable(int32_t index);
  int32_t LoadUserTables(int32_t slot, const BStr* name);
  int32_t ReportSelection(int32_t* data, BStr* name);
  int32_t DefineTouchAreas(int32_t source, const BStr* text);
  // A setting stored, then sent to the keyboard when claimed: 107 while the power fails or the
  // keyboard is absent, else the Port Object's answer; 0 when not claimed.
  int32_t SendWhenClaimed(int32_t command, int32_t data);
  int32_t KeyClickData() const;

  // Settings (OpenService).
  KeyMatrix matrix_;
  int32_t max_user_tables_ = 16;
  int32_t version_behavior_ = 1001;
  bool key_up_ = false;
  int32_t click_tone_ = 1200, touch_click_tone_ = 1200;
  std::atomic<bool> key_click_{true};
  std::atomic<bool> typematic_{false};
  std::atomic<int32_t> typematic_rate_{11}, typematic_delay_{2};

  // The key layouts and the selected one, with the input thread.
  mutable std::mutex tables_mu_;
  common::KeyTables tables_;
  int32_t selected_ = 0;

  // The touch areas: their records, the defined ones and the enabled ones.
  std::mutex areas_mu_;
  std::array<std::array<uint8_t, 9>, 8> areas_{};
  int32_t defined_areas_ = 0;
  std::atomic<int32_t> enabled_areas_{0};

  // Properties of the class's own.
  std::atomic<int32_t> pos_key_data_{0}, pos_key_event_type_{0}, event_types_{kKbdEventDown};
  int32_t cap_key_up_ = 0;
};

}  // namespace opos::tqrkbdso
