// The keyboard link engine: one CRKbdComm per serial port of a POS keyboard (keys, keylock,
// card reader, buzzer and the optional sub-units), shared by every connection document of that
// port. It
//   - opens the port through the PnP port layer (gen2::CTqPnPComm, with this engine's options:
//     an event source of its own, the retry thread, time-outs and line escapes), brings the link
//     up (link reset, link-up frame, configuration request) and runs the I/O thread, which reads
//     the link, writes the queued frames, follows CTS and DSR, the port's removal and arrival
//     and the power-fail event (kbd_port.cpp);
//   - cuts the received bytes into frames, checks them and hands each one to the connections it
//     belongs to: answers to the engine itself, keylock positions to every keylock connection,
//     keys and cards to the first enabled connection of their slot, replies to the connection
//     that asked (kbd_frames.cpp);
//   - keeps the seven slots with their connections and runs the slot commands; while the link
//     is down the settings are kept and flagged as pending, and sent when it comes back
//     (kbd_slots.cpp).
//
// Frames, both ways: STX 0x02, length L (checksum included), slot, sequence number (received: 0
// for a frame the keyboard sends on its own), command / status / event code, data, checksum
// (all L bytes sum to 0 modulo 256).
//
// Waits block on objects with their deadlines (the platform clock): an engine whose link is
// quiet does not wake.
//
// The named objects of a port (their port part is gen1::PortObjectSuffix of the port name):
//   "RurIvuPO_NotExist_" + port     set while the keyboard has not answered
//   "RurIvuPO_Busy_" + port         set while the keyboard is off-line
//   "RurIvuPO_CTS_" + port          follows the presence bits
//   "RurIvuPO_KeyLock_" + port      pulsed after each keylock position change
//   "RurIvuPO_KeyPosition_" + port  4 bytes: the keylock position 1..6
//   "RurIvuPO_QueueCount_" + port   4 bytes: frames waiting in the write queue
//   "RurIvuPO_BuzzerBusy_" + port   set while tone requests are queued or playing
//   "KestaPosPO_SetRAS_" + port     set when the keyboard acknowledges a command 20 or 23 frame
//   "Orvanta PowerFail Event"       watched, never changed
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gen1/trace/tq_trace.h"
#include "framework/gen2/pnp/tq_pnp_comm.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

namespace opos::tqpkbdpo {

// Slots of the keyboard link. A connection's identifier is slot * 65536 + its entry index.
enum KbdSlotNumber : int32_t {
  kSlotLink = 0,
  kSlotKeys = 1,
  kSlotKeylock = 2,
  kSlotReader = 3,
  kSlotBuzzer = 4,
  kSlotSub5 = 5,
  kSlotSub6 = 6,
};
inline constexpr int32_t kSlotCount = 7;
inline constexpr int32_t ConnectionSlot(int32_t id) { return id / 65536; }
inline constexpr int32_t ConnectionIndex(int32_t id) { return id % 65536; }

// Answer statuses of the keyboard.
inline constexpr uint8_t kStatusAccepted = 0x00;
inline constexpr uint8_t kStatusOffline = 0x96;
inline constexpr uint8_t kStatusSequence = 0x9A;
inline constexpr uint8_t kStatusAbsent99 = 0x99;
inline constexpr uint8_t kStatusAbsentC8 = 0xC8;

// What the engine puts into a connection's queue: the base of every record (the tone requests
// that come back to a tone connection are records too).
struct KbdRecord {
  virtual ~KbdRecord() = default;
};
// One copy of a received frame.
struct KbdFrameRecord final : KbdRecord {
  explicit KbdFrameRecord(std::string f) : frame(std::move(f)) {}
  std::string frame;
};
using KbdRecordQueue = std::deque<std::unique_ptr<KbdRecord>>;

// A tone request of a tone connection (slot 4), from the document's Sound or SoundImmediate
// through the engine's tone queue and its playing back to the connection; or the carrier of a
// reply frame to a tone connection that sent a requester command.
struct CToneCtrl final : KbdRecord {
  enum Type : int32_t { kStop = 1, kSync = 2, kAsync = 4, kImmediate = 8 };
  enum Mode : int32_t { kNoTone = 0, kSilent = 1, kAudible = 2 };

