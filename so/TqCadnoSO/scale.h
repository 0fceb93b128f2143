// The Scale of the single cable ("OPOS.Scale.TqCadnoSO.Scale.1"), on slot 2 of the line.
//
// It drives the scale with one-character commands ("1" + command + CR: "3" status, "1" weight,
// "Z" zero) written through the Port Object, one at a time. The replies do not come back as
// callbacks: they wait in the Port Object's reply list for the connection, announced by the named
// event "RurIvuPO_SCL_" + port + "_" + connection number. The Scale's Port Object thread (open to
// close, on its own driver):
//   per-connection event --ReadPort--> a reply record on the callback object's queue
//   asynchronous request event --> the next command of an asynchronous read (SendCommand)
//   one record of the queue --> ProcessReply (a reply), OnPortError (the Port Object's error),
//     or on to the event queue as it came; with the queue empty, OnCommandTimeout once the
//     pending command's deadline has passed
// and it sleeps until one of those, or until the pending command's deadline: with no command
// pending it never wakes on a timer.
//
// The command state (the pending command and its mode, the deadline, the replies) is shared by
// the caller and that thread under the command mutex. A synchronous caller (ReadWeight, ZeroScale,
// enabling's status check) waits on its mode's reply event, which only the thread (or a cancel)
// sets, with the outcome in the command's result fields.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/gen1/core/device.h"
#include "framework/gen1/po/po_thread.h"
#include "opos/scale.h"
#include "so/TqCadnoSO/cadno_link.h"

namespace opos::tqcadnoso {

// A command's reply deadline on the 32-bit millisecond tick: a tick below the start counts as
// wrapped around, so a deadline set just before the wrap still ends.
class CommandDeadline {
 public:
  // -1: active without an end.
  void Set(int32_t timeout_ms);
  void Clear() { active_ = false; }
  bool Active() const { return active_; }
  // Clears the deadline and says so when it has passed.
  bool CheckPassed();
  // The milliseconds until it passes (0 when it has), or none when there is no end.
  std::optional<uint32_t> Remaining() const;

 private:
  uint64_t Now() const;

  bool active_ = false;
  bool unlimited_ = false;
  uint64_t start_ = 0, end_ = 0;
};

class CScale final : public gen1::CDevice {
 public:
  static constexpr std::string_view kDeviceClass = "Scale";
  using Reply = std::array<char, 10>;

  CScale();
  ~CScale() override;

  // --- Dispatch members of the class's own.
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t CloseService();
  int32_t ClaimDevice(int32_t timeout);
  int32_t ReleaseDevice();
  int32_t CheckHealth(int32_t level);
  int32_t ReadWeight(int32_t* weight, int32_t timeout);
  platform::com::Currency GetSalesPrice();
  platform::com::Currency GetUnitPrice();
  void SetUnitPrice(platform::com::Currency price);
  int32_t ClearInput();
  int32_t DisplayText(const BStr& text);
  int32_t ZeroScale();
  int32_t RetrieveStatistics(BStr* statistics);

  // The weight of a weight reply (the bytes after the reply are 0) under `weight_unit`: five
  // digits gain a trailing zero in pounds (4), six lose their last one in kilograms (2).
  static int32_t ParseWeight(const Reply& reply, int32_t weight_unit);

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;

  int32_t SetDeviceEnabled(bool on) override;
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override;
  std::optional<int32_t> SetClassPropertyNumber(int32_t index, int32_t value) override;
  std::optional<int32_t> SetPropertyNumberOverride(int32_t index, int32_t value) override;
  void AfterErrorDelivery(gen1::CErrorEventRec& record) override;
  void BeforeErrorDelivery(gen1::CErrorEventRec& record) override;

 private:
  // Command modes.
  static constexpr int32_t kSynchronous = 2;
  static constexpr int32_t kAsynchronous = 4;
  static constexpr int32_t kEnableCheck = 0x40;
  // ResultCodeExtended of a command that ClearInput or disabling cancelled (with 111).
  static constexpr int32_t kExtendedCancelled = 300;

