#include "so/TqRKbdSO/rkbd_device.h"

#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "opos/rkbd_port_object.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/registry.h"
#include "so/TqRKbdSO/messages.h"

namespace opos::tqrkbdso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace g1 = opos::gen1;

// ------------------------------------------------------------------------------------------
// What every class shares

int32_t CRKbdDevice::OpenFramework(pc::Dispatch* control, const Framework& f) {
  const int32_t rc = ras_.Open(device_class_, device_name_, f.EventLogDescription, settings_.Port, kEventSource, "",
                               static_cast<int32_t>(f.Counters.size()), f.Counters, kEventSource);
  if (rc != kSuccess) return rc;
  if (!co_.Open(control, f.EventMask, device_name_)) {
    ras_.Close();
    return kNoService;
  }
  OpenTrace(f.TraceName, settings_.TraceEnable, settings_.TraceTick, settings_.TraceSeparate ? "ME" : "M");
  po_wake_ = g1::NewUnnamedEvent();
  if (!po_wake_ || !objects_.Create(settings_.Port) || !queue_.Start()) {
    CloseFramework();
    return kFailure;
  }
  return kSuccess;
}

void CRKbdDevice::CloseFramework() {
  saver_.Stop();
  po_.Destroy();
  co_.Detach();
  queue_.Stop();
  queue_.SetClosing(false);
  CloseDelivery();
  DetachSink();
  objects_.Close();
  po_wake_.reset();
  if (ras_.IsOpen()) ras_.Close();
  CloseTrace();
}

int32_t CRKbdDevice::BeginClose() {
  saver_.Stop();
  BStr none;
  RetrieveStatistics(&none);
  if (!opened_) return kClosed;
  if (co_.DisableEvents() == 1) return kBusy;
  co_.SetEventsEnabled(false);
  return kSuccess;
}

void CRKbdDevice::DetachSink() {
  if (sink_) {
    // The Port Object may still hold the sink: it must drop what comes from now on.
    sink_->SetOwner(nullptr, nullptr, nullptr);
    sink_ = {};
  }
  std::lock_guard lk(po_queue_mu_);
  po_queue_.clear();
}

int32_t CRKbdDevice::OpenPortObject(const BStr& device_class, const BStr& device_name, int32_t kind) {
  sink_ = pc::Ref<g1::CDllFromPO>::adopt(new g1::CDllFromPO(&g1::ThisModuleLock()));
  sink_->SetOwner(po_wake_.get(), &po_queue_, &po_queue_mu_);
  if (const int32_t created = po_.Create(kPortObjectProgId); created != kSuccess) return created;
  const int32_t opened = po_.OpenService(device_class, device_name, sink_.get(), kind, model_code_);
  if (opened == kSuccess) return kSuccess;
  const int32_t raised = po_.ExceptionKind(), code = po_.ExceptionCode();
  po_.Destroy();
  if (opened == kNoHardware)
    ras_.Report(1, static_cast<uint16_t>(platform::eventlog::EventType::error), MSG_NOT_CONNECTED, {}, {});
  else if (raised != 0)
    ReportComError(ras_, language_, "OpenService", raised, code);
  return opened;
}

void CRKbdDevice::ClosePortObject() {
  po_.Close();
  ReportIfRaised("CloseService");
  po_.Destroy();
}

void CRKbdDevice::ReportIfRaised(const g1::CPODriver& po, std::string_view method) {
  if (po.ExceptionKind() != 0) ReportComError(ras_, language_, method, po.ExceptionKind(), po.ExceptionCode());
}

void CRKbdDevice::WatchPower(bool failing) {
  if (!device_enabled_) return;
  if (failing && power_state_ == kPowerOnline) {
    power_state_ = kPowerOffOffline;
    QueueStatusUpdate(kPowerOffOffline);
  } else if (!failing && power_state_ == kPowerOffOffline) {
    power_state_ = kPowerOnline;
    QueueStatusUpdate(kPowerOnline);
  }
}

void CRKbdDevice::QueueStatusWhileEnabled(int32_t status) {
  if (device_enabled_) QueueStatusUpdate(status);
}

void CRKbdDevice::StartSaver() {
  saver_.Start(
      po_, device_key_, [this] { return state_ == kStateIdle; },
      [this](g1::CPODriver& po) {
        std::lock_guard lk(stats_mu_);
        Statistics(po, {});
      });
}

// ------------------------------------------------------------------------------------------
// The input classes: open, claim, release, close

CRKbdInputDevice::CRKbdInputDevice(std::string_view service_object_description, const InputClass& input)
    : CRKbdDevice({kServiceObjectVersion, kClaimable | kDataEvents | kStandardProperties, service_object_description}),
      input_(input) {
  device_description_ = std::string(input.DeviceDescription);
  device_name_text_ = std::string(input.DeviceName);
}