  int32_t connection = 0;  // 4 * 65536 + index
  int32_t slot = 4;
  int32_t index = 0;
  int32_t result = 0;
  int32_t extended = 0;
  int32_t async_mode = 0;
  int32_t tone1_mode = kNoTone;
  int32_t tone2_mode = kNoTone;
  int32_t endless = 0;
  int32_t type = 0;
  int32_t output_id = 0;
  int32_t tag = 0;
  int32_t state = 0;
  int32_t cycles_played = 0;
  int32_t tone1_pitch = 0, tone1_volume = 100, tone1_duration = 0;
  int32_t inter_tone_wait = 0;
  int32_t tone2_pitch = 0, tone2_volume = 100, tone2_duration = 0;
  int32_t inter_sound_wait = 0;
  int32_t cycles = 0;
  // Milliseconds from the request's start: tone 1 ends, tone 2 starts and ends, a cycle with
  // its inter-sound wait, the whole request.
  uint64_t tone1_end = 0, tone2_start = 0, tone2_end = 0, cycle = 0, total = 0;
  // A reply frame this record carries instead of a request.
  std::string data;

  // Tone modes and times from the settings, as a request is made.
  void ComputeTimes();
  // A copy of the settings and times (not the reply frame).
  std::unique_ptr<CToneCtrl> Copy() const;
};

// A frame waiting to be written.
struct KbdWriteRequest {
  int32_t slot = 0;
  int32_t index = 0;
  std::string frame;
  int32_t length = 0;
};

// A connection registered on a slot. Event, lock and queue belong to the connection document
// and are borrowed; the engine appends under the lock and sets the event.
struct KbdConnection {
  bool in_use = false;
  bool enabled = false;
  int32_t response = 0;
  bool claimed = false;
  platform::sync::Event* event = nullptr;
  std::mutex* lock = nullptr;
  KbdRecordQueue* queue = nullptr;
};

struct KbdSlot {
  int32_t kind = 255;  // 255: none
  bool present = false;
  int32_t enabled = 0;
  int32_t response = 0;
  int32_t connection_count = 0;
  int32_t owner = 0;  // the claiming connection's identifier, 0 for none
  uint64_t error_counter = 0;
  bool wrap = false;
  // A freed entry keeps its place and is taken again by the next registration.
  std::vector<KbdConnection> entries;
};

// Pending-setting flags: settings kept while the link was down.
enum KbdPending : uint32_t {
  kPendKeysEnable = 1u << 0,
  kPendReaderEnable = 1u << 1,
  kPendKeylockEnable = 1u << 2,
  kPendKeylockRequest = 1u << 3,
  kPendTracks = 1u << 4,
  kPendKeyClick = 1u << 5,
  kPendSlot4Option = 1u << 6,
  kPendRecords = 1u << 7,
  kPendSlot6Option = 1u << 8,
};

// What the scanner found in a receive buffer.
struct KbdScan {
  std::vector<std::string> frames;  // accepted, in order
  std::vector<bool> sums_match;     // for each of them: its checksum matched
  int wrong_checksums = 0;          // accepted although their checksum did not match
};

// The engine's 64-bit tick: the platform's 32-bit tick with its wraps counted, so that a tick
// below the last one read counts as 2^32 later.
class KbdTicks {
 public:
  uint64_t Now();

