// The remote-keyboard device classes on the first-generation skeleton.
//
// CRKbdDevice holds what every class of this deliverable keeps besides the skeleton (its
// settings, its Port Object with the main driver and the callback sink, the sink's record array,
// the cross-process objects, the statistics saver) and the steps they all take: opening and
// closing the framework pieces and the Port Object, the power rule, the report of a Port Object
// call that raised.
//
// CRKbdInputDevice adds what the two claimable input classes (the MSR and the POSKeyboard) share:
// their claim, release, close, health check, ClearInput and DeviceEnabled, and the road of their
// input, which this file holds in one place:
//
//   Port Object --POData--> CDllFromPO sink --record array, record-arrived event-->
//   Port Object input thread (while claimed; its own driver): power watching; the class's step
//     for a data record (TakePOData), which queues the class's event records; AutoDisable
//   --CEventQueue--> delivery thread (open to close) --CDllToCO--> the application's handler, on
//     the thread that opened the device
//
// The Port Object's other records (direct I/O, errors, output completion, status) go into the
// event queue as they came.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "framework/gen1/core/device.h"
#include "framework/gen1/po/dll_from_po.h"
#include "framework/gen1/po/po_driver.h"
#include "platform/com/client.h"
#include "platform/registry/reg_uty.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqRKbdSO/rkbd_common.h"

namespace opos::tqrkbdso {

using platform::com::BStr;

class CRKbdDevice : public gen1::CDevice {
 public:
  // The class's statistics builder on the main driver, under the statistics lock.
  virtual int32_t RetrieveStatistics(BStr* statistics) = 0;

 protected:
  explicit CRKbdDevice(const Shape& shape) : CDevice(shape) {}

  // What the framework pieces of a class are opened with.
  struct Framework {
    std::string_view TraceName;                  // the device class
    std::string_view EventLogDescription;        // in the language of language_
    std::span<const std::string_view> Counters;  // the reliability counters, 28 characters each
    int32_t EventMask;                           // of CDllToCO
  };
  // After the settings are read: the reliability block, the delivery to the Control Object, the
  // trace, the sink's wake-up event, the cross-process objects and the delivery thread. 0, or the
  // code with everything undone (104 when the Control Object lacks a callback, 111).
  int32_t OpenFramework(platform::com::Dispatch* control, const Framework& f);
  // Undoes OpenFramework and OpenPortObject, whatever part was done.
  void CloseFramework();
  // CloseService's first steps: the saver stopped, a last statistics document, the refusals (101
  // when not open, 113 while an event is being delivered), no more deliveries. 0 to go on.
  int32_t BeginClose();
  // Makes the sink, creates the Port Object and opens it with `kind` and model_code_. On failure
  // the driver is destroyed, 107 is logged as "not connected" and a raised exception reported,
  // and the code returned.
  int32_t OpenPortObject(const BStr& device_class, const BStr& device_name, int32_t kind);
  // The Port Object's Close (a raised exception reported as CloseService); the driver destroyed.
  void ClosePortObject();

  // Reports the exception that `po`'s last call recorded, if any, with `method`.
  void ReportIfRaised(const gen1::CPODriver& po, std::string_view method);
  void ReportIfRaised(std::string_view method) { ReportIfRaised(po_, method); }

  // The power rule of the device threads, while enabled: a power failure or an absent keyboard
  // turns online into off-offline, their end the other way, each with its StatusUpdate.
  void WatchPower(bool failing);
  // A StatusUpdate, only while enabled.
  void QueueStatusWhileEnabled(int32_t status);

  // The class's statistics document on `po` (the main driver or the saver's).
  virtual BStr Statistics(gen1::CPODriver& po, const BStr& request) = 0;
  // Starts the saver (stopping one that runs): it refreshes the statistics while the device is
  // idle, on its own driver, under the statistics lock.
  void StartSaver();

  RKbdSettings settings_;
  int32_t language_ = 1;
  int32_t model_code_ = 13;

