// The printer engine: one CEscpComm per serial (or USB virtual COM) port of an ESC/POS receipt
// printer, shared by every connection document of that port (the POSPrinter's and the two
// drawers' of the printer-drawer CashDrawer). The engine
//   - opens the port through its CTqPnPComm and runs the port's monitor thread
//     (escp_port.cpp): the thread writes the records the connections queue, one at a time,
//     through flow control, sends its own commands (the initialise command, the real-time
//     status query, acknowledgements) past it, follows the modem lines, the power-fail event
//     and the port's removal and arrival, and keeps the watchdog, keep-alive and DSR-off timers;
//   - takes apart what the printer sends (escp_receive.cpp): automatic status back (ASB)
//     blocks, real-time status replies, information replies, printer notices, unsolicited status
//     bytes and the single bytes that answer the completion marker of queued output; keeps the
//     printer's status and publishes it through named events;
//   - keeps the five connection slots with their connections and hands every finished record
//     to the connection that queued it (escp_slots.cpp).
//
// A record that carries the completion marker (ESC = 1, GS r 1 appended by the document) is not
// done when its bytes are written: it waits in the awaiting queue until the printer answers the
// GS r 1, after everything before it was printed. A completion byte ends the oldest marker
// record and every record queued before it; records written after it wait for the next.
//
// Waits block on objects with their deadlines: an engine whose printer reports through ASB and
// has nothing to write never wakes.
//
// Named objects of a port (manual-reset events; the port part is gen1::PortObjectSuffix of the
// port name, so that every spelling of a port names one set):
//   "RurIvuPO_NotExist_"   the printer is not there (CTS lost during a power failure)
//   "RurIvuPO_Busy_"       the printer does not take data now (offline, or not answering yet)
//   "RurIvuPO_CTS_"        DSR is on (the printer is ready to receive)
//   "RurIvuPO_Resume_"     pulsed when the printer is back (first ASB, offline cleared, ...)
//   "RurIvuPO_PrtChange_"  set after every ASB block
//   "RurIvuPO_DR1Status_"  set while the drawer sensor says open (per Status_Mode)
//   "RurIvuPO_DR1Change_"  pulsed whenever the drawer bit changes
//   "RurIvuPO_DR2Status_", "RurIvuPO_DR2Change_"  made and never set: both drawers share one sensor
//   "Orvanta PowerFail Event"  watched, never changed
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gen1/trace/tq_trace.h"
#include "framework/gen2/pnp/tq_pnp_comm.h"
#include "platform/serial/serial.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

namespace opos::tquprt1po {

// ---- Records ------------------------------------------------------------------------------------

// Record classes.
inline constexpr uint32_t kClassOutput = 0x80000000u;  // WritePort's bytes
inline constexpr uint32_t kClassDrawer = 0x20000000u;  // OpenDrawer's kick
inline constexpr uint32_t kClassReply = 1;             // a reply block, for the printer connection
inline constexpr uint32_t kClassStatus = 2;            // an unsolicited status byte
inline constexpr uint32_t kClassNotice = 500;          // a printer notice (197 or 198)

// Mode bits the engine and the documents look at (the rest are the POSPrinter's).
inline constexpr int32_t kModeImmediate = 0x01;
inline constexpr int32_t kModeSync = 0x02;
inline constexpr int32_t kModeAsync = 0x04;
inline constexpr int32_t kModeUrgentCommand = 0x08;
inline constexpr int32_t kModeSideways = 0x10;
inline constexpr int32_t kModeTransaction = 0x20;
inline constexpr int32_t kModeCommand = 0x40;
inline constexpr int32_t kModeForced = 0x80;  // sent even while the printer is not ready
inline constexpr int32_t kModeStatus = 0x100;
inline constexpr int32_t kModeKeep = 0x200;
inline constexpr int32_t kModeMarker = 0x4000;  // the completion marker was appended
inline constexpr int32_t kModeJobEnd = 0x8000;
// Modes that pass other output (at the head of a pending list, past flow control).
inline constexpr int32_t kModeUrgent = kModeImmediate | kModeUrgentCommand | kModeForced;

// Extended codes of the engine's own failures.
inline constexpr int32_t kExtWriteNotStarted = 100020;
inline constexpr int32_t kExtWriteAborted = 100021;

// Printer notices.
inline constexpr int32_t kNoticeRecovered = 197;  // 0x3B 0x30
inline constexpr int32_t kNoticeReset = 198;      // 0x3B 0x31

// One queued command or one unsolicited record. The data is owned; length == data.size().
struct CEscpCmd {
  uint32_t record_class = 0;
  int32_t value = 0;  // status byte or notice code
  int32_t value2 = 0;
  int32_t kind = 0;        // connection kind 0..4
  int32_t connection = 0;  // connection number (low 16 bits of the id)
  int32_t mode = 0;
  std::string data;
  int32_t output_id = 0;
  int32_t station = 0;
  int32_t result = 0;
  int32_t extended = 0;
  uint32_t written = 0;
  uint32_t remaining = 0;
  uint64_t start = 0;  // the completion wait: start and start + Command_Timeout
  uint64_t deadline = 0;

