// The single-cable line engine: one CCadnoComm per serial port of the single-cable terminal, on
// which a bar-code scanner and a scale share one cable behind one control unit. Every connection
// document of that port shares the engine, which
//   - opens and sets up the port and runs its I/O thread (cadno_port.cpp): the thread reads the
//     line, writes the queued records one per wake-up, follows CTS and the power-fail event and
//     publishes the line state to other processes through named objects;
//   - cuts the received bytes into CR-ended lines, classifies each one and routes it to the
//     connections of its slot (cadno_lines.cpp);
//   - keeps the three slots of the cable (CadnoSlot) with their connections and runs the device
//     commands that sit on the write queue: enabling and disabling the scanner, the device reset,
//     the replay of the scanner's configuration pairs, the status request and the raw
//     programming commands, most of them waiting for the unit's acknowledgement line
//     (cadno_slots.cpp).
//
// Waits block on objects with their deadlines: an engine that has nothing to do never wakes.
//
// The named objects of a port (their port part is gen1::PortObjectSuffix of the port name, so
// that every spelling of a port names one object):
//   "RurIvuPO_NotExist_" + port   set from the open until CTS is seen, while CTS is off and during
//                                 a power failure
//   "RurIvuPO_Busy_" + port       never changed here; another process may set it, and writes then wait
//   "RurIvuPO_CTS_" + port        follows CTS as the engine last read it
//   "RurIvuPO_KeyPosition_" + port, "RurIvuPO_QueueCount_" + port: 4-byte blocks; the second holds
//                                 the number of write records waiting
//   "TqCadno Remote Message Event" set when a remote reply line has been stored
//   "Orvanta PowerFail Event"     watched, never changed
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gen1/core/step_hook.h"
#include "framework/gen1/trace/tq_trace.h"
#include "platform/serial/serial.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

namespace opos::tqcadnopo {

// The slots of the single cable. A connection's identity is slot * 65536 + its index in the
// slot's list.
enum CadnoSlot : int32_t { kSlotLine = 0, kSlotScanner = 1, kSlotScale = 2 };
inline constexpr int32_t kSlotCount = 3;
// "GNL", "SCN", "SCL"; empty for any other slot.
std::string_view SlotName(int32_t slot);
inline constexpr int32_t ConnectionSlot(int32_t id) { return id / 65536; }
inline constexpr int32_t ConnectionIndex(int32_t id) { return id % 65536; }

// One classified line, as the engine routes it into a connection's queue: the line without its
// CR (a scale reply keeps one at its end), its label type (0 for lines that carry no label) and
// the slot it was routed to.
struct CadnoMessage {
  int32_t label_type = 0;
  uint8_t length = 0;  // == bytes.size()
  uint8_t slot = 0;
  std::string bytes;
};
using CadnoMessageQueue = std::deque<std::unique_ptr<CadnoMessage>>;

// One line waiting to be written.
struct CadnoWriteRecord {
  int32_t slot = 0;   // connection id / 65536
  int32_t index = 0;  // connection id % 65536
  std::string data;
  int32_t length = 0;  // == data.size()
  // Counts the records in the order they were queued, from 1; an acknowledgement is counted for
  // the newest record written before it.
  uint64_t sequence = 0;
};

// A connection registered on a slot. Event, lock and queue belong to the connection document and
// are borrowed; the engine appends under the lock and sets the event.
struct CadnoConnection {
  bool in_use = false;
  bool enabled = false;
  bool claimed = false;
  // NotifyPortLoss chose this connection to report the lost line; TakePortLoss clears it.
  bool port_lost = false;
  // CTS when the line was lost: a delivery thread that reports a loss puts the engine's CTS flag
  // back, so the flag may read on again by the time this connection reports.
  bool loss_cts_on = false;
  platform::sync::Event* queue_event = nullptr;
  std::mutex* queue_lock = nullptr;
  CadnoMessageQueue* queue = nullptr;
};

struct CadnoSlotRecord {
  int32_t kind = 255;
  bool present = false;
  bool enabled = false;
  int32_t connection_count = 0;
  // A freed entry keeps its place and is taken again by the next registration.
  std::vector<CadnoConnection> connections;
};

// What a received line is, by its own bytes alone (the engine adds what depends on its state).
enum class LineKind { RemoteReply, Identification, Acknowledgement, ScaleReply, Label, Other };
struct LineClass {
  LineKind kind = LineKind::Other;
  int32_t label_type = 0;
  std::string bytes;       // the line as it is routed: a C line rewritten, a scale reply with its CR
  char ack_character = 0;  // the third byte of an acknowledgement, 0 when it has two
  int remote_digit = 0;    // 2..8 for a remote reply
};
LineClass ClassifyLine(std::string_view line);
// The two parts of a two-label line (types 901 to 904) with their types; nullopt for any other.
struct LabelPart {
  int32_t label_type = 0;
  std::string bytes;
};
std::optional<std::pair<LabelPart, LabelPart>> SplitTwoLabels(int32_t label_type, std::string_view line);

class CCadnoComm {
 public:
  static constexpr uint32_t kAckTimeoutMs = 750;      // also the CTS wait of OpenPort
  static constexpr uint32_t kResetPauseMs = 600;      // after the reset line
  static constexpr uint32_t kStatusRequestMs = 7200;  // 36 rounds of 200 ms
  static constexpr std::size_t kReceiveBufferSize = 512;
  static constexpr uint32_t kMaxRead = 124;
  static constexpr std::size_t kMinRecord = 2;
  static constexpr std::size_t kMaxRecord = 125;
  static constexpr std::size_t kMaxLine = 255;  // a routed line's length is one byte