CRKbdInputDevice::~CRKbdInputDevice() { StopInput(); }

int32_t CRKbdInputDevice::OpenInputDevice(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (opened_) return kIllegal;
  device_class_ = g1::BstrToAnsi(device_class);
  device_name_ = g1::BstrToAnsi(device_name);
  device_key_ = DeviceKeyPath(input_.DeviceClass, device_name_);
  RKbdSettings settings;
  if (ReadSettings(device_key_, input_.ModelDefault, {10, 1000, 100}, settings) != kSuccess) return kNoExist;
  settings_ = settings;
  {
    platform::registry::CRegUty key;
    key.Open(platform::registry::local_machine(), device_key_, platform::registry::kKeyRead);
    ReadClassSettings(key);
  }
  language_ = LanguageIndex();
  const Framework framework{input_.DeviceClass, language_ == 0 ? input_.DescriptionJapanese : input_.Description,
                            input_.Counters, g1::CDllToCO::kInputMask};
  if (const int32_t rc = OpenFramework(control, framework); rc != kSuccess) return rc;
  if (const int32_t rc = OpenPortObject(device_class, device_name, input_.Kind); rc != kSuccess) {
    CloseFramework();
    return rc;
  }
  return kSuccess;
}

int32_t CRKbdInputDevice::ClaimInput(int32_t timeout) {
  const std::string name = g1::ClaimName(settings_.Port) + std::string(input_.ClaimSuffix);
  if (const int32_t rc = ClaimMutex(claim_, name, objects_.PowerFail.get(), timeout); rc != kSuccess) return rc;
  input_stop_ = false;
  if (po_.Claim() != kSuccess) {
    GiveBackClaim();
    ReportIfRaised("ClaimDevice");
    return kTimeout;
  }
  claimed_ = true;
  co_.SetEventsEnabled(true);
  co_.ResetDataCount();
  po_.SetPropertyNumber(rkbdpo::kClaimedInput, 0);
  return kSuccess;
}

void CRKbdInputDevice::GiveBackClaim() {
  if (claim_) claim_->release();
  claim_.reset();
}

void CRKbdInputDevice::UndoClaim() {
  claimed_ = false;
  co_.SetEventsEnabled(false);
  po_.Release();
  GiveBackClaim();
}

int32_t CRKbdInputDevice::ClaimDevice(int32_t timeout) {
  if (!opened_) return SetResultCode(kClosed);
  if (claimed_) return SetResultCode(kSuccess);
  if (const int32_t rc = ClaimInput(timeout); rc != kSuccess) return SetResultCode(rc);
  if (const int32_t rc = PrepareClaimedDevice(); rc != kSuccess) {
    UndoClaim();
    return SetResultCode(rc);
  }
  if (StartInput() != kSuccess) {
    UndoClaim();
    return SetResultCode(kFailure);
  }
  BStr none;
  RetrieveStatistics(&none);
  // StartSaver stops the saver of an earlier claim first: one saver per object.
  StartSaver();
  closing_ = false;
  return SetResultCode(kSuccess);
}

int32_t CRKbdInputDevice::ReleaseDevice() {
  BStr none;
  RetrieveStatistics(&none);
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kIllegal);
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  co_.SetEventsEnabled(false);
  closing_ = true;
  queue_.SetClosing(true);
  if (device_enabled_) SetDeviceEnabled(false);
  po_.ClearInput();
  ReportIfRaised("ClearInput");
  StopInput();
  GiveBackClaim();
  queue_.Clear();
  po_.Release();
  ReportIfRaised("ReleaseDevice");
  claimed_ = false;
  co_.SetEventsEnabled(false);
  co_.ResetDataCount();
  closing_ = false;
  queue_.SetClosing(false);
  return SetResultCode(kSuccess);
}

int32_t CRKbdInputDevice::CloseService() {
  if (const int32_t rc = BeginClose(); rc != kSuccess) return SetResultCode(rc);
  if (device_enabled_) SetDeviceEnabled(false);
  if (claimed_) ReleaseDevice();
  closing_ = true;
  queue_.SetClosing(true);
  ClosePortObject();
  CloseFramework();
  CloseClassObjects();
  device_enabled_ = false;
  opened_ = false;
  closing_ = false;
  state_ = kStateClosed;
  return SetResultCode(kSuccess);
}

int32_t CRKbdInputDevice::CheckHealth(int32_t level) {
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kNotClaimed);
  if (!device_enabled_) return SetResultCode(kDisabled);
  if (level != kHealthInternal) return HealthCheckNotSupported(level);
  SetCheckHealthText("Internal HCheck: Successful");
  return SetResultCode(kSuccess);
}

int32_t CRKbdInputDevice::ClearInput() {
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kNotClaimed);
  po_.ClearInput();
  ReportIfRaised("ClearInput");
  DeletePORecords();
  queue_.ClearInput();
  state_ = kStateIdle;
  return SetResultCode(kSuccess);
}

