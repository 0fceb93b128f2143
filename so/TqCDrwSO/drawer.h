// CCashDrawer: the only device class of TQCDRWSO, the CashDrawer of a serial drawer unit that
// carries two drawers on one port. One device object serves one drawer (DrawerNo); any number of
// them, in any number of processes, may be open at once.
//
// The route of a drawer's state, from the wire to the application:
//   1. Exactly one device object in the system owns the port. Its port-owner thread won the
//      election ("Shared CashDrawer COM Opened", held for as long as it owns the port), opened
//      the port and started the writer thread; its input thread turned from listener to reader.
//   2. The reader sleeps on the port's comm event until bytes arrive, reads a 4-byte frame,
//      waits DetectDelay_Time for a newer one that replaces it, and drops anything that is not
//      ESC, type 1 or 2, status, CR.
//   3. Under "Shared CashDrawer Open Status" it puts both drawers' states into the shared
//      section, raises ChangeCount, takes the change itself, and announces it: every other live
//      input thread (their presence group counts them) is to acknowledge, and the owner waits at
//      most 5 s for that with the status event of the change set.
//   4. Each listener's input thread, woken by the status event, takes its drawer's state from
//      the section under the same mutex, acknowledges, and when the state differs from
//      DrawerOpened queues a StatusUpdate (while enabled) and wakes a drawer method that waits.
//   5. The event-delivery thread hands each StatusUpdate to CDllToCO, which calls the Control
//      Object on the thread that opened the device.
// Commands go the other way: any device object's SendCommand takes "Orvanta CashDrawer Output
// Request", puts the bytes into the section and waits for the owner's writer to write them.
//
// When the owner closes (or its process dies, which abandons the election mutex) the next
// waiting port-owner thread, in this or another process, takes the port over and asks the unit
// for its status, whose reply every listener sees.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/gen1/core/device.h"
#include "framework/gen1/ras/conv_uty.h"
#include "framework/gen2/stat/dev_stat.h"
#include "framework/session/drw_shut_down.h"
#include "opos/cash_drawer.h"
#include "platform/serial/serial.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqCDrwSO/cdrw_shared.h"

namespace opos::tqcdrwso {

using platform::com::BStr;

inline constexpr const char* kProgId = "OPOS.CashDrawer.TqCDrwSO.1";
// The presence group of the input threads of every device object in every process.
inline constexpr const char* kListenerGroup = "Talmaro CD Input Threads";

// A system error as the four little-endian bytes of an event-log entry's data.
std::string ErrorData(uint32_t error);

class CCashDrawer final : public gen1::CDevice, public session::CDrwShutDown::Owner {
 public:
  static constexpr int32_t kServiceObjectVersion = 1009003;

  CCashDrawer();
  ~CCashDrawer() override;

  // --- Dispatch members (in dispatch-map order; CDevice serves DirectIO).
  int32_t GetPropertyNumber(int32_t index);
  void SetPropertyNumber(int32_t index, int32_t value);
  BStr GetPropertyString(int32_t index);
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t CheckHealth(int32_t level);
  int32_t OpenDrawer();
  int32_t WaitForDrawerClose(int32_t beep_timeout, int32_t frequency, int32_t duration, int32_t delay);
  void SetPropertyString(int32_t index, const BStr& value);
  int32_t COFreezeEvents(bool freeze);
  int32_t CloseService();
  int32_t ClaimDevice(int32_t timeout);
  int32_t ReleaseDevice();
  int32_t GetOpenResult() const { return open_result_; }
  int32_t ResetStatistics(const BStr& names);
  int32_t RetrieveStatistics(BStr* statistics);
  int32_t UpdateStatistics(const BStr& list);
  int32_t CompareFirmwareVersion(const BStr& file, int32_t* result);
  int32_t UpdateFirmware(const BStr& file);

  // CDrwShutDown's call at the end of the session: stops the input thread when `ending`.
  void EndSession(bool ending) override;

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;
  int32_t SetDeviceEnabled(bool on) override;
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override;
  std::optional<int32_t> SetPropertyNumberOverride(int32_t index, int32_t value) override;
  // Any other index is ignored with ResultCode 0.
  std::optional<int32_t> SetClassPropertyNumber(int32_t, int32_t) override { return kSuccess; }

 private:
  // --- Opening and closing (drawer.cpp).
  int32_t FailOpen(int32_t open_result, int32_t result);
  uint32_t CreateObjects();
  void CloseObjects();
  // Steps 4 to 7 of CloseService, also for a failed OpenService.
  void StopThreads();
  void AbortOpen();
  void Report(uint32_t id, int32_t level, const std::string& step, std::string data = {});
  // %3 in the column of the language index.
  std::string Step(const char* english, const char* japanese_utf8) const;
  template <class F>
  bool StartThread(std::unique_ptr<platform::thread::Thread>& thread, platform::thread::Priority priority, F body);
  bool IsClaimedByOther() { return ClaimedElsewhere(); }
  void WakePowerWatcher();
  uint32_t PowerFailThread();

