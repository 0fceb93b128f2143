// What the three DKL Service Objects are made of: the state every device object keeps, firing
// events by name on the Control Object, the queue that holds events while they are frozen, the
// device key, and text conversions.
//
// Each device object keeps all of it for itself (one object per process behaves as one copy per
// library would). Members run on the Control Object's thread, and events are fired on the thread
// that causes them, never under a lock of the object: a handler may call the object again.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/automation.h"
#include "platform/com/dispatch.h"
#include "platform/com/variant.h"
#include "platform/registry/registry.h"

namespace dkl {

namespace pc = platform::com;

// The module lock of the library that links this one (each module has a copy of its own).
pc::ModuleLock& ThisModuleLock();

// ANSI text (the system's code page) and wide text; BSTRs a Service Object takes as text.
pc::BStr ToWide(std::string_view ansi);
std::string ToAnsi(std::u16string_view wide);

// One argument of a queued event, kept by the queue itself: a by-reference argument refers to the
// entry's own copy, which stays valid as long as the entry, also after the caller's storage went.
struct EventArg {
  enum class Kind { I4, RefI4, RefBstr };
  Kind kind = Kind::I4;
  int32_t number = 0;
  pc::BStr text;
  static EventArg I4(int32_t v) { return {Kind::I4, v, {}}; }
  static EventArg RefI4(int32_t v) { return {Kind::RefI4, v, {}}; }
  static EventArg RefBstr(pc::BStr v) { return {Kind::RefBstr, 0, std::move(v)}; }
};

struct QueuedEvent {
  enum Kind { kDirectIO = 2, kStatusUpdate = 5 };
  int kind = kStatusUpdate;
  std::string name;            // "SODirectIO", "SOStatusUpdate"
  std::vector<EventArg> args;  // 1 to 3, in the event's order
};

// The events held while events are frozen: at most 50; while full, each newer event takes the
// place of the last one.
class EventQueue {
 public:
  static constexpr std::size_t kCapacity = 50;
  void Push(QueuedEvent e);
  std::optional<QueuedEvent> Pop();
  void Clear();
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::deque<QueuedEvent> entries_;
};

// The common part of every DKL device object.
class DklObject : public pc::AutomationObject {
 public:
  int32_t ResultCode() const { return result_code_; }
  int32_t ResultCodeExtended() const { return result_code_extended_; }

 protected:
  DklObject();
  ~DklObject() override;

  // Keeps the Control Object's interface (borrowed: the Control Object owns this object and
  // outlives it) and the device name in ANSI.
  void BindControl(pc::Dispatch* control, const pc::BStr& device_name);
  // Calls `name` on the Control Object with `args` (in the event's order); a missing member or a
  // failed call is ignored, and so is an event before OpenService.
  void Fire(std::string_view name, std::span<pc::Variant> args) const;
  void Fire(QueuedEvent& e) const;
  // Fires at once, or queues while frozen.
  void QueueOrFire(QueuedEvent e);
  // FreezeEvents: 1 freezes, anything else unfreezes and delivers what was queued, in order,
  // each once, until a handler freezes events again.
  void SetFrozen(int32_t value);
  bool Frozen() const { return frozen_; }
  // Not frozen, nothing queued (OpenService).
  void ResetEvents() {
    frozen_ = false;
    queue_.Clear();
  }
  EventQueue& Queue() { return queue_; }

  // The device key SOFTWARE\OLEforRetail\ServiceOPOS\<class>\<name> under HKEY_LOCAL_MACHINE,
  // opened for reading.
  bool OpenDeviceKey(std::string_view device_class, std::string_view device_name);
  void CloseDeviceKey();
  // The value as text: REG_SZ as it is, REG_DWORD in decimal ("%ld"), any other type "?";
  // nullopt when the value is missing or larger than 1024 bytes.
  std::optional<std::string> ReadValueAsText(std::string_view name) const;
  // The value as a decimal number (its leading digits), or nullopt when it is missing.
  std::optional<int32_t> ReadValueAsNumber(std::string_view name) const;

  void SetCodes(int32_t rc, int32_t extended) {
    result_code_ = rc;
    result_code_extended_ = extended;
  }
  // Sets ResultCode to `rc`, ResultCodeExtended to `extended`, and gives `rc` back.
  int32_t Result(int32_t rc, int32_t extended = 0) {
    SetCodes(rc, extended);
    return rc;
  }

  // `result` with codes of their own (an OpenService that fails answers 104 with both codes 111).
  int32_t Answer(int32_t result, int32_t rc, int32_t extended) {
    SetCodes(rc, extended);
    return result;
  }

  // CheckHealthText: up to 63 characters.
  void SetHealthText(std::string_view text);
  pc::BStr HealthText() const;

  const std::string& DeviceNameAnsi() const { return device_name_; }

  std::atomic<bool> claimed_{false};
  std::atomic<bool> enabled_{false};
  std::atomic<int32_t> binary_conversion_{0};
  std::atomic<int32_t> direct_io_counter_{1};

 private:
  std::atomic<int32_t> result_code_{0};
  std::atomic<int32_t> result_code_extended_{0};
  std::atomic<bool> frozen_{false};
  EventQueue queue_;
  std::atomic<pc::Dispatch*> control_{nullptr};
  std::string device_name_;
  mutable std::mutex mu_;  // the health text and the key
  std::string health_text_;
  platform::registry::Key key_;
};

// Decimal text as the DKL objects read numbers: leading blanks, a sign and the digits that
// follow; 0 when there are none.
int32_t DecimalValue(std::string_view text);

}  // namespace dkl
