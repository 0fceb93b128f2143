// Event records: one OPOS event on its way from the device thread that detects it, through the
// device object's event queue, to the Control Object. A record is never copied; the queue owns
// it once it is queued and the thread that delivers or drops it deletes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "opos/opos.h"

namespace opos::gen1 {

// Event kinds (`Type`).
inline constexpr int32_t kDataEvent = 1;
inline constexpr int32_t kDirectIOEvent = 2;
inline constexpr int32_t kErrorEvent = 3;
inline constexpr int32_t kOutputCompleteEvent = 4;
inline constexpr int32_t kStatusUpdateEvent = 5;

struct CEventRec {
  virtual ~CEventRec() = default;
  int32_t Type = 0;
  int32_t Value = 0;  // data: status; direct I/O: event number; error: result code; else the value
};

// Status update (5); the first generation's own producers also use it for output complete (4).
struct CStatusEventRec : CEventRec {};

// Output complete (4): the output identifier is the Value.
struct COutputEventRec : CEventRec {};

struct CErrorEventRec : CEventRec {
  int32_t ResultCodeExtended = 0;
  int32_t ErrorLocus = 0;
  int32_t ErrorResponse = 0;  // the producer's proposal in, the application's answer out
};

struct CTextEventRec : CEventRec {
  std::string Text;
};

struct CDataEventRec : CTextEventRec {
  // The input bytes; none when the input was empty. The device class's data step takes them.
  std::optional<std::string> Bytes;
  int32_t Extra = 0;  // for the device's own use; the framework neither sets nor reads it
};

struct CDirectIOEventRec : CEventRec {
  int32_t Data = 0;    // passed by reference: the application's answer lands here
  std::string String;  // passed as a copy: the application's changes are not carried back
};

}  // namespace opos::gen1
