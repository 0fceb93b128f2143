#include "so/TqKCBSO/psu.h"

#include <array>
#include <span>
#include <vector>

#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/codepage/codepage.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "platform/window/window.h"
#include "so/TqKCBSO/kcb_settings.h"
#include "so/TqKCBSO/messages.h"

namespace opos::tqkcbso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace g1 = opos::gen1;

namespace {

constexpr const char* kDeviceClassKey = "TqPowerSupplyUnit";
constexpr const char* kDeviceDescription = "Orvanta 7300 Talmaro KCB Power Supply Unit";
constexpr const char* kDeviceNameText = "Talmaro KCB Power Supply Unit";
constexpr const char* kServiceObjectDescription =
    "Talmaro KCB Power Supply Unit Service Object for the Orvanta control board";

constexpr std::string_view kCounterNames[kPsuCounters] = {
    "TotalBatteryDriveTime       ", "ACPowerFailCount            ", "MainBatteryAlarmCount       ",
    "LithiumBatteryAlarmCount    ", "FANAlarmCount               ", "ChargeErrorCount            ",
    "CPUFANAlarmCount            ", "PowerFANAlarmCount          ", "ChassisFANAlarmCount        ",
};

// The power byte bits that a claim waiting for the device gives up on.
constexpr uint32_t kClaimAbortBits = kPowerAcFail | kPowerFan;
constexpr uint32_t kSoftDumpRunning = 0x200;
constexpr uint8_t kInterruptMaskPsu = 126;

// Warning times as read: values above the limit take the fallback (a negative DWORD is above it too).
uint32_t WarningSeconds(const platform::registry::CRegUty& key, std::string_view name, uint32_t limit,
                        uint32_t fallback) {
  const uint32_t v = static_cast<uint32_t>(key.ReadLong(name));
  return v > limit ? fallback : v;
}

}  // namespace

pc::Ref<pc::Dispatch> CreatePsu() { return pc::Ref<pc::Dispatch>::adopt(new CPSU()); }

CPSU::CPSU() : CDevice({kServiceObjectVersion, kClaimable, kServiceObjectDescription}) {
  device_description_ = kDeviceDescription;
  device_name_text_ = kDeviceNameText;
}

CPSU::~CPSU() {
  if (opened_) Close();
  // A Close refused by a delivery in progress cannot stand when the object goes.
  if (opened_) {
    co_.SetEventsEnabled(false);
    queue_.SetClosing(true);
    Teardown();
  }
}

const pc::DispatchMap& CPSU::dispatch_map() const {
  // The older method names: Close, Claim and Release.
  static const pc::DispatchMap map = [] {
    std::vector<pc::Member> members = PropertyMembers();
    members.insert(members.end(), {
                                      pc::method<&CPSU::OpenService>("OpenService"),
                                      pc::method<&CPSU::Close>("Close"),
                                      pc::method<&CPSU::Claim>("Claim"),
                                      pc::method<&CPSU::Release>("Release"),
                                      pc::method<&CPSU::CheckHealth>("CheckHealth"),
                                      pc::method<&CDevice::DirectIO>("DirectIO"),
                                      pc::method<&CDevice::COFreezeEvents>("COFreezeEvents"),
                                      pc::method<&CPSU::SoftPowerOff>("SoftPowerOff"),
                                      pc::method<&CPSU::SoftDump>("SoftDump"),
                                  });
    return pc::DispatchMap(std::move(members));
  }();
  return map;
}

void CPSU::Report(int32_t level, uint32_t id, std::string step, std::string data) {
  if (!ras_.IsOpen()) return;
  std::vector<std::string> strings;
  if (!step.empty()) strings.push_back(std::move(step));
  ras_.Report(level, EventTypeOf(id), id, data, strings);
}

int32_t CPSU::EnabledAndClaimed() const {
  if (!device_enabled_) return kDisabled;
  return claimed_ ? kSuccess : kNotClaimed;
}