 private:
  std::mutex mutex_;
  uint32_t last_ = 0;
  uint64_t high_ = 0;
  bool started_ = false;
};

class CRKbdComm {
 public:
  static constexpr uint32_t kLinkTimeoutMs = 4500;
  static constexpr uint32_t kLinkTimeout128Ms = 2550;
  static constexpr uint32_t kDefaultIoWaitMs = 350;
  static constexpr std::size_t kReceiveBufferSize = 512;
  static constexpr uint32_t kMaxRead = 288;
  static constexpr int kMaxReadPasses = 100;
  static constexpr uint32_t kKeyClickId = 0x10000;
  static constexpr uint32_t kKeylockRequestId = 0x20000;
  static constexpr uint32_t kTrackId = 0x30000;
  static constexpr uint32_t kToneOffId = 0x4FFFF;

  CRKbdComm(std::string port_name, std::string line_settings);
  // Closes an engine that is still open (whatever connections remain) and frees the slots.
  ~CRKbdComm();
  CRKbdComm(const CRKbdComm&) = delete;
  CRKbdComm& operator=(const CRKbdComm&) = delete;

  const std::string& PortName() const { return port_name_; }
  const std::string& LineSettings() const { return line_settings_; }
  const std::string& ObjectSuffix() const { return suffix_; }
  gen2::CTqPnPComm& PortLayer() { return port_; }

  // --- Trace: opened once, under "TqPOSKbPO" + port with letter "P".
  bool TraceOn() const { return trace_on_; }
  void OpenTrace(bool enable, bool tick);
  void CloseTrace();

  // --- Settings the connection side writes before Open (the last connection to open decides).
  std::atomic<int32_t> model_kind{255};
  std::atomic<int32_t> second_kind{255};
  std::atomic<int32_t> extension_kind{255};
  std::atomic<int32_t> detection_mode{1};
  std::atomic<uint32_t> presence_mask{0x10};
  std::atomic<uint32_t> io_wait{kDefaultIoWaitMs};
  std::atomic<bool> pnp{false};
  std::atomic<int32_t> event_log_mode{0};
  std::atomic<int32_t> requester_slot{0};
  std::atomic<int32_t> requester_connection{0};
  // The model's description (the port layer's %2).
  void SetDescription(std::string text);
  std::string Description() const;
  // Restart settings, handed to the port layer: on only with a hardware identifier.
  void SetRestart(bool on, std::string hardware_id, int32_t count, uint32_t timeout_ms);
  // The event source of the port layer ("TqPKBDSO").
  void SetEventSource(std::string name);

  // --- Opening and closing (kbd_port.cpp).
  // 0, 106 (a port that is not PnP cannot be opened), 107 (no presence, no link answer, power
  // failure) or 111 (no thread, no configuration).
  int32_t Open(int32_t inter_command_delay);
  // Does nothing while connections remain; 0.
  int32_t Close();
  bool IsOpen() const { return open_; }
  // Takes `frame` for the connection `id`: 0 (also, with the frame dropped, while the port is
  // closed), 106 (not 6 to 125 bytes, a slot outside 0 to 6, a length byte that disagrees) or 111.
  int32_t Write(int32_t id, std::string frame);
  // Removes that connection's queued frames; 0.
  int32_t CancelOutput(int32_t id);
  // 0 with the modem status (the CTS event follows the presence bits), or 107.
  int32_t GetModemStatus(uint32_t* status = nullptr);
  int32_t IsPowerFail() const;
  bool IsLinkDown() const;
  bool IsLinkReady();
  bool IsResetPending();
  bool IsOffline() const;
  // 0, 107 (no presence), 111 or a write error.
  int32_t ResetKeyboard();
  int32_t RequestConfiguration();
  // A zeroed frame of `length` bytes: 02, length, slot, 0, command, then the first data byte
  // when length > 6 and the second when length > 7. Empty for a length outside 6 to 125.
  static std::string MakeFrame(int32_t length, int32_t slot, int32_t command, uint8_t data1 = 0, uint8_t data2 = 0);
  // Numbers the frame, fills its checksum and writes it: 0 or the write error, in one section
  // so that writers on several threads never take one number twice. A failed write gives its
  // number back. A frame goes no sooner than the inter-command delay after the one before: a
  // caller that comes sooner waits for that time first.
  int32_t SendFrame(std::string& frame, int32_t length);
  static uint8_t Checksum(std::string_view bytes);

