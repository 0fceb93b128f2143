#include "so/TqKCBSO/drawer.h"

#include <cstdlib>

#include "framework/gen1/core/so_module.h"
#include "opos/cash_drawer.h"
#include "opos/opos.h"
#include "platform/codepage/codepage.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "so/TqKCBSO/kcb_settings.h"
#include "so/TqKCBSO/messages.h"

namespace opos::tqkcbso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace reg = platform::registry;
namespace g1 = opos::gen1;

namespace {

constexpr const char* kClaimNames[2] = {"Orvanta CashDrawer Claimed", "Orvanta CashDrawer2 Claimed"};
constexpr const char* kRasWatchedNames[2] = {"Orvanta RAS CD1 Update Watched", "Orvanta RAS CD2 Update Watched"};
constexpr const char* kRasWatcherClaimNames[2] = {"Talmaro KCB RAS CD1 Watcher", "Talmaro KCB RAS CD2 Watcher"};
constexpr const char* kRasOpenEventNames[2] = {"Orvanta RAS CD1 Open Event", "Orvanta RAS CD2 Open Event"};
constexpr Shared32 kRasWatcherFlags[2] = {Shared32::Drawer1RasWatcher, Shared32::Drawer2RasWatcher};

constexpr std::string_view kCounterNames[1] = {"DrawerOpenCount             "};
static_assert(kCounterNames[0].size() == g1::CTqRAS::kCounterNameLength);

}  // namespace

CCashDrawerBase::CCashDrawerBase(int drawer_index, const char* device_name)
    : CDevice({kServiceObjectVersion, kClaimable | kStandardProperties,
               "OPOS CashDrawer Service Object for the Talmaro KCB control board"}),
      drawer_index_(drawer_index) {
  device_description_ = "Orvanta Talmaro KCB CashDrawer";
  device_name_text_ = device_name;
}

CCashDrawerBase::~CCashDrawerBase() {
  if (opened_) CloseService();
}

const pc::DispatchMap& CCashDrawerBase::dispatch_map() const {
  static const pc::DispatchMap map =
      StandardDispatchMap<CCashDrawerBase>({pc::method<&CCashDrawerBase::OpenDrawer>("OpenDrawer"),
                                            pc::method<&CCashDrawerBase::WaitForDrawerClose>("WaitForDrawerClose")});
  return map;
}

// ------------------------------------------------------------------------------------------
// Properties

std::optional<int32_t> CCashDrawerBase::ClassPropertyNumber(int32_t index) {
  switch (index) {
    case pidx::cash::DrawerOpened:
      return drawer_opened_flag_;
    case pidx::cash::CapStatus:
      return cap_status_;
    case pidx::cash::CapStatusMultiDrawerDetect:
      return 1;
    default:
      return std::nullopt;
  }
}

int32_t CCashDrawerBase::SetDeviceEnabled(bool on) {
  // The events go through the Control Object window, which exists only while open.
  if (!opened_) return kClosed;
  if (on == device_enabled_) {
    queue_.Wake();
    return kSuccess;
  }
  device_enabled_ = on;
  co_.SetEventsEnabled(on);
  queue_.Wake();
  PowerStateAfterEnable();
  return kSuccess;
}

void CCashDrawerBase::QueueStatus(int32_t status) {
  if (device_enabled_) QueueStatusUpdate(status);
}

std::string CCashDrawerBase::Step(const char* english, const char* japanese_utf8) const {
  if (language_ != 0) return english;
  return platform::codepage::from_utf16(platform::codepage::utf8_to_utf16(japanese_utf8), 932).bytes;
}

void CCashDrawerBase::Report(uint32_t id, uint16_t level, const std::string& step, std::string data) {
  if (!ras_.IsOpen()) return;
  std::vector<std::string> strings;
  if (!step.empty()) strings.push_back(step);
  ras_.Report(level, EventTypeOf(id), id, data, strings);
}

// ------------------------------------------------------------------------------------------
// OpenService / CloseService

int32_t CCashDrawerBase::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (opened_) return SetResultCode(kIllegal);
  drawer_opened_flag_ = 0;

  device_class_ = g1::BstrToAnsi(device_class);
  device_name_ = g1::BstrToAnsi(device_name);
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
  OpenTrace("CashDrawer", settings_.Trace_Enable, settings_.Trace_Tick);

  const int d = drawer_index_ == 0 ? 0 : 1;
  ObjectOpener open;
  open.event(drawer_opened_, "");
  open.event(drawer_closed_, "");
  open.event(power_watch_wake_, "");
  open.event(ras_stop_event_, "");
  open.claim(claim_, kClaimNames[d]);
  open.event(power_fail_, g1::kPowerFailEventName);
  open.mutex(ras_watched_, kRasWatchedNames[d]);
  open.event(ras_open_event_, kRasOpenEventNames[d]);
  if (open.error != 0) {
    Teardown();
    return SetResultCode(kFailure);
  }
  state_ = kStateIdle;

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
  ResetCommonProperties();
  opened_ = true;
  BindTraceToDelivery();
  LoadOpenCounts();
  return SetResultCode(kSuccess);
}

void CCashDrawerBase::LoadOpenCounts() {
  good_open_count_ = 0;
  failed_open_count_ = 0;
  reg::CRegUty stat;
  if (stat.Open(reg::local_machine(), device_key_ + "\\Stat", reg::kKeyRead) != 0) return;
  if (auto v = stat.ReadString("DrawerGoodOpenCount")) good_open_count_ = static_cast<int32_t>(std::atol(v->c_str()));
  if (auto v = stat.ReadString("DrawerFailedOpenCount"))
    failed_open_count_ = static_cast<int32_t>(std::atol(v->c_str()));
}

int32_t CCashDrawerBase::CloseService() {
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
  if (device_enabled_) SetDeviceEnabled(false);
  co_.Detach();
  Teardown();
  opened_ = false;
  closing_ = false;
  return SetResultCode(kSuccess);
}

void CCashDrawerBase::Teardown() {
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
  state_ = kStateClosed;
  device_enabled_ = false;
  CloseDelivery();
  queue_.SetClosing(false);
  claim_.reset();
  power_fail_.reset();
  drawer_opened_.reset();
  drawer_closed_.reset();
  power_watch_wake_.reset();
  ras_stop_event_.reset();
  ras_watched_.reset();
  ras_open_event_.reset();
  CloseTrace();
  if (ras_.IsOpen()) ras_.Close();
}

// ------------------------------------------------------------------------------------------
// ClaimDevice / ReleaseDevice

int32_t CCashDrawerBase::ClaimDevice(int32_t timeout) {
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (claimed_) return SetResultCode(kSuccess);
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
    return SetResultCode(kSuccess);
  }
  if (w.acquired()) return SetResultCode(kNoHardware);
  return SetResultCode(kTimeout);
}

int32_t CCashDrawerBase::ReleaseDevice() {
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
  return SetResultCode(kSuccess);
}

}  // namespace opos::tqkcbso
