// The PnP LineDisplay's device key, read with its rules: defaults, limits, the port type and the
// restart, and the character set adjusted to the display's capability and the system's OEM page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/reg_uty.h"

namespace opos::tqevfdso {

struct EvfdSettings {
  std::string Port = "\\\\.\\COM36";
  std::string PortInitializeString = "9600,N,8,1";
  bool Usb = false;
  bool Blink = false, Reverse = false, BlinkReverse = false;
  int32_t MaxWindows = 0;
  int32_t ActiveMarqueeWindowsLimit = 0;
  int32_t MarqueeRefreshInterval = 10;
  int32_t CTSWaitTimeout = 10;
  int32_t CTSWaitRetryCount = 20;
  std::string CharacterSetList = "101, 998";
  std::vector<uint32_t> CharacterSets;  // the list's numbers, ascending
  int32_t DeviceRows = 2, DeviceColumns = 20, DeviceDescriptors = 20;
  int32_t CharacterSet = 101;     // the device character set, adjusted
  int32_t CapCharacterSet = 998;  // 10 KANA, 11 KANJI, 998
  bool SetSBCS = false, SetMBCS = false;
  int32_t SetInternational = -1;
  int64_t ScreenSaverMs = 60 * 60000;  // 0: no screen saver
  int32_t ResponseTimeout = 1000;
  int32_t RestartType = 0;
  std::string RestartHardwareID;
  bool ErrorDisconnected = false;
  bool TraceEnable = true, TraceTick = false;
  uint32_t DSRRestartTimeout = 1000;
};

// Reads the open device key in the table's order; `oem_code_page` is the system's.
EvfdSettings ReadSettings(const platform::registry::CRegUty& key, uint32_t oem_code_page);

}  // namespace opos::tqevfdso
