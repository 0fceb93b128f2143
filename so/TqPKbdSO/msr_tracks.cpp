#include "so/TqPKbdSO/msr_tracks.h"

#include <span>
#include <vector>

#include "so/common/track_checks/track_checks.h"

namespace opos::tqpkbdso {

namespace {

constexpr int32_t kStartSentinel = 201, kEndSentinel = 202, kFailure = 111, kOldCode = 0x6F;
constexpr std::size_t kMaxBlocks = 3;
constexpr int32_t kModel128 = 128;

struct Slot {
  int32_t Id = 0;
  int32_t Status = 0;
  std::string_view Data;
  int32_t Code = 0;
  int32_t Track = 0;  // 1, 2, 4 or 8; 0 dropped
};

int ByteOf(int32_t track) { return track == 1 ? 0 : track == 2 ? 1 : track == 4 ? 2 : 3; }

int32_t WithByte(int32_t word, int k, int32_t value) {
  const uint32_t shift = 8u * static_cast<uint32_t>(k);
  const uint32_t w = static_cast<uint32_t>(word) & ~(0xFFu << shift);
  return static_cast<int32_t>(w | ((static_cast<uint32_t>(value) & 0xFFu) << shift));
}

bool HasIsoTrack1(int32_t reader_tracks) { return reader_tracks == 3 || reader_tracks == 7; }

int32_t CheckData(const Slot& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.Data.data());
  const std::span<const uint8_t> bytes(p, s.Data.size());
  const std::size_t n = s.Data.size();
  switch (s.Id) {
    case 1:
      return n > 79 ? kEndSentinel : common::CheckIsoTrack1(bytes);
    case 2:
      return n > 40 ? kEndSentinel : common::CheckIsoTrack23(bytes);
    case 3:
      return n > 107 ? kEndSentinel : common::CheckIsoTrack23(bytes);
    case 4:
      return n > 72 ? kEndSentinel : common::CheckJisTrack(bytes);
    default:
      return kStartSentinel;
  }
}

// Model 128's bare data framed as the other readers frame it, its LRC place holding 0xFF.
std::string Framed128(int32_t id, std::string_view data) {
  const char start = id == 1 ? '\x45' : id == 4 ? '\xFF' : '\x0B';
  const char end = id == 4 ? '\xFF' : '\x1F';
  return std::string(1, start) + std::string(data) + end + '\xFF';
}

}  // namespace

int32_t MapReaderStatus(int32_t model_code, int32_t status) {
  if (status == 0) return kFailure;
  if (model_code == kModel128) {
    switch (status) {
      case 1:
        return kFailure;
      case 2:
        return 204;
      case 3:
        return 203;
      case 4:
        return kEndSentinel;
      default:
        return status;
    }
  }
  if (status == 1) return kEndSentinel;
  if (status == 4) return kFailure;
  return status;
}

