// The printer Port Object (TqUPrt1PO) as the Service Objects of the receipt printer and its
// drawers reach it. The Port Object program owns the printer's port; each Service Object opens a
// connection of its own kind on it and learns the printer's condition from the port engine's
// named events.
//
//   PrinterPoLink   the connection: the second generation's CPODriver on the printer Port
//                   Object's eighteen SOIF names, the callback sink (gen2::CDllFromPO) with the
//                   record queue it fills and the queue's wake-up event.
//   PrinterPortEvents the port engine's named events ("RurIvuPO_NotExist_" + port, ...) and the
//                   system's power-fail event.
//
// Every object named after a port takes the port as gen1::PortObjectSuffix gives it, as the Port
// Object names its own, so that "com5" in one device key and "COM5" in another meet.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/gen1/core/event_rec.h"
#include "framework/gen2/po/po_driver.h"
#include "platform/com/automation.h"
#include "platform/com/variant.h"
#include "platform/sync/sync.h"

namespace opos::common {

inline constexpr const char* kPrinterPortObjectProgId = "OPOS.PortObject.TqUPrt1PO.SOIF.1";

// Connection kinds of OpenService.
inline constexpr int32_t kPrinterKindFeed = 0;
inline constexpr int32_t kPrinterKindPrinter = 1;
inline constexpr int32_t kPrinterKindDisplay = 2;
inline constexpr int32_t kPrinterKindDrawer1 = 3;
inline constexpr int32_t kPrinterKindDrawer2 = 4;

// Port Object properties (GetPropertyNumber / SetPropertyNumber).
inline constexpr int32_t kPoEnable = 3;              // 1 enables the connection, 0 disables it
inline constexpr int32_t kPoReady = 103;             // the engine is ready for the connection's kind
inline constexpr int32_t kPoConnectionNumber = 106;  // names the connection event
inline constexpr int32_t kPoDrawerNumber = 1101;     // 1 drawer 1, else drawer 2
inline constexpr int32_t kPoPulseOn = 1102;          // ms
inline constexpr int32_t kPoPulseOff = 1103;         // ms

// GetOutputResult with nothing completed.
inline constexpr int32_t kPoNoResult = 199;

// `prefix` + the port as the Port Object spells it: "RurIvuPO_NotExist_" + "//./COM33".
std::string PrinterObjectName(std::string_view prefix, std::string_view port);
// The connection event of a connection: "RurIvuPO_" + the kind's name + "_" + port + "_" + number.
std::string ConnectionEventName(int32_t kind, std::string_view port, int32_t number);

// The port engine's events (manual reset; made here when the Port Object has not made them yet).
struct PrinterPortEvents {
  std::unique_ptr<platform::sync::Event> PowerFail, NotExist, Busy, Cts;

  // False (and nothing held) when one of them cannot be had.
  bool Open(std::string_view port);
  void Close();
  static bool IsSet(platform::sync::Event* e) { return e && e->wait(0).acquired(); }
};

class PrinterPoLink {
 public:
  // `module` stays locked while the sink lives.
  explicit PrinterPoLink(platform::com::ModuleLock* module);
  ~PrinterPoLink();
  PrinterPoLink(const PrinterPoLink&) = delete;
  PrinterPoLink& operator=(const PrinterPoLink&) = delete;

  // Wires the sink to the queue and creates the Port Object: 0, or the driver's code.
  int32_t Create();
  // OpenService on `kind` with parameter 0, then the connection number: 0 or the Port Object's
  // code (the Port Object is then destroyed).
  int32_t Open(const platform::com::BStr& device_class, const platform::com::BStr& device_name, int32_t kind);
  // Close and Destroy; the sink delivers nothing more, the queue is emptied.
  void Disconnect();
  int32_t ConnectionNumber() const { return connection_number_; }

  gen2::CPODriver& Driver() { return po_; }
  platform::sync::Event* QueueEvent() const { return queue_event_.get(); }
  // The oldest record the sink queued, or none; the wake-up event is reset once the queue is empty.
  std::unique_ptr<gen1::CEventRec> TakeRecord();
  // Queues a record of the Service Object's own behind the Port Object's and wakes the queue.
  void PushRecord(std::unique_ptr<gen1::CEventRec> record);
  void ClearQueue();

 private:
  gen2::CPODriver po_;
  platform::com::Ref<gen2::CDllFromPO> sink_;
  gen2::CPORecordQueue queue_;
  std::mutex queue_mu_;
  std::unique_ptr<platform::sync::Event> queue_event_;
  std::atomic<int32_t> connection_number_{0};
};

}  // namespace opos::common
