// The remote-keyboard device classes on the first-generation skeleton.
//
// CRKbdDevice holds what every class of this deliverable keeps besides the skeleton (its
// settings, its Port Object with the main driver and the callback sink, the sink's record array,
// the cross-process objects, the statistics saver) and the steps they all take, so that a class
// states only its traits (ClassTraits: its device key, its Port Object connection, its event log,
// where it departs from the common steps) and its own steps through a few hooks:
//
//   OpenService   OpenDevice (names, settings and ReadClassSettings, model code, framework
//                 pieces, the claim mutex of ClaimMadeAtOpen), the class's objects,
//                 OpenPortObject, the class's properties; Teardown undoes any part of it.
//   ClaimDevice   the claim mutex, the Port Object's Claim, then ClaimTaken; then the
//                 statistics and the saver. A class that is not claimable answers 106.
//   ReleaseDevice PrepareRelease, the claim given back, the Port Object's Release, AfterRelease.
//   CloseService  the saver stopped, the refusals (101, 113), EndUse (off, cleared, released),
//                 the Port Object's Close, Teardown (CloseClassObjects first).
//   DeviceEnabled the class's own rule, with EnableGate and SwitchPortObject.
//   Statistics    the common document with what ClassStatistics adds; RetrieveStatistics.
//   Device threads TakePORecord, DeletePORecords, WatchPower, QueueStatusWhileEnabled; a thread
//                 that calls the Port Object runs on a PortObjectThread (rkbd_common.h).
//
// CRKbdInputDevice adds what the two claimable input classes (the MSR and the POSKeyboard) share:
// their claim and release steps, close, health check, ClearInput and DeviceEnabled, and the road
// of their input, which this file holds in one place:
//
//   Port Object --POData--> CDllFromPO sink --record array, record-arrived event-->
//   Port Object input thread (while claimed; its own driver): power watching; the class's step
//     for a data record (TakePOData), which makes the class's event records; AutoDisable; the
//     records queued (QueueInput), so that their handler finds the device as AutoDisable left it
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
#include <vector>

#include "framework/gen1/core/device.h"
#include "framework/gen1/po/dll_from_po.h"
#include "framework/gen1/po/po_driver.h"
#include "platform/com/client.h"
#include "platform/registry/reg_uty.h"
#include "platform/sync/sync.h"
#include "so/TqRKbdSO/rkbd_common.h"

namespace opos::tqrkbdso {

using platform::com::BStr;

class CRKbdDevice : public gen1::CDevice {
 public:
  // What a class is, besides its shape.
  struct ClassTraits {
    std::string_view DeviceClass;   // the device key's class; the trace's and the statistics' name
    std::string_view ModelDefault;  // what a missing Model stands for
    PeekRange Peek;                 // the PeekInterval the class takes
    // The model code from Model; with 128 the device texts become the 61R/M/U ones below.
    int32_t (*ModelCodeOf)(std::string_view model);
    std::string_view Description;                // of the event log, English
    std::string_view DescriptionJapanese;        // under code page 932, Shift JIS
    std::span<const std::string_view> Counters;  // the reliability counters, 28 characters each
    int32_t EventMask;                           // of CDllToCO
    int32_t Kind;                                // the Port Object connection
    // DeviceDescription and DeviceName until OpenService says otherwise, and with model 128.
    std::string_view DeviceDescription, DeviceName;
    std::string_view DeviceDescription128, DeviceName128;
    // A claimable class's claim mutex: "RurIvuSO_" + port + this.
    std::string_view ClaimSuffix = {};

    // --- Where a class departs from the common steps.
    // ClaimDevice's answer when the Port Object refuses the claim.
    int32_t ClaimRefused = kTimeout;
    // OpenService's answer when the Port Object cannot be created; 0: the driver's own code.
    int32_t CreateFailed = 0;
    // The claim mutex is made by OpenService and kept until CloseService, so that a claim held
    // elsewhere shows while this object has none (ClaimedElsewhere); otherwise each claim makes
    // it and its release closes it.
    bool ClaimMadeAtOpen = false;
    // The saver refreshes only while the device is claimed, as RetrieveStatistics answers.
    bool SaverNeedsClaim = false;
  };

