#include "so/TqKbdSO/pos_keyboard.h"

#include <cstdio>

#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "platform/registry/registry.h"
#include "so/common/wedge_keyboard/kbd_statistics.h"

namespace opos::tqkbdso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace g1 = opos::gen1;
namespace kcmd = opos::tqkbdcmd;
namespace reg = platform::registry;

namespace {

using S = PosKeyboardSection;

// A number of the device key within [low, high], else `fallback`; a missing value reads 0.
int32_t InRange(const reg::CRegUty& key, std::string_view name, int32_t low, int32_t high, int32_t fallback) {
  const int32_t v = key.ReadLong(name);
  return v < low || v > high ? fallback : v;
}

std::string_view TrimBlanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsNew(std::string_view s) {
  if (s.size() != 3) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(s[0]) == 'n' && lower(s[1]) == 'e' && lower(s[2]) == 'w';
}

}  // namespace

CPOSKeyboard::CPOSKeyboard()
    : CWedgeInputDevice(
          {kServiceObjectVersion,
           kClaimable | kDeliverWhileClaimed | kDataEvents | kStandardProperties | kPowerNotifyOffWithoutReporting,
           "OPOS POS Keyboard Service Object, Orvanta Talmaro PS/2 POS keyboard"}),
      cmd_(kcmd::KbdCmdOptions{kcmd::KbdCmdVariant::PosKeyboard, {}, {}}) {
  device_description_ = "Orvanta 2000 Talmaro POS Keyboard";
  device_name_text_ = "Talmaro POS Keyboard";
  cap_power_reporting_ = kPowerReportingNone;
  result_code_ = 1;
}

CPOSKeyboard::~CPOSKeyboard() {
  if (opened_) CloseService();
}

const pc::DispatchMap& CPOSKeyboard::dispatch_map() const {
  static const pc::DispatchMap map =
      StandardDispatchMap<CPOSKeyboard>({pc::method<&CPOSKeyboard::ClearInput>("ClearInput")});
  return map;
}

void CPOSKeyboard::TraceHook(std::string_view text) { trace_.TraceStr(trace_ids_[0], "MCIn", text); }

int32_t CPOSKeyboard::CheckOpenClaimedEnabled() const {
  if (!opened_) return kClosed;
  if (!claimed_) return kNotClaimed;
  if (!device_enabled_) return kDisabled;
  return kSuccess;
}

// ------------------------------------------------------------------------------------------
// Properties of the class's own