  gen1::CPODriver po_;
  platform::com::Ref<gen1::CDllFromPO> sink_;
  StatisticsSaver saver_;
  std::mutex stats_mu_;

  // The sink's borrowed fields: what the Port Object sent, its lock and its wake-up event.
  gen1::CPORecordQueue po_queue_;
  std::mutex po_queue_mu_;
  std::unique_ptr<platform::sync::Event> po_wake_;

  RKbdObjects objects_;

 private:
  // The sink lets go of this object; what it queued is deleted.
  void DetachSink();
};

class CRKbdInputDevice : public CRKbdDevice {
 public:
  // What an input class is opened with.
  struct InputClass {
    std::string_view DeviceClass;  // the device key's class, the trace's name
    std::string_view ModelDefault;
    std::string_view Description;          // of the event log, English
    std::string_view DescriptionJapanese;  // under code page 932, Shift JIS
    std::span<const std::string_view> Counters;
    int32_t Kind;  // the Port Object connection
    // The name a raised exception of the AutoDisable step is reported with.
    std::string_view AutoDisableMethod;
    // The claim mutex: "RurIvuSO_" + port + this.
    std::string_view ClaimSuffix;
    // DeviceDescription and DeviceName until OpenService says otherwise.
    std::string_view DeviceDescription;
    std::string_view DeviceName;
  };
  // The input classes' version of the Service Object.
  static constexpr int32_t kServiceObjectVersion = 1010001;
  // --- Dispatch members the input classes share.
  int32_t ClaimDevice(int32_t timeout);
  int32_t ReleaseDevice();
  int32_t CloseService();
  int32_t CheckHealth(int32_t level);
  int32_t ClearInput();
  // The statistics of a claimed device.
  int32_t RetrieveStatistics(BStr* statistics) override;

 protected:
  CRKbdInputDevice(std::string_view service_object_description, const InputClass& input);
  ~CRKbdInputDevice() override;

  // OpenService's common part: the settings (and the class's through ReadClassSettings), the
  // framework pieces, the Port Object. 0 or the code, with everything undone; the class then
  // sets its properties.
  int32_t OpenInputDevice(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  // The class's own values of the open device key; also sets model_code_ and the device texts.
  virtual void ReadClassSettings(const platform::registry::CRegUty& key) = 0;
  // ClaimDevice, after the Port Object's Claim: the class's preparation of the claimed device
  // (0, or the code that fails the claim).
  virtual int32_t PrepareClaimedDevice() { return kSuccess; }
  // CloseService, once everything else is closed.
  virtual void CloseClassObjects() {}

  // DeviceEnabled: the power gate and the keyboard's readiness, the Port Object told, the power
  // state; the class adds its step through DeviceEnabledChanged.
  int32_t SetDeviceEnabled(bool on) override;
  virtual void DeviceEnabledChanged() {}

  // The class's step for a data record of the Port Object, on the input thread: true when it
  // queued input for the application (AutoDisable then switches the device off).
  virtual bool TakePOData(const gen1::CPODataEventRec& record) = 0;

  // The input thread's run of DeviceEnabled false (AutoDisable) holds this lock.
  std::mutex auto_disable_mu_;

 private:
  // The claim mutex and the Port Object's Claim, then the claim's state.
  int32_t ClaimInput(int32_t timeout);
  void UndoClaim();
  void GiveBackClaim();
  // The input thread; 0 or 111.
  int32_t StartInput();
  void StopInput();
  uint32_t InputMain();
  void TakeRecord();
  void AutoDisableStep(bool produced);
  void DeletePORecords();

  const InputClass input_;
  std::unique_ptr<platform::thread::Thread> input_thread_;
  std::atomic<bool> input_stop_{false};
  std::unique_ptr<platform::sync::Event> input_started_;
  std::unique_ptr<platform::com::InterfaceStream> input_stream_;
  gen1::CPODriver input_po_;
};

}  // namespace opos::tqrkbdso