uint32_t CPSU::SharedValue(Shared32 field, psync::Mutex* mutex) {
  if (!link_ || !link_->IsOpen()) return 0;
  NamedLock lock(mutex);
  return link_->shared().get(field);
}

void CPSU::SetSharedValue(Shared32 field, psync::Mutex* mutex, uint32_t value) {
  if (!link_ || !link_->IsOpen()) return;
  NamedLock lock(mutex);
  link_->shared().set(field, value);
}

// ------------------------------------------------------------------------------------------
// Properties

std::optional<int32_t> CPSU::ClassPropertyNumber(int32_t index) {
  switch (index) {
    case pidx::psu::StatusMask:
      return status_mask_;
    case pidx::psu::PowerSaveMode:
      return static_cast<int32_t>(SharedValue(Shared32::PowerSaveMode, power_save_mutex_.get()));
    case pidx::psu::PowerStatus: {
      const uint32_t taken = link_ && link_->IsOpen() ? link_->shared().get(Shared32::PsuTakenStatus) : 0;
      return static_cast<int32_t>((last_reported_ | taken) & static_cast<uint32_t>(status_mask_.load()));
    }
    case pidx::psu::PowerFailWarningTime:
      return static_cast<int32_t>(SharedValue(Shared32::WarningPf, warning_pf_mutex_.get()));
    case pidx::psu::BatteryLowWarningTime:
      return static_cast<int32_t>(SharedValue(Shared32::WarningBl, warning_bl_mutex_.get()));
    case pidx::psu::FanAlarmWarningTime:
      return static_cast<int32_t>(SharedValue(Shared32::WarningFa, warning_fa_mutex_.get()));
    default:
      return std::nullopt;
  }
}

int32_t CPSU::SetDeviceEnabled(bool on) {
  result_code_extended_ = 0;
  if (on != device_enabled_) {
    device_enabled_ = on;
    co_.SetEventsEnabled(on);
  }
  queue_.Wake();
  return kSuccess;
}

// An index the class does not know is taken as set.
std::optional<int32_t> CPSU::SetClassPropertyNumber(int32_t index, int32_t value) {
  result_code_extended_ = 0;
  switch (index) {
    case pidx::psu::StatusMask: {
      if (!device_enabled_) return kDisabled;
      const bool three_fan = link_ && link_->shared().byte(kBoardKind) == kBoardKindThreeFan;
      const bool ok = three_fan ? value >= 0 && value <= 2047
                                : value >= 0 && value <= kInitialStatusMask && (value & ~kInitialStatusMask) == 0;
      if (!ok) return kIllegal;
      status_mask_ = value;
      return kSuccess;
    }
    case pidx::psu::PowerSaveMode: {
      if (const int32_t refused = EnabledAndClaimed(); refused != kSuccess) return refused;
      if (value < 0 || value > 7) return kIllegal;
      NamedLock lock(power_save_mutex_.get());
      KcbSharedData& shared = link_->shared();
      if (static_cast<uint32_t>(value) == shared.get(Shared32::PowerSaveMode)) return kSuccess;
      uint8_t s = link_->PsuSetting();
      if (value & 1) s |= 0x04;
      if (value & 2) s |= 0x20;
      if (value & 4) s |= 0x40;
      if (SendWithRetry(kcb_command(kCmdPsuSetting, s)) != kSuccess) return kFailure;
      shared.set(Shared32::PowerSaveMode, static_cast<uint32_t>(value));
      return kSuccess;
    }
    case pidx::psu::PowerFailWarningTime:
    case pidx::psu::BatteryLowWarningTime:
    case pidx::psu::FanAlarmWarningTime: {
      if (const int32_t refused = EnabledAndClaimed(); refused != kSuccess) return refused;
      if (value < 0) return kIllegal;
      if (index == pidx::psu::PowerFailWarningTime)
        SetSharedValue(Shared32::WarningPf, warning_pf_mutex_.get(), static_cast<uint32_t>(value));
      else if (index == pidx::psu::BatteryLowWarningTime)
        SetSharedValue(Shared32::WarningBl, warning_bl_mutex_.get(), static_cast<uint32_t>(value));
      else
        SetSharedValue(Shared32::WarningFa, warning_fa_mutex_.get(), static_cast<uint32_t>(value));
      return kSuccess;
    }
    default:
      return kSuccess;
  }
}