  // --- Receiving (kbd_frames.cpp).
  // Cuts `buffer` into frames: accepted ones are returned, an incomplete frame stays in it (at
  // its front), everything else is dropped.
  static KbdScan Scan(std::string& buffer);
  // One read's bytes as the I/O thread hands them on: appended, scanned, dispatched.
  // `more_queued` says bytes are still waiting after the read; the buffer is dropped after more
  // than 100 such passes in a row or with 512 bytes in it. True when it was dropped.
  bool Receive(std::string_view bytes, bool more_queued);
  // The receive buffer's fill (an incomplete frame).
  std::size_t Buffered() const;
  // The I/O wait passed: an incomplete frame is dropped.
  void DropPartial();
  // `sums_match`: the frame's checksum matched. A frame whose check failed still delivers its
  // data, but neither changes the slot layout nor takes a slot away: noise could silence a slot
  // for good that way.
  void DispatchFrame(std::string frame, bool sums_match = true);
  void DeliverToRequester(const std::string& frame);
  void ApplyModelLayout();

  // --- Tones (kbd_tone.cpp).
  // Appends (position < 0) or inserts the request; 0.
  int32_t SubmitTone(std::unique_ptr<CToneCtrl> request, int32_t type, int32_t position);
  // The buzzer on or off: 0, 106 (no buzzer), 111 (the link is not ready).
  int32_t PlayTone(bool on, int32_t pitch, int32_t duration, int32_t volume, int32_t id);
  // Hands the finished request back to its connection (or drops it when that one is gone).
  void CompleteTone(std::unique_ptr<CToneCtrl> request, int32_t result, int32_t extended);
  // The tone requests waiting now (not the one playing).
  int32_t ToneQueueLength() const;
  // The store-data request to the helper program (kbd_store.cpp): `port` as the port's name, the
  // data byte, `out` the value of the last exchange. Its result: 0 (nothing sent: no port number
  // or no helper), the helper's answer, or an error.
  static uint32_t RequestStoreData(std::string_view port, uint8_t data, uint32_t* out);

  // --- Slots and connections (kbd_slots.cpp).
  int32_t CreateSlots();
  int32_t DeleteSlots();
  // 0 with the identifier, or 111 (slot not 1 to 6).
  int32_t AddConnection(int32_t slot, int32_t* id, KbdRecordQueue* queue, platform::sync::Event* event,
                        std::mutex* lock);
  // 0, the SetEnabled result, or 111; `remaining` receives the engine's count, also on failure.
  int32_t RemoveConnection(int32_t id, int32_t* remaining);
  int32_t Claim(int32_t id);
  int32_t Release(int32_t id);
  int32_t SetEnabled(int32_t id, bool value);
  int32_t SetResponseEnabled(int32_t id, bool value);
  int32_t LogicalReset(int32_t id);
  int32_t SetTracksToRead(int32_t mask);
  int32_t RequestKeylockPosition();
  int32_t SetKeyClick(bool on, int32_t pitch);
  int32_t SetSlot4Option(int32_t pitch);
  int32_t MergeRecords(int32_t mask, int32_t count, const uint8_t* records);
  int32_t SendRecords(int32_t mask);
  // get: the record mask and the eight records out; set: both replaced.
  int32_t ExchangeRecords(bool get, int32_t* mask, uint8_t (*records)[9]);
  int32_t SetSlot6Option(int32_t value);
  static bool AnyKeylockEnabled(const std::vector<KbdConnection>& entries);
  int32_t RestoreSettings();
  int32_t ApplyPendingSettings();

