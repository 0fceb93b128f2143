#include "so/TqRKbdSO/keylock.h"

#include <array>
#include <span>

#include "framework/gen1/core/so_module.h"
#include "opos/keylock.h"
#include "opos/opos.h"
#include "platform/codepage/codepage.h"
#include "platform/eventlog/eventlog.h"
#include "so/TqRKbdSO/messages.h"

namespace opos::tqrkbdso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace g1 = opos::gen1;

namespace {

constexpr int32_t kKindKeylock = 2;

std::string Bytes(const BStr& s) { return platform::codepage::bstr_to_bytes(s); }
BStr Wide(std::string_view bytes) { return platform::codepage::to_utf16(bytes).text; }

std::unique_ptr<psync::Event> NewEvent() { return std::move(psync::Event::create("", true, false).object); }

}  // namespace

pc::ModuleLock& ModuleLockOf() {
  static pc::ModuleLock lock;
  return lock;
}

CKeylock::CKeylock() : AutomationObject(&ModuleLockOf()) {}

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
      pc::method<&CKeylock::ClaimDevice>("ClaimDevice"),
      pc::method<&CKeylock::ReleaseDevice>("ReleaseDevice"),
      pc::method<&CKeylock::CheckHealth>("CheckHealth"),
      pc::method<&CKeylock::DirectIO>("DirectIO"),
      pc::method<&CKeylock::COFreezeEvents>("COFreezeEvents"),
      pc::method<&CKeylock::WaitForKeylockChange>("WaitForKeylockChange"),
      pc::method<&CKeylock::CompareFirmwareVersion>("CompareFirmwareVersion"),
      pc::method<&CKeylock::ResetStatistics>("ResetStatistics"),
      pc::method<&CKeylock::RetrieveStatistics>("RetrieveStatistics"),
      pc::method<&CKeylock::UpdateFirmware>("UpdateFirmware"),
      pc::method<&CKeylock::UpdateStatistics>("UpdateStatistics"),
  };
  return map;
}

// ------------------------------------------------------------------------------------------
// Properties

int32_t CKeylock::GetPropertyNumber(int32_t index) {
  switch (index) {
    case pidx::Claimed:
      return 0;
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
    case pidx::State:
      return state_;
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
    case pidx::KeyPosition: {
      std::lock_guard lk(key_mu_);
      return key_position_;
    }
    case pidx::PositionCount:
      return position_count_;
    default:
      return 0;
  }
}

void CKeylock::SetPropertyNumber(int32_t index, int32_t value) {
  switch (index) {
    case pidx::DeviceEnabled:
      if (!opened_) {
        SetResultCode(kClosed);
        return;
      }
      SetResultCode(SetDeviceEnabled(value != 0));
      return;
    case pidx::FreezeEvents:
      if (!opened_) {
        SetResultCode(kClosed);
        return;
      }
      queue_.SetFreezeEvents(value != 0);
      SetResultCode(kSuccess);
      return;
    case pidx::BinaryConversion:
      if (value < 0 || value > 2) {
        SetResultCode(kIllegal);
        return;
      }
      binary_conversion_ = value;
      SetResultCode(kSuccess);
      return;
    case pidx::PowerNotify:
      if (device_enabled_ || (value != 0 && value != 1)) {
        SetResultCode(kIllegal);
        return;
      }
      power_notify_ = value;
      SetResultCode(kSuccess);
      return;
    default:
      SetResultCode(kIllegal);
      return;
  }
}

BStr CKeylock::GetPropertyString(int32_t index) {
  switch (index) {
    case pidx::CheckHealthText:
      return Wide(check_health_text_);
    case pidx::DeviceDescription:
      return Wide(description_);
    case pidx::DeviceName:
      return Wide(name_text_);
    case pidx::ServiceObjectDescription:
      return Wide("OPOS Keylock Service Object for the Talmaro remote POS keyboard");
    default:
      return Wide("[Error]");
  }
}

void CKeylock::SetPropertyString(int32_t, const BStr&) {}

