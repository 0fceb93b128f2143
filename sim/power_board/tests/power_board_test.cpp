// The power board driven from the host end of a virtual port: its replies, its unasked status
// replies, its item writes, and the program with its commands on standard input.
#include "sim/power_board/power_board.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/serial/port_map.h"
#include "platform/serial/serial.h"
#include "sim/testing/sim_process.h"

namespace sim {
namespace {

namespace ps = platform::serial;
using namespace std::string_literals;

std::string UniqueVport() {
  static std::atomic<int> n{0};
  return "board" + std::to_string(getpid()) + "_" + std::to_string(++n);
}

std::string Read(ps::Port& port, uint32_t n, uint32_t ms = 5000) {
  EXPECT_EQ(port.set_comm_timeouts({0, 0, ms, 0, 0}), 0u);
  return port.read(n).data;
}

class BoardBench {
 public:
  BoardBench() : board_(UniqueVport()) {
    map_.set("COM30", "vport:" + board_.sim().vport_name());
    port_ = ps::open_port("\\\\.\\COM30", ps::kGenericRead | ps::kGenericWrite, 0, &map_);
  }
  ~BoardBench() { port_ = {}; }
  PowerBoardDevice& board() { return board_.board(); }
  void write(const std::string& bytes) { ASSERT_TRUE(port_->write(bytes).ok()); }
  std::string read(uint32_t n) { return Read(*port_.port, n); }
  std::string read_quiet() { return Read(*port_.port, 4096, 150); }

