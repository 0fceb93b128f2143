// CCashDrawer: properties, opening, claiming, enabling, closing, CheckHealth, DirectIO and the
// statistics and firmware methods. The drawer's threads and methods are drawer_threads.cpp.
#include "so/TqUPrDwSO/cash_drawer.h"

#include <string_view>
#include <vector>

#include "framework/gen1/core/device.h"
#include "opos/cash_drawer.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/codepage/codepage.h"
#include "platform/registry/reg_uty.h"
#include "so/TqUPrDwSO/statistics.h"

namespace opos::tquprdwso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace g2 = opos::gen2;

namespace {

constexpr const char* kServiceObjectDescription = "OPOS CashDrawer Service Object for the printer's drawer, TqUPrDwSO";
constexpr const char* kDeviceDescription = "Orvanta Talmaro CashDrawer";
constexpr const char* kDeviceName = "Talmaro CashDrawer";

std::string Bytes(const BStr& text) { return gen1::BstrToAnsi(text); }
BStr Wide(std::string_view bytes) { return gen1::AnsiToBstr(bytes); }

std::unique_ptr<psync::Event> Named(const std::string& name) {
  return std::move(psync::Event::create(name, true, false).object);
}

DrawerSettings ReadSettings(const platform::registry::CRegUty& key) {
  DrawerSettings s;
  if (auto v = key.ReadString("Port")) s.Port = *v;
  if (auto v = key.ReadString("Port_Initialize_String")) s.PortInitializeString = *v;
  if (auto v = key.ReadString("Model")) s.Model = *v;
  if (const int32_t v = key.ReadLong("OpenDrawer_Timeout"); v >= 100) s.OpenDrawerTimeout = v;
  if (const int32_t v = key.ReadLong("PeekInterval"); v >= 11 && v <= 1000) s.PeekInterval = v;
  s.CapStatus = key.ReadBool("CapStatus");
  s.CapOffline = key.ReadBool("CapOffline");
  if (const int32_t v = key.ReadLong("DrawerNo"); v == 1 || v == 2) s.DrawerNo = v;
  if (const int32_t v = key.ReadLong("OnTimer"); v >= 10 && v <= 511) s.OnTimer = v;
  if (const int32_t v = key.ReadLong("OffTimer"); v >= 40 && v <= 511) s.OffTimer = v;
  s.TraceEnable = key.ReadBoolDefTrue("Trace_Enable");
  s.TraceSeparate = key.ReadBool("Trace_Separate");
  s.TraceTick = key.ReadBool("Trace_Tick");
  s.ErrorDisconnected = key.ReadBool("ErrorDisconnected");
  return s;
}

}  // namespace

CCashDrawer::CCashDrawer() : AutomationObject(&gen1::ThisModuleLock()), link_(&gen1::ThisModuleLock()) {}

// The last reference may go while a delivery waits for an application that no longer pumps its
// events: the object closes all the same (the event queue's thread ends inside the delivery).
CCashDrawer::~CCashDrawer() {
  if (opened_) (void)CloseNow();
}

std::string CCashDrawer::Text(const char* english, const char* japanese_utf8) const {
  if (language_ != 0) return english;
  return platform::codepage::from_utf16(platform::codepage::utf8_to_utf16(japanese_utf8), 932).bytes;
}

// ---- Properties --------------------------------------------------------------------------------