  // The engine's own lines.
  static constexpr std::string_view kEnableLine = "01\r";
  static constexpr std::string_view kDisableLine = "06\r";
  static constexpr std::string_view kResetLine = "f\r";
  static constexpr std::string_view kStatusRequest = "00\r";

  CCadnoComm(std::string port_name, std::string line_settings);
  // Closes the port when still open (whatever connections remain) and destroys the slots.
  ~CCadnoComm();
  CCadnoComm(const CCadnoComm&) = delete;
  CCadnoComm& operator=(const CCadnoComm&) = delete;

  const std::string& PortName() const { return port_name_; }
  const std::string& LineSettings() const { return line_settings_; }
  // The port as it ends the engine's object names.
  const std::string& ObjectSuffix() const { return suffix_; }

  // --- Trace: opened once, under "TqCadnoPO" + port with letter "P".
  bool TraceOn() const { return trace_on_; }
  void OpenTrace(bool enable, bool tick);
  void CloseTrace();

  // --- The port (cadno_port.cpp).
  // 0 (also when open already), 107 (CTS not seen within 750 ms, or power failure: the port is
  // closed again) or 111 (the port cannot be opened or set up).
  int32_t OpenPort();
  // 0 or 111; does nothing (0) while connections remain or when the port is closed.
  int32_t ClosePort();
  bool PortOpen() const { return port_open_; }
  // Takes `data` for the connection `id`: 0, 106 (not 2 to 125 bytes, or a slot outside 0 to 2)
  // or 111. `sequence` receives the record's place in the order of queueing.
  int32_t QueueWrite(int32_t id, std::string data, uint64_t* sequence = nullptr);
  int32_t RemoveQueuedWrites(int32_t id);
  // 0 with the modem status (the CTS event follows it), or 107.
  int32_t GetModemStatus(uint32_t* status = nullptr);
  // 0 on power failure, else 1 when the last modem status had CTS on, else 0; waits first for the
  // end of the timed operation in progress.
  int32_t WaitCtsReady();
  // 107 while the power-fail event is set, else 0.
  int32_t IsPowerFailed() const;
  // Busy is set, or CTS is not set.
  bool CannotWriteNow() const;
  // Empties the port's four queues (power recovery).
  void PurgePort();
  int32_t QueueLength() const;

  // --- Received bytes (cadno_lines.cpp): what the I/O thread hands on after each read.
  void Receive(std::string_view bytes);
  // The last remote reply line of `digit` (2 to 8), without its CR.
  std::string RemoteReply(int digit) const;

