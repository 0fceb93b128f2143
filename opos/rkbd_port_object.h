// The contract of the remote-keyboard Port Object ("OPOS.PortObject.TqRKbdPO.SOIF.1"): the
// numbers its Service Objects and the Port Object (outside the system; sim/rkbdpo plays it here)
// share. Everything else about the Port Object is its own.
#pragma once

#include <cstdint>

namespace opos::rkbdpo {

// The connection kind OpenService passes.
inline constexpr int32_t kKindPOSKeyboard = 1;
inline constexpr int32_t kKindKeylock = 2;
inline constexpr int32_t kKindMSR = 3;
inline constexpr int32_t kKindToneIndicator = 4;
inline constexpr int32_t kKindLineDisplay = 5;
inline constexpr int32_t kKindLineDisplayOperator = 6;

// Property numbers.
inline constexpr int32_t kDeviceEnabled = 3;     // set 1/0: the device enabled at the keyboard
inline constexpr int32_t kKeyboardReady = 103;   // 0: not ready, enabling fails with 107
inline constexpr int32_t kClassCounter = 112;    // the class's own counter (the Keylock's position changes)
inline constexpr int32_t kPoweredMinutes = 113;  // minutes the keyboard has been powered
inline constexpr int32_t kKeyPosition = 4001;    // 0: unknown
// Strings: the firmware version, the answer of the last hardware-information request, the port.
inline constexpr int32_t kFirmwareText = 1000102;
inline constexpr int32_t kHardwareAnswerText = 1000103;
inline constexpr int32_t kPortNameText = 1000104;

// DirectIO commands.
inline constexpr int32_t kDirectIOKeylockRefresh = 5;  // after OpenService and before enabling

// WritePort slots.
inline constexpr int32_t kSlotHardwareRequest = 9;

}  // namespace opos::rkbdpo