int32_t CCashDrawer::GetPropertyNumber(int32_t index) {
  trace_.TraceLong(MethodTrace(), "MGpN", 1, index);
  int32_t v = 0;
  switch (index) {
    case pidx::Claimed:
      v = claimed_;
      break;
    case pidx::DeviceEnabled:
      v = enabled_;
      break;
    case pidx::FreezeEvents:
      v = queue_.FreezeEvents();
      break;
    case pidx::ResultCode:
      v = result_;
      break;
    case pidx::ResultCodeExtended:
      v = extended_;
      break;
    case pidx::ServiceObjectVersion:
      v = kServiceObjectVersion;
      break;
    case pidx::State:
      v = opened_ ? kStateIdle : kStateClosed;
      break;
    case pidx::BinaryConversion:
      v = binary_conversion_;
      break;
    case pidx::PowerNotify:
      v = power_notify_;
      break;
    case pidx::PowerState:
      v = power_state_;
      break;
    case pidx::CapPowerReporting:
      v = kPowerReportingStandard;
      break;
    case pidx::CapStatisticsReporting:
    case pidx::CapUpdateStatistics:
      v = 1;
      break;
    case pidx::cash::DrawerOpened:
      v = drawer_opened_;
      break;
    case pidx::cash::CapStatus:
      v = cap_status_;
      break;
    default:  // DataEventEnabled, OutputID, AutoDisable, DataCount, the firmware caps, MultiDrawerDetect
      v = 0;
      break;
  }
  trace_.TraceLong(MethodTrace(), "mGpN", 1, v);
  return v;
}

void CCashDrawer::SetPropertyNumber(int32_t index, int32_t value) {
  trace_.TraceLong(MethodTrace(), "MSpN", 2, index, value);
  extended_ = 0;
  switch (index) {
    case pidx::DeviceEnabled:
      result_ = SetDeviceEnabled(value);
      break;
    case pidx::FreezeEvents:
      queue_.SetFreezeEvents(value != 0);  // unfreezing wakes the delivery thread
      set(kSuccess);
      break;
    case pidx::BinaryConversion:
      if (value < gen1::CConvUty::kNone || value > gen1::CConvUty::kDecimal) {
        set(kIllegal);
        break;
      }
      binary_conversion_ = value;
      conv_.mode = value;
      set(kSuccess);
      break;
    case pidx::PowerNotify:
      set(enabled_ ? kIllegal : SetPowerNotify(value));
      break;
    default:
      set(kIllegal);
      break;
  }
  trace_.TraceLong(MethodTrace(), "mSpN", 2, result_, extended_);
}

int32_t CCashDrawer::SetPowerNotify(int32_t value) {
  // CapPowerReporting is standard: 0 and 1 are stored.
  if (value != kPowerNotifyDisabled && value != kPowerNotifyEnabled) return kIllegal;
  power_notify_ = value;
  return kSuccess;
}

BStr CCashDrawer::GetPropertyString(int32_t index) {
  trace_.TraceLong(MethodTrace(), "MGpS", 1, index);
  std::string v;
  switch (index) {
    case pidx::CheckHealthText:
      v = check_health_text_;
      break;
    case pidx::DeviceDescription:
      v = kDeviceDescription;
      break;
    case pidx::DeviceName:
      v = kDeviceName;
      break;
    case pidx::ServiceObjectDescription:
      v = kServiceObjectDescription;
      break;
    default:
      break;
  }
  trace_.TraceStr(MethodTrace(), "mGpS", v);
  return Wide(v);
}

void CCashDrawer::SetPropertyString(int32_t index, const BStr& value) {
  trace_.TraceStr(MethodTrace(), "MSpS", Bytes(value), 1, index);
  set(kIllegal);  // the CashDrawer has no string property to set
  trace_.TraceLong(MethodTrace(), "mSpS", 2, result_, extended_);
}

// ---- Opening and closing -----------------------------------------------------------------------

int32_t CCashDrawer::FailOpen(int32_t open_result, int32_t rc) {
  open_result_ = open_result;
  set(rc);
  trace_.TraceLong(MethodTrace(), "mOpn", 3, result_, extended_, open_result_);
  CloseTrace();
  return rc;
}

void CCashDrawer::CloseTrace() {
  if (method_trace_ == g2::kTraceNone) return;
  int32_t* handles[] = {&method_trace_, &event_trace_};
  trace_.Close(method_trace_ == event_trace_ ? 1 : 2, handles);
  method_trace_ = event_trace_ = g2::kTraceNone;
}

