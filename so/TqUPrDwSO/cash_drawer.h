// CCashDrawer: the CashDrawer of TqUPrDwSO, one drawer on the drawer connector of the receipt
// printer. The device object never touches a port: the printer Port Object (TqUPrt1PO) owns the
// printer's link, and the object reaches its drawer through a connection of its own (kind 3 for
// drawer 1, kind 4 for drawer 2) and the port engine's named events.
//
// The route of a drawer's state, from the printer to the application:
//   1. The printer's automatic status carries the drawer sensor; the Port Object's engine keeps it
//      in "RurIvuPO_DR1Status_" + port (set = open) and pulses "RurIvuPO_DR1Change_" + port.
//      Both drawers of a printer read that one sensor.
//   2. The object's Port Object thread sleeps until one of the events it watches changes from what
//      it last read (the drawer sensor, the printer lost, busy, its line, the power-fail event),
//      a completion waits on the connection event or the callback sink queued a record. It then
//      takes DrawerOpened from the sensor, queues a StatusUpdate (1 open, 0 closed) while the
//      device is enabled, follows PowerState, and wakes WaitForDrawerClose when the drawer closed.
//   3. The event queue's delivery thread hands each StatusUpdate and DirectIO record to CDllToCO
//      while the device is enabled and not frozen; CDllToCO calls the Control Object on the thread
//      that opened the device.
// A pulse goes the other way: OpenDrawer takes "RurIvuPO_DrwReq_" + port (shared by both drawers
// of a printer, in every process), asks the Port Object for OpenDrawer(0) and waits until the
// sensor reads open, the completion reports a failure, or the printer is lost.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "framework/gen1/po/po_thread.h"
#include "framework/gen1/ras/conv_uty.h"
#include "framework/gen1/ras/tq_ras.h"
#include "framework/gen2/event/event.h"
#include "framework/gen2/stat/dev_stat.h"
#include "framework/gen2/trace/tq_trace.h"
#include "platform/com/automation.h"
#include "platform/sync/sync.h"
#include "so/common/printer_po/printer_po.h"

namespace opos::tquprdwso {

using platform::com::BStr;

inline constexpr const char* kProgId = "OPOS.CashDrawer.TqUPrDwSO.1";
inline constexpr const char* kSinkProgId = "OPOS.ServiceObject.TqUPrDwSO.POIF.1";
inline constexpr const char* kEventSource = "TqUPrDwSO";
inline constexpr int32_t kServiceObjectVersion = 1009001;
// ControlObjectVersion, SODirectIO, SOStatusUpdate, SOProcessID.
inline constexpr int32_t kEventMask = 0x65;
// How long enabling waits for a lost printer to come back.
inline constexpr uint32_t kPrinterWaitMs = 5500;

// The device key's values after their defaults and ranges.
struct DrawerSettings {
  std::string Port = "\\\\.\\COM33";
  std::string PortInitializeString = "19200,N,8,1";
  std::string Model = "KPS9DPR_DR";
  int32_t OpenDrawerTimeout = 3000;
  int32_t PeekInterval = 250;
  bool CapStatus = false;
  bool CapOffline = false;
  int32_t DrawerNo = 1;
  int32_t OnTimer = 100;
  int32_t OffTimer = 400;
  bool TraceEnable = true;
  bool TraceSeparate = false;
  bool TraceTick = false;
  bool ErrorDisconnected = false;
};

class CCashDrawer final : public platform::com::AutomationObject, public gen2::CEventQueue::Owner {
 public:
  CCashDrawer();
  ~CCashDrawer() override;

  // --- Dispatch members, in dispatch-map order.
  int32_t GetPropertyNumber(int32_t index);
  void SetPropertyNumber(int32_t index, int32_t value);
  BStr GetPropertyString(int32_t index);
  void SetPropertyString(int32_t index, const BStr& value);
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t CloseService();
  int32_t ClaimDevice(int32_t timeout);
  int32_t ReleaseDevice();
  int32_t CheckHealth(int32_t level);
  int32_t DirectIO(int32_t command, int32_t* data, BStr* text);
  int32_t COFreezeEvents(bool freeze);
  int32_t OpenDrawer();
  int32_t WaitForDrawerClose(int32_t beep_timeout, int32_t frequency, int32_t duration, int32_t delay);
  int32_t GetOpenResult() const { return open_result_; }
  int32_t ResetStatistics(const BStr& names);
  int32_t RetrieveStatistics(BStr* statistics);
  int32_t UpdateStatistics(const BStr& list);
  int32_t CompareFirmwareVersion(const BStr& file, int32_t* result);
  int32_t UpdateFirmware(const BStr& file);

