#include "so/TqRKbdSO/msr_card.h"

#include <algorithm>

namespace opos::tqrkbdso {

namespace {

constexpr uint8_t kEndCode = 0x1F;
constexpr uint8_t kFramedLrc = 0xFF;

uint8_t Byte(char c) { return static_cast<uint8_t>(c); }

// A text read by position: past its end every character reads as 0, so no scan leaves it.
class Scan {
 public:
  explicit Scan(std::string_view text) : text_(text) {}
  char At(std::size_t p) const { return p < text_.size() ? text_[p] : '\0'; }
  std::size_t Size() const { return text_.size(); }
  std::size_t Remaining(std::size_t p) const { return p < text_.size() ? text_.size() - p : 0; }
  std::string Take(std::size_t p, std::size_t n) const {
    return p < text_.size() ? std::string(text_.substr(p, n)) : std::string();
  }
  // The characters from `p` up to the first of `stops` (or `limit` of them, or the end); `p`
  // moves past them.
  std::string Until(std::size_t& p, std::string_view stops, std::size_t limit = std::string_view::npos) const {
    const std::size_t start = p;
    if (start >= text_.size()) return {};
    while (p < text_.size() && p - start < limit && stops.find(text_[p]) == std::string_view::npos) ++p;
    return std::string(text_.substr(start, p - start));
  }

 private:
  std::string_view text_;
};

// The first `c` at positions `from` to `to`; npos when there is none.
std::size_t FindIn(std::string_view text, char c, std::size_t from, std::size_t to) {
  for (std::size_t p = from; p <= to && p < text.size(); ++p)
    if (text[p] == c) return p;
  return std::string_view::npos;
}

// Expiration date, service code and discretionary data, from `p` on.
void ParseTail(const Scan& t, std::size_t p, std::string& expiration, std::string& service,
               std::string& discretionary) {
  if (t.Remaining(p) > 4) {
    expiration = t.Take(p, 4);
    p += 4;
  }
  if (t.Remaining(p) > 3) {
    service = t.Take(p, 3);
    p += 3;
  }
  // All but the last, the end sentinel.
  if (t.Remaining(p) >= 2) discretionary = t.Take(p, t.Remaining(p) - 1);
}

}  // namespace

int32_t TrackByte(int32_t word, int track) {
  return static_cast<int32_t>((static_cast<uint32_t>(word) >> (8 * (track - 1))) & 0xFF);
}

int32_t OrTrackByte(int32_t word, int track, int32_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(word) |
                              ((static_cast<uint32_t>(value) & 0xFF) << (8 * (track - 1))));
}

int32_t SetTrackByte(int32_t word, int track, std::size_t value) {
  const uint32_t shift = 8u * static_cast<uint32_t>(track - 1);
  const uint32_t kept = static_cast<uint32_t>(word) & ~(0xFFu << shift);
  return static_cast<int32_t>(kept | (static_cast<uint32_t>(std::min<std::size_t>(value, 0xFF)) << shift));
}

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

bool ReaderHasIsoTrack1(int32_t reader_tracks) { return reader_tracks == 3 || reader_tracks == 7; }

std::string ConvertTrack(std::string_view framed, int track, int32_t reader_tracks, TrackForm form) {
  if (form == TrackForm::kFramed) return std::string(framed);
  const bool iso1 = track == 1 && ReaderHasIsoTrack1(reader_tracks);
  const bool iso23 = track == 2 || track == 3;
  const auto decoded = [&](uint8_t b) -> char {
    if (iso1) return static_cast<char>((b & 0x3F) + 0x20);
    if (iso23) return static_cast<char>((b & 0x0F) + 0x30);
    return static_cast<char>(b & 0x7F);
  };
  std::string out;
  if (form == TrackForm::kSentinels) {
    if (framed.empty()) return out;
    const std::string_view kept = framed.substr(0, framed.size() - 1);  // the LRC goes
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const uint8_t b = Byte(kept[i]);
      // The JIS-II track keeps its start and end codes as they are.
      if (!iso1 && !iso23 && (i == 0 || i + 1 == kept.size()))
        out += static_cast<char>(b);
      else
        out += decoded(b);
    }
    return out;
  }
  if (framed.size() < 4) return out;
  for (uint8_t b : framed.substr(1, framed.size() - 3)) {
    if (form == TrackForm::kDecoded)
      out += decoded(b);
    else
      out += static_cast<char>(iso1 ? b & 0x3F : iso23 ? b & 0x0F : b & 0x7F);
  }
  return out;
}

CardFields DecodeCard(std::optional<std::string_view> track1, std::optional<std::string_view> track2, bool wrap) {
  CardFields f;
  std::size_t account_length = 0;  // what track 1 gave
  if (track1) {
    const std::string text = wrap ? "E" + std::string(*track1) + '\x1F' : std::string(*track1);
    const Scan t(text);
    if (!text.empty() && t.At(1) == 'B') {
      // The account number is at most 20 characters, before the first '^'.
      const std::size_t caret = FindIn(text, '^', 2, 22);
      if (caret != std::string_view::npos && text.size() - (caret - 2) > 11) {
        const std::size_t i = caret - 2;
        f.AccountNumber = t.Take(2, i);
        account_length = i;
        std::size_t p = 3 + i;
        f.Surname = t.Until(p, "/^?");
        if (t.At(p) != '^' && t.At(p) != '?') {
          ++p;  // past the '/'
          f.FirstName = t.Until(p, "^ .", 26);
          if (t.At(p) == ' ') {
            while (t.At(p) == ' ') ++p;
            if (t.At(p) >= 'A' && t.At(p) <= 'Z') f.MiddleInitial = std::string(1, t.At(p++));
          }
          if (t.At(p) == '.') {
            ++p;
            f.Title = t.Until(p, "^ ", 26);
          }
          while (t.At(p) != '^' && p < 50) ++p;
        }
        ParseTail(t, p + 1, f.ExpirationDate, f.ServiceCode, f.Track1DiscretionaryData);
      }
    }
  }
  if (track2) {
    const std::string text = wrap ? '\x0B' + std::string(*track2) + '\x1F' : std::string(*track2);
    const Scan t(text);
    // The account number is at most 20 characters, before the first '='.
    const std::size_t equals = text.empty() ? std::string_view::npos : FindIn(text, '=', 1, 21);
    if (equals != std::string_view::npos && text.size() - (equals - 1) > 8) {
      const std::size_t i = equals - 1;
      if (account_length == 0) f.AccountNumber = t.Take(1, i);
      std::string expiration, service;
      ParseTail(t, i + 2, expiration, service, f.Track2DiscretionaryData);
      // What track 2 gives replaces what track 1 gave.
      if (!expiration.empty()) f.ExpirationDate = expiration;
      if (!service.empty()) f.ServiceCode = service;
    }
  }
  return f;
}

}  // namespace opos::tqrkbdso