 private:
  PowerBoardSimulator board_;
  ps::MemoryPortMap map_;
  ps::OpenResult port_;
};

TEST(PowerBoardFrames, Builders) {
  EXPECT_EQ(board_status_request(), "\x1B\x05\x01");
  EXPECT_EQ(board_record_request(6), "\x1B\x06\x06");
  EXPECT_EQ(board_item_write(5, "0000000012"),
            "\x1B\x07\x05"
            "0000000012");
  EXPECT_EQ(board_status_reply(0x01020818), "\x1B\x05\x01\x01\x02\x08\x18\x0D");
  EXPECT_EQ(board_write_reply(2, false), "\x1B\x07\x02\x00\x0D"s);
  EXPECT_NE(make_device("powerboard"), nullptr);
}

TEST(PowerBoard, AnswersTheStatusAndReportsEveryChangeUnasked) {
  BoardBench bench;
  bench.write(board_status_request());
  EXPECT_EQ(bench.read(8), board_status_reply(0));
  bench.board().set_bits(kBoardAcFail, true);
  EXPECT_EQ(bench.read(8), board_status_reply(kBoardAcFail)) << "the change comes unasked";
  bench.board().set_bits(kBoardAcFail, true);
  EXPECT_EQ(bench.read_quiet(), "") << "no change, no reply";
  bench.board().set_auto_report(false);
  bench.board().set_status(kBoardBatteryLow | kBoardFullBackup);
  EXPECT_EQ(bench.read_quiet(), "");
  bench.write(board_status_request());
  EXPECT_EQ(bench.read(8), board_status_reply(kBoardBatteryLow | kBoardFullBackup));
}

TEST(PowerBoard, SendsItsRecordsOneByOneOrAllAtOnce) {
  BoardBench bench;
  bench.board().set_field(1, "SN0042");
  bench.board().set_field(2, "2007X");
  bench.board().set_field(22, "12");
  const std::string record1 = bench.board().record(1);
  ASSERT_EQ(record1.size(), 35u);
  EXPECT_EQ(record1.substr(0, 11), "SN00422007X");
  ASSERT_EQ(bench.board().record(5).size(), 30u);
  EXPECT_EQ(bench.board().record(5).substr(10, 10), "12        ") << "blank-padded to its width";
  bench.write(board_record_request(1));
  EXPECT_EQ(bench.read(3 + 36), board_record_reply(1, record1));
  bench.write(board_record_request(6));
  const std::string all = bench.read(3 + 175);
  ASSERT_EQ(all.size(), 178u);
  EXPECT_EQ(all.substr(0, 3), "\x1B\x06\x06");
  EXPECT_EQ(all.substr(3, 36), record1 + "\x0D");
  EXPECT_EQ(all.substr(3 + 144, 31), bench.board().record(5) + "\x0D");
  bench.write(board_record_request(9));
  EXPECT_TRUE(bench.board().wait_commands(3));
  EXPECT_EQ(bench.read_quiet(), "") << "no record 9";
}

TEST(PowerBoard, AcceptsOrRefusesItemWrites) {
  BoardBench bench;
  bench.write(board_item_write(5, "0000000012"));
  EXPECT_EQ(bench.read(5), board_write_reply(5, true));
  EXPECT_EQ(bench.board().field(21), "0000000012");
  bench.write(board_item_write(1, "000777"));
  EXPECT_EQ(bench.read(5), board_write_reply(1, true));
  EXPECT_EQ(bench.board().field(5), "000777");
  bench.write(board_item_write(2, "00A777"));
  EXPECT_EQ(bench.read(5), board_write_reply(2, false)) << "not digits";
  bench.board().set_refuse_writes(true);
  bench.write(board_item_write(6, "0000000001"));
  EXPECT_EQ(bench.read(5), board_write_reply(6, false));
  bench.write(board_item_write(9, ""));
  EXPECT_EQ(bench.read(5), board_write_reply(9, false)) << "no item 9";
  EXPECT_EQ(bench.board().accepted_writes(), (std::vector<std::string>{"5=0000000012", "1=000777"}));
}

TEST(PowerBoard, DropsBytesOutOfStepAndObeysItsCommands) {
  BoardBench bench;
  bench.write("\x42\x0D"s + board_status_request());
  EXPECT_EQ(bench.read(8), board_status_reply(0)) << "strays before the ESC are dropped";
  EXPECT_TRUE(bench.board().obey("status 0818"));
  EXPECT_EQ(bench.read(8), board_status_reply(0x0818));
  EXPECT_TRUE(bench.board().obey("acfail off"));
  EXPECT_EQ(bench.read(8), board_status_reply(0x0810));
  EXPECT_TRUE(bench.board().obey("field 3 TYPE A"));
  EXPECT_EQ(bench.board().field(3), "TYPE A      ");
  EXPECT_TRUE(bench.board().obey("frame 1b0501000000"));
  EXPECT_EQ(bench.read(6), "\x1B\x05\x01\x00\x00\x00"s) << "a reply without its CR";
  EXPECT_TRUE(bench.board().obey("silent on"));
  EXPECT_TRUE(bench.board().obey("batterylow off"));
  EXPECT_EQ(bench.read_quiet(), "");
  for (const char* bad : {"status xyz", "field 24 a", "acfail maybe", "fly"})
    EXPECT_FALSE(bench.board().obey(bad)) << bad;
}

TEST(PowerBoardProgram, TakesItsCommandsOnStandardInput) {
  const std::string vport = UniqueVport() + "p";
  testing::SimProcess proc = testing::SimProcess::opos_sim({"powerboard", vport});
  ASSERT_TRUE(proc.wait_ready(vport));
  ps::MemoryPortMap map;
  map.set("COM30", "vport:" + vport);
  auto port = ps::open_port("COM30", ps::kGenericRead | ps::kGenericWrite, 0, &map);
  ASSERT_TRUE(port) << port.error;
  ASSERT_TRUE(port->write(board_status_request()).ok());
  EXPECT_EQ(Read(*port.port, 8), board_status_reply(0));
  ASSERT_TRUE(proc.say("acfail on"));
  EXPECT_EQ(Read(*port.port, 8), board_status_reply(kBoardAcFail));
  port.port.reset();
  EXPECT_EQ(proc.stop(), 0);
}

}  // namespace
}  // namespace sim
