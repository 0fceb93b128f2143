// The LineDisplay's shape, settings, properties, life cycle, enabling and health check. The
// command queue, the packets and the display model's host are in line_display_output.cpp.
#include "so/TqRKbdSO/line_display.h"

#include <algorithm>
#include <cctype>

#include "framework/gen1/core/so_module.h"
#include "framework/gen1/ras/conv_uty.h"
#include "opos/line_display.h"
#include "opos/opos.h"
#include "opos/rkbd_port_object.h"
#include "platform/clock/clock.h"
#include "platform/codepage/codepage.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/reg_uty.h"
#include "so/TqRKbdSO/messages.h"

namespace opos::tqrkbdso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace pclk = platform::clock;
namespace pt = platform::thread;
namespace reg = platform::registry;
namespace g1 = opos::gen1;
namespace cm = opos::common;

namespace {

constexpr int32_t kGlyphHeight = 9;
constexpr int32_t kGlyphWidth = 5;
// The Port Object's numbers of the display: 255 when the display does not answer, the line's
// status (bit 0x10: CTS), and the answer mode set at the claim.
constexpr int32_t kDisplayAnswer = 102;
constexpr int32_t kDisplayNotAnswering = 255;
constexpr int32_t kLineStatus = 105;
constexpr int32_t kLineCts = 0x10;
constexpr int32_t kResponseMode = 104;

constexpr std::string_view kCounters[] = {"TotalDisplayTime            "};

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int32_t ModelCodeOfDisplay(std::string_view model) { return DisplayModelOf(model).Code; }

const CRKbdDevice::ClassTraits kTraits{
    .DeviceClass = "LineDisplay",
    .ModelDefault = "K6183KOperator",
    .Peek = {1, 0x7FFFFFFF, 100},  // not the display's
    .ModelCodeOf = ModelCodeOfDisplay,
    .Description = "LineDisplay",
    // Shift JIS "line display".
    .DescriptionJapanese = "\x83\x89\x83\x43\x83\x93\x83\x66\x83\x42\x83\x58\x83\x76\x83\x8c\x83\x43",
    .Counters = kCounters,
    .EventMask = g1::CDllToCO::kNoDataMask,
    .Kind = rkbdpo::kKindLineDisplay,
    .DeviceDescription = "Orvanta Talmaro 61R/M/U POSKeyboard LineDisplay",
    .DeviceName = "Talmaro LineDisplay",
    .DeviceDescription128 = "Orvanta Talmaro 61R/M/U POSKeyboard LineDisplay",
    .DeviceName128 = "Talmaro LineDisplay",
    .ClaimSuffix = "_LineDispaly",
    .SaverNeedsClaim = true,
};

bool IsLineDisplayIndex(int32_t index) { return index >= 5000 && index < 6000; }

}  // namespace

// ------------------------------------------------------------------------------------------
// Settings and the Model

bool DisplaySettings::Allowed(int32_t character_set) const {
  return character_set >= 0 && std::binary_search(AllowedCharacterSets.begin(), AllowedCharacterSets.end(),
                                                  static_cast<uint32_t>(character_set));
}

