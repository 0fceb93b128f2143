#include "so/TqPKbdSO/keylock.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "framework/gen1/core/so_module.h"
#include "opos/keylock.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "so/TqPKbdSO/keylock_statistics.h"
#include "so/TqPKbdSO/messages.h"
#include "so/TqPKbdSO/pkbd_common.h"

namespace opos::tqpkbdso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace reg = platform::registry;
namespace g1 = opos::gen1;

namespace {

constexpr const char* kDescription = "OPOS Keylock Service Object for the Talmaro POS keyboard's key switch";
constexpr const char* kDeviceDescription = "Orvanta 3000 Talmaro POSKeyboard KeyLock";
constexpr const char* kDeviceName = "Talmaro KeyLock";
constexpr const char* kDeviceDescription128 = "Orvanta 5000 VRX 61R POSKeyboard KeyLock";
constexpr const char* kDeviceName128 = "VRX 61R POSKeyboard KeyLock";
// OpenResult values.
constexpr int32_t kOpenNoKey = 403;
constexpr int32_t kOpenAlreadyOpen = 451;
constexpr int32_t kOpenNoCallback = 452;
constexpr int32_t kOpenThreadFailed = 453;
constexpr int32_t kOpenRasFailed = 454;
constexpr int32_t kOpenStatFailed = 455;
constexpr int32_t kOpenNoPortObject = 457;
constexpr int32_t kOpenPortObjectFailed = 458;

std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

CKeylock::CKeylock()
    : CDevice({kServiceObjectVersion, kStandardProperties, kDescription}, g1::CDllToCO::CloseRule::kInsideHandler,
              g1::TraceStreams::kNamed) {
  device_description_ = kDeviceDescription;
  device_name_text_ = kDeviceName;
}

CKeylock::~CKeylock() {
  if (opened_) CloseService();
}

const pc::DispatchMap& CKeylock::dispatch_map() const {
  static const pc::DispatchMap map{
      pc::method<&CKeylock::GetPropertyNumber>("GetPropertyNumber"),
      pc::method<&CKeylock::SetPropertyNumber>("SetPropertyNumber"),
      pc::method<&CKeylock::GetPropertyString>("GetPropertyString"),
      pc::method<&CKeylock::SetPropertyString>("SetPropertyString"),
      pc::method<&CKeylock::OpenService>("OpenService"),
      pc::method<&CKeylock::CloseService>("CloseService"),
      pc::method<&CKeylock::CloseService>("Close"),
      pc::method<&CKeylock::ClaimDevice>("ClaimDevice"),
      pc::method<&CKeylock::ClaimDevice>("Claim"),
      pc::method<&CKeylock::ReleaseDevice>("ReleaseDevice"),
      pc::method<&CKeylock::ReleaseDevice>("Release"),
      pc::method<&CKeylock::CheckHealth>("CheckHealth"),
      pc::method<&CDevice::DirectIO>("DirectIO"),
      pc::method<&CDevice::COFreezeEvents>("COFreezeEvents"),
      pc::method<&CKeylock::WaitForKeylockChange>("WaitForKeylockChange"),
      pc::method<&CKeylock::GetOpenResult>("GetOpenResult"),
      pc::method<&CKeylock::ResetStatistics>("ResetStatistics"),
      pc::method<&CKeylock::RetrieveStatistics>("RetrieveStatistics"),
      pc::method<&CKeylock::UpdateStatistics>("UpdateStatistics"),
      pc::method<&CKeylock::CompareFirmwareVersion>("CompareFirmwareVersion"),
      pc::method<&CKeylock::UpdateFirmware>("UpdateFirmware"),
  };
  return map;
}

// ------------------------------------------------------------------------------------------
// Properties

int32_t CKeylock::GetPropertyNumber(int32_t index) {
  trace_.TraceLong(Trace(), "MGpN", 1, index);
  const int32_t value = CDevice::GetPropertyNumber(index);
  trace_.TraceLong(Trace(), "mGpN", 1, value);
  return value;
}

void CKeylock::SetPropertyNumber(int32_t index, int32_t value) {
  trace_.TraceLong(Trace(), "MSpN", 2, index, value);
  CDevice::SetPropertyNumber(index, value);
  trace_.TraceLong(Trace(), "mSpN", 2, result_code_, result_code_extended_);
}

BStr CKeylock::GetPropertyString(int32_t index) {
  trace_.TraceLong(Trace(), "MGpS", 1, index);
  BStr value = CDevice::GetPropertyString(index);
  trace_.TraceLong(Trace(), "mGpS", 0);
  return value;
}

std::optional<int32_t> CKeylock::ClassPropertyNumber(int32_t index) {
  switch (index) {
    case pidx::lock::KeyPosition: {
      std::lock_guard lk(key_mu_);
      return key_position_;
    }
    case pidx::lock::PositionCount:
      return position_count_.load();
    case pidx::CapUpdateStatistics:
      return 1;
    case pidx::CapCompareFirmwareVersion:
    case pidx::CapUpdateFirmware:
      return 0;
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> CKeylock::SetPropertyNumberOverride(int32_t index, int32_t value) {
  (void)value;
  // DeviceEnabled and FreezeEvents need an open object, which the common rules check; the
  // Keylock's own properties and the rest are read-only.
  switch (index) {
    case pidx::DeviceEnabled:
    case pidx::FreezeEvents:
    case pidx::BinaryConversion:
    case pidx::PowerNotify:
      return std::nullopt;
    default:
      return kIllegal;
  }
}

std::optional<BStr> CKeylock::ClassPropertyString(int32_t index) {
  (void)index;
  return std::nullopt;
}

// ------------------------------------------------------------------------------------------
// OpenService / CloseService

int32_t CKeylock::FailOpen(int32_t open_result, int32_t result) {
  open_result_ = open_result;
  trace_.TraceLong(Trace(), "mOpn", 2, result, open_result);
  return SetResultCode(result);
}

bool CKeylock::CreateObjects() {
  record_event_ = g1::NewUnnamedEvent();
  change_event_ = g1::NewUnnamedEvent();
  keylock_start_ = g1::NewUnnamedEvent();
  const std::string suffix = g1::PortObjectSuffix(settings_.Port);
  const auto event = [](const std::string& name) { return std::move(psync::Event::create(name, true, false).object); };
  power_fail_ = event(g1::kPowerFailEventName);
  not_exist_ = event("RurIvuPO_NotExist_" + suffix);
  busy_ = event("RurIvuPO_Busy_" + suffix);
  cts_ = event("RurIvuPO_CTS_" + suffix);
  ras_event_ = event("KestaPosPO_RAS_" + suffix);
  data_event_ = event("KestaPosPO_Data_" + suffix);
  get_set_ras_ = std::move(psync::Mutex::create("KestaPosPO_GetSetRAS_" + suffix).object);
  can_invoke_ = std::move(psync::Mutex::create("KestaPosPO_CanInvoke_" + suffix).object);
  return record_event_ && change_event_ && keylock_start_ && power_fail_ && not_exist_ && busy_ && cts_ && ras_event_ &&
         data_event_ && get_set_ras_ && can_invoke_;
}

void CKeylock::CloseObjects() {
  key_position_map_.reset();
  keylock_event_.reset();
  get_set_ras_.reset();
  can_invoke_.reset();
  power_fail_.reset();
  not_exist_.reset();
  busy_.reset();
  cts_.reset();
  ras_event_.reset();
  data_event_.reset();
  record_event_.reset();
  change_event_.reset();
  keylock_start_.reset();
}

void CKeylock::StopThreads() {
  if (keylock_thread_) {
    keylock_stop_ = true;
    if (keylock_start_) keylock_start_->set();
    if (record_event_) record_event_->set();
    // A thread that never got its start event still ends: it was resumed to see the stop.
    keylock_thread_->resume();
    g1::StopWorkerThread(keylock_thread_);
  }
  queue_.Stop();
  queue_.SetClosing(false);
  std::lock_guard lk(records_mu_);
  records_.clear();
}

void CKeylock::ReportIfRaised(const char* operation) {
  if (po_.ExceptionKind() != 0) ReportComError(ras_, language_, operation, po_.ExceptionKind(), po_.ExceptionCode());
}

int32_t CKeylock::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (opened_) return FailOpen(kOpenAlreadyOpen, kIllegal);
  device_class_ = g1::BstrToAnsi(device_class);
  device_name_ = g1::BstrToAnsi(device_name);
  device_key_ = std::string(kServiceOposKey) + "\\Keylock\\" + device_name_;
  {
    reg::CRegUty key;
    if (key.Open(reg::local_machine(), device_key_, reg::kKeyRead) != 0) return FailOpen(kOpenNoKey, kNoExist);
    KeylockSettings s;
    if (std::optional<std::string> port = key.ReadString("Port"); port && !port->empty()) s.Port = *port;
    if (std::optional<std::string> type = key.ReadString("PortType")) s.Usb = EqualNoCase(Trim(*type), "USB_VCOM");
    const int32_t peek = key.ReadLong("PeekInterval");
    s.PeekInterval = peek < 1 || peek > 1000 ? 100 : peek;
    const int32_t count = key.ReadLong("KeyPositionCount");
    s.KeyPositionCount = count == 0 ? 4 : count;
    if (std::optional<std::string> model = key.ReadString("Model"); model && !model->empty()) s.Model = *model;
    s.TraceEnable = key.ReadBoolDefTrue("Trace_Enable");
    s.TraceSeparate = key.ReadBool("Trace_Separate");
    s.TraceTick = key.ReadBool("Trace_Tick");
    settings_ = s;
  }
  position_count_ = settings_.KeyPositionCount;
  language_ = LanguageIndex();
  model_code_ = ModelCode(settings_.Model);
  device_description_ = model_code_ == kModelVrx61r ? kDeviceDescription128 : kDeviceDescription;
  device_name_text_ = model_code_ == kModelVrx61r ? kDeviceName128 : kDeviceName;

  // Shift JIS "keylock" under code page 932.
  const std::string_view description = language_ == 0 ? "\x83\x4c\x81\x5b\x83\x8d\x83\x62\x83\x4e" : "";
  if (const int32_t rc =
          ras_.Open(device_class_, device_name_, description, settings_.Port, kEventSource, "", 0, {}, kEventSource);
      rc != kSuccess)
    return FailOpen(kOpenRasFailed, rc);
  if (const int32_t rc =
          stat_.Open(device_class_, device_name_, kKeylockEquipment, kKeylockStatistics, kKeylockManufacturer);
      rc != kSuccess) {
    ras_.Close();
    return FailOpen(kOpenStatFailed, rc);
  }
  if (!co_.Open(control, g1::CDllToCO::kNoDataMask, device_name_)) {
    co_.DestroyWindow();
    ras_.Close();
    stat_.Close();
    return FailOpen(kOpenNoCallback, kNoService);
  }
  const auto undo = [&] {
    StopThreads();
    co_.Detach();
    CloseDelivery();
    CloseObjects();
    CloseTrace();
    ras_.Close();
    stat_.Close();
  };
  keylock_stop_ = false;
  queue_.SetClosing(false);
  if (!CreateObjects() || !queue_.Start()) {
    undo();
    return FailOpen(kOpenThreadFailed, kFailure);
  }
  keylock_thread_ = std::make_unique<platform::thread::Thread>([this] { return KeylockThread(); });
  OpenTrace("Keylock", settings_.TraceEnable, settings_.TraceTick, settings_.TraceSeparate ? "ME" : "M");
  trace_.TraceStr(Trace(), "MOpn", device_name_);

  sink_ = pc::Ref<g1::CDllFromPO>::adopt(new g1::CDllFromPO(&g1::ThisModuleLock()));
  sink_->SetOwner(record_event_.get(), &records_, &records_mu_);
  if (const int32_t created = po_.Create(kPortObjectProgId); created != kSuccess) {
    sink_->SetOwner(nullptr, nullptr, nullptr);
    sink_ = {};
    undo();
    return FailOpen(kOpenNoPortObject, created);
  }
  int32_t opened = po_.OpenService(device_class, device_name, sink_.get(), kKindKeylock, model_code_);
  // The keyboard counts as reachable while the Port Object sees its presence or knows it absent
  // (a USB keyboard unplugged).
  if (opened == kSuccess && !IsSet(cts_) && !IsSet(not_exist_)) opened = kNoHardware;
  if (opened != kSuccess) {
    const int32_t raised = po_.ExceptionKind(), code = po_.ExceptionCode();
    po_.Destroy();
    if (opened == kNoHardware)
      ras_.Report(1, static_cast<uint16_t>(platform::eventlog::EventType::error), MSG_NOT_CONNECTED, {}, {});
    else if (raised != 0)
      ReportComError(ras_, language_, "OpenService", raised, code);
    sink_->SetOwner(nullptr, nullptr, nullptr);
    sink_ = {};
    undo();
    return FailOpen(kOpenPortObjectFailed, opened);
  }

  po_.SetPropertyNumber(kPoResponseEnabled, 0);
  int32_t data = 0;
  BStr text;
  po_.DirectIO(kPoKeylockRequest, &data, &text);
  platform::thread::sleep_ms(10);
  const std::string suffix = g1::PortObjectSuffix(settings_.Port);
  keylock_event_ = std::move(psync::Event::create("RurIvuPO_KeyLock_" + suffix, true, false).object);
  key_position_map_ = std::move(
      psync::SharedMemory::create("RurIvuPO_KeyPosition_" + suffix, 4, psync::SharedMemory::View::ReadOnly).object);
  if (!keylock_event_ || !key_position_map_ || key_position_map_->size() < 4) {
    po_.Close();
    po_.Destroy();
    sink_->SetOwner(nullptr, nullptr, nullptr);
    sink_ = {};
    undo();
    return FailOpen(kOpenThreadFailed, kFailure);
  }

  {
    std::lock_guard lk(key_mu_);
    key_position_ = 0;
    waiting_ = false;
  }
  ResetCommonProperties();
  opened_ = true;
  open_result_ = 0;
  keylock_thread_->resume();
  keylock_start_->set();
  trace_.TraceLong(Trace(), "mOpn", 2, kSuccess, 0);
  BindTraceToDelivery();

  std::string installed;
  if (stat_.GetString(gen2::kStatEquipment, gen2::kStatInstallationDate, &installed) == kSuccess && installed.empty())
    stat_.SetString(gen2::kStatEquipment, gen2::kStatInstallationDate, "");
  return SetResultCode(kSuccess);
}

int32_t CKeylock::CloseService() {
  trace_.TraceLong(Trace(), "MCls", 0);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  co_.SetEventsEnabled(false);
  closing_ = true;
  queue_.SetClosing(true);
  po_.Close();
  ReportIfRaised("Close");
  po_.Destroy();
  if (sink_) {
    // The Port Object may still hold the sink: it drops what comes from now on.
    sink_->SetOwner(nullptr, nullptr, nullptr);
    sink_ = {};
  }
  co_.Detach();
  StopThreads();
  CloseDelivery();
  CloseObjects();
  device_enabled_ = false;
  state_ = kStateClosed;
  opened_ = false;
  closing_ = false;
  SetResultCode(kSuccess);
  trace_.TraceLong(Trace(), "mCls", 2, result_code_, result_code_extended_);
  CloseTrace();
  ras_.Close();
  stat_.Close();
  return kSuccess;
}

int32_t CKeylock::ClaimDevice(int32_t) { return SetResultCode(opened_ ? kIllegal : kClosed); }
int32_t CKeylock::ReleaseDevice() { return SetResultCode(opened_ ? kIllegal : kClosed); }

int32_t CKeylock::CheckHealth(int32_t level) {
  trace_.TraceLong(Trace(), "MChk", 1, level);
  int32_t rc = kSuccess;
  if (!opened_) {
    rc = kClosed;
  } else if (!device_enabled_) {
    rc = kDisabled;
  } else if (level == kHealthInternal) {
    SetCheckHealthText("Internal HCheck: Successful");
  } else {
    return HealthCheckNotSupported(level);
  }
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mChk", 1, rc);
  return rc;
}

int32_t CKeylock::CompareFirmwareVersion(const BStr&, int32_t* result) {
  if (result != nullptr) *result = 5;
  return SetResultCode(!opened_ ? kClosed : !device_enabled_ ? kDisabled : kIllegal);
}

int32_t CKeylock::UpdateFirmware(const BStr&) {
  return SetResultCode(!opened_ ? kClosed : !device_enabled_ ? kDisabled : kIllegal);
}

// ------------------------------------------------------------------------------------------
// DeviceEnabled

LinkEvents CKeylock::Link() const {
  return {power_fail_.get(), not_exist_.get(), cts_.get(), busy_.get(), settings_.Usb};
}

int32_t CKeylock::SetDeviceEnabled(bool on) {
  if (!opened_) return kClosed;
  if (on == device_enabled_) return kSuccess;
  if (on && DeviceCheckFails(Link()) && !WaitForKeyboard(Link())) {
    power_state_ = kPowerUnknown;
    return kNoHardware;
  }
  if (on && po_.GetPropertyNumber(kPoSlotPresent) == 0 && !settings_.Usb) return kNoHardware;
  if (on && model_code_ == kModelStatistics) RefreshHardwareStatistics(3);
  {
    const int32_t position = po_.GetPropertyNumber(kPoKeyPosition);
    std::lock_guard lk(key_mu_);
    key_position_ = position;
  }
  int32_t data = 0;
  BStr text;
  po_.DirectIO(kPoKeylockRequest, &data, &text);
  platform::thread::sleep_ms(10);
  const int32_t rc = po_.SetPropertyNumber(pidx::DeviceEnabled, on ? 1 : 0);
  ReportIfRaised("DeviceEnabled");
  platform::thread::sleep_ms(50);
  int32_t position = 0;
  {
    std::lock_guard lk(key_mu_);
    position = key_position_;
  }
  if (on && position != 0) {
    device_enabled_ = rc == kSuccess;
    co_.SetEventsEnabled(device_enabled_);
    if (device_enabled_) queue_.Wake();
  } else {
    device_enabled_ = false;
    co_.SetEventsEnabled(false);
  }
  if (device_enabled_ && cap_power_reporting_ != kPowerReportingNone && power_notify_ == kPowerNotifyEnabled) {
    power_state_ = PowerAfterEnable(Link());
    QueueStatusUpdate(power_state_);
  } else {
    power_state_ = kPowerUnknown;
  }
  return rc;
}

// ------------------------------------------------------------------------------------------
// WaitForKeylockChange

int32_t CKeylock::WaitForKeylockChange(int32_t position, int32_t timeout) {
  trace_.TraceLong(Trace(), "MWat", 2, position, timeout);
  result_code_extended_ = 0;
  int32_t rc = kSuccess;
  if (!opened_) {
    rc = kClosed;
  } else if (!device_enabled_) {
    rc = kDisabled;
  } else if (position < 0 || position > position_count_) {
    rc = kIllegal;
  } else {
    bool wait = false;
    {
      std::lock_guard lk(key_mu_);
      if (position != key_position_) {
        wanted_ = position;
        change_event_->reset();
        waiting_ = true;
        wait = true;
      }
    }
    if (wait) {
      psync::Waitable* objects[] = {power_fail_.get(), change_event_.get()};
      const psync::WaitResult w = psync::wait_any(objects, static_cast<uint32_t>(timeout));
      {
        std::lock_guard lk(key_mu_);
        waiting_ = false;
      }
      if (w.status == psync::WaitStatus::Timeout)
        rc = kTimeout;
      else if (!w.acquired())
        rc = kFailure;
      else
        rc = w.index == 1 ? kSuccess : kNoHardware;
    }
  }
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mWat", 1, rc);
  return rc;
}

// ------------------------------------------------------------------------------------------
// The keylock thread

// Each round waits for the next pulse of "RurIvuPO_KeyLock_" after the count noted before the
// mapping was read (so a pulse that comes while the thread is busy is not lost), a record, or
// a change of the power-fail, NotExist or CTS event from the state it read; the manual-reset
// events that stay set therefore wake it once, not on every round. PeekInterval bounds each wait.
uint32_t CKeylock::KeylockThread() {
  (void)keylock_start_->wait(psync::kInfinite);
  std::unique_lock run(keylock_run_mu_);
  if (keylock_stop_) return 0;
  uint32_t keylock_changes = keylock_event_->change_count();
  ReadMapping();
  while (!keylock_stop_) {
    const bool failed = IsSet(power_fail_), absent = IsSet(not_exist_), present = IsSet(cts_);
    run.unlock();
    psync::Event::Change keylock_changed = keylock_event_->changed_since(keylock_changes);
    psync::Waitable* objects[] = {&keylock_changed, record_event_.get(), &power_fail_->change_from(failed),
                                  &not_exist_->change_from(absent), &cts_->change_from(present)};
    const psync::WaitResult w = psync::wait_any(objects, static_cast<uint32_t>(settings_.PeekInterval));
    run.lock();
    if (keylock_stop_) break;
    WatchPower();
    if (w.acquired() && w.index == 1) TakeRecord();
    if (w.status == psync::WaitStatus::Timeout || (w.acquired() && w.index == 0)) {
      keylock_changes = keylock_event_->change_count();
      ReadMapping();
    }
  }
  run.unlock();
  std::lock_guard lk(records_mu_);
  records_.clear();
  return 0;
}

void CKeylock::WatchPower() {
  if (!device_enabled_) return;
  if (const std::optional<int32_t> next = PowerChange(power_state_, Link())) {
    power_state_ = *next;
    QueueStatusUpdate(*next);
  }
}

void CKeylock::TakeRecord() {
  std::unique_ptr<g1::CEventRec> record;
  {
    std::lock_guard lk(records_mu_);
    if (!records_.empty()) {
      record = std::move(records_.front());
      records_.erase(records_.begin());
    }
    if (records_.empty()) record_event_->reset();
  }
  if (!record) return;
  if (auto* data = dynamic_cast<g1::CPODataEventRec*>(record.get())) {
    // Positions are bytes 5 to L-2 of the frame, L its length byte; only what arrived is read,
    // whatever that byte claims.
    const std::string& bytes = data->PortBytes;
    const std::size_t arrived =
        std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(std::max(data->Length, 0)));
    if (arrived < 2) return;
    const std::size_t length = std::min<std::size_t>(static_cast<uint8_t>(bytes[1]), arrived);
    for (std::size_t at = 5; at + 1 < length; ++at) ApplyKeyPosition(static_cast<uint8_t>(bytes[at]));
    return;
  }
  queue_.Queue(std::move(record));
}

void CKeylock::ReadMapping() {
  if (!key_position_map_ || key_position_map_->size() < 4) return;
  // The Port Object writes the value whole; an atomic read takes it whole.
  const int32_t position =
      std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(key_position_map_->data())).load(std::memory_order_acquire);
  ApplyKeyPosition(position);
}

void CKeylock::ApplyKeyPosition(int32_t position) {
  bool report = false;
  {
    std::lock_guard lk(key_mu_);
    if (position == key_position_) return;
    key_position_ = position;
    report = !waiting_;
    if (waiting_ && (wanted_ == 0 || wanted_ == position)) {
      waiting_ = false;
      change_event_->set();
    }
  }
  if (report && device_enabled_) QueueStatusUpdate(position);
}

}  // namespace opos::tqpkbdso
