// The printer driven from the host end of a virtual port, as its service object drives a real one:
// frames and raster blocks in, two-byte answers out, each frame as the printer decoded it.
#include "sim/printer_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/tests/sim_test_support.h"

namespace sim::testing {
namespace {

using namespace std::string_literals;
using Fault = PrinterFrame::Fault;

// A printer on its own virtual port, mapped as COM7, and the host's port on it, set up as the
// printer's service object does it: 19200,N,8,1, DTR and RTS off.
class PrinterBench : public HostPort {
 public:
  explicit PrinterBench(PrinterSetup setup = {}) : printer_(unique_vport() + "-prt", setup) {
    map_.set("COM7", "vport:" + printer_.sim().vport_name());
    port_ = ps::open_port("\\\\.\\COM7", ps::kGenericRead | ps::kGenericWrite, 0, &map_);
    if (!port_) return;
    ps::Dcb dcb;
    EXPECT_EQ(port().get_comm_state(dcb), 0u);
    EXPECT_EQ(ps::build_comm_dcb("19200,N,8,1", dcb), 0u);
    dcb.set_flag(ps::kDcbBinary, true);
    dcb.set_rts_control(ps::kRtsControlDisable);
    dcb.set_dtr_control(ps::kDtrControlDisable);
    EXPECT_EQ(port().set_comm_state(dcb), 0u);
    printer_.recorder().wait_host_lines(false, false);
  }
  ~PrinterBench() { close(); }
  PrinterDevice& printer() { return printer_.printer(); }
  Simulator& sim() { return printer_.sim(); }