// ------------------------------------------------------------------------------------------
// OpenService / CloseService

void CKeylock::ReportIfRaised(std::string_view method) {
  if (po_.ExceptionKind() != 0) ReportComError(ras_, language_, method, po_.ExceptionKind(), po_.ExceptionCode());
}

int32_t CKeylock::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (opened_) return SetResultCode(kIllegal);
  device_class_ = Bytes(device_class);
  device_name_ = Bytes(device_name);
  device_key_ = DeviceKeyPath("Keylock", device_name_);
  RKbdSettings settings;
  if (ReadSettings(device_key_, "61RKeyLock", {1, 1000, 100}, settings) != kSuccess) return SetResultCode(kNoExist);
  settings_ = settings;
  {
    platform::registry::CRegUty key;
    int32_t count = 0;
    if (key.Open(platform::registry::local_machine(), device_key_, platform::registry::kKeyRead) == 0)
      count = key.ReadLong("KeyPositionCount");
    position_count_ = count <= 0 ? 5 : count;
  }

  language_ = LanguageIndex();
  // Shift JIS "keylock" under code page 932.
  const std::string description = language_ == 0 ? "\x83\x4c\x81\x5b\x83\x8d\x83\x62\x83\x4e" : "";
  const int32_t rc =
      ras_.Open(device_class_, device_name_, description, settings_.Port, kEventSource, "", 0, {}, kEventSource);
  if (rc != 0) return SetResultCode(rc);
  if (!co_.Open(control, g1::CDllToCO::kNoDataMask, device_name_)) {
    ras_.Close();
    return SetResultCode(kNoService);
  }

  po_wake_ = NewEvent();
  waiter_wake_ = NewEvent();
  status_start_ = NewEvent();
  if (!po_wake_ || !waiter_wake_ || !status_start_ || !objects_.Create(settings_.Port)) {
    Teardown();
    return SetResultCode(kFailure);
  }
  status_stop_ = false;
  if (!queue_.Start()) {
    Teardown();
    return SetResultCode(kFailure);
  }
  status_ = std::make_unique<platform::thread::Thread>([this] { return StatusMain(); });

  trace_.SetDeviceClass("Keylock");
  trace_.SetTraceEnable(settings_.TraceEnable);
  trace_.SetTraceTick(settings_.TraceTick);
  trace_count_ = settings_.TraceSeparate ? 2 : 1;
  {
    int32_t* handles[] = {&trace_ids_[0], &trace_ids_[1]};
    trace_.Open(device_name_, trace_count_, settings_.TraceSeparate ? "ME" : "M",
                std::span(handles, static_cast<std::size_t>(trace_count_)));
  }

  sink_ = pc::Ref<g1::CDllFromPO>::adopt(new g1::CDllFromPO(&ModuleLockOf()));
  sink_->SetOwner(po_wake_.get(), &po_queue_, &po_queue_mu_);
  if (const int32_t created = po_.Create(kPortObjectProgId); created != kSuccess) {
    Teardown();
    return SetResultCode(created);
  }

  model_code_ = ModelCode(settings_.Model);
  if (model_code_ == 128) {
    description_ = "Orvanta 61R/M/U POSKeyboard KeyLock";
    name_text_ = "61R/M/U POSKeyboard KeyLock";
  }

  const int32_t opened = po_.OpenService(device_class, device_name, sink_.get(), kKindKeylock, model_code_);
  if (opened != kSuccess) {
    const int32_t kind = po_.ExceptionKind(), code = po_.ExceptionCode();
    po_.Destroy();
    if (opened == kNoHardware) {
      ras_.Report(1, static_cast<uint16_t>(platform::eventlog::EventType::error), MSG_NOT_CONNECTED, {}, {});
    } else if (kind != 0) {
      ReportComError(ras_, language_, "OpenService", kind, code);
    }
    Teardown();
    return SetResultCode(opened);
  }

  int32_t data = 0;
  BStr text;
  po_.DirectIO(5, &data, &text);
  platform::thread::sleep_ms(10);

  const std::string suffix = PortSuffix(settings_.Port);
  keylock_event_ = std::move(psync::Event::create("RurIvuPO_KeyLock_" + suffix, true, false).object);
  key_position_map_ = std::move(
      psync::SharedMemory::create("RurIvuPO_KeyPosition_" + suffix, 4, psync::SharedMemory::View::ReadOnly).object);
  if (!keylock_event_ || !key_position_map_ || key_position_map_->size() < 4) {
    Teardown();
    return SetResultCode(kFailure);
  }

  {
    std::lock_guard lk(key_mu_);
    key_position_ = 0;
  }
  state_ = kStateIdle;
  queue_.SetFreezeEvents(false);
  device_enabled_ = false;
  result_code_extended_ = 0;
  binary_conversion_ = 0;
  opened_ = true;
  status_->resume();
  status_start_->set();

  co_.TraceId = trace_ids_[0];
  co_.OnTraceSave = [this] { trace_.FileSave(); };
  BStr none;
  RetrieveStatistics(&none);
  saver_.Start(
      po_, device_key_, [this] { return state_ == kStateIdle; },
      [this](g1::CPODriver& po) {
        std::lock_guard lk(stats_mu_);
        Statistics(po, {});
      });
  return SetResultCode(kSuccess);
}

