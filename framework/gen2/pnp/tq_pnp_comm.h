// CTqPnPComm: one device object's serial port, an RS-232 COM port or the virtual COM port of a
// USB device, opened for overlapped I/O, with a hidden window on a watch thread of its own that
// hears the port's removal and arrival (platform/pnp). On removal the port closes and the removal
// event is set; on arrival, while the owner is active, the port reopens with the configuration in
// force and the arrival event is set. When an I/O error makes the port unusable and the owner
// configured it, the device that provides the port is restarted (RestartDevice): the removal and
// arrival that follow reopen the port.
//
// The owner fills the configuration (the DCB, the time-outs, the queue sizes, the event mask),
// the trace and the event log before it opens the port; both of the last are borrowed. Expected
// order: configure; StartWatch (USB port); Active = true; Open; edit the DCB; ApplyState; use the
// port from the owner's threads; Close.
//
// Locks: the state lock guards the port and the configuration; Read holds only the read lock and
// Write only the write lock, so a read and a write run at once. A close on another thread while
// a read or write runs cancels it; the port lives until the last I/O using it has returned, and
// that I/O then fails as it does when the port is removed (a failure of a port that is closed
// already restarts nothing). Order: the state lock is never taken under the read or write lock
// except through HandleError from Write.
//
// Results are 0 or the system's error numbers, except where a member says otherwise.
//
// Builds on other owners differ by named options (set before Open): an event source of the
// port's own with its own level in place of the owner's CTqRAS (the printer Port Object's
// "TqUPrt1SO"), a timed modem-status read, and writes whose completion the owner collects
// itself (WriteResult). The retry thread is the owner's: an owner without one (the printer Port
// Object) leaves m_SpareThread empty, and StopSpareThread then finds none.
#pragma once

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
#include "platform/eventlog/eventlog.h"
#include "platform/pnp/pnp.h"
#include "platform/serial/serial.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "platform/window/window.h"

namespace opos::gen2 {

// The port layer's event-log messages (the deliverable's message table holds their texts).
inline constexpr uint32_t MSG_PNP_OPEN_FAILED = 0x400003EA;  // %1 cannot be opened, %2 assumed connected
inline constexpr uint32_t MSG_PNP_ARRIVED = 0x400003EB;      // the port arrived and was reopened
inline constexpr uint32_t MSG_PNP_REMOVED = 0x400003EC;      // the port was removed
inline constexpr uint32_t MSG_PNP_RESTART = 0x800003ED;      // a device restart begins; %3 the cause
inline constexpr uint32_t MSG_PNP_SEPARATED = 0x800003EE;    // the restart ended with another result than 0

// The named mutex that keeps reopens away from device restarts, in every process.
inline constexpr std::string_view kRestartMutexName = "TQDEVCON_RESTARTMUTEX";
inline constexpr uint32_t kRestartMutexWait = 60000;

// RestartDevice's results.
inline constexpr int32_t kRestartDone = 0;
inline constexpr int32_t kRestartReboot = 100;  // never here: Linux asks for no reboot
inline constexpr int32_t kRestartNothing = 101;
inline constexpr int32_t kRestartNoMutex = 102;
inline constexpr int32_t kRestartFailed = 103;

// Restart types.
inline constexpr int32_t kRestartNone = 0;
inline constexpr int32_t kRestartPortDepend = 1;

class CTqPnPComm {
 public:
  using Dcb = platform::serial::Dcb;
  using CommTimeouts = platform::serial::CommTimeouts;
  using ComStat = platform::serial::ComStat;

  // A pattern with '*' wildcards and its first '*' (npos without one), worked out once.
  struct PatternView {
    explicit PatternView(std::string_view pattern) : text(pattern), first_star(pattern.find('*')) {}
    std::string_view text;
    std::size_t first_star;
  };

  CTqPnPComm();
  virtual ~CTqPnPComm();
  CTqPnPComm(const CTqPnPComm&) = delete;
  CTqPnPComm& operator=(const CTqPnPComm&) = delete;

  // Starts the watch thread and its window unless it runs; false only when the thread cannot
  // be made. `owner` is the device object (kept, not used further); `title` names the window.
  bool StartWatch(void* owner, std::string_view title);
  // Marks the port inactive, closes it and stops the watch; true when a watch thread was
  // stopped. A close while one is in progress returns false at once.
  bool Close();
  // 0 or 111.
  int32_t Open();
  int32_t Reopen();
  // Applies the DCB, the event mask and the RTS and DTR lines to an open port; 0.
  int32_t ApplyState();
  // True when it closed an open port.
  bool ClosePort();
  int32_t HandleError(gen1::TraceTag tag, uint32_t error, bool force);

