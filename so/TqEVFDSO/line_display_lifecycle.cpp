// OpenService with the device key, CloseService, the claim with the opening of the port, the
// release with the display time, the common setters, CheckHealth and DirectIO.
#include <algorithm>

#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/codepage/codepage.h"
#include "platform/registry/reg_uty.h"
#include "so/TqEVFDSO/evfd_statistics.h"
#include "so/TqEVFDSO/line_display.h"
#include "so/TqEVFDSO/messages.h"

namespace opos::tqevfdso {

namespace pc = platform::com;
namespace ps = platform::serial;
namespace psync = platform::sync;
namespace pclock = platform::clock;
namespace reg = platform::registry;
using platform::eventlog::EventType;

namespace {

constexpr const char* kPowerFailEvent = "Orvanta PowerFail Event";
constexpr std::string_view kTotalDisplayTime = "TotalDisplayTime            ";  // 28 characters

std::string Bytes(const BStr& s) { return platform::codepage::bstr_to_bytes(s); }

std::unique_ptr<psync::Event> ManualEvent() { return std::move(psync::Event::create("", true, false).object); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// OpenService and CloseService

int32_t CLineDisplay::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control_object) {
  extended_ = 0;
  if (opened_) {
    NoteActivity();
    open_result_ = 451;
    return SetResultCode(opos::kIllegal);
  }
  device_name_ = Bytes(device_name);
  const std::string class_name = Bytes(device_class).empty() ? "LineDisplay" : Bytes(device_class);
  reg::CRegUty key;
  if (key.Open(reg::local_machine(), std::string(opos::kServiceOposKey) + "\\LineDisplay\\" + device_name_,
               reg::kKeyRead) != 0) {
    open_result_ = 403;
    return SetResultCode(opos::kNoExist);
  }
  settings_ = ReadSettings(key, platform::codepage::oem_code_page());
  key.Close();
  // A row is addressed by one digit, and the planes are sized from the key: a display the
  // commands cannot reach is refused rather than drawn outside its planes.
  if (settings_.DeviceRows > kMaxAddressableRows || settings_.DeviceColumns > 255) {
    open_result_ = 403;
    return SetResultCode(opos::kIllegal);
  }

  const std::string description = platform::codepage::ansi_code_page() == 932 ? " ラインディスプレイ" : " LineDisplay";
  const std::string_view counters[] = {kTotalDisplayTime};
  if (const int32_t rc =
          ras_.Open(class_name, device_name_, description, settings_.Port, kEventSource, "", 1, counters, kEventSource);
      rc != 0) {
    open_result_ = 454;
    return SetResultCode(rc);
  }
  if (const int32_t rc = stat_.Open(class_name, device_name_, kEquipment, kStatistics, kManufacturer); rc != 0) {
    ras_.Close();
    open_result_ = 455;
    return SetResultCode(rc);
  }
  if (!co_.Open(control_object, gen2::CDllToCO::kNoDataMask, device_name_)) {
    co_.DestroyWindow();
    ras_.Close();
    stat_.Close();
    open_result_ = 452;
    return SetResultCode(opos::kNoService);
  }
  power_fail_ = std::move(psync::Event::create(kPowerFailEvent, true, false).object);
  offline_ = ManualEvent();
  reply_event_ = ManualEvent();
  executor_wake_ = ManualEvent();
  collector_wake_ = ManualEvent();
  port_wake_ = ManualEvent();
  saver_wake_ = ManualEvent();
  refresh_wake_ = ManualEvent();
  port_ready_ = ManualEvent();
  marquee_wake_ = ManualEvent();
  {
    std::lock_guard lock(reply_lock_);
    replies_.clear();
  }

  // The initial properties.
  cap_descriptors_ = settings_.DeviceDescriptors != 0 ? 1 : 0;
  device_brightness_ = 100;
  cap_power_reporting_ = settings_.MaxWindows != 0 ? 1 : 0;
  conv_.mode = 0;
  character_set_ = 101;
  first_enable_ = true;
  std::fill(std::begin(descriptor_on_), std::end(descriptor_on_), 0);
  std::fill(std::begin(descriptor_blink_), std::end(descriptor_blink_), 0);
  descriptor_values_.assign(static_cast<std::size_t>(std::max(settings_.DeviceDescriptors, 0)), 0);
  power_state_ = opos::kPowerUnknown;
  device_power_ = opos::kPowerOnline;

  if (!queue_.Start()) {
    co_.DestroyWindow();
    ras_.Close();
    stat_.Close();
    open_result_ = 453;
    return SetResultCode(opos::kFailure);
  }
  trace_.SetTraceEnable(settings_.TraceEnable);
  trace_.SetTraceTick(settings_.TraceTick);
  trace_.SetDeviceClass("LineDisplay");
  int32_t* handles[] = {&trace_handle_};
  trace_.Open(device_name_, 1, "M", handles);
  trace_.TraceStr(trace_handle_, "MOpn", device_name_, 1, 0);

  {
    std::lock_guard lock(window_lock_);
    planes_.Create(settings_.DeviceRows, settings_.DeviceColumns);
    windows_.clear();
    next_window_number_ = 0;
    active_marquees_ = 0;
    int32_t number = 0;
    NewWindow(&number, 0, 0, settings_.DeviceRows, settings_.DeviceColumns, settings_.DeviceRows,
              settings_.DeviceColumns);
  }
  std::string installed;
  if (stat_.GetString(gen2::kStatEquipment, gen2::kStatInstallationDate, &installed) == 0 && installed.empty())
    stat_.SetString(gen2::kStatEquipment, gen2::kStatInstallationDate, "");

  SetState(opos::kStateIdle);
  opened_ = true;
  {
    std::lock_guard lock(saver_lock_);
    last_activity_ = Now();
  }
  Trace("mOpn", 2, 0, 0);
  co_.SetTrace(&trace_, trace_handle_);
  return SetResultCode(opos::kSuccess);
}

int32_t CLineDisplay::CloseService() {
  extended_ = 0;
  if (!opened_) return SetResultCode(opos::kClosed);
  Trace("MCls", 0);
  if (co_.DisableEvents() == 1) {
    Trace("mCls", 1, opos::kBusy);
    return SetResultCode(opos::kBusy);
  }
  if (claimed_) ReleaseDevice();
  co_.Detach();
  queue_.Stop();
  power_fail_.reset();
  reply_event_.reset();
  offline_.reset();
  executor_wake_.reset();
  port_wake_.reset();
  collector_wake_.reset();
  saver_wake_.reset();
  refresh_wake_.reset();
  port_ready_.reset();
  marquee_wake_.reset();
  {
    std::lock_guard lock(window_lock_);
    closing_windows_ = true;
    windows_.clear();
    current_ = nullptr;
    closing_windows_ = false;
    planes_.Free();
    active_marquees_ = 0;
  }
  {
    std::lock_guard lock(reply_lock_);
    replies_.clear();
  }
  co_.SetTrace(nullptr, gen1::kTraceNone);
  co_.DestroyWindow();
  ras_.Close();
  stat_.Close();
  SetState(opos::kStateClosed);
  Trace("mCls", 1, 0);
  opened_ = false;
  int32_t* handles[] = {&trace_handle_};
  trace_.Close(1, handles);
  return SetResultCode(opos::kSuccess);
}

// ---------------------------------------------------------------------------------------------
// Claim and release

int32_t CLineDisplay::ClaimDevice(int32_t timeout) {
  extended_ = 0;
  Trace("MClm", 1, timeout);
  NoteActivity();
  if (!opened_) return SetResultCode(opos::kClosed);
  if (claimed_) return SetResultCode(opos::kSuccess);
  std::string name = "RurIvuSO_" + settings_.Port;
  std::replace(name.begin(), name.end(), '\\', '/');
  psync::Opened<psync::Claim> claim = psync::Claim::create(name);
  if (!claim) return SetResultCode(opos::kFailure);
  psync::Waitable* also[] = {power_fail_.get()};
  const psync::WaitResult r = claim->wait(static_cast<uint32_t>(timeout), also);
  if (r.acquired() && r.index == 1) return SetResultCode(opos::kNoHardware);
  // A claim left by a holder that died is taken (and counts as obtained), so the first claim
  // after a crash succeeds instead of failing once.
  if (!r.acquired() || r.index != 0) return SetResultCode(opos::kTimeout);
  claim_ = std::move(claim.object);
  device_power_ = opos::kPowerOnline;
  if (const int32_t rc = OpenPort(); rc != 0) {
    claim_.reset();
    return SetResultCode(rc);
  }

  executor_stop_ = port_stop_ = saver_stop_ = collector_stop_ = marquee_stop_ = false;
  refresh_stop_ = false;
  executor_ = std::make_unique<platform::thread::Thread>([this] { return CommandThread(); });
  port_thread_ = std::make_unique<platform::thread::Thread>([this] { return PortEventThread(); });
  if (settings_.MaxWindows != 0) {
    marquee_ = std::make_unique<platform::thread::Thread>([this] { return MarqueeTimer(); });
    refresh_ = std::make_unique<platform::thread::Thread>([this] { return RefreshThread(); });
  }
  collector_ = std::make_unique<platform::thread::Thread>([this] { return WindowCollector(); });
  if (settings_.ScreenSaverMs != 0)
    saver_ = std::make_unique<platform::thread::Thread>([this] { return ScreenSaverThread(); });
  claimed_ = true;
  co_.SetEventsEnabled(true);  // delivery follows the claim
  port_ready_->reset();
  for (auto* t : {executor_.get(), port_thread_.get(), marquee_.get(), refresh_.get(), collector_.get(), saver_.get()})
    if (t) t->resume();
  (void)port_ready_->wait(psync::kInfinite);

  BringUp();
  {
    std::lock_guard lock(saver_lock_);
    claim_tick_ = Now();
    dark_time_ = 0;
  }
  Trace("mClm", 2, 0, 0);
  return SetResultCode(opos::kSuccess);
}

int32_t CLineDisplay::OpenPort() {
  comm_.m_PortPath = settings_.Port;
  comm_.m_InitString = settings_.PortInitializeString;
  comm_.m_UsbFlag = settings_.Usb;
  comm_.m_RestartType = settings_.RestartType;
  comm_.m_RestartHardwareId = settings_.RestartHardwareID;
  comm_.m_Timeouts = {10, 10, 100, 20, 20};
  comm_.m_OutQueueSize = 4096;
  comm_.m_InQueueSize = 256;
  comm_.m_EventMask = ps::kEvRxChar | ps::kEvDsr | ps::kEvBreak | ps::kEvErr;
  comm_.m_TraceHandle = trace_handle_;
  comm_.m_Trace = &trace_;
  comm_.m_Ras = &ras_;
  comm_.m_Dcb = ps::Dcb{};
  comm_.RemovalEvent().reset();
  comm_.ArrivalEvent().reset();
  auto let_go = [&] {
    comm_.Close();
    comm_.m_TraceHandle = gen1::kTraceNone;
    comm_.m_Trace = nullptr;
    comm_.m_Ras = nullptr;
  };
  if (settings_.Usb) {
    std::string title = "RurIvuSO_" + settings_.Port;
    std::replace(title.begin(), title.end(), '\\', '/');
    comm_.StartWatch(this, title);
  }
  comm_.m_Active = true;
  if (comm_.Open() != 0 && !settings_.Usb) {
    let_go();
    return opos::kFailure;  // a USB port may arrive later
  }
  (void)ps::build_comm_dcb(settings_.PortInitializeString, comm_.m_Dcb);
  ps::Dcb& d = comm_.m_Dcb;
  d.EvtChar = 0;
  d.set_flag(ps::kDcbBinary, true);
  d.set_flag(ps::kDcbOutxCtsFlow, true);
  d.set_flag(ps::kDcbOutxDsrFlow, false);
  d.set_dtr_control(ps::kDtrControlEnable);
  d.set_flag(ps::kDcbDsrSensitivity, false);
  d.set_flag(ps::kDcbOutX, false);
  d.set_flag(ps::kDcbInX, false);
  d.set_flag(ps::kDcbNull, false);
  d.set_rts_control(ps::kRtsControlHandshake);
  comm_.ApplyState();
  pclock::sleep_ms(200);
  comm_.Purge(ps::kPurgeAll);
  uint32_t status = 0;
  comm_.GetModemStatus(&status);
  modem_status_ = status;
  connected_ = comm_.IsOpen();
  int32_t answer = 0;
  if (status & ps::kMsDsrOn) {
    offline_->reset();
  } else {
    ras_.Report(1, static_cast<uint16_t>(EventType::error), MSG_NOT_CONNECTED, {}, {});
    offline_->set();
    answer = opos::kNoHardware;
  }
  if (!settings_.ErrorDisconnected) return 0;  // the display counts as off-line
  if (answer == 0 && !IsSet(power_fail_.get())) return 0;
  let_go();
  return opos::kNoHardware;
}

void CLineDisplay::StopClaimThreads() {
  auto stop = [](std::unique_ptr<platform::thread::Thread>& t, std::atomic<bool>& flag, psync::Event* wake) {
    if (!t) return;
    flag = true;
    if (wake) wake->set();
    gen1::StopWorkerThread(t);
  };
  stop(saver_, saver_stop_, saver_wake_.get());
  stop(executor_, executor_stop_, executor_wake_.get());
  stop(port_thread_, port_stop_, port_wake_.get());
  stop(collector_, collector_stop_, collector_wake_.get());
  stop(marquee_, marquee_stop_, marquee_wake_.get());
  if (refresh_) {
    {
      std::lock_guard lock(refresh_stop_lock_);
      refresh_stop_ = true;
    }
    refresh_wake_->set();  // ends its wait at once rather than after a period
    gen1::StopWorkerThread(refresh_);
    refresh_wake_->reset();
  }
}

int32_t CLineDisplay::ReleaseDevice() {
  extended_ = 0;
  Trace("MRls", 0);
  NoteActivity();
  if (!claimed_) return SetResultCode(opos::kIllegal);
  if (co_.DisableEvents() == 1) return SetResultCode(opos::kBusy);
  WaitOutputIdle();
  if (enabled_) SetDeviceEnabled(false);
  {
    std::lock_guard lock(command_lock_);
    commands_.clear();
    SetState(opos::kStateIdle);
  }
  StopClaimThreads();
  comm_.Close();
  comm_.m_TraceHandle = gen1::kTraceNone;
  comm_.m_Trace = nullptr;
  comm_.m_Ras = nullptr;

  uint64_t seconds = 0;
  {
    std::lock_guard lock(saver_lock_);
    const uint64_t claimed_ms = pclock::ticks_between(claim_tick_, Now());
    seconds = (claimed_ms > dark_time_ ? claimed_ms - dark_time_ : 0) / 1000;
  }
  ras_.AddCounter(0, static_cast<int32_t>(seconds));
  int64_t total = 0;
  if (stat_.GetCounter(gen2::kStatManufacturer, kStatTotalDisplayTime, &total) == 0)
    stat_.SetCounter(gen2::kStatManufacturer, kStatTotalDisplayTime, total + static_cast<int64_t>(seconds));
  queue_.Clear();
  claim_.reset();
  claimed_ = false;
  co_.SetEventsEnabled(false);
  device_power_ = opos::kPowerOnline;
  Trace("mRls", 2, 0, 0);
  return SetResultCode(opos::kSuccess);
}

// ---------------------------------------------------------------------------------------------
// Setters

int32_t CLineDisplay::SetDeviceEnabled(bool on) {
  if (on == enabled_) return opos::kSuccess;
  if (!on) {
    enabled_ = false;
  } else {
    if (settings_.ErrorDisconnected && device_power_ != opos::kPowerOnline) return opos::kNoHardware;
    enabled_ = true;
    if (first_enable_) {
      first_enable_ = false;
      character_set_ = settings_.CharacterSet;
    }
    if (reinitialize_.exchange(false)) {
      // The display was away while claimed: its settings and brightness once it has settled.
      pclock::sleep_ms(1500);
      WaitOutputIdle();
      comm_.SetState(nullptr);
      SendBrightness(device_brightness_);
      WaitOutputIdle();
    }
  }
  if (enabled_ && cap_power_reporting_ && power_notify_) {
    power_state_ = opos::kPowerOnline;
    QueueStatusUpdate(opos::kPowerOnline);
  } else {
    power_state_ = opos::kPowerUnknown;
  }
  uint32_t status = 0;
  comm_.GetModemStatus(&status);
  modem_status_ = status;
  if (enabled_ && (status & ps::kMsDsrOn)) RequestDeviceInfo(0x3F);
  return opos::kSuccess;
}

int32_t CLineDisplay::SetFreezeEvents(bool on) {
  queue_.SetFreezeEvents(on);
  return opos::kSuccess;
}

int32_t CLineDisplay::COFreezeEvents(bool freeze) {
  Trace("MCFz", 1, freeze);
  queue_.SetControlObjectFreeze(freeze);
  Trace("mCFz", 1, 0);
  return 0;
}

int32_t CLineDisplay::SetBinaryConversion(int32_t value) {
  if (value < 0 || value > 2) return opos::kIllegal;
  conv_.mode = value;
  return opos::kSuccess;
}

int32_t CLineDisplay::SetPowerNotify(int32_t value) {
  if (!cap_power_reporting_) return value == 0 ? opos::kSuccess : opos::kIllegal;
  if (value != 0 && value != 1) return opos::kIllegal;
  power_notify_ = value;
  return opos::kSuccess;
}

int32_t CLineDisplay::GetOpenResult() { return open_result_; }

void CLineDisplay::WaitOutputIdle() {
  std::unique_lock lock(command_lock_);
  command_idle_.wait(lock, [&] { return commands_.empty() && !executing_; });
}

// ---------------------------------------------------------------------------------------------
// CheckHealth and DirectIO

int32_t CLineDisplay::CheckHealth(int32_t level) {
  extended_ = 0;
  Trace("MChk", 1, level);
  NoteActivity();
  if (!CheckReady()) return result_;
  switch (level) {
    case opos::kHealthInternal: {
      uint32_t status = 0;
      comm_.GetModemStatus(&status);
      modem_status_ = status;
      const bool cts = (status & ps::kMsCtsOn) != 0;
      check_health_text_ = cts ? "VFD CTS Detected Successfully" : "VFD CTS Detect Failed";
      return SetResultCode(cts ? opos::kSuccess : opos::kNoHardware);
    }
    case opos::kHealthExternal:
      check_health_text_ = "External HCheck: Not Supported";
      return SetResultCode(opos::kIllegal);
    case opos::kHealthInteractive:
      check_health_text_ = "Interactive HCheck: Not Supported";
      return SetResultCode(opos::kIllegal);
    default:
      return SetResultCode(opos::kIllegal);
  }
}

int32_t CLineDisplay::DirectIO(int32_t command, int32_t* data, BStr* text) {
  extended_ = 0;
  Trace("MDio", 2, command, data ? *data : 0);
  NoteActivity();
  if (!opened_) return SetResultCode(opos::kClosed);
  if (command < gen1::CTqRAS::kSetEventLogLevel || command > gen1::CTqRAS::kSaveCounters)
    return SetResultCode(opos::kIllegal);
  const int32_t rc = ras_.DirectIO(command, data, text, conv_.mode);
  extended_ = ras_.ExtendedResult();
  Trace("mDio", 2, rc, extended_);
  return SetResultCode(rc);
}

}  // namespace opos::tqevfdso
