// opos-sim started as a process of its own serves a port that the test process opens.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "sim/testing/sim_process.h"
#include "sim/tests/sim_test_support.h"
#include "sim/vfd_device.h"
#include "tests/support/child_process.h"

namespace sim::testing {
namespace {

namespace reg = platform::registry;

// Starts a simulator, writes its process number to args[1] and ends without stopping it, as a test
// that crashes ends.
OPOS_CHILD_ROLE(sim_starter_that_dies) {
  SimProcess proc = SimProcess::opos_sim({"echo", args.at(0)});
  if (proc.first_line() != "ready " + args.at(0)) return 1;
  std::ofstream(args.at(1)) << proc.pid() << "\n";
  std::_Exit(0);
}

// A simulator whose starter died ends too: it would otherwise hold the starter's output open, and
// the test runner would wait for it until the test's time-out.
TEST(SimProgram, EndsWhenItsStarterHasEnded) {
  const std::string vport = unique_vport() + "-orphan";
  const std::string pid_file = ::testing::TempDir() + "sim-starter-" + std::to_string(getpid());
  opos::test::Child starter = opos::test::Child::spawn("sim_starter_that_dies", {vport, pid_file});
  ASSERT_EQ(starter.wait(), 0);
  pid_t sim = -1;
  std::ifstream(pid_file) >> sim;
  std::remove(pid_file.c_str());
  ASSERT_GT(sim, 0);
  const bool ended = opos::test::wait_process_end(sim, std::chrono::seconds(20));
  if (!ended) opos::test::kill_and_wait_gone(sim);
  EXPECT_TRUE(ended) << "the simulator outlived the process that started it";
}

TEST(SimProgram, ServesAPortOpenedByTheTestProcess) {
  const std::string vport = unique_vport() + "-proc";
  SimProcess proc = SimProcess::opos_sim({"echo", vport});
  ASSERT_TRUE(proc.started());
  ASSERT_EQ(proc.first_line(), "ready " + vport);

  ps::MemoryPortMap map;
  map.set("COM3", "vport:" + vport);
  auto port = ps::open_port("COM3", ps::kGenericRead | ps::kGenericWrite, 0, &map);
  ASSERT_TRUE(port) << port.error;
  ASSERT_TRUE(port->write("across processes").ok());
  EXPECT_EQ(read_n(*port.port, 16), "across processes");
  EXPECT_EQ(port->get_comm_modem_status().status, ps::kMsCtsOn | ps::kMsDsrOn);

  auto event = make_event();
  ps::Overlapped ov(event.get());
  ASSERT_EQ(port->read(10, &ov).error, ps::kErrorIoPending);
  EXPECT_EQ(proc.stop(), 0);
  ASSERT_TRUE(signalled(*event)) << "the device went with its process";
  EXPECT_EQ(port->get_overlapped_result(ov, false).error, ps::kErrorDeviceNotConnected);
}

TEST(SimProgram, AnnouncesAMappedPortInTheDeviceMap) {
  reg::TempRegistry temp;
  const std::string vport = unique_vport() + "-usb";
  auto ports = reg::local_machine().create("SOFTWARE\\OPOS\\Platform\\SerialPorts", reg::kKeyAllAccess);
  ASSERT_TRUE(ports);
  EXPECT_EQ(ports.key.set_string("COM6", "vport:" + vport), 0u);

  SimProcess proc = SimProcess::opos_sim({"echo", "COM6", "--usb"});
  ASSERT_EQ(proc.first_line(), "ready " + vport);
  auto serialcomm = [] {
    auto key = reg::local_machine().open("HARDWARE\\DEVICEMAP\\SERIALCOMM", reg::kKeyRead);
    if (!key) return std::string();
    const auto v = key.key.query_value("\\Device\\VCP5");
    return v ? std::string(v.data.c_str()) : std::string();
  };
  EXPECT_EQ(serialcomm(), "COM6");

  // The registry map is the one open_port uses by default.
  auto port = ps::open_port("\\\\.\\COM6", ps::kGenericRead | ps::kGenericWrite, 0);
  ASSERT_TRUE(port) << port.error;
  EXPECT_TRUE(port->write("usb").ok());
  EXPECT_EQ(read_n(*port.port, 3), "usb");
  port.port.reset();

  EXPECT_EQ(proc.stop(), 0);
  EXPECT_EQ(serialcomm(), "") << "removal takes the port out of the device map";
}

TEST(SimProgram, PlaysTheVfd) {
  const std::string vport = unique_vport() + "-vfdproc";
  SimProcess proc = SimProcess::opos_sim({"vfd", vport});
  ASSERT_TRUE(proc.started());
  ASSERT_EQ(proc.first_line(), "ready " + vport);
  ps::MemoryPortMap map;
  map.set("COM3", "vport:" + vport);
  auto port = ps::open_port("COM3", ps::kGenericRead | ps::kGenericWrite, 0, &map);
  ASSERT_TRUE(port) << port.error;
  // The model query: 02 06 00 seq 2F checksum.
  ASSERT_TRUE(port->write(std::string("\x02\x06\x00\x01\x2F\xC8", 6)).ok());
  EXPECT_EQ(read_n(*port.port, 10), std::string("\x02\x0A\x00\x01\x00VQ40\xE8", 10));
  EXPECT_EQ(proc.stop(), 0);
}

TEST(SimProgram, ShowsTheVfdsRowsAsTheyChange) {
  const std::string vport = unique_vport() + "-vfdshow";
  SimProcess proc = SimProcess::opos_sim({"vfd", vport, "--show"});
  ASSERT_TRUE(proc.started());
  ASSERT_EQ(proc.first_line(), "ready " + vport);
  ps::MemoryPortMap map;
  map.set("COM3", "vport:" + vport);
  auto port = ps::open_port("COM3", ps::kGenericRead | ps::kGenericWrite, 0, &map);
  ASSERT_TRUE(port) << port.error;
  const std::string row = "Hello\x01" + std::string(14, ' ');
  ASSERT_TRUE(port->write(vfd_packet(kVfdUnitDisplay, 1, kVfdText, 2, row)).ok());
  EXPECT_EQ(proc.next_line(), "row 2 |Hello.              |");
  // The same text again changes nothing; attributes are not shown.
  ASSERT_TRUE(port->write(vfd_packet(kVfdUnitDisplay, 2, kVfdText, 2, row)).ok());
  ASSERT_TRUE(port->write(vfd_packet(kVfdUnitDisplay, 3, kVfdAttributes, 1, std::string(20, '\x02'))).ok());
  ASSERT_TRUE(port->write(vfd_packet(kVfdUnitDisplay, 4, kVfdText, 1, std::string(20, '='))).ok());
  EXPECT_EQ(proc.next_line(), "row 1 |====================|");
  EXPECT_EQ(proc.stop(), 0);
  SimProcess scanner = SimProcess::opos_sim({"scanner", vport + "x", "--show"});
  EXPECT_EQ(scanner.first_line(), "") << "only the display shows";
  EXPECT_EQ(scanner.stop(), 2);
}

TEST(SimProgram, PlaysThePrinterModelNamedAfterThePort) {
  const std::string vport = unique_vport() + "-printer";
  SimProcess proc = SimProcess::opos_sim({"printer", vport, "vrx-dot"});
  ASSERT_EQ(proc.first_line(), "ready " + vport);
  ps::MemoryPortMap map;
  map.set("COM3", "vport:" + vport);
  auto port = ps::open_port("COM3", ps::kGenericRead | ps::kGenericWrite, 0, &map);
  ASSERT_TRUE(port) << port.error;
  // A link reset and a raster row on the slip, which only the dot-impact models have.
  const std::string reset = {'\x03', '\x00', '\xE1', static_cast<char>(0x03 ^ 0xE1)};
  ASSERT_TRUE(port->write(reset + std::string("\x00\x84", 2) + std::string(400, '\0')).ok());
  EXPECT_EQ(read_n(*port.port, 4), std::string("\x70\x80\x00\x80", 4));
  port.port.reset();
  EXPECT_EQ(proc.stop(), 0);
}

TEST(SimProgram, RefusesWhatItCannotServe) {
  SimProcess unknown = SimProcess::opos_sim({"no-such-device", "x"});
  EXPECT_EQ(unknown.first_line(), "");
  EXPECT_EQ(unknown.stop(), 2);
}

}  // namespace
}  // namespace sim::testing
