// The two cash drawers of the control board: CCashDrawer (drawer 1) and CCashDrawer2 (drawer 2)
// differ only by the drawer index, so both are CCashDrawerBase.
//
// Each device object carries its own board link: the port owner among all open instances writes the open
// command and reads the drawer flags, publishes them in the shared section and wakes the others,
// whose input threads take the new flags over (TakeOver) and report them as status updates.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "framework/gen1/core/device.h"
#include "opos/cash_drawer.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqKCBSO/kcb_link.h"
#include "so/TqKCBSO/kcb_messages.h"

namespace opos::tqkcbso {

using platform::com::BStr;

inline constexpr const char* kDrawerDeviceName1 = "Talmaro KCB Cash Drawer 1";
inline constexpr const char* kDrawerDeviceName2 = "Talmaro KCB Cash Drawer 2";

// The automation class of both drawers; the drawer index is the only difference.
class CCashDrawerBase : public gen1::CDevice {
 public:
  static constexpr int32_t kServiceObjectVersion = 1010001;

  ~CCashDrawerBase() override;

  int DrawerIndex() const { return drawer_index_; }

  // --- Dispatch members of the class's own.
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t CloseService();
  int32_t ClaimDevice(int32_t timeout);
  int32_t ReleaseDevice();
  int32_t CheckHealth(int32_t level);
  int32_t OpenDrawer();
  int32_t WaitForDrawerClose(int32_t beep_timeout, int32_t frequency, int32_t duration, int32_t delay);
  int32_t RetrieveStatistics(BStr* statistics);

 protected:
  CCashDrawerBase(int drawer_index, const char* device_name);
  const platform::com::DispatchMap& dispatch_map() const override;
  int32_t SetDeviceEnabled(bool on) override;
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override;
  // An index the drawer does not know leaves the result code as it was.
  std::optional<int32_t> SetClassPropertyNumber(int32_t, int32_t) override { return std::nullopt; }

 private:
  // Pieces of the methods.
  uint32_t SendOpen();
  uint32_t ExternalCheck();
  // Drawer states reach the application only while the drawer is enabled.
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

  // The drawer's open flag in the shared section, by drawer index.
  static constexpr Shared32 kOpenFlags[2] = {Shared32::Drawer1Open, Shared32::Drawer2Open};

  const int drawer_index_;

  // Settings (OpenService).
  KcbSettings settings_;
  int execute_mode_ = 1;
  uint32_t open_drawer_timeout_ = 3000;
  int32_t language_ = 1;

  // The board.
  std::unique_ptr<KcbLink> link_;
  std::unique_ptr<KcbMessages> messages_;

  // Kernel objects.
  std::unique_ptr<platform::sync::Event> power_fail_, drawer_opened_, drawer_closed_;
  std::unique_ptr<platform::sync::Mutex> ras_watched_;
  std::unique_ptr<platform::sync::Event> ras_open_event_;

  // Properties of the class's own.
  std::atomic<int32_t> cap_status_{0};
  std::atomic<int32_t> drawer_opened_flag_{0};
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
