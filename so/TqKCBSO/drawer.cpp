#include "so/TqKCBSO/drawer.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "framework/gen1/core/so_module.h"
#include "framework/gen1/ras/conv_uty.h"
#include "framework/gen1/ras/serial_interface.h"
#include "framework/gen1/trace/statistics_xml.h"
#include "opos/cash_drawer.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/codepage/codepage.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "platform/sound/sound.h"
#include "platform/window/window.h"
#include "so/TqKCBSO/kcb_settings.h"
#include "so/TqKCBSO/messages.h"

namespace opos::tqkcbso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace reg = platform::registry;
namespace g1 = opos::gen1;

namespace {

constexpr const char* kPowerFailEventName = "Orvanta PowerFail Event";
constexpr const char* kClaimNames[2] = {"Orvanta CashDrawer Claimed", "Orvanta CashDrawer2 Claimed"};
constexpr const char* kRasWatchedNames[2] = {"Orvanta RAS CD1 Update Watched", "Orvanta RAS CD2 Update Watched"};
constexpr const char* kRasWatcherClaimNames[2] = {"Talmaro KCB RAS CD1 Watcher", "Talmaro KCB RAS CD2 Watcher"};
constexpr const char* kRasOpenEventNames[2] = {"Orvanta RAS CD1 Open Event", "Orvanta RAS CD2 Open Event"};
constexpr Shared32 kOpenFlags[2] = {Shared32::Drawer1Open, Shared32::Drawer2Open};
constexpr Shared32 kRasWatcherFlags[2] = {Shared32::Drawer1RasWatcher, Shared32::Drawer2RasWatcher};

constexpr int32_t kStateClosed = 1;
constexpr int32_t kStateIdle = 2;
constexpr uint32_t kSaverPeriodMs = 60000;
constexpr uint32_t kMinBeepCycleMs = 10;

constexpr std::string_view kCounterNames[1] = {"DrawerOpenCount             "};
static_assert(kCounterNames[0].size() == g1::CTqRAS::kCounterNameLength);

std::string Bytes(const BStr& s) { return platform::codepage::bstr_to_bytes(s); }
BStr Wide(std::string_view bytes) { return g1::CConvUty().BytesToBstr(bytes, g1::CConvUty::kNone); }

bool IsSet(psync::Event* e) { return e && e->wait(0).acquired(); }

}  // namespace

// ------------------------------------------------------------------------------------------
// The automation classes

CCashDrawerBase::CCashDrawerBase(int drawer_index, const char* device_name)
    : AutomationObject(&ModuleLockOf()),
      drawer_index_(drawer_index),
      core_(std::make_unique<CDrawerCore>(drawer_index)) {
  core_->SetDeviceName(device_name);
}

CCashDrawerBase::~CCashDrawerBase() {
  if (core_->IsOpened()) core_->CloseService();
}

int32_t CCashDrawerBase::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  core_->SetDrawerIndex(drawer_index_);
  return core_->OpenService(device_class, device_name, control);
}

const pc::DispatchMap& CCashDrawerBase::dispatch_map() const {
  static const pc::DispatchMap map{
      pc::method<&CCashDrawerBase::GetPropertyNumber>("GetPropertyNumber"),
      pc::method<&CCashDrawerBase::SetPropertyNumber>("SetPropertyNumber"),
      pc::method<&CCashDrawerBase::GetPropertyString>("GetPropertyString"),
      pc::method<&CCashDrawerBase::SetPropertyString>("SetPropertyString"),
      pc::method<&CCashDrawerBase::OpenService>("OpenService"),
      pc::method<&CCashDrawerBase::CloseService>("CloseService"),
      pc::method<&CCashDrawerBase::ClaimDevice>("ClaimDevice"),
      pc::method<&CCashDrawerBase::ReleaseDevice>("ReleaseDevice"),
      pc::method<&CCashDrawerBase::CheckHealth>("CheckHealth"),
      pc::method<&CCashDrawerBase::DirectIO>("DirectIO"),
      pc::method<&CCashDrawerBase::COFreezeEvents>("COFreezeEvents"),
      pc::method<&CCashDrawerBase::OpenDrawer>("OpenDrawer"),
      pc::method<&CCashDrawerBase::WaitForDrawerClose>("WaitForDrawerClose"),
      pc::method<&CCashDrawerBase::CompareFirmwareVersion>("CompareFirmwareVersion"),
      pc::method<&CCashDrawerBase::ResetStatistics>("ResetStatistics"),
      pc::method<&CCashDrawerBase::RetrieveStatistics>("RetrieveStatistics"),
      pc::method<&CCashDrawerBase::UpdateFirmware>("UpdateFirmware"),
      pc::method<&CCashDrawerBase::UpdateStatistics>("UpdateStatistics"),
  };
  return map;
}

