// CPOSPrinter: the OPOS POSPrinter device object for the thermal and dot-impact receipt, journal
// and slip printers on a framed serial link.
//
// One object per opened logical device. The Control Object's thread calls the dispatch members;
// the event queue's delivery thread, which lives from OpenService to Close, hands status,
// output-complete and error events to the Control Object on the opening thread, and for an error
// applies the application's answer to the held output (retry it, drop its job, or keep it). The
// members are split by role:
//   printer.cpp            the class's shape, its property tables and the property setters
//   printer_lifecycle.cpp  OpenService, Close, Claim, Release, CheckHealth, ClearOutput, the port
//   printer_enable.cpp     DeviceEnabled
//   printer_events.cpp     the event records, their delivery and the error responses
//   printer_settings.cpp   the device key (a library of its own, with map_mode.cpp)
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/gen1/core/device.h"
#include "platform/serial/serial.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqPrtSO/map_mode.h"
#include "so/TqPrtSO/printer_records.h"
#include "so/TqPrtSO/printer_settings.h"
#include "so/TqPrtSO/tick64.h"

namespace opos::tqprtso {

using platform::com::BStr;

inline constexpr const char* kProgId = "OPOS.POSPrinter.TqPrtSO.Thermal.1";
inline constexpr const char* kEventSource = "TqPrtSO";

// The printer's counters, in block order.
enum PrinterCounter : int32_t {
  kReceiptPrintLineCount,
  kJournalPrintLineCount,
  kSlipPrintLineCount,
  kReceiptCutCount,
  kReceiptStampCount,
  kResponceTimeoutErrorCount,
  kBCCErrorCount,
  kCommandErrorCount,
  kMechanicalErrorCount,
  kOverCurrentErrorCount,
  kMemoryErrorCount,
  kReceiptHeadOverheatCount,
  kJournalHeadOverheatCount,
  kSequenceNumberErrorCount,
  kHWRASDataWriteErrorCount,
  kHWPaperFeedMechanismCount,
  kHWReceiptHeadLineCount,
  kHWJournalHeadLineCount,
  kHWReceiptCutCount,
  kHWTotalPowerONTime,
  kPrinterCounters
};

// The start-up time a printer that was just switched on needs before it takes commands.
inline constexpr uint32_t kStartupWindowMs = 4000;

class CPOSPrinter final : public gen1::CDevice {
 public:
  static constexpr int32_t kServiceObjectVersion = 1003010;

  CPOSPrinter();
  ~CPOSPrinter() override;

  // --- Dispatch members of the class's own.
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t Close();
  int32_t Claim(int32_t timeout);
  int32_t Release();
  int32_t CheckHealth(int32_t level);
  int32_t ClearOutput();

  // --- Events, from any thread.
  // Takes the record over and wakes the delivery thread unless an event freeze holds.
  void Enqueue(std::unique_ptr<gen1::CEventRec> record);
  // A StatusUpdate, only while the device is enabled.
  void QueueStatusEvent(int32_t status);
  // An output error of `station`: locus output, proposed response retry.
  void QueueErrorEvent(int32_t station, int32_t result_code, int32_t extended, int32_t error_level);
  // An asynchronous output failed (its output already held in RetryQueue): the device is in
  // error and refuses configuration until the application has answered the error event queued
  // here.
  void QueueAsyncError(int32_t station, int32_t result_code, int32_t extended, int32_t error_level);
  void ResumeEventThread();

  // --- The event queue's steps (the delivery thread).
  void BeforeErrorDelivery(gen1::CErrorEventRec& record) override;
  void AfterErrorDelivery(gen1::CErrorEventRec& record) override;

  // --- The command queues of the link, in their locking order.
  CommandQueue SendQueue, AnswerQueue, RetryQueue;
  // Holds a record back in RetryQueue, at `index` or at the end (-1); 0.
  int32_t QueueRetryCommand(std::unique_ptr<CCommandRec> record, int index = -1);
  // The records in the three queues.
  std::size_t CountQueuedOutput();

  // --- State the link and the tests read.
  bool ErrorPending() const { return error_pending_; }
  int32_t PendingErrorEvents() const { return pending_error_events_; }

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;
  int32_t SetDeviceEnabled(bool on) override;
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override;
  std::optional<int32_t> SetClassPropertyNumber(int32_t index, int32_t value) override;
  std::optional<BStr> ClassPropertyString(int32_t index) override;

 private:
  // --- Result codes and state checks.
  void ClearResultCodes();
  void SetState(int32_t state) { state_ = state; }
  bool CheckClaimedEnabled();
  bool CheckOpenClaimedEnabled();

