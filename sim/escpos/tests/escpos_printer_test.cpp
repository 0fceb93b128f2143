// The ESC/POS printer as a host sees it: automatic status back, real-time status, the paper
// sensor and drawer answers, identification and counter blocks, drawer kicks with both sensor
// wirings, commands held while offline, the paper model, and the program `opos-sim escpos`.
#include "sim/escpos/escpos_printer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial/port_map.h"
#include "platform/serial/serial.h"
#include "platform/sync/sync.h"
#include "sim/testing/sim_process.h"

namespace sim {
namespace {

namespace ps = platform::serial;
namespace psync = platform::sync;
using namespace std::chrono_literals;

std::string UniqueVport() {
  static std::atomic<int> n{0};
  return "escpos-sim-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

std::string B(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// The host's end of the printer's line.
class Host {
 public:
  explicit Host(const std::string& vport) : event_(std::move(psync::Event::create("", true, false).object)) {
    map_.set("COM7", "vport:" + vport);
    port_ = ps::open_port("COM7", ps::kGenericRead | ps::kGenericWrite, 0, &map_);
    if (port_) {
      ps::CommTimeouts t{ps::kMaxDword, ps::kMaxDword, 100, 0, 0};
      EXPECT_EQ(port_->set_comm_timeouts(t), 0u);
    }
  }
  bool open() const { return static_cast<bool>(port_); }
  void Send(const std::string& bytes) { ASSERT_TRUE(port_->write(bytes).ok()); }
  // Reads until `n` bytes came or the time is up.
  std::string Read(std::size_t n, std::chrono::milliseconds timeout = 3s) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
      ps::IoResult r = port_->read(static_cast<uint32_t>(n - out.size()));
      out += r.data;
    }
    return out;
  }
  // What arrives within `quiet`.
  std::string ReadAll(std::chrono::milliseconds quiet = 200ms) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + quiet;
    while (std::chrono::steady_clock::now() < end) out += port_->read(64).data;
    return out;
  }