// ------------------------------------------------------------------------------------------
// The engine

CDrawerCore::CDrawerCore(int drawer_index) : drawer_index_(drawer_index) {}

CDrawerCore::~CDrawerCore() {
  if (opened_) CloseService();
}

int32_t CDrawerCore::GetPropertyNumber(int32_t index) {
  switch (index) {
    case pidx::Claimed:
      return claimed_;
    case pidx::DeviceEnabled:
      return device_enabled_;
    case pidx::FreezeEvents:
      return queue_.FreezeEvents();
    case pidx::ResultCode:
      return result_code_;
    case pidx::ResultCodeExtended:
      return result_code_extended_;
    case pidx::ServiceObjectVersion:
      return kServiceObjectVersion;
    case pidx::State: {
      std::lock_guard lk(state_lock_);
      return state_;
    }
    case pidx::BinaryConversion:
      return binary_conversion_;
    case pidx::PowerNotify:
      return power_notify_;
    case pidx::PowerState:
      return power_state_;
    case pidx::CapPowerReporting:
      return 1;
    case pidx::CapStatisticsReporting:
      return 1;
    case pidx::CapUpdateStatistics:
    case pidx::CapCompareFirmwareVersion:
    case pidx::CapUpdateFirmware:
      return 0;
    case pidx::DrawerOpened:
      return drawer_opened_flag_;
    case pidx::CapStatus:
      return cap_status_;
    case pidx::CapStatusMultiDrawerDetect:
      return 1;
    default:
      return 0;
  }
}

void CDrawerCore::SetPropertyNumber(int32_t index, int32_t value) {
  switch (index) {
    case pidx::DeviceEnabled:
      SetDeviceEnabled(value);
      return;
    case pidx::FreezeEvents:
      // The queue wakes its thread when the freeze ends and the Control Object's is off.
      queue_.SetFreezeEvents(value != 0);
      SetResultCode(opos::kSuccess);
      return;
    case pidx::BinaryConversion:
      if (value < 0 || value > 2) {
        SetResultCode(kIllegal);
        return;
      }
      binary_conversion_ = value;
      SetResultCode(opos::kSuccess);
      return;
    case pidx::PowerNotify:
      if (device_enabled_ || (value != 0 && value != 1)) {
        SetResultCode(kIllegal);
        return;
      }
      power_notify_ = value;
      SetResultCode(opos::kSuccess);
      return;
    default:
      return;
  }
}

void CDrawerCore::SetDeviceEnabled(int32_t value) {
  // The events go through the Control Object window, which exists only while open.
  if (!opened_) {
    SetResultCode(kClosed);
    return;
  }
  const bool on = value != 0;
  if (on == device_enabled_) {
    queue_.Wake();
    SetResultCode(opos::kSuccess);
    return;
  }
  device_enabled_ = on;
  co_.SetEventsEnabled(on);
  queue_.Wake();
  if (on && power_notify_ == 1) {
    power_state_ = kPowerOnline;
    QueueStatus(kPowerOnline);
  } else {
    power_state_ = kPowerUnknown;
  }
  SetResultCode(opos::kSuccess);
}

BStr CDrawerCore::GetPropertyString(int32_t index) {
  switch (index) {
    case pidx::CheckHealthText: {
      std::lock_guard lk(health_lock_);
      return Wide(check_health_text_);
    }
    case pidx::DeviceDescription:
      return Wide("Orvanta Talmaro KCB CashDrawer");
    case pidx::DeviceName:
      return Wide(device_name_text_);
    case pidx::ServiceObjectDescription:
      return Wide("OPOS CashDrawer Service Object for the Talmaro KCB control board");
    default:
      return Wide("[Error]");
  }
}

int32_t CDrawerCore::COFreezeEvents(bool freeze) {
  queue_.SetControlObjectFreeze(freeze);
  return opos::kSuccess;
}

void CDrawerCore::QueueStatus(int32_t status) {
  if (!device_enabled_) return;
  auto r = std::make_unique<g1::CStatusEventRec>();
  r->Type = g1::kStatusUpdateEvent;
  r->Value = status;
  queue_.Queue(std::move(r));
}

