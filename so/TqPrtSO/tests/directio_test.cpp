// DirectIO as an application uses it through the POSPrinter Control Object, against the printer
// simulator: every command's frames and result, the preconditions, the asynchronous feed, the
// downloads of user-defined characters and of the dot-impact font (compared as the simulator
// stored them), and the substitution table's commands.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "co/pos_printer.h"
#include "opos/pos_printer.h"
#include "platform/codepage/codepage.h"
#include "platform/eventlog/eventlog_reader.h"
#include "sim/testing/bmp_files.h"
#include "so/TqPrtSO/tests/print_fixture.h"

namespace printer_test {

using sim::testing::WriteBytes;
namespace {

namespace cp = platform::codepage;

constexpr uint32_t kLogNoFile = 0x8000006D;
constexpr uint32_t kLogBadFormat = 0x400000CF;

// The device values of a dot-impact printer with a slip and concurrent journal and slip.
Values DotValues(sim::PrinterModel model) {
  return {{"Model", std::string(sim::printer_model_text(model))},
          {"Present_Slip", "True"},
          {"Concurrent_Jrn_Slp", "True"},
          {"Version_Behavior", "1002"}};
}
const Values kSlip = {{"Line_Chars_List", "40"}, {"Line_Chars", "40"}};

class DirectIOs : public Printing {
 protected:
  sim::PrinterSetup Setup() const override { return sim::PrinterSetup::for_model(model_); }
  void StartModel(sim::PrinterModel model, const Values& values = {}) {
    model_ = model;
    bench_.reset();
    bench_ = std::make_unique<Bench>(Setup());
    Values v =
        sim::is_dot_impact(model) ? DotValues(model) : Values{{"Model", std::string(sim::printer_model_text(model))}};
    v.insert(v.end(), values.begin(), values.end());
    Start(v, {}, {}, sim::is_dot_impact(model) ? kSlip : Values{});
  }
  int32_t Dio(int32_t command, int32_t& data, const std::string& text = {}) {
    BStr s = Wide(text);
    return printer_->DirectIO(command, &data, &s);
  }
  int32_t Run(int32_t command, int32_t n = 0, const std::string& text = {}) { return Dio(command, n, text); }
  int32_t DioFile(int32_t command, int32_t data, const std::string& path) {
    BStr s = cp::utf8_to_utf16(path);
    return printer_->DirectIO(command, &data, &s);
  }
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = bench_->folder() + "/" + name;
    WriteBytes(path, bytes);
    return path;
  }
  std::vector<platform::eventlog::Entry> Entries(uint32_t id) {
    std::vector<platform::eventlog::Entry> out;
    for (const auto& e : platform::eventlog::read_log(bench_->folder() + "/events.log").entries)
      if (e.id == id) out.push_back(e);
    return out;
  }
  std::vector<sim::PrinterFrame> Of(uint8_t command) {
    std::vector<sim::PrinterFrame> out;
    for (const auto& f : device().frames())
      if (f.framed && f.command == command) out.push_back(f);
    return out;
  }

