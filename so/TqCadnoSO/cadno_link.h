// What the Scanner and the Scale of the single cable share: they never touch the line, but reach
// it through the single-cable Port Object (po/TqCadnoPO), a program of its own that one process
// per machine runs for every Service Object.
//
//   CadnoLink       the connection to the Port Object: the main driver on its seventeen SOIF
//                   names, the callback object (the framework's CDllFromPO) with the record
//                   queue it fills and the queue's wake-up event; Connect and Disconnect.
//   LineObjects     the named objects of the port that the Port Object keeps (line lost, busy,
//                   CTS, the remote-message event), the power-fail event, and the request mutex
//                   that keeps remote-message requests of every process apart on the line.
//   TakeClaim       a claim mutex waited for against the power-fail event.
//   CadnoStatistics the remote-message request and the statistics document built from the
//                   answers; each class names its own messages and statistics.
//   StatisticsThread the refresh every StatsUpdateMinutes idle minutes, on a driver of its own.
//
// Every object named after a port takes the port as gen1::PortObjectSuffix gives it, so that
// "com1" in one device key and "COM1" in another meet in the same objects.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "framework/gen1/core/event_rec.h"
#include "framework/gen1/po/dll_from_po.h"
#include "framework/gen1/po/po_driver.h"
#include "framework/gen1/po/po_thread.h"
#include "platform/com/variant.h"
#include "platform/sync/sync.h"

namespace opos::tqcadnoso {

using platform::com::BStr;

inline constexpr const char* kEventSource = "TqCadnoSO";
inline constexpr const char* kModuleName = "TqCadnoSO";
inline constexpr const char* kPortObjectProgId = "OPOS.PortObject.TqCadnoPO.SOIF.1";
inline constexpr const char* kRemoteMessageEventName = "TqCadno Remote Message Event";
inline constexpr const char* kRequestMutexName = "7384 Scanner-Scale TCO Request";

// Slots of the single cable: the Port Object's connection kinds.
inline constexpr int32_t kSlotLine = 0;
inline constexpr int32_t kSlotScanner = 1;
inline constexpr int32_t kSlotScale = 2;

// Port Object properties the classes read.
inline constexpr int32_t kPoSlotPresent = 103;
inline constexpr int32_t kPoConnectionNumber = 106;

// How long enabling waits for the line to come up.
inline constexpr uint32_t kLineWaitMs = 7000;

// The Port Object's SOIF names, in binding order.
extern const std::array<std::string_view, 17> kSoifNames;

// "SOFTWARE\OLEforRetail\ServiceOPOS\<class>\<device>".
std::string DeviceKeyPath(std::string_view device_class, std::string_view device_name);

struct LineObjects {
  std::unique_ptr<platform::sync::Event> PowerFail, NotExist, Busy, Cts, RemoteMessage;
  std::unique_ptr<platform::sync::Mutex> Request;

  // False (and nothing held) when one of them cannot be had.
  bool Open(std::string_view port);
  void Close();
  static bool IsSet(platform::sync::Event* e) { return e && e->wait(0).acquired(); }
  // The power has failed or the Port Object has lost the line: 107, else 0.
  int32_t CheckLine() const;
  // Enabling: 0 at once while neither the power-fail event nor the line-lost event is set;
  // otherwise 0 once the line is back (line-lost clear and CTS set) within `limit_ms`, 107 when
  // the time passes first or the power fails. Waits on the events, not by looking.
  int32_t WaitForLine(uint32_t limit_ms) const;
};

// Waits up to `timeout_ms` (-1: no limit) for the claim of `name` or for the power-fail event,
// the claim first: 0 (also from a holder that died holding it), 107 on the power-fail event,
// 112 on time-out, 111 when the claim cannot be made. The claim object is made here and dropped
// again when the wait fails.
int32_t TakeClaim(std::unique_ptr<platform::sync::Claim>& claim, const std::string& name,
                  platform::sync::Event* power_fail, int32_t timeout_ms);

class CadnoLink {
 public:
  CadnoLink();
  ~CadnoLink();
  CadnoLink(const CadnoLink&) = delete;
  CadnoLink& operator=(const CadnoLink&) = delete;