  // Slot state for the connection side and the tests.
  bool SlotPresent(int32_t slot) const;
  int32_t SlotKind(int32_t slot) const;
  int32_t SlotEnabled(int32_t slot) const;
  // The slot's error counter and its wrap flag, read and set by the connection side.
  void GetErrorCounter(int32_t slot, uint64_t* counter, bool* wrap) const;
  void SetErrorCounter(int32_t slot, uint64_t counter);
  int32_t ConnectionCount() const;
  // Under the slot lock: the I/O thread changes them as the keyboard answers.
  int32_t KeylockPosition() const;
  int32_t ReaderKind() const;
  int32_t KeylockKind() const;
  int32_t Tracks() const;
  void SetTracks(int32_t mask);
  uint32_t Pending() const;
  bool LayoutAssumed() const { return layout_assumed_; }
  bool ConfigurationKnown() const { return configuration_known_; }
  bool LinkUp() const { return link_up_; }
  uint8_t NextSequence() const { return sequence_; }
  // The key-click values the engine keeps.
  void StoreKeyClick(bool on, int32_t pitch);
  int32_t QueueLength() const;

 private:
  // kbd_port.cpp
  uint32_t IoThread();
  void OnCommEvent();
  void ReadQueued();
  void OnModemChange(bool line_error);
  void OnPowerFail();
  void OnPowerBack();
  void OnArrival();
  void WriteNext();
  void PurgeReceive(bool traced);
  void DropWrites();
  void SetQueueCount(std::size_t n);
  // Milliseconds until the inter-command delay after the last frame has passed; 0 when it has.
  uint32_t WriteSpacingLeft();
  void CountError(int32_t slot);
  void CountErrorOnUsedSlots();
  void ApplyOnUpLink();
  bool CreateObjects();
  void CloseObjects();
  void StopThreads();
  void CloseDown();  // threads stopped, RTS cleared, port and objects closed
  void Trace(gen1::TraceTag tag, int count, int32_t p1 = 0, int32_t p2 = 0, int32_t p3 = 0);
  void SetRtsControl(uint32_t mode, bool cts_flow);
  // Waits until `done` holds or `ms` passed or the power fails; true when `done` holds.
  bool WaitFor(platform::sync::Event& event, uint32_t ms);
  bool PowerFailed() const;
  void SetPositionLocked(int32_t position);
  bool LinkCameUp();

  // kbd_tone.cpp
  uint32_t ToneThread();
  // The step of the current request's playing that is due; the time until the next one (0: go
  // on at once; kInfinite: none).
  uint32_t PlayCurrent();
  void ClearForImmediate(bool immediate);
  void StartNext(bool inserted);
  void ToneOff();
  void EndCurrent(int32_t result, int32_t extended);

  // kbd_slots.cpp; the *Locked ones run under the slot lock.
  KbdConnection* Entry(int32_t id);
  const KbdConnection* Entry(int32_t id) const;
  int32_t QueueFrame(int32_t id, int32_t length, int32_t slot, int32_t command, uint8_t d1 = 0, uint8_t d2 = 0);
  int32_t KeylockOwner(bool restoring) const;
  void SetAllPending();
  void MarkAbsent(int32_t slot);
  static uint8_t PitchCode(int32_t pitch) { return static_cast<uint8_t>((pitch / 600) / 2); }

  // kbd_frames.cpp
  void DeliverLocked(KbdConnection& entry, const std::string& frame);
  void DispatchAnswer(std::string& frame, int32_t slot, bool sums_match);
  void DispatchUnsolicited(std::string& frame, int32_t slot);
  void ApplyConfiguration(const std::string& frame, int32_t length);
  // A slot went absent or the reader's kind changed on a configured link: the keyboard is asked
  // for its configuration again, as at link-up, so that a slot it still has comes back.
  void AskConfigurationAgain();

  const std::string port_name_;
  const std::string line_settings_;
  const std::string suffix_;
  bool opc_ = true;  // the port name lacks "OPC"

  // The comm-event wait's event word, which the port layer writes whenever the wait's result is
  // read: it outlives every wait, and the port layer itself (declared before it).
  uint32_t comm_events_ = 0;
  gen2::CTqPnPComm port_;
  gen1::CTqTrace trace_;
  int32_t trace_handle_ = gen1::kTraceNone;
  bool trace_on_ = false;
  mutable std::mutex settings_mu_;
  std::string description_;