 private:
  ps::MemoryPortMap map_;
  ps::OpenResult port_;
  std::unique_ptr<psync::Event> event_;
};

class EscposPrinterTest : public ::testing::Test {
 protected:
  EscposPrinterTest() : sim_(UniqueVport()) {}
  void SetUp() override {
    ASSERT_EQ(sim_.sim().error(), 0u);
    host_ = std::make_unique<Host>(sim_.sim().vport_name());
    ASSERT_TRUE(host_->open());
  }
  EscposPrinter& printer() { return sim_.printer(); }
  EscposSimulator sim_;
  std::unique_ptr<Host> host_;
};

TEST_F(EscposPrinterTest, AsbGoesOutAtOnceAndOnEveryChangeOfAChosenGroup) {
  host_->Send(B({0x1B, 0x3D, 0x01, 0x1D, 0x61, 0xFF}));
  EXPECT_EQ(host_->Read(4), B({0x10, 0x00, 0x00, 0x00}));
  printer().set_cover_open(true);
  EXPECT_EQ(host_->Read(4), B({0x38, 0x00, 0x00, 0x00})) << "offline and cover";
  printer().set_cover_open(false);
  EXPECT_EQ(host_->Read(4), B({0x10, 0x00, 0x00, 0x00}));
  printer().set_paper_near_end(true);
  EXPECT_EQ(host_->Read(4), B({0x10, 0x00, 0x03, 0x00}));
  printer().set_paper_end(true);
  EXPECT_EQ(host_->Read(4), B({0x18, 0x00, 0x0F, 0x00}));
  printer().set_paper_end(false);
  printer().set_paper_near_end(false);
  (void)host_->ReadAll();
  printer().set_unrecoverable_error(true);
  EXPECT_EQ(host_->Read(4), B({0x18, 0x20, 0x00, 0x00}));
  printer().set_unrecoverable_error(false);
  printer().set_recoverable_error(true);
  (void)host_->Read(4);
  EXPECT_EQ(host_->Read(4), B({0x18, 0x40, 0x00, 0x00}));
  printer().set_recoverable_error(false);
  printer().set_cutter_error(true);
  (void)host_->Read(4);
  EXPECT_EQ(host_->Read(4), B({0x18, 0x08, 0x00, 0x00}));
  printer().set_cutter_error(false);
  printer().set_feed_button(true);
  (void)host_->Read(4);
  EXPECT_EQ(host_->Read(4), B({0x58, 0x00, 0x00, 0x00}));
  printer().set_feed_button(false);
  (void)host_->Read(4);
  // Only the paper group chosen: the drawer goes unreported.
  host_->Send(B({0x1D, 0x61, 0x08}));
  EXPECT_EQ(host_->Read(4), B({0x10, 0x00, 0x00, 0x00}));
  printer().set_drawer_open(true);
  EXPECT_EQ(host_->ReadAll(), "");
  printer().set_paper_near_end(true);
  EXPECT_EQ(host_->Read(4), B({0x14, 0x00, 0x03, 0x00}));
  host_->Send(B({0x1D, 0x61, 0x00, 0x1D, 0x72, 0x01}));
  EXPECT_EQ(host_->Read(1), B({0x03})) << "GS a 0 has been taken";
  printer().set_paper_near_end(false);
  EXPECT_EQ(host_->ReadAll(), "") << "GS a 0 ends it";
}

TEST_F(EscposPrinterTest, RealTimeStatusIsAnsweredAtOnceAlsoWhileOffline) {
  printer().set_cover_open(true);
  printer().set_paper_end(true);
  printer().set_drawer_open(true);
  host_->Send(B({0x10, 0x04, 0x01, 0x10, 0x04, 0x02, 0x10, 0x04, 0x03, 0x10, 0x04, 0x04}));
  EXPECT_EQ(host_->Read(4), B({0x1E, 0x36, 0x12, 0x72}));
  printer().set_cover_open(false);
  printer().set_paper_end(false);
  printer().set_drawer_open(false);
  printer().set_cutter_error(true);
  printer().set_unrecoverable_error(true);
  host_->Send(B({0x10, 0x04, 0x03, 0x10, 0x04, 0x02}));
  EXPECT_EQ(host_->Read(2), B({0x3A, 0x52}));
}

TEST_F(EscposPrinterTest, PaperSensorByteWaitsWhileOfflineAndComesInOrder) {
  host_->Send(B({0x1B, 0x3D, 0x01, 0x1D, 0x72, 0x31}));
  EXPECT_EQ(host_->Read(1), B({0x00}));
  printer().set_paper_near_end(true);
  host_->Send(B({0x1D, 0x72, 0x01}));
  EXPECT_EQ(host_->Read(1), B({0x03}));
  printer().set_cover_open(true);
  host_->Send("held\n" + B({0x1D, 0x72, 0x31, 0x10, 0x04, 0x01}));
  EXPECT_EQ(host_->Read(1), B({0x1A})) << "the real-time reply passes the held ones";
  EXPECT_EQ(host_->ReadAll(), "");
  EXPECT_EQ(printer().held_commands(), 6u);
  printer().set_cover_open(false);
  EXPECT_EQ(host_->Read(1), B({0x03}));
  EXPECT_TRUE(printer().wait_printed("held"));
  printer().set_paper_end(true);
  host_->Send(B({0x10, 0x05, 0x02, 0x1D, 0x72, 0x31}));  // the recovery does not clear paper end
  host_->Send(B({0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08, 0x10, 0x04, 0x01}));
  EXPECT_EQ(host_->Read(1), B({0x1A})) << "the clear has been taken";
  printer().set_paper_end(false);
  EXPECT_EQ(host_->ReadAll(), "") << "the buffer clear dropped the held request";
  host_->Send(B({0x1D, 0x72, 0x32}));
  EXPECT_EQ(host_->Read(1), B({0x00})) << "the drawer byte, closed";
}

TEST_F(EscposPrinterTest, AKickPulsesItsPinAndOpensTheDrawerInEitherWiring) {
  host_->Send(B({0x1D, 0x61, 0xFF}));
  EXPECT_EQ(host_->Read(4), B({0x10, 0x00, 0x00, 0x00}));
  host_->Send(B({0x10, 0x14, 0x01, 0x00, 0x03}));
  EXPECT_EQ(host_->Read(4), B({0x14, 0x00, 0x00, 0x00}));
  ASSERT_TRUE(printer().wait_kicks(1));
  EXPECT_EQ(printer().kicks()[0].pin, 0);
  EXPECT_EQ(printer().kicks()[0].on_ms, 300u);
  EXPECT_TRUE(printer().kicks()[0].real_time);
  printer().set_drawer_open(false);
  EXPECT_EQ(host_->Read(4), B({0x10, 0x00, 0x00, 0x00})) << "the test closes it";
  printer().set_sensor_high_when_open(false);
  EXPECT_EQ(host_->Read(4), B({0x14, 0x00, 0x00, 0x00})) << "low when open: closed reads 1";
  host_->Send(B({0x1B, 0x70, 0x31, 0x32, 0x32}));
  EXPECT_EQ(host_->Read(4), B({0x10, 0x00, 0x00, 0x00}));
  ASSERT_TRUE(printer().wait_kicks(2));
  EXPECT_EQ(printer().kicks()[1].pin, 1);
  EXPECT_EQ(printer().kicks()[1].on_ms, 100u);
  EXPECT_FALSE(printer().kicks()[1].real_time);
  EXPECT_TRUE(printer().drawer_open());
}

TEST_F(EscposPrinterTest, IdentificationAndCountersAnswerWith5FBlocks) {
  printer().set_counter(148, 12345);
  host_->Send(B({0x1D, 0x49, 0x01, 0x1D, 0x49, 0x41, 0x1D, 0x49, 0x70, 0x1D, 0x67, 0x32, 0x00, 148, 0x00}));
  const std::string expected = B({0x5F, 0x20, 0x00}) + "\x5F" + "1.00 ESC/POS" + B({0x00}) + "\x5F" + "KPS9DPR11" +
                               B({0x00}) + "\x5F" + "12345" + B({0x00});
  EXPECT_EQ(host_->Read(expected.size()), expected);
  host_->Send(B({0x1D, 0x67, 0x30, 0x00, 148, 0x00, 0x1D, 0x67, 0x32, 0x00, 148, 0x00}));
  EXPECT_EQ(host_->Read(3), B({0x5F, '0', 0x00}));
}

TEST_F(EscposPrinterTest, ThePaperShowsTextWithItsAttributesFeedsCutsImagesAndBarCodes) {
  std::string job = B({0x1B, 0x3D, 0x01}) + "plain " + B({0x1B, 0x45, 0x01}) + "bold" + B({0x1B, 0x45, 0x00}) + "\n";
  job += B({0x1D, 0x21, 0x11, 0x1B, 0x61, 0x01}) + "BIG\n" + B({0x1D, 0x21, 0x00, 0x1B, 0x61, 0x00});
  job += B({0x1B, 0x64, 0x03, 0x1B, 0x4A, 0x10});
  job += B({0x1D, 0x76, 0x30, 0x00, 0x02, 0x00, 0x03, 0x00}) + std::string(6, '\xAA');
  job += B({0x1D, 0x77, 0x04, 0x1D, 0x68, 0x50, 0x1D, 0x48, 0x02});
  job += B({0x1D, 0x6B, 0x49, 0x05}) + "12345";
  job += B({0x1D, 0x6B, 0x49, 0x01}) + "1";  // too short for a Code 128 symbol: nothing
  // A graphic prints once stored (GS 8 L) and no longer once deleted.
  job += B({0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x45, 0x4C, 0x31, 0x01, 0x01});
  job += B({0x1D, 0x38, 0x4C, 13, 0, 0, 0, 0x30, 0x43, 0x30, 0x4C, 0x31, 0x01, 16, 0, 1, 0, 0x31, 0xFF, 0xFF});
  job += B({0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x45, 0x4C, 0x31, 0x01, 0x01});
  job += B({0x1D, 0x28, 0x4C, 0x04, 0x00, 0x30, 0x42, 0x4C, 0x31});
  job += B({0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x45, 0x4C, 0x31, 0x01, 0x01});
  job += "\n" + B({0x1D, 0x56, 0x01});
  host_->Send(job + B({0x1D, 0x72, 0x01}));
  ASSERT_EQ(host_->Read(1), B({0x00})) << "the paper byte comes after the job";
  const std::vector<PaperItem> paper = printer().paper();
  ASSERT_EQ(paper.size(), 9u);
  EXPECT_EQ(paper[0].text(), "plain bold");
  ASSERT_EQ(paper[0].runs.size(), 2u);
  EXPECT_FALSE(paper[0].runs[0].style.bold);
  EXPECT_TRUE(paper[0].runs[1].style.bold);
  EXPECT_EQ(paper[1].text(), "BIG");
  EXPECT_EQ(paper[1].runs[0].style.width, 2);
  EXPECT_EQ(paper[1].runs[0].style.height, 2);
  EXPECT_EQ(paper[1].runs[0].style.justify, 1);
  EXPECT_EQ(paper[2].kind, PaperItem::Kind::Feed);
  EXPECT_EQ(paper[2].lines, 3);
  EXPECT_EQ(paper[3].dots, 16);
  EXPECT_EQ(paper[4].kind, PaperItem::Kind::Raster);
  EXPECT_EQ(paper[4].width, 16);
  EXPECT_EQ(paper[4].height, 3);
  EXPECT_EQ(paper[5].kind, PaperItem::Kind::BarCode);
  EXPECT_EQ(paper[5].mode, 0x49);
  EXPECT_EQ(paper[5].data, "12345");
  EXPECT_EQ(paper[5].width, 4) << "GS w";
  EXPECT_EQ(paper[5].height, 0x50) << "GS h";
  EXPECT_EQ(paper[5].lines, 2) << "GS H";
  EXPECT_EQ(paper[6].kind, PaperItem::Kind::Graphic);
  EXPECT_EQ(paper[6].data, "L1");
  EXPECT_EQ(paper[6].width, 16);
  EXPECT_TRUE(printer().graphics().empty());
  EXPECT_EQ(paper[7].kind, PaperItem::Kind::Feed);
  EXPECT_EQ(paper[8].kind, PaperItem::Kind::Cut);
  EXPECT_EQ(paper[8].mode, 1);
}

struct LengthCase {
  const char* name;
  std::string bytes;
  std::size_t length;
};

class CommandLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(CommandLength, IsWholeOrWaits) {
  const LengthCase& c = GetParam();
  EXPECT_EQ(EscposPrinter::command_length(c.bytes), c.length);
  // Every shorter start of a whole command waits for more.
  for (std::size_t n = 1; n < c.length; ++n) {
    EXPECT_EQ(EscposPrinter::command_length(std::string_view(c.bytes).substr(0, n)), 0u) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandLength,
    ::testing::Values(LengthCase{"text", "A", 1}, LengthCase{"esc_init", B({0x1B, 0x40}), 2},
                      LengthCase{"esc_select", B({0x1B, 0x3D, 0x01}), 3},
                      LengthCase{"esc_sensors", B({0x1B, 0x63, 0x34, 0xFC}), 4},
                      LengthCase{"esc_kick", B({0x1B, 0x70, 0x00, 0x10, 0x10}), 5},
                      LengthCase{"esc_area", B({0x1B, 0x57, 0, 0, 0, 0, 1, 2, 3, 4}), 10},
                      LengthCase{"gs_cut_partial", B({0x1D, 0x56, 0x01}), 3},
                      LengthCase{"gs_cut_feed", B({0x1D, 0x56, 0x41, 0x03}), 4},
                      LengthCase{"gs_counter", B({0x1D, 0x67, 0x32, 0x00, 0x14, 0x00}), 6},
                      LengthCase{"gs_raster", B({0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x02, 0x00, 0xFF, 0x00}), 10},
                      LengthCase{"gs_paren", B({0x1D, 0x28, 0x4E, 0x02, 0x00, 0x30, 0x32}), 7},
                      LengthCase{"gs_define", B({0x1D, 0x38, 0x4C, 0x02, 0x00, 0x00, 0x00, 0x30, 0x43}), 9},
                      LengthCase{"gs_barcode_nul", B({0x1D, 0x6B, 0x02, '1', '2', 0x00}), 6},
                      LengthCase{"gs_barcode_counted", B({0x1D, 0x6B, 0x49, 0x02, '1', '2'}), 6},
                      LengthCase{"fs_paren", B({0x1C, 0x28, 0x41, 0x02, 0x00, 0x30, 0x01}), 7},
                      LengthCase{"dle_eot", B({0x10, 0x04, 0x01}), 3},
                      LengthCase{"dle_dc4_kick", B({0x10, 0x14, 0x01, 0x00, 0x01}), 5},
                      LengthCase{"dle_dc4_clear", B({0x10, 0x14, 0x08, 1, 3, 20, 1, 6, 2, 8}), 10}),
    [](const ::testing::TestParamInfo<LengthCase>& row) { return std::string(row.param.name); });

TEST(EscposProgram, ServesAPortAndTakesItsCommands) {
  const std::string vport = UniqueVport();
  testing::SimProcess program = testing::SimProcess::opos_sim({"escpos", "vport:" + vport});
  ASSERT_TRUE(program.wait_ready(vport));
  Host host(vport);
  ASSERT_TRUE(host.open());
  host.Send(B({0x1D, 0x61, 0xFF}));
  EXPECT_EQ(host.Read(4), B({0x10, 0x00, 0x00, 0x00}));
  ASSERT_TRUE(program.say("cover open"));
  EXPECT_EQ(host.Read(4), B({0x38, 0x00, 0x00, 0x00}));
  ASSERT_TRUE(program.say("asb?"));
  EXPECT_EQ(program.next_line(), "asb 38000000");
  ASSERT_TRUE(program.say("cover closed"));
  EXPECT_EQ(host.Read(4), B({0x10, 0x00, 0x00, 0x00}));
  ASSERT_TRUE(program.say("respond 37210000"));
  EXPECT_EQ(host.Read(4), B({0x37, 0x21, 0x00, 0x00}));
  host.Send(B({0x10, 0x14, 0x01, 0x01, 0x02}) + "text\n");
  ASSERT_TRUE(program.say("wait-kicks 1 5000"));
  EXPECT_EQ(program.next_line(), "kicks yes");
  ASSERT_TRUE(program.say("kicks?"));
  EXPECT_EQ(program.next_line(), "kicks 1:200");
  ASSERT_TRUE(program.say("wait-printed text 5000"));
  EXPECT_EQ(program.next_line(), "printed yes");
  ASSERT_TRUE(program.say("wait-bytes 101401 5000"));
  EXPECT_EQ(program.next_line(), "seen yes");
  ASSERT_TRUE(program.say("count-bytes 1D61FF"));
  EXPECT_EQ(program.next_line(), "count 1");
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
}  // namespace sim