bool CCashDrawer::CreateObjects() {
  const std::string& p = settings_.Port;
  open_result_event_ = gen1::NewUnnamedEvent();
  drawer_closed_ = gen1::NewUnnamedEvent();
  po_stop_ = gen1::NewUnnamedEvent();
  // Both drawers read the one sensor the printer reports.
  drawer_status_ = Named(common::PrinterObjectName("RurIvuPO_DR1Status_", p));
  drawer_change_ = Named(common::PrinterObjectName("RurIvuPO_DR1Change_", p));
  request_ = std::move(psync::Mutex::create(common::PrinterObjectName("RurIvuPO_DrwReq_", p)).object);
  claim_ = std::move(psync::Claim::create(common::PrinterObjectName(
                                              settings_.DrawerNo == 1 ? "RurIvuPO_DR1Claim_" : "RurIvuPO_DR2Claim_", p))
                         .object);
  if (port_.Open(p) && open_result_event_ && drawer_closed_ && po_stop_ && drawer_status_ && drawer_change_ &&
      request_ && claim_)
    return true;
  CloseObjects();
  return false;
}

void CCashDrawer::CloseObjects() {
  port_.Close();
  open_result_event_.reset();
  drawer_closed_.reset();
  po_stop_.reset();
  drawer_status_.reset();
  drawer_change_.reset();
  connection_event_.reset();
  request_.reset();
  claim_.reset();
}

int32_t CCashDrawer::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  extended_ = 0;
  if (opened_) {
    open_result_ = 451;
    trace_.TraceStr(MethodTrace(), "MOpn", Bytes(device_name));
    set(kIllegal);
    trace_.TraceLong(MethodTrace(), "mOpn", 3, result_, extended_, open_result_);
    return result_;
  }
  class_ = Bytes(device_class);
  name_ = Bytes(device_name);
  key_path_ = std::string(kServiceOposKey) + "\\CashDrawer\\" + name_;
  {
    platform::registry::CRegUty key;
    if (key.Open(platform::registry::local_machine(), key_path_, platform::registry::kKeyRead) != 0) {
      open_result_ = 403;
      return set(kNoExist);
    }
    settings_ = ReadSettings(key);
  }
  cap_status_ = settings_.CapStatus ? 1 : 0;
  language_ = platform::codepage::ansi_code_page() == 932 ? 0 : 1;

  if (const int32_t rc = ras_.Open(class_, name_, Text(" CashDrawer ", "キャッシュドロワ"), settings_.Port,
                                   kEventSource, "", 0, {}, kEventSource);
      rc != kSuccess) {
    open_result_ = 454;
    return set(rc);
  }
  if (const int32_t rc = stat_.Open(class_, name_, kEquipment, kStatistics, {}); rc != kSuccess) {
    ras_.Close();
    open_result_ = 455;
    return set(rc);
  }
  if (!co_.Open(control, kEventMask, name_)) {
    co_.DestroyWindow();
    stat_.Close();
    ras_.Close();
    open_result_ = 452;
    return set(kNoService);
  }
  const auto undo = [this] {
    CloseObjects();
    co_.Detach();
    co_.DestroyWindow();
    stat_.Close();
    ras_.Close();
  };
  if (!CreateObjects()) {
    undo();
    open_result_ = 453;
    return set(kFailure);
  }

  trace_.SetTraceEnable(settings_.TraceEnable);
  trace_.SetTraceTick(settings_.TraceTick);
  int32_t* handles[] = {&method_trace_, &event_trace_};
  trace_.Open(name_, settings_.TraceSeparate ? 2 : 1, settings_.TraceSeparate ? "ME" : "M", handles);
  if (!settings_.TraceSeparate) event_trace_ = method_trace_;
  trace_.TraceStr(MethodTrace(), "MOpn", name_);

  if (link_.Create() != kSuccess) {
    undo();
    return FailOpen(457, kFailure);
  }
  kind_ = settings_.DrawerNo == 1 ? common::kPrinterKindDrawer1 : common::kPrinterKindDrawer2;
  if (const int32_t rc = link_.Open(device_class, device_name, kind_); rc != kSuccess) {
    undo();
    return FailOpen(458, rc);
  }
  connection_event_ = Named(common::ConnectionEventName(kind_, settings_.Port, link_.ConnectionNumber()));
  const bool started = connection_event_ && queue_.Start() &&
                       po_thread_.Start(link_.Driver(), [this](gen1::CPODriver& po) { PortObjectThread(po); });
  if (!started) {
    link_.Disconnect();
    queue_.Stop();
    undo();
    return FailOpen(453, kFailure);
  }

  co_.SetEventsEnabled(false);
  claimed_ = false;
  enabled_ = false;
  binary_conversion_ = 0;
  conv_.mode = 0;
  power_notify_ = 0;
  power_state_ = kPowerUnknown;
  waiting_for_close_ = false;
  closing_ = false;
  queue_.SetClosing(false);
  queue_.SetFreezeEvents(false);
  queue_.SetControlObjectFreeze(false);
  opened_ = true;
  extended_ = 0;

  // The Port Object's answers to the pulse settings are not looked at: it clamps them itself.
  gen2::CPODriver& po = link_.Driver();
  (void)po.SetPropertyNumber(common::kPoDrawerNumber, settings_.DrawerNo);
  (void)po.SetPropertyNumber(common::kPoPulseOn, settings_.OnTimer);
  (void)po.SetPropertyNumber(common::kPoPulseOff, settings_.OffTimer);

  std::string installed;
  if (stat_.GetString(g2::kStatEquipment, g2::kStatInstallationDate, &installed) == kSuccess && installed.empty())
    stat_.SetString(g2::kStatEquipment, g2::kStatInstallationDate, "");

  co_.SetTrace(&trace_, event_trace_);
  set(kSuccess);
  trace_.TraceLong(MethodTrace(), "mOpn", 2, result_, extended_);
  return result_;
}

