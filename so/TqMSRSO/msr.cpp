#include "so/TqMSRSO/msr.h"

#include <string_view>

#include "framework/gen1/core/so_module.h"
#include "opos/msr.h"
#include "opos/opos.h"
#include "platform/codepage/codepage.h"
#include "platform/registry/registry.h"
#include "so/TqMSRSO/messages.h"
#include "so/common/wedge_keyboard/kbd_statistics.h"

namespace opos::tqmsrso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace g1 = opos::gen1;
namespace kcmd = opos::tqkbdcmd;

namespace {

// The reliability counters, in this order: the reads, then the errors of each track.
constexpr std::string_view kCounterNames[] = {
    "MSRReadCount                ", "ISO1ErrorCount              ", "ISO2ErrorCount              ",
    "ISO3ErrorCount              ", "JIS2ErrorCount              ",
};

kcmd::KbdCmdOptions CommandOptions() {
  kcmd::KbdCmdOptions o;
  o.variant = kcmd::KbdCmdVariant::Msr;
  return o;
}

common::MsrCardRules CardRules() {
  common::MsrCardRules r;
  // The account number before a '^' at position 21 at most on track 1, before a '=' or '?' at
  // position 20 at most on track 2, which gives the account number whenever it has one.
  r.Decode.Track1CaretLast = 21;
  r.Decode.Track2SeparatorLast = 20;
  r.Decode.Track2Separators = "=?";
  r.Decode.Track2AccountReplaces = true;
  r.ParseOnAnyNonzero = true;
  r.TransmitSentinelsKeepsResult = true;
  return r;
}

}  // namespace

CMSR::CMSR()
    : CMsrDevice(
          {kServiceObjectVersion,
           kClaimable | kDataEvents | kStandardProperties | kDeliverWhileClaimed | kPowerNotifyOffWithoutReporting,
           "OPOS MSR Service Object, Orvanta Talmaro PS/2 POS keyboard"}),
      cmd_(CommandOptions()),
      card_(CardRules()) {
  device_description_ = "Orvanta K6159MC, K6187MC Talmaro MSR";
  device_name_text_ = "Talmaro MSR";
  cap_power_reporting_ = kPowerReportingNone;
}

CMSR::~CMSR() {
  if (opened_) CloseService();
}

const pc::DispatchMap& CMSR::dispatch_map() const {
  static const pc::DispatchMap map =
      StandardDispatchMap<CMSR>({pc::method<&CMSR::ClearInput>("ClearInput")},
                                {
                                    pc::method<&CMSR::ClearInputProperties>("ClearInputProperties"),
                                    pc::method<&CMSR::WriteTracks>("WriteTracks"),
                                });
  return map;
}

// ------------------------------------------------------------------------------------------
// Properties

std::optional<int32_t> CMSR::SetClassPropertyNumber(int32_t index, int32_t value) {
  return card_.SetPropertyNumber(index, value, claimed_, device_enabled_,
                                 [this](int32_t tracks) { return DoTracksToRead(tracks); });
}

std::optional<int32_t> CMSR::SetPropertyNumberOverride(int32_t index, int32_t value) {
  // FreezeEvents is taken whatever the state, as DataEventEnabled is.
  if (index == pidx::FreezeEvents && !opened_) {
    queue_.SetFreezeEvents(value != 0);
    return kSuccess;
  }
  return std::nullopt;
}

// ------------------------------------------------------------------------------------------
// OpenService / CloseService

void CMSR::ReadSettings(const platform::registry::CRegUty& key) {
  MsrSettings s;
  const auto peek = static_cast<uint32_t>(key.ReadLong("PeekInterval"));
  s.PeekInterval = peek >= 11 && peek <= 1000 ? peek : 250;
  const int32_t detect = key.ReadLong("Detect_Timeout");
  s.Detect_Timeout = detect >= 5000 && detect <= 60000 ? detect : 60000;
  s.Ignore_Numlock = key.ReadBool("Ignore_Numlock");
  s.Reader = common::ReaderOf(key.ReadString("MSRType").value_or(""), true);
  if (const auto text = key.ReadString("Version_Behavior"); text && text->size() > 3) {
    s.Version_Behavior = platform::registry::CRegUty::ParseVersion(*text);
    if (s.Version_Behavior < 1000) {
      s.Version_Behavior = 1001;
      s.SentinelMode = true;
    }
  }
  if (const auto sentinel = key.ReadString("MSR_Sentinel")) {
    const bool on = !sentinel->empty() && ((*sentinel)[0] == 'T' || (*sentinel)[0] == 't');
    s.Version_Behavior = on ? 1002 : 1003;
    s.SentinelMode = on;
  }
  s.LowLevel_Hook = key.ReadBool("LowLevel_Hook");
  s.Trace_Enable = key.ReadBoolDefTrue("Trace_Enable");
  s.Trace_Separate = key.ReadBool("Trace_Separate");
  s.Trace_Tick = key.ReadBool("Trace_Tick");
  s.CommandByte_Delay = key.ReadLongDefNeg("CommandByte_Delay");
  s.KeyboardType = key.ReadLongDefNeg("KeyboardType");
  s.FirmwareVersion = key.ReadLongDefNeg("FirmwareVersion");
  settings_ = s;
}

