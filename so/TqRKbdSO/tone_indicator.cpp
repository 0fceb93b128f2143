#include "so/TqRKbdSO/tone_indicator.h"

#include <span>

#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "opos/rkbd_port_object.h"
#include "opos/tone_indicator.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"

namespace opos::tqrkbdso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace g1 = opos::gen1;

namespace {

// The application's answer to an ErrorEvent on its way back to the Port Object: an error record
// of a type of the class's own, which never reaches the Control Object.
constexpr int32_t kErrorResponseRecord = 103;

constexpr const char* kToneNames[] = {"Tone1Pitch",  "Tone1Volume",   "Tone1Duration", "Tone2Pitch",
                                      "Tone2Volume", "Tone2Duration", "InterToneWait"};

bool IsTone(int32_t index) { return index >= pidx::Tone1Pitch && index <= pidx::InterToneWait; }

}  // namespace

CToneIndicator::CToneIndicator()
    : CDevice({kServiceObjectVersion, kClaimable | kStandardProperties | kOutputEvents,
               "OPOS ToneIndicator Service Object for the Talmaro remote POS keyboard"}) {
  device_description_ = "Orvanta Talmaro Remote POSKeyboard ToneIndicator";
  device_name_text_ = "Talmaro Remote POSKBD Tone";
  // Not reset by OpenService: identifiers go on from where the object's last open left them.
  output_id_ = 1;
}

CToneIndicator::~CToneIndicator() {
  if (opened_) CloseService();
}

const pc::DispatchMap& CToneIndicator::dispatch_map() const {
  static const pc::DispatchMap map = StandardDispatchMap<CToneIndicator>({
      pc::method<&CToneIndicator::ClearOutput>("ClearOutput"),
      pc::method<&CToneIndicator::Sound>("Sound"),
      pc::method<&CToneIndicator::SoundImmediate>("SoundImmediate"),
  });
  return map;
}

// ------------------------------------------------------------------------------------------
// Properties of the class's own

