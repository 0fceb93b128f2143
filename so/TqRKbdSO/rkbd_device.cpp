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
namespace reg = platform::registry;
namespace g1 = opos::gen1;

// ------------------------------------------------------------------------------------------
// What every class shares: open and close

CRKbdDevice::CRKbdDevice(const Shape& shape, const ClassTraits& traits) : CDevice(shape), traits_(traits) {
  device_description_ = std::string(traits.DeviceDescription);
  device_name_text_ = std::string(traits.DeviceName);
  objects_.PortObject = &po_;
}

int32_t CRKbdDevice::OpenDevice(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (opened_) return kIllegal;
  device_class_ = g1::BstrToAnsi(device_class);
  device_name_ = g1::BstrToAnsi(device_name);
  device_key_ = DeviceKeyPath(traits_.DeviceClass, device_name_);
  RKbdSettings settings;
  if (ReadSettings(device_key_, traits_.ModelDefault, traits_.Peek, settings) != kSuccess) return kNoExist;
  settings_ = settings;
  model_code_ = traits_.ModelCodeOf(settings_.Model);
  if (model_code_ == 128) {
    device_description_ = std::string(traits_.DeviceDescription128);
    device_name_text_ = std::string(traits_.DeviceName128);
  }
  {
    reg::CRegUty key;
    // A key gone since the settings were read leaves the class its readers' defaults.
    (void)key.Open(reg::local_machine(), device_key_, reg::kKeyRead);
    ReadClassSettings(key);
  }
  language_ = LanguageIndex();
  return OpenFramework(control);
}

int32_t CRKbdDevice::OpenFramework(pc::Dispatch* control) {
  const std::string_view description = language_ == 0 ? traits_.DescriptionJapanese : traits_.Description;
  const int32_t rc = ras_.Open(device_class_, device_name_, description, settings_.Port, kEventSource, "",
                               static_cast<int32_t>(traits_.Counters.size()), traits_.Counters, kEventSource);
  if (rc != kSuccess) return rc;
  if (!co_.Open(control, traits_.EventMask, device_name_)) {
    ras_.Close();
    return kNoService;
  }
  OpenTrace(traits_.DeviceClass, settings_.TraceEnable, settings_.TraceTick, settings_.TraceSeparate ? "ME" : "M");
  po_wake_ = g1::NewUnnamedEvent();
  if (traits_.ClaimMadeAtOpen)
    claim_ = std::move(psync::Claim::create(g1::ClaimName(settings_.Port) + std::string(ClaimSuffix())).object);
  if (!po_wake_ || !objects_.Create(settings_.Port) || (traits_.ClaimMadeAtOpen && !claim_) || !queue_.Start()) {
    Teardown();
    return kFailure;
  }
  objects_.TcoRequestTimeout = static_cast<uint32_t>(settings_.CommandTimeout);
  return kSuccess;
}

void CRKbdDevice::Teardown() {
  CloseClassObjects();
  saver_.Stop();
  po_.Destroy();
  co_.Detach();
  queue_.Stop();
  queue_.SetClosing(false);
  CloseDelivery();
  DetachSink();
  claim_.reset();
  objects_.Close();
  po_wake_.reset();
  if (ras_.IsOpen()) ras_.Close();
  CloseTrace();
}

void CRKbdDevice::DetachSink() {
  if (sink_) {
    // The Port Object may still hold the sink: it must drop what comes from now on.
    sink_->SetOwner(nullptr, nullptr, nullptr);
    sink_ = {};
  }
  DeletePORecords();
}

