// The serial VFD driven from the host end of a virtual port: packets however the bytes are cut,
// bad packets kept and stepped over, what the display shows, its answers and its faults.
#include "sim/vfd_device.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim/tests/sim_test_support.h"

namespace sim::testing {
namespace {

using namespace std::string_literals;

// A display on its own virtual port, mapped as COM8, and the host's port on it.
class VfdBench {
 public:
  explicit VfdBench(VfdGeometry geometry = {}, const SimulatorOptions& options = {})
      : vfd_(unique_vport() + "-vfd", geometry, options) {
    map_.set("COM8", "vport:" + vfd_.sim().vport_name());
    port_ = ps::open_port("\\\\.\\COM8", ps::kGenericRead | ps::kGenericWrite, 0, &map_);
  }
  VfdDevice& display() { return vfd_.display(); }
  Simulator& sim() { return vfd_.sim(); }
  ps::Port& port() { return *port_.port; }
  bool opened() const { return static_cast<bool>(port_); }
  // Waits until the host sees CTS as `on`.
  bool cts_is(bool on) {
    const auto now_on = [&] { return (port().get_comm_modem_status().status & ps::kMsCtsOn) != 0; };
    EXPECT_EQ(port().set_comm_mask(ps::kEvCts), 0u);
    auto event = make_event();
    ps::Overlapped ov(event.get());
    for (int i = 0; i < 2 && now_on() != on; ++i)
      if (port().wait_comm_event(&ov).pending() && !signalled(*event)) return false;
    return now_on() == on;
  }
  void write(const std::string& bytes) { ASSERT_TRUE(port().write(bytes).ok()); }
  std::string read(std::size_t n) { return read_n(port(), static_cast<uint32_t>(n)); }
  // Everything that arrives within `ms`.
  std::string read_quiet(uint32_t ms = 150) {
    EXPECT_EQ(port().set_comm_timeouts({0, 0, ms, 0, 0}), 0u);
    return port().read(4096).data;
  }

