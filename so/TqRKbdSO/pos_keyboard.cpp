#include "so/TqRKbdSO/pos_keyboard.h"

#include <string_view>

#include "opos/opos.h"
#include "opos/pos_keyboard.h"
#include "opos/rkbd_port_object.h"

namespace opos::tqrkbdso {

namespace pc = platform::com;
namespace g1 = opos::gen1;

namespace {

// The model code the keyboard is opened with: 128 the one-row family, 12, 16 the touch-panel
// model, else 13; the first name found wins.
int32_t KeyboardModelCode(std::string_view model) {
  if (model.find("VRX61R") != std::string_view::npos) return 128;
  if (model.find("K6175KB11") != std::string_view::npos) return 12;
  if (model.find("KTP-EKB") != std::string_view::npos) return 16;
  return 13;
}

bool ValidTone(int32_t tone, bool zero_allowed) {
  return (zero_allowed && tone == 0) || tone == 600 || tone == 1200 || tone == 2400;
}

// A number of the device key within [low, high], else `fallback`; a missing value is outside.
int32_t InRange(const platform::registry::CRegUty& key, std::string_view name, int32_t low, int32_t high,
                int32_t fallback) {
  const int32_t v = key.ReadLongDefNeg(name);
  return v < low || v > high ? fallback : v;
}

// The per-key counters in the statistics: name, then the counter text in brackets.
std::string KeyCounts(g1::CPODriver& po, std::initializer_list<const char*> names, int32_t first_index) {
  std::string out;
  int32_t index = first_index;
  for (const char* name : names) {
    if (!out.empty()) out += ' ';
    out += std::string(name) + "(" + GetPortObjectNumberText(po, index++) + ")";
  }
  return out;
}

const CRKbdDevice::ClassTraits kTraits{
    .DeviceClass = "POSKeyboard",
    .ModelDefault = "NumberSerial",
    .Peek = {10, 1000, 100},
    .ModelCodeOf = KeyboardModelCode,
    .Description = "POSKeyboard",
    // Shift JIS "POS keyboard".
    .DescriptionJapanese = "POS\x83\x4c\x81\x5b\x83\x7b\x81\x5b\x83\x68",
    .Counters = {},
    .EventMask = g1::CDllToCO::kInputMask,
    .Kind = rkbdpo::kKindPOSKeyboard,
    .DeviceDescription = "Orvanta 7300 Talmaro Many Item POSKeyboard",
    .DeviceName = "Talmaro Many Item POSKeyboard",
    .DeviceDescription128 = "Orvanta 61R/M/U POSKeyboard",
    .DeviceName128 = "61R/M/U POSKeyboard",
    .ClaimSuffix = "_POSKeyboard",
};

}  // namespace

CPOSKeyboard::CPOSKeyboard()
    : CRKbdInputDevice("OPOS POSKeyboard Service Object for the Talmaro remote POS keyboard", kTraits,
                       "DeviceEnabled") {}

CPOSKeyboard::~CPOSKeyboard() {
  if (opened_) CloseService();
}

const pc::DispatchMap& CPOSKeyboard::dispatch_map() const {
  static const pc::DispatchMap map =
      StandardDispatchMap<CPOSKeyboard>({pc::method<&CPOSKeyboard::ClearInput>("ClearInput")});
  return map;
}

// ------------------------------------------------------------------------------------------
// OpenService, release, close

void CPOSKeyboard::ReadClassSettings(const platform::registry::CRegUty& key) {
  matrix_.Rows = InRange(key, "KeyRows", 1, common::CKeyLayout::kMaxRows, 7);
  matrix_.Columns = InRange(key, "KeyColumns", 1, common::CKeyLayout::kMaxColumns, 17);
  max_user_tables_ = InRange(key, "MaxUserTables", 1, 112, 16);
  click_tone_ = key.ReadLongDefNeg("KeyClickTone");
  if (!ValidTone(click_tone_, true)) click_tone_ = 1200;
  key_click_ = click_tone_ != 0;
  typematic_ = key.ReadBool("TypeMaticEnable");
  typematic_rate_ = InRange(key, "TypeMaticRate", 2, 30, 11);
  typematic_delay_ = InRange(key, "TypeMaticDelay", 1, 4, 2);
  version_behavior_ = 1001;
  if (const auto text = key.ReadString("Version_Behavior"))
    version_behavior_ = std::max(platform::registry::CRegUty::ParseVersion(*text), 1001);
  key_up_ = key.ReadBool("Key_Up");
  touch_click_tone_ = key.ReadLongDefNeg("TouchClickTone");
  if (!ValidTone(touch_click_tone_, true)) touch_click_tone_ = 1200;
  matrix_.Model = model_code_;
}

int32_t CPOSKeyboard::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (const int32_t rc = OpenInputDevice(device_class, device_name, control); rc != kSuccess) return SetResultCode(rc);
  {
    std::lock_guard lk(tables_mu_);
    tables_.clear();
    tables_.resize(static_cast<std::size_t>(max_user_tables_ + common::kFirstUserTable));
    BuildBuiltInLayouts(tables_, matrix_);
    // The native one-row keyboard reports its raw positions.
    if (settings_.Model.find("VRX61R_NATIVE") != std::string::npos && tables_[0])
      for (int32_t j = 0; j <= 92; ++j) tables_[0]->SetKey(j, j, j, 0);
    // The selection outlives a close, the user tables do not: an emptied selection is table 0.
    if (selected_ < 0 || selected_ >= static_cast<int32_t>(tables_.size()) || !tables_[selected_]) selected_ = 0;
  }
  ResetCommonProperties();
  co_.ResetDataCount();
  {
    std::lock_guard lk(areas_mu_);
    areas_ = {};
    defined_areas_ = 0;
  }
  enabled_areas_ = 0;
  pos_key_data_ = 0;
  event_types_ = kKbdEventDown;
  pos_key_event_type_ = 0;
  cap_key_up_ = key_up_ ? 1 : 0;
  BindTraceToDelivery();
  opened_ = true;
  return SetResultCode(kSuccess);
}