  uint32_t GetErrors(uint32_t* errors, ComStat* status);
  uint32_t GetModemStatus(uint32_t* status);
  uint32_t SetMask(uint32_t mask);
  // Starts the comm-event wait; the wait event is set when it ends, and EventWord then gives what
  // ended it (also written to `events` when given). 997 is the usual answer.
  uint32_t WaitEvent(uint32_t* events);
  // The events that ended the last wait (0 while it runs or when it was cancelled, and for a wait
  // asked for while the port was closed, which no event ends).
  uint32_t EventWord();
  uint32_t SetState(const Dcb* dcb);
  uint32_t Purge(uint32_t flags);
  // SETRTS, CLRRTS, SETDTR or CLRDTR: the stored DCB's RTS or DTR control becomes enable or
  // disable to match (applied to an open port), then the line is set; 0 on a closed port.
  uint32_t Escape(uint32_t function);
  // Overlapped reads and writes; `wait` waits for completion. On a closed port both answer 0
  // and move nothing.
  virtual uint32_t Read(uint8_t* buffer, uint32_t count, uint32_t* read, bool wait);
  virtual uint32_t Write(const uint8_t* buffer, uint32_t count, uint32_t* written, bool wait);
  // The outcome of the last Write that answered 996 (still running): 996 while it runs and
  // `wait` is false, else its result with the bytes written; the write event is reset once it
  // has ended. 0 with no bytes when no write was left running.
  uint32_t WriteResult(uint32_t* written, bool wait);

  // Restarts the providing device when the restart type asks for it: 0 or a RestartDevice result.
  int32_t RestartOnError(gen1::TraceTag tag, uint32_t error);
  // 0, 101, 102 or 103 (the error word gets the failing call's error with 103).
  int32_t RestartDevice(uint32_t* error);
  void StopSpareThread();
  // Runs what is queued for the calling thread's windows.
  static void PumpMessages();
  static bool MatchWildcard(std::string_view text, const PatternView& pattern);
  // True when a string of the list matches; false for no list or an empty one.
  static bool MatchAnyMultiSz(const std::vector<std::string>* list, const PatternView& pattern);
  // WM_DEVICECHANGE on the watch thread.
  bool OnDeviceChange(uint32_t event_type, const platform::window::DevBroadcastPort* data);

  bool IsOpen() const;
  // The open port's number (the one its traces give it), -1 while closed. Every open gives a new
  // one, so an owner can tell the port it has already taken up from one that came since.
  int32_t PortNumber() const { return handle_number_.load(); }
  bool WatchRunning() const { return watch_started_.load(); }
  // A read or a write waits for its completion now.
  bool ReadPending() const { return read_waiting_.load(); }
  bool WritePending() const { return write_waiting_.load(); }

  // ---- The owner's configuration (set before Open; the state lock guards later changes) ----
  std::string m_PortPath = "\\\\.\\COM36";  // the last component is the name notifications match
  std::string m_InitString;
  bool m_UsbFlag = false;
  std::atomic<bool> m_Active{false};
  Dcb m_Dcb{};
  CommTimeouts m_Timeouts{};
  uint32_t m_OutQueueSize = 0;
  uint32_t m_InQueueSize = 0;
  uint32_t m_EventMask = 0;
  int32_t m_RestartType = kRestartNone;
  std::string m_RestartHardwareId;
  int32_t m_TraceHandle = gen1::kTraceNone;
  gen1::CTqTrace* m_Trace = nullptr;
  gen1::CTqRAS* m_Ras = nullptr;
  // How long a reopen or a restart waits for kRestartMutexName (tests shorten it).
  uint32_t m_RestartMutexWait = kRestartMutexWait;
  // Where the restart looks for devices (tests give a list of their own).
  std::function<std::optional<std::vector<platform::pnp::Device>>(std::string_view)> m_PresentDevices =
      platform::pnp::present_devices;

  // ---- Options ----
  // An event source of the port's own: every report of the port then goes through it (as
  // ReportEvent does) instead of through m_Ras. `level` lets a report through when it is at
  // least the report's level (0 none, 1 the warnings and the owner's errors, 2 also the
  // information); `description` is %2, %1 the port's name after its last '\'.
  struct OwnEventSource {
    std::string source;
    int32_t level = 0;
    std::string description;
  };
  std::optional<OwnEventSource> m_OwnEventSource;
  // GetModemStatus notes the tick before and after the read, with a 1 ms pause on each side.
  bool m_TimedModemStatus = false;

  // With m_OwnEventSource: registers the source (the level stays as set); CloseEventSource
  // deregisters it.
  void OpenEventSource();
  void CloseEventSource();
  bool EventSourceOpen() const;
  // Writes a report through the own source when it is open and its level allows: %1, %2, then
  // `strings`. 0, or 111 when the entry cannot be written.
  int32_t ReportEvent(int32_t level, platform::eventlog::EventType type, uint32_t id, std::string_view data,
                      const std::vector<std::string>& strings = {});
  // The ticks of the last timed modem-status read.
  uint32_t ModemReadStart() const { return modem_read_start_.load(); }
  uint32_t ModemReadEnd() const { return modem_read_end_.load(); }