  // Creates the Port Object and opens its connection on `slot`: 0, or the driver's code with
  // the driver destroyed (104 when it cannot be created, 106, or what OpenService answered).
  int32_t Connect(const BStr& device_class, const BStr& device_name, int32_t slot);
  // Close and Destroy.
  void Disconnect();
  // The connection number of the open connection (Port Object property 106).
  int32_t ConnectionNumber() const { return connection_number_; }

  gen1::CPODriver& Driver() { return po_; }
  platform::sync::Event* QueueEvent() const { return queue_event_.get(); }
  // The first record of the queue, or none; the wake-up event is reset once the queue is empty.
  std::unique_ptr<gen1::CEventRec> TakeRecord();
  // A record of the class's own, behind what the callback object queued.
  void Append(std::unique_ptr<gen1::CEventRec> record);
  // Every record deleted.
  void ClearQueue();

 private:
  gen1::CPODriver po_{kSoifNames};
  platform::com::Ref<gen1::CDllFromPO> sink_;
  gen1::CPORecordQueue queue_;
  std::mutex queue_mu_;
  std::unique_ptr<platform::sync::Event> queue_event_;
  std::atomic<int32_t> connection_number_{0};
};

// One remote message of a class's statistics and what its answer is used as.
struct RemoteItem {
  enum class Use { kModelAndSerial, kFirmware, kInterface, kManufacturer };
  int Digit;         // the message number
  int32_t Property;  // the Port Object's string property that holds the answer
  Use As;
  std::string_view Name;  // a manufacturer-specific statistic's name
};

class CadnoStatistics {
 public:
  // `category` is the DeviceCategory; `items` the messages asked, in order (borrowed).
  CadnoStatistics(std::string_view category, std::span<const RemoteItem> items);

  // One request on slot 0 through `po`, one at a time across the processes: the answer text,
  // "No Data" when the Port Object holds less than 7 characters for it.
  std::string RequestRemoteMessage(gen1::CPODriver& po, LineObjects& line, int digit, int32_t property);
  // Asks every message and builds the document for `names` (empty, "U_", "M_" or a list),
  // writing the values under `device_key`\Stat. One collection at a time.
  BStr Collect(gen1::CPODriver& po, LineObjects& line, const BStr& names, const std::string& device_key);

  // The last answers kept: the model and serial text and the firmware text.
  std::string ModelAndSerial() const;
  std::string Firmware() const;

 private:
  const std::string_view category_;
  const std::span<const RemoteItem> items_;
  std::mutex collect_mu_;
  mutable std::mutex answers_mu_;
  std::string model_and_serial_, firmware_;
};

// The statistics thread: every minute it reads StatsUpdateMinutes from the device key and, while
// `idle` holds, every that many minutes runs `refresh` on its own driver. One per device object:
// a Start while it runs keeps the running thread.
class StatisticsThread {
 public:
  using Refresh = std::function<void(gen1::CPODriver& po)>;
  StatisticsThread() = default;
  ~StatisticsThread() { Stop(); }
  StatisticsThread(const StatisticsThread&) = delete;
  StatisticsThread& operator=(const StatisticsThread&) = delete;

  // True when the thread runs (now started, or still running); false when it cannot be made.
  bool Start(const gen1::CPODriver& main, std::string device_key, std::function<bool()> idle, Refresh refresh);
  void Stop();
  bool Running() const { return thread_.Running(); }

 private:
  void Run(gen1::CPODriver& po);

  gen1::CPOThread thread_;
  std::unique_ptr<platform::sync::Event> stop_;
  std::string device_key_;
  std::function<bool()> idle_;
  Refresh refresh_;
};

}  // namespace opos::tqcadnoso
