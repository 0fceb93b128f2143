// Barcodes and bitmaps as an application prints them through the POSPrinter Control Object:
// the barcode command the receipt gets, the bitmaps stored in the printer's slots, and the
// bitmaps the dot-impact models print in 6-dot bands, against the printer simulator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "co/pos_printer.h"
#include "opos/pos_printer.h"
#include "platform/codepage/codepage.h"
#include "platform/eventlog/eventlog_reader.h"
#include "sim/testing/bmp_files.h"
#include "so/TqPrtSO/tests/print_fixture.h"

namespace printer_test {

using sim::testing::ColourBmp;
using sim::testing::Drawn;
using sim::testing::MonochromeBmp;
using sim::testing::Picture;
using sim::testing::WriteBytes;
namespace {

namespace cp = platform::codepage;

constexpr uint32_t kLogNoFile = 0x8000006D;
constexpr uint32_t kLogTooBig = 0x400000CE;
constexpr uint32_t kLogBadFormat = 0x400000CF;

// A fixture with a folder for bitmap files.
class Graphics : public Printing {
 protected:
  void SetUp() override {
    Printing::SetUp();
    folder_ = std::filesystem::path(bench_->folder()) / "bitmaps";
    std::filesystem::create_directories(folder_);
  }
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = (folder_ / name).string();
    WriteBytes(path, bytes);
    return path;
  }
  static BStr Name(const std::string& path) { return cp::utf8_to_utf16(path); }
  std::vector<sim::PrinterFrame> Received() { return device().frames(); }
  // The frames of `command`.
  std::vector<sim::PrinterFrame> Of(uint8_t command) {
    std::vector<sim::PrinterFrame> out;
    for (const auto& f : Received())
      if (f.framed && f.command == command) out.push_back(f);
    return out;
  }
  std::vector<platform::eventlog::Entry> Logged(uint32_t id) {
    std::vector<platform::eventlog::Entry> out;
    for (const auto& e : platform::eventlog::read_log(bench_->folder() + "/events.log").entries)
      if (e.id == id) out.push_back(e);
    return out;
  }

