#include "so/TqKCBSO/kcb_settings.h"

#include "so/TqKCBSO/kcb_messages.h"

namespace opos::tqkcbso {

namespace reg = platform::registry;

KcbSettings ReadKcbSettings(const reg::CRegUty& key) {
  KcbSettings s;
  if (auto port = key.ReadString("Port")) s.Port = *port;
  if (auto init = key.ReadString("Port_Initialize_String")) s.Port_Initialize_String = *init;
  s.Trace_Enable = key.ReadBoolDefTrue("Trace_Enable");
  s.Trace_Tick = key.ReadBool("Trace_Tick");
  // Below 100 (a missing value reads 0, a negative one is below too) the default stands.
  auto ms = [&](std::string_view name, uint32_t fallback) {
    const int32_t v = key.ReadLong(name);
    return v < 100 ? fallback : static_cast<uint32_t>(v);
  };
  s.Command_Timeout = ms("Command_Timeout", 6000);
  s.SendReady_Timeout = ms("SendReady_Timeout", 3000);
  s.SendDone_Timeout = ms("SendDone_Timeout", 6000);
  s.DTR_Reset = key.ReadBool("DTR_Reset");
  s.HardReset_Time = key.ReadLong("HardReset_Time");
  s.HardReset_Total = key.ReadLong("HardReset_Total");
  s.Ignore_ResetCTS = key.ReadBoolDefTrue("Ignore_ResetCTS");
  s.normalise();
  return s;
}

int ReadExecuteMode(const reg::Key& root) {
  reg::CRegUty board;
  if (board.Open(root, kBoardKey, 0x20019) != 0) return 1;
  auto mode = board.ReadString("Execute Mode");
  return mode ? execute_mode_from_text(*mode) : 1;
}

}  // namespace opos::tqkcbso
