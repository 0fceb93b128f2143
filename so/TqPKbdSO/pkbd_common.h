// What the Keylock and the MSR of TQPKBDSO share: the keyboard Port Object's ProgID and names,
// the model code, the keyboard frame of a statistics request, and the report of an exception
// raised in a Port Object call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/gen1/ras/tq_ras.h"

namespace opos::tqpkbdso {

inline constexpr const char* kPortObjectProgId = "OPOS.PortObject.TqPOSKbPO.SOIF.1";

// The Port Object's connection kinds and members this deliverable uses.
inline constexpr int32_t kKindKeylock = 2;
inline constexpr int32_t kKindMsr = 3;
inline constexpr int32_t kPoSlotPresent = 103;  // 0: the connection's slot is not there
inline constexpr int32_t kPoResponseEnabled = 104;
inline constexpr int32_t kPoKeyPosition = 4001;
inline constexpr int32_t kPoKeylockRequest = 5;  // DirectIO: ask the keyboard for the position

// GetHardwareRAS operations.
inline constexpr int32_t kRasReply = 0;         // the reply of the request written before
inline constexpr int32_t kRasCounter = 1;       // the slot's error counter, decimal text
inline constexpr int32_t kRasCounterStart = 2;  // the counter's starting value
inline constexpr int32_t kRasCounterSet = 3;    // the counter's new value

// Model codes.
inline constexpr int32_t kModelVrx61r = 128;
inline constexpr int32_t kModelStatistics = 32;  // the model that answers the statistics requests

// The model code of the Model value: the first of "VRX61R" (128), "K6175KB11" (12),
// "KTP-POSKB_U" (32), "KTP-EKB_U" (48) found in it, else 13.
int32_t ModelCode(std::string_view model);

// A keyboard frame of `length` bytes: STX, the length, the slot byte, a sequence number of 0
// (the Port Object numbers it), the command and the data bytes that fit (d0 from 7 bytes, d1
// from 8, d2 from 9, d3 and d4 from 11); every other byte, the check byte last, stays 0 for the
// Port Object to fill. Lengths below 6 give an empty frame.
std::string BuildKeyboardFrame(int32_t length, uint8_t slot, uint8_t command, uint8_t d0 = 0, uint8_t d1 = 0,
                               uint8_t d2 = 0, uint8_t d3 = 0, uint8_t d4 = 0);

// 0 Japanese (ANSI code page 932), 1 English.
int32_t LanguageIndex();

// The text of an exception kind (1 to 5) in the language; empty for any other kind.
std::string_view ExceptionKindText(int32_t language, int32_t kind);

// Event 0xC00003E9 for an exception of `kind` and `code` in the Port Object call `operation`:
// level 1, error type, the operation and the kind's text, the code's four bytes when nonzero.
void ReportComError(gen1::CTqRAS& ras, int32_t language, std::string_view operation, int32_t kind, int32_t code);

}  // namespace opos::tqpkbdso