int32_t CKeylock::CloseService() {
  saver_.Stop();
  BStr none;
  RetrieveStatistics(&none);
  if (!opened_) return SetResultCode(kClosed);
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  co_.SetEventsEnabled(false);
  closing_ = true;
  queue_.SetClosing(true);
  po_.Close();
  ReportIfRaised("CloseService");
  po_.Destroy();
  Teardown();
  device_enabled_ = false;
  opened_ = false;
  closing_ = false;
  state_ = kStateClosed;
  return SetResultCode(kSuccess);
}

void CKeylock::Teardown() {
  saver_.Stop();
  po_.Destroy();
  co_.Detach();
  if (status_) {
    status_stop_ = true;
    if (status_start_) status_start_->set();
    if (po_wake_) po_wake_->set();
    g1::StopWorkerThread(status_);
  }
  queue_.Stop();
  queue_.SetClosing(false);
  co_.TraceId = -2;
  co_.OnTraceSave = nullptr;
  co_.DestroyWindow();
  if (sink_) {
    // The Port Object may still hold the sink: it must drop what comes from now on.
    sink_->SetOwner(nullptr, nullptr, nullptr);
    sink_ = {};
  }
  {
    std::lock_guard lk(po_queue_mu_);
    po_queue_.clear();
  }
  key_position_map_.reset();
  keylock_event_.reset();
  objects_.Close();
  po_wake_.reset();
  waiter_wake_.reset();
  status_start_.reset();
  if (ras_.IsOpen()) ras_.Close();
  if (trace_count_ > 0) {
    int32_t* handles[] = {&trace_ids_[0], &trace_ids_[1]};
    trace_.Close(trace_count_, std::span(handles, static_cast<std::size_t>(trace_count_)));
    trace_count_ = 0;
  }
}

// ------------------------------------------------------------------------------------------
// Claim, health, direct I/O, freeze

int32_t CKeylock::ClaimDevice(int32_t) { return SetResultCode(opened_ ? kIllegal : kClosed); }
int32_t CKeylock::ReleaseDevice() { return SetResultCode(opened_ ? kIllegal : kClosed); }

int32_t CKeylock::CheckHealth(int32_t level) {
  if (!opened_) return SetResultCode(kClosed);
  if (!device_enabled_) return SetResultCode(kDisabled);
  switch (level) {
    case 1:
      check_health_text_ = "Internal HCheck: Not Supported";
      break;
    case 2:
      check_health_text_ = "External HCheck: Not Supported";
      break;
    case 3:
      check_health_text_ = "Interactive HCheck: Not Supported";
      break;
    default:
      break;
  }
  return SetResultCode(kIllegal);
}

