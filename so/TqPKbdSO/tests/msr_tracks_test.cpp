// The MSR's track data on their own: card frames of named rows split, mapped and checked, and the
// stored tracks turned into their texts.
#include "so/TqPKbdSO/msr_tracks.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "sim/rkbdpo/rkbd_po_packets.h"

namespace pk = opos::tqpkbdso;

namespace {

// A stored track as the reader frames it: start sentinel, the coded characters, end sentinel and
// an LRC that makes the checks pass.
std::string Stored(int id, const std::string& text) {
  std::string s;
  uint8_t mask = 0, parity_bit = 0;
  if (id == 1) {
    s = "\x45" + sim::IsoTrack1Characters(text) + "\x1F";
    mask = 0x3F;
    parity_bit = 0x40;
  } else if (id == 4) {
    s = "\xFF" + sim::JisTrackCharacters(text) + "\xFF";
    mask = 0x7F;
    parity_bit = 0x80;
  } else {
    s = "\x0B" + sim::IsoTrack23Characters(text) + "\x1F";
    mask = 0x0F;
    parity_bit = 0x10;
  }
  uint8_t x = 0;
  for (std::size_t i = id == 4 ? 1 : 0; i < s.size(); ++i) x ^= static_cast<uint8_t>(s[i]);
  x &= mask;
  const bool odd = std::popcount(x) % 2 == 1;
  if (id == 4 ? odd : !odd) x |= parity_bit;  // JIS-II even, ISO odd
  return s + static_cast<char>(x);
}

std::string Block(int id, const std::string& stored) {
  return std::string{static_cast<char>(id), 0, static_cast<char>(stored.size())} + stored;
}
std::string Status(int id, int status) { return std::string{static_cast<char>(id), static_cast<char>(status)}; }

int Byte(int32_t word, int k) { return (static_cast<uint32_t>(word) >> (8 * k)) & 0xFF; }

const std::string kTrack2 =
    "4111111111111111=2912101"
    "1234";

struct CardRow {
  const char* name;
  std::string frame;
  pk::TrackSettings settings;
  bool any;
  int32_t extended;     // the four error bytes
  int32_t value_byte0;  // track 1's length (-1: not looked at)
  uint32_t counters;
};

TEST(TqPKbdSOTracks, CardFramesAsATable) {
  const std::string bad1 = "\x40" + Stored(1, "B4111^DOE/J^2912").substr(1);
  const CardRow rows[] = {
      {"a good track 2", Block(2, Stored(2, kTrack2)), {13, 7, 7, 1003}, true, 0, 0, 0},
      {"a track-1 block not starting 0x45, newer", Block(1, bad1), {13, 7, 7, 1003}, true, 201, -1, pk::kCountIso1},
      {"a track-1 block not starting 0x45, older", Block(1, bad1), {13, 7, 7, 1001}, true, 111, -1, pk::kCountIso1},
      {"status 1 from model 128", Status(2, 1), {128, 7, 7, 1003}, true, 111 << 8, -1, pk::kCountIso2},
      {"status 1 from the others", Status(2, 1), {13, 7, 7, 1003}, true, 202 << 8, -1, pk::kCountIso2},
      {"status 4 from the others", Status(3, 4), {13, 7, 7, 1003}, true, 111 << 16, -1, pk::kCountIso3},
      {"no data below 1003", Status(2, 1), {13, 7, 7, 1001}, true, 111 << 8, -1, pk::kCountIso2},
      {"a block that passes the frame's end",
       std::string("\x02\x00\x32\x0B\x11", 5),
       {13, 7, 7, 1003},
       false,
       0,
       -1,
       0},
      {"a block of one byte", std::string("\x02\x00\x01\x0B", 4), {13, 7, 7, 1003}, true, 202 << 8, -1, pk::kCountIso2},
      {"a block of no byte", std::string("\x02\x00\x00", 3), {13, 7, 7, 1003}, true, 111 << 8, -1, pk::kCountIso2},
      {"a cut block head", std::string("\x02", 1), {13, 7, 7, 1003}, false, 0, -1, 0},
      {"a track not asked for", Block(3, Stored(3, "0123")), {13, 7, 3, 1003}, false, 0, -1, 0},
      {"track 4 in the track-1 place on a JIS reader",
       Block(4, Stored(4, "JISDATA")),
       {13, 10, 1, 1003},
       true,
       0,
       10,
       0},
      {"a track-4 error in the track-1 place", Status(4, 1), {13, 10, 1, 1003}, true, 202, -1, pk::kCountJis2},
      {"a track-4 error copied to track 1",
       Status(4, 1),
       {13, 10, 9, 1003},
       true,
       202 | (202 << 24),
       -1,
       pk::kCountJis2},
  };
  for (const CardRow& row : rows) {
    SCOPED_TRACE(row.name);
    const pk::TrackRead read = pk::ParseTrackBlocks(row.frame, row.settings);
    EXPECT_EQ(read.Any, row.any);
    EXPECT_EQ(read.Extended, row.extended);
    EXPECT_EQ(read.Counters, row.counters);
    if (row.value_byte0 >= 0) {
      EXPECT_EQ(Byte(read.Value, 0), row.value_byte0);
    }
  }
}

TEST(TqPKbdSOTracks, AGoodReadKeepsEachTracksBytesInItsPlace) {
  const std::string t1 = Stored(1, "B4111111111111111^DOE/JOHN^2912101"), t2 = Stored(2, kTrack2);
  const pk::TrackRead read = pk::ParseTrackBlocks(Block(1, t1) + Block(2, t2), {13, 7, 7, 1003});
  EXPECT_FALSE(read.Error());
  EXPECT_EQ(read.Tracks[0], t1);
  EXPECT_EQ(read.Tracks[1], t2);
  EXPECT_EQ(Byte(read.Value, 0), static_cast<int>(t1.size()));
  EXPECT_EQ(Byte(read.Value, 1), static_cast<int>(t2.size()));
}

TEST(TqPKbdSOTracks, Model128DataAreFramedAsTheOthersFrameThem) {
  const pk::TrackRead read = pk::ParseTrackBlocks(Block(2, "12345"), {128, 7, 7, 1003});
  EXPECT_EQ(read.Tracks[1],
            "\x0B"
            "12345\x1F\xFF");
  EXPECT_EQ(Byte(read.Value, 1), 8);
}

TEST(TqPKbdSOTracks, Track2TextsByBehaviourAndSentinels) {
  const std::string stored = Stored(2, kTrack2);
  EXPECT_EQ(pk::DecodeTrack(2, stored, 7, false, true), kTrack2) << "28 characters, no sentinels";
  EXPECT_EQ(pk::DecodeTrack(2, stored, 7, true, true), ";" + kTrack2 + "?");
  EXPECT_EQ(pk::DecodeTrackOld(2, stored, 7), ";" + kTrack2 + "?") << "below 1003 the sentinels stay";
  EXPECT_EQ(pk::DecodeTrack(2, stored, 7, false, false).size(), kTrack2.size());
  EXPECT_EQ(pk::DecodeTrack(2, stored, 7, false, false)[0], '\x04');
  EXPECT_EQ(pk::DecodeTrack(2, "\x0B", 7, false, true), "") << "one byte";
  EXPECT_EQ(pk::DecodeTrack(2, "\x0B\x1F", 7, true, true), "") << "two bytes";
}

TEST(TqPKbdSOTracks, Track1AndJisTexts) {
  const std::string t1 = Stored(1, "B41^DOE/J^2912");
  EXPECT_EQ(pk::DecodeTrack(1, t1, 7, false, true), "B41^DOE/J^2912");
  EXPECT_EQ(pk::DecodeTrackOld(1, t1, 7), "%B41^DOE/J^2912?");
  const std::string jis = Stored(4, "JISDATA");
  EXPECT_EQ(pk::DecodeTrack(4, jis, 10, false, true), "JISDATA");
  EXPECT_EQ(pk::DecodeTrack(1, jis, 10, true, false), "\xFFJISDATA\xFF") << "in the track-1 place, sentinels kept";
  EXPECT_EQ(pk::DecodeTrackOld(4, jis, 10), "\xFFJISDATA\xFF");
}

TEST(TqPKbdSOTracks, ReaderStatusMapping) {
  EXPECT_EQ(pk::MapReaderStatus(128, 1), 111);
  EXPECT_EQ(pk::MapReaderStatus(128, 2), 204);
  EXPECT_EQ(pk::MapReaderStatus(128, 3), 203);
  EXPECT_EQ(pk::MapReaderStatus(128, 4), 202);
  EXPECT_EQ(pk::MapReaderStatus(32, 1), 202);
  EXPECT_EQ(pk::MapReaderStatus(32, 4), 111);
  EXPECT_EQ(pk::MapReaderStatus(32, 7), 7);
  EXPECT_EQ(pk::MapReaderStatus(12, 0), 111);
}

}  // namespace
