#include "so/TqCDrwSO/cdrw_shared.h"

#include <array>

namespace opos::tqcdrwso {

namespace psync = platform::sync;

std::string StatusRequestCommand() { return {kEsc, '\x02', '\x01'}; }

std::string OpenDrawerCommand(int drawer_no) { return {kEsc, '\x01', static_cast<char>(drawer_no == 2 ? 1 : 0)}; }

std::optional<uint8_t> ParseStatusFrame(std::string_view frame) {
  if (frame.size() != 4 || frame[0] != kEsc || frame[3] != kCr) return std::nullopt;
  if (frame[1] != '\x01' && frame[1] != '\x02') return std::nullopt;
  return static_cast<uint8_t>(frame[2]);
}

CdrwSettings ReadCdrwSettings(const platform::registry::CRegUty& key) {
  CdrwSettings s;
  if (auto v = key.ReadString("Port")) s.Port = *v;  // missing or empty keeps the default
  if (auto v = key.ReadString("Port_Initialize_String")) s.Port_Initialize_String = *v;
  if (s.Port.empty()) s.Port = CdrwSettings{}.Port;
  if (s.Port_Initialize_String.empty()) s.Port_Initialize_String = CdrwSettings{}.Port_Initialize_String;
  s.Trace_Enable = key.ReadBoolDefTrue("Trace_Enable");
  s.Trace_Tick = key.ReadBool("Trace_Tick");
  const int32_t command = key.ReadLong("Command_Timeout");
  s.Command_Timeout = command < 100 ? 6000u : static_cast<uint32_t>(command);
  const int32_t open = key.ReadLong("OpenDrawer_Timeout");
  s.OpenDrawer_Timeout = open <= 100 ? 3000u : static_cast<uint32_t>(open);
  const int32_t drawer = key.ReadLong("DrawerNo");
  s.DrawerNo = drawer == 2 ? 2 : 1;
  const int32_t detect = key.ReadLongDefNeg("DetectDelay_Time");
  s.DetectDelay_Time = detect < 0 ? 300u : static_cast<uint32_t>(detect);
  const int32_t ready = key.ReadLong("SendReady_Timeout");
  s.SendReady_Timeout = ready < 100 ? 3000u : static_cast<uint32_t>(ready);
  const int32_t done = key.ReadLong("SendDone_Timeout");
  s.SendDone_Timeout = done < 100 ? 6000u : static_cast<uint32_t>(done);
  return s;
}

psync::Opened<CashDrawerSharedData> CashDrawerSharedData::open() {
  static const std::array<std::byte, kSharedSize> initial{};
  auto section = psync::open_module_section("TQCDRWSO", ".TQCDRWD", initial);
  psync::Opened<CashDrawerSharedData> out;
  out.already_existed = section.already_existed;
  out.error = section.error;
  if (section && section.object->size() >= kSharedSize && !section.object->read_only()) {
    out.object = std::make_unique<CashDrawerSharedData>(std::move(section.object));
  } else if (section) {
    out.error = psync::kErrorInvalidParameter;
  }
  return out;
}

void CashDrawerSharedData::store_command(std::string_view bytes) {
  const std::size_t n = std::min(bytes.size(), kMaxCommand);
  uint32_t word = 0;
  for (std::size_t i = 0; i < n; ++i) word |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
  set(SharedWord::CommandLength, static_cast<uint32_t>(n));
  set(SharedWord::Command, word);
}

std::optional<std::string> CashDrawerSharedData::load_command() const {
  const uint32_t n = get(SharedWord::CommandLength);
  if (n < 1 || n > kMaxCommand) return std::nullopt;
  const uint32_t word = get(SharedWord::Command);
  std::string out(n, '\0');
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<char>((word >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace opos::tqcdrwso
