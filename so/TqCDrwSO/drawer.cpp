// CCashDrawer: properties, opening, claiming and closing, the end of the session and the
// power-fail watcher.
#include "so/TqCDrwSO/drawer.h"

#include <string_view>

#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "platform/codepage/codepage.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "so/TqCDrwSO/messages.h"
#include "so/TqCDrwSO/statistics.h"

namespace opos::tqcdrwso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace pt = platform::thread;
namespace reg = platform::registry;
namespace g1 = opos::gen1;

namespace {

constexpr const char* kClaimNames[2] = {"Orvanta CashDrawer Claimed", "Orvanta CashDrawer2 Claimed"};

constexpr std::string_view kCounterNames[1] = {"DrawerOpenCount             "};
static_assert(kCounterNames[0].size() == g1::CTqRAS::kCounterNameLength);

constexpr const char* kDescription =
    "OPOS CashDrawer Service Object, Copyright (C) Orvanta. All rights reserved. Talmaro serial drawer unit";

}  // namespace

std::string ErrorData(uint32_t error) {
  std::string s(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) s[i] = static_cast<char>((error >> (8 * i)) & 0xFF);
  return s;
}

CCashDrawer::CCashDrawer()
    : CDevice({kServiceObjectVersion, kClaimable | kStandardProperties, kDescription},
              g1::CDllToCO::CloseRule::kInsideHandler, g1::TraceStreams::kNamed) {
  device_description_ = "Orvanta Talmaro CashDrawer";
  device_name_text_ = "Talmaro Cash Drawer";
  // The unit's port carries only drawer commands and states: no card or key data to hide.
  trace_.SetPortBytes(g1::PortBytes::kInClear);
  shut_down_.SetOwner(this);
}

CCashDrawer::~CCashDrawer() {
  if (opened_) CloseService();
  shut_down_.SetOwner(nullptr);
}

const pc::DispatchMap& CCashDrawer::dispatch_map() const {
  static const pc::DispatchMap map{
      pc::method<&CCashDrawer::GetPropertyNumber>("GetPropertyNumber"),
      pc::method<&CCashDrawer::SetPropertyNumber>("SetPropertyNumber"),
      pc::method<&CCashDrawer::GetPropertyString>("GetPropertyString"),
      pc::method<&CCashDrawer::OpenService>("OpenService"),
      pc::method<&CCashDrawer::CloseService>("Close"),
      pc::method<&CCashDrawer::ClaimDevice>("Claim"),
      pc::method<&CCashDrawer::ReleaseDevice>("Release"),
      pc::method<&CCashDrawer::CheckHealth>("CheckHealth"),
      pc::method<&CDevice::DirectIO>("DirectIO"),
      pc::method<&CCashDrawer::OpenDrawer>("OpenDrawer"),
      pc::method<&CCashDrawer::WaitForDrawerClose>("WaitForDrawerClose"),
      pc::method<&CCashDrawer::SetPropertyString>("SetPropertyString"),
      pc::method<&CCashDrawer::COFreezeEvents>("COFreezeEvents"),
      pc::method<&CCashDrawer::CloseService>("CloseService"),
      pc::method<&CCashDrawer::ClaimDevice>("ClaimDevice"),
      pc::method<&CCashDrawer::ReleaseDevice>("ReleaseDevice"),
      pc::method<&CCashDrawer::GetOpenResult>("GetOpenResult"),
      pc::method<&CCashDrawer::ResetStatistics>("ResetStatistics"),
      pc::method<&CCashDrawer::RetrieveStatistics>("RetrieveStatistics"),
      pc::method<&CCashDrawer::UpdateStatistics>("UpdateStatistics"),
      pc::method<&CCashDrawer::CompareFirmwareVersion>("CompareFirmwareVersion"),
      pc::method<&CCashDrawer::UpdateFirmware>("UpdateFirmware"),
  };
  return map;
}

// ------------------------------------------------------------------------------------------
// Properties

int32_t CCashDrawer::GetPropertyNumber(int32_t index) {
  trace_.TraceLong(Trace(), "MGpN", 1, index);
  const int32_t value = CDevice::GetPropertyNumber(index);
  trace_.TraceLong(Trace(), "mGpN", 1, value);
  return value;
}

void CCashDrawer::SetPropertyNumber(int32_t index, int32_t value) {
  trace_.TraceLong(Trace(), "MSpN", 2, index, value);
  CDevice::SetPropertyNumber(index, value);
  trace_.TraceLong(Trace(), "mSpN", 2, result_code_, result_code_extended_);
}