  std::filesystem::path folder_;
};

// ---- Barcodes ------------------------------------------------------------------------------------

constexpr const char* kEan13 = "4901234567894";

struct BarCodeCase {
  const char* name;
  int32_t station;
  std::string data;
  int32_t symbology, height, width, alignment, text;
  int32_t result;
  std::string frame = {};  // as describe_frame shows it, when accepted
  int32_t map_mode = ptr::kMapDots;
};
std::ostream& operator<<(std::ostream& o, const BarCodeCase& c) { return o << c.name; }

// The barcode frame: its length byte, type, position, height and data.
std::string BarCodeFrame(int type, int position, int height, const std::string& data) {
  return "99:" + Hex(std::string{static_cast<char>(data.size() + 3), static_cast<char>(type),
                                 static_cast<char>(position), static_cast<char>(height)} +
                     data);
}

class BarCodes : public Graphics, public ::testing::WithParamInterface<BarCodeCase> {};

TEST_P(BarCodes, ReachTheReceiptAsTheApplicationPlacedThem) {
  const BarCodeCase& c = GetParam();
  Start({}, {{"Print_Barcode", "True"}, {"Line_Width", "512"}});
  printer_->SetMapMode(c.map_mode);
  EXPECT_EQ(printer_->PrintBarCode(c.station, Wide(c.data), c.symbology, c.height, c.width, c.alignment, c.text),
            c.result);
  EXPECT_EQ(printer_->ResultCode(), c.result);
  if (c.result != opos::kSuccess) {
    EXPECT_TRUE(Received().empty()) << "a refused barcode sends nothing";
    return;
  }
  EXPECT_EQ(Frames(), std::vector<std::string>{c.frame});
  EXPECT_EQ(printer_->State(), opos::kStateIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BarCodes,
    ::testing::Values(BarCodeCase{"Ean13At285Dots", ptr::kReceipt, kEan13, ptr::kBcsEan13, 50, 285, ptr::kAlignLeft,
                                  ptr::kBcTextBelow, opos::kSuccess, BarCodeFrame(0x20, 0, 50, kEan13)},
                      BarCodeCase{"Ean13At284Dots", ptr::kReceipt, kEan13, ptr::kBcsEan13, 50, 284, ptr::kAlignLeft,
                                  ptr::kBcTextBelow, opos::kIllegal},
                      BarCodeCase{"Ean13OnTheJournal", ptr::kJournal, kEan13, ptr::kBcsEan13, 50, 285, ptr::kAlignLeft,
                                  ptr::kBcTextBelow, opos::kIllegal},
                      BarCodeCase{"Ean13WithTwelveDigits", ptr::kReceipt, "490123456789", ptr::kBcsEan13, 50, 285,
                                  ptr::kAlignLeft, ptr::kBcTextBelow, opos::kIllegal},
                      BarCodeCase{"Ean13InTwipsOf285Dots", ptr::kReceipt, kEan13, ptr::kBcsEan13, 500, 2020,
                                  ptr::kAlignLeft, ptr::kBcTextBelow, opos::kSuccess, BarCodeFrame(0x20, 0, 70, kEan13),
                                  ptr::kMapTwips},
                      BarCodeCase{"Ean13InTwipsOf284Dots",
                                  ptr::kReceipt,
                                  kEan13,
                                  ptr::kBcsEan13,
                                  500,
                                  2019,
                                  ptr::kAlignLeft,
                                  ptr::kBcTextBelow,
                                  opos::kIllegal,
                                  {},
                                  ptr::kMapTwips},
                      BarCodeCase{"Ean8Centred", ptr::kReceipt, "49012347", ptr::kBcsEan8, 24, 201, ptr::kAlignCenter,
                                  ptr::kBcTextNone, opos::kSuccess,
                                  BarCodeFrame(0x32, (512 - 201) / 2, 24, "49012347")},
                      BarCodeCase{"CodabarD45CAt98Dots", ptr::kReceipt, "D45C", ptr::kBcsCodabar, 40, 98, 100,
                                  ptr::kBcTextBelow, opos::kSuccess, BarCodeFrame(0x10, 100, 40, "D45C")},
                      BarCodeCase{"CodabarD45CAt97Dots", ptr::kReceipt, "D45C", ptr::kBcsCodabar, 40, 97,
                                  ptr::kAlignLeft, ptr::kBcTextBelow, opos::kIllegal},
                      BarCodeCase{"Ean13RightAligned", ptr::kReceipt, kEan13, ptr::kBcsEan13, 50, 285, ptr::kAlignRight,
                                  ptr::kBcTextNone, opos::kSuccess, BarCodeFrame(0x22, 512 - 285, 50, kEan13)},
                      BarCodeCase{"Ean13PastTheRightEdge", ptr::kReceipt, kEan13, ptr::kBcsEan13, 50, 285, 512 - 284,
                                  ptr::kBcTextBelow, opos::kIllegal},
                      BarCodeCase{"TextAbove", ptr::kReceipt, kEan13, ptr::kBcsEan13, 50, 285, ptr::kAlignLeft,
                                  ptr::kBcTextAbove, opos::kIllegal},
                      BarCodeCase{"TooLow", ptr::kReceipt, kEan13, ptr::kBcsEan13, 23, 285, ptr::kAlignLeft,
                                  ptr::kBcTextBelow, opos::kIllegal}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Graphics, AReceiptWithoutBarcodesRefusesThem) {
  Start({}, {{"Line_Width", "512"}});
  EXPECT_EQ(
      printer_->PrintBarCode(ptr::kReceipt, Wide(kEan13), ptr::kBcsEan13, 50, 285, ptr::kAlignLeft, ptr::kBcTextBelow),
      opos::kIllegal);
  EXPECT_TRUE(Received().empty());
}

TEST_F(Graphics, ABarcodeInATransactionWaitsForItsEnd) {
  Start({}, {{"Print_Barcode", "True"}, {"Line_Width", "512"}});
  ASSERT_EQ(printer_->TransactionPrint(ptr::kReceipt, ptr::kTransaction), opos::kSuccess);
  ASSERT_EQ(
      printer_->PrintBarCode(ptr::kReceipt, Wide(kEan13), ptr::kBcsEan13, 50, 285, ptr::kAlignLeft, ptr::kBcTextBelow),
      opos::kSuccess);
  EXPECT_TRUE(Received().empty());
  ASSERT_EQ(printer_->TransactionPrint(ptr::kReceipt, ptr::kTransactionNormal), opos::kSuccess);
  EXPECT_EQ(Frames(), std::vector<std::string>{BarCodeFrame(0x20, 0, 50, kEan13)});
}

TEST_F(Graphics, AnAsynchronousBarcodeCompletesWithItsOutputId) {
  Start({}, {{"Print_Barcode", "True"}, {"Line_Width", "512"}});
  printer_->SetAsyncMode(true);
  ASSERT_EQ(
      printer_->PrintBarCode(ptr::kReceipt, Wide("D45C"), ptr::kBcsCodabar, 40, 98, ptr::kAlignLeft, ptr::kBcTextBelow),
      opos::kSuccess);
  const int32_t id = printer_->OutputID();
  ASSERT_TRUE(pump_until([&] { return !completed_.empty(); }, 10000));
  EXPECT_EQ(completed_, std::vector<int32_t>{id});
  EXPECT_EQ(Of(0x99).size(), 1u);
}

// ---- Bitmaps in the thermal printer's slots ------------------------------------------------------

// The data of a slot download, in order, with its packets' numbers and size bytes.
struct Download {
  std::vector<uint8_t> commands, numbers, sizes;
  std::string data;
};
Download Downloaded(const std::vector<sim::PrinterFrame>& frames) {
  Download d;
  for (const auto& f : frames) {
    if (!f.framed || (f.command != 0xC8 && f.command != 0xD0) || f.data.size() < 3) continue;
    d.commands.push_back(f.command);
    d.numbers.push_back(static_cast<uint8_t>(f.data[1]));
    d.sizes.push_back(static_cast<uint8_t>(f.data[2]));
    EXPECT_EQ(static_cast<uint8_t>(f.data[0]), f.data.size() - 1) << "the length byte counts the data after it";
    d.data += f.data.substr(3);
  }
  return d;
}

// Whether dot (x, y) of a raster of `stride` bytes a row is set.
bool Dot(const std::string& raster, int stride, int x, int y) {
  return static_cast<uint8_t>(raster[static_cast<std::size_t>(y * stride + x / 8)]) & (0x80 >> (x % 8));
}

class ThermalSlots : public Graphics {
 protected:
  void StartThermal(const std::string& width = "360") { Start({}, {{"Print_Bitmap", "True"}, {"Line_Width", width}}); }
};

TEST_F(ThermalSlots, ABitmapOf300RowsAsItIsKeepsItsTop255) {
  StartThermal();
  const std::string file = File("tall.bmp", MonochromeBmp(Drawn(16, 300, [](int, int y) { return y >= 250; })));
  ASSERT_EQ(printer_->SetBitmap(1, ptr::kReceipt, Name(file), ptr::kBmAsIs, ptr::kAlignLeft), opos::kSuccess);
  const Download d = Downloaded(Received());
  // 46 bytes a row (360 dots in whole words) by 255 rows: 48 packets of 240 bytes and one of 210.
  ASSERT_EQ(d.data.size(), 46u * 255);
  ASSERT_EQ(d.commands.size(), 49u);
  EXPECT_EQ(std::count(d.commands.begin(), d.commands.end(), 0xC8), 48);
  EXPECT_EQ(d.commands.back(), 0xD0) << "the last packet ends the download";
  for (std::size_t i = 0; i < d.numbers.size(); ++i) EXPECT_EQ(d.numbers[i], 64 + i + 1) << "slot 1, packet " << i;
  EXPECT_TRUE(std::all_of(d.sizes.begin(), d.sizes.end(), [](uint8_t s) { return s == 255; }));
  EXPECT_FALSE(Dot(d.data, 46, 0, 249));
  EXPECT_TRUE(Dot(d.data, 46, 0, 250));
  EXPECT_TRUE(Dot(d.data, 46, 15, 254));
  EXPECT_FALSE(Dot(d.data, 46, 16, 254));
  EXPECT_EQ(printer_->State(), opos::kStateIdle);
}

TEST_F(ThermalSlots, BothPalettesStoreTheSameBits) {
  StartThermal();
  const Picture picture = Drawn(30, 20, [](int x, int y) { return (x * y) % 7 == 1; });
  ASSERT_EQ(printer_->SetBitmap(0, ptr::kReceipt, Name(File("bw.bmp", MonochromeBmp(picture, false))), ptr::kBmAsIs,
                                ptr::kAlignCenter),
            opos::kSuccess);
  const Download black_first = Downloaded(Received());
  device().clear();
  ASSERT_EQ(printer_->SetBitmap(0, ptr::kReceipt, Name(File("wb.bmp", MonochromeBmp(picture, true))), ptr::kBmAsIs,
                                ptr::kAlignCenter),
            opos::kSuccess);
  const Download white_first = Downloaded(Received());
  ASSERT_EQ(black_first.data.size(), 46u * 25) << "the first height of a slot bitmap is 25 rows";
  EXPECT_EQ(black_first.data, white_first.data);
  EXPECT_EQ(black_first.numbers, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // Centred: the picture starts at (360 - 30) / 2.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x)
      EXPECT_EQ(Dot(black_first.data, 46, 165 + x, y),
                picture[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '#')
          << x << "," << y;
}

struct SlotCase {
  const char* name;
  int32_t number;
  std::string bytes;  // empty: a missing file
  int32_t width;
  int32_t alignment;
  int32_t result, extended;
  std::string line_width = "360";
  Values values = {};
};
std::ostream& operator<<(std::ostream& o, const SlotCase& c) { return o << c.name; }

std::string Small() {
  return MonochromeBmp(Drawn(20, 10, [](int x, int) { return x % 2 == 0; }));
}

class ThermalSlotRefusals : public ThermalSlots, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(ThermalSlotRefusals, SendNothing) {
  const SlotCase& c = GetParam();
  Start(c.values, {{"Print_Bitmap", "True"}, {"Line_Width", c.line_width}});
  const std::string file = c.bytes.empty() ? (folder_ / "missing.bmp").string() : File("f.bmp", c.bytes);
  EXPECT_EQ(printer_->SetBitmap(c.number, ptr::kReceipt, Name(file), c.width, c.alignment), c.result);
  EXPECT_EQ(printer_->ResultCodeExtended(), c.extended);
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(printer_->State(), opos::kStateIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ThermalSlotRefusals,
    ::testing::Values(SlotCase{"TwentyFourBits", 0, ColourBmp(8, 8), ptr::kBmAsIs, ptr::kAlignLeft, opos::kExtended,
                               ptr::kExtBadFormat},
                      SlotCase{"MissingFile", 0, "", ptr::kBmAsIs, ptr::kAlignLeft, opos::kNoExist, 0},
                      SlotCase{"WiderThanTheStationAsItIs", 0,
                               MonochromeBmp(Drawn(361, 2, [](int, int) { return true; })), ptr::kBmAsIs,
                               ptr::kAlignLeft, opos::kExtended, ptr::kExtTooBig},
                      SlotCase{"AWidthWiderThanTheStation", 0, Small(), 361, ptr::kAlignLeft, opos::kIllegal, 0},
                      SlotCase{"AWidthOfZero", 0, Small(), 0, ptr::kAlignLeft, opos::kIllegal, 0},
                      SlotCase{"ANegativeWidth", 0, Small(), -5, ptr::kAlignLeft, opos::kIllegal, 0},
                      SlotCase{"AnotherNegativeAlignment", 0, Small(), ptr::kBmAsIs, -4, opos::kIllegal, 0},
                      SlotCase{"SlotThreeOfThree", 3, Small(), ptr::kBmAsIs, ptr::kAlignLeft, opos::kIllegal, 0},
                      SlotCase{"SlotZeroWithTheShift",
                               0,
                               Small(),
                               ptr::kBmAsIs,
                               ptr::kAlignLeft,
                               opos::kIllegal,
                               0,
                               "360",
                               {{"Bitmap_Shift", "True"}}},
                      // A full-width raster of 64 bytes a row by 255 rows needs 68 packets; a slot takes 51.
                      SlotCase{"TooBigForASlot", 0, MonochromeBmp(Drawn(16, 255, [](int, int) { return true; })),
                               ptr::kBmAsIs, ptr::kAlignLeft, opos::kFailure, 0, "512"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ThermalSlots, TheShiftNumbersTheSlotsFromOne) {
  Start({{"Bitmap_Shift", "True"}}, {{"Print_Bitmap", "True"}, {"Line_Width", "360"}});
  ASSERT_EQ(printer_->SetBitmap(3, ptr::kReceipt, Name(File("s.bmp", Small())), ptr::kBmAsIs, ptr::kAlignLeft),
            opos::kSuccess);
  const Download d = Downloaded(Received());
  ASSERT_FALSE(d.numbers.empty());
  EXPECT_EQ(d.numbers[0], 2 * 64 + 1) << "bitmap 3 is slot 2";
}

TEST_F(ThermalSlots, ARefusedPacketFailsTheDownload) {
  StartThermal();
  device().fail_command(0xC8, sim::kAnswerFailed, 0x02);
  EXPECT_EQ(printer_->SetBitmap(0, ptr::kReceipt, Name(File("s.bmp", Small())), ptr::kBmAsIs, ptr::kAlignLeft),
            opos::kFailure);
  EXPECT_EQ(printer_->ResultCodeExtended(), ptr::kExtCommandError);
  EXPECT_EQ(printer_->State(), opos::kStateIdle);
  device().clear();
  EXPECT_EQ(printer_->SetBitmap(0, ptr::kReceipt, Name(File("s.bmp", Small())), ptr::kBmAsIs, ptr::kAlignLeft),
            opos::kSuccess)
      << "the next download goes through";
  EXPECT_EQ(Downloaded(Received()).data.size(), 46u * 25);
}

TEST_F(ThermalSlots, PrintBitmapIsForTheDotImpactModels) {
  StartThermal();
  EXPECT_EQ(printer_->PrintBitmap(ptr::kReceipt, Name(File("s.bmp", Small())), ptr::kBmAsIs, ptr::kAlignLeft),
            opos::kIllegal);
  EXPECT_TRUE(Received().empty());
}

TEST_F(ThermalSlots, AStationWithoutBitmapsRefusesThem) {
  Start({}, {{"Line_Width", "360"}});
  EXPECT_EQ(printer_->SetBitmap(0, ptr::kReceipt, Name(File("s.bmp", Small())), ptr::kBmAsIs, ptr::kAlignLeft),
            opos::kIllegal);
  EXPECT_EQ(printer_->SetBitmap(0, ptr::kJournal, Name(File("s.bmp", Small())), ptr::kBmAsIs, ptr::kAlignLeft),
            opos::kIllegal);
  EXPECT_TRUE(Received().empty());
}

// ---- Bitmaps on the dot-impact printers ----------------------------------------------------------

class DotBitmaps : public Graphics {
 protected:
  sim::PrinterSetup Setup() const override { return sim::PrinterSetup::for_model(Model()); }
  virtual sim::PrinterModel Model() const { return sim::PrinterModel::VrxDot; }
  // The refusals of a bad file are logged at the first verbose level.
  void StartDot() {
    Start({{"Model", std::string(sim::printer_model_text(Model()))}, {"EventLog", "Verbose1"}},
          {{"Print_Bitmap", "True"}, {"Line_Width", "300"}});
  }
  // The raster blocks the receipt got, one band each.
  std::vector<std::string> Bands() {
    std::vector<std::string> out;
    for (const auto& f : Received()) {
      if (f.framed) continue;
      EXPECT_EQ(f.stations, sim::kPrtReceipt);
      out.push_back(f.data);
    }
    return out;
  }
  // The bands as rows of dots ('#'), 6 a band (bit 1 the top row), `width` columns.
  static Picture Dots(const std::vector<std::string>& bands, std::size_t width) {
    Picture rows;
    for (const std::string& band : bands) {
      for (int r = 0; r < 6; ++r) {
        std::string row;
        for (std::size_t x = 0; x < width; ++x)
          row += x < band.size() && (static_cast<uint8_t>(band[x]) & (1u << (r + 1))) ? '#' : '.';
        rows.push_back(row);
      }
    }
    return rows;
  }
};

TEST_F(DotBitmaps, PrintInSixDotBandsWithoutAdjacentDots) {
  StartDot();
  // A solid line in row 0 and a single dot in row 8, column 3.
  const std::string file =
      File("line.bmp", MonochromeBmp(Drawn(40, 13, [](int x, int y) { return y == 0 || (y == 8 && x == 3); })));
  ASSERT_EQ(printer_->PrintBitmap(ptr::kReceipt, Name(file), ptr::kBmAsIs, ptr::kAlignLeft), opos::kSuccess);
  const std::vector<std::string> bands = Bands();
  ASSERT_EQ(bands.size(), 3u) << "13 rows are raised to 18: three bands";
  for (const std::string& b : bands) EXPECT_EQ(b.size(), 400u) << "a line of 300 dots is a band of 400";
  const Picture dots = Dots(bands, 42);
  std::string every_second;
  for (int x = 0; x < 40; ++x) every_second += x % 2 == 0 ? '#' : '.';
  EXPECT_EQ(dots[0], every_second + "..");
  EXPECT_EQ(dots[8], "...#" + std::string(38, '.'));
  for (int y : {1, 2, 7, 12, 17}) EXPECT_EQ(dots[static_cast<std::size_t>(y)], std::string(42, '.')) << y;
  EXPECT_TRUE(Of(0xF0).empty() && Of(0xE8).empty()) << "the raster is sent as it was built";
  EXPECT_EQ(printer_->State(), opos::kStateIdle);
}

TEST_F(DotBitmaps, AWidthAndAPositionInTheMapModeScaleAndPlaceTheBitmap) {
  StartDot();
  printer_->SetMapMode(ptr::kMapMetric);
  // 676 and 169 hundredths of a millimetre are 40 and 10 dots of the dot-impact printer's line.
  const std::string file = File("bar.bmp", MonochromeBmp(Drawn(20, 3, [](int, int) { return true; })));
  ASSERT_EQ(printer_->PrintBitmap(ptr::kReceipt, Name(file), 676, 169), opos::kSuccess);
  const std::vector<std::string> bands = Bands();
  ASSERT_EQ(bands.size(), 1u) << "twice as wide is twice as high: one band of six rows";
  std::string expected(10, '.');
  for (int x = 0; x < 40; ++x) expected += x % 2 == 0 ? '#' : '.';
  expected += std::string(10, '.');
  const Picture dots = Dots(bands, 60);
  for (int y = 0; y < 6; ++y) EXPECT_EQ(dots[static_cast<std::size_t>(y)], expected) << y;
}

TEST_F(DotBitmaps, BothPalettesPrintTheSame) {
  StartDot();
  const Picture picture = Drawn(50, 9, [](int x, int y) { return (x / 3 + y) % 2 == 0; });
  ASSERT_EQ(printer_->PrintBitmap(ptr::kReceipt, Name(File("bw.bmp", MonochromeBmp(picture, false))), ptr::kBmAsIs,
                                  ptr::kAlignCenter),
            opos::kSuccess);
  const std::vector<std::string> black_first = Bands();
  device().clear();
  ASSERT_EQ(printer_->PrintBitmap(ptr::kReceipt, Name(File("wb.bmp", MonochromeBmp(picture, true))), ptr::kBmAsIs,
                                  ptr::kAlignCenter),
            opos::kSuccess);
  EXPECT_EQ(Bands(), black_first);
  ASSERT_EQ(black_first.size(), 2u);
  // Centred on the 300-dot line: the first column is 125.
  EXPECT_EQ(static_cast<uint8_t>(black_first[0][124]), 0);
  EXPECT_NE(static_cast<uint8_t>(black_first[0][125]), 0);
}

TEST_F(DotBitmaps, AnAsynchronousBitmapCompletesWithItsOutputId) {
  StartDot();
  printer_->SetAsyncMode(true);
  ASSERT_EQ(printer_->PrintBitmap(ptr::kReceipt, Name(File("s.bmp", Small())), ptr::kBmAsIs, ptr::kAlignLeft),
            opos::kSuccess);
  const int32_t id = printer_->OutputID();
  ASSERT_TRUE(pump_until([&] { return !completed_.empty(); }, 10000));
  EXPECT_EQ(completed_, std::vector<int32_t>{id});
  EXPECT_EQ(Bands().size(), 2u);
}

TEST_F(DotBitmaps, ABitmapInATransactionWaitsForItsEnd) {
  StartDot();
  ASSERT_EQ(printer_->TransactionPrint(ptr::kReceipt, ptr::kTransaction), opos::kSuccess);
  ASSERT_EQ(printer_->PrintBitmap(ptr::kReceipt, Name(File("s.bmp", Small())), ptr::kBmAsIs, ptr::kAlignLeft),
            opos::kSuccess);
  EXPECT_TRUE(Received().empty());
  ASSERT_EQ(printer_->TransactionPrint(ptr::kReceipt, ptr::kTransactionNormal), opos::kSuccess);
  EXPECT_EQ(Bands().size(), 2u);
}

struct FileCase {
  const char* name;
  std::string bytes;  // empty: a missing file
  int32_t result, extended;
  uint32_t logged;
};
std::ostream& operator<<(std::ostream& o, const FileCase& c) { return o << c.name; }

std::string LyingHeader() {
  std::string f = Small();
  f[34] = '\x7f';  // an image size beyond the file
  return f;
}
std::string TruncatedFile() { return Small().substr(0, 70); }

class DotBitmapFiles : public DotBitmaps, public ::testing::WithParamInterface<FileCase> {};

TEST_P(DotBitmapFiles, AreRefusedAndLoggedWithTheirName) {
  const FileCase& c = GetParam();
  StartDot();
  const std::string file = c.bytes.empty() ? (folder_ / "missing.bmp").string() : File("bad.bmp", c.bytes);
  EXPECT_EQ(printer_->PrintBitmap(ptr::kReceipt, Name(file), ptr::kBmAsIs, ptr::kAlignLeft), c.result);
  EXPECT_EQ(printer_->ResultCodeExtended(), c.extended);
  EXPECT_TRUE(Received().empty());
  const auto entries = Logged(c.logged);
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_GE(entries[0].strings.size(), 3u);
  EXPECT_EQ(entries[0].strings[2], file) << "%3 names the file";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DotBitmapFiles,
    ::testing::Values(FileCase{"MissingFile", "", opos::kNoExist, 0, kLogNoFile},
                      FileCase{"TwentyFourBits", ColourBmp(8, 8), opos::kExtended, ptr::kExtBadFormat, kLogBadFormat},
                      FileCase{"Truncated", TruncatedFile(), opos::kExtended, ptr::kExtBadFormat, kLogBadFormat},
                      FileCase{"ALyingHeader", LyingHeader(), opos::kExtended, ptr::kExtBadFormat, kLogBadFormat},
                      FileCase{"WiderThanTheStation", MonochromeBmp(Drawn(301, 2, [](int, int) { return true; })),
                               opos::kExtended, ptr::kExtTooBig, kLogTooBig}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DotBitmaps, TheSlotTakesBitmapOneOfTheReceiptIn16Packets) {
  StartDot();
  const std::string file = File("slot.bmp", MonochromeBmp(Drawn(40, 60, [](int, int y) { return y < 6; })));
  EXPECT_EQ(printer_->SetBitmap(2, ptr::kReceipt, Name(file), ptr::kBmAsIs, ptr::kAlignLeft), opos::kIllegal);
  EXPECT_TRUE(Received().empty());
  ASSERT_EQ(printer_->SetBitmap(1, ptr::kReceipt, Name(file), ptr::kBmAsIs, ptr::kAlignLeft), opos::kSuccess);
  const Download d = Downloaded(Received());
  // 48 rows (the dot-impact limit) are 8 bands of 400 columns: 3200 bytes in 16 packets of 200.
  ASSERT_EQ(d.data.size(), 3200u);
  EXPECT_EQ(d.commands, std::vector<uint8_t>(16, 0xD0));
  for (std::size_t i = 0; i < d.numbers.size(); ++i) EXPECT_EQ(d.numbers[i], i + 1);
  EXPECT_EQ(d.sizes, std::vector<uint8_t>(16, 8)) << "the number of bands";
  // The first band is solid in its six rows: every second column after the reduction.
  EXPECT_EQ(static_cast<uint8_t>(d.data[0]), 0x7E);
  EXPECT_EQ(static_cast<uint8_t>(d.data[1]), 0x00);
  EXPECT_EQ(static_cast<uint8_t>(d.data[2]), 0x7E);
  EXPECT_EQ(static_cast<uint8_t>(d.data[400]), 0x00) << "the second band is white";
}

TEST_F(DotBitmaps, AFormInTheSlipKeepsTheReceiptFromPrintingButNotFromStoring) {
  Start({{"Model", std::string(sim::printer_model_text(Model()))}, {"Present_Slip", "True"}},
        {{"Print_Bitmap", "True"}, {"Line_Width", "300"}}, {},
        {{"Line_Chars_List", "40"}, {"Line_Chars", "40"}, {"Sensor_Paper_Empty", "True"}});
  device().set_slip_leaves(false);
  device().set_slip_status(3);
  ASSERT_EQ(printer_->BeginInsertion(0), opos::kSuccess);
  ASSERT_FALSE(printer_->SlpEmpty());
  device().clear();
  const std::string file = File("s.bmp", Small());
  EXPECT_EQ(printer_->PrintBitmap(ptr::kReceipt, Name(file), ptr::kBmAsIs, ptr::kAlignLeft), opos::kIllegal);
  EXPECT_TRUE(Bands().empty());
  EXPECT_EQ(printer_->SetBitmap(1, ptr::kReceipt, Name(file), ptr::kBmAsIs, ptr::kAlignLeft), opos::kSuccess);
  EXPECT_FALSE(Downloaded(Received()).data.empty());
}

TEST_F(ThermalSlots, ABusyPrinterStoresNoBitmap) {
  StartThermal();
  device().withhold_answers(true);
  printer_->SetAsyncMode(true);
  ASSERT_EQ(Print(ptr::kReceipt, "A\n"), opos::kSuccess);
  ASSERT_EQ(printer_->State(), opos::kStateBusy);
  EXPECT_EQ(printer_->SetBitmap(0, ptr::kReceipt, Name(File("s.bmp", Small())), ptr::kBmAsIs, ptr::kAlignLeft),
            opos::kBusy);
  device().release_answers();
  device().withhold_answers(false);
  ASSERT_TRUE(pump_until([&] { return !completed_.empty(); }, 10000));
  EXPECT_TRUE(Of(0xC8).empty() && Of(0xD0).empty());
}

struct ModelCase {
  const char* name;
  sim::PrinterModel model;
  int32_t result;
};
std::ostream& operator<<(std::ostream& o, const ModelCase& c) { return o << c.name; }

class DotBitmapModels : public DotBitmaps, public ::testing::WithParamInterface<ModelCase> {
 protected:
  sim::PrinterModel Model() const override { return GetParam().model; }
};

TEST_P(DotBitmapModels, PrintBitmapsOnlyOnTheModelsThatCan) {
  StartDot();
  EXPECT_EQ(printer_->PrintBitmap(ptr::kReceipt, Name(File("s.bmp", Small())), ptr::kBmAsIs, ptr::kAlignLeft),
            GetParam().result);
  EXPECT_EQ(Bands().size(), GetParam().result == opos::kSuccess ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, DotBitmapModels,
                         ::testing::Values(ModelCase{"VrxDot", sim::PrinterModel::VrxDot, opos::kSuccess},
                                           ModelCase{"AsianDot", sim::PrinterModel::AsianDot, opos::kSuccess},
                                           ModelCase{"JapaneseDot", sim::PrinterModel::JapaneseDot, opos::kIllegal},
                                           ModelCase{"HangulDot", sim::PrinterModel::HangulDot, opos::kIllegal}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace printer_test
