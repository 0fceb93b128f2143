#include "so/TqRKbdSO/tone_indicator.h"

#include <span>

#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "opos/rkbd_port_object.h"
#include "opos/tone_indicator.h"
#include "platform/registry/reg_uty.h"
#include "platform/thread/thread.h"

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

bool IsTone(int32_t index) { return index >= pidx::tone::Tone1Pitch && index <= pidx::tone::InterToneWait; }

const CRKbdDevice::ClassTraits kTraits{
    .DeviceClass = "ToneIndicator",
    .ModelDefault = "VRX61RTone",
    .Peek = {1, 1500, 250},
    .ModelCodeOf = ModelCode,
    .Description = "ToneIndicator",
    // Shift JIS "tone indicator".
    .DescriptionJapanese = "\x83\x67\x81\x5b\x83\x93\x83\x43\x83\x93\x83\x57\x83\x50\x81\x5b\x83\x5e",
    .Counters = {},
    .EventMask = g1::CDllToCO::kOutputMask,
    .Kind = rkbdpo::kKindToneIndicator,
    .DeviceDescription = "Orvanta Talmaro Remote POSKeyboard ToneIndicator",
    .DeviceName = "Talmaro Remote POSKBD Tone",
    .DeviceDescription128 = "Orvanta 61R/M/U POSKeyboard ToneIndicator",
    .DeviceName128 = "61R/M/U POSKeyboard Tone",
    .ClaimSuffix = "_ToneIndicator",
    // A refused claim is a keyboard that cannot sound; a Port Object that cannot be made, a failure.
    .ClaimRefused = kNoHardware,
    .CreateFailed = kFailure,
    // The output methods answer 102 while another process holds the claim.
    .ClaimMadeAtOpen = true,
    .SaverNeedsClaim = true,
};

}  // namespace