  // --- Dispatch members every class shares.
  int32_t CloseService();
  int32_t ClaimDevice(int32_t timeout);
  int32_t ReleaseDevice();
  // Under the statistics lock, the class's document on the main driver: 101 when not opened,
  // 103 when a claimable class is not claimed.
  int32_t RetrieveStatistics(BStr* statistics);

 protected:
  CRKbdDevice(const Shape& shape, const ClassTraits& traits);

  // --- OpenService and its undoing.
  // The first part of OpenService: the names, the device key's settings (109 when the key is
  // missing) and the class's own (ReadClassSettings), the model code and its texts, the
  // language, then the framework pieces (the reliability block, the delivery to the Control
  // Object, the trace, the sink's wake-up event, the cross-process objects, the claim mutex of
  // ClaimMadeAtOpen, the delivery thread). 0, or the code with everything undone (106 when
  // opened already, 104 when the Control Object lacks a callback, 111).
  int32_t OpenDevice(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  // The class's values of the open device key (when the key went meanwhile, its readers' defaults).
  virtual void ReadClassSettings(const platform::registry::CRegUty& key) { (void)key; }
  // The Port Object connection and the claim mutex's suffix, for a class whose Model chooses them.
  virtual int32_t PortObjectKind() const { return traits_.Kind; }
  virtual std::string_view ClaimSuffix() const { return traits_.ClaimSuffix; }
  // Makes the sink, creates the Port Object and opens it with the class's kind and model_code_.
  // On failure the driver is destroyed, 107 is logged as "not connected" and a raised exception
  // reported, and the code returned (CreateFailed when the Port Object cannot be created).
  int32_t OpenPortObject(const BStr& device_class, const BStr& device_name);
  // Undoes whatever OpenService made, in reverse order: CloseClassObjects, the Port Object, the
  // framework pieces; safe on a partly opened object.
  void Teardown();
  // The class's threads stopped and its own objects closed; safe on a partly opened object.
  virtual void CloseClassObjects() {}

  // --- Claim, release and close: the class's steps.
  // ClaimDevice, once the Port Object's Claim succeeded and Claimed is set: 0, or the code that
  // fails the claim (which is then undone).
  virtual int32_t ClaimTaken() { return kSuccess; }
  // ReleaseDevice of a claimed device, before the claim is given back: 0 to go on, or the code
  // that refuses the release.
  virtual int32_t PrepareRelease() { return kSuccess; }
  // ReleaseDevice, once the Port Object's Release was made and Claimed cleared.
  virtual void AfterRelease() {}
  // CloseService, before the Port Object is closed: what switches the device off, clears its
  // output and releases it.
  virtual void EndUse() {}

  // --- DeviceEnabled's common steps.
  // Before enabling: the power gate (107, with PowerState unknown, when it fails) and the
  // keyboard's readiness (107 when the Port Object says it is not ready). 0 to go on.
  int32_t EnableGate();
  // The Port Object told to switch the device on or off (an exception reported as
  // DeviceEnabled): its code.
  int32_t SwitchPortObject(bool on);

  // --- Health.
  // CheckHealth's levels of a class whose internal check asks nothing of the keyboard: level 1
  // "Internal HCheck: Successful" and 0, the others not supported.
  int32_t InternalHealthCheck(int32_t level);

  // --- The Port Object's calls and records.
  // Reports the exception that `po`'s last call recorded, if any, with `method`.
  void ReportIfRaised(const gen1::CPODriver& po, std::string_view method);
  void ReportIfRaised(std::string_view method) { ReportIfRaised(po_, method); }
  // The first record of the sink's array (null when it is empty); the wake-up event is reset
  // once the array is empty. Handled outside the array's lock: the sink, called in from the Port
  // Object, never waits for a device thread's own calls to the Port Object.
  std::unique_ptr<gen1::CEventRec> TakePORecord();
  // Every record of the array deleted.
  void DeletePORecords();

  // --- The device threads' power rule.
  // While enabled with power reporting: a power failure or an absent keyboard turns online into
  // off-offline, their end the other way, each with its StatusUpdate.
  void WatchPower(bool failing);
  // A StatusUpdate, only while enabled.
  void QueueStatusWhileEnabled(int32_t status);

  // --- Statistics.
  // The class's document on `po` (the main driver or the saver's).
  BStr Statistics(gen1::CPODriver& po, const BStr& request);
  // What the class adds to the common document (its counters, its manufacturer pairs).
  virtual void ClassStatistics(gen1::CPODriver& po, StatisticsInput& in) {
    (void)po;
    (void)in;
  }
  // Starts the saver (stopping one that runs, so one saver per object): it refreshes the
  // statistics while the device is idle (and claimed, with SaverNeedsClaim), on its own driver,
  // under the statistics lock.
  void StartSaver();

  const ClassTraits traits_;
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
  int32_t OpenFramework(platform::com::Dispatch* control);
  // CloseService's first steps: the saver stopped, a last statistics document, the refusals (101
  // when not open, 113 while an event is being delivered), no more deliveries. 0 to go on.
  int32_t BeginClose();
  // The Port Object's Close (a raised exception reported as CloseService); the driver destroyed.
  void ClosePortObject();
  // The claim mutex given back (and closed, unless ClaimMadeAtOpen).
  void GiveBackClaim();
  // The sink lets go of this object; what it queued is deleted.
  void DetachSink();
};

class CRKbdInputDevice : public CRKbdDevice {
 public:
  // The input classes' version of the Service Object.
  static constexpr int32_t kServiceObjectVersion = 1010001;
  // --- Dispatch members the input classes share.
  int32_t CheckHealth(int32_t level);
  int32_t ClearInput();