  sim::PrinterModel model_ = sim::PrinterModel::Thermal;
};

// ---- The command table ---------------------------------------------------------------------------

struct DioCase {
  const char* name;
  sim::PrinterModel model;
  int32_t command, data;
  int32_t result;
  std::vector<std::string> frames;
  Values values = {};
  std::string text = {};
};
std::ostream& operator<<(std::ostream& o, const DioCase& c) { return o << c.name; }

class DirectIOCommands : public DirectIOs, public ::testing::WithParamInterface<DioCase> {};

TEST_P(DirectIOCommands, SendTheirFramesAndAnswer) {
  const DioCase& c = GetParam();
  StartModel(c.model, c.values);
  EXPECT_EQ(Run(c.command, c.data, c.text), c.result);
  EXPECT_EQ(printer_->ResultCode(), c.result);
  EXPECT_EQ(Frames(), c.frames);
  EXPECT_EQ(printer_->State(), opos::kStateIdle);
}

constexpr auto kThermal = sim::PrinterModel::Thermal;
constexpr auto kDot = sim::PrinterModel::JapaneseDot;
const std::string k30(30, 'F');

INSTANTIATE_TEST_SUITE_P(
    Rows, DirectIOCommands,
    ::testing::Values(
        DioCase{"Command13IsNone", kThermal, 13, 0, opos::kIllegal, {}},
        DioCase{"Command0NeedsADotImpactPrinter", kThermal, 0, 0, opos::kIllegal, {}},
        DioCase{"Command1NeedsADotImpactPrinter", kThermal, 1, 0, opos::kIllegal, {}},
        DioCase{"DotCommand0", kDot, 0, 0, opos::kSuccess, {"88"}},
        DioCase{"DotCommand1", kDot, 1, 0, opos::kSuccess, {"90"}},
        DioCase{"ReceiptFeedOfZeroFeedsOne", kThermal, 2, 0, opos::kSuccess, {"A1:01"}},
        DioCase{"ReceiptFeedOf1000Feeds255", kThermal, 2, 1000, opos::kSuccess, {"A1:FF"}},
        DioCase{"DotReceiptFeedIsACommandALine", kDot, 2, 3, opos::kSuccess, {"A1", "A1", "A1"}},
        DioCase{"DotReceiptFeedOf1000Is255Commands", kDot, 2, 1000, opos::kSuccess,
                std::vector<std::string>(255, "A1")},
        DioCase{"JournalFeed", kThermal, 3, 5, opos::kSuccess, {"A2:05"}},
        DioCase{"JournalFeedWithoutAJournal", kThermal, 3, 5, opos::kIllegal, {}, {{"Present_Journal", "False"}}},
        DioCase{"JournalAndReceiptFeed", kThermal, 4, 2, opos::kSuccess, {"A3:02"}},
        DioCase{"SlipFeedWithoutASlip", kThermal, 5, 2, opos::kIllegal, {}},
        DioCase{"DotSlipFeed", kDot, 5, 2, opos::kSuccess, {"A4", "A4"}},
        DioCase{"DotJournalAndSlipFeed", kDot, 6, 2, opos::kSuccess, {"A6", "A6"}},
        DioCase{
            "JournalAndSlipFeedNeedsConcurrency", kDot, 6, 2, opos::kIllegal, {}, {{"Concurrent_Jrn_Slp", "False"}}},
        DioCase{"StampNumber", kThermal, 7, 3, opos::kSuccess, {"A8:03"}},
        DioCase{"StampOutOfRangeTakesTheDefault", kThermal, 7, 9, opos::kSuccess, {"A8:02"}, {{"Default_Stamp", "2"}}},
        DioCase{"StampShiftedNumbersFromOne", kThermal, 7, 1, opos::kSuccess, {"A8:00"}, {{"Bitmap_Shift", "True"}}},
        DioCase{"StampShiftedZeroTakesTheDefault",
                kThermal,
                7,
                0,
                opos::kSuccess,
                {"A8:02"},
                {{"Bitmap_Shift", "True"}, {"Default_Stamp", "3"}}},
        DioCase{"StampShiftedSix", kThermal, 7, 6, opos::kSuccess, {"A8:05"}, {{"Bitmap_Shift", "True"}}},
        DioCase{"DotStampHasNoNumber", kDot, 7, 3, opos::kSuccess, {"A8"}},
        DioCase{"JournalUpsideDown", kThermal, 8, 1, opos::kSuccess, {"A6:01"}},
        DioCase{"JournalNormal", kThermal, 8, 0, opos::kSuccess, {"A6:00"}, {{"Journal_Invert", "True"}}},
        DioCase{"JournalUpsideDownNeedsAThermalPrinter", kDot, 8, 1, opos::kIllegal, {}},
        DioCase{"DotReceiptBackOnce", kDot, 9, 1, opos::kSuccess, {"B9"}},
        DioCase{"DotReceiptBackTwiceAtMost", kDot, 9, 5, opos::kSuccess, {"B9", "B9"}},
        DioCase{"DotJournalBack", kDot, 10, 2, opos::kSuccess, {"BA", "BA"}},
        DioCase{"ReverseFeedNeedsADotImpactPrinter", kThermal, 9, 1, opos::kIllegal, {}},
        DioCase{"AlternateAnkFontOn", kThermal, 11, 1, opos::kSuccess, {"A6:04"}},
        DioCase{"AlternateAnkFontOff", kThermal, 11, 0, opos::kSuccess, {"A6:00"}, {{"Alt_ANKFont", "True"}}},
        DioCase{"AlternateAnkFontNeedsTheThermalModel", sim::PrinterModel::AsianThermal, 11, 1, opos::kIllegal, {}},
        DioCase{"StatusRequest", kThermal, 15, 0, opos::kSuccess, {"E4"}},
        DioCase{"SlipClamp", kDot, 16, 0, opos::kSuccess, {"C2"}},
        DioCase{"SlipRelease", kDot, 16, 1, opos::kSuccess, {"C4"}},
        DioCase{"SlipClampOfTwo", kDot, 16, 2, opos::kIllegal, {}},
        DioCase{"SlipClampNeedsADotImpactPrinter", kThermal, 16, 0, opos::kIllegal, {}},
        DioCase{"DownloadOfFour", kThermal, 12, 4, opos::kIllegal, {}},
        DioCase{"DownloadOnAVrxDot", sim::PrinterModel::VrxDot, 12, 1, opos::kIllegal, {}},
        DioCase{"AsianThermalClearsNoSixteenDotSet", sim::PrinterModel::AsianThermal, 12, 2, opos::kIllegal, {}},
        DioCase{"SubstitutionCleared", kThermal, 14, 0, opos::kSuccess, {}},
        DioCase{"SubstitutionFromText", kThermal, 14, 1, opos::kSuccess, {}, {}, "0x41=0x42"},
        DioCase{"SubstitutionFromNoText", kThermal, 14, 1, opos::kIllegal, {}},
        DioCase{"SubstitutionOfThree", kThermal, 14, 3, opos::kIllegal, {}, {}, "0x41=0x42"},
        DioCase{"FontNameUnchanged", kThermal, 17, 0, opos::kSuccess, {}},
        DioCase{"FontNameOf30", kThermal, 17, 1, opos::kSuccess, {}, {}, k30},
        DioCase{"FontNameOf31", kThermal, 17, 1, opos::kIllegal, {}, {}, k30 + "F"},
        DioCase{"FontNameCleared", kThermal, 17, 1, opos::kSuccess, {}},
        DioCase{"FontNameOfTwo", kThermal, 17, 2, opos::kIllegal, {}, {}, "Gothic"},
        DioCase{"Resynchronisation", kThermal, 101, 0, opos::kSuccess, {"E1"}}),
    [](const ::testing::TestParamInfo<DioCase>& i) { return std::string(i.param.name); });

TEST_F(DirectIOs, StatusRequestAnswersStatusByteOneAndLeavesTheDataOnFailure) {
  StartModel(kThermal);
  device().set_receipt_paper(false, true);
  int32_t data = 7;
  ASSERT_EQ(Dio(15, data), opos::kSuccess);
  EXPECT_EQ(data, 0x88) << "0x80 and the receipt's near end";
  device().fail_command(0xE4, sim::kAnswerFailed, 0x02);
  data = 7;
  EXPECT_NE(Dio(15, data), opos::kSuccess);
  EXPECT_EQ(data, 7);
}

TEST_F(DirectIOs, PreconditionsByCommand) {
  model_ = kThermal;
  WriteDeviceKey({});
  // Closed: every command.
  EXPECT_EQ(Run(14, 0), opos::kClosed);
  EXPECT_EQ(Run(2, 1), opos::kClosed);
  ASSERT_EQ(printer_->Open(kDevice), opos::kSuccess);
  // Opened: the table and the counters only.
  EXPECT_EQ(Run(14, 0), opos::kSuccess);
  int32_t data = 1;
  BStr text;
  EXPECT_EQ(printer_->DirectIO(115, &data, &text), opos::kSuccess);
  EXPECT_EQ(Run(2, 1), opos::kNotClaimed);
  EXPECT_EQ(Run(100, 0), opos::kNotClaimed);
  EXPECT_EQ(Run(101, 0), opos::kNotClaimed);
  ASSERT_EQ(printer_->ClaimDevice(3000), opos::kSuccess);
  // Claimed: the hard reset too; printing commands need the enabled device.
  EXPECT_EQ(Run(2, 1), opos::kDisabled);
  EXPECT_EQ(Run(17, 0), opos::kDisabled);
  EXPECT_EQ(device().dtr_pulses(), 0);
  EXPECT_EQ(Run(100, 0), opos::kSuccess);
  EXPECT_EQ(device().dtr_pulses(), 1);
}

TEST_F(DirectIOs, TheHardResetPulsesDtrAndResynchronises) {
  StartModel(kThermal);
  ASSERT_EQ(Run(100, 0), opos::kSuccess);
  EXPECT_EQ(device().dtr_pulses(), 1);
  const std::vector<std::string> frames = Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front(), "E1");
  EXPECT_EQ(printer_->State(), opos::kStateIdle);
}

