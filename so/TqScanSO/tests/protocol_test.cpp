// The scanner's protocol pieces on their own: kinds, commands, frame cutting, composites, label
// decoding, the BinaryConversion forms, the dual bar-code command and the identification reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "so/TqScanSO/scanner_protocol.h"
#include "so/TqScanSO/tests/random_stream.h"

namespace opos::tqscanso {

void PrintTo(const FramePart& p, std::ostream* os) {
  static constexpr const char* kNames[] = {"scanning time", "identification", "announcement", "status reply",
                                           "label data"};
  *os << "{" << kNames[static_cast<int>(p.Kind)] << ", " << ::testing::PrintToString(p.Bytes) << "}";
}

namespace {

using K = ScannerKind;

TEST(ScanKinds, ScannerTypeMatchesWholeTextIgnoringCase) {
  struct Row {
    const char* name;
    std::optional<std::string> text;
    K kind;
  } rows[] = {
      {"missing", std::nullopt, K::Default},
      {"tabletop", "TQ TABLETOP", K::TableTop},
      {"oem", "tq oem", K::Oem},
      {"vrx hand lower", "vrx hand", K::VrxHand},
      {"trailing blank", "VRX HAND ", K::Default},
      {"vrx tabletop", "VRX TableTop", K::VrxTableTop},
      {"korven", "VRX KORVEN", K::VrxKorven},
      {"multi", "SEI MULTI", K::SeiMulti},
      {"custom", "Custom", K::Custom},
      {"other", "Something", K::Default},
  };
  for (const auto& r : rows) EXPECT_EQ(ParseScannerType(r.text), r.kind) << r.name;
}

TEST(ScanKinds, ModelTexts) {
  EXPECT_EQ(ModelTextsFor(std::nullopt).DeviceName, "Talmaro Handheld Scanner");
  EXPECT_EQ(ModelTextsFor("vrx27583").DeviceDescription, "Orvanta VRX Handheld Scanner");
  EXPECT_EQ(ModelTextsFor("HalvernTM5000").DeviceName, "Halvern Multi Reader");
  EXPECT_EQ(ModelTextsFor("nope").DeviceDescription, "Orvanta Talmaro Handheld Scanner");
}

TEST(ScanCommands, EnableAndDisableBytesPerKind) {
  struct Row {
    K kind;
    std::string enable, disable;
  } rows[] = {
      {K::Default, "\x88\r", "\x86\r"},
      {K::TableTop, "\x88\r", "\x86\r"},
      {K::Oem, "\x88\r", "\x86\r"},
      {K::VrxHand, "R\r", "Z\r"},
      {K::VrxTableTop, "\x88\r", "\x86\r"},
      {K::VrxKorven, "", ""},
      {K::SeiMulti, "", ""},
      {K::Custom, "", ""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(EnableCommand(r.kind), r.enable) << static_cast<int>(r.kind);
    EXPECT_EQ(DisableCommand(r.kind), r.disable) << static_cast<int>(r.kind);
  }
  EXPECT_EQ(kPowerReturnCommand, std::string("\0\r", 2));
}

// The labels of a byte stream cut into reads at the given places.
std::vector<std::string> Cut(const std::string& stream, const std::vector<std::size_t>& cuts, K kind = K::Default) {
  CFrameCutter cutter('\r');
  std::vector<std::string> labels;
  std::size_t at = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(stream.size());
  for (std::size_t end : ends) {
    const std::string frame = cutter.Feed(stream.substr(at, end - at));
    for (auto& l : SplitLabels(RewriteComposite(kind, frame, '\r'), '\r')) labels.push_back(l);
    at = end;
  }
  return labels;
}

TEST(ScanFrameCutter, LabelsSurviveAnySplitIntoOneTwoOrThreeReads) {
  const std::string stream = "A012345678905\rFF12345670\rE0123456\r";
  const std::vector<std::string> expected = {"A012345678905", "FF12345670", "E0123456"};
  struct Row {
    const char* name;
    std::vector<std::size_t> cuts;
  } rows[] = {
      {"one read", {}},
      {"two reads, cut inside a label", {5}},
      {"two reads, cut on the sentinel", {14}},
      {"two reads, cut after the sentinel", {15}},
      {"three reads", {3, 20}},
      {"three reads, cut around a sentinel", {13, 14}},
  };
  for (const auto& r : rows) EXPECT_EQ(Cut(stream, r.cuts), expected) << r.name;
  // Every single cut and every pair of cuts.
  for (std::size_t i = 1; i < stream.size(); ++i) {
    EXPECT_EQ(Cut(stream, {i}), expected) << "cut at " << i;
    for (std::size_t j = i + 1; j < stream.size(); ++j) EXPECT_EQ(Cut(stream, {i, j}), expected) << i << "," << j;
  }
}

TEST(ScanFrameCutter, CarriesBytesAfterTheLastSentinel) {
  CFrameCutter cutter('\r');
  EXPECT_EQ(cutter.Feed("F4901234567894\rF49"), "F4901234567894\r");
  EXPECT_EQ(cutter.Carry(), "F49");
  EXPECT_EQ(cutter.ReadSize(), 100u);
  EXPECT_EQ(cutter.Feed("01234567894\r"), "F4901234567894\r");
  EXPECT_TRUE(cutter.Carry().empty());
  // A long frame without a sentinel yet: the buffer's room bounds the next read.
  EXPECT_EQ(cutter.Feed(std::string(100, '1')), "");
  EXPECT_EQ(cutter.Feed(std::string(60, '2')), "");
  EXPECT_EQ(cutter.ReadSize(), 40u);
}

TEST(ScanFrameCutter, DropsAFullBufferWithoutSentinel) {
  CFrameCutter cutter('\r');
  EXPECT_EQ(cutter.Feed(std::string(100, '1')), "");
  EXPECT_EQ(cutter.ReadSize(), 100u);
  EXPECT_EQ(cutter.Feed(std::string(100, '2')), "");
  EXPECT_TRUE(cutter.Carry().empty());
  EXPECT_EQ(cutter.Feed("A1\r"), "A1\r");
}

// Random streams cut into random reads, each no larger than the cutter allows (as the reader
// asks): every good label comes out once, in order, whatever the faults around it.
TEST(ScanRandomStream, EveryGoodLabelOnceWhateverTheFaultsAndSplits) {
  const testing::StreamBudget budget = testing::StreamBudgetFromEnvironment(std::chrono::seconds(2), 1);
  const auto end = std::chrono::steady_clock::now() + budget.duration;
  uint32_t streams = 0;
  for (uint32_t seed = budget.seed; streams == 0 || std::chrono::steady_clock::now() < end; ++seed, ++streams) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const testing::RandomStream stream = testing::MakeRandomStream(rng, 20000, uint64_t{seed} * 100000);
    CFrameCutter cutter('\r');
    std::vector<std::string> good;
    for (std::size_t at = 0; at < stream.bytes.size();) {
      // Mostly small reads, now and then the largest one allowed.
      const uint32_t most = cutter.ReadSize();
      const uint32_t size =
          rng() % 4 == 0 ? most : std::min<uint32_t>(most, 1 + std::uniform_int_distribution<uint32_t>(0, 19)(rng));
      const std::string frame = cutter.Feed(std::string_view(stream.bytes).substr(at, size));
      at += size;
      for (std::string& label : SplitLabels(frame, '\r'))
        if (label.size() == 13 && label[0] == 'A') good.push_back(std::move(label));
    }
    ASSERT_EQ(good, stream.good);
  }
  RecordProperty("streams", static_cast<int>(streams));
}

TEST(ScanFrameCutter, EmptyLinesMakeNoLabel) {
  EXPECT_EQ(SplitLabels("\rA123\r", '\r'), std::vector<std::string>{"A123"});
  EXPECT_EQ(SplitLabels("\r\r", '\r'), std::vector<std::string>{});
  // The sentinel matches on its low seven bits.
  EXPECT_EQ(SplitLabels("A1\x8D"
                        "B2\r",
                        '\r'),
            (std::vector<std::string>{"A1", "B2"}));
}

TEST(ScanComposite, RewritesKeepEveryOtherByte) {
  const std::string d13 = "4901234567894", d8 = "49012345", e13 = "4512345678901";
  struct Row {
    const char* name;
    K kind;
    std::string frame;
    std::vector<std::string> labels;
  } rows[] = {
      {"table-top two 13", K::TableTop, "C" + d13 + e13 + "\r", {"F" + d13, "F" + e13}},
      {"table-top 13 and 8", K::TableTop, "C" + d13 + d8 + "\r", {"F" + d13, "FF" + d8}},
      {"table-top two 8", K::TableTop, "c" + d8 + d8 + "\r", {"FF" + d8, "FF" + d8}},
      {"table-top composite then label",
       K::TableTop,
       "C" + d13 + e13 + "\rA012345678905\r",
       {"F" + d13, "F" + e13, "A012345678905"}},
      {"default kind leaves C", K::Default, "C" + d13 + e13 + "\r", {"C" + d13 + e13}},
      {"multi two 8", K::SeiMulti, "F" + d8 + d8 + "\r", {"F" + d8, "F" + d8}},
      {"multi two 13", K::SeiMulti, "F" + d13 + e13 + "\r", {"F" + d13, "F" + e13}},
      {"multi 17 bytes unchanged", K::SeiMulti, "F" + d8 + "1234567\r", {"F" + d8 + "1234567"}},
      {"oem two F", K::Oem, "F123456789F12F456\r", {"F123456789", "F12", "F456"}},
  };
  for (const auto& r : rows) EXPECT_EQ(SplitLabels(RewriteComposite(r.kind, r.frame, '\r'), '\r'), r.labels) << r.name;
}

TEST(ScanComposite, CarriedBytesAreNeverOverwritten) {
  // A composite whose rewriting grows the frame, followed by the start of the next label.
  const std::string composite = "C" + std::string("4901234567894") + "4512345678901" + "\r";
  for (std::size_t cut = 1; cut <= composite.size() + 5; ++cut) {
    const std::string stream = composite + "A012345678905\r";
    EXPECT_EQ(Cut(stream, {cut}, K::TableTop),
              (std::vector<std::string>{"F4901234567894", "F4512345678901", "A012345678905"}))
        << "cut at " << cut;
  }
}

TEST(ScanSortFrame, RepliesStayRepliesWhateverIsReadWithThem) {
  using P = PartKind;
  const std::string ident = "[9124X6789ABC7F]\r";
  struct Row {
    const char* name;
    K kind;
    bool scan_time_pending;
    std::string frame;
    std::vector<FramePart> parts;
  } rows[] = {
      {"a label", K::Default, false, "A012345678905\r", {{P::LabelData, "A012345678905\r"}}},
      {"status reply, then a label",
       K::TableTop,
       false,
       "[0]\rA012345678905\r",
       {{P::StatusReply, "[0]\r"}, {P::LabelData, "A012345678905\r"}}},
      {"label, then a status reply",
       K::TableTop,
       false,
       "A012345678905\r[0]\r",
       {{P::LabelData, "A012345678905\r"}, {P::StatusReply, "[0]\r"}}},
      {"status reply of another kind, then a label",
       K::Default,
       false,
       "[0]\rF4901234567894\r",
       {{P::StatusReply, "[0]\r"}, {P::LabelData, "F4901234567894\r"}}},
      {"identification, then a label",
       K::TableTop,
       false,
       ident + "A012345678905\r",
       {{P::Identification, ident}, {P::LabelData, "A012345678905\r"}}},
      {"long bracket text is label data", K::TableTop, false, "[12345\r", {{P::LabelData, "[12345\r"}}},
      {"announcement, then a label",
       K::Default,
       false,
       "[48261\rF4901234567894\r",
       {{P::Announcement, "[48261\r"}, {P::LabelData, "F4901234567894\r"}}},
      {"two labels", K::Default, false, "A1\rB2\r", {{P::LabelData, "A1\r"}, {P::LabelData, "B2\r"}}},
      {"scanning time", K::TableTop, true, "\x01\x02\r", {{P::ScanningTime, "\x01\x02\r"}}},
      {"scanning time with a count byte equal to the sentinel is kept whole",
       K::TableTop,
       true,
       std::string("\x00\r\r", 3),
       {{P::ScanningTime, std::string("\x00\r\r", 3)}}},
      {"three bytes without a request are a label", K::TableTop, false, "AB\r", {{P::LabelData, "AB\r"}}},
      {"three bytes of another kind are a label", K::Default, true, "AB\r", {{P::LabelData, "AB\r"}}},
  };
  for (const auto& r : rows) EXPECT_EQ(SortFrame(r.kind, r.frame, '\r', r.scan_time_pending), r.parts) << r.name;
}

TEST(ScanStatusReplies, TableTopTable) {
  struct Row {
    const char* reply;
    int32_t counter;
    uint32_t message;
    int32_t extended;
  } rows[] = {
      {"[0]", 1, 0xC0000140, 320},  {"[2]", 2, 0xC0000141, 321}, {"[3]", 3, 0xC0000142, 322},
      {"[4]", 4, 0xC0000143, 323},  {"[F]", 5, 0xC0000144, 324}, {"[f]", 5, 0xC0000144, 324},
      {"[W]", -1, 0x40000145, 325}, {"[7]", -1, 0, 0},
  };
  for (const auto& r : rows) {
    const StatusReply s = StatusReplyFor(K::TableTop, r.reply);
    EXPECT_EQ(s.Counter, r.counter) << r.reply;
    EXPECT_EQ(s.MessageId, r.message) << r.reply;
    EXPECT_EQ(s.Extended, r.extended) << r.reply;
  }
  const StatusReply other = StatusReplyFor(K::VrxHand, "[0]");
  EXPECT_EQ(other.Counter, -1);
  EXPECT_EQ(other.MessageId, 0u);
}

TEST(ScanLabelDecoding, TablePerKind) {
  struct Row {
    const char* name;
    K kind;
    std::string label;
    int32_t type;
    std::string data;
  } rows[] = {
      {"UPC-A", K::Default, "A012345678905", 101, "012345678905"},
      {"UPC-A supplement", K::Default, "A01234567890512", 111, "01234567890512"},
      {"UPC-E", K::Default, "E0123456", 102, "1234565"},
      {"UPC-E supplement", K::Default, "E012345612", 112, "123456512"},
      {"UPC-E non digits", K::Default, "E012A456", 102, "12A456"},
      {"E other", K::Default, "E1123456", 0, "123456"},
      {"EAN-8", K::Default, "FF49012345", 103, "49012345"},
      {"EAN-8 supplement", K::Default, "FF4901234512", 118, "4901234512"},
      {"EAN-13", K::Default, "F4901234567894", 104, "4901234567894"},
      {"EAN-13 supplement", K::Default, "F490123456789412", 119, "490123456789412"},
      {"UPC-D3", K::Default, "D3123", 115, "123"},
      {"D other", K::Default, "D9123", 0, "123"},
      {"Code 39", K::Default, "M*ABC*", 108, "*ABC*"},
      {"Codabar", K::Default, "NA123A", 107, "A123A"},
      {"TF", K::Default, "O1234", 105, "1234"},
      {"ITF", K::Default, "P1234", 106, "1234"},
      {"Code 128", K::Default, "Qabc", 110, "abc"},
      {"RSS expanded", K::Default, "RZ0101", 132, "0101"},
      {"RSS-14", K::Default, "R0101", 131, "0101"},
      {"EAN-128", K::Default, "W0101", 120, "0101"},
      {"unknown", K::Default, "X123", 0, "123"},
      {"identifier only", K::Default, "A", 101, ""},
      {"table-top as default", K::TableTop, "A012345678905", 101, "012345678905"},
      {"OEM M unknown", K::Oem, "M*ABC*", 0, "*ABC*"},
      {"OEM L code 39", K::Oem, "L*ABC*", 108, "*ABC*"},
      {"OEM S codabar", K::Oem, "SA1A", 107, "A1A"},
      {"OEM T ITF", K::Oem, "T1234", 106, "1234"},
      {"VRX hand E no check digit", K::VrxHand, "E0123456", 102, "0123456"},
      {"VRX hand E long", K::VrxHand, "E012345612", 112, "012345612"},
      {"VRX hand R unknown", K::VrxHand, "RZ01", 0, "Z01"},
      {"VRX table-top H", K::VrxTableTop, "H]X1234", 105, "1234"},
      {"VRX table-top L code 93", K::VrxTableTop, "L]Gabc", 109, "abc"},
      {"VRX table-top M", K::VrxTableTop, "Mabc", 108, "abc"},
      {"multi 16", K::SeiMulti, "F490123456789412", 119, "490123456789412"},
      {"multi 11", K::SeiMulti, "F4901234512", 118, "4901234512"},
      {"multi 15", K::SeiMulti, "F01234567890512", 111, "01234567890512"},
      {"multi 14", K::SeiMulti, "F4901234567894", 104, "4901234567894"},
      {"multi 13", K::SeiMulti, "F012345678905", 101, "012345678905"},
      {"multi 9", K::SeiMulti, "F49012345", 103, "49012345"},
      {"multi 7", K::SeiMulti, "F123456", 102, "1234565"},
      {"multi 6", K::SeiMulti, "F12345", 0, "12345"},
      {"multi OCR-B", K::SeiMulti, "aOCR", 122, "OCR"},
  };
  for (const auto& r : rows) {
    const DecodedLabel d = DecodeLabel(r.kind, r.label);
    EXPECT_EQ(d.ScanDataType, r.type) << r.name;
    EXPECT_EQ(d.ScanDataLabel, r.data) << r.name;
  }
}

TEST(ScanBinaryConversion, FormsBothWays) {
  EXPECT_EQ(ToBinaryForm("A", 1), "41");
  EXPECT_EQ(ToBinaryForm("\xC8", 1), "<8");
  EXPECT_EQ(ToBinaryForm("A", 2), "065");
  EXPECT_EQ(ToBinaryForm("E0", 2), "069048");
  EXPECT_EQ(ToBinaryForm("E0", 0), "E0");
  EXPECT_EQ(FromBinaryForm("41<8", 1), "A\xC8");
  EXPECT_EQ(FromBinaryForm("411", 1), "");
  EXPECT_EQ(FromBinaryForm("", 1), "");
  EXPECT_EQ(FromBinaryForm("065048", 2), "A0");
  EXPECT_EQ(FromBinaryForm("0650", 2), "");
}

TEST(ScanDualBarcode, AcceptedAndRefusedTexts) {
  struct Row {
    const char* text;
    std::optional<std::string> command;
  } rows[] = {
      {"T138,U,49,D,20,21,S,5", std::string("pB\xE4\x60"
                                            "49FF\xE4\xE2"
                                            "20FF21FF\xE4\xE8"
                                            "5FFF\xE4\r")},
      {"U,49,D,50", std::string("pA\xE4\x60"
                                "49FF\xE4\xE2"
                                "50FF\xE4\r")},
      {"t88,s,1,2,3", std::string("pD\xE4\xE8"
                                  "1FFF2FFF3FFF\xE4\r")},
      {"U,49,D,491", std::nullopt},
      {"S,1,2,3,4", std::nullopt},
      {"U,1,,D,2", std::nullopt},
      {"U,12345,D,2", std::nullopt},
      {"U,1,D,2,", std::nullopt},
      {"U,1,D,2,S", std::nullopt},
      {"X,1", std::nullopt},
      {"U,1,D,A", std::nullopt},
      {"U,1,2,3,4,5,6,7,8,9,10,11,D,22", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(BuildDualBarcode(r.text), r.command) << r.text;
  EXPECT_FALSE(BuildDualBarcode(std::string(257, '1')));
}

TEST(ScanIdentification, FieldsOfTheReply) {
  const Identification id = ParseIdentification("[9124X6789ABC7F]");
  EXPECT_EQ(id.ModelName, "9124");
  EXPECT_EQ(id.Interface, "MDL");
  EXPECT_EQ(id.FirmwareRevision, "6789ABC");
  EXPECT_EQ(id.Status, "7f");
  EXPECT_EQ(id.SerialNumber, "[9124X6789ABC7F]");
  EXPECT_EQ(ParseIdentification("[9121X6789ABC0A]").Status, "a");
  EXPECT_EQ(ParseIdentification("[9129X6789ABCFF]").Interface, "RS232");
  EXPECT_EQ(ParseIdentification("").ModelName, "N/A");
}

}  // namespace
}  // namespace opos::tqscanso