  // Open state.
  std::mutex open_lock_;
  std::mutex state_lock_;
  std::atomic<bool> open_{false};
  bool opening_ = false;
  bool nine_x_ = false;
  // Opens the port layer's own event source, when one was set, with this keyboard's description.
  void OpenPortEventSource();
  uint32_t link_timeout_ = kLinkTimeoutMs;
  uint64_t inter_command_delay_ = 0;
  // The engine tick before which no frame goes (the last one's end and the delay); 0: none.
  std::atomic<uint64_t> next_write_at_{0};
  KbdTicks ticks_;

  // Link state.
  std::recursive_mutex link_mu_;
  std::atomic<uint8_t> sequence_{1};
  std::mutex send_lock_;
  int repeat_9a_ = 0;
  std::atomic<bool> reset_sent_{false};
  std::atomic<bool> configuration_requested_{false};
  std::atomic<bool> link_up_{false};
  std::atomic<bool> configuration_known_{false};
  std::atomic<bool> restore_needed_{false};
  std::atomic<bool> layout_assumed_{false};
  std::atomic<uint64_t> reset_start_{0}, reset_deadline_{0};
  std::atomic<bool> ras_ack_pending_{false};
  std::atomic<uint32_t> modem_status_{0};

  // The I/O thread's own.
  std::string receive_;
  mutable std::mutex receive_mu_;
  int read_passes_ = 0;
  bool more_queued_ = false;
  bool power_seen_ = false;
  bool line_error_ = false;

  // Write queue.
  mutable std::mutex write_queue_lock_;
  std::deque<std::unique_ptr<KbdWriteRequest>> write_queue_;

  // Slots.
  mutable std::recursive_mutex slot_lock_;
  std::vector<KbdSlot> slots_;
  bool slots_created_ = false;
  int32_t connection_count_ = 0;
  uint32_t pending_ = 0;
  // Configuration requests sent again for an awaited answer that failed its check.
  static constexpr int kConfigurationRetries = 3;
  int configuration_retries_ = 0;
  int32_t keylock_position_ = 255;
  int32_t reader_kind_ = 255;
  int32_t keylock_kind_ = 255;
  int32_t tracks_ = 255;
  bool key_click_on_ = false;
  int32_t key_click_pitch_ = 1200;
  int32_t slot4_option_ = 1200;
  int32_t record_mask_ = 0;
  int32_t pending_records_ = 0;
  int32_t slot6_option_ = 0;
  uint8_t records_[8][9] = {};

  // Objects.
  std::unique_ptr<platform::sync::Event> thread_started_, write_queued_, io_stop_event_, link_ready_, config_event_;
  std::unique_ptr<platform::sync::Event> power_fail_, not_exist_, busy_, cts_, key_lock_, buzzer_busy_, set_ras_;
  std::unique_ptr<platform::sync::SharedMemory> key_position_, queue_count_;
  std::unique_ptr<platform::thread::Thread> io_thread_;
  std::atomic<bool> io_stop_{false};

  // Tones.
  mutable std::mutex tone_lock_;
  std::deque<std::unique_ptr<CToneCtrl>> tone_queue_;
  std::unique_ptr<platform::sync::Event> tone_queued_, tone_stop_event_, tone_clear_, tone_immediate_, tone_inserted_,
      tone_reset_;
  std::unique_ptr<platform::thread::Thread> tone_thread_;
  std::atomic<bool> tone_stop_{false};
  // The tone thread's own.
  std::unique_ptr<CToneCtrl> current_;
  bool hold_ = false;
  bool tone_power_seen_ = false;
  bool tone_silent_seen_ = false;
  uint64_t base_ = 0, next_t1_ = 0, end_t1_ = 0, next_t2_ = 0, end_t2_ = 0, done_at_ = 0;
  std::atomic<bool> last_tone_on_{false};
  std::atomic<int32_t> last_pitch_{1200};
};

}  // namespace opos::tqpkbdpo