TEST_F(DirectIOs, AnAsynchronousFeedReturnsAtOnceAndIsBusyUntilItIsDone) {
  StartModel(kThermal);
  printer_->SetAsyncMode(true);
  device().withhold_answers(true);
  ASSERT_EQ(Run(2, 3), opos::kSuccess);
  ASSERT_TRUE(device().wait_frames(1));
  EXPECT_EQ(printer_->State(), opos::kStateBusy);
  device().release_answers();
  device().withhold_answers(false);
  EXPECT_TRUE(pump_until([&] { return !completed_.empty(); }, 10000));
  EXPECT_EQ(printer_->State(), opos::kStateIdle);
  EXPECT_EQ(Frames(), std::vector<std::string>{"A1:03"});
}

// ---- Downloads -----------------------------------------------------------------------------------

// A user-defined character file: its header and the records of `codes` (lead << 8 | trail), each
// pattern filled with its index + 1; `length` in place of the right length field when given.
std::string UserCharFile(int dots, const std::vector<uint16_t>& codes, std::optional<uint16_t> length = {}) {
  const std::size_t pattern = dots == 24 ? 72 : 32;
  std::string f(16, '\0');
  f[2] = static_cast<char>(codes.size());
  f[3] = f[4] = static_cast<char>(dots);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    f += static_cast<char>(codes[i] >> 8);
    f += static_cast<char>(codes[i] & 0xFF);
    f += std::string(pattern, static_cast<char>(i + 1));
  }
  while (f.size() < 50) f += '\0';
  const uint16_t n = length.value_or(static_cast<uint16_t>(f.size()));
  f[0] = static_cast<char>(n & 0xFF);
  f[1] = static_cast<char>(n >> 8);
  return f;
}

