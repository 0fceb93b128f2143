// The control-board link: every instance of the control-board classes carries one. Exactly one
// instance in the whole system, the port owner, holds the serial port; every instance (the owner
// too) hands its commands to the owner through the shared output slot and waits for the answer.
// The owner reads the board, publishes what it reads in the shared section and wakes the other
// instances; when it closes, the first other instance that wakes up takes the port over.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/serial/serial.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqKCBSO/kcb_power.h"
#include "so/TqKCBSO/kcb_reader.h"
#include "so/TqKCBSO/kcb_shared.h"

namespace platform::serial {
class PortMap;
}

namespace opos::tqkcbso {

// How long a class's dump-switch handler waits for the Control Object's thread to save the trace:
// the handler runs on the port owner's input thread, which reads the board for every process.
inline constexpr uint32_t kDumpSendTimeoutMs = 10000;

// Results callers test.
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kOposENoHardware = 107;
inline constexpr uint32_t kOposEFailure = 111;
inline constexpr uint32_t kOposETimeout = 112;
inline constexpr uint32_t kOposEExtended = 114;

// Event-log identifiers of the link.
inline constexpr uint32_t kMsgPortStepFailed = 0xC000006F;  // "%3 failed on %2 connected to %1."
inline constexpr uint32_t kMsgTimeout = 0xC0000070;         // "Timeout occurred in waiting %3 on %2 connected to %1."
inline constexpr uint32_t kMsgNoMessage = 0xC000006B;   // "No message from the control device of %2 connected to %1."
inline constexpr uint32_t kMsgBoardError = 0xC00001FC;  // "Error occurred on %2 connected to %1."

// The link's settings, read from the device key by the class that carries the link.
struct KcbSettings {
  std::string Port = "\\\\.\\COM10";
  std::string Port_Initialize_String = "19200,N,8,1";
  uint32_t Command_Timeout = 6000;
  bool DTR_Reset = false;
  int32_t HardReset_Time = 0;
  int32_t HardReset_Total = 0;
  uint32_t SendReady_Timeout = 3000;
  uint32_t SendDone_Timeout = 6000;
  bool Ignore_ResetCTS = true;
  bool Trace_Enable = true;
  bool Trace_Tick = false;
  // Applies the lower limits and the hard-reset rule to values as read.
  void normalise();
};

// One event-log entry the link asks for; the class that carries the link writes it.
struct KcbLogEntry {
  uint32_t id = 0;
  uint16_t level = 1;
  std::string step;  // %3, empty when the message has none
  std::string data;  // binary data
};

enum class KcbClass { Drawer, Psu };

// The drawer state a drawer instance took with its acknowledgement: the open flags and the open
// report counts of both drawers, read together under "Shared CashDrawer Open Status".
struct DrawerState {
  uint32_t open[2] = {0, 0};
  uint8_t opens[2] = {0, 0};
};

class KcbLink {
 public:
  struct Options {
    KcbClass kind = KcbClass::Drawer;
    KcbSettings settings{};
    const platform::serial::PortMap* port_map = nullptr;  // the installed map when nullptr
    std::function<void(const KcbLogEntry&)> log;
    // The board's dump switch was pushed (owner, input thread): the class sends its Control
    // Object window the trace-save command and waits for it.
    std::function<void()> on_dump_switch;
    // True while the board initialisation's setting pulse runs (KcbMessages::Initialising):
    // the charge-error bit is not counted meanwhile.
    std::function<bool()> initialising;
    // The owner's start-up after it took the port in Open (board wait and initialisation), run
    // under "Shared CashDrawer Watched"; a result other than 0 closes the link and fails Open.
    std::function<uint32_t(KcbLink&)> owner_start_up;
    // The instance's status take-over: called on the input thread whenever this instance sees a
    // new drawer (drawer classes) or power (power supply) change count in the shared section.
    // A drawer instance finds the state it acknowledged in TakenDrawers().
    std::function<void(KcbLink&)> on_take_over;
  };