int32_t CCashDrawer::CloseService() {
  trace_.TraceLong(MethodTrace(), "MCls", 0);
  extended_ = 0;
  if (!opened_) return set(kClosed);
  // Busy only while a delivery runs on another thread; from inside the handler it closes.
  if (co_.DisableEvents() == 1) return set(kBusy);
  return CloseNow();
}

int32_t CCashDrawer::CloseNow() {
  co_.SetEventsEnabled(false);
  closing_ = true;
  queue_.SetClosing(true);
  if (enabled_) (void)SetDeviceEnabled(0);
  if (claimed_) (void)ReleaseDevice();
  // The thread goes before the connection and every object it waits on. Its stop event is its
  // own: the record queue's event, which the thread resets whenever it empties the queue, could
  // lose the stop between the thread's look at the stop flag and its wait.
  po_thread_.Stop(po_stop_.get());
  link_.Disconnect();
  co_.Detach();
  queue_.Stop();
  co_.SetTrace(nullptr, g2::kTraceNone);
  co_.DestroyWindow();
  CloseObjects();
  ras_.Close();
  stat_.Close();
  opened_ = false;
  closing_ = false;
  set(kSuccess);
  trace_.TraceLong(MethodTrace(), "mCls", 2, result_, extended_);
  CloseTrace();
  return result_;
}

// ---- Claiming and enabling ---------------------------------------------------------------------

int32_t CCashDrawer::ClaimDevice(int32_t timeout) {
  trace_.TraceLong(MethodTrace(), "MClm", 1, timeout);
  extended_ = 0;
  int32_t rc = kSuccess;
  if (!opened_) {
    rc = kClosed;
  } else if (claimed_) {
    rc = kSuccess;
  } else if (settings_.ErrorDisconnected && !common::PrinterPortEvents::IsSet(port_.Cts.get())) {
    rc = kNoHardware;
  } else {
    psync::Waitable* also[] = {port_.PowerFail.get()};
    const psync::WaitResult w = claim_->wait(timeout < 0 ? psync::kInfinite : static_cast<uint32_t>(timeout), also);
    if (w.acquired() && w.index == 0) {
      if (link_.Driver().Claim() != kSuccess) {
        claim_->release();
        rc = kNoHardware;
      } else {
        claimed_ = true;
      }
    } else if (w.acquired()) {
      rc = kNoHardware;  // the power has failed
    } else {
      rc = kTimeout;
    }
  }
  set(rc);
  trace_.TraceLong(MethodTrace(), "mClm", 2, result_, extended_);
  return rc;
}