TEST_F(DirectIOs, ClearingBothSetsSendsNinetyTwoPackets) {
  StartModel(kThermal);
  ASSERT_EQ(Run(12, 3), opos::kSuccess);
  std::vector<sim::PrinterFrame> packets;
  for (const auto& f : device().frames())
    if (f.framed && (f.command == 0xC2 || f.command == 0xC4)) packets.push_back(f);
  ASSERT_EQ(packets.size(), 92u);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const bool last = i == 63 || i == 91;
    EXPECT_EQ(packets[i].command, last ? 0xC4 : 0xC2) << "packet " << i;
    EXPECT_EQ(static_cast<uint8_t>(packets[i].data[0]), i < 64 ? 0x24 : 0x16) << "packet " << i;
  }
  EXPECT_EQ(device().user_character_sets(), 2);
  EXPECT_EQ(device().user_character_count(24), 188u);
  EXPECT_EQ(device().user_character_count(16), 188u);
  EXPECT_EQ(device().user_character(24, 0x2921), std::string(72, '\0'));
  EXPECT_EQ(device().user_character(16, 0x2A7E), std::string(32, '\0'));
}

TEST_F(DirectIOs, AsianThermalClearsItsOwnLeadBytes) {
  StartModel(sim::PrinterModel::AsianThermal);
  ASSERT_EQ(Run(12, 1), opos::kSuccess);
  EXPECT_EQ(Of(0xC2).size() + Of(0xC4).size(), 64u);
  EXPECT_EQ(device().user_character(24, 0xADA1), std::string(72, '\0'));
  EXPECT_EQ(device().user_character(24, 0xAEFE), std::string(72, '\0'));
  EXPECT_EQ(device().user_character_count(16), 0u);
}

struct UserCharCase {
  const char* name;
  int dots;
  std::vector<uint16_t> codes;
  std::vector<std::size_t> per_packet;  // records in each packet
};
std::ostream& operator<<(std::ostream& o, const UserCharCase& c) { return o << c.name; }