  uint32_t length() const { return static_cast<uint32_t>(data.size()); }
  bool IsOutput() const { return record_class == kClassOutput || record_class == kClassDrawer; }
  bool HasMarker() const { return (mode & kModeMarker) != 0; }
};
using EscpCmdPtr = std::unique_ptr<CEscpCmd>;
using EscpCmdQueue = std::deque<EscpCmdPtr>;

// A failed asynchronous WritePort record that holds further asynchronous output: mode 4, class
// output, a result other than 0 and other than the abort of an urgent record (111 / 100021).
bool IsHoldingFailure(const CEscpCmd& record);

// ---- Slots and connections ----------------------------------------------------------------------

enum EscpKind : int32_t { kKindFtp = 0, kKindPrinter = 1, kKindDisplay = 2, kKindDrawer1 = 3, kKindDrawer2 = 4 };
inline constexpr int32_t kKindCount = 5;
// "FTP", "PRT", "DSP", "DR1", "DR2"; empty for another kind.
std::string_view KindName(int32_t kind);
inline constexpr int32_t ConnectionId(int32_t kind, int32_t index) { return kind * 0x10000 + index; }
inline constexpr int32_t IdKind(int32_t id) { return id / 0x10000; }
inline constexpr int32_t IdIndex(int32_t id) { return id % 0x10000; }

// A connection registered on a slot. Event, lock and queue are the connection document's: the
// engine appends finished records under the lock and sets the event.
struct EscpConnection {
  bool in_use = false;
  bool enabled = false;
  int32_t response = 0;
  bool claimed = false;
  platform::sync::Event* result_event = nullptr;
  std::mutex* lock = nullptr;
  EscpCmdQueue* queue = nullptr;
};

struct EscpSlot {
  int32_t kind_value = 255;
  bool active = false;
  int32_t enabled = 0;
  int32_t response = 0;
  int32_t connection_count = 0;
  int32_t claimant = 0;  // id of the claiming connection, 0 none
  std::vector<EscpConnection> connections;
};

// ---- Status -------------------------------------------------------------------------------------

// Condition word bits.
inline constexpr uint32_t kCondUnrecoverable = 0x0001;
inline constexpr uint32_t kCondRecoverable = 0x0002;
inline constexpr uint32_t kCondCutter = 0x0008;
inline constexpr uint32_t kCondCoverOpen = 0x0010;
inline constexpr uint32_t kCondJournalEmpty = 0x0020;  // never set here
inline constexpr uint32_t kCondReceiptEmpty = 0x0080;
inline constexpr uint32_t kCondSlipEmpty = 0x0200;  // never set here
inline constexpr uint32_t kCondNearEnd = 0x0100;
inline constexpr uint32_t kCondOffline = 0x0800;
inline constexpr uint32_t kCondFeeding = 0x1000;

// ASB word bits (first byte in bits 0..7).
inline constexpr uint32_t kAsbDrawer = 0x04;
inline constexpr uint32_t kAsbOffline = 0x08;

// The event-log level of the device key's EventLog text: "Disable" 0, "Enable" 1 (the engine's
// own reports, no information), any other text 2 (all), missing 0; letter case is ignored.
int32_t EventLogLevel(const std::optional<std::string>& text);

// What a condition word means for output: result and extended code (0, 0: nothing).
struct ConditionResult {
  int32_t result = 0;
  int32_t extended = 0;
};
ConditionResult ConditionToResult(uint32_t conditions);

// A 64-bit tick timer over one wrap of the 32-bit tick: the deadline is the start plus the
// interval with carry, and a current tick below the start has wrapped.
struct EscpTimer {
  bool running = false;
  uint64_t start = 0;
  uint64_t deadline = 0;
  void Start(uint32_t interval_ms);
  void Clear() { running = false; }
  bool Passed() const;
  // Milliseconds until it passes (0 when it has; kInfinite when it is not running).
  uint32_t Left() const;
  static uint64_t Now(uint64_t start);
};

// ---- The engine ---------------------------------------------------------------------------------

class CEscpComm {
 public:
  static constexpr uint32_t kWatchdogMs = 5500;
  static constexpr uint32_t kKeepAliveMs = 1500;
  static constexpr int32_t kDefaultCommandTimeout = 12000;
  static constexpr int32_t kDefaultOfflineTimeout = 6000;
  static constexpr std::size_t kReceiveBufferSize = 512;
  static constexpr uint32_t kMaxRead = 288;
  // A reply block (0x37, 0x3B, 0x5F) that has not ended this long after its lead byte came, or
  // within the longest reply of its kind, is noise: its lead byte goes, the rest is parsed again.
  static constexpr uint32_t kReplyBlockMs = 500;
  static constexpr std::size_t kLongestInfoReply = 12;       // 0x37 0x27, number, separator, text, 0x00
  static constexpr std::size_t kLongestNotice = 3;           // 0x3B 0x30 / 0x31, 0x00
  static constexpr std::size_t kLongestIdentification = 82;  // 0x5F, up to 80 characters, 0x00
  static constexpr uint32_t kCommMask = 0x299;               // RXCHAR, CTS, DSR, ERR, PERR
  static constexpr uint32_t kMonitorCommMask = 0x2D9;        // and BREAK
  static constexpr uint32_t kQueueSize = 4096;