DisplaySettings ReadDisplaySettings(const reg::CRegUty& key, uint32_t ansi_code_page) {
  DisplaySettings s;
  s.ResponseMode = key.ReadBool("ResponseMode");
  s.MaxWindows = std::max(key.ReadLong("MaxWindows"), 0);
  const int32_t limit = key.ReadLong("ActiveMarqueeWindowsLimit");
  s.ActiveMarqueeWindowsLimit = limit <= 0 ? s.MaxWindows : limit;
  const auto above = [&](std::string_view name, int32_t floor, uint32_t otherwise) {
    const int32_t v = key.ReadLong(name);
    return v <= floor ? otherwise : static_cast<uint32_t>(v);
  };
  s.MarqueeRefreshInterval = above("MarqueeRefreshInterval", 100, 100);
  s.MinMarqueeUnitWait = above("MinMarqueeUnitWait", 100, 300);
  s.CTSWaitTimeout = above("CTSWaitTimeout", 10, 10);
  s.CTSWaitRetryCount = key.ReadLong("CTSWaitRetryCount");
  if (s.CTSWaitRetryCount <= 0) s.CTSWaitRetryCount = 20;
  if (auto v = key.ReadString("CharacterSetList")) s.CharacterSetList = *v;
  reg::CRegUty::ParseNumberList(s.CharacterSetList, s.AllowedCharacterSets);
  s.DeviceRows = key.ReadLong("DeviceRows");
  if (s.DeviceRows < 1) s.DeviceRows = 2;
  s.DeviceColumns = key.ReadLong("DeviceColumns");
  if (s.DeviceColumns < 1) s.DeviceColumns = 20;
  s.DeviceDescriptors = key.ReadLongDefNeg("DeviceDescriptors");
  if (s.DeviceDescriptors < 0) s.DeviceDescriptors = 20;
  // What the packets cannot address never reaches the display.
  const auto hold = [&](int32_t& v, int32_t most, const char* name) {
    if (v <= most) return;
    s.Limited.push_back(std::string(name) + " " + std::to_string(v) + " " + std::to_string(most));
    v = most;
  };
  hold(s.DeviceColumns, kMaxDisplayColumns, "DeviceColumns");
  hold(s.DeviceRows, kMaxDisplayRows, "DeviceRows");
  hold(s.DeviceDescriptors, kMaxDisplayDescriptors, "DeviceDescriptors");
  s.ConfiguredCharacterSet =
      cm::ConfiguredCharacterSet(key.ReadLong("CharacterSet"), ansi_code_page, s.AllowedCharacterSets);
  if (!s.Allowed(s.ConfiguredCharacterSet)) s.ConfiguredCharacterSet = cm::kCharacterSetDefault;
  const std::optional<std::string> cap = key.ReadString("CapCharacterSet");
  s.CapCharacterSet = cm::CapCharacterSetFrom(cap ? &*cap : nullptr, s.ConfiguredCharacterSet);
  return s;
}

DisplayModel DisplayModelOf(std::string_view model) {
  if (EqualsNoCase(model, "K6183KOperator"))
    return {rkbdpo::kKindLineDisplayOperator, 13, "_MainDispaly", true, true, true};
  if (EqualsNoCase(model, "VRX61ROperator"))
    return {rkbdpo::kKindLineDisplay, 128, "_LineDispaly", false, false, false};
  // Another display: the line display's connection, with the model code of the keyboards that
  // are not the VRX61R.
  return {rkbdpo::kKindLineDisplay, 13, "_LineDispaly", false, true, true};
}

// ------------------------------------------------------------------------------------------
// Shape

CLineDisplay::CLineDisplay()
    : CVfdLineDisplay({kServiceObjectVersion, kClaimable | kStandardProperties | kPowerNotifyOffWithoutReporting,
                       "OPOS LineDisplay Service Object for the operator display of the Talmaro remote POS keyboard"},
                      kTraits),
      model_(DisplayModelOf(kTraits.ModelDefault)) {}

CLineDisplay::~CLineDisplay() {
  if (opened_) CloseService();
  CloseClassObjects();
}

const pc::DispatchMap& CLineDisplay::dispatch_map() const {
  static const pc::DispatchMap map = LineDisplayDispatchMap(
      {
          pc::method<&CLineDisplay::DefineGlyph>("DefineGlyph"),
          pc::method<&CLineDisplay::DisplayBitmap>("DisplayBitmap"),
          pc::method<&CLineDisplay::SetBitmap>("SetBitmap"),
          pc::method<&CLineDisplay::ReadCharacterAtCursor>("ReadCharacterAtCursor"),
      },
      StatisticsMembers::kFirmwareFirst);
  return map;
}

// ------------------------------------------------------------------------------------------
// OpenService and its undoing

void CLineDisplay::ReadClassSettings(const reg::CRegUty& key) {
  display_settings_ = ReadDisplaySettings(key, platform::codepage::ansi_code_page());
  model_ = DisplayModelOf(settings_.Model);
  // The display's trace has no separate stream and counts its ticks unless told otherwise.
  settings_.TraceTick = key.ReadBoolDefTrue("Trace_Tick");
  settings_.TraceSeparate = false;
}