class UserCharacters : public DirectIOs, public ::testing::WithParamInterface<UserCharCase> {};

TEST_P(UserCharacters, LandInThePrinterAsTheFileHoldsThem) {
  const UserCharCase& c = GetParam();
  StartModel(kThermal);
  const std::string path = File("chars.bin", UserCharFile(c.dots, c.codes));
  ASSERT_EQ(DioFile(12, 0, path), opos::kSuccess);
  std::vector<sim::PrinterFrame> packets = Of(0xC2);
  for (const auto& f : Of(0xC4)) packets.push_back(f);
  ASSERT_EQ(packets.size(), c.per_packet.size());
  const std::size_t record = c.dots == 24 ? 74 : 34;
  for (std::size_t i = 0; i < packets.size(); ++i)
    EXPECT_EQ(static_cast<uint8_t>(packets[i].data[1]), c.per_packet[i] * record) << "packet " << i;
  EXPECT_EQ(Of(0xC4).size(), 1u) << "one set";
  for (std::size_t i = 0; i < c.codes.size(); ++i) {
    const uint16_t code = c.codes[i];
    const bool taken = (code >> 8 == 0x29 || code >> 8 == 0x2A) && (code & 0xFF) >= 0x21 && (code & 0xFF) <= 0x7E;
    if (taken)
      EXPECT_EQ(device().user_character(c.dots, code), std::string(record - 2, static_cast<char>(i + 1)));
    else
      EXPECT_EQ(device().user_character(c.dots, code), std::nullopt) << "a code the printer does not take";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UserCharacters,
    ::testing::Values(
        UserCharCase{"TwentyFourDots", 24, {0x2921, 0x2922, 0x2A7E, 0x2A21}, {3, 1}},
        UserCharCase{"SixteenDots", 16, {0x2921, 0x2922, 0x2923, 0x2924, 0x2925, 0x2926, 0x2927, 0x2928}, {7, 1}},
        UserCharCase{"CodesOutsideTheRangeAreLeftOut", 24, {0x2921, 0x3021, 0x2920, 0x297F, 0x2A22}, {2}}),
    [](const ::testing::TestParamInfo<UserCharCase>& i) { return std::string(i.param.name); });

struct BadFileCase {
  const char* name;
  sim::PrinterModel model;
  std::string bytes;
  int32_t result, extended;
  uint32_t logged;
};
std::ostream& operator<<(std::ostream& o, const BadFileCase& c) { return o << c.name; }

class BadDownloadFiles : public DirectIOs, public ::testing::WithParamInterface<BadFileCase> {};

// A download font file: the header of its size, the data length and 56 records of `fill`.
std::string FontFile(bool long_file, uint8_t fill, std::optional<uint16_t> length = {}) {
  std::string f(512, '\0');
  const std::string sig = long_file ? std::string("\x4D\x5A\xE2\x01\x05", 5) : std::string("\x4D\x5A\x92\x00\x05", 5);
  f.replace(0, 5, sig);
  const uint16_t n = length.value_or(long_file ? 2016 : 1680);
  f += static_cast<char>(n & 0xFF);
  f += static_cast<char>(n >> 8);
  f += std::string(long_file ? 2016 : 1680, static_cast<char>(fill));
  return f;
}

TEST_P(BadDownloadFiles, AreRefusedWithNothingSent) {
  const BadFileCase& c = GetParam();
  // The refusals of a bad file are logged at the first verbose level.
  StartModel(c.model, {{"EventLog", "Verbose1"}});
  const std::string path = c.bytes.empty() ? bench_->folder() + "/missing.bin" : File("bad.bin", c.bytes);
  EXPECT_EQ(DioFile(12, 0, path), c.result);
  EXPECT_EQ(printer_->ResultCodeExtended(), c.extended);
  EXPECT_TRUE(Frames().empty());
  const auto entries = Entries(c.logged);
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_GE(entries[0].strings.size(), 3u);
  EXPECT_EQ(entries[0].strings[2], path) << "%3 names the file";
  EXPECT_EQ(printer_->State(), opos::kStateIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadDownloadFiles,
    ::testing::Values(BadFileCase{"Missing", kThermal, "", opos::kNoExist, 0, kLogNoFile},
                      BadFileCase{"FortyNineBytes", kThermal, UserCharFile(24, {0x2921}).substr(0, 49), opos::kExtended,
                                  ptr::kExtBadFormat, kLogBadFormat},
                      BadFileCase{"WrongLengthField", kThermal, UserCharFile(24, {0x2921}, 91), opos::kExtended,
                                  ptr::kExtBadFormat, kLogBadFormat},
                      BadFileCase{"MoreRecordsThanTheFileHolds", kThermal,
                                  [] {
                                    std::string f = UserCharFile(24, {0x2921});
                                    f[2] = 2;
                                    return f;
                                  }(),
                                  opos::kExtended, ptr::kExtBadFormat, kLogBadFormat},
                      BadFileCase{"SizesThatDiffer", kThermal,
                                  [] {
                                    std::string f = UserCharFile(24, {0x2921});
                                    f[4] = 16;
                                    return f;
                                  }(),
                                  opos::kExtended, ptr::kExtBadFormat, kLogBadFormat},
                      BadFileCase{"SixteenDotsOnAsianThermal", sim::PrinterModel::AsianThermal,
                                  UserCharFile(16, {0xADA1}), opos::kExtended, ptr::kExtBadFormat, kLogBadFormat},
                      BadFileCase{"NoCodeThePrinterTakes", kThermal, UserCharFile(24, {0x3021}), opos::kExtended,
                                  ptr::kExtBadFormat, kLogBadFormat},
                      BadFileCase{"FontWithAWrongDataLength", kDot, FontFile(true, 0, 2015), opos::kExtended,
                                  ptr::kExtBadFormat, kLogBadFormat},
                      BadFileCase{"FontOfAnotherSize", kDot, FontFile(true, 0).substr(0, 2529), opos::kExtended,
                                  ptr::kExtBadFormat, kLogBadFormat},
                      BadFileCase{"FontWithoutItsSignature", kDot,
                                  [] {
                                    std::string f = FontFile(false, 0);
                                    f[2] = static_cast<char>(0xE2);
                                    return f;
                                  }(),
                                  opos::kExtended, ptr::kExtBadFormat, kLogBadFormat},
                      BadFileCase{"MissingFont", kDot, "", opos::kNoExist, 0, kLogNoFile}),
    [](const ::testing::TestParamInfo<BadFileCase>& i) { return std::string(i.param.name); });

// The slot of a record of all ones: every word loses the bits of the one before it.
std::string ThinnedOnes(std::size_t record) {
  std::string slot(36, '\0');
  for (std::size_t w = 0; w < 18; ++w)
    if (w % 2 == 0 && 2 * w < record) slot[2 * w] = slot[2 * w + 1] = static_cast<char>(0xFF);
  return slot;
}

struct FontCase {
  const char* name;
  bool long_file;
  std::size_t record;
};
std::ostream& operator<<(std::ostream& o, const FontCase& c) { return o << c.name; }

class DownloadFonts : public DirectIOs, public ::testing::WithParamInterface<FontCase> {};

TEST_P(DownloadFonts, GoOutInTenPacketsOfThinnedSlots) {
  const FontCase& c = GetParam();
  StartModel(sim::PrinterModel::HangulDot);
  ASSERT_EQ(DioFile(12, 0, File("font.fon", FontFile(c.long_file, 0xFF))), opos::kSuccess);
  const std::vector<sim::PrinterFrame> packets = Of(0xE8);
  ASSERT_EQ(packets.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i)
    EXPECT_EQ(static_cast<uint8_t>(packets[i].data[0]), i < 9 ? 216 : 72) << "packet " << i;
  EXPECT_EQ(device().dot_font(), std::vector<std::string>(56, ThinnedOnes(c.record)));
  // Clearing stores empty slots.
  ASSERT_EQ(Run(12, 2), opos::kSuccess);
  EXPECT_EQ(device().dot_font_sets(), 2);
  EXPECT_EQ(device().dot_font(), std::vector<std::string>(56, std::string(36, '\0')));
}

INSTANTIATE_TEST_SUITE_P(Rows, DownloadFonts,
                         ::testing::Values(FontCase{"Of2530Bytes", true, 36}, FontCase{"Of2194Bytes", false, 30}),
                         [](const ::testing::TestParamInfo<FontCase>& i) { return std::string(i.param.name); });

// ---- The printer's own counters through 114 ------------------------------------------------------

// Sets one row of the counter text: its value right-aligned in ten characters.
void SetRow(std::string& text, int index, uint32_t value) {
  std::string number = std::to_string(value);
  number.insert(0, 10 - number.size(), ' ');
  text.replace(static_cast<std::size_t>(index) * 40 + 28, 10, number);
}
uint32_t Row(const std::string& text, int index) {
  return static_cast<uint32_t>(std::stoul(text.substr(static_cast<std::size_t>(index) * 40 + 28, 10)));
}

struct HwCase {
  const char* name;
  bool journal;
  int32_t data;                  // 0: every counter to zero; 1: load the text
  std::pair<int, uint32_t> row;  // the row changed in the text for data 1
  std::vector<std::string> frames;
  std::array<uint32_t, 5> printer;  // the printer's counters afterwards
  std::array<uint32_t, 5> block;    // counters 15 to 19 read back afterwards
};
std::ostream& operator<<(std::ostream& o, const HwCase& c) { return o << c.name; }

class HardwareCounters : public DirectIOs, public ::testing::WithParamInterface<HwCase> {};

TEST_P(HardwareCounters, GoBackToThePrinterAsTheApplicationChangedThem) {
  const HwCase& c = GetParam();
  device().set_hardware_counters({10, 20, 30, 40, 50});
  Start({{"Present_Journal", c.journal ? "True" : "False"}});
  int32_t data = 1;
  BStr text;
  ASSERT_EQ(printer_->DirectIO(115, &data, &text), opos::kSuccess);
  std::string counters(text.begin(), text.end());
  if (c.data == 1) SetRow(counters, c.row.first, c.row.second);
  device().clear();
  data = c.data;
  BStr changed(counters.begin(), counters.end());
  ASSERT_EQ(printer_->DirectIO(114, &data, &changed), opos::kSuccess);
  EXPECT_EQ(Frames(), c.frames);
  EXPECT_EQ(device().hardware_counters(), c.printer);
  data = 1;
  ASSERT_EQ(printer_->DirectIO(115, &data, &text), opos::kSuccess);
  const std::string after(text.begin(), text.end());
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Row(after, 15 + i), c.block[static_cast<std::size_t>(i)]) << "counter " << 15 + i;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HardwareCounters,
    ::testing::Values(
        HwCase{"DataZeroSendsTheClearOnly", true, 0, {}, {"E8:01", "E8:3C"}, {0, 0, 0, 0, 50}, {0, 0, 0, 0, 50}},
        HwCase{"Counter16LoadedWithFive",
               true,
               1,
               {16, 5},
               {"E8:01", "E8:4000000A00000500001E000028"},
               {10, 5, 30, 40, 50},
               {10, 5, 30, 40, 50}},
        HwCase{
            "ThePowerOnTimeCannotBeChanged", true, 1, {19, 99}, {"E8:01"}, {10, 20, 30, 40, 50}, {10, 20, 30, 40, 50}},
        HwCase{"WithoutAJournalCounter17StaysZero",
               false,
               1,
               {17, 7},
               {"E8:01"},
               {10, 20, 30, 40, 50},
               {10, 20, 0, 40, 50}}),
    [](const ::testing::TestParamInfo<HwCase>& i) { return std::string(i.param.name); });

// ---- The substitution table ----------------------------------------------------------------------

TEST_F(DirectIOs, SubstitutionFilesAreReadOrReportedMissing) {
  StartModel(kThermal);
  const std::string path = File("map.txt", "# comment\n=0x41=0x42\n0x41=0x43, 0x42=0x44\n\n");
  EXPECT_EQ(DioFile(14, 2, path), opos::kSuccess);
  EXPECT_EQ(DioFile(14, 2, bench_->folder() + "/none.txt"), opos::kNoExist);
  EXPECT_EQ(Entries(kLogNoFile).size(), 1u);
  EXPECT_EQ(DioFile(14, 2, ""), opos::kIllegal);
  EXPECT_TRUE(Frames().empty()) << "the table is the Service Object's";
}

}  // namespace
}  // namespace printer_test
