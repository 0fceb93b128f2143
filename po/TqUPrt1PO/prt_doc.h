// CTqUPrt1PODoc: one connection of a Service Object to the printer Port Object. Every creation of
// the class by a client makes one document; all documents of a port share the port's printer
// engine (CEscpComm), which the program's table keeps (prt_program.h). Two kinds of client connect:
// the POSPrinter (kind 1) and the printer-drawer CashDrawer (kind 3 for drawer 1, 4 for drawer 2).
//
// A record of output on its way (prt_members.cpp, prt_threads.cpp):
//  1. WritePort (main thread) passes synchronous and command output through the output gate,
//     appends the completion marker where the mode asks for it, and queues the record on the
//     pending list (urgent modes at its head), waking the output thread.
//  2. The output thread hands the first pending record to the engine once nothing of this
//     connection is in flight (urgent records at once), after the gate once more.
//  3. The engine hands the finished record back into the incoming list; the output thread moves
//     it to the result list and sets the connection's named event
//     "RurIvuPO_<kind>_<port>_<number>".
//  4. The Service Object fetches the result with GetOutputResult. A failed asynchronous record
//     holds further asynchronous output in the error list until SOErrorResponse says what to do:
//     write the job again from its first record (11), drop the asynchronous output (12), or drop
//     the job (524).
// Unsolicited records of the claimed printer connection (status bytes, reply blocks, printer
// notices) take the same way to the result list; GetOutputResult then hands status bytes to the
// delivery thread, which calls PODirectIO (0, the byte, "") on the Service Object's POIF.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/gen2/trace/tq_trace.h"
#include "platform/com/client.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/reg_uty.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "po/TqUPrt1PO/escp_comm.h"
#include "po/shell/exe_to_so.h"
#include "po/shell/po_document.h"

namespace opos::tquprt1po {

// What OpenService reads from the calling Service Object's device key.
struct PrtDocSettings {
  std::string Port = "\\\\.\\COM33";
  std::string Port_Initialize_String = "19200,N,8,1";
  int32_t Command_Timeout = 12000;  // below 100: 12000
  int32_t Offline_Timeout = 6000;   // below 100: 6000
  int32_t Offline_TryTime = -1;
  int32_t Message_Interval = 400;  // below 50: 400
  std::string Model = "KPS9DPR11";
  bool Invert = false;  // Status_Mode "Invert"
  bool NoCompletionStatus = false;
  bool PnP = false;      // PortType "USB_VCOM"
  bool Restart = false;  // RestartType "PORT_DEPEND" with a RestartHardwareID
  std::string RestartHardwareID;
  int32_t EventLogLevel = 0;
  bool Trace_Enable = true;
  bool Trace_Separate = false;
  bool Trace_Tick = false;
};
PrtDocSettings ReadDocSettings(const platform::registry::CRegUty& key);

// Whether WritePort appends the completion marker to a record of `mode`.
bool NeedsCompletionMarker(int32_t mode);

// The drawer kick's pin byte and time byte for DrawerNo and OnTimer.
inline constexpr int32_t KickPin(int32_t drawer_no) { return drawer_no == 1 ? 0 : 1; }

class CTqUPrt1PODoc final : public po::CPODocument {
 public:
  static constexpr int32_t kVersion = 1009005;
  // PODirectIO, POError, POOutputComplete, POStatusUpdate and POProcessID; ServiceObjectVersion is
  // bound whatever the mask says.
  static constexpr int32_t kDeliveryMask = 124;
  static constexpr uint32_t MSG_CALL_FAILED = 0xC00003E9;

  static platform::com::Ref<platform::com::Dispatch> Create();
  ~CTqUPrt1PODoc() override;

  // --- SOIF members, in dispatch order.
  int32_t GetPropertyNumber(int32_t index);
  int32_t SetPropertyNumber(int32_t index, int32_t value);
  platform::com::BStr GetPropertyString(int32_t index);
  int32_t SetPropertyString(int32_t index, const platform::com::BStr& value);
  int32_t OpenService(const platform::com::BStr& device_class, const platform::com::BStr& device_name,
                      platform::com::Dispatch* poif, int32_t kind, int32_t parameter);
  int32_t Close();
  int32_t Claim();
  int32_t Release();
  int32_t CheckHealth(int32_t level);
  int32_t ClearInput();
  int32_t ClearOutput();
  int32_t DirectIO(int32_t command, const platform::com::Variant& data, const platform::com::Variant& text);
  int32_t LogicalReset();
  int32_t WritePort(int32_t slot, int32_t length, const platform::com::Variant& data, int32_t output_id, int32_t mode,
                    int32_t station);
  int32_t ReadPort(int32_t slot, const platform::com::Variant&, const platform::com::Variant&, int32_t* out1,
                   int32_t* out2);
  int32_t GetOutputResult(int32_t* mode, int32_t* result, int32_t* extended, int32_t* output_id, int32_t* station);
  int32_t SOErrorResponse(int32_t response, int32_t);
  int32_t OpenDrawer(int32_t value);

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;

