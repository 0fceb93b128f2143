#include "so/common/wedge_keyboard/kbd_statistics.h"

#include <array>
#include <cstdio>

#include "framework/gen1/core/so_module.h"
#include "framework/gen1/trace/statistics_xml.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"

namespace opos::tqkbdcmd {

namespace {

std::string Format3(uint32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%3.3u", n);
  return buf;
}

}  // namespace

platform::com::BStr KeyboardStatistics(const platform::com::BStr* request, std::string_view device_category,
                                       uint32_t keyboard_type, uint32_t firmware_version,
                                       const std::string& device_key) {
  std::string install = "N/A";
  {
    platform::registry::CRegUty key;
    if (key.Open(platform::registry::local_machine(), device_key, platform::registry::kKeyRead) == 0) {
      auto v = key.ReadString("InstallDate");
      if (v && !v->empty()) install = *v;
    }
  }
  // Names beyond 1020 characters are cut off; the copy always ends in a zero.
  std::array<char, 1024> names{};
  if (request) gen1::CopyBstrToChars(*request, names.data(), 511);
  const std::string equipment = "1.10," + std::string(device_category) + ",Talmaro,Type-" + Format3(keyboard_type) +
                                ",N/A,N/A," + Format3(firmware_version) + ",PS/2," + install;
  return gen1::BuildStatisticsXml(names.data(), "HoursPoweredCount,N/A,CommunicationErrorCount,N/A", "", equipment,
                                  device_key);
}

}  // namespace opos::tqkbdcmd