 protected:
  // `auto_disable_method`: the name a raised exception of the AutoDisable step is reported with.
  CRKbdInputDevice(std::string_view service_object_description, const ClassTraits& traits,
                   std::string_view auto_disable_method);
  ~CRKbdInputDevice() override;

  // OpenService's common part: OpenDevice and the Port Object. 0 or the code, with everything
  // undone; the class then sets its properties.
  int32_t OpenInputDevice(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  // ClaimDevice, after the Port Object's Claim: the class's preparation of the claimed device
  // (0, or the code that fails the claim).
  virtual int32_t PrepareClaimedDevice() { return kSuccess; }

  // DeviceEnabled: the gate, the Port Object told, the power state; the class adds its step
  // through DeviceEnabledChanged.
  int32_t SetDeviceEnabled(bool on) override;
  virtual void DeviceEnabledChanged() {}

  // What the class's step made of a data record of the Port Object: the event records for the
  // application, made while the device was enabled and not queued yet, and whether they count as
  // input (AutoDisable then switches the device off before they are queued).
  struct TakenInput {
    std::vector<std::unique_ptr<gen1::CEventRec>> Records;
    bool Counted = false;
  };
  // The class's step for a data record of the Port Object, on the input thread.
  virtual TakenInput TakePOData(const gen1::CPODataEventRec& record) = 0;
  // Queues one record TakePOData made, once AutoDisable has had its turn.
  virtual void QueueInput(std::unique_ptr<gen1::CEventRec> record) { queue_.Queue(std::move(record)); }

  // The input thread's run of DeviceEnabled false (AutoDisable) holds this lock.
  std::mutex auto_disable_mu_;

 private:
  int32_t ClaimTaken() override;
  int32_t PrepareRelease() override;
  void AfterRelease() override;
  void EndUse() override;

  // The input thread.
  void InputMain(gen1::CPODriver& po);
  void TakeRecord();
  void AutoDisableStep(bool produced);

  const std::string_view auto_disable_method_;
  PortObjectThread input_;
};

}  // namespace opos::tqrkbdso
