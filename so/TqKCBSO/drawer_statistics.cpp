// The drawer's statistics document and the saver that writes it while the drawer is claimed.
#include <array>
#include <cstdio>

#include "framework/gen1/core/so_module.h"
#include "framework/gen1/ras/serial_interface.h"
#include "framework/gen1/trace/statistics_xml.h"
#include "opos/opos.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "so/TqKCBSO/drawer.h"

namespace opos::tqkcbso {

namespace reg = platform::registry;
namespace g1 = opos::gen1;

namespace {

constexpr uint32_t kSaverPeriodMs = 60000;

}  // namespace

int32_t CCashDrawerBase::RetrieveStatistics(BStr* statistics) {
  BStr request = statistics ? *statistics : BStr();
  return SetResultCode(BuildStatistics(request, statistics));
}

int32_t CCashDrawerBase::BuildStatistics(const BStr& request, BStr* out) {
  std::lock_guard lk(stats_lock_);
  if (!opened_ && !closing_) return kClosed;
  if (!link_) return kClosed;
  if (ClaimedElsewhere()) return kClaimed;
  std::string install = "N/A";
  {
    reg::CRegUty key;
    if (key.Open(reg::local_machine(), device_key_, reg::kKeyRead) == 0) {
      auto v = key.ReadString("InstallDate");
      if (v && !v->empty()) install = *v;
    }
  }
  std::string port = settings_.Port;
  if (port.rfind("\\\\.\\", 0) == 0) port.erase(0, 4);
  const std::string interface = g1::GetSerialInterfaceName(port);
  char firmware[16];
  std::snprintf(firmware, sizeof firmware, "%4X", static_cast<unsigned>(link_->shared().firmware_version()));
  std::array<char, 1024> names{};
  g1::CopyBstrToChars(request, names.data(), 511);
  const std::string statistics = "HoursPoweredCount,N/A,CommunicationErrorCount,N/A,DrawerGoodOpenCount," +
                                 std::to_string(static_cast<uint32_t>(good_open_count_.load())) +
                                 ",DrawerFailedOpenCount," +
                                 std::to_string(static_cast<uint32_t>(failed_open_count_.load())) + ",";
  const std::string equipment =
      std::string("1.10,CashDrawer,Talmaro,N/A,N/A,N/A,") + firmware + "," + interface + "," + install + ",";
  BStr document = g1::BuildStatisticsXml(names.data(), statistics, "", equipment, device_key_);
  if (out) *out = std::move(document);
  return kSuccess;
}

void CCashDrawerBase::StartSaver() {
  std::lock_guard lk(saver_lock_);
  if (saver_) return;
  ObjectOpener open;
  open.event(saver_stop_, "");
  if (open.error != 0) return;
  saver_ = std::make_unique<platform::thread::Thread>([this] { return SaverMain(); });
  saver_->resume();
}

void CCashDrawerBase::StopSaver() {
  std::lock_guard lk(saver_lock_);
  if (!saver_) return;
  saver_stop_->set();
  g1::StopWorkerThread(saver_);
  saver_stop_.reset();
}

uint32_t CCashDrawerBase::SaverMain() {
  int32_t minutes = 0;
  while (!saver_stop_->wait(kSaverPeriodMs).acquired()) {
    int32_t every = 0;
    {
      reg::CRegUty key;
      if (key.Open(reg::local_machine(), device_key_, reg::kKeyRead) == 0) every = key.ReadLong("StatsUpdateMinutes");
    }
    const int32_t state = state_;
    if (every == 0) {
      minutes = 0;
      continue;
    }
    if (state != kStateIdle) continue;
    if (++minutes >= every) {
      BStr none;
      BuildStatistics(none, nullptr);
      minutes = 0;
    }
  }
  return 0;
}

}  // namespace opos::tqkcbso
