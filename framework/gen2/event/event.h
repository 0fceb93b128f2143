// Event records and event delivery of the second generation. They are the first generation's
// pieces (framework/gen1/core), shared: the records with their data record's Extra and the
// output-complete record, CDllToCO with CCODriver, the device's event queue with its QueueEvent
// and QueueStatusUpdate, and StopWorkerThread. What differs are the rules of CDllToCO: a
// CloseService from inside the application's handler closes (kCloseRule), and Open looks up only
// the names of the bits passed (ControlObjectVersion too).
//
//   gen2::CDllToCO co_{gen2::kCloseRule};
//   gen2::CEventQueue queue_{*this, co_};  // the device is the queue's Owner
#pragma once

#include <memory>

#include "framework/gen1/core/dll_to_co.h"
#include "framework/gen1/core/event_queue.h"
#include "framework/gen1/core/event_rec.h"
#include "framework/gen1/core/so_module.h"
#include "platform/thread/thread.h"

namespace opos::gen2 {

using gen1::CDataEventRec;
using gen1::CDirectIOEventRec;
using gen1::CErrorEventRec;
using gen1::CEventRec;
using gen1::COutputEventRec;
using gen1::CStatusEventRec;
using gen1::kDataEvent;
using gen1::kDirectIOEvent;
using gen1::kErrorEvent;
using gen1::kOutputCompleteEvent;
using gen1::kStatusUpdateEvent;

using gen1::CCODriver;
using gen1::CEventQueue;
using gen1::StopWorkerThread;

inline constexpr gen1::CDllToCO::CloseRule kCloseRule = gen1::CDllToCO::CloseRule::kInsideHandler;

// The first generation's CDllToCO under the second generation's rules.
class CDllToCO : public gen1::CDllToCO {
 public:
  explicit CDllToCO(CloseRule rule = kCloseRule) : gen1::CDllToCO(rule, NameRule::kAsPassed) {}
};

// A device's worker thread is valid while the device holds its thread object: the device owns
// its threads, so nothing is ever probed.
inline bool IsValidThread(const std::unique_ptr<platform::thread::Thread>& thread) { return thread != nullptr; }

}  // namespace opos::gen2