std::optional<int32_t> CPOSKeyboard::ClassPropertyNumber(int32_t index) {
  switch (index) {
    case pidx::kbd::POSKeyData:
      return pos_key_data_;
    case pidx::kbd::EventTypes:
      return event_types_;
    case pidx::kbd::POSKeyEventType:
      return pos_key_event_type_;
    case pidx::kbd::CapKeyUp:
      return 0;
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> CPOSKeyboard::SetPropertyNumberOverride(int32_t index, int32_t value) {
  result_code_extended_ = 0;
  switch (index) {
    case pidx::DeviceEnabled:
      if (!claimed_) return kNotClaimed;
      return std::nullopt;
    case pidx::FreezeEvents:
      // The queue wakes its thread when the freeze ends while claimed.
      queue_.SetFreezeEvents(value != 0);
      return kSuccess;
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> CPOSKeyboard::SetClassPropertyNumber(int32_t index, int32_t value) {
  // Only key presses are reported.
  if (index == pidx::kbd::EventTypes && value == kKbdEventDown) return kSuccess;
  return kIllegal;
}

// ------------------------------------------------------------------------------------------
// OpenService / CloseService

void CPOSKeyboard::ReadSettings(const reg::CRegUty& key) {
  PosKeyboardSettings s;
  for (uint32_t i = 0; i < kKeyTableEntries; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "POSKey%02u", i + 1);
    if (const int32_t value = key.ReadLong(name); value != 0) section_->SetKeyValue(i, value);
  }
  s.Ignore_Numlock = key.ReadBool("Ignore_Numlock");
  s.KeyRows = InRange(key, "KeyRows", 1, common::CKeyLayout::kMaxRows, 1);
  s.KeyColumns = InRange(key, "KeyColumns", 1, common::CKeyLayout::kMaxInitColumns, 256);
  s.MaxUserTables = InRange(key, "MaxUserTables", 1, 112, 16);
  switch (key.ReadLong("KeyClickTone")) {
    case 600:
      s.KeyClick = true;
      s.ClickToneCode = kTone600;
      break;
    case 1200:
      s.KeyClick = true;
      s.ClickToneCode = kTone1200;
      break;
    case 2400:
      s.KeyClick = true;
      s.ClickToneCode = kTone2400;
      break;
    default:
      s.KeyClick = false;
      s.ClickToneCode = kTone1200;
      break;
  }
  s.TypeMaticEnable = key.ReadBool("TypeMaticEnable");
  s.TypeMaticRate = InRange(key, "TypeMaticRate", 2, 30, 11);
  s.TypeMaticDelay = InRange(key, "TypeMaticDelay", 1, 4, 2);
  if (auto model = key.ReadString("Model")) s.Model = *model;
  if (s.Model == "QNPKC") section_->Set(S::PosKeyCount, kModelCPosKeys);
  if (s.Model == "QNPKD") section_->Set(S::PosKeyCount, kModelDPosKeys);
  if (auto text = key.ReadString("Version_Behavior"); text && text->size() > 3)
    s.Version_Behavior = reg::CRegUty::ParseVersion(*text);
  if (s.Version_Behavior < 1000) s.Version_Behavior = 1001;
  // A format once switched stays for every later open until the library is unloaded everywhere.
  if (s.Version_Behavior >= kFormatShort) section_->Set(S::Format, static_cast<uint32_t>(kFormatShort));
  if (auto format = key.ReadString("POSKeyDataFormat"); format && !IsNew(TrimBlanks(*format)))
    section_->Set(S::Format, static_cast<uint32_t>(kFormatShort));
  s.Focus_Independent = key.ReadBool("Focus_Independent");
  s.PeekInterval = InRange(key, "PeekInterval", 11, 500, 150);
  s.Trace_Enable = key.ReadBoolDefTrue("Trace_Enable");
  s.Trace_Separate = key.ReadBool("Trace_Separate");
  s.Trace_Tick = key.ReadBool("Trace_Tick");
  settings_ = s;
}

int32_t CPOSKeyboard::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (opened_) return SetResultCode(kIllegal);
  if (!cmd_.GetVersionEx()) return SetResultCode(kFailure);
  section_ = Section();
  if (!section_) return SetResultCode(kFailure);
  device_class_ = g1::BstrToAnsi(device_class);
  device_name_ = g1::BstrToAnsi(device_name);
  device_key_ = std::string(kServiceOposKey) + "\\POSKeyboard\\" + device_name_;
  {
    reg::CRegUty key;
    if (key.Open(reg::local_machine(), device_key_, reg::kKeyRead) != 0) return SetResultCode(kNoExist);
    ReadSettings(key);
  }
  if (!co_.Open(control, g1::CDllToCO::kInputMask, device_name_)) return SetResultCode(kNoService);
  cmd_.KeyboardSetUp(settings_.Ignore_Numlock);
  if (cmd_.OpenKeyboardDevice() != kSuccess) {
    Teardown();
    return SetResultCode(kFailure);
  }
  OpenTrace("POSKeyboard", settings_.Trace_Enable, settings_.Trace_Tick, settings_.Trace_Separate ? "ME" : "M");
  if (!CreateObjects() || !queue_.Start()) {
    Teardown();
    return SetResultCode(kFailure);
  }
  // A layout that cannot be built leaves its slot empty; the layout commands then answer 106.
  (void)BuildLayouts();
  ResetCommonProperties();
  key_click_ = settings_.KeyClick;
  tone_code_ = settings_.ClickToneCode;
  typematic_ = settings_.TypeMaticEnable;
  typematic_rate_ = settings_.TypeMaticRate;
  typematic_delay_ = settings_.TypeMaticDelay;
  mode_ = false;
  pos_key_data_ = 0;
  pos_key_event_type_ = 0;
  event_types_ = kKbdEventDown;
  co_.ResetDataCount();
  opened_ = true;
  BindTraceToDelivery();
  return SetResultCode(kSuccess);
}

bool CPOSKeyboard::CreateObjects() {
  if (cmd_.OpenSharedObjects() != 0) return false;
  power_fail_ = std::move(psync::Event::create(g1::kPowerFailEventName, true, false).object);
  input_wake_ = g1::NewUnnamedEvent();
  firmware_answer_ = g1::NewUnnamedEvent();
  claim_ = std::move(psync::Claim::create(g1::ClaimName(device_name_)).object);
  return power_fail_ && input_wake_ && firmware_answer_ && claim_;
}

void CPOSKeyboard::Teardown() {
  co_.Detach();
  queue_.Stop();
  queue_.SetClosing(false);
  FreeLayouts(0);
  claim_.reset();
  firmware_answer_.reset();
  input_wake_.reset();
  power_fail_.reset();
  cmd_.CloseSharedObjects();
  cmd_.CloseKeyboardDevice();
  CloseDelivery();
  CloseTrace();
}

// ------------------------------------------------------------------------------------------
// Health, statistics

int32_t CPOSKeyboard::CheckHealth(int32_t level) {
  if (const int32_t rc = CheckOpenClaimedEnabled(); rc != kSuccess) return SetResultCode(rc);
  if (level == kHealthInternal) {
    SetCheckHealthText("Internal HCheck: Successful");
    return SetResultCode(kSuccess);
  }
  return HealthCheckNotSupported(level);
}

int32_t CPOSKeyboard::RetrieveStatistics(BStr* statistics) {
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kNotClaimed);
  // The numbers the claim's firmware query left; the keyboard is not asked again.
  BStr document = kcmd::KeyboardStatistics(statistics, "POSKeyboard", section_->Get(S::Firmware1),
                                           section_->Get(S::Firmware2), device_key_);
  if (statistics) *statistics = std::move(document);
  return SetResultCode(kSuccess);
}

}  // namespace opos::tqkbdso