// ------------------------------------------------------------------------------------------
// OpenService / Close

void CPSU::WriteSharedSettings() {
  SetSharedValue(Shared32::WarningPf, warning_pf_mutex_.get(), power_fail_seconds_);
  SetSharedValue(Shared32::WarningFa, warning_fa_mutex_.get(), fan_seconds_);
  SetSharedValue(Shared32::WarningBl, warning_bl_mutex_.get(), battery_seconds_);
  SetSharedValue(Shared32::PowerSaveMode, power_save_mutex_.get(), 0);
}

// The new port owner's part, run by the link under "Shared CashDrawer Watched".
uint32_t CPSU::OwnerStartUp() {
  WriteSharedSettings();
  if (const uint32_t r = messages_->OwnerStartUp(); r != 0) return r;
  link_->shared().set(Shared32::PsuConfigured, 1);
  return 0;
}

// An instance that did not get the port: the status as published, and the board's first set-up
// for a power supply when no power-supply instance has made it yet.
int32_t CPSU::NonOwnerStartUp() {
  NamedLock watched(watched_mutex_.get());
  KcbSharedData& shared = link_->shared();
  auto take_status = [&] {
    NamedLock lock(&link_->PowerStatusMutex());
    last_reported_ = MergeThreeFan(shared.get(Shared32::PowerStatusWord), shared.byte(kBoardKind));
  };
  if (shared.get(Shared32::PsuConfigured) == 1) {
    take_status();
    return kSuccess;
  }
  if (shared.get(Shared32::NoPsu) == 1) {
    Report(1, MSG_KCB_NO_MESSAGE);
    return kNoHardware;
  }
  WriteSharedSettings();
  take_status();
  uint32_t r = messages_->SetPsuSetting(link_->PsuSetting());
  // The status request's reply comes as the board sends it; nobody waits for it here.
  if (r == 0) r = link_->SendCommand(kcb_command(kCmdStatusRequest, 1)) == 0 ? 0 : kOposEFailure;
  if (r == 0) r = messages_->SetInterruptMask(kInterruptMaskPsu);
  if (r != 0) {
    Report(2, MSG_KCB_FAILED, "to set 3 FAN alarm mode", Le32(r));
    return static_cast<int32_t>(r);
  }
  shared.set(Shared32::PsuConfigured, 1);
  return kSuccess;
}