int32_t CLineDisplay::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (const int32_t rc = OpenDevice(device_class, device_name, control); rc != kSuccess)
    return SetResultCode(rc == kNoExist ? kNoService : rc);
  for (const std::string& limited : display_settings_.Limited)
    ras_.Report(1, static_cast<uint16_t>(platform::eventlog::EventType::warning), MSG_SETTING_LIMITED, {},
                {limited.substr(0, limited.find(' ')), limited.substr(limited.rfind(' ') + 1)});
  if (const int32_t rc = OpenDisplayObjects(); rc != kSuccess) {
    Teardown();
    return SetResultCode(rc);
  }
  if (const int32_t rc = OpenPortObject(device_class, device_name); rc != kSuccess) {
    Teardown();
    return SetResultCode(rc);
  }
  if (model_.AsksDisplayAnswer && po_.GetPropertyNumber(kDisplayAnswer) == kDisplayNotAnswering) {
    po_.Close();
    po_.Destroy();
    ras_.Report(1, static_cast<uint16_t>(platform::eventlog::EventType::error), MSG_NOT_CONNECTED, {}, {});
    Teardown();
    return SetResultCode(kNoHardware);
  }
  queue_count_ = std::move(psync::SharedMemory::create("RurIvuPO_QueueCount_" + g1::PortSuffix(settings_.Port), 4,
                                                       psync::SharedMemory::View::ReadOnly)
                               .object);

  ResetCommonProperties();
  cap_power_reporting_ = display_settings_.MaxWindows != 0 ? kPowerReportingStandard : kPowerReportingNone;
  cap_blink_ = model_.AttributeRows ? disp::kBlinkEach : disp::kBlinkNone;
  if (!model_.AttributeRows) display_settings_.CapCharacterSet = disp::kCapCharacterSetAscii;
  cap_descriptors_ = display_settings_.DeviceDescriptors != 0 ? 1 : 0;
  character_set_ = cm::kCharacterSetDefault;
  device_brightness_ = 100;
  map_character_set_ = 0;
  write_failures_ = 0;
  {
    std::lock_guard lk(display_.lock());
    descriptor_bits_.Clear();
  }
  // The blank screen, every row to be sent, and window 0 over the whole display.
  display_.Open(DisplayOptions());
  state_ = kStateIdle;
  opened_ = true;
  BindTraceToDelivery();
  return SetResultCode(kSuccess);
}

int32_t CLineDisplay::OpenDisplayObjects() {
  command_wake_ = g1::NewUnnamedEvent();
  if (!command_wake_) return kFailure;
  drain_stop_ = false;
  try {
    // The Port Object's callbacks carry nothing for the display: they are dropped as they come.
    drain_ = std::make_unique<pt::Thread>([this] {
      while (!drain_stop_) {
        (void)po_wake_->wait(psync::kInfinite);  // a failed wait only ends the sleep
        if (drain_stop_) break;
        (void)TakePORecord();
      }
      DeletePORecords();
      return 0u;
    });
  } catch (const std::exception&) {
    return kFailure;
  }
  drain_->resume();
  return kSuccess;
}

void CLineDisplay::CloseClassObjects() {
  command_.Stop(command_wake_.get());
  display_.StopWorkers();
  if (drain_) {
    drain_stop_ = true;
    if (po_wake_) po_wake_->set();
    g1::StopWorkerThread(drain_);
  }
  display_.Close();
  queue_count_.reset();
  command_wake_.reset();
}

cm::VfdDisplayOptions CLineDisplay::DisplayOptions() {
  cm::VfdDisplayOptions o;
  o.DeviceRows = display_settings_.DeviceRows;
  o.DeviceColumns = display_settings_.DeviceColumns;
  o.DeviceWindows = display_settings_.MaxWindows;
  o.ActiveMarqueeWindowsLimit = display_settings_.ActiveMarqueeWindowsLimit;
  o.MarqueeRefreshInterval = display_settings_.MarqueeRefreshInterval;
  o.CapCharacterSet = display_settings_.CapCharacterSet;
  // Blink and reverse each while the display has attributes; not both at once.
  o.AcceptsBlink = cap_blink_ != 0;
  o.AcceptsReverse = cap_blink_ != 0;
  o.AcceptsBlinkReverse = false;
  o.SendsAttributeRows = model_.AttributeRows;
  // The keyboard's timings: the minimum marquee waits, and back after two quiet refresh passes.
  o.MinMarqueeUnitWait = display_settings_.MinMarqueeUnitWait;
  o.RecoveryQuietMs = 0;
  o.RecoveryQuietPasses = 2;
  o.OfflineEvents = {objects_.PowerFail.get(), objects_.NotExist.get()};
  return o;
}

