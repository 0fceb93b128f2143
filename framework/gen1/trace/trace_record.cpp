#include "framework/gen1/trace/trace_record.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/clock/clock.h"

namespace opos::gen1 {

namespace {

int clamp_count(int count) { return std::clamp(count, 0, 3); }

void put_tag(TraceRecord& r, TraceTag tag) { std::memcpy(r.bytes.data(), tag.view().data(), 4); }

void put_word(TraceRecord& r, std::size_t offset, int32_t word) {
  const auto u = static_cast<uint32_t>(word);
  for (std::size_t i = 0; i < 4; ++i) r.bytes[offset + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

char bcd(int value) { return static_cast<char>(((value / 10) % 10) << 4 | (value % 10)); }

void put_stamp(TraceRecord& r) {
  const platform::clock::LocalTime t = platform::clock::clock().local_time();
  r.bytes[12] = bcd(t.hour);
  r.bytes[13] = bcd(t.minute);
  r.bytes[14] = bcd(t.second);
  r.bytes[15] = bcd(t.millisecond / 10);
}

int32_t byte_count(std::size_t size) {
  return static_cast<int32_t>(std::min<std::size_t>(size, std::numeric_limits<int32_t>::max()));
}

}  // namespace

std::string TraceText::recorded(std::size_t n) const {
  n = std::min(n, text_.size());
  if (known_) return std::string(text_.substr(0, n));
  return std::string(n, kTraceMask);
}

TraceRecord MakeLongRecord(TraceTag tag, int count, int32_t word1, int32_t word2, int32_t word3, bool stamp) {
  count = clamp_count(count);
  TraceRecord r;
  put_tag(r, tag);
  const int32_t words[3] = {word1, word2, word3};
  for (int i = 0; i < count; ++i) put_word(r, 4 + 4 * static_cast<std::size_t>(i), words[i]);
  r.length = 4 + 4 * count;
  if (stamp && count < 3) {
    put_stamp(r);
    r.length = kTraceRecordSize;
  }
  return r;
}

TraceRecord MakeStrRecord(TraceTag tag, const TraceText& text, int count, int32_t word1, int32_t word2, int32_t word3,
                          bool stamp) {
  count = clamp_count(count);
  TraceRecord r;
  put_tag(r, tag);
  const int32_t words[3] = {word1, word2, word3};
  for (int i = 0; i < count; ++i) put_word(r, 4 + 4 * static_cast<std::size_t>(i), words[i]);
  const std::size_t header = 4 + 4 * static_cast<std::size_t>(count);
  const std::string shown = text.recorded(kTraceRecordSize - header);
  std::memcpy(r.bytes.data() + header, shown.data(), shown.size());
  r.length = static_cast<int32_t>(header + (shown.size() + 3) / 4 * 4);
  if (stamp && r.length <= 12) {
    put_stamp(r);
    r.length = kTraceRecordSize;
  }
  return r;
}

TraceRecord MakePortRecord(TraceTag tag, std::string_view data, bool stamp, bool in_clear) {
  TraceRecord r;
  put_tag(r, tag);
  put_word(r, 4, byte_count(data.size()));
  // Unless the device says otherwise the data itself never goes in: it may be a card track or a key.
  const std::size_t shown = std::min<std::size_t>(data.size(), 8);
  if (in_clear)
    std::memcpy(r.bytes.data() + 8, data.data(), shown);
  else
    std::memset(r.bytes.data() + 8, kTraceMask, shown);
  if (stamp && data.size() <= 4) put_stamp(r);
  r.length = kTraceRecordSize;
  return r;
}

TraceRecord MakeTwoLineRecord(TraceTag tag, int32_t station, const TraceText& line1, const TraceText& line2) {
  TraceRecord r;
  put_tag(r, tag);
  put_word(r, 4, station);
  const std::string first = line1.recorded(4);
  const std::string second = line2.recorded(4);
  std::memcpy(r.bytes.data() + 8, first.data(), first.size());
  std::memcpy(r.bytes.data() + 12, second.data(), second.size());
  r.length = kTraceRecordSize;
  return r;
}

}  // namespace opos::gen1
