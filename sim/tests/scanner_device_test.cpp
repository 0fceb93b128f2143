// The scanner device driven from the host end of a virtual port, as the scanner's service object
// drives a real one: labels, replies and lines on the wire, commands as the scanner sees them.
#include "sim/scanner_device.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/testing/sim_process.h"
#include "sim/tests/sim_test_support.h"

namespace sim::testing {
namespace {

using K = ScannerKind;
using S = Symbology;
using namespace std::string_literals;

// A scanner on its own virtual port, mapped as COM5, and the host's open port on it.
class ScannerBench {
 public:
  explicit ScannerBench(K kind, char sentinel = '\r', const SimulatorOptions& options = {})
      : scanner_(kind, unique_vport() + "-scan", sentinel, options) {
    map_.set("COM5", "vport:" + scanner_.sim().vport_name());
    port_ = ps::open_port("COM5", ps::kGenericRead | ps::kGenericWrite, 0, &map_);
  }
  ScannerDevice& dev() { return scanner_.scanner(); }
  Simulator& sim() { return scanner_.sim(); }
  ps::Port& port() { return *port_.port; }
  bool opened() const { return static_cast<bool>(port_); }
  // Everything that arrives within `ms` (the scanner has stopped sending by then).
  std::string read_quiet(uint32_t ms = 200) {
    EXPECT_EQ(port().set_comm_timeouts({0, 0, ms, 0, 0}), 0u);
    return port().read(4096).data;
  }
  std::string read(std::size_t n) { return read_n(port(), static_cast<uint32_t>(n)); }