// ------------------------------------------------------------------------------------------
// Claim, release, close

int32_t CLineDisplay::ClaimTaken() {
  co_.SetEventsEnabled(true);
  po_.SetPropertyNumber(kResponseMode, display_settings_.ResponseMode ? 1 : 0);  // its answer changes nothing
  resend_brightness_ = false;
  if (!command_.Start(po_, [this](g1::CPODriver& po) { CommandMain(po); })) return kFailure;
  if (display_settings_.MaxWindows != 0) {
    refresh_po_.CopyBindings(po_);
    refresh_stream_ = pc::marshal_inter_thread(po_.GetDispatch());
  }
  if (!display_.StartWorkers()) {
    display_.StopWorkers();
    refresh_stream_.reset();
    command_.Stop(command_wake_.get());
    po_.ClearOutput();
    return kFailure;
  }
  display_.ReapplyCursor();
  ApplyBrightness(device_brightness_);
  claim_tick_ = pclk::tick_count();
  return kSuccess;
}

int32_t CLineDisplay::PrepareRelease() {
  if (co_.DisableEvents() == 1) return kBusy;
  closing_ = true;
  display_.EndPauses();  // the release does not wait for texts character by character
  WaitQueueEmpty();
  if (device_enabled_) SetDeviceEnabled(false);
  commands_.Flush();
  command_.Stop(command_wake_.get());
  display_.StopWorkers();
  // Nothing a stopped worker queued (the descriptors after a redraw) waits for a thread that is gone.
  commands_.Flush();
  return kSuccess;
}

void CLineDisplay::AfterRelease() {
  po_.ClearOutput();
  closing_ = false;
  co_.SetEventsEnabled(false);
  // Whole seconds of claim time, across a wrap of the tick.
  const uint32_t ms = pclk::ticks_between(claim_tick_, pclk::tick_count());
  ras_.AddCounter(0, static_cast<int32_t>(ms / 1000));
}

void CLineDisplay::EndUse() {
  if (claimed_) ReleaseDevice();
}

// ------------------------------------------------------------------------------------------
// DeviceEnabled

int32_t CLineDisplay::SetDeviceEnabled(bool on) {
  if (!claimed_) return kNotClaimed;
  if (on == device_enabled_) return kSuccess;
  if (on && objects_.KeyboardLost()) {
    resend_brightness_ = true;
    if (!PowerGate(objects_)) {
      power_state_ = kPowerUnknown;
      return kNoHardware;
    }
  }
  const int32_t ready = po_.GetPropertyNumber(rkbdpo::kKeyboardReady);
  ReportIfRaised("DeviceEnabled");
  if (!on) {
    device_enabled_ = false;
    power_state_ = kPowerUnknown;
    return kSuccess;
  }
  if (ready == 0) {
    resend_brightness_ = true;
    power_state_ = kPowerUnknown;
    return kNoHardware;
  }
  device_enabled_ = true;
  if (character_set_pending_.exchange(false)) character_set_ = display_settings_.ConfiguredCharacterSet;
  if (resend_brightness_.exchange(false)) ApplyBrightness(device_brightness_);
  PowerStateAfterEnable();
  queue_.Wake();
  return kSuccess;
}

// ------------------------------------------------------------------------------------------
// Properties

