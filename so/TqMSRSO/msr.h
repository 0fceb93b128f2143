// CMSR: the OPOS MSR device object of the card reader in the PS/2 POS keyboard.
//
// The route of a card, in one place:
//   card reader --key events--> the hook (msr_hook.h), on the thread that installed it, which
//     assembles the record in the shared section ".TQMSRDT" and swallows its keys
//   --hand-off buffer--> the input thread of the claimed object (while claimed; woken by the
//     hook's announcement, it takes one record at a time): ParseCardRecord checks each track and makes
//     one data or error record (CMsrEventRec); DoQueueEvent counts it, AutoDisable switches the
//     reader off, the record is queued
//   --CEventQueue--> the event thread (open to close): the card rules shared with the remote
//     keyboard's MSR (CMsrCard, so/common/msr_card/msr_card.h) set the track properties and the card
//     fields, and CDllToCO raises the data or error event on the thread that opened the device.
//
// The reader is switched on and off, and its tracks chosen, by keyboard commands through the
// shared command path (so/common/wedge_keyboard), under the one command mutex of all wedge Service Objects.
// One hook serves every process: the object that installed it holds the claim "Shared MSR Hook
// Owner" while it runs; a claimant finding the claim held uses that hook, one finding it free
// (the installer released, or died with its hook) installs its own, and the input thread of a
// claimed object takes a freed claim over at once, installing the hook on itself.
//
// The members are split by role:
//   msr.cpp         the class's shape, properties, OpenService and its undoing, statistics
//   msr_claim.cpp   ClaimDevice and ReleaseDevice, the hook, the firmware query, DeviceEnabled
//   msr_input.cpp   the input thread, ParseCardRecord, the queueing, TracksToRead
// CloseService is the one the wedge's input classes share (so/common/wedge_keyboard).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/gen1/core/device.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqMSRSO/msr_hook.h"
#include "so/common/msr_card/msr_card.h"
#include "so/common/msr_card/msr_device.h"
#include "so/common/wedge_keyboard/kbd_cmd.h"
#include "so/common/wedge_keyboard/wedge_input_device.h"

namespace opos::tqmsrso {

using common::CMsrEventRec;
using platform::com::BStr;

// The settings of the device key.
struct MsrSettings {
  uint32_t PeekInterval = 250;
  int32_t Detect_Timeout = 60000;
  bool Ignore_Numlock = false;
  common::MsrReader Reader;  // from MSRType
  int32_t Version_Behavior = 1009;
  bool SentinelMode = false;
  bool LowLevel_Hook = false;
  bool Trace_Enable = true;
  bool Trace_Separate = false;
  bool Trace_Tick = false;
  int32_t CommandByte_Delay = -1;
  int32_t KeyboardType = -1;
  int32_t FirmwareVersion = -1;
};

class CMSR final : public common::CMsrDevice<CMSR, tqkbdcmd::CWedgeInputDevice> {
 public:
  static constexpr int32_t kServiceObjectVersion = 1010003;

  CMSR();
  ~CMSR() override;

  // --- Dispatch members of the class's own.
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t ClaimDevice(int32_t timeout);
  int32_t ReleaseDevice();
  int32_t CheckHealth(int32_t level);
  int32_t ClearInput();
  int32_t RetrieveStatistics(BStr* statistics) override;

  // --- The event queue's steps.
  bool DeliverRecord(gen1::CEventRec& record) override;
  void AutoDisableDevice() override;

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;
  int32_t SetDeviceEnabled(bool on) override;
  std::optional<int32_t> SetClassPropertyNumber(int32_t index, int32_t value) override;
  std::optional<int32_t> SetPropertyNumberOverride(int32_t index, int32_t value) override;

 private:
  friend class common::CMsrDevice<CMSR, tqkbdcmd::CWedgeInputDevice>;

  // OpenService and CloseService (CWedgeInputDevice) with its steps.
  void ReadSettings(const platform::registry::CRegUty& key);
  bool CreateObjects();
  // Undoes whatever OpenService made, in reverse order; safe on a partly opened object.
  void Teardown() override;
  // ReleaseDevice's steps, once its checks passed.
  void Release() override;
  void DisableForClose() override { (void)SwitchReader(false); }

  // Claim: the hook, the input thread, the firmware.
  // Installs the hook on the calling thread unless a live owner's hook serves; false when the
  // owner claim was free but no hook could be installed.
  bool TakeHookIfFree(bool on_input_thread);
  void RemoveOwnHook();
  bool StartInput();
  void StopInput();
  int32_t QueryFirmware();
  // DeviceEnabled's rule, the claim aside: the reader switched on with the tracks asked for, or
  // off.
  int32_t SwitchReader(bool on);
  uint8_t TrackMask() const;

  // The input thread.
  // `changes`: the hook's announcements as StartInput counted them.
  uint32_t InputThread(uint32_t changes);
  // Until the hook announces a change since `announced` was noted, or the thread is woken; with
  // a record waiting, PeekInterval at most.
  void WaitForInput(platform::sync::Event::Change announced, bool record_waiting);
  // A record waits in the hand-off buffer or behind it.
  bool RecordWaiting() const;
  // The hand-off record into `local`; false when none waits.
  bool TakeRecord(std::array<uint8_t, kRecordSize>& local, uint32_t& length);
  void ParseCardRecord(const uint8_t* record, uint32_t length);
  void DoQueueEvent(std::unique_ptr<CMsrEventRec> record);
  void ReportReadError(int32_t extended);
  int32_t DoTracksToRead(int32_t value);
  common::CMsrCard::Delivery Delivery();

  MsrSettings settings_;
  tqkbdcmd::CKbdCmd cmd_;
  common::CMsrCard card_;
  MsrSection* section_ = nullptr;

  // Named: the power-fail event, the hook owner's claim. Unnamed, manual reset: the input
  // thread's wake-up and the firmware answer.
  std::unique_ptr<platform::sync::Event> power_fail_, input_wake_, firmware_answer_;
  std::unique_ptr<platform::sync::Claim> owner_claim_;

  // The input thread.
  std::unique_ptr<platform::thread::Thread> input_;
  std::atomic<bool> input_stop_{false};

  // The hook this object installed, and where.
  std::atomic<bool> hook_owner_{false}, hook_on_input_thread_{false};
  std::atomic<platform::keyboard::Hhook> hook_{0};

  // DeviceEnabled and the reader's state change together (the application's thread, AutoDisable
  // on the input thread).
  std::mutex enable_mu_;
};

}  // namespace opos::tqmsrso
