// The display's life cycle: OpenService reads the settings, opens the framework pieces and makes
// the screen buffers and window 0; ClaimDevice takes the port's claim, opens the line, starts the
// executor and brings the display up to date; ReleaseDevice and CloseService undo those steps in
// reverse order.
#include <string_view>

#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/codepage/codepage.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "so/TqVFDSO/line_display.h"
#include "so/TqVFDSO/messages.h"

namespace opos::tqvfdso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace reg = platform::registry;
namespace g1 = opos::gen1;

namespace {

constexpr std::string_view kCounterNames[1] = {"TotalDisplayTime            "};
static_assert(kCounterNames[0].size() == g1::CTqRAS::kCounterNameLength);

}  // namespace

// ------------------------------------------------------------------------------------------
// OpenService / CloseService

int32_t CLineDisplay::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (opened_) return SetResultCode(kIllegal);
  device_class_ = g1::BstrToAnsi(device_class);
  device_name_ = g1::BstrToAnsi(device_name);
  // The class argument names the counter block; the key is always the LineDisplay's.
  device_key_ = std::string(kServiceOposKey) + "\\LineDisplay\\" + device_name_;
  const uint32_t code_page = platform::codepage::ansi_code_page();
  {
    reg::CRegUty key;
    if (key.Open(reg::local_machine(), device_key_, reg::kKeyRead) != 0) return SetResultCode(kNoService);
    settings_ = ReadVfdSettings(key, code_page);
  }
  // Wider rows than a packet can carry, or more rows than its parameter byte numbers, would
  // never reach the display.
  if (!settings_.Drivable()) return SetResultCode(kIllegal);

  // Shift JIS under code page 932: "line display".
  const std::string description =
      code_page == 932
          ? platform::codepage::from_utf16(platform::codepage::utf8_to_utf16("ラインディスプレイ"), 932).bytes
          : std::string("LineDisplay");
  if (const int32_t rc = ras_.Open(device_class_, device_name_, description, settings_.Port, kEventSource, "", 1,
                                   kCounterNames, kEventSource);
      rc != 0)
    return SetResultCode(rc);
  if (!co_.Open(control, g1::CDllToCO::kNoDataMask, device_name_)) {
    ras_.Close();
    return SetResultCode(kNoService);
  }

  power_fail_ = std::move(psync::Event::create(g1::kPowerFailEventName, true, false).object);
  executor_wake_ = g1::NewUnnamedEvent();
  link_ = std::make_unique<VfdLink>(power_fail_.get());
  if (!power_fail_ || !executor_wake_ || !link_->Usable()) {
    Teardown();
    return SetResultCode(kFailure);
  }
  ApplyOpenProperties();
  if (!queue_.Start()) {
    Teardown();
    return SetResultCode(kFailure);
  }
  OpenTrace("LineDisplay", settings_.Trace_Enable, settings_.Trace_Tick);

  // The blank screen, every row to be sent, and window 0 over the whole display.
  display_.Open(DisplayOptions());
  link_->ResetSequence();
  state_ = kStateIdle;
  opened_ = true;
  BindTraceToDelivery();
  return SetResultCode(kSuccess);
}

void CLineDisplay::ApplyOpenProperties() {
  ResetCommonProperties();
  cap_power_reporting_ = settings_.MaxWindows != 0 ? kPowerReportingStandard : kPowerReportingNone;
  cap_descriptors_ = settings_.DeviceDescriptors != 0 ? 1 : 0;
  character_set_ = common::kCharacterSetDefault;
  device_brightness_ = 100;
  link_->SetDropUnforced(false);
  blink_rate_ = 1000;
  cursor_type_ = 0;
  map_character_set_ = 0;
  screen_mode_ = 0;
  connection_state_ = kConnected;
  std::lock_guard lk(display_.lock());
  descriptor_bits_.Clear();
  descriptor_states_.fill(0);
}

int32_t CLineDisplay::CloseService() {
  if (!opened_) return SetResultCode(kClosed);
  StopStatisticsThread();
  {
    BStr none;
    RefreshStatistics(none, nullptr);
  }
  if (co_.DisableEvents() == 1) {
    // Nothing changes: a claimed display keeps refreshing its statistics.
    if (claimed_) StartStatisticsThread();
    return SetResultCode(kBusy);
  }
  if (claimed_) Release();
  Teardown();
  return SetResultCode(kSuccess);
}