  // The engine's own commands.
  static constexpr std::string_view kInitialise{"\x1B\x3D\x01\x1B\x63\x34\xFC\x1D\x61\xFF", 10};
  static constexpr std::string_view kRealTimeQuery{"\x10\x04\x01\x10\x04\x02\x10\x04\x03\x10\x04\x04", 12};
  static constexpr std::string_view kAcknowledge{"\x06", 1};
  // The completion marker a document appends: ESC = 1, GS r 1.
  static constexpr std::string_view kCompletionMarker{"\x1B\x3D\x01\x1D\x72\x31", 6};

  // The report of the offline error and the port layer's open failure.
  static constexpr uint32_t MSG_OFFLINE = 0xC000006C;

  CEscpComm(std::string port_name, std::string init_string);
  // Closes an open engine (whatever connections remain) and frees the slots.
  ~CEscpComm();
  CEscpComm(const CEscpComm&) = delete;
  CEscpComm& operator=(const CEscpComm&) = delete;

  const std::string& PortName() const { return port_name_; }
  const std::string& InitString() const { return init_string_; }
  const std::string& ObjectSuffix() const { return suffix_; }

  // --- Settings of the opening connection (before Open; the timeouts also later).
  void SetDescription(std::string text);
  void SetEventLogLevel(int32_t level);
  void SetPnP(bool pnp);
  void SetRestart(bool on, std::string hardware_id);
  // The drawer bit reads as is (normal), or inverted (Status_Mode "Invert"): "_DR1Status_" is
  // recomputed at once when this changes.
  void SetDrawerInvert(bool invert);
  bool DrawerInverted() const { return drawer_invert_flag_ == 0; }
  void SetCommandTimeout(int32_t ms) { command_timeout_ = ms; }
  void SetOfflineTimeout(int32_t ms) { offline_timeout_ = ms; }
  void SetOfflineTryTime(int32_t value) { offline_try_time_ = value; }
  int32_t CommandTimeout() const { return command_timeout_; }
  int32_t OfflineTimeout() const { return offline_timeout_; }
  int32_t OfflineTryTime() const { return offline_try_time_; }

  // --- Trace: opened once, under "TqUPrt1PO" + port with the letter "P".
  bool TraceOn() const { return trace_on_; }
  void OpenTrace(bool enable, bool tick);
  void CloseTrace();