  // --- Life cycle.
  void ReadSettings(const platform::registry::CRegUty& key);
  void ResetRunTimeState();
  // Undoes OpenService's kernel objects and framework pieces; safe on a partly opened object.
  void CloseOpenedObjects();
  int32_t OpenPort();
  void ClosePort();
  void GiveBackClaim();
  void SetStopping(bool on);
  // Empties what a job leaves behind: the sideways texts, the frame lists, the transaction and
  // rotation modes.
  void DropPrintState();
  // Drains the three queues (AnswerQueue unless `keep_answers`); the waiters of the drained jobs.
  uint32_t DrainQueues(bool keep_answers = false);
  // Completes the callers waiting for `kinds` with 111 and `extended`.
  void ReleaseWaiters(uint32_t kinds, int32_t extended);
  // Sends the recovery command; it needs the port thread, which this object does not run yet, so
  // there is nothing to resynchronise: 0.
  int32_t ResyncPrinter();
  // The printer's self-check (CheckHealth level 1); without the port thread it cannot be sent.
  int32_t SelfCheck();
  void WakeCommThread();

  // --- Enabling.
  int32_t Enable();
  int32_t Disable();
  int32_t ClosingSteps(int32_t result);
  void WaitForStartupWindow();

  // --- Error responses (the delivery thread).
  void RetryHeldOutput();
  void ClearHeldJob();

  // --- Property helpers.
  StationSettings& Settings(Station s) {
    return s == Station::Journal ? journal_ : s == Station::Receipt ? receipt_ : slip_;
  }
  int32_t Vertical(int32_t dots) const;
  int32_t Horizontal(int32_t dots) const;
  std::string ErrorStringText() const;
  int32_t SetFlagWhenIdle(int32_t value);

  // --- Settings (OpenService; the station settings at the first enabling).
  PrinterSettings settings_;
  PrintMode print_mode_;
  StationSettings journal_, receipt_, slip_;
  int32_t slp_chars_surplus_ = 0;
  std::string logical_device_name_;

  // --- Properties of the class's own.
  std::atomic<int32_t> async_mode_{0}, character_set_{0}, flag_when_idle_{0}, map_mode_{1}, rotate_special_{1};
  std::atomic<int32_t> error_level_{1}, error_station_{0};
  mutable std::mutex error_string_lock_;
  std::string error_string_;
  std::atomic<int32_t> cover_open_{0}, jrn_empty_{0}, jrn_near_end_{0}, rec_empty_{0}, rec_near_end_{0}, slp_empty_{0},
      slp_near_end_{0};
  int32_t cap_transaction_ = 1;
  // The journal's rotations (left 90, right 90, rotate 180), which no property shows.
  std::array<int32_t, 3> journal_rotation_{0, 0, 0};

  // --- Print state.
  enum { kJrn, kRec, kSlp };
  using PacketList = std::vector<std::vector<uint8_t>>;
  std::array<int32_t, 3> transaction_mode_{12, 12, 12};
  std::array<int32_t, 3> rotation_mode_{1, 1, 1};
  std::array<std::string, 3> sideways_buffer_;
  std::array<PacketList, 3> transaction_list_;
  PacketList build_list_, second_list_;
  std::vector<uint32_t> char_map_table_;
  std::atomic<bool> insertion_mode_{false}, removal_mode_{false};
  std::atomic<bool> dbcs_mode_{false};

  // --- Run-time state shared with the device threads.
  std::atomic<bool> first_enable_{true}, pitch_probe_done_{false}, hw_counters_probed_{false},
      hw_counters_supported_{false}, suppress_error_log_{false};
  std::atomic<bool> error_pending_{false}, status_refresh_active_{false}, reset_in_progress_{false};
  std::atomic<bool> purging_{false}, initialising_{false}, printer_reset_seen_{false};
  std::atomic<bool> config_in_progress_{false};
  std::atomic<int32_t> pending_error_events_{0};
  std::atomic<int32_t> poll_result_code_{0}, poll_result_code_extended_{0};
  std::atomic<int32_t> recovery_station_{3};
  std::atomic<int32_t> pending_count_{0};
  std::atomic<uint32_t> waiting_kinds_{0};
  std::atomic<uint32_t> sequence_counter_{0};
  std::atomic<uint16_t> last_reply_{0}, last_reply50_{0}, last_reply20_{0};
  std::atomic<int32_t> slip_timer_value_{0};
  std::atomic<bool> slip_timer_cancel_{false}, monitor_stop_{false}, comm_stop_{false}, timer_stop_{false};
  int32_t message_language_ = 1;

  // --- Kernel objects and the port.
  std::unique_ptr<platform::sync::Event> power_fail_event_;
  // The done events of the waiting kinds S, I, P, R, N.
  std::array<std::unique_ptr<platform::sync::Event>, 5> done_events_;
  std::unique_ptr<platform::serial::Port> port_;
  platform::serial::Dcb port_dcb_{};
  std::unique_ptr<platform::thread::Thread> comm_thread_;
  Tick64 tick_;
  std::atomic<uint64_t> startup_tick_{0}, startup_deadline_{0};
};

}  // namespace opos::tqprtso
