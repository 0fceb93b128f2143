// The serial VFD's settings, read from its device key with their defaults and limits, and the
// character-set rules that follow from them and the system's code page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/reg_uty.h"
#include "so/common/vfd_display/vfd_text.h"

namespace opos::tqvfdso {

// The per-descriptor state array holds this many descriptors.
inline constexpr int32_t kMaxDescriptors = 20;
// A row packet carries at most 117 characters; a row number must fit its parameter byte.
inline constexpr int32_t kMaxColumns = 117;
inline constexpr int32_t kMaxRows = 255;

struct VfdSettings {
  std::string Port = "COM6";
  std::string Port_Initialize_String = "9600,N,8,1";
  bool ResponseMode = false;
  int32_t MaxWindows = 0;
  int32_t ActiveMarqueeWindowsLimit = 0;  // 0 in the key means MaxWindows
  uint32_t MarqueeRefreshInterval = 10;   // ms
  uint32_t CTSWaitTimeout = 10;           // ms
  int32_t CTSWaitRetryCount = 20;
  std::string CharacterSetList = "101, 998";
  std::vector<uint32_t> AllowedCharacterSets;  // ascending, no duplicates
  int32_t DeviceRows = 2;
  int32_t DeviceColumns = 20;
  int32_t DeviceDescriptors = 20;
  int32_t ConfiguredCharacterSet = common::kCharacterSetDefault;
  int32_t CapCharacterSet = 998;
  bool Trace_Enable = true;
  bool Trace_Tick = true;
  std::string ErrorDisconnected = "F";

  // Whether the display can be driven as configured: its rows fit the packets.
  bool Drivable() const { return DeviceColumns <= kMaxColumns && DeviceRows <= kMaxRows; }
  // "T" exactly: methods fail with 107 while the connection is down.
  bool FailWhileDisconnected() const { return ErrorDisconnected == "T"; }
  bool Allowed(int32_t character_set) const;
};

// The settings of the open device key `key` under the ANSI code page `ansi_code_page`.
VfdSettings ReadVfdSettings(const platform::registry::CRegUty& key, uint32_t ansi_code_page);

}  // namespace opos::tqvfdso
