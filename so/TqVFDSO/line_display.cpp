#include "so/TqVFDSO/line_display.h"

#include "opos/line_display.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"

namespace opos::tqvfdso {

namespace pc = platform::com;
namespace g1 = opos::gen1;

namespace {

constexpr int32_t kGlyphHeight = 9;
constexpr int32_t kGlyphWidth = 5;

bool IsLineDisplayIndex(int32_t index) { return index >= 5000 && index < 6000; }

}  // namespace

CLineDisplay::CLineDisplay()
    : CVfdLineDisplay(
          {kServiceObjectVersion, kClaimable | kStandardProperties | kPowerNotifyOffWithoutReporting,
           "OPOS Line Display Service Object for the Orvanta VQ40/VQ50 serial vacuum-fluorescent display"}) {
  device_description_ = "Orvanta VQ40/VQ50 Talmaro Line Display";
  device_name_text_ = "Talmaro Line Display";
}

CLineDisplay::~CLineDisplay() {
  if (opened_) CloseService();
}

const pc::DispatchMap& CLineDisplay::dispatch_map() const {
  static const pc::DispatchMap map = LineDisplayDispatchMap(
      {
          pc::method<&CLineDisplay::DefineGlyph>("DefineGlyph"),
          pc::method<&CLineDisplay::ReadCharacterAtCursor>("ReadCharacterAtCursor"),
          pc::method<&CLineDisplay::DisplayBitmap>("DisplayBitmap"),
          pc::method<&CLineDisplay::SetBitmap>("SetBitmap"),
      },
      StatisticsMembers::kStatisticsFirst);
  return map;
}

// ------------------------------------------------------------------------------------------
// Checks

int32_t CLineDisplay::CheckConnection() const {
  if (settings_.FailWhileDisconnected() && connection_state_ != kConnected) return kNoHardware;
  return kSuccess;
}

int32_t CLineDisplay::CheckClaimedEnabled() const {
  if (!claimed_) return kNotClaimed;
  if (!device_enabled_) return kDisabled;
  return kSuccess;
}

// ------------------------------------------------------------------------------------------
// Properties

std::optional<int32_t> CLineDisplay::ClassPropertyNumber(int32_t index) {
  // Every property reads as it is once the display commands queued before have been carried out.
  WaitQueueEmpty();
  if (const std::optional<int32_t> window = common::WindowPropertyNumber(display_, index)) return window;
  switch (index) {
    case pidx::disp::CharacterSet:
      return character_set_;
    case pidx::disp::DeviceBrightness:
      return device_brightness_;
    case pidx::disp::DeviceColumns:
      return settings_.DeviceColumns;
    case pidx::disp::DeviceDescriptors:
      return settings_.DeviceDescriptors;
    case pidx::disp::DeviceRows:
      return settings_.DeviceRows;
    case pidx::disp::DeviceWindows:
      return settings_.MaxWindows;
    case pidx::disp::BlinkRate:
      return blink_rate_;
    case pidx::disp::CursorType:
      return cursor_type_;
    case pidx::disp::GlyphHeight:
      return kGlyphHeight;
    case pidx::disp::GlyphWidth:
      return kGlyphWidth;
    case pidx::disp::MapCharacterSet:
      return map_character_set_;
    case pidx::disp::MaximumX:
    case pidx::disp::MaximumY:
      return 0;
    case pidx::disp::ScreenMode:
      return screen_mode_;
    case pidx::disp::CapBlink:
      return kCapBlink;
    case pidx::disp::CapBrightness:
      return 0;
    case pidx::disp::CapCharacterSet:
      return settings_.CapCharacterSet;
    case pidx::disp::CapDescriptors:
      return cap_descriptors_;
    case pidx::disp::CapHMarquee:
    case pidx::disp::CapICharWait:
    case pidx::disp::CapVMarquee:
    case pidx::disp::CapCustomGlyph:
      return 1;
    case pidx::disp::CapReverse:
      return kCapReverse;
    case pidx::disp::CapMapCharacterSet:
      return settings_.CapCharacterSet == disp::kCapCharacterSetAscii ? 1 : 0;
    default:
      // Every other LineDisplay index, capabilities among them, reads 0.
      if (IsLineDisplayIndex(index)) return 0;
      return std::nullopt;
  }
}

std::optional<int32_t> CLineDisplay::SetClassPropertyNumber(int32_t index, int32_t value) {
  if (!IsLineDisplayIndex(index)) return kIllegal;
  if (const int32_t rc = CheckClaimedEnabled(); rc != kSuccess) return rc;
  switch (index) {
    case pidx::disp::CharacterSet:
      if (settings_.AllowedCharacterSets.empty() || value <= 100) return kIllegal;
      // A set the display does not list leaves the character set as it is.
      if (settings_.Allowed(value)) character_set_ = value;
      return kSuccess;
    case pidx::disp::DeviceBrightness:
      // The display knows only off and full brightness.
      if (value != 0 && value != 100) return kIllegal;
      if (value == 100 && device_brightness_ != 100) {
        WaitQueueEmpty();
        platform::clock::sleep_ms(700);
      }
      device_brightness_ = value;
      if (link_) link_->SetDropUnforced(value == 0);
      ApplyBrightness(value);
      return kSuccess;
    case pidx::disp::BlinkRate:
    case pidx::disp::CursorType:
    case pidx::disp::MapCharacterSet:
    case pidx::disp::ScreenMode: {
      if (display_.CurrentWindowDestroyed()) return kIllegal;
      if (index == pidx::disp::MapCharacterSet) {
        if (settings_.CapCharacterSet != disp::kCapCharacterSetAscii) {
          map_character_set_ = 0;
          return kIllegal;
        }
        map_character_set_ = value;
        return kSuccess;
      }
      // The display has no blink rate, cursor types or screen modes to choose.
      return kIllegal;
    }
    default:
      return SetDisplayProperty(index, value);
  }
}

std::optional<BStr> CLineDisplay::ClassPropertyString(int32_t index) {
  switch (index) {
    case pidx::disp::CharacterSetList:
      return g1::AnsiToBstr(opened_ ? settings_.CharacterSetList : std::string());
    case pidx::disp::CustomGlyphList:
      return g1::AnsiToBstr(opened_ ? "00-FF" : "");
    case pidx::disp::ScreenModeList:
      return g1::AnsiToBstr(opened_ ? "2x20" : "");
    default:
      return std::nullopt;
  }
}

// ------------------------------------------------------------------------------------------
// Enabling

int32_t CLineDisplay::SetDeviceEnabled(bool on) {
  if (!claimed_) return kNotClaimed;
  if (on == device_enabled_) return kSuccess;
  device_enabled_ = on;
  if (on) {
    if (first_enable_.exchange(false)) character_set_ = settings_.ConfiguredCharacterSet;
    if (power_lost_) RecoverAfterPowerLoss();
  }
  PowerStateAfterEnable();
  return kSuccess;
}

// After a power failure the display has lost what it showed: the line is set up again and the
// whole display redrawn once the commands before have been carried out.
void CLineDisplay::RecoverAfterPowerLoss() {
  platform::clock::sleep_ms(1500);
  power_lost_ = false;
  WaitQueueEmpty();
  if (link_) link_->ApplyLineSettings();
  ApplyBrightness(device_brightness_);
  WaitQueueEmpty();
}

// ------------------------------------------------------------------------------------------
// CheckHealth, DirectIO, the unsupported members

int32_t CLineDisplay::CheckHealth(int32_t level) {
  if (const int32_t rc = CheckReady(); rc != kSuccess) return SetResultCode(rc);
  switch (level) {
    case kHealthInternal: {
      const bool cts = link_->CtsOn();
      if (cts && QueryDeviceInfo(kCmdFirmware).answered) {
        SetCheckHealthText("VFD CTS Detected Successfully");
        return SetResultCode(kSuccess);
      }
      SetCheckHealthText("VFD CTS Detect Failed");
      return SetResultCode(kNoHardware);
    }
    case kHealthExternal:
      if (!link_->CtsOn()) return SetResultCode(kNoHardware);
      return SetResultCode(QueryDeviceInfo(kCmdFirmware).answered ? kSuccess : kFailure);
    case kHealthInteractive:
      return HealthCheckNotSupported(level);
    default:
      return SetResultCode(kIllegal);
  }
}

int32_t CLineDisplay::ClassDirectIO(int32_t command, int32_t*, BStr* string) {
  common::VfdCommand c;
  c.type = common::VfdCommand::kDirectIO;
  c.sub_command = command;
  switch (command) {
    case 1: {
      const std::optional<DownloadList> list = ParseDownloadList(string ? g1::BstrToAnsi(*string) : std::string());
      if (!list) return kIllegal;
      c.data = DownloadPacket(*list);
      return RunDirectCommand(std::move(c));
    }
    case 2:
    case 3:
      return RunDirectCommand(std::move(c));
    default:
      return kIllegal;
  }
}

int32_t CLineDisplay::ReadCharacterAtCursor(int32_t) { return SetResultCode(kIllegal); }
int32_t CLineDisplay::DisplayBitmap(const BStr&, int32_t, int32_t, int32_t) { return SetResultCode(kIllegal); }
int32_t CLineDisplay::SetBitmap(int32_t, const BStr&, int32_t, int32_t, int32_t) { return SetResultCode(kIllegal); }

}  // namespace opos::tqvfdso
