// The two cash drawers of the control board. CDrawerCore holds all state and behaviour of one
// opened drawer device; CCashDrawer (drawer 1) and CCashDrawer2 (drawer 2) are thin automation
// classes around it that differ only by the drawer index.
//
// The core carries its own board link: the port owner among all open instances writes the open
// command and reads the drawer flags, publishes them in the shared section and wakes the others,
// whose input threads take the new flags over (TakeOver) and report them as status updates.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "framework/gen1/core/dll_to_co.h"
#include "framework/gen1/core/event_queue.h"
#include "framework/gen1/ras/tq_ras.h"
#include "framework/gen1/trace/tq_trace.h"
#include "opos/cash_drawer.h"
#include "platform/com/automation.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqKCBSO/kcb_link.h"
#include "so/TqKCBSO/kcb_messages.h"

namespace opos::tqkcbso {

using platform::com::BStr;

inline constexpr const char* kDrawerDeviceName1 = "Talmaro KCB Cash Drawer 1";
inline constexpr const char* kDrawerDeviceName2 = "Talmaro KCB Cash Drawer 2";

class CDrawerCore final : public gen1::CEventQueue::Owner {
 public:
  static constexpr int32_t kServiceObjectVersion = 1010001;

  explicit CDrawerCore(int drawer_index);
  ~CDrawerCore() override;
  CDrawerCore(const CDrawerCore&) = delete;
  CDrawerCore& operator=(const CDrawerCore&) = delete;

  void SetDrawerIndex(int index) { drawer_index_ = index; }
  int DrawerIndex() const { return drawer_index_; }
  void SetDeviceName(std::string name) { device_name_text_ = std::move(name); }
  bool IsOpened() const { return opened_; }

  // --- Dispatch members.
  int32_t GetPropertyNumber(int32_t index);
  void SetPropertyNumber(int32_t index, int32_t value);
  BStr GetPropertyString(int32_t index);
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t CloseService();
  int32_t ClaimDevice(int32_t timeout);
  int32_t ReleaseDevice();
  int32_t CheckHealth(int32_t level);
  int32_t DirectIO(int32_t command, int32_t* data, BStr* string);
  int32_t COFreezeEvents(bool freeze);
  int32_t OpenDrawer();
  int32_t WaitForDrawerClose(int32_t beep_timeout, int32_t frequency, int32_t duration, int32_t delay);
  int32_t RetrieveStatistics(BStr* statistics);
  int32_t SetResultCode(int32_t rc) { return result_code_ = rc; }

  // --- The event queue's questions: records are delivered from open to close while enabled.
  bool IsClaimed() const override { return opened_; }
  bool HasDataEvents() const override { return false; }
  bool IsDeviceEnabled() const override { return device_enabled_; }

 private:
  // Pieces of the methods.
  void SetDeviceEnabled(int32_t value);
  bool ClaimedElsewhere();
  uint32_t SendOpen();
  uint32_t ExternalCheck();
  void QueueStatus(int32_t status);
  void Report(uint32_t id, uint16_t level, const std::string& step, std::string data = {});
  std::string Step(const char* english, const char* japanese_utf8) const;
  int32_t BuildStatistics(const BStr& request, BStr* out);
  void LoadOpenCounts();
  void Teardown();
  void StartSaver();
  void StopSaver();

  // The link's call-backs.
  void TakeOver();
  void DumpSwitch();

  // Threads.
  uint32_t PowerWatchMain();
  uint32_t RasMain();
  uint32_t SaverMain();

  int drawer_index_;
  std::string device_name_text_;

  // Settings (OpenService).
  std::string device_class_, device_name_, device_key_;
  KcbSettings settings_;
  int execute_mode_ = 1;
  uint32_t open_drawer_timeout_ = 3000;
  int32_t language_ = 1;

  // Framework pieces.
  gen1::CDllToCO co_;
  gen1::CEventQueue queue_{*this, co_};
  gen1::CTqRAS ras_;
  gen1::CTqTrace trace_;
  int32_t trace_id_ = -2;

  // The board.
  std::unique_ptr<KcbLink> link_;
  std::unique_ptr<KcbMessages> messages_;

  // Kernel objects.
  std::unique_ptr<platform::sync::Claim> claim_;
  std::unique_ptr<platform::sync::Event> power_fail_, drawer_opened_, drawer_closed_;
  std::unique_ptr<platform::sync::Mutex> ras_watched_;
  std::unique_ptr<platform::sync::Event> ras_open_event_;