 private:
  VfdSimulator vfd_;
  ps::MemoryPortMap map_;
  ps::OpenResult port_;
};

const std::string kRow1 = vfd_packet(kVfdUnitDisplay, 1, kVfdText, 1, "Hello, display!     ");
const std::string kQuery = vfd_packet(kVfdUnitControl, 2, kVfdModel, 0);

TEST(VfdFrames, Builders) {
  EXPECT_EQ(vfd_packet(kVfdUnitControl, 7, kVfdDisplayOff, 0), "\x02\x06\x00\x07\x00\xF1"s);
  EXPECT_EQ(vfd_packet(kVfdUnitDisplay, 1, kVfdAnsweringMode, 1), "\x02\x07\x05\x01\x03\x01\xED"s);
  EXPECT_EQ(vfd_reply(9, 0x41, "AB"),
            "\x02\x08\x00\x09\x41"
            "AB"
            "\x29"s);
  EXPECT_EQ(vfd_checksum(kRow1.substr(0, kRow1.size() - 1)), static_cast<uint8_t>(kRow1.back()));
  const std::string all = "\x00\x03\xFF\xFF\xFF\xFF\xFF\xE0"s;
  EXPECT_EQ(vfd_glyph_rows(all), (std::array<uint8_t, 9>{31, 31, 31, 31, 31, 31, 31, 31, 31}));
  const std::string top_left = "\x00\x02\x00\x00\x00\x00\x00\x00"s;  // the top row's leftmost dot
  EXPECT_EQ(vfd_glyph_rows(top_left), (std::array<uint8_t, 9>{0x10, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_NE(make_device("vfd"), nullptr);
  EXPECT_NE(make_device("vfd:4x40"), nullptr);
  EXPECT_EQ(make_device("vfd:0x40"), nullptr);
  EXPECT_EQ(make_device("vfd:2x256"), nullptr);
  ASSERT_TRUE(parse_vfd_geometry("4x40"));
  EXPECT_EQ(parse_vfd_geometry("4x40")->columns, 40);
}

// ---- Packets however the bytes are cut ------------------------------------------------------------

struct CutCase {
  const char* name;
  std::vector<std::size_t> cuts;  // offsets into the joined bytes
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class VfdCuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(VfdCuts, ARowAndAQueryArriveWholeInPieces) {
  VfdBench bench;
  ASSERT_TRUE(bench.opened());
  const std::string joined = kRow1 + kQuery;
  std::size_t from = 0;
  for (std::size_t cut : GetParam().cuts) {
    bench.write(joined.substr(from, cut - from));
    from = cut;
  }
  bench.write(joined.substr(from));
  EXPECT_EQ(bench.read(10), vfd_reply(2, 0, "VQ40"));
  EXPECT_EQ(bench.display().row_text(0), "Hello, display!     ");
  EXPECT_TRUE(bench.display().bad_packets().empty());
  EXPECT_EQ(bench.display().good_packets().size(), 2u);
}

std::vector<CutCase> Cuts() {
  std::vector<CutCase> cases = {
      {"Whole", {}},
      {"AfterTheStartByte", {1}},
      {"AfterTheLength", {2}},
      {"InsideTheText", {12}},
      {"BeforeTheChecksum", {kRow1.size() - 1}},
      {"BetweenThePackets", {kRow1.size()}},
      {"InBothPackets", {5, kRow1.size() + 3}},
      {"ByteByByteAtTheSeam", {kRow1.size() - 1, kRow1.size(), kRow1.size() + 1}},
  };
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Vfd, VfdCuts, ::testing::ValuesIn(Cuts()),
                         [](const ::testing::TestParamInfo<CutCase>& p) { return std::string(p.param.name); });

TEST(VfdCuts, EverySingleCutOfARow) {
  for (std::size_t cut = 1; cut < kRow1.size(); ++cut) {
    VfdBench bench;
    ASSERT_TRUE(bench.opened());
    bench.write(kRow1.substr(0, cut));
    bench.write(kRow1.substr(cut) + kQuery);
    ASSERT_EQ(bench.read(10), vfd_reply(2, 0, "VQ40")) << "cut at " << cut;
    EXPECT_EQ(bench.display().row_text(0), "Hello, display!     ") << "cut at " << cut;
  }
}

// ---- Bad packets ----------------------------------------------------------------------------------

struct BadCase {
  const char* name;
  std::string bytes;
  const char* problem;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class VfdBadPackets : public ::testing::TestWithParam<BadCase> {};

TEST_P(VfdBadPackets, AreKeptAndTheNextPacketStillCounts) {
  VfdBench bench;
  ASSERT_TRUE(bench.opened());
  bench.write(GetParam().bytes + kQuery);
  EXPECT_EQ(bench.read(10), vfd_reply(2, 0, "VQ40"));
  const auto bad = bench.display().bad_packets();
  ASSERT_FALSE(bad.empty());
  EXPECT_EQ(bad.front().problem, GetParam().problem);
  EXPECT_EQ(bench.display().row_text(0), std::string(20, ' ')) << "a bad packet changes nothing";
  EXPECT_EQ(bench.display().good_packets().size(), 1u);
}

std::string WithChecksum(std::string p, char checksum) {
  p.back() = checksum;
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Vfd, VfdBadPackets,
    ::testing::Values(
        BadCase{"StrayBytesBeforeAPacket", "xyz", "start"},
        BadCase{"WrongChecksum", WithChecksum(kRow1, '\x01'), "checksum"},
        BadCase{"LengthBelowSix", "\x02\x04\x05\x01"s, "length"},
        BadCase{"ControlUnitForARow", vfd_packet(kVfdUnitControl, 1, kVfdText, 1, std::string(20, 'a')), "unit"},
        BadCase{"RowShorterThanTheDisplay", vfd_packet(kVfdUnitDisplay, 1, kVfdText, 1, "short"), "length"},
        BadCase{"RowBeyondTheDisplay", vfd_packet(kVfdUnitDisplay, 1, kVfdText, 3, std::string(20, 'a')), "parameter"},
        BadCase{"UnknownCommand", vfd_packet(kVfdUnitControl, 1, 0x44, 0), "command"},
        BadCase{"DownloadOfTooFewBytes",
                vfd_packet(kVfdUnitControl, 1, kVfdDownload, 32,
                           "\x02"
                           "12345678"),
                "length"},
        BadCase{"CutShortByItsSender", kRow1.substr(0, 11), "length"}),
    [](const ::testing::TestParamInfo<BadCase>& p) { return std::string(p.param.name); });

TEST(VfdBadPackets, ACutShortPacketIsFoundWhenTheNextComesByteByByte) {
  VfdBench bench;
  ASSERT_TRUE(bench.opened());
  bench.write(kRow1.substr(0, 4));
  for (char c : kRow1) bench.write(std::string(1, c));
  bench.write(kQuery);
  EXPECT_EQ(bench.read(10), vfd_reply(2, 0, "VQ40"));
  const auto bad = bench.display().bad_packets();
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].problem, "length");
  EXPECT_EQ(bad[0].bytes, kRow1.substr(0, 4));
  EXPECT_EQ(bench.display().row_text(0), "Hello, display!     ");
}

// ---- What the display does -----------------------------------------------------------------------

TEST(VfdDisplay, RowsAttributesDescriptorsAndTheDarkDisplay) {
  VfdBench bench;
  ASSERT_TRUE(bench.opened());
  const std::string blink_reverse = "\x01\x02\x03"s + std::string(17, '\0');
  bench.write(vfd_packet(kVfdUnitDisplay, 1, kVfdText, 2, std::string(20, 'B')));
  bench.write(vfd_packet(kVfdUnitDisplay, 2, kVfdAttributes, 1, blink_reverse));
  bench.write(vfd_packet(kVfdUnitDisplay, 3, kVfdText, kVfdDescriptors, "\x80\x40\x00"s));
  bench.write(vfd_packet(kVfdUnitDisplay, 4, kVfdAttributes, kVfdDescriptors, "\x80\x00\x00"s));
  ASSERT_TRUE(bench.display().wait_packets(4));
  VfdScreen s = bench.display().screen();
  EXPECT_EQ(s.text[1], std::string(20, 'B'));
  EXPECT_EQ(s.attributes[0], blink_reverse);
  EXPECT_TRUE(s.descriptor_on(0));
  EXPECT_TRUE(s.descriptor_blink(0));
  EXPECT_TRUE(s.descriptor_on(9));
  EXPECT_FALSE(s.descriptor_blink(9));
  EXPECT_EQ(bench.read_quiet(80), "") << "no answers outside answering mode";

  bench.write(vfd_packet(kVfdUnitControl, 5, kVfdDisplayOff, 0));
  ASSERT_TRUE(bench.display().wait_screen([](const VfdScreen& v) { return v.off; }));
  s = bench.display().screen();
  EXPECT_EQ(s.text[1], std::string(20, ' '));
  EXPECT_FALSE(s.descriptor_on(0));
  bench.write(vfd_packet(kVfdUnitDisplay, 6, kVfdText, 1, std::string(20, 'C')));
  EXPECT_TRUE(bench.display().wait_screen([](const VfdScreen& v) { return !v.off && v.text[0][0] == 'C'; }));
}

TEST(VfdDisplay, AnsweringModeDownloadsAndQueries) {
  VfdBench bench;
  ASSERT_TRUE(bench.opened());
  bench.display().set_info(kVfdPowerOnTime, "001234");
  bench.write(vfd_packet(kVfdUnitDisplay, 1, kVfdAnsweringMode, 1));
  EXPECT_EQ(bench.read(6), vfd_reply(1, 0));
  EXPECT_TRUE(bench.display().screen().answering);
  bench.write(vfd_packet(kVfdUnitDisplay, 2, kVfdText, 1, std::string(20, 'a')));
  EXPECT_EQ(bench.read(6), vfd_reply(2, 0)) << "rows are answered in answering mode";
  const std::string two = "\x00\x03\xFF\xFF\xFF\xFF\xFF\xE0\x00\x02\x00\x00\x00\x00\x00\x00"s;
  bench.write(vfd_packet(kVfdUnitControl, 3, kVfdDownload, 65, "\x02"s + two));
  EXPECT_EQ(bench.read(6), vfd_reply(3, 0));
  EXPECT_EQ(bench.display().glyph(65), two.substr(0, 8));
  EXPECT_EQ(bench.display().glyph(66), two.substr(8));
  EXPECT_FALSE(bench.display().glyph(67));
  bench.write(vfd_packet(kVfdUnitControl, 4, kVfdPowerOnTime, 0));
  EXPECT_EQ(bench.read(12), vfd_reply(4, 0, "001234"));
  bench.write(vfd_packet(kVfdUnitDisplay, 5, kVfdAnsweringMode, 0));
  EXPECT_EQ(bench.read(6), vfd_reply(5, 0)) << "switching it off is answered too";
  bench.write(vfd_packet(kVfdUnitDisplay, 6, kVfdText, 1, std::string(20, 'b')));
  EXPECT_EQ(bench.read_quiet(80), "");
}

// ---- Faults ---------------------------------------------------------------------------------------

struct AnswerFault {
  const char* name;
  std::function<void(VfdDevice&)> fault;
  std::string answer;  // to the model query numbered 2
};
void PrintTo(const AnswerFault& c, std::ostream* os) { *os << c.name; }

class VfdAnswerFaults : public ::testing::TestWithParam<AnswerFault> {};

TEST_P(VfdAnswerFaults, ChangeTheAnswerOnTheWire) {
  VfdBench bench;
  ASSERT_TRUE(bench.opened());
  GetParam().fault(bench.display());
  bench.write(kQuery);
  EXPECT_EQ(bench.read_quiet(150), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Vfd, VfdAnswerFaults,
    ::testing::Values(AnswerFault{"None", [](VfdDevice&) {}, vfd_reply(2, 0, "VQ40")},
                      AnswerFault{"ScriptedStatus",
                                  [](VfdDevice& d) {
                                    d.script_status({0x41, 0x42});
                                  },
                                  vfd_reply(2, 0x41, "VQ40")},
                      AnswerFault{"WrongEcho", [](VfdDevice& d) { d.set_wrong_echo(true); }, vfd_reply(3, 0, "VQ40")},
                      AnswerFault{"ShortAnswer", [](VfdDevice& d) { d.set_short_answer(4); },
                                  vfd_reply(2, 0, "VQ40").substr(0, 4)},
                      AnswerFault{"LengthBeyondWhatIsSent", [](VfdDevice& d) { d.set_length_excess(20); },
                                  [] {
                                    std::string r = vfd_reply(2, 0, "VQ40");
                                    r[1] = static_cast<char>(r[1] + 20);
                                    r.back() = static_cast<char>(vfd_checksum(r.substr(0, r.size() - 1)));
                                    return r;
                                  }()},
                      AnswerFault{"StrayBytesAfterTheAnswer", [](VfdDevice& d) { d.stray_after(kVfdModel, "junk"); },
                                  vfd_reply(2, 0, "VQ40") + "junk"}),
    [](const ::testing::TestParamInfo<AnswerFault>& p) { return std::string(p.param.name); });

TEST(VfdFaults, ASilentDisplayStillKeepsWhatItIsSent) {
  VfdBench bench;
  ASSERT_TRUE(bench.opened());
  bench.sim().set_silent(true);
  bench.write(kRow1 + kQuery);
  EXPECT_EQ(bench.read_quiet(100), "");
  EXPECT_EQ(bench.display().row_text(0), "Hello, display!     ");
}

TEST(VfdFaults, CtsHeldOffAndDroppedInTheMiddleOfAPacket) {
  SimulatorOptions paced;
  paced.vport.pace = true;
  VfdBench bench({}, paced);
  ASSERT_TRUE(bench.opened());
  ps::Dcb dcb;
  EXPECT_EQ(bench.port().get_comm_state(dcb), 0u);
  EXPECT_EQ(ps::build_comm_dcb("9600,N,8,1", dcb), 0u);
  dcb.set_flag(ps::kDcbOutxCtsFlow, true);
  EXPECT_EQ(bench.port().set_comm_state(dcb), 0u);
  bench.display().set_cts(false);
  EXPECT_TRUE(bench.cts_is(false));
  bench.display().set_cts(true);
  EXPECT_TRUE(bench.cts_is(true));

  // CTS drops after ten bytes of the row; the port holds the rest.
  bench.display().drop_cts_after(10);
  EXPECT_EQ(bench.port().set_comm_timeouts({0, 0, 0, 20, 20}), 0u);
  const ps::IoResult w = bench.port().write(kRow1);
  EXPECT_TRUE(w.ok());
  EXPECT_LT(w.bytes, kRow1.size());
  EXPECT_EQ(bench.port().get_comm_modem_status().status & ps::kMsCtsOn, 0u);
  EXPECT_EQ(bench.port().purge_comm(ps::kPurgeTxAbort | ps::kPurgeTxClear), 0u);
  bench.display().set_cts(true);
  bench.write(kQuery);
  EXPECT_EQ(bench.read(10), vfd_reply(2, 0, "VQ40"));
  const auto bad = bench.display().bad_packets();
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].problem, "length");
  EXPECT_EQ(bench.display().row_text(0), std::string(20, ' '));
}

}  // namespace
}  // namespace sim::testing
