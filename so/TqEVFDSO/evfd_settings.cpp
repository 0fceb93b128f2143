#include "so/TqEVFDSO/evfd_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace opos::tqevfdso {

namespace {

std::string Trim(std::string s) {
  const auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t from = 0;
  while (from < s.size() && blank(static_cast<unsigned char>(s[from]))) ++from;
  return s.substr(from);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool Listed(const std::vector<uint32_t>& list, int64_t value) {
  return value >= 0 && std::find(list.begin(), list.end(), static_cast<uint32_t>(value)) != list.end();
}

}  // namespace

EvfdSettings ReadSettings(const platform::registry::CRegUty& key, uint32_t oem) {
  using platform::registry::CRegUty;
  EvfdSettings s;
  s.Port = key.ReadString("Port").value_or(s.Port);
  s.PortInitializeString = key.ReadString("Port_Initialize_String").value_or(s.PortInitializeString);
  s.Usb = EqualNoCase(Trim(key.ReadString("PortType").value_or("")), "USB_VCOM");
  s.Blink = key.ReadBool("Blink");
  s.Reverse = key.ReadBool("Reverse");
  s.BlinkReverse = key.ReadBool("BlinkReverse");
  s.MaxWindows = key.ReadLong("MaxWindows");
  s.ActiveMarqueeWindowsLimit = key.ReadLong("ActiveMarqueeWindowsLimit");
  if (s.ActiveMarqueeWindowsLimit == 0) s.ActiveMarqueeWindowsLimit = s.MaxWindows;
  s.MarqueeRefreshInterval = std::max(key.ReadLong("MarqueeRefreshInterval"), 10);
  s.CTSWaitTimeout = std::max(key.ReadLong("CTSWaitTimeout"), 10);
  s.CTSWaitRetryCount = key.ReadLong("CTSWaitRetryCount");
  if (s.CTSWaitRetryCount <= 0) s.CTSWaitRetryCount = 20;
  s.CharacterSetList = key.ReadString("CharacterSetList").value_or(s.CharacterSetList);
  CRegUty::ParseNumberList(s.CharacterSetList, s.CharacterSets);
  s.DeviceRows = key.ReadLong("DeviceRows");
  if (s.DeviceRows < 1) s.DeviceRows = 2;
  s.DeviceColumns = key.ReadLong("DeviceColumns");
  if (s.DeviceColumns < 1) s.DeviceColumns = 20;
  s.DeviceDescriptors = key.ReadLongDefNeg("DeviceDescriptors");
  if (s.DeviceDescriptors < 0 || s.DeviceDescriptors > 20) s.DeviceDescriptors = 20;
  const int32_t character_set = key.ReadLong("CharacterSet");
  if (character_set > 100)
    s.CharacterSet = character_set;
  else
    s.CharacterSet = Listed(s.CharacterSets, oem) ? static_cast<int32_t>(oem) : 101;
  if (const auto cap = key.ReadString("CapCharacterSet")) {
    s.CapCharacterSet = StartsNoCase(*cap, "KANJI") ? 11 : StartsNoCase(*cap, "KANA") ? 10 : 998;
  } else {
    s.CapCharacterSet = s.CharacterSet == 932 ? 10 : 998;
  }
  s.SetSBCS = key.ReadBool("SetSBCS");
  s.SetMBCS = key.ReadBool("SetMBCS");
  s.SetInternational = key.ReadLongDefNeg("SetInternational");
  int64_t minutes = key.ReadLongDefNeg("ScreenSaverInterval");
  if (minutes < 0) minutes = 60;
  if (minutes >= 1440) minutes = 1440;
  s.ScreenSaverMs = minutes * 60000;
  s.ResponseTimeout = key.ReadLong("Response_Timeout");
  if (s.ResponseTimeout <= 100) s.ResponseTimeout = 1000;
  s.RestartType = EqualNoCase(Trim(key.ReadString("RestartType").value_or("NONE")), "PORT_DEPEND") ? 1 : 0;
  s.RestartHardwareID = Trim(key.ReadString("RestartHardwareID").value_or(""));
  if (s.RestartHardwareID.empty()) s.RestartType = 0;
  s.ErrorDisconnected = key.ReadBool("ErrorDisconnected");
  s.TraceEnable = key.ReadBoolDefTrue("Trace_Enable");
  s.TraceTick = key.ReadBool("Trace_Tick");
  s.DSRRestartTimeout = static_cast<uint32_t>(key.ReadLong("DSRRestartTimeout"));
  if (s.DSRRestartTimeout <= 100) s.DSRRestartTimeout = 1000;

  // The character set the display can take.
  if (s.CapCharacterSet == 11) {
    const int32_t cs = s.CharacterSet;
    if (cs != 101 && cs != 932 && cs != 936 && cs != 949 && cs != 950 && cs != 998) s.CharacterSet = 101;
  } else if (s.CapCharacterSet == 998) {
    const bool known = oem == 437 || oem == 850 || oem == 858 || oem == 860 || oem == 863 || oem == 865 || oem == 932;
    s.CharacterSet = known ? static_cast<int32_t>(oem) : 101;
    if (!Listed(s.CharacterSets, s.CharacterSet)) {
      char text[32];
      std::snprintf(text, sizeof text, "101,%d,998", static_cast<int>(s.CharacterSet));
      s.CharacterSetList = text;
      s.CharacterSets.clear();
      CRegUty::ParseNumberList(s.CharacterSetList, s.CharacterSets);
    }
    if (s.CharacterSet == 932) s.CapCharacterSet = 10;
  }
  return s;
}

}  // namespace opos::tqevfdso
