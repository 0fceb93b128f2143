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

// The connection's number, which names the ToneIndicator's outcome event
// ("RurIvuPO_Buzzer_" + port + "_" + number).
inline constexpr int32_t kConnectionNumber = 106;

// DirectIO commands.
inline constexpr int32_t kDirectIOKeylockRefresh = 5;  // after OpenService and before enabling

// What GetOutputResult hands out: the kind (its low 8 bits) of the output that ended.
inline constexpr int32_t kOutputSound = 2;           // a synchronous Sound
inline constexpr int32_t kOutputSoundAsync = 4;      // an asynchronous Sound, with its identifier
inline constexpr int32_t kOutputSoundImmediate = 8;  // a SoundImmediate
// With result 111: the asynchronous request ended without anything for the application.
inline constexpr int32_t kExtendedOutputDropped = 300;

// WritePort slots.
inline constexpr int32_t kSlotHardwareRequest = 9;

// The input classes (MSR, POSKeyboard).
inline constexpr int32_t kAutoDisable = 10;     // the POSKeyboard's AutoDisable, kept by the keyboard too
inline constexpr int32_t kClaimedInput = 104;   // set 0 once the device is claimed
inline constexpr int32_t kTracksToRead = 7003;  // the MSR's tracks; 106: refused
// Counters the keyboard keeps: the MSR's reads, the keys pressed, and the per-key counts
// (N0 to N9 and N00, A01 to A10, B01, C01, D01, in that order).
inline constexpr int32_t kGoodReadCount = 108;
inline constexpr int32_t kFailedReadCount = 109;
inline constexpr int32_t kTotalReadCount = 110;
inline constexpr int32_t kKeyPressedCount = 111;
inline constexpr int32_t kFirstKeyCounter = 114;
inline constexpr int32_t kKeyCounters = 24;

// The POSKeyboard's settings as DirectIO commands to the keyboard.
inline constexpr int32_t kDirectIOKeyClick = 1;        // data: on (1) or off (0)
inline constexpr int32_t kDirectIOClickTone = 2;       // data: 0, 600, 1200 or 2400
inline constexpr int32_t kDirectIOTypematic = 3;       // data: on or off
inline constexpr int32_t kDirectIOTypematicRate = 4;   // data: rate * 65536 + delay
inline constexpr int32_t kDirectIOTouchClickTone = 6;  // data: the tone
inline constexpr int32_t kDirectIOTouchAreas = 7;      // data: the areas' mask; text: their records
inline constexpr int32_t kDirectIOTouchAreaMask = 9;   // data: the enabled areas

// POData of the POSKeyboard: byte 1 the packet's length, byte 2 its kind, entries from byte 5.
inline constexpr int32_t kPacketTouch = 6;

}  // namespace opos::rkbdpo