std::string CDrawerCore::Step(const char* english, const char* japanese_utf8) const {
  if (language_ != 0) return english;
  return platform::codepage::from_utf16(platform::codepage::utf8_to_utf16(japanese_utf8), 932).bytes;
}

void CDrawerCore::Report(uint32_t id, uint16_t level, const std::string& step, std::string data) {
  if (!ras_.IsOpen()) return;
  std::vector<std::string> strings;
  if (!step.empty()) strings.push_back(step);
  ras_.Report(level, EventTypeOf(id), id, data, strings);
}

// ------------------------------------------------------------------------------------------
// OpenService / CloseService

int32_t CDrawerCore::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (opened_) return SetResultCode(kIllegal);
  drawer_opened_flag_ = 0;

  device_class_ = Bytes(device_class);
  device_name_ = Bytes(device_name);
  device_key_ = std::string(kServiceOposKey) + "\\CashDrawer\\" + device_name_;
  {
    reg::CRegUty key;
    if (key.Open(reg::local_machine(), device_key_, reg::kKeyRead) != 0) return SetResultCode(kNoExist);
    settings_ = ReadKcbSettings(key);
    const int32_t timeout = key.ReadLong("OpenDrawer_Timeout");
    open_drawer_timeout_ = timeout <= 100 ? 3000u : static_cast<uint32_t>(timeout);
  }
  execute_mode_ = ReadExecuteMode(reg::local_machine());
  language_ = platform::codepage::ansi_code_page() == 932 ? 0 : 1;

  const std::string description = Step("Cash Drawer", "キャッシュドロワー");
  if (ras_.Open(device_class_, device_name_, description, settings_.Port, kEventSource, "", 1, kCounterNames,
                kEventSource) != 0)
    return SetResultCode(kFailure);
  if (!co_.Open(control, g1::CDllToCO::kNoDataMask, device_name_)) {
    ras_.Close();
    return SetResultCode(kNoService);
  }
  trace_.SetDeviceClass("CashDrawer");
  trace_.SetTraceEnable(settings_.Trace_Enable);
  trace_.SetTraceTick(settings_.Trace_Tick);
  {
    int32_t* handles[] = {&trace_id_};
    trace_.Open(device_name_, 1, "M", handles);
  }

  const int d = drawer_index_ == 0 ? 0 : 1;
  ObjectOpener open;
  open.event(drawer_opened_, "");
  open.event(drawer_closed_, "");
  open.event(power_watch_wake_, "");
  open.event(ras_stop_event_, "");
  open.claim(claim_, kClaimNames[d]);
  open.event(power_fail_, kPowerFailEventName);
  open.mutex(ras_watched_, kRasWatchedNames[d]);
  open.event(ras_open_event_, kRasOpenEventNames[d]);
  if (open.error != 0) {
    Teardown();
    return SetResultCode(kFailure);
  }
  {
    std::lock_guard lk(state_lock_);
    state_ = kStateIdle;
  }

  KcbLink::Options options;
  options.kind = KcbClass::Drawer;
  options.settings = settings_;
  options.log = [this](const KcbLogEntry& e) { Report(e.id, e.level, e.step, e.data); };
  options.on_dump_switch = [this] { DumpSwitch(); };
  options.initialising = [this] { return messages_ && messages_->Initialising(); };
  options.owner_start_up = [this](KcbLink&) { return messages_->OwnerStartUp(); };
  options.on_take_over = [this](KcbLink&) { TakeOver(); };
  link_ = std::make_unique<KcbLink>(std::move(options));
  messages_ = std::make_unique<KcbMessages>(*link_, execute_mode_);
  // Election, input thread and, for a new port owner, the board's start-up.
  if (const uint32_t r = link_->Open(); r != 0) {
    Teardown();
    return SetResultCode(r == kOposENoHardware ? kNoHardware : kFailure);
  }

  power_watch_stop_ = false;
  power_watch_ = std::make_unique<platform::thread::Thread>([this] { return PowerWatchMain(); },
                                                            platform::thread::Priority::AboveNormal);
  if (!queue_.Start()) {
    Teardown();
    return SetResultCode(kFailure);
  }
  power_watch_->resume();
  queue_.Wake();

  ras_stop_ = false;
  if (ras_watcher_.Open(kRasWatcherClaimNames[d], link_->shared(), kRasWatcherFlags[d], *ras_watched_) != 0) {
    Teardown();
    return SetResultCode(kFailure);
  }
  ras_watcher_.TryTake();
  ras_thread_ =
      std::make_unique<platform::thread::Thread>([this] { return RasMain(); }, platform::thread::Priority::Highest);
  ras_thread_->resume();

  if (!link_->IsOwner()) {
    NamedLock lock(link_->OpenStatusMutex());
    drawer_opened_flag_ = static_cast<int32_t>(link_->shared().get(kOpenFlags[d]));
  }

  cap_status_ = 1;
  binary_conversion_ = 0;
  power_notify_ = 0;
  power_state_ = kPowerUnknown;
  device_enabled_ = false;
  claimed_ = false;
  result_code_extended_ = 0;
  queue_.SetFreezeEvents(false);
  opened_ = true;
  co_.TraceId = trace_id_;
  co_.OnTraceSave = [this] { trace_.FileSave(); };
  LoadOpenCounts();
  return SetResultCode(opos::kSuccess);
}