  // Properties.
  std::atomic<bool> opened_{false}, closing_{false}, claimed_{false}, device_enabled_{false};
  std::atomic<int32_t> result_code_{101}, result_code_extended_{0};
  std::atomic<int32_t> binary_conversion_{0}, power_notify_{0}, power_state_{2000}, cap_status_{0};
  std::atomic<int32_t> drawer_opened_flag_{0};
  std::mutex state_lock_;
  int32_t state_ = 1;
  std::mutex health_lock_;
  std::string check_health_text_;
  std::atomic<int32_t> good_open_count_{0}, failed_open_count_{0};
  std::atomic<bool> waiting_{false};

  // Power-fail watch thread.
  std::mutex power_watch_lock_;
  bool power_watch_stop_ = false;
  std::unique_ptr<platform::sync::Event> power_watch_wake_;
  std::unique_ptr<platform::thread::Thread> power_watch_;

  // RAS update thread and the watcher role of this drawer's counter.
  std::mutex ras_lock_;
  bool ras_stop_ = false;
  RasWatcher ras_watcher_;
  std::unique_ptr<platform::sync::Event> ras_stop_event_;
  std::unique_ptr<platform::thread::Thread> ras_thread_;

  // Statistics: one document at a time per device object; the saver runs while claimed.
  std::mutex stats_lock_;
  std::mutex saver_lock_;
  std::unique_ptr<platform::sync::Event> saver_stop_;
  std::unique_ptr<platform::thread::Thread> saver_;
};

// The automation class of both drawers; the drawer index is the only difference.
class CCashDrawerBase : public platform::com::AutomationObject {
 public:
  ~CCashDrawerBase() override;

  int32_t GetPropertyNumber(int32_t index) { return core_->GetPropertyNumber(index); }
  void SetPropertyNumber(int32_t index, int32_t value) { core_->SetPropertyNumber(index, value); }
  BStr GetPropertyString(int32_t index) { return core_->GetPropertyString(index); }
  void SetPropertyString(int32_t, const BStr&) {}
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t CloseService() { return core_->CloseService(); }
  int32_t ClaimDevice(int32_t timeout) { return core_->ClaimDevice(timeout); }
  int32_t ReleaseDevice() { return core_->ReleaseDevice(); }
  int32_t CheckHealth(int32_t level) { return core_->CheckHealth(level); }
  int32_t DirectIO(int32_t command, int32_t* data, BStr* string) { return core_->DirectIO(command, data, string); }
  int32_t COFreezeEvents(bool freeze) { return core_->COFreezeEvents(freeze); }
  int32_t OpenDrawer() { return core_->OpenDrawer(); }
  int32_t WaitForDrawerClose(int32_t beep_timeout, int32_t frequency, int32_t duration, int32_t delay) {
    return core_->WaitForDrawerClose(beep_timeout, frequency, duration, delay);
  }
  int32_t CompareFirmwareVersion(const BStr&, int32_t*) { return core_->SetResultCode(106); }
  int32_t ResetStatistics(const BStr&) { return core_->SetResultCode(106); }
  int32_t RetrieveStatistics(BStr* statistics) { return core_->RetrieveStatistics(statistics); }
  int32_t UpdateFirmware(const BStr&) { return core_->SetResultCode(106); }
  int32_t UpdateStatistics(const BStr&) { return core_->SetResultCode(106); }

 protected:
  CCashDrawerBase(int drawer_index, const char* device_name);
  const platform::com::DispatchMap& dispatch_map() const override;

 private:
  int drawer_index_;
  std::unique_ptr<CDrawerCore> core_;
};

// "OPOS.CashDrawer.TqKCBSO.CashDrawer.1": drawer 1.
class CCashDrawer final : public CCashDrawerBase {
 public:
  CCashDrawer() : CCashDrawerBase(0, kDrawerDeviceName1) {}
};

// "OPOS.CashDrawer.TqKCBSO.CashDrawer.2": drawer 2.
class CCashDrawer2 final : public CCashDrawerBase {
 public:
  CCashDrawer2() : CCashDrawerBase(1, kDrawerDeviceName2) {}
};

}  // namespace opos::tqkcbso