BStr CCashDrawer::GetPropertyString(int32_t index) {
  trace_.TraceLong(Trace(), "MGpS", 1, index);
  BStr value = CDevice::GetPropertyString(index);
  trace_.TraceStr(Trace(), "mGpS", g1::BstrToAnsi(value));
  return value;
}

void CCashDrawer::SetPropertyString(int32_t index, const BStr& value) {
  trace_.TraceStr(Trace(), "MSpS", g1::BstrToAnsi(value), 1, index);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  trace_.TraceLong(Trace(), "mSpS", 2, result_code_, result_code_extended_);
}

std::optional<int32_t> CCashDrawer::ClassPropertyNumber(int32_t index) {
  switch (index) {
    case pidx::cash::DrawerOpened:
      return drawer_opened_.load();
    case pidx::cash::CapStatus:
      return cap_status_.load();
    case pidx::cash::CapStatusMultiDrawerDetect:
      return 1;
    case pidx::CapStatisticsReporting:
      return cap_statistics_reporting_.load();
    case pidx::CapUpdateStatistics:
      return cap_update_statistics_.load();
    case pidx::CapCompareFirmwareVersion:
    case pidx::CapUpdateFirmware:
      return 0;
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> CCashDrawer::SetPropertyNumberOverride(int32_t index, int32_t value) {
  switch (index) {
    case pidx::FreezeEvents:
      // The queue wakes its thread when the freeze ends and the Control Object's is off.
      queue_.SetFreezeEvents(value != 0);
      return kSuccess;
    case pidx::BinaryConversion:
      if (value < g1::CConvUty::kNone || value > g1::CConvUty::kDecimal) return kIllegal;
      binary_conversion_ = value;
      conv_.mode = value;
      return kSuccess;
    case pidx::PowerNotify: {
      std::lock_guard lk(enabled_lock_);
      if (device_enabled_) return kIllegal;
      if (cap_power_reporting_ != kPowerReportingNone) {
        if (value != kPowerNotifyDisabled && value != kPowerNotifyEnabled) return kIllegal;
      } else if (value != kPowerNotifyDisabled) {
        return kIllegal;
      }
      power_notify_ = value;
      return kSuccess;
    }
    default:
      return std::nullopt;
  }
}

int32_t CCashDrawer::SetDeviceEnabled(bool on) {
  // Events reach the Control Object through the delivery window, which exists only while open.
  if (!opened_) return kClosed;
  {
    std::lock_guard lk(enabled_lock_);
    if (on != device_enabled_) {
      device_enabled_ = on;
      co_.SetEventsEnabled(on);
      if (!on || cap_power_reporting_ == kPowerReportingNone || power_notify_ == kPowerNotifyDisabled)
        power_state_ = kPowerUnknown;
    }
  }
  queue_.Wake();
  WakePowerWatcher();
  return kSuccess;
}

int32_t CCashDrawer::COFreezeEvents(bool freeze) {
  trace_.TraceLong(Trace(), "MCFz", 1, freeze ? 1 : 0);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  queue_.SetControlObjectFreeze(freeze);
  trace_.TraceLong(Trace(), "mCFz", 2, result_code_, result_code_extended_);
  return kSuccess;
}

// ------------------------------------------------------------------------------------------
// Event log

std::string CCashDrawer::Step(const char* english, const char* japanese_utf8) const {
  if (language_ != 0) return english;
  return platform::codepage::from_utf16(platform::codepage::utf8_to_utf16(japanese_utf8), 932).bytes;
}

void CCashDrawer::Report(uint32_t id, int32_t level, const std::string& step, std::string data) {
  if (!ras_.IsOpen()) return;
  (void)ras_.Report(level, static_cast<uint16_t>(platform::eventlog::EventType::error), id, data, {step});
}

// ------------------------------------------------------------------------------------------
// OpenService / CloseService

int32_t CCashDrawer::FailOpen(int32_t open_result, int32_t result) {
  open_result_ = open_result;
  return SetResultCode(result);
}

template <class F>
bool CCashDrawer::StartThread(std::unique_ptr<pt::Thread>& thread, pt::Priority priority, F body) {
  try {
    thread = std::make_unique<pt::Thread>([this, body] { return (this->*body)(); }, priority);
  } catch (...) {
    thread.reset();
    return false;
  }
  thread->resume();
  return true;
}

uint32_t CCashDrawer::CreateObjects() {
  auto section = CashDrawerSharedData::open();
  if (!section) return section.error ? section.error : psync::kErrorInvalidParameter;
  shared_ = std::move(section.object);
  uint32_t error = 0;
  const auto failed = [&error](uint32_t e) {
    if (error == 0) error = e != 0 ? e : psync::kErrorInvalidParameter;
  };
  const auto mutex = [&](std::unique_ptr<psync::Mutex>& to, std::string_view name) {
    auto m = psync::Mutex::create(name);
    if (!m) failed(m.error);
    to = std::move(m.object);
  };
  const auto event = [&](std::unique_ptr<psync::Event>& to, std::string_view name) {
    auto e = psync::Event::create(name, true, false);
    if (!e) failed(e.error);
    to = std::move(e.object);
  };
  mutex(open_status_, "Shared CashDrawer Open Status");
  mutex(output_request_, "Orvanta CashDrawer Output Request");
  mutex(com_opened_, "Shared CashDrawer COM Opened");
  auto claim = psync::Claim::create(kClaimNames[settings_.DrawerNo == 2 ? 1 : 0]);
  if (!claim) failed(claim.error);
  claim_ = std::move(claim.object);
  event(response_received_, "Talmaro CD Response Received Event");
  event(status_update_, "Talmaro CD Status Update Event");
  event(status_acked_, "Talmaro CD Status Acknowledged Event");
  event(output_request_event_, "Talmaro CD Output Request Event");
  event(output_complete_, "Talmaro CD Output Complete Event");
  event(output_ready_, "Talmaro CD Output Ready Event");
  event(power_fail_, g1::kPowerFailEventName);
  for (auto* e :
       {&election_done_, &owner_stop_event_, &became_owner_, &input_stop_, &input_joined_, &drawer_opened_event_,
        &drawer_closed_event_, &power_wake_, &read_event_, &write_event_, &comm_event_})
    event(*e, "");
  return error;
}

void CCashDrawer::CloseObjects() {
  for (auto* e :
       {&election_done_, &owner_stop_event_, &became_owner_, &input_stop_, &input_joined_, &drawer_opened_event_,
        &drawer_closed_event_, &power_wake_, &read_event_, &write_event_, &comm_event_, &response_received_,
        &status_update_, &status_acked_, &output_request_event_, &output_complete_, &output_ready_, &power_fail_})
    e->reset();
  claim_.reset();
  open_status_.reset();
  output_request_.reset();
  com_opened_.reset();
  shared_.reset();
}

int32_t CCashDrawer::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  if (opened_) {
    open_result_ = 451;
    SetResultCode(kIllegal);
    trace_.TraceLong(Trace(), "mOpn", 3, result_code_, result_code_extended_, open_result_);
    return kIllegal;
  }
  waiting_ = false;
  comm_wait_pending_ = false;
  port_gone_ = false;

  device_class_ = g1::BstrToAnsi(device_class);
  device_name_ = g1::BstrToAnsi(device_name);
  device_key_ = std::string(kServiceOposKey) + "\\CashDrawer\\" + device_name_;
  {
    reg::CRegUty key;
    if (key.Open(reg::local_machine(), device_key_, reg::kKeyRead) != 0) return FailOpen(403, kNoExist);
    settings_ = ReadCdrwSettings(key);
  }
  device_name_text_ = "Talmaro Cash Drawer";
  language_ = platform::codepage::ansi_code_page() == 932 ? 0 : 1;

  if (ras_.Open(device_class_, device_name_, Step("Cash Drawer", "キャッシュドロワ"), settings_.Port, kEventSource, "",
                1, kCounterNames, kEventSource) != 0)
    return FailOpen(454, kFailure);
  if (const int32_t rc = stat_.Open(device_class_, device_name_, kEquipment, kStatistics, {}); rc != kSuccess) {
    ras_.Close();
    return FailOpen(455, rc);
  }
  if (!co_.Open(control, g1::CDllToCO::kNoDataMask, device_name_)) {
    co_.DestroyWindow();
    ras_.Close();
    stat_.Close();
    return FailOpen(452, kNoService);
  }
  OpenTrace("CashDrawer", settings_.Trace_Enable, settings_.Trace_Tick, "M");
  trace_.TraceStr(Trace(), "MOpn", device_name_, 1, static_cast<int32_t>(reinterpret_cast<uintptr_t>(control)));

  if (CreateObjects() != 0) {
    AbortOpen();
    return FailOpen(453, kFailure);
  }

  // The election: this object's port-owner thread either owns the port now or waits to.
  port_error_ = 0;
  {
    std::lock_guard lk(owner_lock_);
    owner_stop_ = false;
  }
  if (!StartThread(owner_thread_, pt::Priority::AboveNormal, &CCashDrawer::PortOwnerThread)) {
    Report(MSG_CD_FAILED, 2, Step("to create Input thread", "監視スレッド起動"),
           ErrorData(psync::kErrorNotEnoughMemory));
    AbortOpen();
    return FailOpen(453, kFailure);
  }
  (void)election_done_->wait(psync::kInfinite);
  election_done_->reset();
  if (const uint32_t error = port_error_; error != 0) {
    Report(MSG_CD_FAILED, 2, Step("to initialize COM port", "COMポート初期設定"), ErrorData(error));
    AbortOpen();
    return FailOpen(456, kFailure);
  }
  state_ = kStateIdle;

  {
    std::lock_guard lk(input_lock_);
    input_stop_flag_ = false;
  }
  if (!StartThread(input_thread_, pt::Priority::AboveNormal, &CCashDrawer::InputThread)) {
    Report(MSG_CD_FAILED, 2, Step("to create Input thread", "監視スレッド起動"),
           ErrorData(psync::kErrorNotEnoughMemory));
    AbortOpen();
    return FailOpen(453, kFailure);
  }
  // The listener takes the changes from the count it joined at on, and the state read below is
  // at least as new: a change that comes in between is taken by the listener, none falls between.
  (void)input_joined_->wait(psync::kInfinite);
  queue_.SetClosing(false);
  if (!queue_.Start()) {
    Report(MSG_CD_FAILED, 2, Step("to create Event thread", "イベント通知スレッド起動"),
           ErrorData(psync::kErrorNotEnoughMemory));
    AbortOpen();
    return FailOpen(453, kFailure);
  }
  queue_.Wake();
  {
    std::lock_guard lk(power_lock_);
    power_stop_ = false;
  }
  if (!StartThread(power_thread_, pt::Priority::Normal, &CCashDrawer::PowerFailThread)) {
    Report(MSG_CD_FAILED, 2, Step("to create Power Fail thread", "停電通知スレッド起動"),
           ErrorData(psync::kErrorNotEnoughMemory));
    AbortOpen();
    return FailOpen(453, kFailure);
  }

  std::string installed;
  if (stat_.GetString(gen2::kStatEquipment, gen2::kStatInstallationDate, &installed) == kSuccess && installed.empty())
    (void)stat_.SetString(gen2::kStatEquipment, gen2::kStatInstallationDate, "");

  // The drawer's state now: the unit's answer to a status request, which the owner does not
  // announce; the opener reads it from the section.
  shared_->set(SharedWord::StatusRequestPending, 1);
  response_received_->reset();
  if (const int32_t sent = SendCommand(StatusRequestCommand()); sent != kSuccess) {
    shared_->set(SharedWord::StatusRequestPending, 0);
    Report(MSG_CD_FAILED, 2, Step("to send status command", "状態取得コマンド送信"),
           ErrorData(static_cast<uint32_t>(sent)));
    AbortOpen();
    return FailOpen(456, kFailure);
  }
  if (!response_received_->wait(settings_.Command_Timeout).acquired()) {
    shared_->set(SharedWord::StatusRequestPending, 0);
    Report(MSG_CD_NO_MESSAGE, 2, Step("to send status command", "状態取得コマンド送信"), ErrorData(0));
    AbortOpen();
    return FailOpen(456, kFailure);
  }
  {
    psync::MutexLock lock(*open_status_);
    drawer_opened_ = static_cast<int32_t>(
        shared_->get(settings_.DrawerNo == 2 ? SharedWord::DrawerStatus2 : SharedWord::DrawerStatus1) != 0);
  }

  cap_status_ = 1;
  cap_statistics_reporting_ = 1;
  cap_update_statistics_ = 1;
  opened_ = true;
  SetResultCode(kSuccess);
  trace_.TraceLong(Trace(), "mOpn", 2, result_code_, result_code_extended_);
  BindTraceToDelivery(0);
  return kSuccess;
}

void CCashDrawer::StopThreads() {
  if (power_thread_) {
    {
      std::lock_guard lk(power_lock_);
      power_stop_ = true;
    }
    power_wake_->set();
    g1::StopWorkerThread(power_thread_);
  }
  queue_.SetClosing(true);
  queue_.Stop();
  StopInputThread();
  if (owner_thread_) {
    {
      std::lock_guard lk(owner_lock_);
      owner_stop_ = true;
    }
    owner_stop_event_->set();
    g1::StopWorkerThread(owner_thread_);
    owner_stop_event_->reset();
  }
}

void CCashDrawer::AbortOpen() {
  co_.SetEventsEnabled(false);
  closing_ = true;
  co_.Detach();
  StopThreads();
  CloseObjects();
  state_ = kStateClosed;
  device_enabled_ = false;
  CloseDelivery();
  opened_ = false;
  closing_ = false;
  CloseTrace();
  if (ras_.IsOpen()) ras_.Close();
  if (stat_.IsOpen()) stat_.Close();
}

int32_t CCashDrawer::CloseService() {
  trace_.TraceLong(Trace(), "MCls", 0);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  if (!opened_) return kSuccess;
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  closing_ = true;
  if (claimed_) ReleaseDevice();
  if (device_enabled_) SetDeviceEnabled(false);
  co_.Detach();
  StopThreads();
  CloseObjects();
  state_ = kStateClosed;
  CloseDelivery();
  opened_ = false;
  closing_ = false;
  SetResultCode(kSuccess);
  trace_.TraceLong(Trace(), "mCls", 2, result_code_, result_code_extended_);
  CloseTrace();
  ras_.Close();
  stat_.Close();
  return kSuccess;
}

// ------------------------------------------------------------------------------------------
// ClaimDevice / ReleaseDevice

int32_t CCashDrawer::ClaimDevice(int32_t timeout) {
  trace_.TraceLong(Trace(), "MClm", 1, timeout);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  int32_t rc = kSuccess;
  if (!opened_) {
    rc = kClosed;
  } else if (!claimed_) {
    // The claim is the first object waited for: a free claim wins over a power failure, and a
    // claim whose holder died is this object's all the same.
    psync::Waitable* also[] = {power_fail_.get()};
    const psync::WaitResult w = claim_->wait(static_cast<uint32_t>(timeout), also);
    if (w.acquired() && w.index == 0)
      claimed_ = true;
    else
      rc = w.acquired() ? kNoHardware : kTimeout;
  }
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mClm", 2, result_code_, result_code_extended_);
  return rc;
}

int32_t CCashDrawer::ReleaseDevice() {
  trace_.TraceLong(Trace(), "MRls", 0);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  int32_t rc = kSuccess;
  if (!opened_) {
    rc = kClosed;
  } else if (!claimed_) {
    rc = kIllegal;
  } else {
    claim_->release();
    claimed_ = false;
  }
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mRls", 2, result_code_, result_code_extended_);
  return rc;
}

// ------------------------------------------------------------------------------------------
// The end of the session and the power-fail watcher

void CCashDrawer::EndSession(bool ending) {
  try {
    // In the process that owns the port this stops the reader; the port itself stays the
    // port-owner thread's until the device is closed.
    if (ending && input_thread_) StopInputThread();
  } catch (...) {
  }
}

void CCashDrawer::WakePowerWatcher() {
  if (power_wake_) power_wake_->set();
}

uint32_t CCashDrawer::PowerFailThread() {
  for (;;) {
    // Reset before the look, so that a change made after it wakes the wait below.
    power_wake_->reset();
    {
      std::lock_guard lk(power_lock_);
      if (power_stop_) return 0;
    }
    const bool failed = power_fail_->wait(0).acquired();
    {
      std::lock_guard lk(enabled_lock_);
      if (device_enabled_ && cap_power_reporting_ != kPowerReportingNone && power_notify_ == kPowerNotifyEnabled) {
        const int32_t now = failed ? kPowerOffOffline : kPowerOnline;
        if (power_state_ != now) {
          power_state_ = now;
          queue_.QueueStatusUpdate(now);
          queue_.Wake();
          trace_.TraceLong(Trace(), failed ? g1::TraceTag("PPFl") : g1::TraceTag("pPFl"), 0);
        }
      }
    }
    // Asleep until the power-fail event changes (its set while the power is good, its reset
    // while it fails) or the device wakes the watcher.
    psync::Waitable* objects[] = {failed ? &power_fail_->cleared() : static_cast<psync::Waitable*>(power_fail_.get()),
                                  power_wake_.get()};
    if (!psync::wait_any(objects, psync::kInfinite).acquired()) {
      // A broken event must not make the watcher spin: only its stop ends it then.
      (void)power_wake_->wait(psync::kInfinite);
    }
  }
}

}  // namespace opos::tqcdrwso