void CDrawerCore::LoadOpenCounts() {
  good_open_count_ = 0;
  failed_open_count_ = 0;
  reg::CRegUty stat;
  if (stat.Open(reg::local_machine(), device_key_ + "\\Stat", reg::kKeyRead) != 0) return;
  if (auto v = stat.ReadString("DrawerGoodOpenCount")) good_open_count_ = static_cast<int32_t>(std::atol(v->c_str()));
  if (auto v = stat.ReadString("DrawerFailedOpenCount"))
    failed_open_count_ = static_cast<int32_t>(std::atol(v->c_str()));
}

int32_t CDrawerCore::CloseService() {
  StopSaver();
  {
    BStr none;
    BuildStatistics(none, nullptr);
  }
  if (!opened_) return SetResultCode(kClosed);
  if (co_.DisableEvents() == 1) {
    // Nothing changes: a claimed device keeps saving its statistics.
    if (claimed_) StartSaver();
    return SetResultCode(kBusy);
  }
  closing_ = true;
  if (claimed_) ReleaseDevice();
  if (device_enabled_) SetDeviceEnabled(0);
  co_.Detach();
  Teardown();
  opened_ = false;
  closing_ = false;
  return SetResultCode(opos::kSuccess);
}

void CDrawerCore::Teardown() {
  queue_.SetClosing(true);
  queue_.Stop();
  if (power_watch_) {
    {
      std::lock_guard lk(power_watch_lock_);
      power_watch_stop_ = true;
    }
    power_watch_wake_->set();
    g1::StopWorkerThread(power_watch_);
  }
  if (ras_thread_) {
    {
      std::lock_guard lk(ras_lock_);
      ras_stop_ = true;
    }
    ras_stop_event_->set();
    g1::StopWorkerThread(ras_thread_);
  }
  // After the thread has stopped, so that it cannot take the role back; the next instance of
  // this drawer that waits for the role gets it.
  ras_watcher_.Close();
  if (link_) link_->Close();
  messages_.reset();
  link_.reset();
  {
    std::lock_guard lk(state_lock_);
    state_ = kStateClosed;
  }
  device_enabled_ = false;
  co_.TraceId = -2;
  co_.OnTraceSave = nullptr;
  co_.DestroyWindow();
  queue_.SetClosing(false);
  claim_.reset();
  power_fail_.reset();
  drawer_opened_.reset();
  drawer_closed_.reset();
  power_watch_wake_.reset();
  ras_stop_event_.reset();
  ras_watched_.reset();
  ras_open_event_.reset();
  {
    int32_t* handles[] = {&trace_id_};
    trace_.Close(1, handles);
  }
  if (ras_.IsOpen()) ras_.Close();
}

// ------------------------------------------------------------------------------------------
// ClaimDevice / ReleaseDevice

int32_t CDrawerCore::ClaimDevice(int32_t timeout) {
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (claimed_) return SetResultCode(opos::kSuccess);
  psync::Waitable* also[] = {power_fail_.get()};
  const psync::WaitResult w = claim_->wait(static_cast<uint32_t>(timeout), also);
  // A free claim wins over the power-fail event; a claim whose holder died is ours all the same.
  if (w.acquired() && w.index == 0) {
    claimed_ = true;
    {
      BStr none;
      BuildStatistics(none, nullptr);
    }
    StartSaver();
    return SetResultCode(opos::kSuccess);
  }
  if (w.acquired()) return SetResultCode(kNoHardware);
  return SetResultCode(kTimeout);
}