  // --- Slots, connections and device commands (cadno_slots.cpp).
  int32_t CreateSlots();
  int32_t DestroySlots();
  // 0 with the connection id, or 111 (slot not 1 or 2; id 0).
  int32_t RegisterConnection(int32_t slot, CadnoMessageQueue* queue, platform::sync::Event* queue_event,
                             std::mutex* queue_lock, int32_t* id);
  // 0 or 111; `left` receives the engine's connection count, also on failure.
  int32_t UnregisterConnection(int32_t id, int32_t* left = nullptr);
  int32_t ClaimSlot(int32_t id);
  int32_t ReleaseSlot(int32_t id);
  // 0, 106 (no such connection), 112 (no acknowledgement) or an error of the pairs' replay.
  int32_t SetSlotEnabled(int32_t id, bool enable);
  // The first `count` bytes of `text` to the device, waiting for the acknowledgement under the
  // slot lock: 0, 106, 111 (refused by the device, or no memory), 112.
  int32_t SendRaw(int32_t id, std::string_view text, int32_t count);
  // The reset line, 600 ms, and with `reenable` the enable line and the pairs: 0, 111, 112.
  int32_t ResetDevice(int32_t id, bool reenable);
  // Waits for the acknowledgement of the record `sequence`: 0, 111 (refused), 112.
  int32_t WaitAck(uint64_t sequence);
  // The status request; returns once the reset it sets off is complete, or after 7.2 s.
  void SendStatusRequest(int32_t id);

  // Slot state for the connection documents' properties.
  bool SlotPresent(int32_t slot) const;
  int32_t SlotKind(int32_t slot) const;
  // The slot is present and enabled, as the first OpenService on it leaves it.
  void MarkSlotPresent(int32_t slot);
  int32_t ConnectionCount() const;
  // Whether NotifyPortLoss chose the connection `id` since the last call; `cts_on` receives CTS
  // as it was at that loss.
  bool TakePortLoss(int32_t id, bool* cts_on = nullptr);
  // What a delivery thread reports: whether the connection `id` has a lost line to report (it
  // was chosen, or the port-state flags say the line is lost). Taking it puts the flags back, so
  // that the next loss is reported again; `cts_was_on` receives CTS as it was at the loss.
  bool TakeLineLoss(int32_t id, bool* cts_was_on = nullptr);
  // The same, without taking it.
  bool PortLossPending(int32_t id) const;

  // The configuration pairs A to D (index 0 to 3) and the pair index, which DirectIO fills.
  void SetPairCommand(int pair, std::string text);
  void SetPairData(int pair, std::string text);
  int32_t PairIndex() const;
  void SetPairIndex(int32_t index);

  // --- Port-state flags, read and cleared by the delivery threads.
  std::atomic<bool> cts_flag{false};
  std::atomic<bool> write_error{false};
  std::atomic<bool> read_error{false};
  // Set by an identification line; cleared after the device reset and by the first claim.
  std::atomic<bool> reset_request{false};
  // 107 from a power failure until the recovery; 0 otherwise.
  std::atomic<int32_t> power_fail_latch{0};
  bool ResetComplete() const;
  void SetResetComplete(bool complete);

  // The I/O thread's steps, for tests that act between them. The hook runs on the I/O thread
  // without any lock of the engine held.
  enum class Step {
    kPowerFailEmptied,  // a power failure has emptied the write queue; "not exist" is not set yet
  };
  using StepHook = std::function<void(Step)>;
  void SetStepHook(StepHook hook);

 private:
  struct Pair {
    std::string command;
    std::string data;
  };
  enum class AckWait { Acknowledged, Timeout, PowerFailed };

  // cadno_port.cpp
  uint32_t IoThread();
  bool StartLineWait();
  // False when no next line-event wait is to be started.
  bool OnLineEvent();
  void OnCtsChange();
  // Reads until the input queue is empty; with `report_failure` a failed read is a lost line.
  void ReadWaiting(bool report_failure);
  void LoseLine();
  void WriteNext();
  uint32_t WriteBlock(const std::string& data);
  uint32_t ReadBlock(uint32_t count, std::string& out);
  // Wakes the first enabled connection of each slot to report the loss; `cts_on` is CTS then.
  void NotifyPortLoss(bool cts_on);
  // Each sets the state it reports before "not exist" announces it.
  void PowerFailed();
  void PowerReturned();
  void SetQueueCount(std::size_t n);
  void CloseDown();  // stops the thread, closes the port and every handle; under the open lock
  bool CreateObjects();
  void CloseObjects();
  bool Configure();