int32_t CRKbdDevice::OpenPortObject(const BStr& device_class, const BStr& device_name) {
  sink_ = pc::Ref<g1::CDllFromPO>::adopt(new g1::CDllFromPO(&g1::ThisModuleLock()));
  sink_->SetOwner(po_wake_.get(), &po_queue_, &po_queue_mu_);
  if (const int32_t created = po_.Create(kPortObjectProgId); created != kSuccess)
    return traits_.CreateFailed != 0 ? traits_.CreateFailed : created;
  const int32_t opened = po_.OpenService(device_class, device_name, sink_.get(), PortObjectKind(), model_code_);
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

int32_t CRKbdDevice::BeginClose() {
  saver_.Stop();
  BStr none;
  RetrieveStatistics(&none);
  if (!opened_) return kClosed;
  if (co_.DisableEvents() == 1) return kBusy;
  co_.SetEventsEnabled(false);
  return kSuccess;
}

int32_t CRKbdDevice::CloseService() {
  if (const int32_t rc = BeginClose(); rc != kSuccess) return SetResultCode(rc);
  EndUse();
  closing_ = true;
  queue_.SetClosing(true);
  ClosePortObject();
  Teardown();
  device_enabled_ = false;
  opened_ = false;
  closing_ = false;
  state_ = kStateClosed;
  return SetResultCode(kSuccess);
}

// ------------------------------------------------------------------------------------------
// Claim and release

int32_t CRKbdDevice::ClaimDevice(int32_t timeout) {
  if (!Has(kClaimable)) return SetResultCode(opened_ ? kIllegal : kClosed);
  if (!opened_) return SetResultCode(kClosed);
  if (claimed_) return SetResultCode(kSuccess);
  const std::string name = g1::ClaimName(settings_.Port) + std::string(ClaimSuffix());
  if (const int32_t rc = ClaimMutex(claim_, name, objects_.PowerFail.get(), timeout); rc != kSuccess)
    return SetResultCode(rc);
  if (po_.Claim() != kSuccess) {
    GiveBackClaim();
    ReportIfRaised("ClaimDevice");
    return SetResultCode(traits_.ClaimRefused);
  }
  claimed_ = true;
  if (const int32_t rc = ClaimTaken(); rc != kSuccess) {
    claimed_ = false;
    co_.SetEventsEnabled(false);
    po_.Release();
    GiveBackClaim();
    return SetResultCode(rc);
  }
  BStr none;
  RetrieveStatistics(&none);
  StartSaver();
  closing_ = false;
  return SetResultCode(kSuccess);
}

int32_t CRKbdDevice::ReleaseDevice() {
  if (!Has(kClaimable)) return SetResultCode(opened_ ? kIllegal : kClosed);
  BStr none;
  RetrieveStatistics(&none);
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kIllegal);
  if (const int32_t rc = PrepareRelease(); rc != kSuccess) return SetResultCode(rc);
  GiveBackClaim();
  po_.Release();
  ReportIfRaised("ReleaseDevice");
  claimed_ = false;
  AfterRelease();
  return SetResultCode(kSuccess);
}

void CRKbdDevice::GiveBackClaim() {
  if (claim_) claim_->release();
  if (!traits_.ClaimMadeAtOpen) claim_.reset();
}

// ------------------------------------------------------------------------------------------
// DeviceEnabled and health

int32_t CRKbdDevice::EnableGate() {
  if (!PowerGate(objects_)) {
    power_state_ = kPowerUnknown;
    return kNoHardware;
  }
  if (po_.GetPropertyNumber(rkbdpo::kKeyboardReady) == 0) return kNoHardware;
  return kSuccess;
}

int32_t CRKbdDevice::SwitchPortObject(bool on) {
  const int32_t code = po_.SetPropertyNumber(rkbdpo::kDeviceEnabled, on ? 1 : 0);
  ReportIfRaised("DeviceEnabled");
  return code;
}

int32_t CRKbdDevice::InternalHealthCheck(int32_t level) {
  if (level != kHealthInternal) return HealthCheckNotSupported(level);
  if (objects_.PortObjectGone()) {
    SetCheckHealthText("Internal HCheck: Failed");
    return SetResultCode(kNoHardware);
  }
  SetCheckHealthText("Internal HCheck: Successful");
  return SetResultCode(kSuccess);
}

// ------------------------------------------------------------------------------------------
// The Port Object's calls and records, the power rule

void CRKbdDevice::ReportIfRaised(const g1::CPODriver& po, std::string_view method) {
  if (po.ExceptionKind() != 0) ReportComError(ras_, language_, method, po.ExceptionKind(), po.ExceptionCode());
}

std::unique_ptr<g1::CEventRec> CRKbdDevice::TakePORecord() {
  std::unique_ptr<g1::CEventRec> record;
  std::lock_guard lk(po_queue_mu_);
  if (!po_queue_.empty()) {
    record = std::move(po_queue_.front());
    po_queue_.erase(po_queue_.begin());
  }
  if (po_queue_.empty() && po_wake_) po_wake_->reset();
  return record;
}

void CRKbdDevice::DeletePORecords() {
  std::lock_guard lk(po_queue_mu_);
  po_queue_.clear();
}