int32_t CDrawerCore::ReleaseDevice() {
  {
    BStr none;
    BuildStatistics(none, nullptr);
  }
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kIllegal);
  // The saver belongs to the claim: the next claim starts a fresh one.
  StopSaver();
  claim_->release();
  claimed_ = false;
  return SetResultCode(opos::kSuccess);
}

bool CDrawerCore::ClaimedElsewhere() {
  if (claimed_ || !claim_) return false;
  const psync::WaitResult w = claim_->wait(0);
  if (w.status == psync::WaitStatus::Timeout) return true;
  if (w.acquired()) claim_->release();
  return false;
}

// ------------------------------------------------------------------------------------------
// CheckHealth / DirectIO

int32_t CDrawerCore::CheckHealth(int32_t level) {
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (!device_enabled_) return SetResultCode(kDisabled);
  if (ClaimedElsewhere()) return SetResultCode(kClaimed);
  const auto text = [this](const char* t) {
    std::lock_guard lk(health_lock_);
    check_health_text_ = t;
  };
  switch (level) {
    case 1:
      text("Internal HCheck: Successful");
      return SetResultCode(opos::kSuccess);
    case 2: {
      const uint32_t r = ExternalCheck();
      text(r == 0 ? "External HCheck: Successful, CD Opened" : "External HCheck: Failed, See ResultCode");
      return SetResultCode(static_cast<int32_t>(r));
    }
    case 3:
      text("Interactive HCheck: Not Supported");
      return SetResultCode(kIllegal);
    default:
      return SetResultCode(kIllegal);
  }
}

uint32_t CDrawerCore::SendOpen() {
  const char command[3] = {'\x1B', '\x09', static_cast<char>(drawer_index_)};
  return link_->SendCommand(std::string_view(command, 3));
}

uint32_t CDrawerCore::ExternalCheck() {
  uint32_t r = SendOpen();
  if (r == kOposETimeout) return r;
  if (r == kOposEExtended) result_code_extended_ = link_->ResultCodeExtended();
  if (settings_.HardReset_Total > 0) {
    r = messages_->HardReset(2);
    if (drawer_opened_flag_ == 1)
      QueueStatus(1);
    else if (r == 0)
      r = SendOpen();
  }
  return r;
}

int32_t CDrawerCore::DirectIO(int32_t command, int32_t* data, BStr* string) {
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (command >= 110 && command <= 115) {
    const int32_t rc = ras_.DirectIO(command, data, string, binary_conversion_);
    result_code_extended_ = ras_.ExtendedResult();
    return SetResultCode(rc);
  }
  return SetResultCode(kIllegal);
}

// ------------------------------------------------------------------------------------------
// OpenDrawer / WaitForDrawerClose

int32_t CDrawerCore::OpenDrawer() {
  result_code_extended_ = 0;
  if (!device_enabled_) return SetResultCode(kDisabled);
  if (!claimed_ && ClaimedElsewhere()) return SetResultCode(kClaimed);
  const bool can_reset = settings_.HardReset_Total > 0;
  const auto after_reset = [this] {
    if (drawer_opened_flag_ == 1) QueueStatus(1);
  };
  int32_t result = kFailure;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    drawer_opened_->reset();
    waiting_ = true;
    const uint32_t sent = SendOpen();
    if (sent == kOposETimeout) {
      waiting_ = false;
      Report(kMsgTimeout, 2, Step("to sned command for drawer open", "ドロワーオープンコマンドの送信"));
      ++failed_open_count_;
      return SetResultCode(kTimeout);
    }
    if (sent != 0) {
      waiting_ = false;
      if (sent == kOposEExtended) result_code_extended_ = link_->ResultCodeExtended();
      if (attempt == 1 && can_reset) {
        const uint32_t reset = messages_->HardReset(2);
        if (reset != 0) {
          ++failed_open_count_;
          return SetResultCode(static_cast<int32_t>(reset));
        }
        after_reset();
        continue;
      }
      return SetResultCode(static_cast<int32_t>(sent));
    }
    if (drawer_opened_flag_ == 1) {
      waiting_ = false;
      ++good_open_count_;
      return SetResultCode(opos::kSuccess);
    }
    psync::Waitable* objects[] = {drawer_opened_.get(), power_fail_.get()};
    const psync::WaitResult w = psync::wait_any(objects, open_drawer_timeout_);
    waiting_ = false;
    if (w.acquired() && w.index == 0) {
      ++good_open_count_;
      return SetResultCode(opos::kSuccess);
    }
    if (w.acquired()) {
      Report(kMsgPortStepFailed, 1, Step("Opening Drawer", "停電によるドロワーオープン"));
      ++failed_open_count_;
      return SetResultCode(kFailure);
    }
    Report(kMsgPortStepFailed, 1, Step("Opening Drawer", "ドロワーオープン"));
    result = kFailure;
    if (!can_reset) {
      ++failed_open_count_;
      return SetResultCode(result);
    }
    if (attempt == 1) {
      const uint32_t reset = messages_->HardReset(2);
      if (reset != 0) {
        ++failed_open_count_;
        return SetResultCode(static_cast<int32_t>(reset));
      }
      after_reset();
    } else {
      // The retry after the reset failed too: that is one failed open.
      ++failed_open_count_;
    }
  }
  return SetResultCode(result);
}

