// What the five remote-keyboard device classes share below their common class (rkbd_device.h):
// their settings, the cross-process objects the Port Object and the power Service Objects signal,
// the claim wait, the power gate of enabling, the hardware-information requests, the statistics
// document, the worker threads that call the Port Object on a driver of their own (the saver
// among them), and the event-log report of a failed Port Object call. Each device object holds
// its own copies; only the statistics-document lock and the request mutex are shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/gen1/po/po_driver.h"
#include "framework/gen1/po/po_thread.h"
#include "framework/gen1/ras/tq_ras.h"
#include "opos/opos.h"
#include "platform/com/variant.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

namespace opos::tqrkbdso {

inline constexpr const char* kEventSource = "TqRKbdSO";
inline constexpr const char* kPortObjectProgId = "OPOS.PortObject.TqRKbdPO.SOIF.1";
inline constexpr const char* kTcoMessageEventName = "Tq61KB TCO Message Event";
inline constexpr const char* kTcoRequestMutexName = "61 Keyboard TCO Request";

// Settings of one device key.
struct RKbdSettings {
  std::string Port = "COM7";
  std::string PortInitializeString = "9600,N,8,1";
  int32_t CommandTimeout = 3000;
  int32_t PeekInterval = 100;
  std::string Model;
  bool TraceEnable = true;
  bool TraceSeparate = false;
  bool TraceTick = false;
};

// The allowed PeekInterval range of a class and what replaces a value outside it.
struct PeekRange {
  int32_t low, high, fallback;
};

// "SOFTWARE\OLEforRetail\ServiceOPOS\<class>\<device>".
std::string DeviceKeyPath(std::string_view device_class, std::string_view device_name);
// 0, or 109 when the device key is missing. `model_default` stands for a missing Model.
int32_t ReadSettings(const std::string& key_path, std::string_view model_default, PeekRange peek, RKbdSettings& out);
// The model code of the Keylock and the ToneIndicator: 128 "VRX61R", 12 "K6175KB11", else 13.
int32_t ModelCode(std::string_view model);
// 0 under the ANSI code page 932, else 1.
int32_t LanguageIndex();

// The cross-process objects every class opens (created when absent).
struct RKbdObjects {
  std::unique_ptr<platform::sync::Event> NotExist, Busy, CTS, PowerFail, TcoMessage;
  std::unique_ptr<platform::sync::Mutex> TcoRequest;
  // How long a hardware-information request waits for the requests of other device objects
  // (Command_Timeout): a holder that hangs must not hang every class in every process.
  uint32_t TcoRequestTimeout = platform::sync::kInfinite;
  // The device's Port Object (its main driver), which the keyboard is reached through.
  const gen1::CPODriver* PortObject = nullptr;