int32_t CRKbdInputDevice::RetrieveStatistics(BStr* statistics) {
  std::lock_guard lk(stats_mu_);
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kNotClaimed);
  if (!statistics) return SetResultCode(kIllegal);
  *statistics = Statistics(po_, *statistics);
  return SetResultCode(kSuccess);
}

void CRKbdInputDevice::DeletePORecords() {
  std::lock_guard lk(po_queue_mu_);
  po_queue_.clear();
}

// ------------------------------------------------------------------------------------------
// DeviceEnabled

int32_t CRKbdInputDevice::SetDeviceEnabled(bool on) {
  if (!claimed_) return kNotClaimed;
  if (on == device_enabled_) {
    queue_.Wake();
    return kSuccess;
  }
  if (on) {
    if (!PowerGate(objects_)) {
      power_state_ = kPowerUnknown;
      return kNoHardware;
    }
    if (po_.GetPropertyNumber(rkbdpo::kKeyboardReady) == 0) return kNoHardware;
  }
  const int32_t code = po_.SetPropertyNumber(rkbdpo::kDeviceEnabled, on ? 1 : 0);
  ReportIfRaised("DeviceEnabled");
  device_enabled_ = on && code == kSuccess;
  queue_.Wake();
  DeviceEnabledChanged();
  PowerStateAfterEnable();
  return code;
}

// ------------------------------------------------------------------------------------------
// The Port Object input thread

int32_t CRKbdInputDevice::StartInput() {
  input_started_ = g1::NewUnnamedEvent();
  if (!input_started_) return kFailure;
  input_po_.CopyBindings(po_);
  input_stream_ = pc::marshal_inter_thread(po_.GetDispatch());
  input_stop_ = false;
  try {
    input_thread_ = std::make_unique<platform::thread::Thread>([this] { return InputMain(); });
  } catch (const std::exception&) {
    input_stream_.reset();
    return kFailure;
  }
  input_thread_->resume();
  (void)input_started_->wait(psync::kInfinite);
  return kSuccess;
}

void CRKbdInputDevice::StopInput() {
  if (!input_thread_) return;
  input_stop_ = true;
  if (po_wake_) po_wake_->set();
  g1::StopWorkerThread(input_thread_);
  input_started_.reset();
}

uint32_t CRKbdInputDevice::InputMain() {
  pc::Ref<pc::Dispatch> object = pc::unmarshal_and_release(std::move(input_stream_));
  input_po_.AttachDispatch(object.get(), false);
  input_started_->set();
  while (!input_stop_) {
    psync::Waitable* objects[] = {po_wake_.get(), objects_.PowerFail.get(), objects_.NotExist.get()};
    const psync::WaitResult w = psync::wait_any(objects, static_cast<uint32_t>(settings_.PeekInterval));
    if (input_stop_) break;
    const bool power = w.acquired() && w.index >= 1;
    if (power)
      WatchPower(true);
    else if (!RKbdObjects::IsSet(objects_.PowerFail.get()) && !RKbdObjects::IsSet(objects_.NotExist.get()))
      WatchPower(false);
    TakeRecord();
    // Those events stay set while the condition lasts: the next wait would end at once.
    if (power) platform::thread::sleep_ms(10);
  }
  DeletePORecords();
  input_po_.DetachDispatch();
  return 0;
}

void CRKbdInputDevice::TakeRecord() {
  std::unique_ptr<g1::CEventRec> record;
  {
    std::lock_guard lk(po_queue_mu_);
    if (!po_queue_.empty()) {
      record = std::move(po_queue_.front());
      po_queue_.erase(po_queue_.begin());
    }
    if (po_queue_.empty()) po_wake_->reset();
  }
  // Handled outside the record array's lock: the sink, called in from the Port Object, never
  // waits for this thread's own calls to the Port Object.
  if (!record) return;
  if (const auto* data = dynamic_cast<const g1::CPODataEventRec*>(record.get())) {
    trace_.TraceMem(trace_ids_[0], data->PortBytes);  // its length only, never the bytes
    AutoDisableStep(TakePOData(*data));
    return;
  }
  queue_.Queue(std::move(record));
}

void CRKbdInputDevice::AutoDisableStep(bool produced) {
  std::lock_guard lk(auto_disable_mu_);
  if (!queue_.AutoDisable() || !device_enabled_) return;
  if (produced) {
    device_enabled_ = false;
    power_state_ = kPowerUnknown;
    input_po_.SetPropertyNumber(rkbdpo::kDeviceEnabled, 0);
  } else {
    input_po_.SetPropertyNumber(rkbdpo::kDeviceEnabled, 1);
  }
  ReportIfRaised(input_po_, input_.AutoDisableMethod);
}

}  // namespace opos::tqrkbdso