int32_t CDrawerCore::WaitForDrawerClose(int32_t beep_timeout, int32_t frequency, int32_t duration, int32_t delay) {
  result_code_extended_ = 0;
  if (!device_enabled_) return SetResultCode(kDisabled);
  if (!claimed_ && ClaimedElsewhere()) return SetResultCode(kClaimed);
  if (cap_status_ == 0 || drawer_opened_flag_ == 0) return SetResultCode(opos::kSuccess);
  drawer_closed_->reset();
  waiting_ = true;
  // A close reported between the look above and the reset is not lost.
  if (drawer_opened_flag_ == 0) drawer_closed_->set();
  uint32_t timeout = static_cast<uint32_t>(beep_timeout);
  psync::WaitResult w;
  for (;;) {
    psync::Waitable* objects[] = {drawer_closed_.get(), power_fail_.get()};
    w = psync::wait_any(objects, timeout);
    if (w.status != psync::WaitStatus::Timeout) break;
    platform::sound::Beep(static_cast<uint32_t>(frequency), static_cast<uint32_t>(duration));
    timeout = static_cast<uint32_t>(delay);
    // Without a delay and a beep that takes no time the loop would spin on the CPU.
    if (timeout == 0 && duration <= 0) timeout = kMinBeepCycleMs;
  }
  waiting_ = false;
  platform::sound::Beep(0, 0);
  const bool closed = w.acquired() && w.index == 0 && drawer_opened_flag_ == 0;
  return SetResultCode(closed ? opos::kSuccess : kFailure);
}

// ------------------------------------------------------------------------------------------
// The link's call-backs (input thread)

void CDrawerCore::TakeOver() {
  if (!link_) return;
  int32_t flag = 0;
  {
    NamedLock lock(link_->OpenStatusMutex());
    flag = static_cast<int32_t>(link_->shared().get(kOpenFlags[drawer_index_ == 0 ? 0 : 1]) != 0);
  }
  if (flag == drawer_opened_flag_) {
    platform::clock::sleep_ms(10);
    return;
  }
  drawer_opened_flag_ = flag;
  if (waiting_) {
    if (flag == 0)
      drawer_closed_->set();
    else
      drawer_opened_->set();
  }
  QueueStatus(flag);
}

void CDrawerCore::DumpSwitch() {
  // The trace-save command runs on the Control Object's thread; the link stops this thread with
  // a pumping loop, so the send cannot deadlock with a close there.
  const platform::window::Hwnd window = co_.Window();
  platform::window::send(window, platform::window::WM_COMMAND, g1::CDllToCO::ID_SO_TRACE_SAVE, 0);
}

// ------------------------------------------------------------------------------------------
// Threads

uint32_t CDrawerCore::PowerWatchMain() {
  for (;;) {
    {
      std::lock_guard lk(power_watch_lock_);
      if (power_watch_stop_) return 0;
    }
    const bool set = IsSet(power_fail_.get());
    if (device_enabled_) {
      int32_t now = power_state_;
      if (set && now == kPowerOnline)
        now = kPowerOffOffline;
      else if (!set && now == kPowerOffOffline)
        now = kPowerOnline;
      if (now != power_state_) {
        power_state_ = now;
        if (power_notify_ == 1) QueueStatus(now);
      }
    }
    if (set) {
      // The end of a power failure has no event of its own: it is looked at every 100 ms.
      power_watch_wake_->wait(100);
    } else {
      // While the power is good only the event itself can change anything: block on it.
      psync::Waitable* objects[] = {power_fail_.get(), power_watch_wake_.get()};
      psync::wait_any(objects, psync::kInfinite);
    }
  }
}

