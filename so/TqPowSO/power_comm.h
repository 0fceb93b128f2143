// CPowerComm: the link of one device object to the power board, shared by every device object of
// every process that has TqPowSO loaded. Each POSPower and power-supply object holds one.
//
// The route of the board's status, from the wire to the application:
//   1. Exactly one CPowerComm in the system owns the board's port. Its owner thread won the
//      election ("Shared PosPower Opened", held for as long as it owns the port), opened the port
//      and started the writer and the warning-timer threads; its input thread turned from
//      listener into reader, and it asked the board for its status at once.
//   2. The reader sleeps on the port's comm event until bytes arrive (an idle owner wakes no
//      thread), cuts the board's replies out of whatever the reads bring (ReplyAssembler) and
//      parses each one. A status reply changes the section's StatusFlags under "Shared PosPower
//      Power Status": the AC-fail bit sets or resets "Orvanta PowerFail Event" (unless the board
//      is on full backup), starts or stops the warning timers, and each alarm is written to the
//      event log. Every status reply raises ChangeCount.
//   3. The owner takes the new status up for its own device object first, then announces it:
//      every other live input thread, counted by their presence group, is to acknowledge, and the
//      owner waits at most 5 s for the last one with "Talmaro PosPower Power Status Update Event"
//      set.
//   4. Each listener, woken by that event's change, takes the status up (ProcessStatus): it
//      acknowledges and turns the status into status-update records for its device object, which
//      queues them for delivery to the application. A listener that stops before it took an
//      announced change up acknowledges it as it leaves.
// Commands go the other way: any CPowerComm's SendCommand takes "Shared PosPower Output", puts the
// bytes into the section and waits for the owner's writer to write them.
//
// When the owner closes (or its process dies, which abandons the election mutex) the next waiting
// owner thread, in this or another process, takes the port over and asks for the status at once.
// A closing owner first lets the record query and the item write in flight have their answers,
// and holds new ones back until the port has passed on.
//
// Lock order: "Shared PosPower Get Ras Response" and "Shared PosPower Set Ras Response" (held by a
// closing owner while its owner thread gives the port up) before "Shared PosPower Watched" before
// "Shared PosPower Output" (the owner's shutdown).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gen1/ras/tq_ras.h"
#include "framework/gen1/trace/tq_trace.h"
#include "framework/gen2/stat/dev_stat.h"
#include "framework/session/drw_shut_down.h"
#include "platform/com/variant.h"
#include "platform/serial/serial.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "platform/window/window.h"
#include "so/TqPowSO/power_shared.h"
#include "so/TqPowSO/power_statistics.h"

namespace opos::tqpowso {

// The presence group of the input threads of every CPowerComm in every process.
inline constexpr const char* kInputThreadGroup = "Talmaro PosPower Input Threads";

// The three warning times of the section.
enum class Warning { PowerFail, BatteryLow, FanAlarm };

// The 23 fields of the board's records: the text of each and, for the number fields, its value.
struct BoardFields {
  std::array<std::string, kBoardFields> Text;
  std::array<int64_t, kBoardFields> Number{};
};

class CPowerComm final : public session::CDrwShutDown::Owner {
 public:
  // What the device object that holds the link does for it.
  class Device {
   public:
    virtual ~Device() = default;
    // Queues a status-update record with `value`; the device's queue wakes its delivery thread
    // unless events are frozen (FreezeEvents or the Control Object's freeze).
    virtual void QueueStatusRecord(int32_t value) = 0;
  };

  // Makes the end-of-session watcher on the calling thread (the device object's).
  CPowerComm();
  ~CPowerComm() override;
  CPowerComm(const CPowerComm&) = delete;
  CPowerComm& operator=(const CPowerComm&) = delete;