  // False (and nothing held) when one cannot be had.
  bool Create(std::string_view port);
  void Close();
  static bool IsSet(const platform::sync::Event* e) {
    return e && const_cast<platform::sync::Event*>(e)->wait(0).acquired();
  }
  // The Port Object's process has ended: the keyboard is out of reach for good.
  bool PortObjectGone() const { return PortObject && PortObject->Disconnected(); }
  // The power fails, the keyboard is absent or out of reach: what the device threads and the
  // gate watch.
  bool KeyboardLost() const { return IsSet(PowerFail.get()) || IsSet(NotExist.get()) || PortObjectGone(); }
  // What a device thread reads of the power rule's events, and waits on to see the power fail or
  // come back: a change of either from that reading.
  struct PowerReading {
    bool power_fail = false, not_exist = false;
    bool lost() const { return power_fail || not_exist; }
  };
  PowerReading ReadPower() const { return {IsSet(PowerFail.get()), IsSet(NotExist.get())}; }
  struct PowerWatch {
    platform::sync::Waitable* objects[2];
  };
  PowerWatch WatchPowerChange(const PowerReading& seen) const {
    return {{&PowerFail->change_from(seen.power_fail), &NotExist->change_from(seen.not_exist)}};
  }
};

// The claim of the claimable classes: 0 (obtained, also from a holder that died), 107 when the
// power-fail event ended the wait, 112 on time-out, 111 when the mutex cannot be had. A claim
// object that `claim` does not hold yet is made here and dropped again when the wait fails; one
// it holds (made when the device opened) stays.
int32_t ClaimMutex(std::unique_ptr<platform::sync::Claim>& claim, std::string_view name,
                   platform::sync::Event* power_fail, int32_t timeout_ms);

// Enabling: true when the device may go on. Fails at once while the power-fail event is set or
// the Port Object is gone; waits (polling every 10 ms) up to 4500 ms while the keyboard is
// absent or the line not ready.
bool PowerGate(const RKbdObjects& objects);
// Waits, looking every 10 ms, up to `limit_ms` for the keyboard to be there with its line ready:
// true then; false when the time passes first, the power-fail event is set or the Port Object
// is gone.
bool WaitForKeyboard(const RKbdObjects& objects, uint32_t limit_ms);

// The hardware-information requests, one at a time across processes. A request that does not
// get its turn within TcoRequestTimeout, or whose Port Object is gone, is not made: its answer
// is "N/A" (" " for index 0).
std::string RequestHardwareNumber(gen1::CPODriver& po, RKbdObjects& objects, int32_t command, int32_t subcommand,
                                  int32_t answer_index);
std::string RequestHardwareText(gen1::CPODriver& po, RKbdObjects& objects, int32_t command, int32_t address,
                                int32_t minimum_length, int32_t answer_index);
// The Port Object's number as decimal text; " " for index 0 or a negative answer.
std::string GetPortObjectNumberText(gen1::CPODriver& po, int32_t index);
// "RS232", "USB" or "Unknown", from HARDWARE\DEVICEMAP\SERIALCOMM.
std::string GetSerialInterfaceName(std::string_view port_name);

// What a class adds to the common statistics.
struct StatisticsInput {
  std::string DeviceClass;
  std::string DeviceKey;
  std::string ClassPairs;         // the class's own statistics, each item followed by a comma
  std::string ManufacturerPairs;  // after LastProgrammingDate, each item followed by a comma
  // Pairs before LastProgrammingDate, each item followed by a comma, asked for between the
  // counter request and the information block (the MSR's).
  std::function<std::string(gen1::CPODriver& po, RKbdObjects& objects)> LeadingManufacturerPairs;
  // LastProgrammingDate when the information block is short.
  std::string NoInformationDate;
};
// The document for `request` (names, wide); the hardware requests go through `po`.
platform::com::BStr BuildStatistics(gen1::CPODriver& po, RKbdObjects& objects, const platform::com::BStr& request,
                                    const StatisticsInput& in);

// Event 0xC00003E9 for a Port Object call that raised: method %3, kind text %4, code as data.
void ReportComError(gen1::CTqRAS& ras, int32_t language, std::string_view method, int32_t kind, int32_t code);
// The exception-kind text of `kind` (1..5) in the language; "" for another kind.
std::string_view ExceptionKindText(int32_t language, int32_t kind);

// A worker thread that calls the Port Object through a driver of its own (the framework's).
using PortObjectThread = gen1::CPOThread;

// The saver thread: every minute re-reads StatsUpdateMinutes and, while `is_idle` holds, every
// that many minutes runs `refresh` on the thread's own driver.
class StatisticsSaver {
 public:
  using Refresh = std::function<void(gen1::CPODriver& po)>;
  StatisticsSaver() = default;
  ~StatisticsSaver() { Stop(); }

  // Starts the thread on `main`'s bindings (stopping one that runs) and returns once it runs;
  // goes on without it when it cannot be made.
  void Start(const gen1::CPODriver& main, std::string device_key, std::function<bool()> is_idle, Refresh refresh);
  void Stop();

 private:
  void Run(gen1::CPODriver& po);

  PortObjectThread thread_;
  std::unique_ptr<platform::sync::Event> stop_;
  std::string device_key_;
  std::function<bool()> is_idle_;
  Refresh refresh_;
};

}  // namespace opos::tqrkbdso