  // --- The event queue's questions: direct-I/O and status updates, held while disabled.
  bool IsClaimed() const override { return opened_; }
  bool HasDataEvents() const override { return false; }
  bool IsDeviceEnabled() const override { return enabled_; }

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;

 private:
  // --- Opening and closing (cash_drawer.cpp).
  int32_t set(int32_t rc, int32_t extended = 0) {
    extended_ = extended;
    return result_ = rc;
  }
  int32_t FailOpen(int32_t open_result, int32_t rc);
  bool CreateObjects();
  void CloseObjects();
  void CloseTrace();
  // CloseService's steps once no delivery holds it back.
  int32_t CloseNow();
  int32_t SetDeviceEnabled(int32_t value);
  int32_t SetPowerNotify(int32_t value);
  // 0 ready, else the code (stored): not opened 101, claimed elsewhere 102, disabled 105, the
  // printer's line gone with ErrorDisconnected 107.
  int32_t CheckReady();
  bool IsClaimedElsewhere();
  int32_t ChangeStatistics(int32_t kind, const BStr& list);

  // --- The Port Object thread, the drawer methods and their reports (drawer_threads.cpp).
  void PortObjectThread(gen1::CPODriver& po);
  void FollowPowerState();
  void ReadDrawer();
  void TakeCompletion(gen1::CPODriver& po);
  void PassRecords();
  void ReportFailure(int32_t code, int32_t extended, const int32_t* data, const std::string* insertion);
  // An insertion text in the column of the language, in the ANSI code page.
  std::string Text(const char* english, const char* japanese_utf8) const;

  int32_t MethodTrace() const { return method_trace_; }

  // Identity and settings.
  std::string class_, name_, key_path_;
  DrawerSettings settings_;
  int32_t language_ = 1;  // 0 Japanese (ANSI code page 932), 1 English
  int32_t kind_ = common::kPrinterKindDrawer1;

  // Properties.
  std::atomic<int32_t> result_{101}, extended_{0};
  std::atomic<int32_t> open_result_{0};
  std::atomic<bool> opened_{false}, closing_{false}, claimed_{false}, enabled_{false};
  std::atomic<int32_t> power_notify_{0}, power_state_{2000};
  std::atomic<int32_t> cap_status_{1};
  std::atomic<int32_t> drawer_opened_{0};
  std::atomic<bool> last_reading_{false};
  std::atomic<bool> waiting_for_close_{false};
  std::mutex reading_lock_;  // one reading of the sensor at a time
  std::atomic<int32_t> binary_conversion_{0};
  std::string check_health_text_;
  std::mutex enabled_lock_;  // DeviceEnabled with PowerState

  // The completion of the last pulse, stored by the Port Object thread before it sets the
  // open-result event.
  std::atomic<int32_t> completion_result_{0}, completion_extended_{0};

  // Framework pieces.
  gen2::CTqTrace trace_;
  int32_t method_trace_ = gen2::kTraceNone, event_trace_ = gen2::kTraceNone;
  gen1::CTqRAS ras_;
  gen2::CDevStat stat_;
  gen1::CConvUty conv_;
  gen2::CDllToCO co_{gen2::kCloseRule};
  gen2::CEventQueue queue_{*this, co_};

  // The Port Object connection and its thread.
  common::PrinterPoLink link_;
  gen1::CPOThread po_thread_;

  // Kernel objects made by OpenService.
  common::PrinterPortEvents port_;
  std::unique_ptr<platform::sync::Event> drawer_status_, drawer_change_, connection_event_, open_result_event_,
      drawer_closed_;
  std::unique_ptr<platform::sync::Event> po_stop_;  // set once, by CloseNow: the Port Object thread ends
  std::unique_ptr<platform::sync::Mutex> request_;
  std::unique_ptr<platform::sync::Claim> claim_;
};

}  // namespace opos::tquprdwso
