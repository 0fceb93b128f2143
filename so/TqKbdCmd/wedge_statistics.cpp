#include "so/TqKbdCmd/wedge_statistics.h"

#include <array>
#include <cstdio>

#include "framework/gen1/core/so_module.h"
#include "framework/gen1/trace/statistics_xml.h"
#include "platform/registry/reg_uty.h"

namespace opos::tqkbdcmd {

namespace {

std::string Format3(uint32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%3.3u", n);
  return buf;
}

}  // namespace

void RetrieveWedgeStatistics(platform::com::BStr* statistics, std::string_view device_category, uint32_t fw_major,
                             uint32_t fw_minor, const std::string& device_key) {
  std::string install = "N/A";
  {
    platform::registry::CRegUty key;
    if (key.Open(platform::registry::local_machine(), device_key, platform::registry::kKeyRead) == 0) {
      auto v = key.ReadString("InstallDate");
      if (v && !v->empty()) install = *v;
    }
  }
  std::array<char, 1024> request{};
  if (statistics) gen1::CopyBstrToChars(*statistics, request.data(), 511);
  const std::string equipment = "1.10," + std::string(device_category) + ",Talmaro,Type-" + Format3(fw_major) +
                                ",N/A,N/A," + Format3(fw_minor) + ",PS/2," + install;
  platform::com::BStr document = gen1::BuildStatisticsXml(
      request.data(), "HoursPoweredCount,N/A,CommunicationErrorCount,N/A", "", equipment, device_key);
  if (statistics) *statistics = std::move(document);
}

}  // namespace opos::tqkbdcmd