int32_t CMSR::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (opened_) return SetResultCode(kIllegal);
  if (!cmd_.GetVersionEx()) return SetResultCode(kFailure);
  device_class_ = g1::BstrToAnsi(device_class);
  device_name_ = g1::BstrToAnsi(device_name);
  // Always the MSR's key, whatever class the Control Object names.
  device_key_ = std::string(kServiceOposKey) + "\\MSR\\" + device_name_;
  section_ = Section();
  int32_t ras_result = kFailure;
  {
    platform::registry::CRegUty key;
    if (key.Open(platform::registry::local_machine(), device_key_, platform::registry::kKeyRead) != 0)
      return SetResultCode(kNoExist);
    ReadSettings(key);
    // Shift JIS "magnetic stripe reader" and "keyboard port" under code page 932.
    const bool japanese = platform::codepage::ansi_code_page() == 932;
    const std::string description =
        japanese ? "\x8e\xa5\x8b\x43\x83\x58\x83\x67\x83\x89\x83\x43\x83\x76\x83\x8a\x81\x5b\x83\x5f"
                 : "Magnetic Stripe Reader";
    const std::string port =
        japanese ? "\x83\x4c\x81\x5b\x83\x7b\x81\x5b\x83\x68\x83\x7c\x81\x5b\x83\x67" : "Keyboard Port";
    ras_result = ras_.Open(device_class_, device_name_, description, port, kEventSource, "",
                           static_cast<int>(std::size(kCounterNames)), kCounterNames, kModuleName);
    // The hook's header rule: E0 10 starts a card on any keyboard type.
    const bool ignore_type = key.ReadString("Ignore_KBDType") ? key.ReadBool("Ignore_KBDType") : japanese;
    if (section_) section_->Set(MsrSection::IgnoreKbdType, ignore_type ? 1 : 0);
  }
  if (ras_result != kSuccess) return SetResultCode(ras_result);
  if (!section_) {
    ras_.Close();
    return SetResultCode(kFailure);
  }
  if (!co_.Open(control, g1::CDllToCO::kInputMask, device_name_)) {
    ras_.Close();
    return SetResultCode(kNoService);
  }
  cmd_.KeyboardSetUp(settings_.Ignore_Numlock, settings_.CommandByte_Delay);
  if (cmd_.OpenKeyboardDevice() != kSuccess) {
    Teardown();
    return SetResultCode(kFailure);
  }
  OpenTrace("MSR", settings_.Trace_Enable, settings_.Trace_Tick, settings_.Trace_Separate ? "ME" : "M");
  if (!CreateObjects() || !queue_.Start()) {
    Teardown();
    return SetResultCode(kFailure);
  }

  ResetCommonProperties();
  co_.ResetDataCount();
  card_.Open(settings_.Reader, settings_.SentinelMode);
  opened_ = true;
  BindTraceToDelivery();
  return SetResultCode(kSuccess);
}

bool CMSR::CreateObjects() {
  if (cmd_.OpenSharedObjects() != 0) return false;
  input_wake_ = g1::NewUnnamedEvent();
  firmware_answer_ = g1::NewUnnamedEvent();
  power_fail_ = std::move(psync::Event::create(g1::kPowerFailEventName, true, false).object);
  owner_claim_ = std::move(psync::Claim::create(kHookOwnerClaimName).object);
  return input_wake_ && firmware_answer_ && power_fail_ && owner_claim_;
}

void CMSR::Teardown() {
  co_.Detach();
  // The delivery thread empties the queue on its way out.
  queue_.Stop();
  queue_.SetClosing(false);
  input_wake_.reset();
  firmware_answer_.reset();
  power_fail_.reset();
  owner_claim_.reset();
  cmd_.CloseSharedObjects();
  cmd_.CloseKeyboardDevice();
  CloseDelivery();
  CloseTrace();
  if (ras_.IsOpen()) ras_.Close();
}

// ------------------------------------------------------------------------------------------
// CheckHealth, ClearInput, statistics

int32_t CMSR::CheckHealth(int32_t level) {
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kNotClaimed);
  if (!device_enabled_) return SetResultCode(kDisabled);
  if (level == kHealthInternal) {
    SetCheckHealthText("Internal HCheck: Successful");
    return SetResultCode(kSuccess);
  }
  // Nothing is sent to the reader: the other levels are not supported.
  return HealthCheckNotSupported(level);
}

int32_t CMSR::ClearInput() {
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kNotClaimed);
  queue_.ClearInput();
  state_ = kStateIdle;
  return SetResultCode(kSuccess);
}

int32_t CMSR::RetrieveStatistics(BStr* statistics) {
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kNotClaimed);
  // The keyboard's numbers as the claim's firmware query left them, read without its mutexes.
  BStr document = kcmd::KeyboardStatistics(statistics, "MSR", section_->Get(MsrSection::Firmware1),
                                           section_->Get(MsrSection::Firmware2), device_key_);
  if (statistics) *statistics = std::move(document);
  return SetResultCode(kSuccess);
}

}  // namespace opos::tqmsrso
