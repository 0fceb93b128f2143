// A device object's event queue and its event-delivery thread. Device threads and methods queue
// records; the delivery thread takes them off in order, applies the hold rules (FreezeEvents,
// the Control Object's freeze, DataEventEnabled) and hands each to CDllToCO, which returns after
// the application's handler. Every first-generation device class uses this one piece and says,
// through its Owner, which records it delivers and what its data and error steps do: an input
// class holds data and errors for DataEventEnabled, an output class delivers its completions and
// output errors as they come.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "framework/gen1/core/dll_to_co.h"
#include "framework/gen1/core/event_rec.h"
#include "platform/thread/thread.h"

namespace opos::gen1 {

class CEventQueue {
 public:
  // What the device class decides.
  class Owner {
   public:
    virtual ~Owner() = default;
    virtual bool IsClaimed() const = 0;
    // Classes with data events deliver data and error records too; the others only direct-I/O
    // and status updates, and hold while the device is disabled.
    virtual bool HasDataEvents() const { return true; }
    // Output classes deliver output-complete records too, and their error records are output
    // errors, which wait for no DataEventEnabled.
    virtual bool HasOutputEvents() const { return false; }
    // Whether the queue holds everything while the device is disabled: by default the classes
    // without data events do.
    virtual bool HoldsWhileDisabled() const { return !HasDataEvents(); }
    virtual bool IsDeviceEnabled() const { return true; }
    // AutoDisable: switch the device off through the class's own DeviceEnabled setter.
    virtual void AutoDisableDevice() {}
    // The data step: fill the data properties from the record (taking its bytes).
    virtual void FillDataProperties(CDataEventRec& record) { (void)record; }
    // The error step: before the delivery (State := error), and after it, with the
    // application's response in the record.
    virtual void BeforeErrorDelivery(CErrorEventRec& record) { (void)record; }
    virtual void AfterErrorDelivery(CErrorEventRec& record) { (void)record; }
    // A record the class delivers through a step of its own (a record class of its own, or a
    // data step that may decide not to deliver): true when it took the record, which is then
    // deleted; false leaves the record to the steps above.
    virtual bool DeliverRecord(CEventRec& record) {
      (void)record;
      return false;
    }
  };

  CEventQueue(Owner& owner, CDllToCO& co) : owner_(owner), co_(co) {}
  ~CEventQueue();
  CEventQueue(const CEventQueue&) = delete;
  CEventQueue& operator=(const CEventQueue&) = delete;

  // Takes the record over; a data record counts in DataCount from now on.
  void Queue(std::unique_ptr<CEventRec> record);
  // Queues an input error. When data waits in the queue, a notice (114, locus input data,
  // response continue input) goes in front of the first data record first, so that the
  // application learns of the error before it reads the data still waiting.
  void QueueInputError(std::unique_ptr<CErrorEventRec> error);
  // The notice alone, for a class whose notice is a record of its own and whose error record
  // follows through its own queueing: put in front of the first data record when data waits (the
  // count above 0); true when it was, false (and the notice dropped) otherwise. Not counted.
  bool QueueInputDataNotice(std::unique_ptr<CEventRec> notice);
  // Wakes the delivery thread (records may have become deliverable).
  void Wake();
  // The second generation's queueing: takes the record over as it is (a device that has data
  // events counts DataCount itself) and wakes the delivery thread unless events are frozen.
  void QueueEvent(std::unique_ptr<CEventRec> record);
  // A status update, queued only while the Owner says the device is enabled.
  void QueueStatusUpdate(int32_t status);

  // Properties and their wake-ups.
  bool FreezeEvents() const { return freeze_; }
  void SetFreezeEvents(bool on);
  bool ControlObjectFreeze() const { return co_freeze_; }
  void SetControlObjectFreeze(bool on);
  bool DataEventEnabled() const { return data_event_enabled_; }
  void SetDataEventEnabled(bool on);
  bool AutoDisable() const { return auto_disable_; }
  void SetAutoDisable(bool on) { auto_disable_ = on; }

  // ClaimDevice: makes the delivery thread, suspended; the first wake-up runs it. False when
  // the thread cannot be made.
  bool Start();
  // ReleaseDevice, after events were disabled: records are dropped from now on, the thread ends
  // (also when it waits inside a delivery) and queued records are deleted undelivered.
  void Stop();
  bool Running() const;
  // Set while the device is being released or closed: records are dropped, not delivered.
  void SetClosing(bool on);
  bool Closing() const { return closing_; }

  // Removes every queued data and error record, keeping the others in order.
  void ClearInput();
  // Removes every queued error record, keeping the others in order (an output class's
  // ClearOutput: the errors of the output it cancels go, completions already queued stay).
  void ClearOutputErrors();
  // Deletes every queued record undelivered.
  void Clear();
  std::size_t Size() const;

 private:
  uint32_t Run();
  // Under mu_: the first deliverable record, or end().
  std::deque<std::unique_ptr<CEventRec>>::iterator Select();
  bool Held() const;
  void Dispatch(std::unique_ptr<CEventRec> record);
  void DeleteAll();
  // Under mu_: `notice` in front of the first data record when data waits (the count above 0);
  // without a data record in the queue at the end, unless `needs_data_record`.
  bool InsertNoticeLocked(std::unique_ptr<CEventRec>& notice, bool needs_data_record);

  Owner& owner_;
  CDllToCO& co_;
  mutable std::mutex mu_;  // the queue
  std::deque<std::unique_ptr<CEventRec>> queue_;
  std::atomic<bool> freeze_{false};
  std::atomic<bool> co_freeze_{false};
  std::atomic<bool> data_event_enabled_{false};
  std::atomic<bool> auto_disable_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> stop_{false};
  mutable std::mutex thread_mu_;  // the thread object, against wake-ups from other threads
  std::unique_ptr<platform::thread::Thread> thread_;
};

}  // namespace opos::gen1