  void Teardown();
  int32_t CheckState();
  void UndoEnable();

  // --- Commands (scale_commands.cpp).
  // Sends `command` in `mode` through `po` (the main driver, or the Port Object thread's): 0 or
  // the result the command ended with; an asynchronous command ends when it went out. A command
  // of a synchronous read passes the cancel count its read began with: once a cancel has moved
  // it, nothing more is sent and the command ends as a cancelled one does (111, 300).
  int32_t SendCommand(char command, int32_t mode, gen1::CPODriver& po, const uint64_t* read_cancels = nullptr);
  int32_t WaitCommandResult(int32_t write_result, int32_t mode);
  // On the Port Object thread: the data event the reply makes (the weight of an asynchronous
  // read), to be queued by the caller; none for any other reply.
  std::unique_ptr<gen1::CDataEventRec> ProcessReply(std::string_view bytes);
  void OnPortError(const gen1::CErrorEventRec& error);
  void OnCommandTimeout();
  // Ends the pending command and every synchronous read in progress, whether one of its
  // commands is pending or it is between two.
  void CancelCommand();
  uint64_t CancelCount();
  // CloseService ends the synchronous reads in progress and waits for them to return before it
  // takes the object apart under them.
  void EndReads();
  int32_t ReadWeightCounted(int32_t* weight, int32_t timeout);
  // The outcome of a synchronous command, for its caller.
  void EndWaiting(int32_t mode, int32_t result, int32_t extended);
  void LogScaleError(char command, const Reply* reply, int32_t result, int32_t extended);
  Reply LastReply();

  // --- The Port Object thread and the events (scale_events.cpp).
  void PortThread(gen1::CPODriver& po);
  void ReadScaleReply(gen1::CPODriver& po);
  void TakeRecord(gen1::CPODriver& po, std::unique_ptr<gen1::CEventRec> record);
  void QueueErrorEvent(int32_t result, int32_t extended);
  void InsertInputDataError();

  BStr Statistics(gen1::CPODriver& po, const BStr& names);

  // Settings.
  std::string port_ = "COM1";
  int32_t command_timeout_ = 750;
  int32_t weight_unit_ = 4;
  int32_t maximum_weight_ = 30000;
  bool trace_separate_ = false;
  bool japanese_ = false;

  CadnoLink link_;
  LineObjects line_;
  CadnoStatistics statistics_;
  gen1::CPOThread port_thread_;
  StatisticsThread statistics_thread_;
  // The per-connection event of the Port Object's reply list.
  std::unique_ptr<platform::sync::Event> replies_;

  std::atomic<bool> auto_disable_{false};
  std::mutex auto_disable_mu_;
  std::atomic<bool> async_mode_{false};
  std::mutex enable_mu_;

  // --- The command state.
  std::mutex command_mu_;
  char pending_ = 0;  // the outstanding command; 0 none
  int32_t pending_mode_ = 0;
  CommandDeadline deadline_;  // under command_mu_
  Reply last_reply_{}, previous_weight_reply_{};
  int32_t command_result_ = 0, command_extended_ = 0;
  uint64_t cancels_ = 0;        // every cancel counts; under command_mu_
  std::mutex sync_request_mu_;  // one synchronous command at a time
  std::unique_ptr<platform::sync::Event> sync_reply_, enable_reply_, async_request_;
  // Tells the Port Object thread that a command went out: it then waits until its deadline.
  std::unique_ptr<platform::sync::Event> command_sent_;
  // The next command of an asynchronous read and the read's deadline.
  std::mutex next_mu_;
  char next_command_ = 0;
  CommandDeadline read_deadline_;  // under next_mu_
  // The weight of the last synchronous read; 0 when forgotten.
  std::atomic<int32_t> last_weight_{0};
  // The synchronous reads in progress.
  std::mutex reads_mu_;
  std::condition_variable reads_cv_;
  int reads_ = 0;
};

}  // namespace opos::tqcadnoso
