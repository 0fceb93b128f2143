#include "so/TqKlkSO/keylock.h"

#include <cstdio>

#include "framework/gen1/core/so_module.h"
#include "opos/keylock.h"
#include "opos/opos.h"
#include "platform/codepage/codepage.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/registry.h"
#include "so/TqKlkSO/messages.h"
#include "so/common/wedge_keyboard/kbd_statistics.h"

namespace opos::tqklkso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace g1 = opos::gen1;
namespace kcmd = opos::tqkbdcmd;

namespace {

kcmd::KbdCmdOptions CommandOptions() {
  kcmd::KbdCmdOptions o;
  o.variant = kcmd::KbdCmdVariant::Keylock;
  return o;
}

}  // namespace

CKeylock::CKeylock()
    : CDevice({kServiceObjectVersion, kStandardProperties | kPowerNotifyOffWithoutReporting,
               "OPOS Keylock Service Object, Orvanta Talmaro PS/2 POS keyboard"}),
      cmd_(CommandOptions()) {
  device_description_ = "Orvanta, K6175KB Talmaro Keylock";
  device_name_text_ = "Talmaro Keylock";
  cap_power_reporting_ = kPowerReportingNone;
}

CKeylock::~CKeylock() {
  if (opened_) CloseService();
}

const pc::DispatchMap& CKeylock::dispatch_map() const {
  static const pc::DispatchMap map =
      StandardDispatchMap<CKeylock>({pc::method<&CKeylock::WaitForKeylockChange>("WaitForKeylockChange")});
  return map;
}

void CKeylock::TraceKeyIn(uint32_t scan, uint32_t vk, uint32_t flags) {
  char text[80];
  std::snprintf(text, sizeof text, "ScanCode = %08x, VirtualKey = %08x, KeyFlag = %08x", scan, vk, flags);
  trace_.TraceStr(trace_ids_[0], "MCIn", std::string_view(text));
}

void CKeylock::TraceHook(uint32_t handle) { trace_.TraceLong(trace_ids_[0], "hSet", 1, static_cast<int32_t>(handle)); }

// ------------------------------------------------------------------------------------------
// Properties of the class's own

std::optional<int32_t> CKeylock::ClassPropertyNumber(int32_t index) {
  switch (index) {
    case pidx::lock::KeyPosition:
      // The NT family asks the keyboard while enabled; otherwise the last position seen.
      if (opened_ && device_enabled_ && cmd_.PlatformId() == platform::keyboard::VER_PLATFORM_WIN32_NT)
        return GetKeyPosition();
      {
        std::lock_guard lk(key_mu_);
        return key_position_;
      }
    case pidx::lock::PositionCount:
      return kPositionCount;
    default:
      return std::nullopt;
  }
}

// ------------------------------------------------------------------------------------------
// OpenService / CloseService

