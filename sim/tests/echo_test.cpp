// A virtual port driven through the platform interface against the echo simulator.
#include <gtest/gtest.h>

#include "sim/tests/sim_test_support.h"

namespace sim::testing {
namespace {

TEST(SimEcho, DataBothWays) {
  EchoBench bench;
  ASSERT_EQ(bench.sim().error(), 0u);
  auto port = bench.open();
  ASSERT_TRUE(port) << port.error;
  ASSERT_TRUE(port->write("ping").ok());
  EXPECT_EQ(read_n(*port.port, 4), "ping");
  bench.sim().send_raw("unasked");
  EXPECT_EQ(read_n(*port.port, 7), "unasked");
  EXPECT_EQ(bench.rec().bytes(Record::Kind::HostData), "ping");
  EXPECT_EQ(bench.rec().bytes(Record::Kind::DeviceData), "pingunasked");
}

TEST(SimEcho, RecordsTrafficInTimeOrder) {
  EchoBench bench;
  auto port = bench.open();
  EXPECT_TRUE(port->write("a").ok());
  EXPECT_EQ(read_n(*port.port, 1), "a");
  const auto records = bench.rec().records();
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records.front().kind, Record::Kind::HostOpen);
  for (std::size_t i = 1; i < records.size(); ++i) EXPECT_LE(records[i - 1].time, records[i].time);
  auto host =
      std::find_if(records.begin(), records.end(), [](const Record& r) { return r.kind == Record::Kind::HostData; });
  auto device =
      std::find_if(records.begin(), records.end(), [](const Record& r) { return r.kind == Record::Kind::DeviceData; });
  ASSERT_NE(host, records.end());
  ASSERT_NE(device, records.end());
  EXPECT_LT(host - records.begin(), device - records.begin()) << "the echo follows the request";
}

TEST(SimEcho, EventCharacterWakeUp) {
  EchoBench bench;
  auto port = bench.open();
  ps::Dcb dcb;
  EXPECT_EQ(port->get_comm_state(dcb), 0u);
  EXPECT_EQ(ps::build_comm_dcb("9600,E,8,1", dcb), 0u);
  dcb.EvtChar = '\r';
  ASSERT_EQ(port->set_comm_state(dcb), 0u);
  ASSERT_EQ(port->set_comm_mask(ps::kEvRxFlag | ps::kEvCts), 0u);
  auto event = make_event();
  ps::Overlapped ov(event.get());
  ASSERT_EQ(port->wait_comm_event(&ov).error, ps::kErrorIoPending);
  EXPECT_TRUE(port->write("012345").ok());
  EXPECT_EQ(read_n(*port.port, 6), "012345");
  EXPECT_FALSE(signalled(*event, 0));
  EXPECT_TRUE(port->write("6789\r").ok());
  ASSERT_TRUE(signalled(*event));
  EXPECT_EQ(port->get_overlapped_result(ov, false).event_mask, ps::kEvRxFlag);
  EXPECT_EQ(read_n(*port.port, 5), "6789\r");
}

TEST(SimEcho, CtsAndDsrChangesReachWaitAndStatus) {
  EchoBench bench;
  auto port = bench.open();
  ASSERT_EQ(port->get_comm_modem_status().status, ps::kMsCtsOn | ps::kMsDsrOn);
  EXPECT_EQ(port->set_comm_mask(ps::kEvCts | ps::kEvDsr), 0u);

  bench.sim().set_line(ps::kMsCtsOn, false);
  ps::IoResult r = port->wait_comm_event();
  EXPECT_EQ(r.event_mask, ps::kEvCts);
  EXPECT_EQ(port->get_comm_modem_status().status, ps::kMsDsrOn);

  bench.sim().set_line(ps::kMsDsrOn, false);
  r = port->wait_comm_event();
  EXPECT_EQ(r.event_mask, ps::kEvDsr);
  EXPECT_EQ(port->get_comm_modem_status().status, 0u);

  bench.sim().set_modem_lines(ps::kMsCtsOn | ps::kMsDsrOn);
  r = port->wait_comm_event();
  EXPECT_EQ(r.event_mask, ps::kEvCts | ps::kEvDsr);
  EXPECT_EQ(port->get_comm_modem_status().status, ps::kMsCtsOn | ps::kMsDsrOn);
}

TEST(SimEcho, DtrAndRtsChangesReachTheSimulator) {
  EchoBench bench;
  auto port = bench.open();
  EXPECT_TRUE(bench.rec().wait_host_lines(true, true));
  EXPECT_EQ(port->escape_comm_function(ps::kClrDtr), 0u);
  EXPECT_TRUE(bench.rec().wait_host_lines(false, true));
  EXPECT_EQ(port->escape_comm_function(ps::kClrRts), 0u);
  EXPECT_TRUE(bench.rec().wait_host_lines(false, false));
  EXPECT_EQ(port->escape_comm_function(ps::kSetRts), 0u);
  EXPECT_TRUE(bench.rec().wait_host_lines(false, true));
  EXPECT_FALSE(bench.sim().line().dtr());
  EXPECT_TRUE(bench.sim().line().rts());
}

TEST(SimEcho, TimeoutsBehaveAsConfigured) {
  EchoBench bench;
  auto port = bench.open();
  // An interval limit ends a read once the echo has stopped.
  EXPECT_EQ(port->set_comm_timeouts({30, 0, 0, 0, 0}), 0u);
  EXPECT_TRUE(port->write("abc").ok());
  auto start = SteadyClock::now();
  ps::IoResult r = port->read(10);
  EXPECT_EQ(r.data, "abc");
  EXPECT_LT(ms_since(start), 3000);
  // A silent device: the total limit ends the read with nothing.
  bench.sim().set_silent(true);
  EXPECT_EQ(port->set_comm_timeouts({0, 0, 150, 0, 0}), 0u);
  EXPECT_TRUE(port->write("lost").ok());
  start = SteadyClock::now();
  r = port->read(4);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_GE(ms_since(start), 140);
  // Return at once with what is there.
  EXPECT_EQ(port->set_comm_timeouts({ps::kMaxDword, 0, 0, 0, 0}), 0u);
  start = SteadyClock::now();
  EXPECT_EQ(port->read(4).bytes, 0u);
  EXPECT_LT(ms_since(start), 100);
}

TEST(SimEcho, SecondExclusiveOpenIsRefused) {
  EchoBench bench;
  auto first = bench.open();
  ASSERT_TRUE(first);
  const auto second = bench.open();
  EXPECT_FALSE(second);
  EXPECT_EQ(second.error, ps::kErrorSharingViolation);
}

TEST(SimEcho, RemovalEndsPendingIoWithAnError) {
  EchoBench bench;
  auto port = bench.open();
  EXPECT_EQ(port->set_comm_mask(ps::kEvCts | ps::kEvRxChar), 0u);
  auto read_event = make_event();
  auto wait_event = make_event();
  ps::Overlapped read_ov(read_event.get());
  ps::Overlapped wait_ov(wait_event.get());
  ASSERT_EQ(port->read(100, &read_ov).error, ps::kErrorIoPending);
  ASSERT_EQ(port->wait_comm_event(&wait_ov).error, ps::kErrorIoPending);
  ASSERT_EQ(bench.sim().unplug(), 0u);
  ASSERT_TRUE(signalled(*read_event));
  ASSERT_TRUE(signalled(*wait_event));
  EXPECT_EQ(port->get_overlapped_result(read_ov, false).error, ps::kErrorDeviceNotConnected);
  EXPECT_EQ(port->get_overlapped_result(wait_ov, false).error, ps::kErrorDeviceNotConnected);
  EXPECT_EQ(bench.open().error, ps::kErrorFileNotFound);

  port.port.reset();
  ASSERT_EQ(bench.sim().replug(), 0u);
  auto again = bench.open();
  ASSERT_TRUE(again) << again.error;
  EXPECT_TRUE(again->write("back").ok());
  EXPECT_EQ(read_n(*again.port, 4), "back");
}

}  // namespace
}  // namespace sim::testing