int32_t CPSU::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (opened_) {
    Report(2, MSG_KCB_ERROR, "multiple open");
    return SetResultCode(kIllegal);
  }
  execute_mode_ = 1;
  last_reported_ = 1;
  device_class_ = g1::BstrToAnsi(device_class);
  device_name_ = g1::BstrToAnsi(device_name);
  const std::string device_key = std::string(kServiceOposKey) + "\\" + kDeviceClassKey + "\\" + device_name_;
  {
    platform::registry::CRegUty key;
    if (key.Open(platform::registry::local_machine(), device_key, platform::registry::kKeyRead) != 0)
      return SetResultCode(kNoExist);
    settings_ = ReadKcbSettings(key);
    fan_seconds_ = WarningSeconds(key, "Fan Alarm Warning Timer (sec)", 285, 45);
    battery_seconds_ = WarningSeconds(key, "Battery Low Warning Timer (sec)", 285, 45);
    power_fail_seconds_ = WarningSeconds(key, "Power Fail Warning Timer (sec)", 720, 300);
  }
  execute_mode_ = ReadExecuteMode(platform::registry::local_machine());
  const bool japanese = platform::codepage::ansi_code_page() == 932;
  // Shift JIS "power supply" under code page 932.
  const std::string description = japanese ? "\x93\x64\x8C\xB9" : "Power Handler";
  if (ras_.Open(device_class_, device_name_, description, settings_.Port, kEventSource, "", kPsuCounters, kCounterNames,
                kEventSource) != 0)
    return SetResultCode(kFailure);
  if (!co_.Open(control, g1::CDllToCO::kNoDataMask, device_name_)) {
    Report(2, MSG_KCB_FAILED, "to connect CO");
    ras_.Close();
    return SetResultCode(kNoService);
  }

  OpenTrace(kDeviceClassKey, settings_.Trace_Enable, settings_.Trace_Tick);

  ObjectOpener open;
  open.claim(claim_, "Orvanta Power Claimed");
  open.mutex(watched_mutex_, "Shared CashDrawer Watched");
  open.mutex(power_save_mutex_, "Shared Power PowerSaveMode");
  open.mutex(ras_watched_mutex_, "Orvanta RAS Power Update Watched");
  open.mutex(dump_mutex_, "Talmaro KCB DUMP");
  open.mutex(warning_pf_mutex_, "Shared Power WarningTimeoutPF");
  open.mutex(warning_bl_mutex_, "Shared Power WarningTimeoutBL");
  open.mutex(warning_fa_mutex_, "Shared Power WarningTimeoutFA");
  open.mutex(queue_mutex_, "Orvanta RAS Power Event Queue");
  open.event(ras_change_event_, "Orvanta RAS Power Change Event");
  open.event(claim_abort_, "");
  open.event(ras_stop_event_, "");
  section_ = std::move(KcbSharedData::open().object);
  if (open.error != 0 || !section_) {
    Teardown();
    return SetResultCode(kFailure);
  }
  state_ = kStateIdle;
  status_mask_ = kInitialStatusMask;
  claimed_ = false;
  device_enabled_ = false;
  result_code_extended_ = 0;
  queue_.SetFreezeEvents(false);

  KcbLink::Options o;
  o.kind = KcbClass::Psu;
  o.settings = settings_;
  o.log = [this](const KcbLogEntry& e) { Report(e.level, e.id, e.step, e.data); };
  o.on_dump_switch = [this] { DumpSwitch(); };
  o.initialising = [this] { return messages_ && messages_->Initialising(); };
  o.owner_start_up = [this](KcbLink&) { return OwnerStartUp(); };
  o.on_take_over = [this](KcbLink&) { TakeOver(); };
  link_ = std::make_unique<KcbLink>(std::move(o));
  messages_ = std::make_unique<KcbMessages>(*link_, execute_mode_);
  if (const uint32_t r = link_->Open(); r != 0) {
    Teardown();
    // The board's own answers (107, 111) stand; a system error of the port or a named object is a failure.
    return SetResultCode(r == kOposENoHardware || r == kOposEFailure ? static_cast<int32_t>(r) : kFailure);
  }

  if (!queue_.Start()) {
    Report(2, MSG_KCB_FAILED, "to create Event thread");
    Teardown();
    return SetResultCode(kFailure);
  }
  if (watcher_.Open("Talmaro KCB RAS Power Watcher", *section_, Shared32::PowerRasWatcher, *ras_watched_mutex_) != 0) {
    Teardown();
    return SetResultCode(kFailure);
  }
  watcher_.TryTake();
  ras_stop_ = false;
  ras_thread_ =
      std::make_unique<platform::thread::Thread>([this] { return RasMain(); }, platform::thread::Priority::Highest);
  ras_thread_->resume();

  if (!link_->IsOwner()) {
    // Under "Shared CashDrawer Watched"; a failure closes the instance once it is released.
    const int32_t r = NonOwnerStartUp();
    if (r != kSuccess) {
      Teardown();
      return SetResultCode(r);
    }
  }

  opened_ = true;
  BindTraceToDelivery();
  return SetResultCode(kSuccess);
}