 private:
  PrinterSimulator printer_;
  ps::MemoryPortMap map_;
};

std::string Frame(uint8_t sequence, uint8_t command, std::string_view parameters = {}) {
  return printer_frame(sequence, command, parameters);
}
// A text frame: its data length, then the text.
std::string Text(uint8_t sequence, uint8_t command, std::string_view text) {
  return Frame(sequence, command, std::string(1, static_cast<char>(text.size())) + std::string(text));
}
std::string Answer(uint8_t klass_and_sequence, uint8_t bits) {
  return {static_cast<char>(klass_and_sequence), static_cast<char>(0x80 | bits)};
}
const std::string kLinkReset = Frame(0, 0xE1);

TEST(PrinterFrames, BuildersAndModels) {
  EXPECT_EQ(Frame(5, 0xE4), "\x03\x05\xE4"s + static_cast<char>(0x03 ^ 0x05 ^ 0xE4));
  EXPECT_EQ(printer_check_byte("\x04\x01\xA6\x02"s), 0x04 ^ 0x01 ^ 0xA6 ^ 0x02);
  EXPECT_EQ(parse_printer_model("vrx-dot"), PrinterModel::VrxDot);
  EXPECT_EQ(parse_printer_model("JAPANESETHERMAL"), PrinterModel::Thermal);
  EXPECT_EQ(parse_printer_model("AsianDot 2"), PrinterModel::AsianDot);
  EXPECT_EQ(parse_printer_model("Dot"), std::nullopt);
  EXPECT_EQ(printer_model_text(PrinterModel::HangulDot), "HangulDot");
  const PrinterSetup dot = PrinterSetup::for_model(PrinterModel::JapaneseDot);
  EXPECT_TRUE(dot.journal && dot.receipt && dot.slip);
  EXPECT_FALSE(dot.hardware_counters);
  const PrinterSetup asian = PrinterSetup::for_model(PrinterModel::AsianThermal);
  EXPECT_TRUE(asian.journal && asian.receipt && !asian.slip);
  EXPECT_FALSE(asian.hardware_counters) << "only the thermal model keeps counters";
  EXPECT_NE(make_device("printer"), nullptr);
  EXPECT_NE(make_device("printer:hangul-dot"), nullptr);
  EXPECT_EQ(make_device("printer:laser"), nullptr);
}

// ---- Frames and their answers, whole and cut -----------------------------------------------------

struct FrameCase {
  const char* name;
  PrinterModel model;
  std::function<void(PrinterBench&)> setup;  // state and faults, set again before every sending
  std::string host;                          // frames and blocks, each row starting with a link reset
  std::string answers;                       // everything the host should read back
  std::vector<Fault> faults;                 // the decoded frames' faults, in order
};
std::ostream& operator<<(std::ostream& o, const FrameCase& c) { return o << c.name; }

void Nothing(PrinterBench&) {}

const std::string kCounterAnswer =
    "\x30\x83"s + "\x00\x01\x00\x01\x00\x01\x00\x00\x00\x00\x00\x02\x12\x34\x56"s + "TEXT            ";

class PrinterFrameTable : public ::testing::TestWithParam<FrameCase> {
 protected:
  // Sends the row's bytes in the pieces `cuts` make and checks what comes back.
  void Run(PrinterBench& bench, const std::vector<std::size_t>& cuts) {
    const FrameCase& c = GetParam();
    bench.printer().clear();
    c.setup(bench);
    std::size_t from = 0;
    for (std::size_t to : cuts) {
      bench.write(c.host.substr(from, to - from));
      from = to;
    }
    bench.write(c.host.substr(from));
    EXPECT_EQ(bench.read(c.answers.size()), c.answers);
    EXPECT_EQ(bench.read_quiet(60), "") << "nothing more";
    std::vector<Fault> faults;
    for (const PrinterFrame& f : bench.printer().frames()) faults.push_back(f.fault);
    EXPECT_EQ(faults, c.faults);
  }
};

TEST_P(PrinterFrameTable, Whole) {
  PrinterBench bench(PrinterSetup::for_model(GetParam().model));
  ASSERT_TRUE(bench.opened());
  Run(bench, {});
}

TEST_P(PrinterFrameTable, CutOnceAnywhere) {
  PrinterBench bench(PrinterSetup::for_model(GetParam().model));
  ASSERT_TRUE(bench.opened());
  for (std::size_t cut = 1; cut < GetParam().host.size(); cut += 1 + GetParam().host.size() / 24) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    Run(bench, {cut});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PrinterFrameTable,
    ::
        testing::Values(FrameCase{"LinkResetAnswersWithItsClass",
                                  PrinterModel::Thermal,
                                  Nothing,
                                  kLinkReset,
                                  Answer(0x70, 0),
                                  {Fault::None}},
                        FrameCase{"StatusRequestAfterTheReset",
                                  PrinterModel::Thermal,
                                  Nothing,
                                  kLinkReset + Frame(0, 0xE4),
                                  Answer(0x70, 0) + Answer(0x00, 0),
                                  {Fault::None, Fault::None}},
                        FrameCase{"ThermalStatusBits",
                                  PrinterModel::Thermal,
                                  [](PrinterBench& b) {
                                    b.printer().set_cover_open(true);
                                    b.printer().set_receipt_paper(true, false);
                                    b.printer().set_journal_paper(false, true);
                                  },
                                  kLinkReset + Frame(0, 0xE4),
                                  Answer(0x70, 0x26) + Answer(0x00, 0x26),
                                  {Fault::None, Fault::None}},
                        FrameCase{"DotImpactSlipBits",
                                  PrinterModel::VrxDot,
                                  [](PrinterBench& b) { b.printer().set_slip_status(3); },
                                  kLinkReset + Frame(0, 0xE4),
                                  Answer(0x70, 0x03) + Answer(0x00, 0x03),
                                  {Fault::None, Fault::None}},
                        FrameCase{"NumbersFollowEachOther",
                                  PrinterModel::Thermal,
                                  Nothing,
                                  kLinkReset + Text(0, 0x81, "abc") + Frame(1, 0xA1, "\x02") + Frame(2, 0xB0),
                                  Answer(0x70, 0) + Answer(0x00, 0) + Answer(0x01, 0) + Answer(0x02, 0),
                                  {Fault::None, Fault::None, Fault::None, Fault::None}},
                        FrameCase{"BadCheckByte",
                                  PrinterModel::Thermal,
                                  Nothing,
                                  kLinkReset + "\x03\x00\xE4\x00"s,
                                  Answer(0x70, 0) + Answer(0x10, 0x01),
                                  {Fault::None, Fault::Check}},
                        FrameCase{"TooShortForAFrame",
                                  PrinterModel::Thermal,
                                  Nothing,
                                  kLinkReset + "\x02\x00\x02"s,
                                  Answer(0x70, 0) + Answer(0x10, 0x02),
                                  {Fault::None, Fault::Length}},
                        FrameCase{"TextLengthDoesNotFitTheFrame",
                                  PrinterModel::Thermal,
                                  Nothing,
                                  kLinkReset + Frame(0, 0x82,
                                                     "\x05"
                                                     "ab"),
                                  Answer(0x70, 0) + Answer(0x10, 0x02),
                                  {Fault::None, Fault::Length}},
                        FrameCase{"TwoStationTexts",
                                  PrinterModel::VrxDot,
                                  Nothing,
                                  kLinkReset + Frame(0, 0x86, "\x02xy\x01z"s),
                                  Answer(0x70, 0) + Answer(0x00, 0),
                                  {Fault::None, Fault::None}},
                        FrameCase{"SkippedNumberIsRefused",
                                  PrinterModel::Thermal,
                                  Nothing,
                                  kLinkReset + Frame(1, 0xE4) + Frame(2, 0xE4),
                                  Answer(0x70, 0) + Answer(0x11, 0x02) + Answer(0x02, 0),
                                  {Fault::None, Fault::Sequence, Fault::None}},
                        FrameCase{"UpperBitsOfTheNumberAreRefused",
                                  PrinterModel::Thermal,
                                  Nothing,
                                  kLinkReset + Frame(0x10, 0xE4),
                                  Answer(0x70, 0) + Answer(0x10, 0x02),
                                  {Fault::None, Fault::Sequence}},
                        FrameCase{"ZeroAfterTheCharacterSet",
                                  PrinterModel::AsianThermal,
                                  Nothing,
                                  kLinkReset + Frame(0, 0xA6, "\x00"s) + Frame(1, 0xA7, "\x40") + Frame(0, 0xE4),
                                  Answer(0x70, 0) + Answer(0x00, 0) + Answer(0x01, 0) + Answer(0x00, 0),
                                  {Fault::None, Fault::None, Fault::None, Fault::None}},
                        FrameCase{"TheLinkResetTakesAnyNumber",
                                  PrinterModel::Thermal,
                                  Nothing,
                                  kLinkReset + Frame(0, 0xE4) + Frame(9, 0xE1) + Frame(0, 0xE4),
                                  Answer(0x70, 0) + Answer(0x00, 0) + Answer(0x79, 0) + Answer(0x00, 0),
                                  {Fault::None, Fault::None, Fault::None, Fault::None}},
                        FrameCase{
                            "CountersWithTheirText",
                            PrinterModel::Thermal,
                            [](PrinterBench& b) {
                              b.printer().set_hardware_counters({0x100, 0x10001, 0, 2, 0x123456});
                              b.printer().set_counter_text("TEXT");
                            },
                            kLinkReset + Frame(0, 0xE8, "\x01"),
                            Answer(0x70, 0) + kCounterAnswer,
                            {Fault::None, Fault::None}},
                        FrameCase{"CounterWriteKeepsTheFirstFour",
                                  PrinterModel::Thermal,
                                  [](PrinterBench& b) { b.printer().set_hardware_counters({9, 9, 9, 9, 0x123456}); },
                                  kLinkReset + Frame(0, 0xE8, "\x40\x00\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x02"s) +
                                      Frame(1, 0xE8, "\x01"),
                                  Answer(0x70, 0) + Answer(0x00, 0) + "\x31\x81"s +
                                      "\x00\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x02\x12\x34\x56"s,
                                  {Fault::None, Fault::None, Fault::None}},
                        FrameCase{"CounterClearNamesTheFirstFourByBitsTwoToFive",
                                  PrinterModel::Thermal,
                                  [](PrinterBench& b) {
                                    b.printer().set_hardware_counters({5, 6, 7, 8, 9});
                                  },
                                  kLinkReset + Frame(0, 0xE8, "\x14") + Frame(1, 0xE8, "\x01"),
                                  Answer(0x70, 0) + Answer(0x00, 0) + "\x31\x81"s +
                                      "\x00\x00\x00\x00\x00\x06\x00\x00\x00\x00\x00\x08\x00\x00\x09"s,
                                  {Fault::None, Fault::None, Fault::None}},
                        FrameCase{"NarrowPitchRefusedWhenTheSetupSaysSo",
                                  PrinterModel::Thermal,
                                  [](PrinterBench& b) { b.printer().set_narrow_pitch(false); },
                                  kLinkReset + Frame(0, 0xA6, "\x03") + Frame(1, 0xA6, "\x01"),
                                  Answer(0x70, 0) + Answer(0x10, 0x02) + Answer(0x01, 0),
                                  {Fault::None, Fault::None, Fault::None}},
                        FrameCase{"NarrowPitchTakenByDefault",
                                  PrinterModel::Thermal,
                                  Nothing,
                                  kLinkReset + Frame(0, 0xA6, "\x02"),
                                  Answer(0x70, 0) + Answer(0x00, 0),
                                  {Fault::None, Fault::None}},
                        FrameCase{"NoCountersOnADotImpactPrinter",
                                  PrinterModel::JapaneseDot,
                                  Nothing,
                                  kLinkReset + Frame(0, 0xE8, "\x01"),
                                  Answer(0x70, 0) + Answer(0x10, 0x02),
                                  {Fault::None, Fault::None}},
                        FrameCase{"FailTheNextFrame",
                                  PrinterModel::Thermal,
                                  [](PrinterBench& b) { b.printer().fail_next(0x40, 0x04); },
                                  kLinkReset + Frame(0, 0xE4),
                                  Answer(0x40, 0x04) + Answer(0x00, 0),
                                  {Fault::None, Fault::None}},
                        FrameCase{"FailOneCommand",
                                  PrinterModel::Thermal,
                                  [](PrinterBench& b) { b.printer().fail_command(0x81, 0x50, 0x02); },
                                  kLinkReset + Frame(0, 0xE4) + Text(1, 0x81, "x") + Text(2, 0x81, "y"),
                                  Answer(0x70, 0) + Answer(0x00, 0) + Answer(0x51, 0x02) + Answer(0x02, 0),
                                  {Fault::None, Fault::None, Fault::None, Fault::None}},
                        FrameCase{"PrinterResetClassTakesAnyNumberNext",
                                  PrinterModel::Thermal,
                                  [](PrinterBench& b) { b.printer().fail_command(0xE4, 0x60, 0x00); },
                                  kLinkReset + Frame(0, 0xE4) + Frame(7, 0xE4),
                                  Answer(0x70, 0) + Answer(0x60, 0) + Answer(0x07, 0),
                                  {Fault::None, Fault::None, Fault::None}},
                        FrameCase{"WrongNumberInTheAnswer",
                                  PrinterModel::Thermal,
                                  [](PrinterBench& b) { b.printer().answer_wrong_sequence(); },
                                  kLinkReset + Frame(0, 0xE4),
                                  Answer(0x71, 0) + Answer(0x00, 0),
                                  {Fault::None, Fault::None}},
                        FrameCase{"StrayByteBeforeAnAnswer",
                                  PrinterModel::Thermal,
                                  [](PrinterBench& b) { b.sim().inject_garbage("\xFF"); },
                                  kLinkReset + Frame(0, 0xE4),
                                  "\xFF"s + Answer(0x70, 0) + Answer(0x00, 0),
                                  {Fault::None, Fault::None}},
                        FrameCase{"RasterRowOnTheReceipt",
                                  PrinterModel::AsianDot,
                                  Nothing,
                                  kLinkReset + "\x00\x81"s + std::string(400, '\x55'),
                                  Answer(0x70, 0) + Answer(0x00, 0),
                                  {Fault::None, Fault::None}},
                        FrameCase{"BlockWithoutAStation",
                                  PrinterModel::AsianDot,
                                  Nothing,
                                  kLinkReset + "\x00\x00"s,
                                  Answer(0x70, 0) + Answer(0x10, 0x02),
                                  {Fault::None, Fault::Length}}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- What the printer kept -----------------------------------------------------------------------

TEST(PrinterPaper, TextAndRowsLandOnTheirStationsAsReceived) {
  PrinterSetup setup = PrinterSetup::for_model(PrinterModel::VrxDot);
  setup.slip_width = 300;  // sent as 400
  PrinterBench bench(setup);
  ASSERT_TRUE(bench.opened());
  bench.printer().fail_command(0x82, 0x10, 0x02);
  bench.write(kLinkReset + Text(0, 0x81, "R1\r") + Text(1, 0x82, "J1\r") + Text(2, 0x84, "S1\x1E") + "\x00\x84"s +
              std::string(400, '\x0F'));
  ASSERT_EQ(bench.read(10).size(), 10u);
  const Paper paper = bench.printer().paper();
  ASSERT_EQ(paper.receipt.items.size(), 1u);
  EXPECT_EQ(paper.receipt.items[0].data, "R1\r");
  EXPECT_TRUE(paper.journal.items.empty()) << "a refused frame prints nothing";
  ASSERT_EQ(paper.slip.items.size(), 2u);
  EXPECT_EQ(paper.slip.items[0].data, "S1\x1E");
  EXPECT_EQ(paper.slip.items[1].command, 0);
  EXPECT_EQ(paper.slip.items[1].data, std::string(400, '\x0F'));
  const auto frames = bench.printer().frames();
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_FALSE(frames[4].framed);
  EXPECT_EQ(frames[4].stations, kPrtSlip);
  EXPECT_EQ(frames[2].answer, Answer(0x11, 0x02));
}

// ---- Silence, withheld answers, resets and power -------------------------------------------------

TEST(PrinterFaults, ASilentPrinterReadsButDoesNotAnswer) {
  PrinterBench bench;
  ASSERT_TRUE(bench.opened());
  bench.sim().set_silent(true);
  bench.write(kLinkReset);
  ASSERT_TRUE(bench.printer().wait_frames(1));
  EXPECT_EQ(bench.read_quiet(), "");
  bench.sim().set_silent(false);
  bench.write(Frame(0, 0xE4));
  EXPECT_EQ(bench.read(2), Answer(0x00, 0));
}

TEST(PrinterFaults, WithheldAnswersGoWhenReleasedInOrder) {
  PrinterBench bench;
  ASSERT_TRUE(bench.opened());
  bench.printer().withhold_answers(true);
  bench.write(kLinkReset + Frame(0, 0xE4));
  ASSERT_TRUE(bench.printer().wait_frames(2));
  EXPECT_EQ(bench.read_quiet(), "");
  bench.printer().withhold_answers(false);
  bench.printer().release_answers();
  EXPECT_EQ(bench.read(4), Answer(0x70, 0) + Answer(0x00, 0));
}

TEST(PrinterFaults, ADtrPulseResetsThePrinterWhichIsDeafForAWhile) {
  PrinterSetup setup;
  setup.reset_deaf_ms = 300;
  PrinterBench bench(setup);
  ASSERT_TRUE(bench.opened());
  EXPECT_EQ(bench.printer().dtr_pulses(), 0) << "the open and the set-up are no pulse";
  bench.write(kLinkReset + Frame(0, 0xE4) + "\x05\x01"s);  // and half a frame
  EXPECT_EQ(bench.read(4).size(), 4u);
  EXPECT_EQ(bench.port().escape_comm_function(ps::kSetDtr), 0u);
  EXPECT_EQ(bench.port().escape_comm_function(ps::kClrDtr), 0u);
  ASSERT_TRUE(bench.printer().wait_resets(1));
  EXPECT_EQ(bench.printer().dtr_pulses(), 1);
  const std::vector<DtrPulseRecord> pulses = bench.printer().dtr_pulse_records();
  ASSERT_EQ(pulses.size(), 1u) << "each pulse recorded, the open's raising none";
  EXPECT_LE(pulses[0].raised, pulses[0].dropped);
  bench.write(Frame(1, 0xE4));
  EXPECT_EQ(bench.read_quiet(), "") << "deaf";
  ASSERT_TRUE(bench.printer().wait_ready());
  EXPECT_GT(bench.printer().ignored_bytes(), 0u);
  // The half frame is gone and any number is taken again.
  bench.write(Frame(5, 0xE4));
  EXPECT_EQ(bench.read(2), Answer(0x05, 0));
}

TEST(PrinterFaults, APowerCutSilencesThePrinterUntilThePowerReturns) {
  PrinterBench bench;
  ASSERT_TRUE(bench.opened());
  bench.write(kLinkReset);
  EXPECT_EQ(bench.read(2), Answer(0x70, 0));
  bench.printer().power_cut();
  EXPECT_FALSE(bench.printer().powered());
  bench.write(Frame(0, 0xE4));
  EXPECT_EQ(bench.read_quiet(), "");
  EXPECT_EQ(bench.printer().frames().size(), 1u) << "nothing heard";
  bench.printer().power_return();
  bench.write(Frame(3, 0xE4));
  EXPECT_EQ(bench.read(2), Answer(0x03, 0)) << "a fresh start takes any number";
}

}  // namespace
}  // namespace sim::testing