  // --- The port (escp_port.cpp).
  // 0 (also when open), 106 (the port cannot be opened and is not a PnP port, or the monitor
  // thread cannot start) or 107 (the modem status cannot be read).
  int32_t Open();
  // Stops the monitor thread and closes everything; 0.
  int32_t Close();
  bool IsOpen() const { return open_; }
  // Creates (or opens) the named events; Open does it, and so may a test that feeds Receive
  // without a port. False when one cannot be made.
  bool CreateEvents();
  // 0 with the modem word (CTS 0x10, DSR 0x20), or 107; "_CTS_" follows DSR.
  int32_t ReadModemStatus(uint32_t* status = nullptr);
  // 107 while the power-fail event or "_NotExist_" is set, else 0.
  int32_t CheckHardware() const;
  // "_Busy_" set or "_CTS_" clear.
  bool IsNotReady() const;
  // Waits until the watchdog has passed or the hardware is missing: false when it is missing,
  // true when the printer answered, else whether DSR is on.
  bool WaitReady();
  // DirectIO 100: drops DTR for 100 ms and looks at CTS again; 0.
  int32_t ResetLine();
  // Sends the real-time status query now (the countdown starts at 4): 0 or 107.
  int32_t SendRealTimeQuery();

  // --- Records (escp_slots.cpp).
  // Appends a record to the pending queue and wakes the writer; 0.
  int32_t Enqueue(EscpCmdPtr record);
  // Deletes the connection's records from the pending and the awaiting queue.
  int32_t CancelConnection(int32_t id);
  // The error-response helpers; each returns how many records it took off the engine's queues.
  // CancelJob: the awaiting queue's records of this job (output id, station and mode apart from
  // the marker and job-end bits), up to its job-end record, then the connection's other
  // awaiting records into `results`.
  int32_t CancelJob(int32_t kind, int32_t connection, int32_t output_id, int32_t station, int32_t mode,
                    EscpCmdQueue& results);
  // The connection's asynchronous records without 0x200, from the awaiting and pending queues.
  int32_t CancelAsyncOutput(int32_t kind, int32_t connection);
  // The connection's first record with mode 0x02 or 0x40 from the awaiting and from the pending
  // queue into `results`, with the result and extended code.
  int32_t TakeFailedRecord(int32_t kind, int32_t connection, int32_t result, int32_t extended, EscpCmdQueue& results);
  // *Finish command*: hands the record back, or lets it wait for its completion reply.
  void FinishCommand(EscpCmdPtr record, int32_t result, int32_t extended, bool immediate);
  std::size_t PendingCount() const;
  std::size_t AwaitingCount() const;
  int32_t MarkerCount() const;
  int32_t StrayCount() const;

  // --- Slots and connections (escp_slots.cpp).
  int32_t CreateSlots();
  int32_t DeleteSlots();
  // 0 with the connection id, or 111 (kind not 1..4, or no slots).
  int32_t AddConnection(int32_t kind, platform::sync::Event* event, EscpCmdQueue* queue, std::mutex* lock, int32_t* id);
  // 0 or 111; `left` gets the engine's connection count.
  int32_t RemoveConnection(int32_t id, int32_t* left = nullptr);
  int32_t Claim(int32_t id);
  int32_t Release(int32_t id);
  int32_t SetEnabled(int32_t id, bool enabled);
  int32_t SetResponseEnabled(int32_t id);
  int32_t LogicalReset(int32_t id);
  int32_t ConnectionCount() const;
  bool SlotActive(int32_t kind) const;
  int32_t SlotKindValue(int32_t kind) const;
  bool AnyPrinterClaimed() const;

  // --- Status (escp_receive.cpp).
  // Bytes from the printer: appended to the receive buffer (what does not fit is lost) and
  // taken apart; returns the conditions newly set by ASB blocks. The monitor thread calls it
  // after each read; so may a test on an engine without a port.
  uint32_t Receive(std::string_view bytes);
  uint32_t AsbWord() const { return asb_.load(); }
  uint32_t ConditionWord() const { return conditions_.load(); }
  uint32_t ModemWord() const { return modem_.load(); }
  bool FirstAsbSeen() const { return first_asb_.load(); }
  bool QueryRunning() const { return query_.load(); }
  int32_t QueryCountdown() const { return countdown_.load(); }
  std::size_t ReceiveFill() const;
  // The printer notice: the code stored by the last notice and the flag the documents set.
  int32_t NoticeCode() const { return notice_code_.load(); }
  bool NoticeFlag() const { return notice_flag_.load(); }
  void SetNoticeFlag() { notice_flag_ = true; }
  void ClearNotice() { notice_flag_ = false; }
  // The engine's error hold (a failed asynchronous record); clearing it wakes the writer.
  bool ErrorHold() const { return error_hold_.load(); }
  void SetErrorHold() { error_hold_ = true; }
  void ClearErrorHold();