 private:
  CTqUPrt1PODoc();

  // prt_members.cpp
  int32_t SetDeviceEnabled(int32_t value);
  int32_t SetResponseEnabled(int32_t value);
  int32_t DoRelease();
  int32_t DoClearInput();
  int32_t DoClearOutput();
  // The output gate: 0 or the code that stops output of `mode` to `station` now.
  int32_t OutputGate(int32_t station, int32_t mode);
  bool ErrorHeld() const;
  void SetErrorHold();
  void ClearErrorHold();
  void SetConnectionEvent();
  void ResetConnectionEventIfEmpty();  // under the result list's lock
  void LowerInFlight(int32_t count);
  // GetOutputResult's step for a failed synchronous record: the rest of its job is removed from
  // the result, incoming and pending lists and the engine.
  void DropRestOfJob(const CEscpCmd& failed);
  // The connection's asynchronous output without 0x200 leaves every list and the engine.
  void DropAsyncOutput();
  // The failed job leaves every list and the engine.
  void DropJob(const CEscpCmd& failed);

  // prt_threads.cpp
  uint32_t OutputThread();
  uint32_t DeliveryThread();
  void TakeIncoming();
  void FeedPending();
  void FailFirstPending();
  void Refuse(EscpCmdPtr record, int32_t code);
  void Deliver(const CEscpCmd& record);
  void ReportCallFailure(std::string_view call, const platform::com::CallError& outcome);
  void StopThreads(bool output, bool delivery);

  // prt_doc.cpp
  void CloseHandles();
  void CloseTraceOf(bool last);
  std::string ConnectionEventName() const;
  void PrepareKick();

  // --- Properties (the common ones are CPODocument's).
  std::atomic<int32_t> claimed_{0};
  std::atomic<int32_t> device_enabled_{0};
  std::atomic<int32_t> freeze_events_{0};
  std::atomic<int32_t> state_{1};
  std::atomic<int32_t> binary_conversion_{0};
  std::atomic<int32_t> power_state_{2000};
  std::atomic<int32_t> response_enabled_{0};
  std::atomic<int32_t> drawer_no_{1};
  std::atomic<int32_t> on_timer_{100};
  std::atomic<int32_t> off_timer_{100};
  std::atomic<int32_t> command_timeout_{12000};
  std::atomic<int32_t> offline_timeout_{6000};
  std::atomic<uint32_t> last_8102_{0xFFFFFFFFu};
  bool last_was_8102_ = false;

  // --- Identity.
  std::atomic<bool> opened_{false};
  int32_t kind_ = 0;
  std::string key_path_;
  std::string device_name_;
  std::string trace_name_;   // port + kind name
  std::string description_;  // device name + kind description, event-log %2
  std::string port_suffix_;
  PrtDocSettings settings_;
  bool japanese_ = false;
  std::atomic<int32_t> id_{0};
  int32_t connection_number_ = 0;
  std::atomic<CEscpComm*> engine_{nullptr};  // the program's table owns it

  // --- Lists, each under its own lock (order: errors, results, pending, transactions, hold;
  // the incoming list alone or inside the results').
  EscpCmdQueue pending_, incoming_, results_, errors_, transactions_, events_;
  mutable std::mutex pending_lock_, incoming_lock_, results_lock_, errors_lock_, transactions_lock_, events_lock_;
  mutable std::mutex hold_lock_;
  bool error_hold_ = false;
  int32_t in_flight_ = 0;

  // --- Objects.
  gen2::CTqTrace trace_;
  int32_t trace_handle_ = gen1::kTraceNone;
  po::CExeToSO exe_;  // the delivery thread's
  std::unique_ptr<platform::com::InterfaceStream> callback_stream_;
  std::unique_ptr<platform::sync::Event> power_fail_, not_exist_, resume_;
  std::unique_ptr<platform::sync::Event> connection_event_;  // named, per connection
  std::unique_ptr<platform::sync::Event> incoming_event_, output_wake_, error_cleared_, event_wake_, started_;
  std::unique_ptr<platform::thread::Thread> output_thread_, delivery_thread_;
  std::atomic<bool> output_stop_{false}, delivery_stop_{false};
  std::mutex output_run_, delivery_run_;  // held by each thread except while it waits
  platform::eventlog::EventSource event_source_;
  std::string source_port_;  // %1

  // --- The drawer kick: DLE DC4 1 m t.
  std::mutex kick_lock_;
  CEscpCmd kick_;
};

}  // namespace opos::tquprt1po