  explicit KcbLink(Options options);
  ~KcbLink();
  KcbLink(const KcbLink&) = delete;
  KcbLink& operator=(const KcbLink&) = delete;

  // Named objects, the shared section, the port-owner election and the input thread: 0, 111 when
  // this instance should own the port and cannot open it (or its start-up failed), or the
  // error of a named object.
  uint32_t Open();
  void Close();

  // Hands a command to the port owner and waits for it to be written: 0, 112 (no owner within
  // SendReady_Timeout, or no answer within SendDone_Timeout) or 114 with ResultCodeExtended the
  // owner's error. 87 for an empty command or one longer than the output slot.
  uint32_t SendCommand(std::string_view bytes, bool without_cts = false);
  // An EscapeCommFunction request that the owner performs on the port (5 set DTR, 6 clear DTR).
  uint32_t SendEscape(uint32_t function);
  int32_t ResultCodeExtended() const { return result_code_extended_; }

  bool IsOwner() const { return owner_.load(); }
  bool IsOpen() const { return open_; }
  KcbSharedData& shared() { return *shared_; }
  const KcbSettings& settings() const { return options_.settings; }
  KcbClass kind() const { return options_.kind; }
  // Asks the owner for a fresh modem status in the shared section and returns whether CTS is on.
  bool RefreshCts();
  // The instance's PSU setting byte: 0 for a drawer instance, 1 for a power supply; a setting
  // report received by the owner replaces it.
  uint8_t PsuSetting() const { return psu_setting_.load(); }
  // The drawer state of the latest acknowledgement and of the one before it (input thread); the
  // first one before it is the state at Open.
  const DrawerState& TakenDrawers() const { return taken_drawers_; }
  const DrawerState& PreviousDrawers() const { return previous_drawers_; }
  // The drawer state as published now.
  DrawerState PublishedDrawers();
  // Write attempts of the last command the owner wrote (up to 4).
  int LastWriteAttempts() const { return last_write_attempts_.load(); }
  // How many times this instance took the port over from another owner.
  int TakeOvers() const { return take_overs_.load(); }
  // Changes whenever the port changes hands (each new owner raises the ready event, an owner that
  // closes takes it down): a waiter notes it before its command, so that it knows when the answer
  // it waits for may have gone with the owner that was reading the board.
  uint32_t HandOvers() const { return ready_event_->change_count(); }
  platform::sync::Event::Change HandedOverSince(uint32_t seen) { return ready_event_->changed_since(seen); }

  // The named objects that the messages and the device classes use.
  platform::sync::Mutex& PowerStatusMutex() { return *power_status_mutex_; }
  platform::sync::Mutex& OpenStatusMutex() { return *open_status_mutex_; }
  platform::sync::Event& ResponseReceivedEvent() { return *response_event_; }
  platform::sync::Event& PowerFailEvent() { return *power_fail_event_; }
  void Log(uint32_t id, uint16_t level, std::string step, std::string data = {}) const;
  // The owner's power status (warning timers, RAS queue).
  KcbPower& power() { return *power_; }
  bool Initialising() const { return options_.initialising && options_.initialising(); }
  void DumpSwitchPushed() const {
    if (options_.on_dump_switch) options_.on_dump_switch();
  }

  // The input threads of one class running now in every process. The shared section keeps
  // counts of them as well, but a process that dies never takes its own back out of those.
  static uint32_t InputThreads(KcbClass kind);
  static std::string_view InputGroup(KcbClass kind);

  // Wakes the other instances of the drawer classes (of the power supply) after a status change.
  // Their acknowledgements are waited for, at most 5 s, while the owner reads on.
  void NotifyDrawers();
  void NotifyPowerSupplies();