  // cadno_lines.cpp
  void SplitLines();
  void HandleLine(std::string_view line);
  void NoteAcknowledgement(char character);
  bool StoreRemoteReply(std::string_view line);
  int32_t IdentifySlot();
  void Dispatch(const CadnoMessage& message);

  // cadno_slots.cpp
  // Under the slot lock.
  CadnoConnection* FindConnection(int32_t id);
  const CadnoConnection* FindConnection(int32_t id) const;
  int32_t ReleaseSlotLocked(int32_t id);
  // Queues one line under `id` and waits for its acknowledgement.
  int32_t SendAndWait(int32_t id, std::string_view line);
  int32_t ReplayPairs(int32_t id);
  AckWait WaitForAck(uint64_t sequence, bool end_on_power_failure, char* character);

  const std::string port_name_;
  const std::string line_settings_;
  const std::string suffix_;

  // Trace.
  gen1::CTqTrace trace_;
  int32_t trace_handle_ = gen1::kTraceNone;
  bool trace_on_ = false;

  // Port.
  std::mutex open_lock_;
  mutable std::mutex port_lock_;
  std::unique_ptr<platform::serial::Port> port_;
  std::atomic<bool> port_open_{false};
  bool port_opening_ = false;
  bool large_input_queue_ = true;
  uint32_t modem_status_ = 0;
  std::unique_ptr<platform::sync::Event> line_event_;      // the comm-event wait's, auto reset
  std::unique_ptr<platform::sync::Event> read_ov_event_;   // the read's
  std::unique_ptr<platform::sync::Event> write_ov_event_;  // the write's
  std::unique_ptr<platform::serial::Overlapped> line_ov_;
  std::unique_ptr<platform::serial::Overlapped> read_ov_;
  std::unique_ptr<platform::serial::Overlapped> write_ov_;
  std::unique_ptr<platform::sync::Event> io_started_;
  std::unique_ptr<platform::sync::Event> write_event_;  // records are waiting
  std::unique_ptr<platform::sync::Event> stop_event_;
  std::unique_ptr<platform::sync::Event> power_fail_;
  std::unique_ptr<platform::sync::Event> not_exist_;
  std::unique_ptr<platform::sync::Event> busy_;
  std::unique_ptr<platform::sync::Event> cts_;
  std::unique_ptr<platform::sync::Event> remote_message_;
  std::unique_ptr<platform::sync::SharedMemory> key_position_;
  std::unique_ptr<platform::sync::SharedMemory> queue_count_;
  std::unique_ptr<platform::thread::Thread> io_thread_;
  std::atomic<bool> io_stop_{false};
  // The timed operation in progress (OpenPort's CTS wait): its start tick and length, 0 for none.
  std::atomic<uint32_t> timed_start_{0};
  std::atomic<uint32_t> timed_length_{0};
  // The I/O thread's own.
  int32_t power_state_ = 0;
  bool line_wait_live_ = false;
  int write_failures_ = 0;
  gen1::CStepHook<Step> step_hook_;

  // Write queue.
  mutable std::mutex write_queue_lock_;
  std::deque<std::unique_ptr<CadnoWriteRecord>> write_queue_;
  uint64_t next_sequence_ = 1;
  std::atomic<uint64_t> written_sequence_{0};  // the newest record written to the line

  // Acknowledgements and the reset: waited for under ack_mu_.
  mutable std::mutex ack_mu_;
  std::condition_variable ack_cv_;
  uint64_t ack_sequence_ = 0;  // stamped with written_sequence_ when the acknowledgement came
  char ack_character_ = 0;
  bool reset_complete_ = false;
  bool power_failed_ = false;  // the I/O thread saw the power-fail event

  // Receive buffer and remote replies (the I/O thread's, or a test's in its place).
  std::string receive_;
  bool discarding_ = false;  // a line grew past the buffer: drop up to its CR
  mutable std::mutex remote_mu_;
  std::string remote_replies_[7];

  // Slots.
  mutable std::mutex slot_lock_;
  std::vector<CadnoSlotRecord> slots_;
  bool slots_created_ = false;
  int32_t connection_count_ = 0;
  mutable std::mutex pair_mu_;
  int32_t pair_index_ = 0;
  Pair pairs_[4];
};

}  // namespace opos::tqcadnopo