int32_t CKeylock::DirectIO(int32_t command, int32_t* data, BStr* string) {
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (command >= 110 && command <= 115) {
    const int32_t rc = ras_.DirectIO(command, data, string, binary_conversion_);
    result_code_extended_ = ras_.ExtendedResult();
    return SetResultCode(rc);
  }
  return SetResultCode(kIllegal);
}

int32_t CKeylock::COFreezeEvents(bool freeze) {
  queue_.SetControlObjectFreeze(freeze);
  return kSuccess;
}

// ------------------------------------------------------------------------------------------
// DeviceEnabled

int32_t CKeylock::SetDeviceEnabled(bool on) {
  if (on == device_enabled_) return kSuccess;
  if (on) {
    if (!PowerGate(objects_)) {
      power_state_ = kPowerUnknown;
      return kNoHardware;
    }
    if (po_.GetPropertyNumber(103) == 0) return kNoHardware;
  }
  {
    const int32_t position = po_.GetPropertyNumber(pidx::KeyPosition);
    std::lock_guard lk(key_mu_);
    key_position_ = position;
  }
  int32_t data = 0;
  BStr text;
  po_.DirectIO(5, &data, &text);
  platform::thread::sleep_ms(10);
  const int32_t r = po_.SetPropertyNumber(3, on ? 1 : 0);
  ReportIfRaised("DeviceEnabled");
  platform::thread::sleep_ms(50);
  int32_t position = 0;
  {
    std::lock_guard lk(key_mu_);
    position = key_position_;
  }
  if (on && position != 0) {
    device_enabled_ = r == kSuccess;
    co_.SetEventsEnabled(device_enabled_);
    if (device_enabled_) queue_.Wake();
  } else {
    device_enabled_ = false;
    co_.SetEventsEnabled(false);
  }
  if (device_enabled_ && power_notify_ == 1) {
    power_state_ = kPowerOnline;
    QueueStatus(kPowerOnline);
  } else {
    power_state_ = kPowerUnknown;
  }
  return r;
}

// ------------------------------------------------------------------------------------------
// WaitForKeylockChange

int32_t CKeylock::WaitForKeylockChange(int32_t position, int32_t timeout) {
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (!device_enabled_) return SetResultCode(kDisabled);
  if (position < 0 || position > position_count_) return SetResultCode(kIllegal);
  {
    std::lock_guard lk(key_mu_);
    if (position == key_position_) return SetResultCode(kSuccess);
    wait_target_ = position;
    waiter_wake_->reset();
    waiting_ = true;
  }
  psync::Waitable* objects[] = {objects_.PowerFail.get(), waiter_wake_.get()};
  const psync::WaitResult w = psync::wait_any(objects, static_cast<uint32_t>(timeout));
  waiting_ = false;
  if (w.status == psync::WaitStatus::Timeout) return SetResultCode(kTimeout);
  if (!w.acquired()) return SetResultCode(kFailure);
  return SetResultCode(w.index == 1 ? kSuccess : kNoHardware);
}

// ------------------------------------------------------------------------------------------
// Statistics

int32_t CKeylock::CompareFirmwareVersion(const BStr&, int32_t*) { return SetResultCode(kIllegal); }
int32_t CKeylock::ResetStatistics(const BStr&) { return SetResultCode(kIllegal); }
int32_t CKeylock::UpdateFirmware(const BStr&) { return SetResultCode(kIllegal); }
int32_t CKeylock::UpdateStatistics(const BStr&) { return SetResultCode(kIllegal); }

BStr CKeylock::Statistics(g1::CPODriver& po, const BStr& request) {
  StatisticsInput in;
  in.DeviceClass = "Keylock";
  in.DeviceKey = device_key_;
  in.ClassPairs = "LockPositionChangeCount," + GetPortObjectNumberText(po, 112) + ",";
  return BuildStatistics(po, objects_, request, in);
}

int32_t CKeylock::RetrieveStatistics(BStr* statistics) {
  std::lock_guard lk(stats_mu_);
  if (!opened_) return SetResultCode(kClosed);
  if (!statistics) return SetResultCode(kIllegal);
  *statistics = Statistics(po_, *statistics);
  return SetResultCode(kSuccess);
}