  // --- Bound by the device object before Open.
  Device* EventTarget = nullptr;
  std::atomic<bool> Enabled{false};       // status records are queued only while set
  std::atomic<bool> ClaimWaiting{false};  // the device's claim waits (an AC failure ends it)
  std::string PortName = "\\\\.\\COM30";
  std::string PortSettings = "19200,N,8,1";
  uint32_t CommandTimeout = 6000, SendReadyTimeout = 3000, SendDoneTimeout = 6000;
  int32_t CapUPSChargeState = 9;
  std::atomic<int32_t> UPSChargeState{0};
  std::atomic<bool> PowerFailReported{false};  // a 2002 power state was queued
  int32_t TraceHandle = -2;                    // the device's "M" trace handle
  int Language = 1;                            // 0 Japanese, 1 English
  int Mode = 0;                                // 0 POSPower, 1 power supply
  std::atomic<int32_t> PowerNotify{0};
  std::atomic<int32_t> StatusMask{0x0B1C};
  std::atomic<int32_t> LastReported{0};
  platform::window::Hwnd EventWindow;  // the device's delivery window: the dump switch saves its trace
  gen2::CDevStat* StatsObject = nullptr;
  gen1::CTqTrace* Trace = nullptr;
  gen1::CTqRAS* Ras = nullptr;

  // --- The link.
  // Creates the named objects, starts the owner thread and waits until it owns the port or found
  // another owner, then starts the input thread: 0; 111 when this process became owner and the
  // port did not open; the system error when a thread or an object could not be made.
  uint32_t Open();
  // Stops the input thread, then the owner thread (which gives the port up); safe after a failed
  // Open and when closed.
  void Close();
  bool IsOpen() const { return shared_ != nullptr; }
  // Hands `bytes` (1 to 16) to the owner's writer and waits for it: 0 written; 106 bad length;
  // 112 no owner ready within SendReadyTimeout, or no completion within SendDoneTimeout; 114 the
  // write failed.
  int32_t SendCommand(std::string_view bytes);
  // CDrwShutDown's call at the end of the session: stops only the input thread.
  void EndSession(bool ending) override;

  // OpenService's status step, under "Shared PosPower Watched": `settings` runs first with
  // whether this link owns the port (the device writes its shared settings then); an owner then
  // asks the board for its status and waits CommandTimeout for the reply to be taken up.
  enum class OpenReply { kDone, kSendFailed, kNoReply };
  OpenReply RequestOpenStatus(const std::function<void(bool owner)>& settings);

  // --- Status (power_status.cpp).
  // Changes StatusFlags here (a SoftDump's bit) and announces the change to every input thread,
  // this process's too; returns once they took it up or after 5 s.
  void AnnounceLocalChange(uint32_t set_bits, uint32_t clear_bits);
  // `result` = 1 while the full-backup bit is stored, else 0; 0.
  int32_t IsFullBackup(int32_t* result);
  uint32_t StatusFlags();
  int32_t LastFlags() const;
  int32_t SharedPowerState();
  void SetSharedPowerState(int32_t state, bool locked = true);
  int32_t PowerFailDelayMs();
  void SetPowerFailDelayMs(int32_t ms);
  int32_t WarningSeconds(Warning w);
  void SetWarningSeconds(Warning w, int32_t seconds);
  // The UPS charge state under the status mutex.
  int32_t LockedUPSChargeState();
  void SetLockedUPSChargeState(int32_t v);
  // The power-status mutex, for the device's own reads of the shared status.
  platform::sync::Mutex* PowerStatusMutex() const { return power_status_.get(); }
  platform::sync::Mutex* WatchedMutex() const { return watched_.get(); }
  // Set when an AC failure is taken up while ClaimWaiting is set.
  platform::sync::Event* ClaimPowerFail() const { return claim_power_fail_.get(); }
  bool IsPortOwner() const { return is_port_owner_.load(); }
  // The ChangeCount this object took up last; the section's ChangeCount.
  int32_t LastSeenCount() const { return last_seen_.load(); }
  int32_t ChangeCount() const;

  // --- Records and items (power_records.cpp).
  // Sends 1B command n and waits SendDoneTimeout for a record reply: 0, 112, or the send's result.
  int32_t QueryBoardRecord(uint8_t command, uint8_t n);
  // Item 1 to 7 with `value` in its digits: 0; 106 for another item or a value of items 1 to 4
  // above 999999; 112; 114 refused or not written.
  int32_t SetBoardItem(int item, uint32_t value);
  int32_t SendBoardItem(int item, std::string_view digits);
  void PushCountersToBoard();
  void ParseBoardRecords(BoardFields& fields);
  // Stores the 23 fields into the statistics (and 21 to 23 into the event-log counters): 0, or
  // 106 when none could be stored.
  int32_t RefreshStatistics();
  // The trace library's core save when this process has it loaded: 0, or 111 when it failed.
  static int32_t SaveCore(const platform::com::BStr* text);

