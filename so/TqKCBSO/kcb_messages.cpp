#include "so/TqKCBSO/kcb_messages.h"

#include <algorithm>
#include <cctype>

#include "platform/clock/clock.h"
#include "platform/serial/serial.h"

namespace opos::tqkcbso {

namespace {

using platform::clock::sleep_ms;
using platform::clock::tick_count;

// Milliseconds since `start`, safe across the 32-bit tick wrap.
uint64_t since(uint32_t start) { return static_cast<uint32_t>(tick_count() - start); }

}  // namespace

std::string kcb_command(uint8_t command, uint8_t argument) {
  return std::string{kEsc, static_cast<char>(command), static_cast<char>(argument)};
}

int execute_mode_from_text(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper == "CRAM" ? 2 : 1;
}

uint32_t KcbMessages::send(uint8_t command, uint8_t argument, bool without_cts) {
  return link_.SendCommand(kcb_command(command, argument), without_cts) == 0 ? kSuccess : kOposEFailure;
}

bool KcbMessages::psu_running() const { return KcbLink::InputThreads(KcbClass::Psu) > 0; }

uint8_t KcbMessages::interrupt_mask() const {
  if (link_.kind() == KcbClass::Psu) return 126;
  return psu_running() ? 126 : 4;
}

bool KcbMessages::cts_on() { return link_.RefreshCts(); }

void KcbMessages::clear_hard_reset() { link_.shared().set(Shared32::HardResetInProgress, 0); }

uint32_t KcbMessages::SetPsuSetting(uint8_t setting) {
  const uint32_t r = send(kCmdPsuSetting, setting);
  if (r == 0) link_.shared().set(Shared32::PsuSettingBit0, setting & 1u);
  return r;
}
uint32_t KcbMessages::SetInterruptMask(uint8_t mask) { return send(kCmdInterruptMask, mask); }
uint32_t KcbMessages::SetStatusMode(uint8_t mode) { return send(kCmdStatusMode, mode); }
uint32_t KcbMessages::SetThreeFanMode() { return send(kCmdThreeFanMode, 3); }
uint32_t KcbMessages::SetExecuteMode() { return send(kCmdExecuteMode, 2); }
uint32_t KcbMessages::SendSoftReset() { return send(kCmdSoftReset, 3, link_.settings().Ignore_ResetCTS); }

uint32_t KcbMessages::RequestFirmwareVersion() {
  KcbSharedData& shared = link_.shared();
  shared.set(Shared32::ReplyAwaited, 1);
  link_.ResponseReceivedEvent().reset();
  if (send(kCmdVersionRequest, 1) != 0) {
    shared.set(Shared32::ReplyAwaited, 0);
    return kOposEFailure;
  }
  if (link_.ResponseReceivedEvent().wait(link_.settings().Command_Timeout).acquired()) return kSuccess;
  shared.set(Shared32::ReplyAwaited, 0);
  link_.Log(kMsgNoMessage, 1, "");
  return kOposENoHardware;
}

uint32_t KcbMessages::RequestStatus() {
  KcbSharedData& shared = link_.shared();
  // Another instance's exchange goes first.
  for (int i = 0; i < 500 && shared.get(Shared32::ReplyAwaited) == 1; ++i) sleep_ms(10);
  shared.set(Shared32::ReplyAwaited, 1);
  link_.ResponseReceivedEvent().reset();
  if (send(kCmdStatusRequest, 1) != 0) {
    shared.set(Shared32::ReplyAwaited, 0);
    return kOposEFailure;
  }
  if (shared.get(Shared32::ReplyAwaited) != 1) return kSuccess;
  if (link_.ResponseReceivedEvent().wait(link_.settings().Command_Timeout).acquired()) return kSuccess;
  shared.set(Shared32::ReplyAwaited, 0);
  link_.Log(kMsgNoMessage, 1, "");
  return kOposENoHardware;
}

uint32_t KcbMessages::WaitForBoard() {
  const KcbSettings& s = link_.settings();
  const int64_t span = std::max<int64_t>(2500, int64_t{s.HardReset_Total} - int64_t{s.HardReset_Time});
  const uint32_t start = tick_count();
  for (;;) {
    if (cts_on()) return kSuccess;
    if (static_cast<int64_t>(since(start)) >= span) break;
    sleep_ms(100);
  }
  clear_hard_reset();
  link_.Log(kMsgTimeout, 1, "waiting for hardware reset done");
  return kOposEFailure;
}

uint32_t KcbMessages::InitBoard() {
  KcbSharedData& shared = link_.shared();
  const bool psu = link_.kind() == KcbClass::Psu;
  {
    auto& m = link_.PowerStatusMutex();
    const bool held = m.wait(platform::sync::kInfinite).acquired();
    shared.set(Shared32::PowerStatusWord, 0);
    shared.set(Shared32::PsuTakenStatus, 0);
    shared.set(Shared32::StatusValid, 0);
    if (held) m.release();
  }
  if (SetStatusMode(2) != 0) return kOposEFailure;
  sleep_ms(250);
  if (execute_mode_ == 2) {
    if (SetExecuteMode() != 0) return kOposEFailure;
    sleep_ms(4000);
  }
  if (uint32_t r = RequestFirmwareVersion()) return r;
  if (uint32_t r = RequestStatus()) return r;
  if (psu && shared.get(Shared32::NoPsu) == 1) {
    link_.Log(kMsgNoMessage, 1, "");
    return kOposENoHardware;
  }
  if (shared.byte(kVersionSecond) < 16) {
    shared.set_byte(kBoardKind, 1);
  } else {
    shared.set_byte(kBoardKind, 3);
    if (SetThreeFanMode() != 0) return kOposEFailure;
  }
  shared.set(Shared32::StatusValid, 1);

  // The setting pulse. The setting is always put back, also when a step of the pulse failed;
  // only the power-supply copy fails the initialisation for it.
  const uint8_t setting = link_.PsuSetting();
  initialising_ = true;
  const uint32_t pulse = SetPsuSetting(static_cast<uint8_t>(setting | 0x11));
  sleep_ms(500);
  const uint32_t status = RequestStatus();
  initialising_ = false;
  const uint32_t back = SetPsuSetting(setting);
  sleep_ms(300);
  if (psu) {
    if (pulse != 0) return kOposEFailure;
    if (status != 0) return status;
    if (back != 0) return kOposEFailure;
  }

  if (uint32_t r = RequestStatus()) return r;
  if (SetInterruptMask(interrupt_mask()) != 0) return kOposEFailure;
  if (SetStatusMode(1) != 0) return kOposEFailure;
  return kSuccess;
}

uint32_t KcbMessages::HardReset(int mode) {
  const KcbSettings& s = link_.settings();
  KcbSharedData& shared = link_.shared();
  const bool dtr = s.DTR_Reset;
  auto fail = [&](const char* hardware, const char* software, uint32_t result) {
    clear_hard_reset();
    link_.Log(kMsgPortStepFailed, 1, dtr ? hardware : software);
    return result;
  };
  shared.set(Shared32::HardResetInProgress, 1);
  bool requested = false;
  for (int attempt = 0; attempt < 3 && !requested; ++attempt) {
    if (dtr) {
      requested = link_.SendEscape(platform::serial::kSetDtr) == 0;
      if (requested) {
        sleep_ms(110);
        requested = link_.SendEscape(platform::serial::kClrDtr) == 0;
      }
    } else {
      requested = SendSoftReset() == 0;
    }
  }
  if (!requested) return fail("to request hardware reset", "to send software reset command", kOposEFailure);

  const uint32_t start = tick_count();
  const uint64_t reset_time = static_cast<uint64_t>(std::max(0, s.HardReset_Time));
  const uint64_t total = static_cast<uint64_t>(std::max(0, s.HardReset_Total));
  bool dropped = false;
  for (;;) {
    if (since(start) > total) return fail("to done hardware reset", "to done software reset", kOposEFailure);
    if (link_.PowerFailEvent().wait(0).acquired()) {
      clear_hard_reset();
      return kOposENoHardware;
    }
    const bool after_time = since(start) > reset_time;
    if (after_time) link_.RefreshCts();
    sleep_ms(100);
    if (!after_time) continue;
    const bool cts = (shared.get(Shared32::ModemStatus) & platform::serial::kMsCtsOn) != 0;
    if (!dropped) {
      if (cts) return fail("to start hardware reset", "to start software reset", kOposEFailure);
      dropped = true;
      continue;
    }
    if (!cts) continue;
    break;
  }
  if (mode == 0) {
    clear_hard_reset();
    return kSuccess;
  }
  sleep_ms(10);
  if (uint32_t r = RequestStatus()) return fail("to get ASB status", "to get ASB status", r);
  if (mode == 1) {
    clear_hard_reset();
    return kSuccess;
  }
  const bool psu = link_.kind() == KcbClass::Psu;
  const uint8_t setting = psu ? link_.PsuSetting() : static_cast<uint8_t>(psu_running() ? 1 : 0);
  if (SetPsuSetting(setting) != 0) return fail("to set PSU setting", "to set PSU setting", kOposEFailure);
  sleep_ms(300);
  if (!psu && shared.byte(kBoardKind) == 3 && SetThreeFanMode() != 0) {
    return fail("to set FAN mode", "to set FAN mode", kOposEFailure);
  }
  if (SetInterruptMask(interrupt_mask()) != 0)
    return fail("to set interrupt mask", "to set interrupt mask", kOposEFailure);
  if (SetStatusMode(1) != 0) return fail("to set ASB mode", "to set ASB mode", kOposEFailure);
  clear_hard_reset();
  return kSuccess;
}

uint32_t KcbMessages::OwnerStartUp() {
  uint32_t r = WaitForBoard();
  if (r == 0) r = InitBoard();
  if (r == 0) return kSuccess;
  uint32_t r2 = r;
  if (link_.settings().HardReset_Total > 0) {
    r2 = HardReset(0);
    if (r2 == 0) r2 = InitBoard();
  }
  return r2 == 0 ? kSuccess : r;
}

}  // namespace opos::tqkcbso