int32_t CPSU::Close() {
  if (!opened_) return SetResultCode(kClosed);
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  co_.SetEventsEnabled(false);
  closing_ = true;
  queue_.SetClosing(true);
  if (claimed_) Release();
  device_enabled_ = false;
  Teardown();
  return SetResultCode(kSuccess);
}

void CPSU::Teardown() {
  co_.Detach();
  queue_.Stop();
  // The link stops its input thread first (a send of the dump switch to this thread's window
  // is served while it waits), then hands the port over when this instance owns it.
  if (link_) link_->Close();
  // The thread stops before the watcher role goes: a thread still running could take the role
  // back the moment it is given up and keep it after its end.
  if (ras_thread_) {
    {
      std::lock_guard lk(ras_lock_);
      ras_stop_ = true;
    }
    if (ras_stop_event_) ras_stop_event_->set();
    g1::StopWorkerThread(ras_thread_);
  }
  // Another instance's RAS thread, waiting for the role, takes it over.
  watcher_.Close();
  messages_.reset();
  link_.reset();
  section_.reset();
  queue_.SetClosing(false);
  CloseDelivery();
  if (claim_ && claimed_) claim_->release();
  claimed_ = false;
  device_enabled_ = false;
  claim_.reset();
  watched_mutex_.reset();
  power_save_mutex_.reset();
  ras_watched_mutex_.reset();
  dump_mutex_.reset();
  warning_pf_mutex_.reset();
  warning_bl_mutex_.reset();
  warning_fa_mutex_.reset();
  queue_mutex_.reset();
  ras_change_event_.reset();
  claim_abort_.reset();
  ras_stop_event_.reset();
  state_ = kStateClosed;
  opened_ = false;
  closing_ = false;
  CloseTrace();
  if (ras_.IsOpen()) ras_.Close();
}

// ------------------------------------------------------------------------------------------
// Claim / Release

int32_t CPSU::Claim(int32_t timeout) {
  // Before OpenService there is no claim mutex to wait for.
  if (!claim_ || !claim_abort_) return SetResultCode(kClosed);
  if (claimed_) return SetResultCode(kSuccess);
  // Reset before the flag goes up, so that an abort the take-over sets meanwhile is kept.
  claim_abort_->reset();
  claim_pending_ = true;
  psync::Waitable* also[] = {claim_abort_.get()};
  const psync::WaitResult w = claim_->wait(static_cast<uint32_t>(timeout), also);
  claim_pending_ = false;
  if (w.acquired() && w.index == 0) {
    // Abandoned by a holder that died: the claim is ours all the same.
    claimed_ = true;
    return SetResultCode(kSuccess);
  }
  if (w.status == psync::WaitStatus::Timeout) {
    Report(2, MSG_KCB_TIMEOUT, "to get claim");
    return SetResultCode(kTimeout);
  }
  if (w.acquired() && w.index == 1) {
    Report(2, MSG_KCB_FAILED, "Power");
    return SetResultCode(kFailure);
  }
  Report(2, MSG_KCB_FAILED, "to get claim");
  return SetResultCode(kFailure);
}

int32_t CPSU::Release() {
  if (!claimed_ || !claim_) return SetResultCode(kIllegal);
  claim_->release();
  claimed_ = false;
  return SetResultCode(kSuccess);
}

// ------------------------------------------------------------------------------------------
// CheckHealth, DirectIO, freeze

int32_t CPSU::CheckHealth(int32_t level) {
  result_code_extended_ = 0;
  if (!device_enabled_) return SetResultCode(kDisabled);
  if (ClaimedElsewhere()) return SetResultCode(kClaimed);
  switch (level) {
    case kHealthInternal:
      SetCheckHealthText("Internal HCheck: Successful");
      return SetResultCode(kSuccess);
    default:
      return HealthCheckNotSupported(level);
  }
}