int32_t CCashDrawer::ReleaseDevice() {
  trace_.TraceLong(MethodTrace(), "MRls", 0);
  extended_ = 0;
  int32_t rc = kSuccess;
  if (!opened_) {
    rc = kClosed;
  } else if (!claimed_) {
    rc = kIllegal;
  } else {
    (void)link_.Driver().Release();
    claim_->release();
    claimed_ = false;
  }
  set(rc);
  trace_.TraceLong(MethodTrace(), "mRls", 2, result_, extended_);
  return rc;
}

int32_t CCashDrawer::SetDeviceEnabled(int32_t value) {
  const bool on = value != 0;
  std::lock_guard lk(enabled_lock_);
  if (!opened_) return kClosed;
  if (on == enabled_) return kSuccess;
  if (on) {
    // A lost printer may come back: wait for it (the printer found and ready), no longer than
    // the limit, and not through a power failure.
    if (common::PrinterPortEvents::IsSet(port_.NotExist.get())) {
      const uint32_t start = platform::clock::tick_count();
      for (;;) {
        const bool lost = common::PrinterPortEvents::IsSet(port_.NotExist.get());
        const bool busy = common::PrinterPortEvents::IsSet(port_.Busy.get());
        if (!lost && !busy) break;
        const uint32_t spent = platform::clock::ticks_between(start, platform::clock::tick_count());
        if (spent >= kPrinterWaitMs) return kNoHardware;
        // Woken by whichever of them changes; the power-fail event ends the wait.
        psync::Waitable* changes[] = {port_.PowerFail.get(), &port_.NotExist->change_from(lost),
                                      &port_.Busy->change_from(busy)};
        const psync::WaitResult w = psync::wait_any(changes, kPrinterWaitMs - spent);
        if (w.acquired() && w.index == 0) return kNoHardware;
        if (w.status == psync::WaitStatus::Failed) return kNoHardware;
      }
    }
    if (settings_.ErrorDisconnected && !common::PrinterPortEvents::IsSet(port_.Cts.get())) return kNoHardware;
    if (link_.Driver().GetPropertyNumber(common::kPoReady) == 0) return kNoHardware;
  }
  const int32_t rc = link_.Driver().SetPropertyNumber(common::kPoEnable, on ? 1 : 0);
  if (on) {
    const bool open = common::PrinterPortEvents::IsSet(drawer_status_.get());
    last_reading_ = open;
    drawer_opened_ = open ? 1 : 0;
    waiting_for_close_ = false;
    if (rc == kSuccess) enabled_ = true;
  } else {
    enabled_ = false;
  }
  co_.SetEventsEnabled(enabled_);
  if (enabled_) queue_.Wake();
  if (enabled_ && power_notify_ != 0) {
    const bool online = !common::PrinterPortEvents::IsSet(port_.PowerFail.get()) &&
                        !common::PrinterPortEvents::IsSet(port_.NotExist.get()) &&
                        common::PrinterPortEvents::IsSet(port_.Cts.get()) &&
                        !common::PrinterPortEvents::IsSet(port_.Busy.get());
    power_state_ = online ? kPowerOnline : settings_.CapOffline ? kPowerOffline : kPowerOffOffline;
    queue_.QueueStatusUpdate(power_state_);
  } else {
    power_state_ = kPowerUnknown;
  }
  return rc;
}

int32_t CCashDrawer::COFreezeEvents(bool freeze) {
  trace_.TraceLong(MethodTrace(), "MCFz", 1, freeze ? 1 : 0);
  queue_.SetControlObjectFreeze(freeze);  // unfreezing wakes the delivery thread
  trace_.TraceLong(MethodTrace(), "mCFz", 2, 0, 0);
  return kSuccess;
}

bool CCashDrawer::IsClaimedElsewhere() {
  if (claimed_) return false;
  if (!claim_) return false;
  if (claim_->wait(0).acquired()) {
    claim_->release();
    return false;
  }
  return true;
}