  // Printer information (properties 8103..8120, 1008101..1008122).
  // Stores the request mask of 8107, 8109 or 8111, clears those bits of its received mask and
  // rebuilds its list of outstanding codes; false for another property.
  bool SetRequestMask(int32_t property, uint32_t mask);
  uint32_t RequestMask(int32_t property) const;
  // 8108, 8110, 8112.
  uint32_t ReceivedMask(int32_t property) const;
  void SetReceivedMask(int32_t property, uint32_t mask);
  // The outstanding codes of 8107 ("1".."127"), 8109 ("1".."202") or 8111 ("ID A", "CT14").
  std::vector<std::string> OutstandingCodes(int32_t property) const;
  std::string ReplyString(int32_t index) const;  // 1008101..1008122
  uint32_t ReplyNumber(int32_t index) const;     // 8103..8106, 8113..8120

 private:
  struct ReceiveOutcome;

  // escp_port.cpp
  uint32_t MonitorThread();
  void MonitorRound(bool timed_out, uint32_t events, bool write_signalled, bool removal_signalled);
  uint32_t NextWait();
  void StartCommWait();
  void OnCommEvent(uint32_t events);
  void ReadInput(uint32_t queued);
  // Follows the modem lines; true when "_NotExist_" was just set with CTS off.
  bool HandleModem(bool* modem_changed);
  void LoseDevice();
  void TryRecovery();
  void WatchdogStep(bool modem_changed);
  void KeepAlive();
  void KeepAliveTimer();
  void DsrOffTimer();
  void CheckCompletionTimeout();
  void Writer(bool woken);
  void StartWrite();
  void OnWriteDone();
  // Under the pending lock: the write in progress is given up (purged, collected).
  void AbortWriteLocked();
  void FinishCurrentLocked(int32_t result, int32_t extended);
  int32_t BufferedWrite(std::string_view bytes);
  int32_t RealTimeWrite(std::string_view bytes);
  // Waits for the write started by Write to end, up to `ms`; false (and the write purged) when
  // it does not, or when stop (and, with `power`, a power failure) comes first.
  bool WaitWrite(uint32_t ms, bool power, uint32_t* written);
  void FailAwaiting(int32_t result, int32_t extended);
  void FailPending(int32_t result, int32_t extended);
  void Report(uint32_t id, std::string_view tag, std::initializer_list<uint32_t> words, std::size_t size);
  void Trace(gen1::TraceTag tag, int count, int32_t p1 = 0, int32_t p2 = 0, int32_t p3 = 0);
  void CloseEvents();
  bool PowerFailed() const;
  bool NotExistSet() const;
  void StartDsrTimer();
  void WakeWriter();
  void SetWatchdog(bool start);  // start (now + 5500) or clear; wakes WaitReady

  // escp_receive.cpp
  void Parse(ReceiveOutcome& out, uint32_t now);
  void ClearReceive();
  // An identification or counter request waits for its 0x5F reply.
  bool IdentificationAwaited() const;
  // Under the slot lock.
  uint32_t ApplyStatus(uint32_t word, uint32_t* cleared);
  void SetDrawerBit(uint32_t drawer_bit, bool pulse);
  int32_t TakeReplyBlock(const std::string& block, bool* ack);
  void PostUnsolicited(uint32_t record_class, int32_t value, std::string data);
  void HandleConditions(uint32_t newly);
  void FailForNotice();

  // escp_slots.cpp
  void Deliver(EscpCmdPtr record, int32_t result, int32_t extended);
  bool CompleteAwaitedLocked();
  EscpConnection* FindConnectionLocked(int32_t id);
  const EscpConnection* FindConnectionLocked(int32_t id) const;
  void RecomputeDrawerSlotLocked(int32_t kind);
  int32_t SetEnabledLocked(int32_t id, bool enabled);

  const std::string port_name_;
  const std::string init_string_;
  const std::string suffix_;