  // ---- Option: the retry thread (the keyboard Port Object) ----
  // Once armed, it repeats the device restart (RestartOnError with "PRTY") every
  // m_RetryInterval ms, m_RetryCount times; disarmed, it waits without a time-out. The write
  // path arms it after a failed write whose restart answered 0, and so may the owner.
  // The owner may set them while the thread runs.
  std::atomic<uint32_t> m_RetryInterval{2000};
  std::atomic<int32_t> m_RetryCount{1};
  // True when the thread was started now; false when one runs already.
  bool StartRetryThread();
  void StopRetryThread();
  bool RetryThreadRunning() const { return retry_thread_ != nullptr; }
  platform::sync::Event& ArmEvent() { return *retry_arm_; }
  platform::sync::Event& DisarmEvent() { return *retry_disarm_; }
  // The restarts the retry thread has tried since it was last armed.
  int32_t RetriesDone() const { return retries_done_.load(); }

  // ---- Option: time-outs of their own (the keyboard Port Object) ----
  // Applies m_Timeouts to the open port: 0 or the error (traced "pSTo").
  uint32_t SetTimeouts();

  // ---- Events the owner waits on (manual-reset) ----
  platform::sync::Event& ArrivalEvent() { return *arrival_; }
  platform::sync::Event& RemovalEvent() { return *removal_; }
  platform::sync::Event& WaitEventHandle() { return *wait_event_; }
  platform::sync::Event& WriteEvent() { return *write_event_; }
  platform::sync::Event& ReadEvent() { return *read_event_; }
  platform::sync::Event& RestartDoneEvent() { return *restart_done_; }
  // The spare worker thread's slot, its event and its stop signal.
  std::unique_ptr<platform::thread::Thread> m_SpareThread;
  platform::sync::Event& SpareEvent() { return *spare_event_; }
  platform::sync::Event& SpareStopEvent() { return *spare_stop_; }

 private:
  using PortPtr = std::shared_ptr<platform::serial::Port>;

  uint32_t CreateFile(PortPtr& port);
  // Under the state lock: closes an open port (purging it first, which ends pending I/O); true
  // when there was one.
  bool ClosePortLocked(gen1::TraceTag tag, uint32_t error, bool set_removal);
  void SetLines();
  PortPtr CurrentPort() const;
  void Trace(gen1::TraceTag tag, int count, int32_t p1 = 0, int32_t p2 = 0, int32_t p3 = 0);
  void Report(int32_t level, platform::eventlog::EventType type, uint32_t id, std::string_view data,
              const std::vector<std::string>& strings = {});
  uint32_t WatchThread();
  std::string PortName() const;

  std::atomic<bool> watch_started_{false};
  std::atomic<bool> closing_{false};
  mutable std::recursive_mutex state_lock_;
  std::mutex read_lock_;
  std::mutex write_lock_;

  // The port and the number its traces give it (-1 while closed). A read or write takes a copy
  // under handle_lock_ as it starts, so a close never frees a port that I/O still uses.
  mutable std::mutex handle_lock_;
  PortPtr port_;
  std::atomic<int32_t> handle_number_{-1};
  std::atomic<bool> read_waiting_{false}, write_waiting_{false};
  int32_t next_handle_ = 0;

  std::string title_;
  void* owner_ = nullptr;
  uint32_t own_event_word_ = 0;
  uint32_t* event_word_ = &own_event_word_;
  // The last WaitEvent started a wait on the port (wait_ov_ is that wait's).
  bool wait_on_port_ = false;
  std::atomic<uint32_t> modem_status_{0};
  std::atomic<uint32_t> comm_errors_{0};  // read and write both keep the last errors
  ComStat comm_status_{};

  static std::unique_ptr<platform::sync::Event> MakeEvent();
  std::unique_ptr<platform::sync::Event> write_event_ = MakeEvent(), read_event_ = MakeEvent(),
                                         wait_event_ = MakeEvent();
  platform::serial::Overlapped write_ov_{write_event_.get()}, read_ov_{read_event_.get()}, wait_ov_{wait_event_.get()};
  std::unique_ptr<platform::sync::Event> window_ready_ = MakeEvent(), window_stop_ = MakeEvent();
  std::unique_ptr<platform::sync::Event> arrival_ = MakeEvent(), removal_ = MakeEvent(), restart_done_ = MakeEvent();
  std::unique_ptr<platform::sync::Event> spare_event_ = MakeEvent(), spare_stop_ = MakeEvent();
  std::atomic<bool> watch_stop_{false};
  PortPtr write_port_;  // the port of the write left running, under write_lock_
  mutable std::mutex source_lock_;
  platform::eventlog::EventSource event_source_;
  std::vector<std::string> source_strings_;  // %1 and %2
  std::atomic<uint32_t> modem_read_start_{0}, modem_read_end_{0};
  std::unique_ptr<platform::thread::Thread> watch_thread_;
  std::string filter_;  // the watch window's port name, while it is registered

  // The options' own state.
  uint32_t RetryThread();
  std::unique_ptr<platform::sync::Event> retry_stop_ = MakeEvent(), retry_disarm_ = MakeEvent(),
                                         retry_arm_ = MakeEvent();
  std::unique_ptr<platform::thread::Thread> retry_thread_;
  std::atomic<int32_t> retries_done_{0};
};

}  // namespace opos::gen2