int32_t CPSU::ClassDirectIO(int32_t command, int32_t*, BStr* string) {
  return command == 0 ? SilentSoftDump(string) : kIllegal;
}

int32_t CPSU::SilentSoftDump(const BStr* string) {
  std::optional<std::string> text;
  if (string) text = g1::BstrToAnsi(*string);
  const std::optional<int32_t> r = g1::CTqTrace::SaveCore(text ? std::optional<std::string_view>(*text) : std::nullopt);
  if (!r) return kIllegal;
  return *r == 0 ? kSuccess : kFailure;
}

// ------------------------------------------------------------------------------------------
// SoftPowerOff / SoftDump

int32_t CPSU::SendWithRetry(const std::string& command) {
  uint32_t r = link_->SendCommand(command);
  if (r != 0 && settings_.HardReset_Total > 0) {
    r = messages_->HardReset(2);
    if (r == 0) r = link_->SendCommand(command);
  }
  if (r == kOposEExtended) result_code_extended_ = link_->ResultCodeExtended();
  return static_cast<int32_t>(r);
}

int32_t CPSU::SoftPowerOff(int32_t delay) {
  result_code_extended_ = 0;
  if (const int32_t refused = EnabledAndClaimed(); refused != kSuccess) return SetResultCode(refused);
  // The board holds the delay in one byte of tens of seconds: a longer one would wrap round to a
  // short delay, or to none, and power the terminal off early.
  if (delay < 0 || delay > kMaxPowerOffDelay) return SetResultCode(kIllegal);
  std::string command;
  if (delay == 0) {
    command = kcb_command(kCmdPsuSetting, static_cast<uint8_t>(link_->PsuSetting() | 0x02));
  } else {
    const int64_t tens = (static_cast<int64_t>(delay) + 9) / 10;
    command = kcb_command(kCmdSoftPowerOff, static_cast<uint8_t>(tens));
  }
  return SetResultCode(SendWithRetry(command));
}

int32_t CPSU::SoftDump() {
  result_code_extended_ = 0;
  if (!device_enabled_) return SetResultCode(kDisabled);
  NamedLock dump(dump_mutex_.get());
  KcbSharedData& shared = link_->shared();
  {
    NamedLock lock(&link_->PowerStatusMutex());
    shared.set(Shared32::PowerStatusWord, shared.get(Shared32::PowerStatusWord) | kSoftDumpRunning);
  }
  int32_t rc = kFailure;
  if (trace_.FileSave() == 0) {
    Report(2, MSG_KCB_SOFT_DUMP);
    rc = kSuccess;
  }
  {
    NamedLock lock(&link_->PowerStatusMutex());
    shared.set(Shared32::PowerStatusWord, shared.get(Shared32::PowerStatusWord) & ~kSoftDumpRunning);
  }
  return SetResultCode(rc);
}

// ------------------------------------------------------------------------------------------
// The power status take-over and the dump switch (the link's input thread)

void CPSU::TakeOver() {
  KcbSharedData& shared = link_->shared();
  uint32_t word = 0;
  {
    NamedLock lock(&link_->PowerStatusMutex());
    word = MergeThreeFan(shared.get(Shared32::PowerStatusWord), shared.byte(kBoardKind));
  }
  // A reply that a request waits for ends the request; it is not an event of its own.
  if (shared.get(Shared32::ReplyAwaited) == 1 && link_->ResponseReceivedEvent().wait(0).acquired()) {
    shared.set(Shared32::ReplyAwaited, 0);
    link_->ResponseReceivedEvent().set();
    last_reported_ = word & static_cast<uint32_t>(status_mask_.load());
    return;
  }
  if (claim_pending_ && (word & kClaimAbortBits) != 0 && claim_abort_) claim_abort_->set();
  shared.set(Shared32::PsuTakenStatus, word);
  const uint32_t masked = word & static_cast<uint32_t>(status_mask_.load());
  if (masked == last_reported_) return;
  last_reported_ = masked;
  if (device_enabled_) QueueStatusUpdate(static_cast<int32_t>(masked));
}