uint32_t CDrawerCore::RasMain() {
  const auto stopping = [this] {
    std::lock_guard lk(ras_lock_);
    return ras_stop_;
  };
  while (!stopping()) {
    if (!ras_watcher_.Held()) {
      psync::Waitable* also[] = {ras_stop_event_.get()};
      ras_watcher_.Wait(also);
      continue;
    }
    psync::Waitable* objects[] = {ras_stop_event_.get(), ras_open_event_.get()};
    const psync::WaitResult w = psync::wait_any(objects, psync::kInfinite);
    if (stopping()) break;
    if (w.acquired() && w.index == 1) {
      ras_open_event_->reset();
      ras_.IncCounter(0);
    }
  }
  return 0;
}

// ------------------------------------------------------------------------------------------
// Statistics

int32_t CDrawerCore::RetrieveStatistics(BStr* statistics) {
  BStr request = statistics ? *statistics : BStr();
  return SetResultCode(BuildStatistics(request, statistics));
}

int32_t CDrawerCore::BuildStatistics(const BStr& request, BStr* out) {
  std::lock_guard lk(stats_lock_);
  if (!opened_ && !closing_) return kClosed;
  if (!link_) return kClosed;
  if (ClaimedElsewhere()) return kClaimed;
  std::string install = "N/A";
  {
    reg::CRegUty key;
    if (key.Open(reg::local_machine(), device_key_, reg::kKeyRead) == 0) {
      auto v = key.ReadString("InstallDate");
      if (v && !v->empty()) install = *v;
    }
  }
  std::string port = settings_.Port;
  if (port.rfind("\\\\.\\", 0) == 0) port.erase(0, 4);
  const std::string interface = g1::GetSerialInterfaceName(port);
  char firmware[16];
  std::snprintf(firmware, sizeof firmware, "%4X", static_cast<unsigned>(link_->shared().firmware_version()));
  std::array<char, 1024> names{};
  g1::CopyBstrToChars(request, names.data(), 511);
  const std::string statistics = "HoursPoweredCount,N/A,CommunicationErrorCount,N/A,DrawerGoodOpenCount," +
                                 std::to_string(static_cast<uint32_t>(good_open_count_.load())) +
                                 ",DrawerFailedOpenCount," +
                                 std::to_string(static_cast<uint32_t>(failed_open_count_.load())) + ",";
  const std::string equipment =
      std::string("1.10,CashDrawer,Talmaro,N/A,N/A,N/A,") + firmware + "," + interface + "," + install + ",";
  BStr document = g1::BuildStatisticsXml(names.data(), statistics, "", equipment, device_key_);
  if (out) *out = std::move(document);
  return opos::kSuccess;
}

void CDrawerCore::StartSaver() {
  std::lock_guard lk(saver_lock_);
  if (saver_) return;
  ObjectOpener open;
  open.event(saver_stop_, "");
  if (open.error != 0) return;
  saver_ = std::make_unique<platform::thread::Thread>([this] { return SaverMain(); });
  saver_->resume();
}

void CDrawerCore::StopSaver() {
  std::lock_guard lk(saver_lock_);
  if (!saver_) return;
  saver_stop_->set();
  g1::StopWorkerThread(saver_);
  saver_stop_.reset();
}

uint32_t CDrawerCore::SaverMain() {
  int32_t minutes = 0;
  while (!saver_stop_->wait(kSaverPeriodMs).acquired()) {
    int32_t every = 0;
    {
      reg::CRegUty key;
      if (key.Open(reg::local_machine(), device_key_, reg::kKeyRead) == 0) every = key.ReadLong("StatsUpdateMinutes");
    }
    int32_t state = kStateClosed;
    {
      std::lock_guard lk(state_lock_);
      state = state_;
    }
    if (every == 0) {
      minutes = 0;
      continue;
    }
    if (state != kStateIdle) continue;
    if (++minutes >= every) {
      BStr none;
      BuildStatistics(none, nullptr);
      minutes = 0;
    }
  }
  return 0;
}

}  // namespace opos::tqkcbso
