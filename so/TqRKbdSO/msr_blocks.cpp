#include "so/TqRKbdSO/msr_blocks.h"

namespace opos::tqrkbdso {

namespace {

constexpr uint8_t kEndCode = 0x1F;
constexpr uint8_t kFramedLrc = 0xFF;

uint8_t Byte(char c) { return static_cast<uint8_t>(c); }

}  // namespace

std::vector<TrackBlock> SplitTrackBlocks(std::string_view content) {
  std::vector<TrackBlock> blocks;
  std::size_t at = 0;
  for (int taken = 0; taken < 3 && at < content.size(); ++taken) {
    // The head and the characters must both lie within what arrived.
    if (content.size() - at < 3) break;
    const uint8_t id = Byte(content[at]), status = Byte(content[at + 1]), length = Byte(content[at + 2]);
    if (content.size() - at - 3 < length) break;
    TrackBlock block{id, status, {}};
    if (status == 0) {
      block.Data = content.substr(at + 3, length);
      if (length == 0) block.Status = 1;  // read, but empty
    }
    at += 3 + static_cast<std::size_t>(length);
    if (status == 1) continue;  // no data
    blocks.push_back(block);
  }
  return blocks;
}

std::optional<TrackSlot> SlotOf(uint8_t id) {
  switch (id) {
    case 1:
      return TrackSlot{1, 1, 1};
    case 2:
      return TrackSlot{2, 2, 2};
    case 3:
      return TrackSlot{3, 4, 3};
    case 4:
      return TrackSlot{1, 1, 4};
    default:
      return std::nullopt;
  }
}

std::string FrameTrack(int slot, std::string_view characters) {
  std::string framed;
  framed.reserve(characters.size() + 3);
  framed += static_cast<char>(slot == 1 ? 0x45 : 0x0B);
  framed += characters;
  framed += static_cast<char>(kEndCode);
  framed += static_cast<char>(kFramedLrc);
  return framed;
}

}  // namespace opos::tqrkbdso