std::optional<int32_t> CLineDisplay::ClassPropertyNumber(int32_t index) {
  // Every property reads as it is once the display commands queued before have been carried out.
  WaitQueueEmpty();
  if (const std::optional<int32_t> window = cm::WindowPropertyNumber(display_, index)) return window;
  switch (index) {
    case pidx::disp::CharacterSet:
      return character_set_.load();
    case pidx::disp::DeviceBrightness:
      return device_brightness_.load();
    case pidx::disp::DeviceColumns:
      return display_settings_.DeviceColumns;
    case pidx::disp::DeviceDescriptors:
      return display_settings_.DeviceDescriptors;
    case pidx::disp::DeviceRows:
      return display_settings_.DeviceRows;
    case pidx::disp::DeviceWindows:
      return display_settings_.MaxWindows;
    case pidx::disp::BlinkRate:
      return 1000;
    case pidx::disp::GlyphHeight:
      return kGlyphHeight;
    case pidx::disp::GlyphWidth:
      return kGlyphWidth;
    case pidx::disp::MapCharacterSet:
      return map_character_set_.load();
    case pidx::disp::CapBlink:
      return cap_blink_.load();
    case pidx::disp::CapCharacterSet:
      return display_settings_.CapCharacterSet;
    case pidx::disp::CapDescriptors:
      return cap_descriptors_.load();
    case pidx::disp::CapHMarquee:
    case pidx::disp::CapICharWait:
    case pidx::disp::CapVMarquee:
      return 1;
    default:
      // Every other LineDisplay index, the other capabilities among them, reads 0.
      if (IsLineDisplayIndex(index)) return 0;
      return std::nullopt;
  }
}

std::optional<int32_t> CLineDisplay::SetClassPropertyNumber(int32_t index, int32_t value) {
  if (!IsLineDisplayIndex(index) || index < pidx::disp::CharacterSet) return kIllegal;
  if (!claimed_) return kNotClaimed;
  if (!device_enabled_) return kDisabled;
  if (index >= pidx::disp::InterCharacterWait && index <= pidx::disp::ScreenMode && display_.CurrentWindowDestroyed())
    return kIllegal;
  switch (index) {
    case pidx::disp::CharacterSet:
      if (display_settings_.AllowedCharacterSets.empty() || value <= 100) return kIllegal;
      // A set the display does not list leaves the character set as it is.
      if (display_settings_.Allowed(value)) character_set_ = value;
      return kSuccess;
    case pidx::disp::DeviceBrightness:
      // Without CapBrightness the display knows only dark and full.
      if (value != 0 && value != 100) return kIllegal;
      if (value == 100 && device_brightness_ != 100) {
        WaitQueueEmpty();
        pclk::sleep_ms(700);
      }
      device_brightness_ = value;
      ApplyBrightness(value);
      return kSuccess;
    case pidx::disp::MapCharacterSet:
      map_character_set_ = 0;
      return kIllegal;
    case pidx::disp::BlinkRate:
    case pidx::disp::CursorType:
    case pidx::disp::ScreenMode:
      // The display has no blink rate, cursor types or screen modes to choose.
      return kIllegal;
    default:
      if (const std::optional<int32_t> rc = cm::SetWindowPropertyNumber(display_, index, value)) return rc;
      return kIllegal;
  }
}

std::optional<BStr> CLineDisplay::ClassPropertyString(int32_t index) {
  if (index == pidx::disp::CharacterSetList) return g1::AnsiToBstr(display_settings_.CharacterSetList);
  return std::nullopt;
}

// ------------------------------------------------------------------------------------------
// CheckHealth and the members the display has not

int32_t CLineDisplay::CheckHealth(int32_t level) {
  if (const int32_t rc = CheckReady(); rc != kSuccess) return SetResultCode(rc);
  switch (level) {
    case kHealthInternal: {
      if (objects_.PortObjectGone()) {
        SetCheckHealthText("VFD CTS Detect Failed");
        return SetResultCode(kNoHardware);
      }
      const int32_t status = po_.GetPropertyNumber(kLineStatus);
      if ((status & kLineCts) != 0) {
        SetCheckHealthText("VFD CTS Detected Successfully");
        return SetResultCode(kSuccess);
      }
      SetCheckHealthText("VFD CTS Detect Failed");
      return SetResultCode(kBusy);
    }
    case kHealthExternal:
    case kHealthInteractive:
      return HealthCheckNotSupported(level);
    default:
      return SetResultCode(kIllegal);
  }
}

int32_t CLineDisplay::DefineGlyph(int32_t, const BStr&) { return SetResultCode(kIllegal); }
int32_t CLineDisplay::DisplayBitmap(const BStr&, int32_t, int32_t, int32_t) { return SetResultCode(kIllegal); }
int32_t CLineDisplay::SetBitmap(int32_t, const BStr&, int32_t, int32_t, int32_t) { return SetResultCode(kIllegal); }
int32_t CLineDisplay::ReadCharacterAtCursor(int32_t) { return SetResultCode(kIllegal); }

}  // namespace opos::tqrkbdso