int32_t CPOSKeyboard::ReleaseDevice() {
  result_code_extended_ = 0;
  const int32_t rc = CRKbdInputDevice::ReleaseDevice();
  if (rc == kSuccess) state_ = kStateIdle;  // its input was cleared
  return rc;
}

int32_t CPOSKeyboard::CloseService() {
  result_code_extended_ = 0;
  return CRKbdInputDevice::CloseService();
}

void CPOSKeyboard::CloseClassObjects() {
  std::lock_guard lk(tables_mu_);
  tables_.clear();
}

// ------------------------------------------------------------------------------------------
// Properties

std::optional<int32_t> CPOSKeyboard::ClassPropertyNumber(int32_t index) {
  switch (index) {
    case pidx::DeviceEnabled: {
      // The keyboard's own word: an AutoDisable it did itself shows here.
      const int32_t at_keyboard = po_.GetPropertyNumber(rkbdpo::kDeviceEnabled);
      if ((at_keyboard != 0) != device_enabled_) {
        device_enabled_ = at_keyboard != 0;
        if (!device_enabled_) power_state_ = kPowerUnknown;
      }
      return at_keyboard;
    }
    case pidx::kbd::POSKeyData:
      return pos_key_data_;
    case pidx::kbd::EventTypes:
      return event_types_;
    case pidx::kbd::POSKeyEventType:
      return pos_key_event_type_;
    case pidx::kbd::CapKeyUp:
      return cap_key_up_;
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> CPOSKeyboard::SetPropertyNumberOverride(int32_t index, int32_t value) {
  result_code_extended_ = 0;
  switch (index) {
    case pidx::DataEventEnabled:
      if (!opened_) return kClosed;
      return std::nullopt;
    case pidx::FreezeEvents:
      queue_.SetFreezeEvents(value != 0);
      return kSuccess;
    case pidx::AutoDisable: {
      if (!opened_) return kClosed;
      std::lock_guard lk(auto_disable_mu_);
      // The keyboard keeps the setting too; when it refuses, its own word holds.
      const int32_t rc = po_.SetPropertyNumber(rkbdpo::kAutoDisable, value != 0 ? 1 : 0);
      ReportIfRaised("AutoDisable");
      queue_.SetAutoDisable(rc == kSuccess ? value != 0 : po_.GetPropertyNumber(rkbdpo::kAutoDisable) != 0);
      return rc;
    }
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> CPOSKeyboard::SetClassPropertyNumber(int32_t index, int32_t value) {
  if (index != pidx::kbd::EventTypes) return kIllegal;
  if (!opened_) return kClosed;
  if (value != kKbdEventDown && !(value == kKbdEventDownUp && cap_key_up_)) return kIllegal;
  event_types_ = value;
  return kSuccess;
}

// ------------------------------------------------------------------------------------------
// Claim and enabling

int32_t CPOSKeyboard::KeyClickData() const {
  // The model-12 keyboard clicks only while the device is enabled.
  if (model_code_ == 12) return key_click_ && device_enabled_ ? 1 : 0;
  return key_click_ ? 1 : 0;
}

int32_t CPOSKeyboard::PrepareClaimedDevice() {
  if (!RKbdObjects::IsSet(objects_.CTS.get()) && !WaitForKeyboard(objects_, 2000)) {
    power_state_ = kPowerUnknown;
    return kNoHardware;
  }
  if (!RKbdObjects::IsSet(objects_.CTS.get())) return kSuccess;
  // The keyboard's settings; it answers nothing worth reading.
  const auto send = [&](int32_t command, int32_t value) {
    int32_t data = value;
    BStr text;
    po_.DirectIO(command, &data, &text);
  };
  send(rkbdpo::kDirectIOTypematicRate, typematic_rate_ * 65536 + typematic_delay_);
  send(rkbdpo::kDirectIOTypematic, typematic_ ? 1 : 0);
  send(rkbdpo::kDirectIOClickTone, click_tone_);
  send(rkbdpo::kDirectIOKeyClick, KeyClickData());
  if (model_code_ == 16) send(rkbdpo::kDirectIOTouchClickTone, touch_click_tone_);
  return kSuccess;
}

void CPOSKeyboard::DeviceEnabledChanged() {
  int32_t data = 0;
  int32_t command = rkbdpo::kDirectIOTouchAreaMask;
  if (model_code_ == 12) {
    command = rkbdpo::kDirectIOKeyClick;
    data = KeyClickData();
  } else if (device_enabled_) {
    data = enabled_areas_;
  }
  BStr text;
  po_.DirectIO(command, &data, &text);
  ReportIfRaised("DirectIO");
}

// ------------------------------------------------------------------------------------------
// Delivery

void CPOSKeyboard::FillDataProperties(g1::CDataEventRec& record) {
  const auto* key = dynamic_cast<const CKeyEventRec*>(&record);
  pos_key_data_ = record.Value;
  pos_key_event_type_ = key ? key->EventType : kKbdKeyDown;
}

void CPOSKeyboard::BeforeErrorDelivery(g1::CErrorEventRec&) { state_ = kStateError; }

// ------------------------------------------------------------------------------------------
// Statistics

void CPOSKeyboard::ClassStatistics(g1::CPODriver& po, StatisticsInput& in) {
  in.ClassPairs = "KeyPressedCount," + GetPortObjectNumberText(po, rkbdpo::kKeyPressedCount) + ",";
  const int32_t first = rkbdpo::kFirstKeyCounter;
  in.ManufacturerPairs =
      "N0-N00_Counts," + KeyCounts(po, {"N0", "N1", "N2", "N3", "N4", "N5", "N6", "N7", "N8", "N9", "N00"}, first) +
      ",Pos.A01-A10_Counts," +
      KeyCounts(po, {"A01", "A02", "A03", "A04", "A05", "A06", "A07", "A08", "A09", "A10"}, first + 11) +
      ",Pos.B01-C01-D01_Counts," + KeyCounts(po, {"B01", "C01", "D01"}, first + 21) + ",";
}

}  // namespace opos::tqrkbdso
