// ClaimDevice takes the device name's claim, starts the input thread, sees to the hook and asks
// the keyboard's firmware; ReleaseDevice undoes those steps in reverse order. DeviceEnabled
// switches the reader.
#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "platform/eventlog/eventlog.h"
#include "so/TqMSRSO/messages.h"
#include "so/TqMSRSO/msr.h"
#include "so/common/wedge_keyboard/kbd_hook.h"

namespace opos::tqmsrso {

namespace psync = platform::sync;
namespace pk = platform::keyboard;
namespace g1 = opos::gen1;
namespace kcmd = opos::tqkbdcmd;

namespace {

// The MSR's keyboard commands.
constexpr int kCommandReaderOn = 2;
constexpr int kCommandReaderOff = 3;
constexpr int kCommandKeyStreamMode = 4;

// A three-track reader needs keyboard firmware 50..99, or 150 and later.
bool ThreeTracksUnsupported(uint32_t v) { return v < 10 || (v / 100 < 2 && (v / 10) % 10 < 5); }

}  // namespace

int32_t CMSR::ClaimDevice(int32_t timeout) {
  if (!opened_) return SetResultCode(kClosed);
  if (claimed_) return SetResultCode(kSuccess);
  psync::Opened<psync::Claim> c = psync::Claim::create(g1::ClaimName(device_name_));
  if (!c) return SetResultCode(kFailure);
  claim_ = std::move(c.object);
  psync::Waitable* also[] = {power_fail_.get()};
  // A holder that died left the claim abandoned: it is ours all the same.
  const psync::WaitResult w = claim_->wait(static_cast<uint32_t>(timeout), also);
  if (!w.acquired() || w.index != 0) {
    claim_.reset();
    return SetResultCode(w.acquired() ? kNoHardware : kTimeout);
  }

  if (!StartInput()) {
    claim_.reset();
    return SetResultCode(kFailure);
  }
  if (!TakeHookIfFree(false)) {
    StopInput();
    claim_.reset();
    return SetResultCode(kFailure);
  }
  int32_t rc = QueryFirmware();
  if (rc == kSuccess && card_.ReaderTracks() == 7 && ThreeTracksUnsupported(section_->Get(MsrSection::Firmware2)))
    rc = kNoHardware;
  if (rc != kSuccess) {
    RemoveOwnHook();
    StopInput();
    claim_.reset();
    return SetResultCode(rc);
  }
  // Keyboards of type 2 and below type their cards in this form only when asked to.
  if (section_->Get(MsrSection::Firmware1) <= 2) cmd_.SendLockedCommand(kCommandKeyStreamMode);

  claimed_ = true;
  co_.SetEventsEnabled(true);
  co_.ResetDataCount();
  closing_ = false;
  queue_.SetClosing(false);
  BStr none;
  RetrieveStatistics(&none);
  return SetResultCode(kSuccess);
}

int32_t CMSR::ReleaseDevice() {
  BStr none;
  RetrieveStatistics(&none);
  if (!claimed_) return SetResultCode(kIllegal);
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  Release();
  return SetResultCode(kSuccess);
}

void CMSR::Release() {
  closing_ = true;
  queue_.SetClosing(true);
  if (device_enabled_) SwitchReader(false);
  StopInput();
  RemoveOwnHook();
  claim_.reset();
  claimed_ = false;
  co_.SetEventsEnabled(false);
  co_.ResetDataCount();
  closing_ = false;
  queue_.SetClosing(false);
}

// ------------------------------------------------------------------------------------------
// The hook

bool CMSR::TakeHookIfFree(bool on_input_thread) {
  // Held: its holder's hook runs and serves this object too.
  if (!owner_claim_->wait(0).acquired()) return true;
  const kcmd::WedgeHook h =
      kcmd::InstallWedgeHook(settings_.LowLevel_Hook, &LowLevelKeyboardProc, &KeyboardProc, [this](uint32_t handle) {
        if (handle)
          trace_.TraceLong(trace_ids_[0], "hSet", 1, static_cast<int32_t>(handle));
        else
          trace_.TraceLong(trace_ids_[0], "HSet", 0);
      });
  if (!h.hook) {
    owner_claim_->release();
    return false;
  }
  section_->Set(MsrSection::LowLevel, h.low_level ? 1 : 0);
  section_->Set(MsrSection::HookHandle, h.hook);
  hook_ = h.hook;
  hook_on_input_thread_ = on_input_thread;
  hook_owner_ = true;
  return true;
}

void CMSR::RemoveOwnHook() {
  if (!hook_owner_) return;
  trace_.TraceLong(trace_ids_[0], "HRel", 1, static_cast<int32_t>(hook_.load()));
  // A hook the input thread installed went with the thread.
  if (!hook_on_input_thread_ && hook_) pk::unhook_windows_hook_ex(hook_);
  section_->Set(MsrSection::HookHandle, 0);
  hook_ = 0;
  hook_on_input_thread_ = false;
  hook_owner_ = false;
  owner_claim_->release();
}

// ------------------------------------------------------------------------------------------
// The input thread's life

bool CMSR::StartInput() {
  input_stop_ = false;
  input_wake_->reset();
  // Counted here, not when the thread first runs: a card the hook announces before the new
  // thread has begun still ends its first wait.
  const uint32_t changes = SectionWritten()->change_count();
  input_ = std::make_unique<platform::thread::Thread>([this, changes] { return InputThread(changes); },
                                                      platform::thread::Priority::AboveNormal);
  input_->resume();
  return true;
}

void CMSR::StopInput() {
  if (!input_) return;
  input_stop_ = true;
  input_wake_->set();
  platform::thread::stop_resume_first(input_);
  input_wake_->reset();
}

// ------------------------------------------------------------------------------------------
// The firmware

int32_t CMSR::QueryFirmware() {
  const MsrSection& s = *section_;
  kcmd::FirmwareQuery q;
  q.section = {s.Address(MsrSection::Firmware1), s.Address(MsrSection::Firmware2), s.Address(MsrSection::AltState),
               s.Address(MsrSection::FirmwarePending), s.Address(MsrSection::FirmwareComplete)};
  q.keyboard_type = settings_.KeyboardType;
  q.firmware_version = settings_.FirmwareVersion;
  q.rounds = static_cast<uint32_t>(settings_.Detect_Timeout / 100);
  q.answer = firmware_answer_.get();
  q.request_begins = [this] { firmware_answer_->reset(); };
  q.no_answer = [this] {
    ras_.Report(1, static_cast<uint16_t>(platform::eventlog::EventType::error), MSG_NOT_CONNECTED, {}, {});
  };
  // 111 when "Shared Keylock FW Version" could not be waited for: the claim fails rather than
  // go on without the keyboard's numbers.
  const long rc = cmd_.QueryKeyboardFirmware(q);
  return rc == kSuccess ? kSuccess : rc == kNoHardware ? kNoHardware : kFailure;
}

// ------------------------------------------------------------------------------------------
// DeviceEnabled

int32_t CMSR::SetDeviceEnabled(bool on) {
  if (!claimed_) return kNotClaimed;
  return SwitchReader(on);
}

void CMSR::AutoDisableDevice() { SwitchReader(false); }

uint8_t CMSR::TrackMask() const {
  return tqkbdcmd::MsrTrackMask(static_cast<uint8_t>(card_.ReaderTracks()), static_cast<uint32_t>(card_.TracksToRead()),
                                section_->Get(MsrSection::Firmware2));
}

int32_t CMSR::SwitchReader(bool on) {
  std::lock_guard lk(enable_mu_);
  int32_t rc = kSuccess;
  if (on != device_enabled_) {
    device_enabled_ = on;
    const uint8_t mask = on ? TrackMask() : 0;
    const long sent = cmd_.SendLockedCommand(on ? kCommandReaderOn : kCommandReaderOff, mask);
    // A reader that could not be switched off is off as far as the application goes.
    if (on && sent != 0) {
      device_enabled_ = false;
      rc = kFailure;
    }
    // Power reporting is not supported.
    power_state_ = kPowerUnknown;
  }
  queue_.Wake();
  return rc;
}

}  // namespace opos::tqmsrso
