#include "so/TqVFDSO/vfd_settings.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "opos/line_display.h"

namespace opos::tqvfdso {

bool VfdSettings::Allowed(int32_t character_set) const {
  return character_set >= 0 && std::binary_search(AllowedCharacterSets.begin(), AllowedCharacterSets.end(),
                                                  static_cast<uint32_t>(character_set));
}

VfdSettings ReadVfdSettings(const platform::registry::CRegUty& key, uint32_t ansi_code_page) {
  VfdSettings s;
  if (auto v = key.ReadString("Port")) s.Port = *v;
  if (auto v = key.ReadString("Port_Initialize_String")) s.Port_Initialize_String = *v;
  s.ResponseMode = key.ReadBool("ResponseMode");
  // A negative number of windows means none.
  s.MaxWindows = std::max(key.ReadLong("MaxWindows"), 0);
  const int32_t limit = key.ReadLong("ActiveMarqueeWindowsLimit");
  s.ActiveMarqueeWindowsLimit = limit == 0 ? s.MaxWindows : limit;
  const auto at_least_10 = [&](std::string_view name) {
    const int32_t v = key.ReadLong(name);
    return v <= 10 ? 10u : static_cast<uint32_t>(v);
  };
  s.MarqueeRefreshInterval = at_least_10("MarqueeRefreshInterval");
  s.CTSWaitTimeout = at_least_10("CTSWaitTimeout");
  s.CTSWaitRetryCount = key.ReadLong("CTSWaitRetryCount");
  if (s.CTSWaitRetryCount < 1) s.CTSWaitRetryCount = 20;
  if (auto v = key.ReadString("CharacterSetList")) s.CharacterSetList = *v;
  platform::registry::CRegUty::ParseNumberList(s.CharacterSetList, s.AllowedCharacterSets);
  s.DeviceRows = key.ReadLong("DeviceRows");
  if (s.DeviceRows < 1) s.DeviceRows = 2;
  s.DeviceColumns = key.ReadLong("DeviceColumns");
  if (s.DeviceColumns < 1) s.DeviceColumns = 20;
  s.DeviceDescriptors = key.ReadLongDefNeg("DeviceDescriptors");
  // The per-descriptor states hold 20 entries: more descriptors cannot be kept.
  if (s.DeviceDescriptors < 0 || s.DeviceDescriptors > kMaxDescriptors) s.DeviceDescriptors = kMaxDescriptors;
  s.ConfiguredCharacterSet =
      common::ConfiguredCharacterSet(key.ReadLong("CharacterSet"), ansi_code_page, s.AllowedCharacterSets);
  const std::optional<std::string> cap = key.ReadString("CapCharacterSet");
  s.CapCharacterSet = common::CapCharacterSetFrom(cap ? &*cap : nullptr, s.ConfiguredCharacterSet);
  s.Trace_Enable = key.ReadBoolDefTrue("Trace_Enable");
  s.Trace_Tick = key.ReadBoolDefTrue("Trace_Tick");
  if (auto v = key.ReadString("ErrorDisconnected")) s.ErrorDisconnected = *v;
  return s;
}

}  // namespace opos::tqvfdso