 private:
  ScannerSimulator scanner_;
  ps::MemoryPortMap map_;
  ps::OpenResult port_;
};

// ---- Kinds ---------------------------------------------------------------------------------------

TEST(ScannerKinds, NamesAndScannerTypeTexts) {
  struct Row {
    const char* text;
    std::optional<K> kind;
  };
  const std::vector<Row> rows = {
      {"default", K::Default},
      {"tabletop", K::TableTop},
      {"TQ TABLETOP", K::TableTop},
      {"tq oem", K::Oem},
      {"vrx hand", K::VrxHand},
      {"VRX TABLETOP", K::VrxTableTop},
      {"VRX KORVEN", K::VrxPresentation},
      {"sei multi", K::MultiReader},
      {"Custom", K::Custom},
      {"VRX HAND ", std::nullopt},
      {"", std::nullopt},
      {"scanner", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(parse_scanner_kind(r.text), r.kind) << '"' << r.text << '"';
  for (K k :
       {K::Default, K::TableTop, K::Oem, K::VrxHand, K::VrxTableTop, K::VrxPresentation, K::MultiReader, K::Custom}) {
    EXPECT_EQ(parse_scanner_kind(scanner_kind_name(k)), k);
    if (k != K::Default) {
      EXPECT_EQ(parse_scanner_kind(scanner_type_text(k)), k);
    }
  }
  EXPECT_EQ(scanner_type_text(K::Default), "");
}

TEST(ScannerKinds, MadeByName) {
  EXPECT_NE(make_device("scanner"), nullptr);
  auto tabletop = make_device("scanner:tabletop");
  ASSERT_NE(tabletop, nullptr);
  EXPECT_EQ(static_cast<ScannerDevice&>(*tabletop).kind(), K::TableTop);
  auto hand = make_device("scanner:VRX HAND");
  ASSERT_NE(hand, nullptr);
  EXPECT_EQ(static_cast<ScannerDevice&>(*hand).kind(), K::VrxHand);
  EXPECT_EQ(make_device("scanner:nonsense"), nullptr);
  EXPECT_EQ(make_device("scanner:"), nullptr);
}

// ---- Labels --------------------------------------------------------------------------------------

struct LabelCase {
  const char* name;
  K kind;
  S symbology;
  std::string data;
  std::optional<std::string> wire;  // nullopt: the kind does not read it, nothing is sent
  char sentinel = '\r';
};
void PrintTo(const LabelCase& row, std::ostream* os) { *os << row.name; }

class ScannerLabels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(ScannerLabels, OnTheWire) {
  const LabelCase& c = GetParam();
  ScannerBench bench(c.kind, c.sentinel);
  ASSERT_TRUE(bench.opened());
  EXPECT_EQ(bench.dev().label_frame(c.symbology, c.data), c.wire);
  const bool sent = bench.dev().send_label(c.symbology, c.data);
  EXPECT_EQ(sent, c.wire.has_value());
  if (c.wire) {
    EXPECT_EQ(bench.read(c.wire->size()), *c.wire);
  } else {
    EXPECT_EQ(bench.read_quiet(100), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scanner, ScannerLabels,
    ::testing::Values(
        // The default identifiers, shared by the table-top, presentation and custom kinds.
        LabelCase{"DefaultUpcA", K::Default, S::UpcA, "012345678905", "A012345678905\r"},
        LabelCase{"DefaultUpcAWithSupplement", K::Default, S::UpcAS, "01234567890512", "A01234567890512\r"},
        LabelCase{"DefaultUpcE", K::Default, S::UpcE, "123456", "E0123456\r"},
        LabelCase{"DefaultUpcEWithSupplement", K::Default, S::UpcES, "12345612", "E012345612\r"},
        LabelCase{"DefaultEan8", K::Default, S::Ean8, "12345670", "FF12345670\r"},
        LabelCase{"DefaultEan13", K::Default, S::Ean13, "4006381333931", "F4006381333931\r"},
        LabelCase{"DefaultUpcD3", K::Default, S::UpcD3, "998877", "D3998877\r"},
        LabelCase{"DefaultTf", K::Default, S::Tf, "1234", "O1234\r"},
        LabelCase{"DefaultItf", K::Default, S::Itf, "1234", "P1234\r"},
        LabelCase{"DefaultCodabar", K::Default, S::Codabar, "A12B", "NA12B\r"},
        LabelCase{"DefaultCode39", K::Default, S::Code39, "CODE39", "MCODE39\r"},
        LabelCase{"DefaultCode128", K::Default, S::Code128, "c128", "Qc128\r"},
        LabelCase{"DefaultEan128", K::Default, S::Ean128, "0101234", "W0101234\r"},
        LabelCase{"DefaultRss14", K::Default, S::Rss14, "0001234", "R0001234\r"},
        LabelCase{"DefaultRssExpanded", K::Default, S::RssExpanded, "01234", "RZ01234\r"},
        LabelCase{"DefaultNoCode93", K::Default, S::Code93, "93", std::nullopt},
        LabelCase{"DefaultNoOcrB", K::Default, S::OcrB, "OCR", std::nullopt},
        LabelCase{"TableTopEan13", K::TableTop, S::Ean13, "4006381333931", "F4006381333931\r"},
        LabelCase{"PresentationRss", K::VrxPresentation, S::RssExpanded, "7", "RZ7\r"},
        LabelCase{"CustomCode39", K::Custom, S::Code39, "X", "MX\r"},
        // OEM.
        LabelCase{"OemEan8", K::Oem, S::Ean8, "12345670", "FF12345670\r"},
        LabelCase{"OemCode39", K::Oem, S::Code39, "ABC", "LABC\r"},
        LabelCase{"OemCodabar", K::Oem, S::Codabar, "A1B", "SA1B\r"},
        LabelCase{"OemItf", K::Oem, S::Itf, "12", "T12\r"}, LabelCase{"OemTf", K::Oem, S::Tf, "12", "O12\r"},
        LabelCase{"OemCode128", K::Oem, S::Code128, "x", "Qx\r"},
        LabelCase{"OemNoEan128", K::Oem, S::Ean128, "01", std::nullopt},
        LabelCase{"OemNoRss", K::Oem, S::Rss14, "01", std::nullopt},
        // VRX handheld: UPC-E with a one-character identifier.
        LabelCase{"VrxHandUpcE", K::VrxHand, S::UpcE, "123456", "E123456\r"},
        LabelCase{"VrxHandUpcA", K::VrxHand, S::UpcA, "012345678905", "A012345678905\r"},
        LabelCase{"VrxHandItf", K::VrxHand, S::Itf, "12", "P12\r"},
        LabelCase{"VrxHandNoRss", K::VrxHand, S::Rss14, "1", std::nullopt},
        // VRX table-top: three-character identifiers for four symbologies.
        LabelCase{"VrxTableTopTf", K::VrxTableTop, S::Tf, "1234", "H001234\r"},
        LabelCase{"VrxTableTopItf", K::VrxTableTop, S::Itf, "1234", "I001234\r"},
        LabelCase{"VrxTableTopCode93", K::VrxTableTop, S::Code93, "C93", "L00C93\r"},
        LabelCase{"VrxTableTopCodabar", K::VrxTableTop, S::Codabar, "A1B", "N00A1B\r"},
        LabelCase{"VrxTableTopCode39", K::VrxTableTop, S::Code39, "C39", "MC39\r"},
        LabelCase{"VrxTableTopUpcE", K::VrxTableTop, S::UpcE, "123456", "E0123456\r"},
        // Multi reader: every UPC and EAN label under "F", OCR-B under "a".
        LabelCase{"MultiUpcA", K::MultiReader, S::UpcA, "012345678905", "F012345678905\r"},
        LabelCase{"MultiEan8", K::MultiReader, S::Ean8, "12345670", "F12345670\r"},
        LabelCase{"MultiUpcE", K::MultiReader, S::UpcE, "123456", "F123456\r"},
        LabelCase{"MultiOcrB", K::MultiReader, S::OcrB, "OCRLINE", "aOCRLINE\r"},
        LabelCase{"MultiNoCode39", K::MultiReader, S::Code39, "X", std::nullopt},
        // Another end sentinel.
        LabelCase{"LineFeedSentinel", K::Default, S::UpcA, "012345678905", "A012345678905\n", '\n'},
        LabelCase{"EtxSentinel", K::Oem, S::Code39, "AB", "LAB\x03", '\x03'}),
    [](const auto& row) { return std::string(row.param.name); });

struct CompositeCase {
  const char* name;
  K kind;
  Label first;
  Label second;
  std::optional<std::string> wire;
};
void PrintTo(const CompositeCase& row, std::ostream* os) { *os << row.name; }

class ScannerComposites : public ::testing::TestWithParam<CompositeCase> {};

TEST_P(ScannerComposites, OnTheWire) {
  const CompositeCase& c = GetParam();
  ScannerBench bench(c.kind);
  EXPECT_EQ(bench.dev().composite_frame(c.first, c.second), c.wire);
  EXPECT_EQ(bench.dev().send_composite(c.first, c.second), c.wire.has_value());
  if (c.wire) {
    EXPECT_EQ(bench.read(c.wire->size()), *c.wire);
  } else {
    EXPECT_EQ(bench.read_quiet(100), "");
  }
}

const std::string k13a = "4006381333931";
const std::string k13b = "9780201379624";
const std::string k8a = "12345670";
const std::string k8b = "96385074";

INSTANTIATE_TEST_SUITE_P(
    Scanner, ScannerComposites,
    ::testing::Values(
        CompositeCase{"TableTop13And13", K::TableTop, {S::Ean13, k13a}, {S::Ean13, k13b}, "C" + k13a + k13b + "\r"},
        CompositeCase{"TableTop13And8", K::TableTop, {S::Ean13, k13a}, {S::Ean8, k8a}, "C" + k13a + k8a + "\r"},
        CompositeCase{"TableTop8And8", K::TableTop, {S::Ean8, k8a}, {S::Ean8, k8b}, "C" + k8a + k8b + "\r"},
        CompositeCase{"TableTopNot8And13", K::TableTop, {S::Ean8, k8a}, {S::Ean13, k13a}, std::nullopt},
        CompositeCase{"TableTopWrongLength", K::TableTop, {S::Ean13, "123"}, {S::Ean13, k13b}, std::nullopt},
        CompositeCase{"TableTopNotDigits", K::TableTop, {S::Ean8, "1234567X"}, {S::Ean8, k8b}, std::nullopt},
        CompositeCase{"Multi13And13", K::MultiReader, {S::Ean13, k13a}, {S::Ean13, k13b}, "F" + k13a + k13b + "\r"},
        CompositeCase{"Multi8And8", K::MultiReader, {S::Ean8, k8a}, {S::Ean8, k8b}, "F" + k8a + k8b + "\r"},
        CompositeCase{"MultiNot13And8", K::MultiReader, {S::Ean13, k13a}, {S::Ean8, k8a}, std::nullopt},
        CompositeCase{"Oem13AndSupplement", K::Oem, {S::Ean13, k13a}, {S::Ean13S, "12"}, "F" + k13a + "F12\r"},
        CompositeCase{"Oem8And8", K::Oem, {S::Ean8, k8a}, {S::Ean8, k8b}, "FF" + k8a + "FF" + k8b + "\r"},
        CompositeCase{"OemSecondNotF", K::Oem, {S::Ean13, k13a}, {S::UpcA, "012345678905"}, std::nullopt},
        CompositeCase{"DefaultHasNone", K::Default, {S::Ean13, k13a}, {S::Ean13, k13b}, std::nullopt},
        CompositeCase{"VrxTableTopHasNone", K::VrxTableTop, {S::Ean8, k8a}, {S::Ean8, k8b}, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ScannerSend, SeveralFramesInOneWrite) {
  ScannerBench bench(K::Default);
  const std::string a = *bench.dev().label_frame(S::UpcA, "012345678905");
  const std::string b = *bench.dev().label_frame(S::Ean8, "12345670");
  ASSERT_TRUE(bench.dev().send_frames({a, b, bench.dev().frame("[0]")}));
  EXPECT_EQ(bench.read(a.size() + b.size() + 4), a + b + "[0]\r");
  std::vector<std::string> pieces;
  for (const Record& r : bench.sim().recorder().records())
    if (r.kind == Record::Kind::DeviceData) pieces.push_back(r.bytes);
  EXPECT_EQ(pieces, std::vector<std::string>{a + b + "[0]\r"});
}

TEST(ScannerSend, FramesSplitAcrossReads) {
  ScannerBench bench(K::Default);
  const std::string a = *bench.dev().label_frame(S::Ean13, k13a);  // 15 bytes
  const std::string b = *bench.dev().label_frame(S::Ean13, k13b);
  // The first label, its sentinel and 3 bytes of the next; the rest; then a piece with nothing.
  ASSERT_TRUE(bench.dev().send_frames({a, b}, Split{{a.size() + 3, 2 * a.size(), 99}, 80}));
  std::vector<Record> pieces;
  ASSERT_TRUE(bench.sim().recorder().wait_for([&](const std::vector<Record>& rs) {
    pieces.clear();
    for (const Record& r : rs)
      if (r.kind == Record::Kind::DeviceData) pieces.push_back(r);
    return pieces.size() >= 2;
  }));
  ASSERT_EQ(pieces.size(), 2u) << "offsets past the end make no more pieces";
  EXPECT_EQ(pieces[0].bytes, a + b.substr(0, 3));
  EXPECT_EQ(pieces[1].bytes, b.substr(3));
  EXPECT_GE(pieces[1].time - pieces[0].time, 70ms);
  EXPECT_EQ(bench.read(2 * a.size()), a + b);
}

TEST(ScannerSend, StatusRepliesAndAnnouncements) {
  struct Row {
    StatusReply reply;
    const char* wire;
  };
  const std::vector<Row> rows = {{StatusReply::MotorAlarm, "[0]\r"}, {StatusReply::LaserAlarm, "[2]\r"},
                                 {StatusReply::RomError, "[3]\r"},   {StatusReply::RamError, "[4]\r"},
                                 {StatusReply::AsicError, "[F]\r"},  {StatusReply::DualBarcodeSettingError, "[W]\r"}};
  ScannerBench bench(K::TableTop);
  for (const Row& r : rows) {
    ASSERT_TRUE(bench.dev().send_status(r.reply));
    EXPECT_EQ(bench.read(4), r.wire);
  }
  ASSERT_TRUE(bench.dev().send_announcement());
  EXPECT_EQ(bench.read(15), "[K8317H11-00P]\r");
  const std::string n_answer = tabletop_announcement("N]");
  ASSERT_EQ(n_answer.size(), 14u);
  EXPECT_EQ(n_answer.substr(0, 6), "[K8317");
  EXPECT_EQ(n_answer.substr(12, 2), "N]");
  bench.dev().set_announcement(n_answer);
  ASSERT_TRUE(bench.dev().send_announcement());
  EXPECT_EQ(bench.read(15), n_answer + "\r");
  ASSERT_TRUE(bench.dev().send_frame("[X]"));
  EXPECT_EQ(bench.read(4), "[X]\r");

  ScannerBench handheld(K::Default, '\n');
  ASSERT_TRUE(handheld.dev().send_announcement());
  EXPECT_EQ(handheld.read(7), "[48261\n");
}

// ---- Commands ------------------------------------------------------------------------------------

struct EnableCase {
  const char* name;
  K kind;
  std::string enable;
  std::string disable;
  std::string ignored;  // another kind's enable: recorded, changes nothing
};
void PrintTo(const EnableCase& row, std::ostream* os) { *os << row.name; }

class ScannerEnable : public ::testing::TestWithParam<EnableCase> {};

TEST_P(ScannerEnable, FollowsTheKindsCommands) {
  const EnableCase& c = GetParam();
  ScannerBench bench(c.kind);
  EXPECT_FALSE(bench.dev().enabled());
  ASSERT_TRUE(bench.port().write(c.ignored).ok());
  ASSERT_TRUE(bench.dev().wait_commands(1));
  EXPECT_FALSE(bench.dev().enabled());
  ASSERT_TRUE(bench.port().write(c.enable).ok());
  EXPECT_TRUE(bench.dev().wait_enabled(true));
  ASSERT_TRUE(bench.port().write(c.disable).ok());
  EXPECT_TRUE(bench.dev().wait_enabled(false));
  EXPECT_EQ(bench.dev().command_bytes(), (std::vector<std::string>{c.ignored, c.enable, c.disable}));
  EXPECT_EQ(bench.read_quiet(50), "") << "enable and disable are not answered";
}

INSTANTIATE_TEST_SUITE_P(Scanner, ScannerEnable,
                         ::testing::Values(EnableCase{"Default", K::Default, "\x88\r", "\x86\r", "R\r"},
                                           EnableCase{"TableTop", K::TableTop, "\x88\r", "\x86\r", "R\r"},
                                           EnableCase{"Oem", K::Oem, "\x88\r", "\x86\r", "R\r"},
                                           EnableCase{"VrxTableTop", K::VrxTableTop, "\x88\r", "\x86\r", "Z\r"},
                                           EnableCase{"VrxHand", K::VrxHand, "R\r", "Z\r", "\x88\r"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ScannerCommands, KindsWithoutCommandsAlwaysScan) {
  for (K kind : {K::MultiReader, K::Custom}) {
    ScannerBench bench(kind);
    EXPECT_TRUE(bench.dev().enabled());
    EXPECT_TRUE(bench.port().write(std::string("\x86\r")).ok());
    ASSERT_TRUE(bench.dev().wait_commands(1));
    EXPECT_TRUE(bench.dev().enabled()) << scanner_kind_name(kind);
  }
}

TEST(ScannerCommands, PresentationKindScansWhileDtrAndRtsAreUp) {
  ScannerBench bench(K::VrxPresentation);
  EXPECT_TRUE(bench.dev().wait_enabled(true)) << "opening raises both lines";
  EXPECT_EQ(bench.port().escape_comm_function(ps::kClrDtr), 0u);
  EXPECT_TRUE(bench.dev().wait_enabled(false));
  EXPECT_EQ(bench.port().escape_comm_function(ps::kClrRts), 0u);
  EXPECT_EQ(bench.port().escape_comm_function(ps::kSetDtr), 0u);
  ASSERT_TRUE(bench.sim().recorder().wait_host_lines(true, false));
  EXPECT_FALSE(bench.dev().enabled());
  EXPECT_EQ(bench.port().escape_comm_function(ps::kSetRts), 0u);
  EXPECT_TRUE(bench.dev().wait_enabled(true));
  EXPECT_TRUE(bench.port().write(std::string("\x86\r")).ok());
  ASSERT_TRUE(bench.dev().wait_commands(1));
  EXPECT_TRUE(bench.dev().enabled()) << "no command disables it";
}

TEST(ScannerCommands, RecordedWholeWithTimesWhateverTheWrites) {
  ScannerBench bench(K::TableTop);
  bench.dev().set_identification("");
  const std::vector<std::string> writes = {"\x88",
                                           "\r",
                                           "j\r\xB6",
                                           "\r",
                                           "p",
                                           "A\xE4\xE8"
                                           "5FFF\xE4\r",
                                           "\x00\r"s.substr(0, 1),
                                           "\r",
                                           "M\rJ\rL\r"};
  for (const auto& w : writes) ASSERT_TRUE(bench.port().write(w).ok());
  const std::vector<std::string> want = {"\x88\r",
                                         "j\r",
                                         "\xB6\r",
                                         "pA\xE4\xE8"
                                         "5FFF\xE4\r",
                                         "\x00\r"s,
                                         "M\r",
                                         "J\r",
                                         "L\r"};
  ASSERT_TRUE(bench.dev().wait_commands(want.size()));
  EXPECT_EQ(bench.dev().command_bytes(), want);
  const auto commands = bench.dev().commands();
  for (std::size_t i = 1; i < commands.size(); ++i) EXPECT_LE(commands[i - 1].time, commands[i].time);
  EXPECT_TRUE(bench.dev().enabled());
  EXPECT_TRUE(bench.dev().wait_command("L\r"));
  bench.dev().clear_commands();
  EXPECT_TRUE(bench.dev().commands().empty());
  EXPECT_EQ(bench.sim().recorder().bytes(Record::Kind::HostData),
            "\x88\rj\r\xB6\rpA\xE4\xE8"
            "5FFF\xE4\r\x00\rM\rJ\rL\r"s)
      << "the base keeps the raw bytes";
}

TEST(ScannerCommands, IdentificationAnswer) {
  ScannerBench bench(K::Default);
  EXPECT_TRUE(bench.port().write("?\r").ok());
  const std::string want = std::string(ScannerDevice::kDefaultIdentification) + "\r";
  ASSERT_EQ(want.size(), 17u);
  EXPECT_EQ(bench.read(17), want);
  bench.dev().set_identification("[9124X6789ABC7F]");
  EXPECT_TRUE(bench.port().write("?\r").ok());
  EXPECT_EQ(bench.read(17), "[9124X6789ABC7F]\r");
  bench.dev().set_identification("");
  EXPECT_TRUE(bench.port().write("?\r").ok());
  ASSERT_TRUE(bench.dev().wait_commands(3));
  EXPECT_EQ(bench.read_quiet(100), "");

  ScannerBench lf(K::VrxHand, '\n');
  EXPECT_TRUE(lf.port().write("?\r").ok());
  EXPECT_EQ(lf.read(17), std::string(ScannerDevice::kDefaultIdentification) + "\n");
}

TEST(ScannerCommands, ScanningTimeOfTheTableTop) {
  ScannerBench bench(K::TableTop);
  bench.dev().set_scanning_time(0x1234);
  EXPECT_TRUE(bench.port().write("e\r").ok());
  EXPECT_EQ(bench.read(3), "\x12\x34\r");
  EXPECT_TRUE(bench.port().write("U\r").ok());
  ASSERT_TRUE(bench.dev().wait_commands(2));
  EXPECT_EQ(bench.dev().scanning_time(), 0);
  EXPECT_TRUE(bench.port().write("e\r").ok());
  EXPECT_EQ(bench.read(3), "\x00\x00\r"s);

  ScannerBench handheld(K::Default);
  handheld.dev().set_scanning_time(7);
  EXPECT_TRUE(handheld.port().write("e\rU\r").ok());
  ASSERT_TRUE(handheld.dev().wait_commands(2));
  EXPECT_EQ(handheld.read_quiet(100), "") << "only the table-top reports its scanning time";
  EXPECT_EQ(handheld.dev().scanning_time(), 7);
}

// ---- Lines and power -----------------------------------------------------------------------------

TEST(ScannerLines, CtsDropsAndRises) {
  ScannerBench bench(K::Default);
  ASSERT_EQ(bench.port().set_comm_mask(ps::kEvCts), 0u);
  bench.dev().set_cts(false);
  EXPECT_EQ(bench.port().wait_comm_event().event_mask, ps::kEvCts);
  EXPECT_EQ(bench.port().get_comm_modem_status().status, ps::kMsDsrOn);
  bench.dev().set_cts(true);
  EXPECT_EQ(bench.port().wait_comm_event().event_mask, ps::kEvCts);
  EXPECT_EQ(bench.port().get_comm_modem_status().status, ps::kMsCtsOn | ps::kMsDsrOn);
}

TEST(ScannerLines, PowerOffAndOn) {
  ScannerBench bench(K::TableTop);
  EXPECT_TRUE(bench.port().write(std::string("\x88\r")).ok());
  ASSERT_TRUE(bench.dev().wait_enabled(true));
  ASSERT_EQ(bench.port().set_comm_mask(ps::kEvCts), 0u);
  bench.dev().power_off();
  EXPECT_FALSE(bench.dev().powered());
  EXPECT_FALSE(bench.dev().enabled());
  EXPECT_EQ(bench.port().wait_comm_event().event_mask, ps::kEvCts);
  EXPECT_EQ(bench.port().get_comm_modem_status().status, 0u);
  EXPECT_FALSE(bench.dev().send_label(S::UpcA, "012345678905"));
  EXPECT_TRUE(bench.port().write("?\r\x88\r").ok());
  ASSERT_TRUE(bench.sim().recorder().wait_host_bytes(4));
  EXPECT_EQ(bench.read_quiet(100), "");
  EXPECT_EQ(bench.dev().command_bytes(), std::vector<std::string>{"\x88\r"}) << "nothing heard without power";

  bench.dev().power_on();
  EXPECT_EQ(bench.port().wait_comm_event().event_mask, ps::kEvCts);
  EXPECT_EQ(bench.port().get_comm_modem_status().status, ps::kMsCtsOn | ps::kMsDsrOn);
  EXPECT_EQ(bench.read(15), "[K8317H11-00P]\r");
  EXPECT_FALSE(bench.dev().enabled()) << "it comes back disabled";
  EXPECT_TRUE(bench.port().write(std::string("\x88\r")).ok());
  EXPECT_TRUE(bench.dev().wait_enabled(true));
}

// ---- Faults --------------------------------------------------------------------------------------

TEST(ScannerFaults, SilentSlowAndNoisy) {
  ScannerBench bench(K::Default);
  const std::string label = *bench.dev().label_frame(S::UpcA, "012345678905");

  bench.sim().set_silent(true);
  EXPECT_TRUE(bench.dev().send_label(S::UpcA, "012345678905"));
  EXPECT_TRUE(bench.port().write("?\r").ok());
  ASSERT_TRUE(bench.dev().wait_commands(1));
  EXPECT_EQ(bench.read_quiet(150), "");
  bench.sim().set_silent(false);

  bench.sim().set_answer_delay(200);
  const auto start = SteadyClock::now();
  bench.dev().send_label(S::UpcA, "012345678905");
  EXPECT_EQ(bench.read(label.size()), label);
  EXPECT_GE(ms_since(start), 190);
  bench.sim().set_answer_delay(0);

  bench.sim().inject_garbage("\x01\xFF");
  bench.dev().send_label(S::UpcA, "012345678905");
  EXPECT_EQ(bench.read(label.size() + 2), "\x01\xFF" + label);

  bench.sim().drop_next(3);
  bench.dev().send_label(S::UpcA, "012345678905");
  EXPECT_EQ(bench.read(label.size() - 3), label.substr(3));
}

// ---- The program ---------------------------------------------------------------------------------

TEST(ScannerProgram, PlaysTheKindItIsNamedFor) {
  const std::string vport = unique_vport() + "-scanproc";
  SimProcess proc = SimProcess::opos_sim({"scanner:tabletop", vport});
  ASSERT_TRUE(proc.wait_ready(vport));

  ps::MemoryPortMap map;
  map.set("COM7", "vport:" + vport);
  auto port = ps::open_port("COM7", ps::kGenericRead | ps::kGenericWrite, 0, &map);
  EXPECT_TRUE(port) << port.error;
  if (port) {
    EXPECT_TRUE(port->write("?\re\r").ok());
    EXPECT_EQ(read_n(*port.port, 20), std::string(ScannerDevice::kDefaultIdentification) + "\r" + "\x00\x00\r"s);
    port.port.reset();
  }
  EXPECT_EQ(proc.stop(), 0);
}

}  // namespace
}  // namespace sim::testing