 private:
  // --- power_comm.cpp
  uint32_t CreateObjects();
  void CloseObjects();
  template <class F>
  bool StartThread(std::unique_ptr<platform::thread::Thread>& thread, F body);
  uint32_t OwnerThread();
  void GiveUpPort();
  uint32_t OpenPort();
  void ClosePort();
  uint32_t WriterThread();
  int32_t WritePort(std::string_view bytes);
  void StopWriterThread();
  void StopInputThread();
  bool InputStopping();
  uint32_t InputThread();
  // The listener's part; it turns into the reader when this link becomes owner. True when it
  // stopped as a listener.
  bool Listen();
  void Read();
  // One round of the reader: what ended it.
  enum class Round { kStop, kReplies, kExpired, kForeign };
  Round InputRound(std::vector<BoardReply>& replies);
  // Reads what the input queue holds; false when the read failed.
  bool ReadPort(uint32_t count, std::string& bytes);
  // Parses one reply; true for a status reply, with the other input threads that are to take it up.
  bool ParseReply(const BoardReply& reply, int32_t& others);
  int32_t ParseStatus(uint32_t status);
  // StatusFlags as stored; the caller holds the status mutex.
  uint32_t Flags() const { return static_cast<uint32_t>(shared_->get(PowerLayout::StatusFlags)); }
  void Report(int32_t level, platform::eventlog::EventType type, uint32_t id, std::string data = {},
              std::string step = {});
  void T(gen1::TraceTag tag, int count, int32_t p1 = 0, int32_t p2 = 0, int32_t p3 = 0);

  // --- power_status.cpp
  // Takes up the current status for the device object; `acknowledge` for a change announced by
  // another input thread.
  void ProcessStatus(bool acknowledge);
  void QueueStatusEvent(int32_t value);
  // PendingAcks was set with the change; waits for the acknowledgements (at most 5 s).
  void NotifyStatusChange(int32_t others, bool from_input);
  // Under the status mutex: the change count + 1 and the acknowledgements owed; the others.
  int32_t CountChange(bool include_self);
  uint32_t TimerThread();
  void StopTimerThread();
  platform::sync::Mutex* WarningMutex(Warning w) const;

  std::unique_ptr<PowerSharedData> shared_;

  // Named objects.
  std::unique_ptr<platform::sync::Event> output_request_, output_complete_, output_ready_, power_fail_, status_update_,
      open_response_, set_ras_ok_, set_ras_fail_, get_ras_, status_acked_;
  std::unique_ptr<platform::sync::Mutex> opened_, output_, watched_, power_status_, ras_data_, get_ras_mutex_,
      set_ras_mutex_, power_fail_time_, warning_pf_, warning_bl_, warning_fa_;
  // The object's own events.
  std::unique_ptr<platform::sync::Event> open_done_, claim_power_fail_, owner_stop_event_, input_stop_,
      power_fail_start_, power_fail_stop_, battery_low_start_, battery_low_stop_, warning_expired_, became_owner_,
      input_joined_, read_event_, write_event_, comm_event_;

  // Threads, each with its stop flag under a lock of its own.
  std::mutex owner_lock_, input_lock_, writer_lock_, timer_lock_;
  bool owner_stop_ = false, input_stop_flag_ = false, writer_stop_ = false, timer_stop_ = false;
  std::unique_ptr<platform::thread::Thread> owner_thread_, input_thread_, writer_thread_, timer_thread_;

  // The port (owner only), every use under the port lock.
  std::mutex port_lock_;
  std::unique_ptr<platform::serial::Port> port_;
  std::unique_ptr<platform::serial::Overlapped> read_ov_, write_ov_, comm_ov_;
  bool comm_wait_pending_ = false;
  bool port_gone_ = false;

  std::atomic<bool> is_port_owner_{false};  // changed under the watched mutex
  std::atomic<int32_t> open_status_{0};     // 456 when the owner thread could not open the port
  std::atomic<int32_t> last_seen_{-1};
  bool status_changed_ = false;
  std::unique_ptr<platform::sync::Presence> presence_;
  ReplyAssembler assembler_;

  // Last, so that it goes first: no end of session reaches a half-destroyed object.
  session::CDrwShutDown shut_down_;
};

}  // namespace opos::tqpowso
