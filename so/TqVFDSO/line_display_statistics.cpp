// The display's UnifiedPOS statistics: its identity and power-on time asked from the display,
// how its port is attached, and the document built from them, whose values also go into the
// device key's Stat subkey. A thread refreshes them every StatsUpdateMinutes while the display
// is idle.
#include <array>
#include <cstdlib>
#include <string>

#include "framework/gen1/core/so_module.h"
#include "framework/gen1/ras/serial_interface.h"
#include "framework/gen1/trace/statistics_xml.h"
#include "opos/opos.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "so/TqVFDSO/line_display.h"

namespace opos::tqvfdso {

namespace reg = platform::registry;
namespace g1 = opos::gen1;

namespace {

constexpr uint32_t kMinuteMs = 60000;

// An item of the equipment list: an answer that would break the comma-separated list, or an
// empty one, is no usable answer.
std::string Item(const std::string& text) {
  return text.empty() || text.find(',') != std::string::npos ? std::string("N/A") : text;
}

}  // namespace

int32_t CLineDisplay::RetrieveStatistics(BStr* statistics) {
  const BStr request = statistics ? *statistics : BStr();
  return SetResultCode(RefreshStatistics(request, statistics));
}

int32_t CLineDisplay::RefreshStatistics(const BStr& request, BStr* out) {
  std::lock_guard lk(stats_lock_);
  if (!opened_) return kClosed;
  if (!claimed_) return kNotClaimed;
  std::string install = "N/A";
  {
    reg::CRegUty key;
    if (key.Open(reg::local_machine(), device_key_, reg::kKeyRead) == 0) {
      const auto v = key.ReadString("InstallDate");
      if (v && !v->empty()) install = *v;
    }
  }
  const std::string date = Item(QueryDeviceInfo(kCmdManufactureDate).text);
  const std::string serial = Item(QueryDeviceInfo(kCmdSerialNumber).text);
  const std::string model = Item(QueryDeviceInfo(kCmdModel).text);
  const std::string firmware = Item(QueryDeviceInfo(kCmdFirmware).text);
  // The display counts its power-on time in half hours: the first six characters, as atol reads them.
  const std::string on_time = QueryDeviceInfo(kCmdPowerOnTime).text.substr(0, 6);
  const long hours = std::atol(on_time.c_str()) / 2;
  const std::string interface = g1::GetSerialInterfaceName(settings_.Port);
  std::array<char, 1024> names{};
  g1::CopyBstrToChars(request, names.data(), 511);
  const std::string unified = "HoursPoweredCount," + std::to_string(hours) + ",CommunicationErrorCount,N/A,";
  const std::string equipment = "1.10,LineDisplay,Talmaro," + model + "," + serial + "," + date + "," + firmware + "," +
                                interface + "," + install + ",";
  BStr document = g1::BuildStatisticsXml(names.data(), unified, "", equipment, device_key_);
  if (out) *out = std::move(document);
  return kSuccess;
}

void CLineDisplay::StartStatisticsThread() {
  std::lock_guard lk(stats_thread_lock_);
  // One thread however often the display is claimed; it runs until CloseService.
  if (stats_thread_) return;
  stats_stop_ = g1::NewUnnamedEvent();
  if (!stats_stop_) return;
  stats_thread_ = std::make_unique<platform::thread::Thread>([this] { return StatisticsMain(); });
  stats_thread_->resume();
}

void CLineDisplay::StopStatisticsThread() {
  std::lock_guard lk(stats_thread_lock_);
  if (!stats_thread_) return;
  stats_stop_->set();
  g1::StopWorkerThread(stats_thread_);
  stats_stop_.reset();
}

uint32_t CLineDisplay::StatisticsMain() {
  int32_t minutes = 0;
  for (;;) {
    const bool stopped = stats_stop_->wait(kMinuteMs).acquired();
    int32_t every = 0;
    {
      reg::CRegUty key;
      if (key.Open(reg::local_machine(), device_key_, reg::kKeyRead) == 0) every = key.ReadLong("StatsUpdateMinutes");
    }
    if (stopped) return 0;
    if (state_ != kStateIdle) continue;
    if (every == 0) {
      minutes = 0;
    } else if (++minutes >= every) {
      BStr none;
      RefreshStatistics(none, nullptr);
      minutes = 0;
    }
  }
}

}  // namespace opos::tqvfdso