void CRKbdDevice::WatchPower(bool failing) {
  if (!device_enabled_ || cap_power_reporting_ == kPowerReportingNone) return;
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

// ------------------------------------------------------------------------------------------
// Statistics

BStr CRKbdDevice::Statistics(g1::CPODriver& po, const BStr& request) {
  StatisticsInput in;
  in.DeviceClass = std::string(traits_.DeviceClass);
  in.DeviceKey = device_key_;
  ClassStatistics(po, in);
  return BuildStatistics(po, objects_, request, in);
}

int32_t CRKbdDevice::RetrieveStatistics(BStr* statistics) {
  std::lock_guard lk(stats_mu_);
  if (!opened_) return SetResultCode(kClosed);
  if (Has(kClaimable) && !claimed_) return SetResultCode(kNotClaimed);
  if (!statistics) return SetResultCode(kIllegal);
  *statistics = Statistics(po_, *statistics);
  return SetResultCode(kSuccess);
}

void CRKbdDevice::StartSaver() {
  saver_.Start(
      po_, device_key_, [this] { return state_ == kStateIdle; },
      [this](g1::CPODriver& po) {
        std::lock_guard lk(stats_mu_);
        if (traits_.SaverNeedsClaim && !claimed_) return;
        Statistics(po, {});
      });
}

// ------------------------------------------------------------------------------------------
// The input classes: open, claim, release, close

CRKbdInputDevice::CRKbdInputDevice(std::string_view service_object_description, const ClassTraits& traits,
                                   std::string_view auto_disable_method)
    : CRKbdDevice({kServiceObjectVersion, kClaimable | kDataEvents | kStandardProperties, service_object_description},
                  traits),
      auto_disable_method_(auto_disable_method) {}

CRKbdInputDevice::~CRKbdInputDevice() { input_.Stop(po_wake_.get()); }

int32_t CRKbdInputDevice::OpenInputDevice(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (const int32_t rc = OpenDevice(device_class, device_name, control); rc != kSuccess) return rc;
  if (const int32_t rc = OpenPortObject(device_class, device_name); rc != kSuccess) {
    Teardown();
    return rc;
  }
  return kSuccess;
}

int32_t CRKbdInputDevice::ClaimTaken() {
  co_.SetEventsEnabled(true);
  co_.ResetDataCount();
  po_.SetPropertyNumber(rkbdpo::kClaimedInput, 0);  // its answer changes nothing
  if (const int32_t rc = PrepareClaimedDevice(); rc != kSuccess) return rc;
  return input_.Start(po_, [this](g1::CPODriver& po) { InputMain(po); }) ? kSuccess : kFailure;
}

int32_t CRKbdInputDevice::PrepareRelease() {
  if (co_.DisableEvents() == 1) return kBusy;
  co_.SetEventsEnabled(false);
  closing_ = true;
  queue_.SetClosing(true);
  if (device_enabled_) SetDeviceEnabled(false);
  po_.ClearInput();
  ReportIfRaised("ClearInput");
  input_.Stop(po_wake_.get());
  queue_.Clear();
  return kSuccess;
}

void CRKbdInputDevice::AfterRelease() {
  co_.SetEventsEnabled(false);
  co_.ResetDataCount();
  closing_ = false;
  queue_.SetClosing(false);
}

void CRKbdInputDevice::EndUse() {
  if (device_enabled_) SetDeviceEnabled(false);
  if (claimed_) ReleaseDevice();
}

int32_t CRKbdInputDevice::CheckHealth(int32_t level) {
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kNotClaimed);
  if (!device_enabled_) return SetResultCode(kDisabled);
  return InternalHealthCheck(level);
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

// ------------------------------------------------------------------------------------------
// DeviceEnabled

int32_t CRKbdInputDevice::SetDeviceEnabled(bool on) {
  if (!claimed_) return kNotClaimed;
  if (on == device_enabled_) {
    queue_.Wake();
    return kSuccess;
  }
  if (on) {
    if (const int32_t rc = EnableGate(); rc != kSuccess) return rc;
  }
  const int32_t code = SwitchPortObject(on);
  device_enabled_ = on && code == kSuccess;
  queue_.Wake();
  DeviceEnabledChanged();
  PowerStateAfterEnable();
  return code;
}

// ------------------------------------------------------------------------------------------
// The Port Object input thread

// It sleeps until a record is queued or the power rule's events change (RKbdObjects::PowerWatch),
// so an idle device costs nothing and a record is taken the moment the Port Object hands it over.
void CRKbdInputDevice::InputMain(g1::CPODriver&) {
  RKbdObjects::PowerReading power = objects_.ReadPower();
  while (!input_.Stopping()) {
    const RKbdObjects::PowerWatch changed = objects_.WatchPowerChange(power);
    psync::Waitable* objects[] = {po_wake_.get(), changed.objects[0], changed.objects[1]};
    (void)psync::wait_any(objects, psync::kInfinite);
    if (input_.Stopping()) break;
    power = objects_.ReadPower();
    WatchPower(power.lost());
    TakeRecord();
  }
  DeletePORecords();
}

void CRKbdInputDevice::TakeRecord() {
  std::unique_ptr<g1::CEventRec> record = TakePORecord();
  if (!record) return;
  if (const auto* data = dynamic_cast<const g1::CPODataEventRec*>(record.get())) {
    trace_.TraceMem(trace_ids_[0], data->PortBytes);  // its length only, never the bytes
    TakenInput taken = TakePOData(*data);
    // Off before the input is queued: its handler finds the device disabled, and an enabling
    // made there is not undone.
    AutoDisableStep(taken.Counted);
    for (auto& r : taken.Records) QueueInput(std::move(r));
    return;
  }
  queue_.Queue(std::move(record));
}

void CRKbdInputDevice::AutoDisableStep(bool produced) {
  std::lock_guard lk(auto_disable_mu_);
  if (!queue_.AutoDisable() || !device_enabled_) return;
  g1::CPODriver& po = input_.Driver();
  if (produced) {
    device_enabled_ = false;
    power_state_ = kPowerUnknown;
    po.SetPropertyNumber(rkbdpo::kDeviceEnabled, 0);
  } else {
    po.SetPropertyNumber(rkbdpo::kDeviceEnabled, 1);
  }
  ReportIfRaised(po, auto_disable_method_);
}

}  // namespace opos::tqrkbdso