std::optional<int32_t> CToneIndicator::ClassPropertyNumber(int32_t index) {
  if (IsTone(index)) return tone_[static_cast<std::size_t>(index - pidx::Tone1Pitch)].load();
  switch (index) {
    case pidx::AsyncMode:
      return async_mode_ ? 1 : 0;
    case pidx::CapPitch:
      return cap_pitch_ ? 1 : 0;
    case pidx::CapVolume:
      return cap_volume_ ? 1 : 0;
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> CToneIndicator::SetClassPropertyNumber(int32_t index, int32_t value) {
  if (index == pidx::AsyncMode) {
    if (!opened_) return kClosed;
    async_mode_ = value != 0;
    const int32_t rc = po_.SetPropertyNumber(pidx::AsyncMode, async_mode_ ? 1 : 0);
    ReportIfRaised(po_, "AsyncMode");
    return rc;
  }
  if (IsTone(index)) {
    if (!opened_) return kClosed;
    if (!device_enabled_) return kDisabled;
    // Kept as set, also when the Port Object refuses it.
    const auto at = static_cast<std::size_t>(index - pidx::Tone1Pitch);
    tone_[at] = value;
    const int32_t rc = po_.SetPropertyNumber(index, value);
    ReportIfRaised(po_, kToneNames[at]);
    return rc;
  }
  return kIllegal;
}

ToneTimes CToneIndicator::Tone() const {
  ToneTimes t;
  t.Tone1Duration = tone_[pidx::Tone1Duration - pidx::Tone1Pitch];
  t.Tone2Duration = tone_[pidx::Tone2Duration - pidx::Tone1Pitch];
  t.InterToneWait = tone_[pidx::InterToneWait - pidx::Tone1Pitch];
  return t;
}

// ------------------------------------------------------------------------------------------
// OpenService / CloseService

void CToneIndicator::ReportIfRaised(g1::CPODriver& po, std::string_view method) {
  if (po.ExceptionKind() != 0) ReportComError(ras_, language_, method, po.ExceptionKind(), po.ExceptionCode());
}

int32_t CToneIndicator::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (opened_) return SetResultCode(kIllegal);
  device_class_ = g1::BstrToAnsi(device_class);
  device_name_ = g1::BstrToAnsi(device_name);
  device_key_ = DeviceKeyPath("ToneIndicator", device_name_);
  RKbdSettings settings;
  if (ReadSettings(device_key_, "VRX61RTone", {1, 1500, 250}, settings) != kSuccess) return SetResultCode(kNoExist);
  settings_ = settings;
  {
    platform::registry::CRegUty key;
    if (key.Open(platform::registry::local_machine(), device_key_, platform::registry::kKeyRead) == 0) {
      cap_pitch_ = key.ReadBool("CapPitch");
      cap_volume_ = key.ReadBool("CapVolume");
    }
  }

  language_ = LanguageIndex();
  // Shift JIS "tone indicator" under code page 932.
  const std::string description =
      language_ == 0 ? "\x83\x67\x81\x5b\x83\x93\x83\x43\x83\x93\x83\x57\x83\x50\x81\x5b\x83\x5e" : "ToneIndicator";
  const int32_t rc =
      ras_.Open(device_class_, device_name_, description, settings_.Port, kEventSource, "", 0, {}, kEventSource);
  if (rc != 0) return SetResultCode(rc);
  if (!co_.Open(control, g1::CDllToCO::kOutputMask, device_name_)) {
    ras_.Close();
    return SetResultCode(kNoService);
  }

  const std::string suffix = g1::PortSuffix(settings_.Port);
  const auto event = [](const std::string& name) { return std::move(psync::Event::create(name, true, false).object); };
  po_wake_ = g1::NewUnnamedEvent();
  thread_start_ = g1::NewUnnamedEvent();
  buzzer_ = event("RurIvuPO_Buzzer_" + suffix);
  buzzer_busy_ = event("RurIvuPO_BuzzerBusy_" + suffix);
  claim_ = std::move(psync::Claim::create(g1::ClaimName(settings_.Port) + "_ToneIndicator").object);
  if (!po_wake_ || !thread_start_ || !buzzer_ || !buzzer_busy_ || !claim_ || !sound_done_.IsValid() ||
      !immediate_done_.IsValid() || !objects_.Create(settings_.Port)) {
    Teardown();
    return SetResultCode(kFailure);
  }

  OpenTrace("ToneIndicator", settings_.TraceEnable, settings_.TraceTick, settings_.TraceSeparate ? "ME" : "M");

  sink_ = pc::Ref<g1::CDllFromPO>::adopt(new g1::CDllFromPO(&g1::ThisModuleLock()));
  sink_->SetOwner(po_wake_.get(), &po_queue_, &po_queue_mu_);
  if (po_.Create(kPortObjectProgId) != kSuccess) {
    Teardown();
    return SetResultCode(kFailure);
  }

  model_code_ = ModelCode(settings_.Model);
  if (model_code_ == 128) {
    device_description_ = "Orvanta 61R/M/U POSKeyboard ToneIndicator";
    device_name_text_ = "61R/M/U POSKeyboard Tone";
  }

  if (const int32_t opened = OpenPortObject(po_, ras_, language_, device_class, device_name, sink_.get(),
                                            rkbdpo::kKindToneIndicator, model_code_);
      opened != kSuccess) {
    Teardown();
    return SetResultCode(opened);
  }

  connection_ = po_.GetPropertyNumber(rkbdpo::kConnectionNumber);
  buzzer_result_ = event("RurIvuPO_Buzzer_" + suffix + "_" + std::to_string(connection_));
  if (!buzzer_result_ || !queue_.Start()) {
    Teardown();
    return SetResultCode(kFailure);
  }

  // The output thread calls the Port Object through a driver of its own, on the interface it
  // takes out of the stream; it is waited for, so the stream is never reused while it is read.
  thread_start_->reset();
  output_po_.CopyBindings(po_);
  stream_ = pc::marshal_inter_thread(po_.GetDispatch());
  output_stop_ = false;
  output_ = std::make_unique<platform::thread::Thread>([this] { return OutputMain(); });
  output_->resume();
  (void)thread_start_->wait(psync::kInfinite);

  ResetCommonProperties();
  pending_ = 0;
  sync_active_ = 0;
  closing_ = false;
  async_mode_ = false;
  opened_ = true;
  BindTraceToDelivery();
  return SetResultCode(kSuccess);
}

int32_t CToneIndicator::CloseService() {
  saver_.Stop();
  BStr none;
  RetrieveStatistics(&none);
  if (!opened_) return SetResultCode(kClosed);
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  co_.SetEventsEnabled(false);
  closing_ = true;
  queue_.SetClosing(true);
  if (device_enabled_) SetDeviceEnabled(false);
  ClearOutput();
  if (claimed_) ReleaseDevice();
  po_.Close();
  ReportIfRaised(po_, "CloseService");
  po_.Destroy();
  pending_ = 0;
  Teardown();
  device_enabled_ = false;
  opened_ = false;
  closing_ = false;
  state_ = kStateClosed;
  return SetResultCode(kSuccess);
}

void CToneIndicator::Teardown() {
  saver_.Stop();
  po_.Destroy();
  co_.Detach();
  if (output_) {
    output_stop_ = true;
    if (po_wake_) po_wake_->set();
    g1::StopWorkerThread(output_);
  }
  stream_.reset();
  queue_.Stop();
  queue_.SetClosing(false);
  CloseDelivery();
  if (sink_) {
    // The Port Object may still hold the sink: it must drop what comes from now on.
    sink_->SetOwner(nullptr, nullptr, nullptr);
    sink_ = {};
  }
  {
    std::lock_guard lk(po_queue_mu_);
    po_queue_.clear();
  }
  buzzer_result_.reset();
  buzzer_busy_.reset();
  buzzer_.reset();
  claim_.reset();
  objects_.Close();
  po_wake_.reset();
  thread_start_.reset();
  if (ras_.IsOpen()) ras_.Close();
  CloseTrace();
}

// ------------------------------------------------------------------------------------------
// Claim and release

int32_t CToneIndicator::ClaimDevice(int32_t timeout) {
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (claimed_) return SetResultCode(kSuccess);
  if (const int32_t rc = WaitForClaim(*claim_, objects_.PowerFail.get(), timeout); rc != kSuccess)
    return SetResultCode(rc);
  if (po_.Claim() != kSuccess) {
    claim_->release();
    ReportIfRaised(po_, "ClaimDevice");
    return SetResultCode(kNoHardware);
  }
  claimed_ = true;
  buzzer_->set();
  BStr none;
  RetrieveStatistics(&none);
  // A claim after a release finds the saver of the first claim still running.
  if (!saver_.Running()) {
    saver_.Start(
        po_, device_key_, [this] { return state_ == kStateIdle; },
        [this](g1::CPODriver& po) {
          std::lock_guard lk(stats_mu_);
          if (opened_ && claimed_) Statistics(po, {});
        });
  }
  return SetResultCode(kSuccess);
}

int32_t CToneIndicator::ReleaseDevice() {
  BStr none;
  RetrieveStatistics(&none);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (IsClaimedByOther() || !claimed_) return SetResultCode(kIllegal);
  buzzer_->reset();
  claim_->release();
  po_.Release();
  ReportIfRaised(po_, "ReleaseDevice");
  claimed_ = false;
  return SetResultCode(kSuccess);
}

// ------------------------------------------------------------------------------------------
// DeviceEnabled, health

int32_t CToneIndicator::SetDeviceEnabled(bool on) {
  if (!opened_) return kClosed;
  if (on == device_enabled_) return kSuccess;
  if (on && !PowerGate(objects_)) {
    power_state_ = kPowerUnknown;
    return kNoHardware;
  }
  if (po_.GetPropertyNumber(rkbdpo::kKeyboardReady) == 0 && on) return kNoHardware;
  const int32_t r = po_.SetPropertyNumber(rkbdpo::kDeviceEnabled, on ? 1 : 0);
  ReportIfRaised(po_, "DeviceEnabled");
  device_enabled_ = on && r == kSuccess;
  co_.SetEventsEnabled(device_enabled_);
  if (device_enabled_) queue_.Wake();
  PowerStateAfterEnable();
  return r;
}

int32_t CToneIndicator::CheckUsable() {
  if (!opened_) return SetResultCode(kClosed);
  if (IsClaimedByOther()) return SetResultCode(kClaimed);
  if (!device_enabled_) return SetResultCode(kDisabled);
  return kSuccess;
}

int32_t CToneIndicator::CheckHardware() const {
  return RKbdObjects::IsSet(objects_.PowerFail.get()) || RKbdObjects::IsSet(objects_.NotExist.get()) ? kNoHardware
                                                                                                     : kSuccess;
}

int32_t CToneIndicator::CheckHealth(int32_t level) {
  result_code_extended_ = 0;
  if (const int32_t rc = CheckUsable()) return rc;
  if (ComputeState() == kStateBusy) {
    SetState(kStateBusy);
    return SetResultCode(kBusy);
  }
  if (level != kHealthInternal) return HealthCheckNotSupported(level);
  // The internal check sends nothing to the keyboard.
  SetCheckHealthText("Internal HCheck: Successful");
  return SetResultCode(kSuccess);
}

// ------------------------------------------------------------------------------------------
// The derived State

int32_t CToneIndicator::ComputeState() {
  std::lock_guard lk(state_mu_);
  if (state_ == kStateError) return kStateError;
  if (pending_ > 0 || sync_active_ > 0 || RKbdObjects::IsSet(buzzer_busy_.get())) return kStateBusy;
  return kStateIdle;
}

void CToneIndicator::SetState(int32_t state) {
  std::lock_guard lk(state_mu_);
  state_ = state;
}

void CToneIndicator::UpdateState() {
  std::lock_guard lk(state_mu_);
  if (state_ == kStateError) return;
  state_ = pending_ > 0 || sync_active_ > 0 || RKbdObjects::IsSet(buzzer_busy_.get()) ? kStateBusy : kStateIdle;
}

void CToneIndicator::AddPending() {
  std::lock_guard lk(state_mu_);
  ++pending_;
}

void CToneIndicator::DropPending() {
  std::lock_guard lk(state_mu_);
  if (pending_ > 0) --pending_;
}

// ------------------------------------------------------------------------------------------
// Tone output

int32_t CToneIndicator::WaitOutcome(COutcomeWaiter& waiter, uint64_t bound_ms) {
  const std::optional<OutputOutcome> outcome = waiter.Wait(bound_ms);
  if (!outcome) return kTimeout;
  result_code_extended_ = outcome->ResultCodeExtended;
  return outcome->Result;
}

int32_t CToneIndicator::Sound(int32_t number_of_cycles, int32_t inter_sound_wait) {
  result_code_extended_ = 0;
  if (const int32_t rc = CheckUsable()) return rc;
  if (CheckHardware() != kSuccess) return SetResultCode(kNoHardware);
  const bool async = async_mode_;
  // Asynchronous requests queue in the Port Object; a synchronous one waits for nothing else.
  if (!async && ComputeState() == kStateBusy) {
    SetState(kStateBusy);
    return SetResultCode(kBusy);
  }
  SetState(kStateBusy);
  if (async) {
    const int32_t remembered = output_id_;
    const int32_t id = NextOutputID(remembered);
    output_id_ = id;
    // Counted before the Port Object is asked: its end may be fetched before the call returns.
    AddPending();
    const int32_t code = po_.Sound(number_of_cycles, inter_sound_wait, id, 0);
    ReportIfRaised(po_, "Sound");
    if (code != kSuccess) {
      DropPending();
      output_id_ = remembered;
      UpdateState();
    }
    return SetResultCode(code);
  }
  ++sync_active_;
  sound_done_.Arm();
  int32_t code = po_.Sound(number_of_cycles, inter_sound_wait, 0, 0);
  ReportIfRaised(po_, "Sound");
  if (code != kSuccess)
    sound_done_.Disarm();
  else
    code =
        WaitOutcome(sound_done_, SoundWaitBound(Tone(), number_of_cycles, inter_sound_wait, settings_.CommandTimeout));
  --sync_active_;
  UpdateState();
  return SetResultCode(code);
}

int32_t CToneIndicator::SoundImmediate() {
  result_code_extended_ = 0;
  if (const int32_t rc = CheckUsable()) return rc;
  if (CheckHardware() != kSuccess) return SetResultCode(kNoHardware);
  // Played at once, whatever is queued or playing.
  SetState(kStateBusy);
  ++sync_active_;
  immediate_done_.Arm();
  int32_t code = po_.SoundImmediate(0);
  ReportIfRaised(po_, "SoundImmediate");
  if (code != kSuccess)
    immediate_done_.Disarm();
  else
    code = WaitOutcome(immediate_done_, SoundImmediateWaitBound(Tone(), settings_.CommandTimeout));
  --sync_active_;
  UpdateState();
  return SetResultCode(code);
}

int32_t CToneIndicator::ClearOutput() {
  result_code_extended_ = 0;
  if (!opened_) return kClosed;
  const int32_t code = po_.ClearOutput();
  ReportIfRaised(po_, "ClearOutput");
  {
    std::lock_guard lk(state_mu_);
    pending_ = 0;
  }
  // The Port Object drops what it still owed, the ends of abandoned synchronous tones among it.
  sound_done_.Forget();
  immediate_done_.Forget();
  queue_.ClearOutputErrors();
  SetState(kStateIdle);
  return SetResultCode(code);
}

// ------------------------------------------------------------------------------------------
// Events

void CToneIndicator::QueueOutputComplete(int32_t output_id) {
  if (!device_enabled_) return;
  auto r = std::make_unique<g1::CStatusEventRec>();
  r->Type = g1::kOutputCompleteEvent;
  r->Value = output_id;
  queue_.Queue(std::move(r));
}

void CToneIndicator::QueueStatus(int32_t status) {
  if (device_enabled_) QueueStatusUpdate(status);
}

void CToneIndicator::QueueError(int32_t result, int32_t extended) {
  auto r = std::make_unique<g1::CErrorEventRec>();
  r->Type = g1::kErrorEvent;
  r->Value = result;
  r->ResultCodeExtended = extended;
  r->ErrorLocus = kLocusOutput;
  r->ErrorResponse = kResponseRetry;
  queue_.Queue(std::move(r));
}

void CToneIndicator::BeforeErrorDelivery(g1::CErrorEventRec&) { SetState(kStateError); }

void CToneIndicator::AfterErrorDelivery(g1::CErrorEventRec& record) {
  // Continue-input is no answer for output: nothing goes back, and the request stays pending.
  if (record.ErrorResponse == kResponseContinueInput) return;
  auto r = std::make_unique<g1::CErrorEventRec>();
  r->Type = kErrorResponseRecord;
  r->Value = record.Value;
  r->ResultCodeExtended = record.ResultCodeExtended;
  r->ErrorLocus = kLocusOutput;
  r->ErrorResponse = record.ErrorResponse;
  std::lock_guard lk(po_queue_mu_);
  po_queue_.push_back(std::move(r));
  if (po_wake_) po_wake_->set();
}

// ------------------------------------------------------------------------------------------
// The output thread

uint32_t CToneIndicator::OutputMain() {
  pc::Ref<pc::Dispatch> object = pc::unmarshal_and_release(std::move(stream_));
  output_po_.AttachDispatch(object.get(), false);
  thread_start_->set();
  // After a failed fetch the outcome event is left out of one wait, so a Port Object that keeps
  // it set without handing anything out is not asked again at once, over and over.
  bool skip_results = false;
  std::unique_lock loop(output_loop_mu_);
  while (!output_stop_) {
    loop.unlock();
    psync::Waitable* objects[] = {buzzer_result_.get(), po_wake_.get(), objects_.PowerFail.get(),
                                  objects_.NotExist.get()};
    const std::size_t first = skip_results ? 1 : 0;
    psync::WaitResult w = psync::wait_any(std::span<psync::Waitable* const>(objects + first, 4 - first),
                                          static_cast<uint32_t>(settings_.PeekInterval));
    w.index += first;
    skip_results = false;
    if (output_stop_) {
      loop.lock();
      break;
    }
    if (w.status == psync::WaitStatus::Failed)
      platform::thread::sleep_ms(static_cast<uint32_t>(settings_.PeekInterval));
    const bool signaled = w.acquired();
    if (signaled && w.index == 0) skip_results = !FetchOutputResult();
    if (signaled && w.index == 1) TakePORecord();
    UpdateState();
    if (signaled && w.index >= 2) {
      platform::thread::sleep_ms(10);  // those events stay set
      PowerRule(true);
    } else if (CheckHardware() == kSuccess) {
      PowerRule(false);
    }
    loop.lock();
  }
  loop.unlock();
  {
    std::lock_guard lk(po_queue_mu_);
    po_queue_.clear();
  }
  output_po_.DetachDispatch();
  return 0;
}

bool CToneIndicator::FetchOutputResult() {
  int32_t kind = -1, result = 0, extended = 0, output_id = 0, unused = 0;
  if (output_po_.GetOutputResult(&kind, &result, &extended, &output_id, &unused) != kSuccess) {
    ReportIfRaised(output_po_, "GetOutputResult");
    return false;
  }
  switch (kind & 0xFF) {
    case rkbdpo::kOutputSound:
      sound_done_.Deliver({result, extended});
      break;
    case rkbdpo::kOutputSoundImmediate:
      immediate_done_.Deliver({result, extended});
      break;
    case rkbdpo::kOutputSoundAsync:
      if (result == kSuccess || (result == kFailure && extended == rkbdpo::kExtendedOutputDropped)) {
        DropPending();
        if (result == kSuccess) QueueOutputComplete(output_id);
      } else {
        // Also while disabled; the request stays pending until the application answers.
        QueueError(result, extended);
      }
      break;
    default:
      break;
  }
  return true;
}

void CToneIndicator::TakePORecord() {
  std::unique_ptr<g1::CEventRec> record;
  {
    std::lock_guard lk(po_queue_mu_);
    if (po_queue_.empty()) {
      po_wake_->reset();
    } else {
      record = std::move(po_queue_.front());
      po_queue_.erase(po_queue_.begin());
    }
  }
  if (!record) return;
  if (record->Type == kErrorResponseRecord) {
    const int32_t response = static_cast<g1::CErrorEventRec&>(*record).ErrorResponse;
    SetState(kStateBusy);
    // Called with the queue lock released: a Port Object may call the sink before it answers,
    // and the sink takes that lock.
    output_po_.SOErrorResponse(response, 0);
    ReportIfRaised(output_po_, "SOErrorResponse");
    if (response == kResponseClear) DropPending();
    return;
  }
  if (device_enabled_) queue_.Queue(std::move(record));
}

void CToneIndicator::PowerRule(bool failing) {
  if (!device_enabled_ || cap_power_reporting_ == kPowerReportingNone) return;
  if (failing && power_state_ == kPowerOnline) {
    power_state_ = kPowerOffOffline;
    QueueStatus(kPowerOffOffline);
  } else if (!failing && power_state_ == kPowerOffOffline) {
    power_state_ = kPowerOnline;
    QueueStatus(kPowerOnline);
  }
}

// ------------------------------------------------------------------------------------------
// Statistics

BStr CToneIndicator::Statistics(g1::CPODriver& po, const BStr& request) {
  StatisticsInput in;
  in.DeviceClass = "ToneIndicator";
  in.DeviceKey = device_key_;
  return BuildStatistics(po, objects_, request, in);
}

int32_t CToneIndicator::RetrieveStatistics(BStr* statistics) {
  std::lock_guard lk(stats_mu_);
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kNotClaimed);
  if (!statistics) return SetResultCode(kIllegal);
  *statistics = Statistics(po_, *statistics);
  return SetResultCode(kSuccess);
}

}  // namespace opos::tqrkbdso
