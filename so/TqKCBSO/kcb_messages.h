// The control board's commands and the sequences built from them: the two request/reply
// exchanges, the board initialisation that a new port owner runs and the hard reset that
// recovers a board that stopped answering. Every command goes through KcbLink::SendCommand.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "so/TqKCBSO/kcb_link.h"

namespace opos::tqkcbso {

// Command bytes.
inline constexpr uint8_t kCmdSoftPowerOff = 0x01;
// The longest soft power-off delay in seconds: its argument is one byte of tens of seconds.
inline constexpr int32_t kMaxPowerOffDelay = 2550;
inline constexpr uint8_t kCmdPsuSetting = 0x02;
inline constexpr uint8_t kCmdInterruptMask = 0x04;
inline constexpr uint8_t kCmdSoftReset = 0x06;
inline constexpr uint8_t kCmdExecuteMode = 0x07;
inline constexpr uint8_t kCmdStatusMode = 0x08;
inline constexpr uint8_t kCmdOpenDrawer = 0x09;
inline constexpr uint8_t kCmdVersionRequest = 0x0A;
inline constexpr uint8_t kCmdStatusRequest = 0x0B;
inline constexpr uint8_t kCmdThreeFanMode = 0x0E;

std::string kcb_command(uint8_t command, uint8_t argument);

// "CRAM" in any letter case selects execute mode 2, anything else mode 1.
int execute_mode_from_text(std::string_view text);

class KcbMessages {
 public:
  // `execute_mode` from the board key (1 or 2).
  KcbMessages(KcbLink& link, int execute_mode) : link_(link), execute_mode_(execute_mode) {}

  uint32_t RequestFirmwareVersion();
  uint32_t RequestStatus();
  uint32_t SetPsuSetting(uint8_t setting);
  uint32_t SetInterruptMask(uint8_t mask);
  uint32_t SetStatusMode(uint8_t mode);
  uint32_t SetThreeFanMode();
  uint32_t SetExecuteMode();
  uint32_t SendSoftReset();

  uint32_t WaitForBoard();
  uint32_t InitBoard();
  // Mode 0 only resets, 1 also asks for the status, 2 also sets the board up again.
  uint32_t HardReset(int mode);
  // The new port owner's start-up: board wait and initialisation, with one hard reset when the
  // settings allow it. Returns the first error.
  uint32_t OwnerStartUp();

  // True during the setting pulse of the initialisation (keeps the charge-error bit quiet).
  bool Initialising() const { return initialising_.load(); }

 private:
  uint32_t send(uint8_t command, uint8_t argument, bool without_cts = false);
  bool psu_running() const;
  uint8_t interrupt_mask() const;
  bool cts_on();
  void clear_hard_reset();

  KcbLink& link_;
  int execute_mode_;
  std::atomic<bool> initialising_{false};
};

}  // namespace opos::tqkcbso