int32_t CKeylock::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (opened_) return SetResultCode(kIllegal);
  if (!cmd_.GetVersionEx()) return SetResultCode(kFailure);
  device_class_ = g1::BstrToAnsi(device_class);
  device_name_ = g1::BstrToAnsi(device_name);
  device_key_ = std::string(kServiceOposKey) + "\\Keylock\\" + device_name_;
  {
    auto trace_mutex = psync::Mutex::create(kTraceMutexName);
    kcmd::HeldMutex held(trace_mutex.object.get());
    SetTraceTarget(this);
    HookOwner = false;
    FirmwareRequestBusy = false;
    PositionRequestBusy = false;
    platform::registry::CRegUty key;
    if (key.Open(platform::registry::local_machine(), device_key_, platform::registry::kKeyRead) != 0) {
      ClearTraceTarget(this);
      return SetResultCode(kNoExist);
    }
    KeylockSettings s;
    const int32_t peek = key.ReadLong("PeekInterval");
    s.PeekInterval = peek >= 101 && peek <= 5000 ? peek : 300;
    const int32_t detect = key.ReadLong("Detect_Timeout");
    s.Detect_Timeout = detect >= 5000 && detect <= 60000 ? detect : 60000;
    s.Ignore_Numlock = key.ReadBool("Ignore_Numlock");
    s.Trace_Enable = key.ReadBoolDefTrue("Trace_Enable");
    s.Trace_Separate = key.ReadBool("Trace_Separate");
    s.Trace_Tick = key.ReadBool("Trace_Tick");
    s.CommandByte_Delay = key.ReadLongDefNeg("CommandByte_Delay");
    s.KeyboardType = key.ReadLongDefNeg("KeyboardType");
    s.FirmwareVersion = key.ReadLongDefNeg("FirmwareVersion");
    settings_ = s;
  }

  // Shift JIS "keylock" and "keyboard port" under code page 932.
  const bool japanese = platform::codepage::ansi_code_page() == 932;
  const std::string description = japanese ? "\x83\x4c\x81\x5b\x83\x8d\x83\x62\x83\x4e" : "";
  const std::string port =
      japanese ? "\x83\x4c\x81\x5b\x83\x7b\x81\x5b\x83\x68\x83\x7c\x81\x5b\x83\x67" : "Keyboard Port";
  if (const int32_t rc =
          ras_.Open(device_class_, device_name_, description, port, kEventSource, "", 0, {}, kModuleName);
      rc != 0) {
    ClearTraceTarget(this);
    return SetResultCode(rc);
  }
  if (!co_.Open(control, g1::CDllToCO::kNoDataMask, device_name_)) {
    Teardown();
    return SetResultCode(kNoService);
  }
  cmd_.KeyboardSetUp(settings_.Ignore_Numlock, settings_.CommandByte_Delay);
  if (cmd_.OpenKeyboardDevice() != kSuccess) {
    Teardown();
    return SetResultCode(kFailure);
  }
  OpenTrace("Keylock", settings_.Trace_Enable, settings_.Trace_Tick, settings_.Trace_Separate ? "ME" : "M");
  if (!CreateObjects()) {
    Teardown();
    return SetResultCode(kFailure);
  }
  {
    const int32_t position = ReadSharedPosition();
    std::lock_guard lk(key_mu_);
    key_position_ = position;
  }
  if (!TakeHookIfFree()) {
    Teardown();
    return SetResultCode(kFailure);
  }
  reader_stop_ = false;
  reader_ = std::make_unique<platform::thread::Thread>([this] { return KeylockReaderThread(); });
  if (!queue_.Start()) {
    Teardown();
    return SetResultCode(kFailure);
  }
  reader_->resume();

  ResetCommonProperties();
  opened_ = true;
  if (HookOwner) GetKeyPosition();
  BindTraceToDelivery();
  BStr none;
  RetrieveStatistics(&none);
  return SetResultCode(kSuccess);
}

bool CKeylock::CreateObjects() {
  position_mutex_ = std::move(psync::Mutex::create(kPositionMutexName).object);
  hook_mutex_ = std::move(psync::Mutex::create(kHookMutexName).object);
  get_position_mutex_ = std::move(psync::Mutex::create(kGetPositionMutexName).object);
  owner_claim_ = std::move(psync::Claim::create(kHookOwnerClaimName).object);
  if (cmd_.OpenSharedObjects() != 0) return false;
  wake_ = std::move(psync::Event::create("", false, false).object);
  answer_ = std::move(psync::Event::create("", false, false).object);
  ack_ = std::move(psync::Event::create("", true, false).object);
  status_event_ = std::move(psync::Event::create(kStatusUpdateEventName, true, false).object);
  power_fail_ = std::move(psync::Event::create(g1::kPowerFailEventName, true, false).object);
  section_ = Section();
  KeylockWaitBusy = false;
  return position_mutex_ && hook_mutex_ && get_position_mutex_ && owner_claim_ && wake_ && answer_ && ack_ &&
         status_event_ && power_fail_ && section_;
}

bool CKeylock::TakeHookIfFree() {
  if (!owner_claim_->wait(0).acquired()) return true;  // another object owns the hook
  kcmd::HeldMutex held(hook_mutex_.get());
  hook_ = InstallKeylockHook(this);
  if (!hook_) {
    owner_claim_->release();
    return false;
  }
  HookOwner = true;
  return true;
}

void CKeylock::RemoveHook() {
  {
    kcmd::HeldMutex held(hook_mutex_.get());
    trace_.TraceLong(trace_ids_[0], "HRel", 1, static_cast<int32_t>(hook_));
    // A hook the reader thread installed went with the thread.
    if (hook_) platform::keyboard::unhook_windows_hook_ex(hook_);
    hook_ = 0;
    if (section_) section_->Set(KeylockSection::HookHandle, 0);
  }
  HookOwner = false;
  owner_claim_->release();
  status_event_->pulse();
}

int32_t CKeylock::CloseService() {
  BStr none;
  RetrieveStatistics(&none);
  if (!opened_) return SetResultCode(kClosed);
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  closing_ = true;
  queue_.SetClosing(true);
  device_enabled_ = false;
  Teardown();
  opened_ = false;
  closing_ = false;
  state_ = kStateClosed;
  return SetResultCode(kSuccess);
}