void CPSU::DumpSwitch() {
  const platform::window::Hwnd window = co_.Window();
  if (!window) return;
  // The send is served only while the Control Object's thread pumps. A thread held elsewhere (a
  // Claim waiting without limit) must not stop the owner reading the board for every process, so
  // the send gives up after a bound.
  (void)platform::window::send(window, platform::window::WM_COMMAND, g1::CDllToCO::ID_SO_TRACE_SAVE, 0,
                               kDumpSendTimeoutMs);
}

// ------------------------------------------------------------------------------------------
// The power RAS update thread

void CPSU::AddBatteryDriveTime() {
  KcbSharedData& shared = *section_;
  const uint32_t start = shared.get(Shared32::AcFailTick);
  if (start == 0) return;
  const uint32_t seconds = platform::clock::ticks_between(start, platform::clock::tick_count()) / 1000;
  ras_.AddCounter(kTotalBatteryDriveTime, static_cast<int32_t>(seconds));
  shared.set(Shared32::AcFailTick, 0);
}

void CPSU::HandlePowerEvent(const PowerEvent& event) {
  const std::string data(reinterpret_cast<const char*>(event.status.data()), event.status.size());
  auto report = [&](uint32_t id, int32_t counter) {
    if (counter >= 0) ras_.IncCounter(counter);
    Report(id >> 30 == 1 ? 2 : 1, id, {}, data);
  };
  switch (event.code) {
    case kPowerEventCpuFan:
      report(MSG_KCB_CPU_FAN_ALARM, kCPUFANAlarmCount);
      break;
    case kPowerEventFan:
      report(MSG_KCB_FAN_ALARM, kFANAlarmCount);
      break;
    case kPowerEventDumpSwitch:
      report(MSG_KCB_DUMP_SWITCH, -1);
      break;
    case kPowerEventAcFail: {
      uint32_t now = platform::clock::tick_count();
      // 0 means "on AC power": a failure at tick 0 is recorded a millisecond later.
      if (now == 0) now = 1;
      section_->set(Shared32::AcFailTick, now);
      report(MSG_KCB_POWER_FAIL, kACPowerFailCount);
      break;
    }
    case kPowerEventAcReturn:
      AddBatteryDriveTime();
      break;
    case kPowerEventBatteryLow:
      report(MSG_KCB_LOW_BATTERY, kMainBatteryAlarmCount);
      break;
    case kPowerEventCmosBatteryLow:
      report(MSG_KCB_LOW_CMOS_BATTERY, kLithiumBatteryAlarmCount);
      break;
    case kPowerEventChargeError:
      report(MSG_KCB_CHARGE_LOW, kChargeErrorCount);
      break;
    case kPowerEventChassisFan:
      report(MSG_KCB_CHASSIS_FAN_ALARM, kChassisFANAlarmCount);
      break;
    case kPowerEventWarningExpired:
      Report(1, MSG_KCB_SHUTDOWN);
      break;
    case kPowerEventPowerFan:
      report(MSG_KCB_POWER_FAN_ALARM, kPowerFANAlarmCount);
      break;
    default:
      break;
  }
}

uint32_t CPSU::RasMain() {
  auto stopping = [&] {
    std::lock_guard lk(ras_lock_);
    return ras_stop_;
  };
  watcher_.Run(*ras_stop_event_, *ras_change_event_, stopping, [this] {
    NamedLock lock(queue_mutex_.get());
    while (const std::optional<PowerEvent> e = GetPowerEvent(*section_)) HandlePowerEvent(*e);
  });
  // The watcher counts the time on battery up to its end.
  if (watcher_.Held()) AddBatteryDriveTime();
  return 0;
}

}  // namespace opos::tqkcbso