int32_t CCashDrawer::CheckReady() {
  if (!opened_) return set(kClosed);
  if (IsClaimedElsewhere()) return set(kClaimed);
  if (!enabled_) return set(kDisabled);
  if (settings_.ErrorDisconnected && !common::PrinterPortEvents::IsSet(port_.Cts.get())) return set(kNoHardware);
  return kSuccess;
}

// ---- CheckHealth, DirectIO, statistics, firmware -----------------------------------------------

int32_t CCashDrawer::CheckHealth(int32_t level) {
  trace_.TraceLong(MethodTrace(), "MChk", 1, level);
  extended_ = 0;
  if (const int32_t rc = CheckReady(); rc != kSuccess) {
    trace_.TraceLong(MethodTrace(), "mChk", 2, result_, extended_);
    return rc;
  }
  switch (level) {
    case kHealthInternal:
      check_health_text_ = "Internal HCheck: Successful";
      set(kSuccess);
      break;
    case kHealthExternal: {
      const int32_t rc = OpenDrawer();
      check_health_text_ = rc == kSuccess ? "External HCheck: Successful, CD Opened" : "External HCheck: Fail";
      result_ = rc;
      break;
    }
    case kHealthInteractive:
      check_health_text_ = "Interactive HCheck: Not Supported";
      set(kIllegal);
      break;
    default:
      set(kIllegal);
      break;
  }
  trace_.TraceLong(MethodTrace(), "mChk", 2, result_, extended_);
  return result_;
}

int32_t CCashDrawer::DirectIO(int32_t command, int32_t* data, BStr* text) {
  trace_.TraceStr(MethodTrace(), "MDio", text ? Bytes(*text) : std::string(), 2, command, data ? *data : 0);
  set(kSuccess);
  if (!opened_) {
    set(kClosed);
  } else if (command >= gen1::CTqRAS::kSetEventLogLevel && command <= gen1::CTqRAS::kSaveCounters) {
    const int32_t rc = ras_.DirectIO(command, data, text, binary_conversion_);
    set(rc, ras_.ExtendedResult());
  } else {
    set(IsClaimedElsewhere() ? kClaimed : kIllegal);
  }
  trace_.TraceLong(MethodTrace(), "mDio", 2, result_, extended_);
  return result_;
}

int32_t CCashDrawer::ChangeStatistics(int32_t kind, const BStr& list) {
  const bool reset = kind == g2::CDevStat::kReset;
  if (reset)
    trace_.TraceStr(MethodTrace(), "MRss", Bytes(list));
  else
    trace_.TraceStr(MethodTrace(), "MUds", Bytes(list));
  extended_ = 0;
  int32_t stage = 1;
  const auto leave = [&](int32_t rc, int32_t extended) {
    set(rc, extended);
    if (reset)
      trace_.TraceLong(MethodTrace(), "mRss", 3, result_, extended_, stage);
    else
      trace_.TraceLong(MethodTrace(), "mUds", 3, result_, extended_, stage);
    return rc;
  };
  if (const int32_t rc = CheckReady(); rc != kSuccess) return leave(rc, 0);
  std::span<const g2::StatItem> items;
  const int32_t parsed = stat_.ParseStatisticsList(kind, &list, items);
  const int32_t parsed_extended = stat_.ExtendedResult();
  if (parsed != kSuccess && parsed != kExtended) {
    stage = 2;
    return leave(parsed, parsed_extended);
  }
  stage = 3;
  std::size_t failed = 0;
  for (const g2::StatItem& item : items) {
    const g2::StatDefinition& d = Definition(item.Group, item.Index);
    int32_t rc = kIllegal;
    if (d.Support == g2::kStatByService && d.Type == g2::kStatCounter) {
      if (kind == g2::CDevStat::kUpdate)
        rc = stat_.SetCounter(item.Group, item.Index, item.Number);
      else if (d.Default[0] != '\0')
        rc = stat_.SetCounter(item.Group, item.Index, std::stoll(d.Default));
    } else if (d.Support == g2::kStatByService && d.Type == g2::kStatString) {
      rc = stat_.SetString(item.Group, item.Index, kind == g2::CDevStat::kUpdate ? item.Text : d.Default);
    }
    if (rc != kSuccess) ++failed;
  }
  if (!items.empty() && failed == items.size()) return leave(kIllegal, 0);
  if (failed > 0) return leave(kExtended, kExtendedStatisticsError);
  return leave(parsed, parsed_extended);
}