TrackRead ParseTrackBlocks(std::string_view bytes, const TrackSettings& settings) {
  std::vector<Slot> slots;
  std::size_t at = 0;
  while (slots.size() < kMaxBlocks && at + 2 <= bytes.size()) {
    Slot s;
    s.Id = static_cast<uint8_t>(bytes[at]);
    s.Status = static_cast<uint8_t>(bytes[at + 1]);
    if (s.Status != 0) {
      at += 2;
    } else {
      if (at + 3 > bytes.size()) break;
      const std::size_t n = static_cast<uint8_t>(bytes[at + 2]);
      // A length that passes the frame's end ends the blocks: nothing past it is read.
      if (at + 3 + n > bytes.size()) break;
      s.Data = bytes.substr(at + 3, n);
      at += 3 + n;
    }
    slots.push_back(s);
  }

  TrackRead read;
  const int32_t want = settings.TracksToRead;
  for (Slot& s : slots) {
    if (s.Id == 1 && (want & 1) != 0)
      s.Track = 1;
    else if (s.Id == 2 && (want & 2) != 0)
      s.Track = 2;
    else if (s.Id == 3 && (want & 4) != 0)
      s.Track = 4;
    else if (s.Id == 4 && (want & 8) != 0)
      s.Track = 8;
    else if (s.Id == 4 && (want & 1) != 0)
      s.Track = 1;  // the JIS-II data in the track-1 place
    if (s.Track != 0) read.Any = true;
  }
  if (!read.Any) return read;

  const bool newer = settings.Behavior >= kBehaviorNewer;
  for (Slot& s : slots) {
    if (s.Track == 0) continue;
    const bool has_data = s.Status == 0 && !s.Data.empty();
    if (has_data)
      s.Code = settings.ModelCode == kModel128 ? 0 : CheckData(s);
    else
      s.Code = newer ? MapReaderStatus(settings.ModelCode, s.Status) : kStartSentinel;
    const int k = ByteOf(s.Track);
    if (s.Code != 0) {
      const int32_t code = newer ? s.Code : kOldCode;
      read.Extended = WithByte(read.Extended, k, code);
      if (s.Track == 8 && !HasIsoTrack1(settings.ReaderTracks) && (want & 1) != 0)
        read.Extended = WithByte(read.Extended, 0, code);
      if (s.Track == 1)
        read.Counters |= s.Id == 4 ? kCountJis2 : kCountIso1;
      else if (s.Track == 2)
        read.Counters |= kCountIso2;
      else if (s.Track == 4)
        read.Counters |= kCountIso3;
      else
        read.Counters |= kCountJis2;
      continue;
    }
    if (settings.ModelCode == kModel128) {
      read.Tracks[static_cast<std::size_t>(k)] = Framed128(s.Id, s.Data);
      read.Value = WithByte(read.Value, k, static_cast<int32_t>(std::min<std::size_t>(s.Data.size() + 3, 255)));
    } else {
      read.Tracks[static_cast<std::size_t>(k)] = std::string(s.Data);
      read.Value = WithByte(read.Value, k, static_cast<int32_t>(s.Data.size()));
    }
  }
  return read;
}

namespace {

bool IsJisData(int track, int32_t reader_tracks) { return track == 4 || (track == 1 && !HasIsoTrack1(reader_tracks)); }

}  // namespace

std::string DecodeTrackOld(int track, std::string_view stored, int32_t reader_tracks) {
  if (stored.empty()) return {};
  std::string out(stored.substr(0, stored.size() - 1));  // the LRC dropped
  if (IsJisData(track, reader_tracks)) {
    for (std::size_t i = 1; i + 1 < out.size(); ++i) out[i] = static_cast<char>(out[i] & 0x7F);
    return out;
  }
  for (char& c : out) c = track == 1 ? static_cast<char>((c & 0x3F) + 0x20) : static_cast<char>((c & 0x0F) | 0x30);
  return out;
}

std::string DecodeTrack(int track, std::string_view stored, int32_t reader_tracks, bool transmit_sentinels,
                        bool decode) {
  const std::size_t n = stored.size();
  std::string out;
  if (transmit_sentinels) {
    if (n >= 2) out = std::string(stored.substr(0, n - 1));
  } else if (n >= 3) {
    out = std::string(stored.substr(1, n - 3));
  }
  if (out.size() <= 1) return {};
  const bool jis = IsJisData(track, reader_tracks);
  const std::size_t first = transmit_sentinels ? 1 : 0;
  const std::size_t last = transmit_sentinels ? out.size() - 1 : out.size();
  for (std::size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    if (jis) {
      if (i >= first && i < last) c = static_cast<char>(c & 0x7F);
    } else if (track == 1) {
      c = static_cast<char>(decode ? (c & 0x3F) + 0x20 : c & 0x3F);
    } else {
      c = static_cast<char>(decode ? (c & 0x0F) + 0x30 : c & 0x0F);
    }
  }
  return out;
}

}  // namespace opos::tqpkbdso
