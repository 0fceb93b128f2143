#include "so/TqPowSO/power_shared.h"

#include <algorithm>
#include <cstring>

namespace opos::tqpowso {

namespace psync = platform::sync;

std::string StatusRequestCommand() { return BoardCommand(kStatusReply, 0x01); }

std::string BoardCommand(uint8_t command, uint8_t argument) {
  return {kEsc, static_cast<char>(command), static_cast<char>(argument)};
}

std::size_t ReplyBodyLength(uint8_t type, uint8_t sub_code) {
  switch (type) {
    case kStatusReply:
      return 5;
    case kRecordReply:
      if (sub_code >= 1 && sub_code <= 4) return kRecordBody;
      if (sub_code == 5) return kLastRecordBody;
      if (sub_code == kAllRecords) return kAllRecordsBody;
      return 0;
    case kWriteReply:
      return 2;
    default:
      return 0;
  }
}

uint32_t StatusWord(std::string_view body) {
  uint32_t word = 0;
  for (std::size_t i = 0; i < 4 && i < body.size(); ++i) word = (word << 8) | static_cast<uint8_t>(body[i]);
  return word;
}

void ReplyAssembler::Feed(std::string_view bytes, std::vector<BoardReply>& out) {
  held_.append(bytes);
  std::size_t start = 0;
  for (;;) {
    const std::size_t esc = held_.find(kEsc, start);
    if (esc == std::string::npos) {
      dropped_ += held_.size() - start;
      start = held_.size();
      break;
    }
    dropped_ += esc - start;
    start = esc;
    if (held_.size() - start < 3) break;  // the header is not complete yet
    const auto type = static_cast<uint8_t>(held_[start + 1]);
    const auto sub = static_cast<uint8_t>(held_[start + 2]);
    const std::size_t length = ReplyBodyLength(type, sub);
    if (length == 0) {
      // Not a header: its ESC goes, and the search goes on behind it.
      ++dropped_;
      ++start;
      continue;
    }
    if (held_.size() - start < 3 + length) break;  // the body is still on its way
    if (held_[start + 3 + length - 1] != kCr) {
      ++dropped_;
      ++start;
      continue;
    }
    out.push_back({type, sub, held_.substr(start + 3, length)});
    start += 3 + length;
  }
  held_.erase(0, start);
}

std::size_t RecordOffset(int n) {
  return n == 5 ? PowerLayout::BoardRecord5 : PowerLayout::BoardRecord1 + static_cast<std::size_t>(n - 1) * kRecordBody;
}

std::size_t RecordSize(int n) { return n == 5 ? kLastRecordBody : kRecordBody; }

psync::Opened<PowerSharedData> PowerSharedData::open() {
  static const std::array<std::byte, PowerLayout::Size> initial = [] {
    std::array<std::byte, PowerLayout::Size> a{};
    const auto put = [&a](std::size_t offset, int32_t v) {
      const auto u = static_cast<uint32_t>(v);
      for (std::size_t i = 0; i < 4; ++i) a[offset + i] = static_cast<std::byte>((u >> (8 * i)) & 0xFF);
    };
    put(PowerLayout::PowerState, 2000);
    put(PowerLayout::PowerFailDelayMs, -1);
    put(PowerLayout::PowerFailWarningSec, -1);
    put(PowerLayout::BatteryLowWarningSec, -1);
    put(PowerLayout::FanAlarmWarningSec, -1);
    return a;
  }();
  auto section = psync::open_module_section("TqPowSO", ".TQPOWDT", initial);
  psync::Opened<PowerSharedData> out;
  out.already_existed = section.already_existed;
  out.error = section.error;
  if (section && section.object->size() >= PowerLayout::Size && !section.object->read_only()) {
    out.object = std::make_unique<PowerSharedData>(std::move(section.object));
  } else if (section) {
    out.error = psync::kErrorInvalidParameter;
  }
  return out;
}

void PowerSharedData::store_command(std::string_view bytes) {
  const std::size_t n = std::min(bytes.size(), kMaxCommand);
  for (std::size_t i = 0; i < kMaxCommand; ++i)
    byte(PowerLayout::Command + i).store(i < n ? static_cast<uint8_t>(bytes[i]) : 0);
  set(PowerLayout::CommandLength, static_cast<int32_t>(n));
}

bool PowerSharedData::load_command(std::string& out) const {
  const int32_t n = get(PowerLayout::CommandLength);
  if (n < 1 || n > static_cast<int32_t>(kMaxCommand)) return false;
  out.assign(static_cast<std::size_t>(n), '\0');
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(byte(PowerLayout::Command + i).load());
  return true;
}

std::string PowerSharedData::record(int n) const {
  std::string out(RecordSize(n), '\0');
  const std::size_t offset = RecordOffset(n);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(byte(offset + i).load());
  return out;
}

void PowerSharedData::set_record(int n, std::string_view body) {
  const std::size_t offset = RecordOffset(n);
  const std::size_t size = std::min(body.size(), RecordSize(n));
  for (std::size_t i = 0; i < size; ++i) byte(offset + i).store(static_cast<uint8_t>(body[i]));
}

}  // namespace opos::tqpowso