int32_t CCashDrawer::ResetStatistics(const BStr& names) { return ChangeStatistics(g2::CDevStat::kReset, names); }
int32_t CCashDrawer::UpdateStatistics(const BStr& list) { return ChangeStatistics(g2::CDevStat::kUpdate, list); }

int32_t CCashDrawer::RetrieveStatistics(BStr* statistics) {
  trace_.TraceLong(MethodTrace(), "MRts", 0);
  extended_ = 0;
  int32_t stage = 1;
  if (!opened_) {
    set(kClosed);
  } else {
    std::span<const g2::StatItem> items;
    if (const int32_t rc = stat_.ParseStatisticsList(g2::CDevStat::kRetrieve, statistics, items); rc != kSuccess) {
      stage = 2;
      set(rc, stat_.ExtendedResult());
    } else {
      stage = 3;
      set(stat_.RetrieveStatistics(items, statistics), stat_.ExtendedResult());
      if (!enabled_) extended_ = 400;  // retrieved from the Service Object's own store, not the device
    }
  }
  trace_.TraceLong(MethodTrace(), "mRts", 3, result_, extended_, stage);
  return result_;
}

int32_t CCashDrawer::CompareFirmwareVersion(const BStr& file, int32_t* result) {
  trace_.TraceStr(MethodTrace(), "MCfv", Bytes(file));
  extended_ = 0;
  if (result) *result = 5;  // unknown
  const int32_t rc = !opened_ ? kClosed : !claimed_ ? kNotClaimed : enabled_ ? kIllegal : kDisabled;
  set(rc);
  trace_.TraceLong(MethodTrace(), "mCfv", 3, result_, extended_, result ? *result : 0);
  return rc;
}

int32_t CCashDrawer::UpdateFirmware(const BStr& file) {
  trace_.TraceStr(MethodTrace(), "MUfw", Bytes(file));
  extended_ = 0;
  const int32_t rc = !opened_ ? kClosed : !claimed_ ? kNotClaimed : enabled_ ? kIllegal : kDisabled;
  set(rc);
  trace_.TraceLong(MethodTrace(), "mUfw", 2, result_, extended_);
  return rc;
}

const pc::DispatchMap& CCashDrawer::dispatch_map() const {
  using C = CCashDrawer;
  static const pc::DispatchMap map{
      pc::method<&C::GetPropertyNumber>("GetPropertyNumber"),
      pc::method<&C::SetPropertyNumber>("SetPropertyNumber"),
      pc::method<&C::GetPropertyString>("GetPropertyString"),
      pc::method<&C::SetPropertyString>("SetPropertyString"),
      pc::method<&C::OpenService>("OpenService"),
      pc::method<&C::CloseService>("Close"),
      pc::method<&C::ClaimDevice>("Claim"),
      pc::method<&C::ReleaseDevice>("Release"),
      pc::method<&C::CheckHealth>("CheckHealth"),
      pc::method<&C::DirectIO>("DirectIO"),
      pc::method<&C::COFreezeEvents>("COFreezeEvents"),
      pc::method<&C::OpenDrawer>("OpenDrawer"),
      pc::method<&C::WaitForDrawerClose>("WaitForDrawerClose"),
      pc::method<&C::CloseService>("CloseService"),
      pc::method<&C::ClaimDevice>("ClaimDevice"),
      pc::method<&C::ReleaseDevice>("ReleaseDevice"),
      pc::method<&C::GetOpenResult>("GetOpenResult"),
      pc::method<&C::ResetStatistics>("ResetStatistics"),
      pc::method<&C::RetrieveStatistics>("RetrieveStatistics"),
      pc::method<&C::UpdateStatistics>("UpdateStatistics"),
      pc::method<&C::CompareFirmwareVersion>("CompareFirmwareVersion"),
      pc::method<&C::UpdateFirmware>("UpdateFirmware"),
  };
  return map;
}

}  // namespace opos::tquprdwso