 private:
  uint32_t open_objects();
  uint32_t CreatePort();
  void close_port();
  uint32_t WriteToPort(std::string_view bytes);
  void refresh_modem_status_locked();
  void output_thread();
  void input_thread();
  void owner_pass();
  void non_owner_pass();
  bool take_over_port();
  void read_port();
  void handle_frame(const std::string& frame, uint32_t& bits);
  void acknowledge();
  DrawerState published_drawers_locked() const;
  void take_reply();
  bool input_stopping();
  struct Notification {
    Shared32 outstanding;
    Shared32 changes;
    platform::sync::Event& update;
    platform::sync::Event& acked;
    std::unique_ptr<platform::sync::Event> (&settled)[2];
    platform::sync::Mutex& mutex;
  };
  Notification drawer_notification();
  Notification power_notification();
  // A notification the owner has sent and waits on: the others are woken, and their
  // acknowledgements are waited for while the owner goes on reading the board, so that an
  // instance slow to take one change never holds up the reports behind it.
  struct Notice {
    bool out = false;
    uint32_t change = 0;  // the change count it tells of
    uint32_t start = 0;   // tick count when it went out
  };
  void notify(const Notification& n, KcbClass kind, Notice& notice);
  // Ends a notice once every instance has taken its change, its time is up, or `now`: the update
  // event goes down and the change's settled event up.
  void settle(const Notification& n, Notice& notice, bool now);
  void settle_notices(bool now);
  // How long the owner's wait may last before a notice's time is up; kInfinite when none is out.
  uint32_t notice_wait() const;

  Options options_;
  bool open_ = false;
  std::unique_ptr<KcbSharedData> shared_;

  std::unique_ptr<platform::sync::Mutex> watched_mutex_, output_request_mutex_, open_status_mutex_, power_status_mutex_;
  std::unique_ptr<platform::sync::Event> ready_event_, request_event_, complete_event_, response_event_,
      drawer_update_event_, power_update_event_, port_status_event_, power_fail_event_;
  // The owner waits on the acknowledged event instead of polling the count: the instance whose
  // acknowledgement brings the count to 0 sets it. A settled event goes up once the owner has
  // taken the update event down again, so that a woken instance waits for that instead of
  // sleeping through the next change. There are two, by the change count's lowest bit: the next
  // change's notification takes down only the other one, so that an instance that comes late to
  // wait for the settling of a change it has seen still finds it up.
  std::unique_ptr<platform::sync::Event> drawer_acked_event_, power_acked_event_;
  std::unique_ptr<platform::sync::Event> drawer_settled_event_[2], power_settled_event_[2];
  // Held by the owner while it owns the port: a dead owner's claim is abandoned, which tells
  // the others that the port-owned flag is stale.
  std::unique_ptr<platform::sync::Claim> owner_claim_;

  std::atomic<bool> owner_{false};
  int32_t result_code_extended_ = 0;
  std::atomic<uint8_t> psu_setting_{0};
  std::atomic<int> last_write_attempts_{0};
  std::atomic<int> take_overs_{0};

  // Port (owner only).
  std::mutex port_lock_;
  std::unique_ptr<platform::serial::Port> port_;
  std::unique_ptr<platform::sync::Event> write_event_, read_event_;
  std::unique_ptr<platform::serial::Overlapped> write_ov_, read_ov_, comm_ov_;
  bool comm_wait_pending_ = false;
  platform::serial::Dcb dcb_{};

  // Output thread (owner only).
  std::mutex output_lock_;
  bool output_stop_ = false;
  std::thread output_thread_;

  // Input thread (every instance).
  std::mutex input_lock_;
  bool input_stop_ = false;
  std::unique_ptr<platform::sync::Event> input_wake_;
  // Stopped with a loop that runs the stopping thread's pump: the input thread may be sending
  // the trace-save command to the very thread that closes the link.
  std::unique_ptr<platform::thread::Thread> input_thread_;
  std::unique_ptr<platform::sync::Presence> input_presence_;
  std::unique_ptr<KcbPower> power_;
  FrameAssembler assembler_;
  std::deque<std::string> frames_;
  uint32_t last_drawer_count_ = 0xFFFFFFFFu;
  Notice drawer_notice_, power_notice_;  // the owner's, on its input thread
  DrawerState taken_drawers_, previous_drawers_;
  uint32_t last_power_count_ = 0xFFFFFFFFu;
};

}  // namespace opos::tqkcbso