// ------------------------------------------------------------------------------------------
// The status thread

uint32_t CKeylock::StatusMain() {
  status_start_->wait(psync::kInfinite);
  std::unique_lock run(status_run_mu_);
  while (!status_stop_) {
    run.unlock();
    psync::Waitable* objects[] = {keylock_event_.get(), po_wake_.get(), objects_.PowerFail.get(),
                                  objects_.NotExist.get()};
    const std::span<psync::Waitable* const> span =
        keylock_event_ ? std::span<psync::Waitable* const>(objects) : std::span<psync::Waitable* const>(objects + 1, 3);
    psync::WaitResult w = psync::wait_any(span, static_cast<uint32_t>(settings_.PeekInterval));
    if (!keylock_event_ && w.acquired()) ++w.index;
    if (status_stop_) {
      run.lock();
      break;
    }
    const bool signaled = w.acquired();
    const bool power = signaled && (w.index == 2 || w.index == 3);
    if (power)
      PowerRule(true);
    else if (!RKbdObjects::IsSet(objects_.PowerFail.get()) && !RKbdObjects::IsSet(objects_.NotExist.get()))
      PowerRule(false);
    if (!signaled || w.index == 0) ReadMapping();
    if (signaled && w.index >= 1) {
      TakePORecord();
      if (power) platform::thread::sleep_ms(10);  // those events stay set
    }
    run.lock();
  }
  run.unlock();
  std::lock_guard lk(po_queue_mu_);
  po_queue_.clear();
  return 0;
}

void CKeylock::PowerRule(bool failing) {
  if (!device_enabled_) return;
  if (failing && power_state_ == kPowerOnline) {
    power_state_ = kPowerOffOffline;
    QueueStatus(kPowerOffOffline);
  } else if (!failing && power_state_ == kPowerOffOffline) {
    power_state_ = kPowerOnline;
    QueueStatus(kPowerOnline);
  }
}

void CKeylock::ReadMapping() {
  if (!key_position_map_ || key_position_map_->size() < 4) return;
  const int32_t position = std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(key_position_map_->data())).load();
  NewPosition(position);
}

void CKeylock::TakePORecord() {
  std::unique_ptr<g1::CEventRec> record;
  {
    std::lock_guard lk(po_queue_mu_);
    if (!po_queue_.empty()) {
      record = std::move(po_queue_.front());
      po_queue_.erase(po_queue_.begin());
    }
    if (po_queue_.empty() && po_wake_) po_wake_->reset();
  }
  if (!record) return;
  if (auto* data = dynamic_cast<g1::CPODataEventRec*>(record.get())) {
    // A frame: byte 1 is its length, key positions from offset 5 up to the last byte but one.
    // Only what arrived is read, whatever the frame claims.
    const std::string& bytes = data->PortBytes;
    const std::size_t arrived =
        std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(std::max(data->Length, 0)));
    if (arrived < 2) return;
    const int claimed = static_cast<unsigned char>(bytes[1]) - 6;
    for (int i = 0; i < claimed; ++i) {
      const std::size_t at = 5 + static_cast<std::size_t>(i);
      if (at >= arrived) break;
      NewPosition(static_cast<unsigned char>(bytes[at]));
    }
    return;
  }
  queue_.Queue(std::move(record));
}

void CKeylock::NewPosition(int32_t position) {
  bool report = false;
  {
    std::lock_guard lk(key_mu_);
    if (position == key_position_) return;
    key_position_ = position;
    report = !waiting_;
    if (waiting_ && (wait_target_ == 0 || wait_target_ == position)) {
      waiting_ = false;
      waiter_wake_->set();
    }
  }
  if (report) QueueStatus(position);
}

void CKeylock::QueueStatus(int32_t status) {
  if (!device_enabled_) return;
  auto r = std::make_unique<g1::CStatusEventRec>();
  r->Type = g1::kStatusUpdateEvent;
  r->Value = status;
  queue_.Queue(std::move(r));
}

}  // namespace opos::tqrkbdso
