// The claim and what lives while it lasts: the keyboard hook, the firmware query, DeviceEnabled,
// the event queue's steps, the input thread of focus-independent mode, ClearInput.
#include <vector>

#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "opos/pos_keyboard.h"
#include "so/TqKbdSO/pos_keyboard.h"

namespace opos::tqkbdso {

namespace psync = platform::sync;
namespace pk = platform::keyboard;
namespace g1 = opos::gen1;
namespace kcmd = opos::tqkbdcmd;

namespace {

using S = PosKeyboardSection;

// The POSKeyboard waits 30 rounds of 100 ms for the firmware answer.
constexpr uint32_t kFirmwareRounds = 30;

}  // namespace

// ------------------------------------------------------------------------------------------
// ClaimDevice / ReleaseDevice

int32_t CPOSKeyboard::ClaimDevice(int32_t timeout) {
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (claimed_) return SetResultCode(kSuccess);
  // The claim first: a power failure refuses the claim only while another object holds it.
  psync::Waitable* also[] = {power_fail_.get()};
  const psync::WaitResult w = claim_->wait(static_cast<uint32_t>(timeout), also);
  if (w.status == psync::WaitStatus::Timeout) return SetResultCode(kTimeout);
  // A holder that died left the claim abandoned: it is this object's now all the same.
  if (!w.acquired()) return SetResultCode(kFailure);
  if (w.index != 0) return SetResultCode(kNoHardware);

  if (settings_.Focus_Independent && !StartInputThread()) {
    claim_->release();
    return SetResultCode(kFailure);
  }
  if (!InstallHook()) {
    StopInputThread();
    claim_->release();
    return SetResultCode(kFailure);
  }
  // A claimant that died may have left its enabled flag behind.
  section_->Set(S::Enabled, 0);
  section_->Set(S::FocusIndependent, settings_.Focus_Independent ? 1 : 0);
  SetHookTarget(this);
  if (QueryFirmware() != kSuccess) {
    RemoveHook();
    StopInputThread();
    claim_->release();
    return SetResultCode(kNoHardware);
  }
  claimed_ = true;
  co_.SetEventsEnabled(true);
  co_.ResetDataCount();
  BStr none;
  RetrieveStatistics(&none);
  return SetResultCode(kSuccess);
}

bool CPOSKeyboard::InstallHook() {
  const pk::Installed h = pk::set_windows_hook_ex(pk::WH_KEYBOARD, &PosKeyboardHookProc);
  if (!h) return false;
  hook_ = h.hook;
  section_->Set(S::HookHandle, hook_);
  return true;
}

void CPOSKeyboard::RemoveHook() {
  ClearHookTarget(this);
  trace_.TraceLong(trace_ids_[0], "HRel", 1, static_cast<int32_t>(hook_));
  if (hook_) (void)pk::unhook_windows_hook_ex(hook_);  // a hook whose thread ended went with it
  hook_ = 0;
  section_->Set(S::HookHandle, 0);
  section_->Set(S::FocusIndependent, 0);
}

int32_t CPOSKeyboard::QueryFirmware() {
  const S& s = *section_;
  kcmd::FirmwareQuery q;
  q.section = {s.Address(S::Firmware1), s.Address(S::Firmware2), s.Address(S::AltState), s.Address(S::FirmwarePending),
               s.Address(S::FirmwareComplete)};
  q.rounds = kFirmwareRounds;
  q.answer = firmware_answer_.get();
  q.request_begins = [this] { firmware_answer_->reset(); };
  // This thread pumps while it waits, so the hook it installed decodes the answer.
  return cmd_.QueryKeyboardFirmware(q) == kSuccess ? kSuccess : kNoHardware;
}

void CPOSKeyboard::FirmwareAnswered() {
  if (firmware_answer_) firmware_answer_->set();
}

int32_t CPOSKeyboard::ReleaseDevice() {
  BStr none;
  RetrieveStatistics(&none);
  result_code_extended_ = 0;
  if (!claimed_) return SetResultCode(kIllegal);
  // From inside one of this object's event handlers the delivery cannot end while we wait.
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  Release();
  return SetResultCode(kSuccess);
}

void CPOSKeyboard::Release() {
  queue_.SetClosing(true);
  if (device_enabled_) SetDeviceEnabled(false);
  StopInputThread();
  if (hook_) RemoveHook();
  queue_.Clear();
  claim_->release();
  claimed_ = false;
  co_.SetEventsEnabled(false);
  co_.ResetDataCount();
  if (!closing_) queue_.SetClosing(false);
}

// ------------------------------------------------------------------------------------------
// DeviceEnabled

int32_t CPOSKeyboard::SetDeviceEnabled(bool on) {
  if (!claimed_) return kNotClaimed;
  if (on != device_enabled_) {
    device_enabled_ = on;
    // The hook of focus-independent mode reads it from the section.
    section_->Set(S::Enabled, on ? 1 : 0);
    // No power state is ever reported: CapPowerReporting is 0.
    power_state_ = kPowerUnknown;
  }
  queue_.Wake();
  return kSuccess;
}

// ------------------------------------------------------------------------------------------
// The event queue

std::unique_ptr<CKbdDataEventRec> CPOSKeyboard::MakeDataEvent(int32_t key_data, int32_t event_type) const {
  if (!device_enabled_) return nullptr;
  auto record = std::make_unique<CKbdDataEventRec>();
  record->Type = g1::kDataEvent;
  record->Value = 0;
  record->KeyData = key_data;
  record->KeyEventType = event_type;
  return record;
}

void CPOSKeyboard::QueueDataEvent(int32_t key_data, int32_t event_type) {
  if (auto record = MakeDataEvent(key_data, event_type)) queue_.Queue(std::move(record));
}

void CPOSKeyboard::QueueStatusEvent(int32_t value) {
  if (device_enabled_) QueueStatusUpdate(value);
}

void CPOSKeyboard::FillDataProperties(g1::CDataEventRec& record) {
  const auto* key = dynamic_cast<const CKbdDataEventRec*>(&record);
  if (!key) return;
  pos_key_data_ = key->KeyData;
  record.Text = std::to_string(key->KeyData);
  pos_key_event_type_ = key->KeyEventType;
}

void CPOSKeyboard::BeforeErrorDelivery(g1::CErrorEventRec&) { state_ = kStateError; }

// ------------------------------------------------------------------------------------------
// The input thread

bool CPOSKeyboard::StartInputThread() {
  input_wake_->reset();
  input_stop_ = false;
  // The announcements count from here, before the hook is installed, not from whenever the new
  // thread first runs: a key announced before then ends the thread's first wait at once.
  const uint32_t changes = SectionWritten()->change_count();
  input_ = std::make_unique<platform::thread::Thread>([this, changes] { return InputThread(changes); },
                                                      platform::thread::Priority::AboveNormal);
  input_->resume();
  return true;
}

void CPOSKeyboard::StopInputThread() {
  if (!input_) return;
  input_stop_ = true;
  input_wake_->set();
  g1::StopWorkerThread(input_);
  input_wake_->reset();
}

// It sleeps until the hook announces a key, then takes what waits in the ring (the hook wrote
// it, on the claiming thread) and queues it; an AutoDisable switches the device off first, so
// that the keys' handler finds it disabled and an enabling made there stands. The announcement's
// change count is noted before the ring is read (the first one by the claim, as `changes`), so a
// key written meanwhile ends the next wait at once. Keys that wait unannounced (left from before
// this claim) are taken within PeekInterval, which bounds the wait only while the ring holds any.
// The keys taken are queued under the ring's lock, so that a ClearInput finds them either still
// in the ring or already in the queue.
uint32_t CPOSKeyboard::InputThread(uint32_t changes) {
  input_step_hook_.Reach(InputStep::Begins);
  psync::Event* written = SectionWritten();
  while (!input_stop_) {
    psync::Event::Change announced = written->changed_since(changes);
    psync::Waitable* objects[] = {input_wake_.get(), &announced};
    const uint32_t timeout =
        section_->Waiting() != 0 ? static_cast<uint32_t>(settings_.PeekInterval) : psync::kInfinite;
    (void)psync::wait_any(objects, timeout);
    if (input_stop_) break;
    changes = written->change_count();
    std::lock_guard lk(ring_mu_);
    std::vector<std::unique_ptr<CKbdDataEventRec>> keys;
    bool taken = false;
    while (const std::optional<uint32_t> key = section_->Pop()) {
      taken = true;
      if (auto record = MakeDataEvent(static_cast<int32_t>(*key), kKbdKeyDown)) keys.push_back(std::move(record));
    }
    if (taken) input_step_hook_.Reach(InputStep::Taken);
    if (taken && queue_.AutoDisable()) SetDeviceEnabled(false);
    for (auto& key : keys) queue_.Queue(std::move(key));
  }
  trace_.TraceLong(trace_ids_[0], "IEnd", 0);
  return 0;
}

void CPOSKeyboard::SetInputStepHook(InputStepHook hook) { input_step_hook_.Set(std::move(hook)); }

// ------------------------------------------------------------------------------------------
// ClearInput

int32_t CPOSKeyboard::ClearInput() {
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kNotClaimed);
  {
    // The reader's step: what the hook wrote so far is passed over. The queue is cleared under
    // the same lock, after any keys the input thread took from the ring before this call went in.
    std::lock_guard lk(ring_mu_);
    queue_.ClearInput();
    section_->Drain();
  }
  state_ = kStateIdle;
  return SetResultCode(kSuccess);
}

}  // namespace opos::tqkbdso