  // Settings.
  std::string description_ = "1 station POSPrinter";
  std::atomic<int32_t> event_log_level_{0};
  bool pnp_ = false;
  bool restart_ = false;
  std::string restart_id_;
  std::atomic<int32_t> drawer_invert_flag_{1};  // 1 normal, 0 Status_Mode "Invert"
  std::atomic<int32_t> command_timeout_{kDefaultCommandTimeout};
  std::atomic<int32_t> offline_timeout_{kDefaultOfflineTimeout};
  std::atomic<int32_t> offline_try_time_{-1};

  // Trace.
  gen1::CTqTrace trace_;
  int32_t trace_handle_ = gen1::kTraceNone;
  bool trace_on_ = false;

  // Port.
  std::mutex open_lock_;
  mutable std::recursive_mutex port_lock_;
  gen2::CTqPnPComm comm_;
  platform::serial::Dcb dcb_{};  // the stored DCB, with flow control
  std::atomic<bool> open_{false};
  std::atomic<uint32_t> modem_{0};

  // Status.
  std::atomic<uint32_t> asb_{0};
  std::atomic<uint32_t> conditions_{0};
  std::atomic<bool> first_asb_{false};
  std::atomic<bool> printer_answered_{false};
  std::atomic<bool> awaiting_first_status_{false};
  std::atomic<int32_t> fault_latch_{0};
  std::atomic<bool> query_{false};
  std::atomic<int32_t> countdown_{0};
  std::atomic<int32_t> notice_code_{0};
  std::atomic<bool> notice_flag_{false};
  std::atomic<bool> error_hold_{false};

  // Timers (the watchdog and the DSR-off timer are read by other threads).
  mutable std::mutex timer_lock_;
  EscpTimer watchdog_;
  EscpTimer dsr_timer_;
  uint32_t last_keep_alive_ = 0;
  bool keep_alive_seen_ = false;

  // Queues.
  mutable std::mutex pending_lock_;
  EscpCmdQueue pending_;
  EscpCmdPtr current_;          // the write in progress, under pending_lock_
  bool write_pending_ = false;  // an overlapped write of current_ runs
  bool write_more_ = false;     // current_ has bytes left to write
  mutable std::mutex awaiting_lock_;
  EscpCmdQueue awaiting_;
  int32_t marker_count_ = 0;
  int32_t stray_count_ = 0;

  // Receive buffer (the monitor thread's, or a test's in its place). A reply block that waits
  // for its end at the front of it has waited since `held_since_` (the tick of its lead byte).
  mutable std::mutex receive_lock_;
  std::string receive_;
  bool held_reply_ = false;
  uint32_t held_since_ = 0;

  // Slots.
  mutable std::recursive_mutex slot_lock_;
  std::vector<EscpSlot> slots_;
  int32_t connection_count_ = 0;
  int32_t receiver_ = -1;  // index of the printer connection that takes unsolicited records

  // Printer information.
  mutable std::mutex info_lock_;
  uint32_t request_mask_[3] = {};   // 8107, 8109, 8111
  uint32_t received_mask_[3] = {};  // 8108, 8110, 8112
  std::deque<std::string> outstanding_[3];
  std::array<std::string, 22> strings_{};  // 1008101..1008122
  std::array<uint32_t, 4> id_numbers_{};   // 8103..8106
  std::array<uint32_t, 8> counters_{};     // 8113..8120

  // Events.
  std::unique_ptr<platform::sync::Event> power_fail_, not_exist_, resume_, busy_, cts_, prt_change_, dr1_status_,
      dr1_change_, dr2_status_, dr2_change_;
  std::unique_ptr<platform::sync::Event> wake_writer_;  // unnamed, manual
  std::unique_ptr<platform::sync::Event> stop_event_;
  std::unique_ptr<platform::sync::Event> never_;         // stands for a handle nobody waits on
  std::unique_ptr<platform::sync::Event> timer_change_;  // the watchdog changed (for WaitReady)
  std::atomic<bool> stop_{false};
  std::unique_ptr<platform::thread::Thread> monitor_;
  // The monitor thread's own.
  bool comm_wait_pending_ = false;
  uint32_t comm_events_ = 0;  // the events of a comm-event wait that ended at once
  std::atomic<bool> power_seen_{false};
  uint32_t monitor_modem_ = 0;  // the modem word as the monitor thread last handled it
};

}  // namespace opos::tquprt1po
