// The serial drawer unit driven from the host end of a virtual port: its replies and reports on
// the wire, the commands as the unit sees them, and the program with its commands on stdin.
#include "sim/cdrw_device.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/testing/sim_process.h"
#include "sim/tests/sim_test_support.h"

namespace sim::testing {
namespace {

using namespace std::string_literals;

class CdrwBench : public HostPort {
 public:
  CdrwBench() : unit_(unique_vport() + "-cdrw") {
    map_.set("COM10", "vport:" + unit_.sim().vport_name());
    port_ = ps::open_port("\\\\.\\COM10", ps::kGenericRead | ps::kGenericWrite, 0, &map_);
  }
  ~CdrwBench() { close(); }
  CdrwDevice& unit() { return unit_.unit(); }
  Simulator& sim() { return unit_.sim(); }

 private:
  CdrwSimulator unit_;
  ps::MemoryPortMap map_;
};

TEST(CdrwFrames, Builders) {
  EXPECT_EQ(cdrw_status_request(), "\x1B\x02\x01");
  EXPECT_EQ(cdrw_open_command(0), "\x1B\x01\x00"s);
  EXPECT_EQ(cdrw_open_command(1), "\x1B\x01\x01");
  EXPECT_EQ(cdrw_frame(kCdrwChange, 0x02), "\x1B\x02\x02\x0D");
  EXPECT_NE(make_device("cdrw"), nullptr);
}

TEST(CdrwUnit, AnswersTheStatusRequestAndReportsTheDrawersItOpens) {
  CdrwBench bench;
  ASSERT_TRUE(bench.opened());
  bench.write(cdrw_status_request());
  EXPECT_EQ(bench.read(4), cdrw_frame(kCdrwReply, 0));
  bench.write(cdrw_open_command(1));
  EXPECT_EQ(bench.read(4), cdrw_frame(kCdrwChange, kCdrwDrawer2Open));
  EXPECT_TRUE(bench.unit().drawer_open(1));
  bench.write(cdrw_open_command(1));
  EXPECT_TRUE(bench.unit().wait_commands(3));
  EXPECT_EQ(bench.read_quiet(), "") << "an open drawer stays open, unreported";
  bench.unit().close_drawer(1);
  EXPECT_EQ(bench.read(4), cdrw_frame(kCdrwChange, 0));
  EXPECT_EQ(bench.unit().openings(), 1);
  EXPECT_EQ(bench.unit().command_bytes(),
            (std::vector<std::string>{cdrw_status_request(), cdrw_open_command(1), cdrw_open_command(1)}));
}

TEST(CdrwUnit, OpensAfterItsDelayOrNeverAndClosesWhenTold) {
  CdrwBench bench;
  bench.unit().set_open_delay(50);
  const auto start = SteadyClock::now();
  bench.write(cdrw_open_command(0));
  EXPECT_EQ(bench.read(4), cdrw_frame(kCdrwChange, kCdrwDrawer1Open));
  EXPECT_GE(ms_since(start), 45);
  bench.unit().set_drawer_stuck(1, true);
  bench.write(cdrw_open_command(1));
  EXPECT_TRUE(bench.unit().wait_commands(2));
  EXPECT_EQ(bench.read_quiet(200), "") << "a stuck drawer does not open";
  bench.unit().set_open_delay(0);
  bench.unit().set_close_after_open(30);
  bench.unit().close_drawer(0);
  EXPECT_EQ(bench.read(4), cdrw_frame(kCdrwChange, 0));
  bench.write(cdrw_open_command(0));
  EXPECT_EQ(bench.read(8), cdrw_frame(kCdrwChange, kCdrwDrawer1Open) + cdrw_frame(kCdrwChange, 0))
      << "someone shuts it again";
}

TEST(CdrwUnit, StdinCommandsDriveTheUnit) {
  CdrwBench bench;
  EXPECT_TRUE(bench.unit().obey("open 2"));
  EXPECT_EQ(bench.read(4), cdrw_frame(kCdrwChange, kCdrwDrawer2Open));
  EXPECT_TRUE(bench.unit().obey("frame 1b03010d"));
  EXPECT_EQ(bench.read(4), "\x1B\x03\x01\x0D");
  EXPECT_TRUE(bench.unit().obey("report off"));
  EXPECT_TRUE(bench.unit().obey("close 2"));
  EXPECT_FALSE(bench.unit().drawer_open(1));
  EXPECT_TRUE(bench.unit().obey("silent on"));
  bench.write(cdrw_status_request());
  EXPECT_TRUE(bench.unit().wait_commands(1));
  EXPECT_EQ(bench.read_quiet(), "");
  for (const char* bad : {"open 3", "frame 1b0", "stuck 1 maybe", "fly"}) EXPECT_FALSE(bench.unit().obey(bad)) << bad;
}

TEST(CdrwProgram, TakesItsCommandsOnStandardInput) {
  const std::string vport = unique_vport() + "-cdrwproc";
  SimProcess proc = SimProcess::opos_sim({"cdrw", vport});
  ASSERT_TRUE(proc.wait_ready(vport));
  ps::MemoryPortMap map;
  map.set("COM10", "vport:" + vport);
  auto port = ps::open_port("COM10", ps::kGenericRead | ps::kGenericWrite, 0, &map);
  ASSERT_TRUE(port) << port.error;
  ASSERT_TRUE(port->write(cdrw_status_request()).ok());
  EXPECT_EQ(read_n(*port.port, 4), cdrw_frame(kCdrwReply, 0));
  ASSERT_TRUE(proc.say("open 1"));
  EXPECT_EQ(read_n(*port.port, 4), cdrw_frame(kCdrwChange, kCdrwDrawer1Open));
  port.port.reset();
  EXPECT_EQ(proc.stop(), 0);
}

}  // namespace
}  // namespace sim::testing
