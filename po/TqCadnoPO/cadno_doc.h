// CTqCadnoPODoc: one connection of a Service Object to the single-cable Port Object. Every
// creation of the class by a client makes one document; all documents of one port share the
// port's line engine (CCadnoComm), which the program's table keeps (cadno_program.h).
//
// A document is opened by OpenService on slot 1 (the scanner) or 2 (the scale) and then has a
// delivery thread of its own (cadno_delivery.cpp): the thread binds the Service Object's POIF
// callback interface, takes the messages the engine routes into the connection's queue and turns
// them into callbacks (scanner labels become POData, a lost line POError) or, for the scale, into
// replies that wait for ReadPort, signalled by the connection's named event
// "RurIvuPO_SCL_" + port + "_" + connection number. The SOIF members run on the program's main
// thread, one at a time (cadno_doc.cpp: OpenService and Close; cadno_members.cpp: the others).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "framework/gen1/ras/conv_uty.h"
#include "framework/gen1/trace/tq_trace.h"
#include "platform/com/client.h"
#include "platform/registry/reg_uty.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "po/TqCadnoPO/cadno_comm.h"
#include "po/shell/exe_to_so.h"
#include "po/shell/po_document.h"

namespace opos::tqcadnopo {

// What OpenService reads from the calling Service Object's device key.
struct CadnoDocSettings {
  std::string Port;                    // "COM1" when missing or empty
  std::string Port_Initialize_String;  // "9600,E,7,2" when missing or empty
  int32_t Initial_DelayTime = 7000;    // missing or below 0: 7000
  int32_t Message_Interval = 400;      // missing or below 50: 400
  bool Trace_Enable = true;
  bool Trace_Tick = false;
};
CadnoDocSettings ReadDocSettings(const platform::registry::CRegUty& key);

class CTqCadnoPODoc final : public po::CPODocument {
 public:
  // The delivery thread bounds its wait for a flush asked by ClearInput.
  static constexpr uint32_t kFlushTimeoutMs = 10000;
  // The callbacks the delivery thread binds: POData, PODirectIO, POError, POStatusUpdate and
  // POProcessID.
  static constexpr int32_t kDeliveryMask = 0x6E;

  // The class factory's.
  static platform::com::Ref<platform::com::Dispatch> Create();
  ~CTqCadnoPODoc() override;

  // --- SOIF members, in dispatch order.
  int32_t GetPropertyNumber(int32_t index);
  int32_t SetPropertyNumber(int32_t index, int32_t value);
  platform::com::BStr GetPropertyString(int32_t index);
  int32_t SetPropertyString(int32_t index, const platform::com::BStr& value);
  int32_t OpenService(const platform::com::BStr& device_class, const platform::com::BStr& device_name,
                      platform::com::Dispatch* poif, int32_t slot, int32_t ignored);
  int32_t Close();
  int32_t Claim();
  int32_t Release();
  int32_t CheckHealth(int32_t level);
  int32_t ClearInput();
  int32_t ClearOutput();
  int32_t DirectIO(int32_t command, const platform::com::Variant& data, const platform::com::Variant& text);
  int32_t LogicalReset();
  int32_t WritePort(int32_t slot, int32_t length, const platform::com::Variant& data, int32_t, int32_t, int32_t);
  int32_t ReadPort(int32_t slot, int32_t maximum, const platform::com::Variant& data, int32_t* result, int32_t* length);
  int32_t GetOutputResult(int32_t* a, int32_t* b, int32_t* c, int32_t* d, int32_t* e);
  int32_t SOErrorResponse(int32_t response, int32_t);

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;

 private:
  CTqCadnoPODoc();

  // cadno_members.cpp
  int32_t SetDeviceEnabled(int32_t enable);
  int32_t DoRelease();

  // cadno_delivery.cpp
  uint32_t ConnectionThreadProc();
  uint32_t ScannerThread();
  uint32_t ScaleThread();
  // Waits for the queue event or a window message: true for the queue event.
  bool WaitWake();
  // Resets the queue event unless something waits for the thread.
  void ResetQueueEventIfIdle();
  void FireData(const CadnoMessage& message);
  void FireError();
  void StopDeliveryThread();

  // cadno_doc.cpp
  void CloseHandles();
  void CloseTraceOf(bool engine_released);
  std::string ConnectionEventName() const;

  // --- Properties (the common ones are CPODocument's).
  std::atomic<int32_t> claimed_{0};
  std::atomic<int32_t> device_enabled_{0};
  std::atomic<int32_t> freeze_events_{0};
  std::atomic<int32_t> state_{1};
  std::atomic<int32_t> binary_conversion_{0};
  std::atomic<int32_t> property_10001_{0};
  std::mutex enable_lock_;  // SetDeviceEnabled, from the main thread and the scale's auto-disable
  gen1::CConvUty conv_;

  // --- The connection.
  std::atomic<bool> opened_{false};
  CadnoDocSettings settings_;
  std::string key_path_;
  std::string device_name_;
  std::string connection_name_;  // Port + the slot's name
  std::string port_suffix_;      // the port as it ends object names
  // Written under the delivery lock, which the delivery thread holds while it handles a wake-up.
  std::atomic<int32_t> id_{0};
  int32_t slot_ = 0;
  int32_t connection_number_ = 0;
  std::atomic<CCadnoComm*> engine_{nullptr};  // the program's table owns it

  gen1::CTqTrace trace_;
  int32_t trace_handle_ = gen1::kTraceNone;

  // --- Delivery.
  po::CExeToSO exe_;  // the delivery thread's
  std::atomic<bool> stop_{false};
  std::unique_ptr<platform::thread::Thread> thread_;
  std::unique_ptr<platform::com::InterfaceStream> callback_stream_;
  CadnoMessageQueue queue_;
  std::mutex queue_lock_;
  std::unique_ptr<platform::sync::Event> queue_event_;
  std::unique_ptr<platform::sync::Event> started_;
  std::unique_ptr<platform::sync::Event> connection_event_;  // the named per-connection event
  std::deque<std::unique_ptr<CadnoMessage>> replies_;
  std::mutex reply_lock_;
  std::mutex delivery_lock_;
  std::unique_ptr<platform::sync::Event> flush_done_;
  std::unique_ptr<platform::sync::Event> reset_done_;
  std::atomic<bool> flush_request_{false};
  std::unique_ptr<platform::sync::Event> power_fail_;
};

}  // namespace opos::tqcadnopo
