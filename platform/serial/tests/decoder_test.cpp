// The two decoders of the serial layer, each fed every case in one, two and three pieces cut at
// every position: what they give must not depend on how the bytes were split.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/serial/marked_input.h"
#include "platform/serial/vport_wire.h"

namespace platform::serial {
namespace {

using namespace std::string_literals;

// Calls `run` with every way of cutting `input` into 1, 2 and 3 pieces.
void for_each_split(const std::string& input, const std::function<void(const std::vector<std::string>&)>& run) {
  run({input});
  for (std::size_t a = 0; a <= input.size(); ++a) {
    run({input.substr(0, a), input.substr(a)});
    for (std::size_t b = a; b <= input.size(); ++b) run({input.substr(0, a), input.substr(a, b - a), input.substr(b)});
  }
}

std::string describe(const std::vector<std::string>& pieces) {
  std::string s;
  for (const auto& p : pieces) s += "[" + std::to_string(p.size()) + "]";
  return s;
}

// ---- the virtual port's frames ----------------------------------------------------------------

struct WireCase {
  const char* name = "";
  std::string stream{};
  std::vector<vport::Message> messages{};  // whole messages expected, in order
  bool broken = false;
};
void PrintTo(const WireCase& row, std::ostream* os) { *os << row.name; }

std::string open_payload() { return "\x03\0\0\xC0\0\0\0\0"s; }

class SerialWireDecoder : public ::testing::TestWithParam<WireCase> {};

TEST_P(SerialWireDecoder, CutsMessagesWhateverTheSplit) {
  const WireCase& c = GetParam();
  for_each_split(c.stream, [&](const std::vector<std::string>& pieces) {
    vport::Decoder d;
    std::vector<vport::Message> got;
    for (const auto& p : pieces) {
      d.feed(p);
      while (auto m = d.next()) got.push_back(*m);
    }
    ASSERT_EQ(got.size(), c.messages.size()) << describe(pieces);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, c.messages[i].type) << describe(pieces);
      EXPECT_EQ(got[i].payload, c.messages[i].payload) << describe(pieces);
    }
    EXPECT_EQ(d.broken(), c.broken) << describe(pieces);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Serial, SerialWireDecoder,
    ::testing::Values(
        WireCase{"OneData", vport::encode(vport::Type::Data, "hello"), {{vport::Type::Data, "hello"}}, false},
        WireCase{"DataWithZeroBytes",
                 vport::encode(vport::Type::Data, "a\0b\xFF"s),
                 {{vport::Type::Data, "a\0b\xFF"s}},
                 false},
        WireCase{
            "ThreeKinds",
            vport::encode_u8(vport::Type::DeviceLines, 0x30) + vport::encode(vport::Type::Data, "xy") +
                vport::encode_u32(vport::Type::LineError, 8),
            {{vport::Type::DeviceLines, "\x30"s}, {vport::Type::Data, "xy"}, {vport::Type::LineError, "\x08\0\0\0"s}},
            false},
        WireCase{"Settings",
                 vport::encode_settings({19200, 7, 2, 2}),
                 {{vport::Type::Settings, "\x00\x4B\0\0\x07\x02\x02"s}},
                 false},
        WireCase{
            "Open", vport::encode(vport::Type::Open, open_payload()), {{vport::Type::Open, open_payload()}}, false},
        WireCase{"PartialFrameWaits", vport::encode(vport::Type::Data, "abc").substr(0, 6), {}, false},
        WireCase{"ZeroLength", "\0\0\0\0\x04"s, {}, true}, WireCase{"TooLong", "\xFF\xFF\xFF\x7F\x04"s, {}, true},
        WireCase{"UnknownType",
                 vport::encode(vport::Type::Data, "ok") + "\x02\0\0\0\x63\x01"s,
                 {{vport::Type::Data, "ok"}},
                 true},
        WireCase{"WrongSizeForType", "\x03\0\0\0\x06\x01\x02"s, {}, true},
        WireCase{"EmptyData", "\x01\0\0\0\x04"s, {}, true},
        WireCase{"TakenBehindALineChange",
                 vport::encode_u8(vport::Type::DeviceLines, 0x20) + vport::encode(vport::Type::Taken, ""),
                 {{vport::Type::DeviceLines, "\x20"s}, {vport::Type::Taken, ""}},
                 false},
        WireCase{"TakenWithAPayload", vport::encode_u8(vport::Type::Taken, 1), {}, true},
        WireCase{"FollowingItsData",
                 vport::encode(vport::Type::Data, "a") + vport::encode_u32(vport::Type::Following, 3),
                 {{vport::Type::Data, "a"}, {vport::Type::Following, "\x03\0\0\0"s}},
                 false},
        WireCase{"FollowingOfOneByte", vport::encode_u8(vport::Type::Following, 3), {}, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SerialWireFrames, StaysBrokenOnceBroken) {
  vport::Decoder d;
  d.feed("\0\0\0\0"s);
  EXPECT_FALSE(d.next());
  d.feed(vport::encode(vport::Type::Data, "late"));
  EXPECT_FALSE(d.next());
  EXPECT_TRUE(d.broken());
}

TEST(SerialWireFrames, TakesALargeFrameInManyPieces) {
  const std::string payload(vport::kMaxPayload, 'z');
  const std::string frame = vport::encode(vport::Type::Data, payload);
  vport::Decoder d;
  for (std::size_t at = 0; at < frame.size(); at += 1000) {
    EXPECT_FALSE(d.next());
    d.feed(std::string_view(frame).substr(at, 1000));
  }
  const auto m = d.next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->payload, payload);
}

// ---- marked terminal input ----------------------------------------------------------------------

using Piece = detail::MarkedInput::Piece;
using PieceKind = Piece::Kind;

struct MarkCase {
  const char* name = "";
  std::string input{};
  std::vector<Piece> pieces{};  // data merged across reads
};
void PrintTo(const MarkCase& row, std::ostream* os) { *os << row.name; }

class SerialMarkedInput : public ::testing::TestWithParam<MarkCase> {};

// Joins neighbouring data pieces, which a split input gives apart.
std::vector<Piece> merged(const std::vector<Piece>& in) {
  std::vector<Piece> out;
  for (const Piece& p : in) {
    if (p.kind == PieceKind::Data && !out.empty() && out.back().kind == PieceKind::Data)
      out.back().bytes += p.bytes;
    else
      out.push_back(p);
  }
  return out;
}

TEST_P(SerialMarkedInput, DecodesWhateverTheSplit) {
  const MarkCase& c = GetParam();
  for_each_split(c.input, [&](const std::vector<std::string>& pieces) {
    detail::MarkedInput d;
    std::vector<Piece> got;
    for (const auto& p : pieces)
      for (auto& piece : d.feed(p)) got.push_back(piece);
    EXPECT_EQ(merged(got), c.pieces) << describe(pieces);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Serial, SerialMarkedInput,
    ::testing::Values(MarkCase{"Plain", "abc", {{PieceKind::Data, "abc"}}},
                      MarkCase{"DoubledFF",
                               "a\xFF\xFF"
                               "b",
                               {{PieceKind::Data,
                                 "a\xFF"
                                 "b"}}},
                      MarkCase{"ParityError",
                               "a\xFF\0x"s
                               "b",
                               {{PieceKind::Data, "a"}, {PieceKind::ErrorByte, "x"}, {PieceKind::Data, "b"}}},
                      MarkCase{"Break",
                               "\xFF\0\0"s
                               "z",
                               {{PieceKind::Break, ""}, {PieceKind::Data, "z"}}},
                      MarkCase{"ErrorOnFF", "\xFF\0\xFF"s, {{PieceKind::ErrorByte, "\xFF"}}},
                      MarkCase{"TwoBreaks", "\xFF\0\0\xFF\0\0"s, {{PieceKind::Break, ""}, {PieceKind::Break, ""}}},
                      MarkCase{"NullKept", "\0\0"s, {{PieceKind::Data, "\0\0"s}}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace platform::serial