// What OpenService made, in reverse order; also after an OpenService that failed half-way.
void CLineDisplay::Teardown() {
  closing_ = true;
  co_.Detach();
  queue_.SetClosing(true);
  queue_.Stop();
  // The display's workers wait on the power-fail event and send through the link.
  display_.StopWorkers();
  display_.Close();
  link_.reset();
  power_fail_.reset();
  executor_wake_.reset();
  CloseDelivery();
  queue_.SetClosing(false);
  if (ras_.IsOpen()) ras_.Close();
  state_ = kStateClosed;
  device_enabled_ = false;
  closing_ = false;
  opened_ = false;
  CloseTrace();
}

// ------------------------------------------------------------------------------------------
// ClaimDevice / ReleaseDevice

int32_t CLineDisplay::ClaimDevice(int32_t timeout) {
  if (!opened_) return SetResultCode(kClosed);
  if (claimed_) return SetResultCode(kSuccess);
  psync::Opened<psync::Claim> claim = psync::Claim::create(g1::ClaimName(settings_.Port));
  if (!claim) return SetResultCode(kFailure);
  psync::Waitable* also[] = {power_fail_.get()};
  // The claim is tried first: a free port is claimed even while the power fails.
  const psync::WaitResult w = claim->wait(static_cast<uint32_t>(timeout), also);
  // A holder that died left the claim abandoned: it is ours all the same.
  if (!w.acquired()) return SetResultCode(kTimeout);
  if (w.index != 0) return SetResultCode(kNoHardware);
  claim_ = std::move(claim.object);

  VfdLinkOptions options;
  options.Port = settings_.Port;
  options.Port_Initialize_String = settings_.Port_Initialize_String;
  options.ResponseMode = settings_.ResponseMode;
  options.CTSWaitTimeout = settings_.CTSWaitTimeout;
  options.CTSWaitRetryCount = settings_.CTSWaitRetryCount;
  if (const int32_t rc = link_->Open(options); rc != kSuccess) {
    if (rc == kNoHardware) ReportNotConnected();
    claim_.reset();
    return SetResultCode(rc);
  }

  power_lost_ = false;
  // The executor, then with windows the refresh thread, then the window cleanup.
  if (!StartExecutor() || !display_.StartWorkers()) {
    StopExecutor();
    display_.StopWorkers();
    link_->Close();
    claim_.reset();
    return SetResultCode(kFailure);
  }
  if (settings_.FailWhileDisconnected() && connection_state_ != kConnected) {
    StopExecutor();
    display_.StopWorkers();
    FlushCommands();
    link_->Close();
    claim_.reset();
    return SetResultCode(kNoHardware);
  }
  if (settings_.ResponseMode) SetAnsweringMode(true);
  display_.ReapplyCursor();
  claimed_ = true;
  co_.SetEventsEnabled(true);
  ApplyBrightness(device_brightness_);
  {
    BStr none;
    RefreshStatistics(none, nullptr);
  }
  StartStatisticsThread();
  claim_tick_ = platform::clock::tick_count();
  return SetResultCode(kSuccess);
}

void CLineDisplay::ReportNotConnected() {
  if (!ras_.IsOpen()) return;
  ras_.Report(1, static_cast<uint16_t>(platform::eventlog::EventType::error), MSG_NOT_CONNECTED, {}, {});
}

int32_t CLineDisplay::ReleaseDevice() {
  {
    // Refreshed first, whatever the state; its result is not ReleaseDevice's.
    BStr none;
    RefreshStatistics(none, nullptr);
  }
  if (!claimed_) return SetResultCode(kIllegal);
  // From inside one of this object's event handlers the delivery cannot end while we wait.
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  Release();
  return SetResultCode(kSuccess);
}

void CLineDisplay::Release() {
  closing_ = true;
  // The texts still to come are written without their pauses: the release does not wait for them.
  display_.EndPauses();
  WaitQueueEmpty();
  if (device_enabled_) SetDeviceEnabled(false);
  FlushCommands();
  // The executor, the window cleanup, the refresh thread.
  StopExecutor();
  display_.StopWorkers();
  // Nothing that a stopped thread queued (the refresh thread's descriptors after a redraw) may
  // wait for an executor that is gone.
  FlushCommands();
  link_->Close();
  if (claim_) claim_->release();
  claim_.reset();
  closing_ = false;
  claimed_ = false;
  co_.SetEventsEnabled(false);
  // Whole seconds of claim time, across a wrap of the tick.
  const uint32_t ms = platform::clock::ticks_between(claim_tick_, platform::clock::tick_count());
  ras_.AddCounter(0, static_cast<int32_t>(ms / 1000));
}

}  // namespace opos::tqvfdso