  // --- The port and its sharing (drawer_port.cpp).
  uint32_t PortOwnerThread();
  uint32_t OpenPort();
  void ClosePort();
  uint32_t WriterThread();
  void WritePort(std::string_view bytes);
  // The result of one pass of the reader.
  enum class ReadOutcome { kNothing, kChanged, kStopping };
  ReadOutcome ReadPort();
  // Reads up to 4 bytes; false when the read failed (counted as a communication error).
  bool ReadFrame(std::string& frame);
  // Sleeps on the port's comm event until bytes wait; false when the thread is to stop or the
  // port is gone (then it waits for the stop first).
  bool WaitForBytes();
  void NotifyListeners(int32_t count);
  void HandleStatusChange();
  uint32_t InputThread();
  bool InputStopping();
  void StopInputThread();
  void StopWriterThread();
  // Sends `bytes` (1 to 4) through the port owner's writer: 0 written, 111 the write failed on
  // every try, 112 no owner ready within SendReady_Timeout or no completion within
  // SendDone_Timeout.
  int32_t SendCommand(std::string_view bytes);

  // --- Drawer methods and statistics (drawer_methods.cpp, drawer_statistics.cpp).
  int32_t CheckHealthExternal();
  int32_t ApplyStatistics(int32_t operation, std::span<const gen2::StatItem> items);
  int32_t ApplyCounter(int32_t operation, const gen2::StatDefinition& d, const gen2::StatItem& item);
  int32_t ApplyString(int32_t operation, const gen2::StatDefinition& d, const gen2::StatItem& item);
  int32_t ChangeStatistics(int32_t kind, const BStr& list, bool update);
  // A confirmed open: the event-log counter and DrawerGoodOpenCount.
  void CountGoodOpen();
  void CountFailedOpen();

  int32_t Trace() const { return trace_ids_[0]; }

  // Settings and identity (OpenService).
  CdrwSettings settings_;
  int32_t language_ = 1;  // 0 Japanese (ANSI code page 932), 1 English
  std::atomic<int32_t> open_result_{0};

  // Properties of the class's own.
  std::atomic<int32_t> drawer_opened_{0};
  std::atomic<int32_t> cap_status_{1};
  std::atomic<int32_t> cap_statistics_reporting_{1};
  std::atomic<int32_t> cap_update_statistics_{1};
  // 1 while a drawer method waits for a change; the listener sets the method's event then.
  std::atomic<bool> waiting_{false};

  // Framework pieces beside CDevice's.
  gen2::CDevStat stat_;
  gen1::CConvUty conv_;

  // The shared section and the named objects of the unit.
  std::unique_ptr<CashDrawerSharedData> shared_;
  std::unique_ptr<platform::sync::Mutex> open_status_, output_request_, com_opened_;
  std::unique_ptr<platform::sync::Event> response_received_, output_request_event_, output_complete_, output_ready_,
      status_acked_, power_fail_;
  // Set by the owner while it announces a change. A listener notes the event's change count
  // before it looks at ChangeCount and then waits for a change after that note, so that neither
  // an announcement that starts meanwhile nor one left up by an owner that died goes unnoticed or
  // keeps it spinning.
  std::unique_ptr<platform::sync::Event> status_update_;

  // The object's own events.
  std::unique_ptr<platform::sync::Event> election_done_, owner_stop_event_, became_owner_, input_stop_, input_joined_,
      drawer_opened_event_, drawer_closed_event_, power_wake_, read_event_, write_event_, comm_event_;

  // Threads, each with its stop flag under a lock of its own.
  std::mutex owner_lock_, input_lock_, writer_lock_, power_lock_;
  bool owner_stop_ = false, input_stop_flag_ = false, writer_stop_ = false, power_stop_ = false;
  std::unique_ptr<platform::thread::Thread> owner_thread_, input_thread_, writer_thread_, power_thread_;

  // DeviceEnabled with PowerState.
  std::mutex enabled_lock_;

  // The port (owner only): every call on it under the port-call lock.
  std::mutex port_lock_;
  std::unique_ptr<platform::serial::Port> port_;
  std::unique_ptr<platform::serial::Overlapped> read_ov_, write_ov_, comm_ov_;
  bool comm_wait_pending_ = false;
  bool port_gone_ = false;  // the port answers no more calls (the device was removed)
  // This object's process holds the port through this object; changed under the shared-status mutex.
  std::atomic<bool> port_owner_{false};
  std::atomic<uint32_t> port_error_{0};  // the port-owner thread's failure to take the port, for OpenService

  // The input thread's state.
  uint32_t last_seen_ = 0xFFFFFFFFu;
  std::unique_ptr<platform::sync::Presence> presence_;

  // Last, so that it goes first: no end of session reaches a half-destroyed object.
  session::CDrwShutDown shut_down_;
};

}  // namespace opos::tqcdrwso