void CKeylock::Teardown() {
  co_.Detach();
  queue_.Stop();
  queue_.SetClosing(false);
  if (reader_) {
    reader_stop_ = true;
    if (wake_) wake_->set();
    platform::thread::stop_resume_first(reader_);
  }
  if (HookOwner) RemoveHook();
  owner_claim_.reset();  // gives a claim back that a stopped reader had just taken
  wake_.reset();
  answer_.reset();
  ack_.reset();
  power_fail_.reset();
  position_mutex_.reset();
  hook_mutex_.reset();
  get_position_mutex_.reset();
  cmd_.CloseSharedObjects();
  status_event_.reset();
  cmd_.CloseKeyboardDevice();
  CloseDelivery();
  if (ras_.IsOpen()) ras_.Close();
  CloseTrace();
  ClearTraceTarget(this);
}

// ------------------------------------------------------------------------------------------
// Claim, health, DeviceEnabled

int32_t CKeylock::ClaimDevice(int32_t) {
  result_code_extended_ = 0;
  return SetResultCode(opened_ ? kIllegal : kClosed);
}

int32_t CKeylock::ReleaseDevice() {
  result_code_extended_ = 0;
  return SetResultCode(opened_ ? kIllegal : kClosed);
}

int32_t CKeylock::CheckHealth(int32_t level) {
  if (!opened_) return SetResultCode(kClosed);
  if (!device_enabled_) return SetResultCode(kDisabled);
  if (level == kHealthInternal) {
    SetCheckHealthText("Internal HCheck: Successful");
    return SetResultCode(kSuccess);
  }
  return HealthCheckNotSupported(level);
}

int32_t CKeylock::SetDeviceEnabled(bool on) {
  if (!opened_) return kClosed;
  if (on != device_enabled_) {
    device_enabled_ = on;
    co_.SetEventsEnabled(on);
    // No power state is ever reported: CapPowerReporting is 0.
    power_state_ = kPowerUnknown;
  }
  queue_.Wake();
  return kSuccess;
}

// ------------------------------------------------------------------------------------------
// DirectIO

int32_t CKeylock::ClassDirectIO(int32_t command, int32_t* data, BStr*) {
  if (command == kDirectIOFirmware) {
    if (QueryFirmware() != kSuccess) return kNoHardware;
    if (data)
      *data = static_cast<int32_t>(section_->Get(KeylockSection::Firmware1) * 1000 +
                                   section_->Get(KeylockSection::Firmware2));
    return kSuccess;
  }
  // Everything else is a keyboard command (2..16); no answer is awaited.
  kcmd::CKbdCmd::CommandLock lock(cmd_);
  return cmd_.SendKeyboardCommand(command) == kSuccess ? kSuccess : kIllegal;
}

int32_t CKeylock::QueryFirmware() {
  KeylockSection& s = *section_;
  kcmd::FirmwareQuery q;
  q.section = {s.Address(KeylockSection::Firmware1), s.Address(KeylockSection::Firmware2),
               s.Address(KeylockSection::AltState), s.Address(KeylockSection::FirmwarePending),
               s.Address(KeylockSection::FirmwareComplete)};
  q.keyboard_type = settings_.KeyboardType;
  q.firmware_version = settings_.FirmwareVersion;
  q.rounds = static_cast<uint32_t>(settings_.Detect_Timeout / 100);
  q.answer = answer_.get();
  q.request_begins = [this] {
    std::lock_guard lk(key_mu_);
    answer_->reset();  // an answer meant for an earlier waiter
    FirmwareRequestBusy = true;
  };
  q.request_ends = [this] { FirmwareRequestBusy = false; };
  q.no_answer = [this] {
    ras_.Report(1, static_cast<uint16_t>(platform::eventlog::EventType::error), MSG_NO_ANSWER, {}, {});
  };
  const long rc = cmd_.QueryKeyboardFirmware(q);
  return rc == kSuccess ? kSuccess : kNoHardware;
}

// ------------------------------------------------------------------------------------------
// Statistics

int32_t CKeylock::RetrieveStatistics(BStr* statistics) {
  if (!opened_) return SetResultCode(kClosed);
  QueryFirmware();  // its result does not matter: unknown numbers print as 000
  BStr document = kcmd::KeyboardStatistics(statistics, "Keylock", section_->Get(KeylockSection::Firmware1),
                                           section_->Get(KeylockSection::Firmware2), device_key_);
  if (statistics) *statistics = std::move(document);
  return SetResultCode(kSuccess);
}

}  // namespace opos::tqklkso