CToneIndicator::CToneIndicator()
    : CRKbdDevice({kServiceObjectVersion, kClaimable | kStandardProperties | kOutputEvents,
                   "OPOS ToneIndicator Service Object for the Talmaro remote POS keyboard"},
                  kTraits) {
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
  if (IsTone(index)) return tone_[static_cast<std::size_t>(index - pidx::tone::Tone1Pitch)].load();
  switch (index) {
    case pidx::tone::AsyncMode:
      return async_mode_ ? 1 : 0;
    case pidx::tone::CapPitch:
      return cap_pitch_ ? 1 : 0;
    case pidx::tone::CapVolume:
      return cap_volume_ ? 1 : 0;
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> CToneIndicator::SetClassPropertyNumber(int32_t index, int32_t value) {
  if (index == pidx::tone::AsyncMode) {
    if (!opened_) return kClosed;
    async_mode_ = value != 0;
    const int32_t rc = po_.SetPropertyNumber(pidx::tone::AsyncMode, async_mode_ ? 1 : 0);
    ReportIfRaised("AsyncMode");
    return rc;
  }
  if (IsTone(index)) {
    if (!opened_) return kClosed;
    if (!device_enabled_) return kDisabled;
    // Kept as set, also when the Port Object refuses it.
    const auto at = static_cast<std::size_t>(index - pidx::tone::Tone1Pitch);
    tone_[at] = value;
    const int32_t rc = po_.SetPropertyNumber(index, value);
    ReportIfRaised(kToneNames[at]);
    return rc;
  }
  return kIllegal;
}

ToneTimes CToneIndicator::Tone() const {
  ToneTimes t;
  t.Tone1Duration = tone_[pidx::tone::Tone1Duration - pidx::tone::Tone1Pitch];
  t.Tone2Duration = tone_[pidx::tone::Tone2Duration - pidx::tone::Tone1Pitch];
  t.InterToneWait = tone_[pidx::tone::InterToneWait - pidx::tone::Tone1Pitch];
  return t;
}

// ------------------------------------------------------------------------------------------
// OpenService, claim, release, close

void CToneIndicator::ReadClassSettings(const platform::registry::CRegUty& key) {
  cap_pitch_ = key.ReadBool("CapPitch");
  cap_volume_ = key.ReadBool("CapVolume");
}

int32_t CToneIndicator::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (const int32_t rc = OpenDevice(device_class, device_name, control); rc != kSuccess) return SetResultCode(rc);
  const std::string suffix = g1::PortSuffix(settings_.Port);
  const auto event = [](const std::string& name) { return std::move(psync::Event::create(name, true, false).object); };
  buzzer_ = event("RurIvuPO_Buzzer_" + suffix);
  buzzer_busy_ = event("RurIvuPO_BuzzerBusy_" + suffix);
  if (!buzzer_ || !buzzer_busy_ || !sound_done_.IsValid() || !immediate_done_.IsValid()) {
    Teardown();
    return SetResultCode(kFailure);
  }
  if (const int32_t opened = OpenPortObject(device_class, device_name); opened != kSuccess) {
    Teardown();
    return SetResultCode(opened);
  }
  connection_ = po_.GetPropertyNumber(rkbdpo::kConnectionNumber);
  buzzer_result_ = event("RurIvuPO_Buzzer_" + suffix + "_" + std::to_string(connection_));
  if (!buzzer_result_ || !output_.Start(po_, [this](g1::CPODriver& po) { OutputMain(po); })) {
    Teardown();
    return SetResultCode(kFailure);
  }

  ResetCommonProperties();
  pending_ = 0;
  sync_active_ = 0;
  closing_ = false;
  async_mode_ = false;
  opened_ = true;
  BindTraceToDelivery();
  return SetResultCode(kSuccess);
}

void CToneIndicator::CloseClassObjects() {
  output_.Stop(po_wake_.get());
  pending_ = 0;
  buzzer_result_.reset();
  buzzer_busy_.reset();
  buzzer_.reset();
}

int32_t CToneIndicator::ClaimDevice(int32_t timeout) {
  result_code_extended_ = 0;
  return CRKbdDevice::ClaimDevice(timeout);
}

int32_t CToneIndicator::ClaimTaken() {
  buzzer_->set();
  return kSuccess;
}

int32_t CToneIndicator::ReleaseDevice() {
  result_code_extended_ = 0;
  return CRKbdDevice::ReleaseDevice();
}

int32_t CToneIndicator::PrepareRelease() {
  // The output in progress and DeviceEnabled stay as they are.
  buzzer_->reset();
  return kSuccess;
}

void CToneIndicator::EndUse() {
  if (device_enabled_) SetDeviceEnabled(false);
  ClearOutput();
  if (claimed_) ReleaseDevice();
}

// ------------------------------------------------------------------------------------------
// DeviceEnabled, health

int32_t CToneIndicator::SetDeviceEnabled(bool on) {
  if (!opened_) return kClosed;
  if (on == device_enabled_) return kSuccess;
  if (on) {
    if (const int32_t rc = EnableGate(); rc != kSuccess) return rc;
  }
  const int32_t r = SwitchPortObject(on);
  device_enabled_ = on && r == kSuccess;
  co_.SetEventsEnabled(device_enabled_);
  if (device_enabled_) queue_.Wake();
  PowerStateAfterEnable();
  return r;
}

int32_t CToneIndicator::CheckUsable() {
  if (!opened_) return SetResultCode(kClosed);
  if (ClaimedElsewhere()) return SetResultCode(kClaimed);
  if (!device_enabled_) return SetResultCode(kDisabled);
  return kSuccess;
}

int32_t CToneIndicator::CheckHardware() const { return objects_.KeyboardLost() ? kNoHardware : kSuccess; }

int32_t CToneIndicator::CheckHealth(int32_t level) {
  result_code_extended_ = 0;
  if (const int32_t rc = CheckUsable()) return rc;
  if (ComputeState() == kStateBusy) {
    SetState(kStateBusy);
    return SetResultCode(kBusy);
  }
  return InternalHealthCheck(level);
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
    ReportIfRaised("Sound");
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
  ReportIfRaised("Sound");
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
  ReportIfRaised("SoundImmediate");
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
  ReportIfRaised("ClearOutput");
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

// It sleeps until something it answers for changes: an outcome to fetch, a record queued, the
// buzzer starting or ending a tone (State follows it at once), the power failing or coming back.
void CToneIndicator::OutputMain(g1::CPODriver& po) {
  // After a failed fetch the outcome event is left out of the waits for one PeekInterval, so a
  // Port Object that keeps it set without handing anything out is not asked again at once.
  bool skip_results = false;
  RKbdObjects::PowerReading power = objects_.ReadPower();
  bool buzzer_busy = RKbdObjects::IsSet(buzzer_busy_.get());
  while (!output_.Stopping()) {
    const RKbdObjects::PowerWatch changed = objects_.WatchPowerChange(power);
    psync::Waitable* objects[] = {buzzer_result_.get(), po_wake_.get(), changed.objects[0], changed.objects[1],
                                  &buzzer_busy_->change_from(buzzer_busy)};
    const std::size_t first = skip_results ? 1 : 0;
    const uint32_t timeout = skip_results ? static_cast<uint32_t>(settings_.PeekInterval) : psync::kInfinite;
    psync::WaitResult w = psync::wait_any(std::span<psync::Waitable* const>(objects + first, 5 - first), timeout);
    w.index += first;
    skip_results = false;
    if (output_.Stopping()) break;
    if (w.status == psync::WaitStatus::Failed)
      platform::thread::sleep_ms(static_cast<uint32_t>(settings_.PeekInterval));
    const bool signaled = w.acquired();
    if (signaled && w.index == 0) skip_results = !FetchOutputResult(po);
    if (signaled && w.index == 1) TakeRecord(po);
    buzzer_busy = RKbdObjects::IsSet(buzzer_busy_.get());
    UpdateState();
    power = objects_.ReadPower();
    WatchPower(power.lost());
  }
  DeletePORecords();
}

bool CToneIndicator::FetchOutputResult(g1::CPODriver& po) {
  int32_t kind = -1, result = 0, extended = 0, output_id = 0, unused = 0;
  if (po.GetOutputResult(&kind, &result, &extended, &output_id, &unused) != kSuccess) {
    ReportIfRaised(po, "GetOutputResult");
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

void CToneIndicator::TakeRecord(g1::CPODriver& po) {
  std::unique_ptr<g1::CEventRec> record = TakePORecord();
  if (!record) return;
  if (record->Type == kErrorResponseRecord) {
    const int32_t response = static_cast<g1::CErrorEventRec&>(*record).ErrorResponse;
    SetState(kStateBusy);
    // Called with the queue lock released: a Port Object may call the sink before it answers,
    // and the sink takes that lock.
    po.SOErrorResponse(response, 0);
    ReportIfRaised(po, "SOErrorResponse");
    if (response == kResponseClear) DropPending();
    return;
  }
  if (device_enabled_) queue_.Queue(std::move(record));
}

}  // namespace opos::tqrkbdso
