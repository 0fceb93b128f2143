// The port's semantics, driven through the platform interface against the device end of a
// virtual port.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/clock/clock.h"
#include "platform/serial/port_map.h"
#include "platform/serial/serial.h"
#include "platform/serial/serial_backend.h"
#include "platform/serial/tests/fake_device.h"
#include "platform/serial/vport_device.h"
#include "platform/serial/vport_wire.h"
#include "platform/sync/sync.h"
#include "tests/support/child_process.h"

using namespace std::chrono_literals;

// args: event name. Sets the named event, as another process wakes a port owner's wait.
OPOS_CHILD_ROLE(set_port_status_event) {
  auto e = platform::sync::Event::open(args.at(0));
  if (!e) return 90;
  e->set();
  return 0;
}

namespace platform::serial {
namespace {

using testing::FakeDevice;
using SteadyClock = std::chrono::steady_clock;

constexpr uint32_t kReadWrite = kGenericRead | kGenericWrite;
constexpr uint32_t kShareBoth = kFileShareRead | kFileShareWrite;

std::unique_ptr<sync::Event> make_event() { return std::move(sync::Event::create("", true, false).object); }

bool signalled(sync::Event& e, uint32_t ms = 5000) { return e.wait(ms).acquired(); }

long long ms_since(SteadyClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t).count();
}

// Waits, on comm events, until `n` bytes are in the input queue; leaves the mask at 0.
bool wait_queued(Port& port, uint32_t n) {
  EXPECT_EQ(port.set_comm_mask(kEvRxChar), 0u);
  auto event = make_event();
  while (port.clear_comm_error().stat.cbInQue < n) {
    Overlapped ov(event.get());
    const IoResult r = port.wait_comm_event(&ov);
    if (r.pending() && !signalled(*event)) return false;
  }
  EXPECT_EQ(port.set_comm_mask(0), 0u);
  return true;
}

// Reads with a generous total limit, for tests that wait for bytes they know are coming.
std::string read_exactly(Port& port, uint32_t n) {
  CommTimeouts t;
  t.ReadTotalTimeoutConstant = 5000;
  EXPECT_EQ(port.set_comm_timeouts(t), 0u);
  return port.read(n).data;
}

TEST(SerialVport, OpenGivesTheDeviceTheHostLinesAndSettings) {
  FakeDevice dev;
  auto port = dev.open();
  ASSERT_TRUE(port) << port.error;
  EXPECT_EQ(port->device(), "vport:" + dev.name());
  EXPECT_TRUE(dev.wait_lines(true, true)) << "opening raises DTR and RTS";
  Dcb dcb;
  ASSERT_EQ(port->get_comm_state(dcb), 0u);
  ASSERT_EQ(build_comm_dcb("19200,E,7,2", dcb), 0u);
  ASSERT_EQ(port->set_comm_state(dcb), 0u);
  EXPECT_TRUE(dev.wait_for([&] { return dev.settings() == LineSettings{19200, 7, kEvenParity, kTwoStopBits}; }));
  port.port.reset();
  EXPECT_TRUE(dev.wait_lines(false, false)) << "closing lets DTR and RTS drop";
  EXPECT_TRUE(dev.wait_for([&] { return dev.closes() == 1; }));
}

TEST(SerialVport, CarriesDataBothWays) {
  FakeDevice dev;
  auto port = dev.open();
  ASSERT_TRUE(port);
  const std::string out = std::string("to the device \0\xFF", 16);
  const IoResult w = port->write(out);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.bytes, out.size());
  ASSERT_TRUE(dev.wait_received(out.size()));
  EXPECT_EQ(dev.received(), out);

  dev.vport().send("to the host");
  EXPECT_EQ(read_exactly(*port.port, 11), "to the host");
}

TEST(SerialVport, SevenDataBitsCarryTheLowBitsOnly) {
  FakeDevice dev;
  auto port = dev.open();
  Dcb dcb;
  EXPECT_EQ(port->get_comm_state(dcb), 0u);
  EXPECT_EQ(build_comm_dcb("9600,E,7,1", dcb), 0u);
  ASSERT_EQ(port->set_comm_state(dcb), 0u);
  ASSERT_TRUE(dev.wait_for([&] { return dev.settings().byte_size == 7; }));
  dev.vport().send("\xC1");
  EXPECT_EQ(read_exactly(*port.port, 1), "A");
  EXPECT_TRUE(port->write("\xC2").ok());
  ASSERT_TRUE(dev.wait_received(1));
  EXPECT_EQ(dev.received(), "B");
}

struct SharingCase {
  const char* name;
  uint32_t first_share;
  uint32_t second_share;
  uint32_t second_access;
  uint32_t error;
};
void PrintTo(const SharingCase& row, std::ostream* os) { *os << row.name; }

class SerialVportSharing : public ::testing::TestWithParam<SharingCase> {};

TEST_P(SerialVportSharing, SecondOpen) {
  const SharingCase& c = GetParam();
  FakeDevice dev;
  auto first = dev.open(c.first_share);
  ASSERT_TRUE(first);
  auto second = dev.open(c.second_share, c.second_access);
  EXPECT_EQ(second.error, c.error);
  EXPECT_EQ(static_cast<bool>(second), c.error == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Serial, SerialVportSharing,
    ::testing::Values(SharingCase{"ExclusiveThenExclusive", 0, 0, kReadWrite, kErrorSharingViolation},
                      SharingCase{"ExclusiveThenShared", 0, kShareBoth, kReadWrite, kErrorSharingViolation},
                      SharingCase{"SharedThenExclusive", kShareBoth, 0, kReadWrite, kErrorSharingViolation},
                      SharingCase{"SharedThenShared", kShareBoth, kShareBoth, kReadWrite, 0},
                      SharingCase{"ReadSharedThenWriter", kFileShareRead, kShareBoth, kGenericWrite,
                                  kErrorSharingViolation}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SerialVport, AClosedExclusivePortOpensAgain) {
  FakeDevice dev;
  auto first = dev.open();
  ASSERT_TRUE(first);
  // A close is complete when it returns: an open right after it finds the port free.
  for (int i = 0; i < 20; ++i) {
    first.port.reset();
    first = dev.open();
    ASSERT_TRUE(first) << first.error << " after " << i << " closes";
  }
}

TEST(SerialVport, SharedHandlesBothSeeTheDevice) {
  FakeDevice dev;
  auto a = dev.open(kShareBoth);
  auto b = dev.open(kShareBoth);
  ASSERT_TRUE(a && b);
  dev.vport().send("x");
  EXPECT_EQ(read_exactly(*a.port, 1), "x");
  EXPECT_EQ(read_exactly(*b.port, 1), "x");
}

TEST(SerialVport, ReadOnlyHandleCannotWrite) {
  FakeDevice dev;
  auto port = dev.open(0, kGenericRead);
  ASSERT_TRUE(port);
  EXPECT_EQ(port->write("x").error, kErrorAccessDenied);
}

TEST(SerialVport, EventCharacterWakesTheWait) {
  FakeDevice dev;
  dev.set_echo(true);
  auto port = dev.open();
  Dcb dcb;
  EXPECT_EQ(port->get_comm_state(dcb), 0u);
  dcb.EvtChar = '\r';
  ASSERT_EQ(port->set_comm_state(dcb), 0u);
  ASSERT_EQ(port->set_comm_mask(kEvRxFlag), 0u);

  auto event = make_event();
  Overlapped ov(event.get());
  EXPECT_EQ(port->wait_comm_event(&ov).error, kErrorIoPending);
  EXPECT_TRUE(port->write("abc").ok());
  EXPECT_EQ(read_exactly(*port.port, 3), "abc") << "the echo came back";
  EXPECT_EQ(port->get_overlapped_result(ov, false).error, kErrorIoIncomplete) << "no event character yet";
  EXPECT_FALSE(signalled(*event, 0));

  EXPECT_TRUE(port->write("\r").ok());
  ASSERT_TRUE(signalled(*event));
  const IoResult r = port->get_overlapped_result(ov, false);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.event_mask, kEvRxFlag);
  EXPECT_EQ(ov.event_mask(), kEvRxFlag);
}

TEST(SerialVport, EventsBeforeTheWaitFinishItAtOnce) {
  FakeDevice dev;
  auto port = dev.open();
  EXPECT_EQ(port->set_comm_mask(kEvRxChar | kEvCts), 0u);
  dev.vport().send("z");
  EXPECT_EQ(read_exactly(*port.port, 1), "z");
  const IoResult r = port->wait_comm_event();
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.event_mask, kEvRxChar);
}

struct ModemCase {
  const char* name;
  uint32_t lines;   // what the device sets, from CTS and DSR on
  uint32_t events;  // what the wait reports
};
void PrintTo(const ModemCase& row, std::ostream* os) { *os << row.name; }

class SerialVportModemLines : public ::testing::TestWithParam<ModemCase> {};

TEST_P(SerialVportModemLines, ChangeIsSeenByWaitAndStatus) {
  const ModemCase& c = GetParam();
  FakeDevice dev;
  auto port = dev.open();
  ASSERT_EQ(port->get_comm_modem_status().status, kMsCtsOn | kMsDsrOn);
  ASSERT_EQ(port->set_comm_mask(kEvCts | kEvDsr | kEvRlsd | kEvRing), 0u);
  auto event = make_event();
  Overlapped ov(event.get());
  ASSERT_EQ(port->wait_comm_event(&ov).error, kErrorIoPending);
  dev.vport().set_modem_lines(c.lines);
  ASSERT_TRUE(signalled(*event));
  EXPECT_EQ(port->get_overlapped_result(ov, false).event_mask, c.events);
  const ModemStatus s = port->get_comm_modem_status();
  EXPECT_TRUE(s);
  EXPECT_EQ(s.status, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialVportModemLines,
                         ::testing::Values(ModemCase{"CtsDrops", kMsDsrOn, kEvCts},
                                           ModemCase{"DsrDrops", kMsCtsOn, kEvDsr},
                                           ModemCase{"BothDrop", 0, kEvCts | kEvDsr},
                                           ModemCase{"CarrierComes", kMsCtsOn | kMsDsrOn | kMsRlsdOn, kEvRlsd},
                                           ModemCase{"Ring", kMsCtsOn | kMsDsrOn | kMsRingOn, kEvRing}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SerialVport, HostLinesReachTheDevice) {
  FakeDevice dev;
  auto port = dev.open();
  ASSERT_TRUE(dev.wait_lines(true, true));
  ASSERT_EQ(port->escape_comm_function(kClrDtr), 0u);
  EXPECT_TRUE(dev.wait_lines(false, true));
  ASSERT_EQ(port->escape_comm_function(kClrRts), 0u);
  EXPECT_TRUE(dev.wait_lines(false, false));
  ASSERT_EQ(port->escape_comm_function(kSetDtr), 0u);
  ASSERT_EQ(port->escape_comm_function(kSetRts), 0u);
  EXPECT_TRUE(dev.wait_lines(true, true));
  ASSERT_EQ(port->escape_comm_function(kSetBreak), 0u);
  EXPECT_TRUE(dev.wait_for([&] { return dev.breaks_on() == 1; }));
  ASSERT_EQ(port->escape_comm_function(kClrBreak), 0u);
  EXPECT_EQ(port->escape_comm_function(kResetDev), kErrorInvalidParameter);
  EXPECT_EQ(port->escape_comm_function(42), kErrorInvalidParameter);
}

TEST(SerialVport, LinesFollowTheDcbWhenTheControlModeChanges) {
  FakeDevice dev;
  auto port = dev.open();
  ASSERT_TRUE(dev.wait_lines(true, true));
  Dcb dcb;
  EXPECT_EQ(port->get_comm_state(dcb), 0u);
  dcb.set_dtr_control(kDtrControlDisable);
  ASSERT_EQ(port->set_comm_state(dcb), 0u);
  EXPECT_TRUE(dev.wait_lines(false, true));
  // A DTR pulse by escape with the mode disabled: the next SetCommState keeps the line as set.
  ASSERT_EQ(port->escape_comm_function(kSetDtr), 0u);
  EXPECT_TRUE(dev.wait_lines(true, true));
  dcb.set_flag(kDcbOutxCtsFlow, true);
  ASSERT_EQ(port->set_comm_state(dcb), 0u);
  Dcb back;
  EXPECT_EQ(port->get_comm_state(back), 0u);
  EXPECT_EQ(back.dtr_control(), kDtrControlDisable) << "the DTR control reads back as set";
  EXPECT_TRUE(dev.dtr());
  // With handshaking the driver owns the line.
  dcb.set_rts_control(kRtsControlHandshake);
  ASSERT_EQ(port->set_comm_state(dcb), 0u);
  EXPECT_EQ(port->escape_comm_function(kSetRts), kErrorInvalidParameter);
  dcb.set_dtr_control(kDtrControlHandshake);
  ASSERT_EQ(port->set_comm_state(dcb), 0u);
  EXPECT_EQ(port->escape_comm_function(kClrDtr), kErrorInvalidParameter);
}

TEST(SerialVport, SetCommStateRefusesImpossibleSettings) {
  FakeDevice dev;
  auto port = dev.open();
  Dcb good;
  EXPECT_EQ(port->get_comm_state(good), 0u);
  auto with = [&](auto change) {
    Dcb d = good;
    change(d);
    return port->set_comm_state(d);
  };
  EXPECT_EQ(with([](Dcb& d) { d.BaudRate = 0; }), kErrorInvalidParameter);
  EXPECT_EQ(with([](Dcb& d) { d.ByteSize = 9; }), kErrorInvalidParameter);
  EXPECT_EQ(with([](Dcb& d) { d.Parity = 5; }), kErrorInvalidParameter);
  EXPECT_EQ(with([](Dcb& d) { d.StopBits = kOne5StopBits; }), kErrorInvalidParameter);
  EXPECT_EQ(with([](Dcb& d) {
              d.ByteSize = 5;
              d.StopBits = kTwoStopBits;
            }),
            kErrorInvalidParameter);
  EXPECT_EQ(with([](Dcb& d) {
              d.set_flag(kDcbOutX, true);
              d.XonChar = d.XoffChar = 17;
            }),
            kErrorInvalidParameter);
  Dcb still;
  EXPECT_EQ(port->get_comm_state(still), 0u);
  EXPECT_EQ(still, good);
}

// ---- time-outs ---------------------------------------------------------------------------------

struct TimeoutCase {
  const char* name;
  CommTimeouts timeouts;
  uint32_t size;
  const char* before;  // sent by the device before the read starts
  const char* after;   // sent once the read is pending
  const char* expect;
  long long min_ms;
  long long max_ms;
};
void PrintTo(const TimeoutCase& row, std::ostream* os) { *os << row.name; }

class SerialVportReadTimeouts : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(SerialVportReadTimeouts, EndTheReadAsConfigured) {
  const TimeoutCase& c = GetParam();
  FakeDevice dev;
  auto port = dev.open();
  ASSERT_EQ(port->set_comm_timeouts(c.timeouts), 0u);
  if (*c.before) {
    dev.vport().send(c.before);
    // Wait until the bytes are in the input queue.
    ASSERT_TRUE(wait_queued(*port.port, static_cast<uint32_t>(std::string(c.before).size())));
  }
  auto event = make_event();
  Overlapped ov(event.get());
  const auto start = SteadyClock::now();
  IoResult r = port->read(c.size, &ov);
  if (r.error == kErrorIoPending) {
    if (*c.after) dev.vport().send(c.after);
    r = port->get_overlapped_result(ov, true);
  }
  const long long elapsed = ms_since(start);
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.data, c.expect);
  EXPECT_EQ(r.bytes, std::string(c.expect).size());
  EXPECT_GE(elapsed, c.min_ms);
  EXPECT_LE(elapsed, c.max_ms);
}

constexpr uint32_t M = kMaxDword;

INSTANTIATE_TEST_SUITE_P(
    Serial, SerialVportReadTimeouts,
    ::testing::Values(TimeoutCase{"IntervalMaxReturnsNothingAtOnce", {M, 0, 0, 0, 0}, 10, "", "", "", 0, 200},
                      TimeoutCase{"IntervalMaxReturnsWhatIsThere", {M, 0, 0, 0, 0}, 10, "abc", "", "abc", 0, 200},
                      TimeoutCase{"FirstByteEndsTheWait", {M, M, 3000, 0, 0}, 10, "", "xyz", "x", 0, 2000},
                      TimeoutCase{"FirstByteWaitTimesOut", {M, M, 150, 0, 0}, 10, "", "", "", 140, 2000},
                      TimeoutCase{"PresentBytesReturnAtOnce", {M, M, 3000, 0, 0}, 10, "ab", "", "ab", 0, 1000},
                      TimeoutCase{
                          "IntervalMaxWithTotalWaitsForAll", {M, 10, 100, 0, 0}, 4, "", "wxyz", "wxyz", 0, 2000},
                      TimeoutCase{"TotalConstantGivesWhatCame", {0, 0, 150, 0, 0}, 10, "abc", "", "abc", 140, 2000},
                      TimeoutCase{"TotalMultiplierCountsBytes", {0, 30, 0, 0, 0}, 5, "", "", "", 140, 2000},
                      TimeoutCase{"IntervalEndsAfterSilence", {40, 0, 0, 0, 0}, 10, "", "abc", "abc", 30, 2000},
                      TimeoutCase{"NoTimeoutsWaitsForTheCount", {0, 0, 0, 0, 0}, 3, "", "abcdef", "abc", 0, 2000},
                      TimeoutCase{"FullCountBeatsTheLimit", {0, 0, 3000, 0, 0}, 2, "xy", "", "xy", 0, 1000}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SerialVport, SetCommTimeoutsRefusesAllMax) {
  FakeDevice dev;
  auto port = dev.open();
  EXPECT_EQ(port->set_comm_timeouts({M, M, M, 0, 0}), kErrorInvalidParameter);
  CommTimeouts t{10, 0, 50, 0, 100};
  ASSERT_EQ(port->set_comm_timeouts(t), 0u);
  CommTimeouts back;
  EXPECT_EQ(port->get_comm_timeouts(back), 0u);
  EXPECT_EQ(back, t);
}

TEST(SerialVport, PacedWriteTimesOutWithWhatWasSent) {
  FakeDevice dev({.pace = true});
  auto port = dev.open();
  Dcb dcb;
  EXPECT_EQ(port->get_comm_state(dcb), 0u);
  EXPECT_EQ(build_comm_dcb("9600,N,8,1", dcb), 0u);  // about 1 ms a character
  EXPECT_EQ(port->set_comm_state(dcb), 0u);
  EXPECT_EQ(port->set_comm_timeouts({0, 0, 0, 0, 100}), 0u);
  const auto start = SteadyClock::now();
  const IoResult r = port->write(std::string(2000, 'w'));
  const long long elapsed = ms_since(start);
  EXPECT_TRUE(r.ok()) << "a write that times out still succeeds";
  EXPECT_GT(r.bytes, 20u);
  EXPECT_LT(r.bytes, 400u);
  EXPECT_GE(elapsed, 95);
  ASSERT_TRUE(dev.wait_received(r.bytes));
  EXPECT_EQ(dev.received().size(), r.bytes) << "the rest was not sent";
}

TEST(SerialVport, PacingGivesTheLineRateBothWays) {
  FakeDevice dev({.pace = true});
  auto port = dev.open();
  Dcb dcb;
  EXPECT_EQ(port->get_comm_state(dcb), 0u);
  EXPECT_EQ(build_comm_dcb("4800,N,8,1", dcb), 0u);  // about 2 ms a character
  EXPECT_EQ(port->set_comm_state(dcb), 0u);
  ASSERT_TRUE(dev.wait_for([&] { return dev.settings().baud == 4800; }));

  auto start = SteadyClock::now();
  ASSERT_TRUE(port->write(std::string(60, 'o')).ok());
  EXPECT_GE(ms_since(start), 100);

  start = SteadyClock::now();
  dev.vport().send(std::string(60, 'i'));
  EXPECT_EQ(read_exactly(*port.port, 60), std::string(60, 'i'));
  EXPECT_GE(ms_since(start), 100);
}

// ---- flow control ------------------------------------------------------------------------------

enum class Release { DeviceLine, FlowOff, Abort };

struct FlowCase {
  const char* name;
  uint32_t flow_flag;   // kDcbOutxCtsFlow or kDcbOutxDsrFlow
  uint32_t held_lines;  // the device's lines while held
  uint32_t hold_bit;    // kComStat*Hold
  Release release;
};
void PrintTo(const FlowCase& row, std::ostream* os) { *os << row.name; }

class SerialVportOutputFlow : public ::testing::TestWithParam<FlowCase> {};

TEST_P(SerialVportOutputFlow, HoldsWritesInTheLayer) {
  const FlowCase& c = GetParam();
  FakeDevice dev;
  auto port = dev.open();
  Dcb dcb;
  EXPECT_EQ(port->get_comm_state(dcb), 0u);
  dcb.set_flag(c.flow_flag, true);
  ASSERT_EQ(port->set_comm_state(dcb), 0u);
  EXPECT_EQ(port->set_comm_mask(kEvCts | kEvDsr), 0u);
  dev.vport().set_modem_lines(c.held_lines);
  ASSERT_TRUE(port->wait_comm_event().ok());

  auto event = make_event();
  Overlapped ov(event.get());
  ASSERT_EQ(port->write("held", &ov).error, kErrorIoPending);
  const CommErrors e = port->clear_comm_error();
  EXPECT_EQ(e.stat.flags & c.hold_bit, c.hold_bit);
  EXPECT_EQ(e.stat.cbOutQue, 4u);
  EXPECT_EQ(dev.received(), "");

  switch (c.release) {
    case Release::DeviceLine:
      dev.vport().set_modem_lines(kMsCtsOn | kMsDsrOn);
      break;
    case Release::FlowOff:
      // Turning the flow control off frees a stuck transmitter.
      dcb.set_flag(c.flow_flag, false);
      ASSERT_EQ(port->set_comm_state(dcb), 0u);
      break;
    case Release::Abort:
      ASSERT_EQ(port->purge_comm(kPurgeTxAbort | kPurgeTxClear), 0u);
      break;
  }
  ASSERT_TRUE(signalled(*event));
  const IoResult r = port->get_overlapped_result(ov, false);
  if (c.release == Release::Abort) {
    EXPECT_EQ(r.error, kErrorOperationAborted);
    EXPECT_EQ(port->clear_comm_error().stat.cbOutQue, 0u);
  } else {
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.bytes, 4u);
    ASSERT_TRUE(dev.wait_received(4));
    EXPECT_EQ(dev.received(), "held");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Serial, SerialVportOutputFlow,
    ::testing::Values(
        FlowCase{"CtsReleasedByTheDevice", kDcbOutxCtsFlow, kMsDsrOn, kComStatCtsHold, Release::DeviceLine},
        FlowCase{"CtsReleasedByFlowOff", kDcbOutxCtsFlow, kMsDsrOn, kComStatCtsHold, Release::FlowOff},
        FlowCase{"CtsAborted", kDcbOutxCtsFlow, kMsDsrOn, kComStatCtsHold, Release::Abort},
        FlowCase{"DsrReleasedByTheDevice", kDcbOutxDsrFlow, kMsCtsOn, kComStatDsrHold, Release::DeviceLine},
        FlowCase{"DsrReleasedByFlowOff", kDcbOutxDsrFlow, kMsCtsOn, kComStatDsrHold, Release::FlowOff}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SerialVport, HeldWriteTimesOutWithNothingSent) {
  FakeDevice dev({.modem_lines = kMsDsrOn});
  auto port = dev.open();
  Dcb dcb;
  EXPECT_EQ(port->get_comm_state(dcb), 0u);
  dcb.set_flag(kDcbOutxCtsFlow, true);
  EXPECT_EQ(port->set_comm_state(dcb), 0u);
  EXPECT_EQ(port->set_comm_timeouts({0, 0, 0, 0, 100}), 0u);
  const IoResult r = port->write("late");
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.bytes, 0u);
}

struct PacedCtsDropCase {
  const char* name;
  uint32_t baud;
  std::size_t drop_after;  // the byte after which the device drops CTS
};
void PrintTo(const PacedCtsDropCase& row, std::ostream* os) { *os << row.name; }

class SerialVportPacedCtsDrop : public ::testing::TestWithParam<PacedCtsDropCase> {};

// A device that drops CTS when it has had byte k of a paced write sees no byte after k sent
// before the host knew of the drop. On a line of a thousand million baud every wake-up of the
// host's I/O thread is late by many characters: the overdue characters must still leave one at a
// time, each once the device has had the one before and its CTS change is known.
TEST_P(SerialVportPacedCtsDrop, NoByteAfterTheDropLeavesBeforeTheHostKnowsOfIt) {
  const PacedCtsDropCase& c = GetParam();
  FakeDevice dev({.pace = true});
  dev.drop_cts_after(c.drop_after);
  auto port = dev.open();
  Dcb dcb;
  EXPECT_EQ(port->get_comm_state(dcb), 0u);
  dcb.BaudRate = c.baud;
  dcb.set_flag(kDcbOutxCtsFlow, true);
  ASSERT_EQ(port->set_comm_state(dcb), 0u);
  ASSERT_EQ(port->set_comm_mask(kEvCts), 0u);
  auto cts = make_event();
  Overlapped cts_wait(cts.get());
  ASSERT_EQ(port->wait_comm_event(&cts_wait).error, kErrorIoPending);

  const std::string data = "0123456789AB";
  auto written = make_event();
  Overlapped write(written.get());
  ASSERT_EQ(port->write(data, &write).error, kErrorIoPending);
  ASSERT_TRUE(signalled(*cts)) << "the host saw CTS drop";
  const CommErrors held = port->clear_comm_error();
  EXPECT_EQ(held.stat.flags & kComStatCtsHold, kComStatCtsHold);
  EXPECT_EQ(held.stat.cbOutQue, data.size() - c.drop_after) << "bytes left after the one that dropped CTS";
  EXPECT_EQ(dev.received_at_cts_drop(), c.drop_after) << "the device had them before it dropped CTS";

  dev.vport().set_modem_lines(kMsCtsOn | kMsDsrOn);
  ASSERT_TRUE(signalled(*written));
  EXPECT_EQ(port->get_overlapped_result(write, false).bytes, data.size());
  ASSERT_TRUE(dev.wait_received(data.size()));
  EXPECT_EQ(dev.received(), data);
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialVportPacedCtsDrop,
                         ::testing::Values(PacedCtsDropCase{"EveryWakeLateFirstByte", 1'000'000'000, 1},
                                           PacedCtsDropCase{"EveryWakeLateThirdByte", 1'000'000'000, 3},
                                           PacedCtsDropCase{"EveryWakeLateLastButOne", 1'000'000'000, 11},
                                           PacedCtsDropCase{"SlowLineThirdByte", 4800, 3}),
                         [](const auto& row) { return std::string(row.param.name); });

// The device's answer to a paced byte is found behind its bytes that wait for room in a full
// input queue, so the write goes on, and the bytes then come in order.
TEST(SerialVport, PacedWriteGoesOnWhileTheInputQueueIsFull) {
  FakeDevice dev({.pace = true});
  auto port = dev.open();
  ASSERT_EQ(port->setup_comm(16, 16), 0u);
  Dcb dcb;
  EXPECT_EQ(port->get_comm_state(dcb), 0u);
  dcb.BaudRate = 1'000'000'000;
  ASSERT_EQ(port->set_comm_state(dcb), 0u);
  ASSERT_TRUE(dev.wait_for([&] { return dev.settings().baud == dcb.BaudRate; }));
  std::string incoming;
  for (int i = 0; i < 64; ++i) incoming += static_cast<char>('a' + i % 26);
  dev.vport().send(incoming);
  ASSERT_TRUE(wait_queued(*port.port, 16));

  auto written = make_event();
  Overlapped write(written.get());
  const IoResult started = port->write("outgoing", &write);
  ASSERT_TRUE(started.pending() || started.ok());
  ASSERT_TRUE(started.ok() || signalled(*written)) << "the write waited for room in the input queue";
  ASSERT_TRUE(dev.wait_received(8));
  EXPECT_EQ(dev.received(), "outgoing");
  EXPECT_EQ(read_exactly(*port.port, 64), incoming);
}

// The clock of the test, put back when it ends.
struct ClockFor {
  explicit ClockFor(double speed) : clock(speed, 1000) { platform::clock::set_clock(&clock); }
  ~ClockFor() { platform::clock::set_clock(nullptr); }
  platform::clock::ScaledClock clock;
};

// A paced device's answer is read whole by a read that ends after a pause of ten characters,
// though the device end's thread, busy for five thousand characters after the first byte, sends
// the rest late and all at once.
TEST(SerialVport, APacedAnswerIsReadWholeHoweverLateTheDeviceEndSendsIt) {
  const ClockFor fast(1000.0);  // the device end's lateness in a few real milliseconds
  FakeDevice dev({.pace = true});
  const std::string answer = "an answer of 24 bytes...";
  dev.answer_late('?', answer, 5000);
  auto port = dev.open();
  Dcb dcb;
  EXPECT_EQ(port->get_comm_state(dcb), 0u);
  EXPECT_EQ(build_comm_dcb("9600,N,8,1", dcb), 0u);  // about 1 ms a character
  ASSERT_EQ(port->set_comm_state(dcb), 0u);
  // The port's own thread is under way: it has taken a byte of the device.
  dev.vport().send("!");
  ASSERT_EQ(read_exactly(*port.port, 1), "!");
  ASSERT_EQ(port->set_comm_timeouts({10, 0, 0, 0, 0}), 0u);

  Overlapped read;
  ASSERT_EQ(port->read(static_cast<uint32_t>(answer.size()), &read).error, kErrorIoPending);
  ASSERT_TRUE(port->write("?").ok());
  const IoResult r = port->get_overlapped_result(read, true);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.data, answer) << "the read ended at the device end's late gap";
}

TEST(SerialVport, XonXoffHoldsAndReleasesOutput) {
  FakeDevice dev;
  auto port = dev.open();
  Dcb dcb;
  EXPECT_EQ(port->get_comm_state(dcb), 0u);
  EXPECT_EQ(build_comm_dcb("9600,N,8,1,x", dcb), 0u);
  ASSERT_EQ(port->set_comm_state(dcb), 0u);
  dev.vport().send(
      "a\x13"
      "b");
  EXPECT_EQ(read_exactly(*port.port, 2), "ab") << "XON and XOFF are not data";
  auto event = make_event();
  Overlapped ov(event.get());
  ASSERT_EQ(port->write("go", &ov).error, kErrorIoPending);
  EXPECT_EQ(port->clear_comm_error().stat.flags & kComStatXoffHold, kComStatXoffHold);
  dev.vport().send("\x11");
  ASSERT_TRUE(signalled(*event));
  ASSERT_TRUE(dev.wait_received(2));
  EXPECT_EQ(dev.received(), "go");
}

TEST(SerialVport, XonXoffStopsTheDeviceWhenTheQueueFills) {
  FakeDevice dev;
  auto port = dev.open();
  ASSERT_EQ(port->setup_comm(16, 16), 0u);
  Dcb dcb;
  EXPECT_EQ(port->get_comm_state(dcb), 0u);
  EXPECT_EQ(build_comm_dcb("9600,N,8,1,x", dcb), 0u);
  dcb.XonLim = 4;
  dcb.XoffLim = 4;
  ASSERT_EQ(port->set_comm_state(dcb), 0u);
  dev.vport().send(std::string(12, 'q'));
  ASSERT_TRUE(dev.wait_received(1));
  EXPECT_EQ(dev.received(), "\x13") << "XOFF at 4 bytes of room";
  EXPECT_EQ(read_exactly(*port.port, 9), std::string(9, 'q'));
  ASSERT_TRUE(dev.wait_received(2));
  EXPECT_EQ(dev.received(), "\x13\x11") << "XON at 4 bytes left";
}

// ---- queues, errors, purges ----------------------------------------------------------------------

// A full input queue stops taking bytes from the device: what does not fit waits on the line
// (here the device end) until reads make room, in order, and nothing counts as lost.
TEST(SerialVport, FullInputQueueLeavesTheRestWithTheDevice) {
  FakeDevice dev;
  auto port = dev.open();
  ASSERT_EQ(port->setup_comm(8, 8), 0u);
  dev.vport().send("0123456789ABCDEFGHIJ");
  dev.vport().send_line_error(kCeFrame);  // on the line behind the bytes
  ASSERT_TRUE(wait_queued(*port.port, 8));
  EXPECT_EQ(port->set_comm_mask(kEvErr), 0u);
  const CommErrors full = port->clear_comm_error();
  EXPECT_EQ(full.errors, 0u) << "no byte was lost";
  EXPECT_EQ(full.stat.cbInQue, 8u) << "the queue keeps its size";
  EXPECT_EQ(read_exactly(*port.port, 5), "01234");
  EXPECT_EQ(read_exactly(*port.port, 15), "56789ABCDEFGHIJ");
  auto event = make_event();
  Overlapped ov(event.get());
  const IoResult wait = port->wait_comm_event(&ov);
  ASSERT_TRUE(wait.ok() || (wait.pending() && signalled(*event))) << "the device's error came behind its bytes";
  EXPECT_EQ(port->clear_comm_error().errors, static_cast<uint32_t>(kCeFrame)) << "the device's own error, only";
}

// The input queue's 80%-full event: once, as the queue reaches 102 of its 127 bytes, and again
// after reads have made room and it fills again.
TEST(SerialVport, InputQueueEightyPercentFullWakesTheWait) {
  FakeDevice dev;
  auto port = dev.open();
  ASSERT_EQ(port->setup_comm(127, 100), 0u);
  dev.vport().send(std::string(101, 'x'));
  ASSERT_TRUE(wait_queued(*port.port, 101));
  ASSERT_EQ(port->set_comm_mask(kEvRx80Full), 0u);
  auto event = make_event();
  Overlapped ov(event.get());
  ASSERT_EQ(port->wait_comm_event(&ov).error, kErrorIoPending) << "101 bytes are not 80% yet";
  dev.vport().send("y");
  ASSERT_TRUE(signalled(*event));
  EXPECT_EQ(port->get_overlapped_result(ov, false).event_mask, kEvRx80Full);

  EXPECT_EQ(read_exactly(*port.port, 60).size(), 60u);
  ASSERT_EQ(port->wait_comm_event(&ov).error, kErrorIoPending);
  dev.vport().send(std::string(60, 'z'));
  ASSERT_TRUE(signalled(*event)) << "filled past 102 again";
  EXPECT_EQ(port->get_overlapped_result(ov, false).event_mask, kEvRx80Full);
}

TEST(SerialVport, BreakFromTheDevice) {
  FakeDevice dev;
  auto port = dev.open();
  EXPECT_EQ(port->set_comm_mask(kEvBreak), 0u);
  dev.vport().send_break();
  const IoResult r = port->wait_comm_event();
  EXPECT_EQ(r.event_mask, kEvBreak);
  EXPECT_EQ(port->clear_comm_error().errors, kCeBreak);
}

TEST(SerialVport, AbortOnErrorEndsIoUntilCleared) {
  FakeDevice dev;
  auto port = dev.open();
  Dcb dcb;
  EXPECT_EQ(port->get_comm_state(dcb), 0u);
  dcb.set_flag(kDcbAbortOnError, true);
  EXPECT_EQ(port->set_comm_state(dcb), 0u);
  auto event = make_event();
  Overlapped ov(event.get());
  ASSERT_EQ(port->read(10, &ov).error, kErrorIoPending);
  dev.vport().send_line_error(kCeRxParity);
  ASSERT_TRUE(signalled(*event));
  EXPECT_EQ(port->get_overlapped_result(ov, false).error, kErrorOperationAborted);
  EXPECT_EQ(port->write("x").error, kErrorOperationAborted);
  EXPECT_EQ(port->clear_comm_error().errors, kCeRxParity);
  EXPECT_TRUE(port->write("x").ok());
}

TEST(SerialVport, NullStrippingAndDsrSensitivity) {
  FakeDevice dev;
  auto port = dev.open();
  Dcb dcb;
  EXPECT_EQ(port->get_comm_state(dcb), 0u);
  dcb.set_flag(kDcbNull, true);
  dcb.set_flag(kDcbDsrSensitivity, true);
  EXPECT_EQ(port->set_comm_state(dcb), 0u);
  dev.vport().send(std::string("a\0b", 3));
  EXPECT_EQ(read_exactly(*port.port, 2), "ab");
  EXPECT_EQ(port->set_comm_mask(kEvDsr), 0u);
  dev.vport().set_modem_lines(kMsCtsOn);
  ASSERT_TRUE(port->wait_comm_event().ok());
  dev.vport().send("lost");
  dev.vport().set_modem_lines(kMsCtsOn | kMsDsrOn);
  ASSERT_TRUE(port->wait_comm_event().ok());
  dev.vport().send("kept");
  EXPECT_EQ(read_exactly(*port.port, 4), "kept");
}

TEST(SerialVport, PurgeCommClearsAndAborts) {
  FakeDevice dev;
  auto port = dev.open();
  dev.vport().send("stale");
  ASSERT_TRUE(wait_queued(*port.port, 5));
  ASSERT_EQ(port->purge_comm(kPurgeRxClear), 0u);
  EXPECT_EQ(port->clear_comm_error().stat.cbInQue, 0u);

  auto event = make_event();
  Overlapped ov(event.get());
  ASSERT_EQ(port->read(10, &ov).error, kErrorIoPending);
  ASSERT_EQ(port->purge_comm(kPurgeRxAbort), 0u);
  ASSERT_TRUE(signalled(*event));
  EXPECT_EQ(port->get_overlapped_result(ov, false).error, kErrorOperationAborted);

  EXPECT_EQ(port->purge_comm(0), kErrorInvalidParameter);
  EXPECT_EQ(port->purge_comm(0x10), kErrorInvalidParameter);
}

TEST(SerialVport, TxEmptyAfterTheLastByte) {
  FakeDevice dev;
  auto port = dev.open();
  EXPECT_EQ(port->set_comm_mask(kEvTxEmpty), 0u);
  auto event = make_event();
  Overlapped ov(event.get());
  ASSERT_EQ(port->wait_comm_event(&ov).error, kErrorIoPending);
  EXPECT_TRUE(port->write("out").ok());
  ASSERT_TRUE(signalled(*event));
  EXPECT_EQ(port->get_overlapped_result(ov, false).event_mask, kEvTxEmpty);
}

TEST(SerialVport, PropertiesFollowTheQueues) {
  FakeDevice dev;
  auto port = dev.open();
  ASSERT_EQ(port->setup_comm(127, 100), 0u);
  CommProp p;
  ASSERT_EQ(port->get_comm_properties(p), 0u);
  EXPECT_EQ(p.dwServiceMask, 1u);
  EXPECT_EQ(p.dwProvSubType, 1u);
  EXPECT_EQ(p.dwCurrentRxQueue, 127u);
  EXPECT_EQ(p.dwCurrentTxQueue, 100u);
  EXPECT_NE(p.dwProvCapabilities & 0x2, 0u) << "RTS/CTS";
  EXPECT_EQ(port->setup_comm(0, 10), kErrorInvalidParameter);
}

// ---- overlapped operations and their ends ------------------------------------------------------

TEST(SerialVport, OverlappedResultCodes) {
  FakeDevice dev;
  auto port = dev.open();
  Overlapped unused;
  EXPECT_EQ(port->get_overlapped_result(unused, false).error, kErrorInvalidParameter);

  auto event = make_event();
  event->set();
  Overlapped ov(event.get());
  EXPECT_EQ(port->read(4, &ov).error, kErrorIoPending);
  EXPECT_FALSE(signalled(*event, 0)) << "starting resets the event";
  EXPECT_TRUE(ov.pending());
  EXPECT_EQ(port->get_overlapped_result(ov, false).error, kErrorIoIncomplete);
  EXPECT_EQ(port->read(4, &ov).error, kErrorInvalidParameter) << "one operation per Overlapped";
  dev.vport().send("data");
  const IoResult r = port->get_overlapped_result(ov, true);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.data, "data");
  EXPECT_TRUE(signalled(*event, 0));
  EXPECT_EQ(port->get_overlapped_result(ov, false).data, "data") << "asked again, the same result";

  // An overlapped operation that finishes at once also sets its event.
  Overlapped now(event.get());
  EXPECT_TRUE(port->write("x", &now).ok());
  EXPECT_TRUE(signalled(*event, 0));

  FakeDevice other_dev;
  auto other = other_dev.open();
  EXPECT_EQ(other.error, 0u);
  EXPECT_EQ(other->get_overlapped_result(ov, false).error, kErrorInvalidParameter) << "another port's operation";
}

TEST(SerialVport, MaskChangeEndsAPendingWait) {
  FakeDevice dev;
  auto port = dev.open();
  EXPECT_EQ(port->wait_comm_event().error, kErrorInvalidParameter) << "no mask";
  EXPECT_EQ(port->set_comm_mask(kEvRxChar), 0u);
  auto event = make_event();
  Overlapped ov(event.get());
  ASSERT_EQ(port->wait_comm_event(&ov).error, kErrorIoPending);
  Overlapped second;
  EXPECT_EQ(port->wait_comm_event(&second).error, kErrorInvalidParameter) << "one wait at a time";
  ASSERT_EQ(port->set_comm_mask(0), 0u);
  ASSERT_TRUE(signalled(*event));
  const IoResult r = port->get_overlapped_result(ov, false);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.event_mask, 0u);
  EXPECT_EQ(port->get_comm_mask().mask, 0u);
  EXPECT_EQ(port->set_comm_mask(0x4000), kErrorInvalidParameter);
}

TEST(SerialVport, ClosingEndsPendingIo) {
  FakeDevice dev;
  auto port = dev.open();
  EXPECT_EQ(port->set_comm_mask(kEvCts), 0u);
  auto read_event = make_event();
  auto wait_event = make_event();
  Overlapped read_ov(read_event.get());
  Overlapped wait_ov(wait_event.get());
  ASSERT_EQ(port->read(10, &read_ov).error, kErrorIoPending);
  ASSERT_EQ(port->wait_comm_event(&wait_ov).error, kErrorIoPending);
  port.port.reset();
  EXPECT_TRUE(signalled(*read_event, 0));
  EXPECT_TRUE(signalled(*wait_event, 0));
  EXPECT_FALSE(read_ov.pending());
}

TEST(SerialVport, RemovalEndsPendingIoAndArrivalOpensAgain) {
  FakeDevice dev;
  auto port = dev.open();
  EXPECT_EQ(port->set_comm_mask(kEvCts), 0u);
  auto read_event = make_event();
  auto wait_event = make_event();
  Overlapped read_ov(read_event.get());
  Overlapped wait_ov(wait_event.get());
  ASSERT_EQ(port->read(10, &read_ov).error, kErrorIoPending);
  ASSERT_EQ(port->wait_comm_event(&wait_ov).error, kErrorIoPending);

  ASSERT_EQ(dev.vport().unplug(), 0u);
  ASSERT_TRUE(signalled(*read_event));
  ASSERT_TRUE(signalled(*wait_event));
  EXPECT_EQ(port->get_overlapped_result(read_ov, false).error, kErrorDeviceNotConnected);
  EXPECT_EQ(port->get_overlapped_result(wait_ov, false).error, kErrorDeviceNotConnected);
  EXPECT_EQ(port->write("x").error, kErrorDeviceNotConnected);
  EXPECT_EQ(port->clear_comm_error().error, kErrorDeviceNotConnected);
  EXPECT_EQ(dev.open().error, kErrorFileNotFound) << "a removed port cannot be opened";

  port.port.reset();
  ASSERT_EQ(dev.vport().replug(), 0u);
  auto again = dev.open();
  ASSERT_TRUE(again) << again.error;
  dev.vport().send("back");
  EXPECT_EQ(read_exactly(*again.port, 4), "back");
}

// The host end learns of the removal when its I/O thread reads the connection's end; a write
// that comes first must not pass for delivered. The backend is driven directly, so that no I/O
// thread sees the removal before the write.
TEST(SerialVport, AWriteThatMeetsAnUnpluggedDeviceFails) {
  FakeDevice dev;
  uint32_t error = 0;
  std::unique_ptr<detail::Backend> host = detail::open_vport_host(dev.name(), kGenericRead | kGenericWrite, 0, error);
  ASSERT_TRUE(host) << error;
  ASSERT_EQ(host->transmit("x", error), 1u);
  EXPECT_EQ(error, 0u);
  ASSERT_EQ(dev.vport().unplug(), 0u);
  EXPECT_EQ(host->transmit("y", error), 0u);
  EXPECT_EQ(error, kErrorDeviceNotConnected);
  host->stop();
}

// A host that closes and the next that opens, both met by the device end's thread in one look:
// the device hears the close (the lines drop) before the open, not one open whose lines jump from
// the old handle's to the new one's (a board that resets on a DTR pulse would reset).
TEST(SerialVport, ACloseAndTheNextOpenSeenTogetherAreAClosedPortOpenedAgain) {
  FakeDevice dev;
  auto first = dev.open();
  ASSERT_TRUE(first) << first.error;
  ASSERT_TRUE(dev.wait_for([&] { return dev.opens() == 1 && dev.dtr(); }));
  // The next host connects now (the device end takes the connection before the data below) and
  // sends its open later, as the host end does.
  const int next = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(next, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  detail::vport_socket_path(dev.name()).copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(next, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  {
    auto held = dev.hold();
    ASSERT_EQ(first->write("x").error, 0u);
    ASSERT_TRUE(dev.wait_data_call(1));  // the device end's thread waits for the hold now
    first.port.reset();                  // the first handle's end is on its connection
    std::string open;
    vport::append_u32(open, kGenericRead | kGenericWrite);
    vport::append_u32(open, 0);
    const std::string message = vport::encode(vport::Type::Open, open);
    ASSERT_EQ(::send(next, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
  }
  EXPECT_TRUE(dev.wait_for([&] { return dev.opens() == 2; })) << "opens " << dev.opens();
  EXPECT_EQ(dev.closes(), 1);
  ::close(next);
}

TEST(SerialVport, NoDeviceEndMeansNoPort) {
  MemoryPortMap map;
  map.set("COM5", "vport:nobody-serves-this");
  EXPECT_EQ(open_port("COM5", kReadWrite, 0, &map).error, kErrorFileNotFound);
}

TEST(SerialVport, OneDeviceEndPerName) {
  FakeDevice dev;
  uint32_t error = 0;
  EXPECT_EQ(VportDevice::create(dev.name(), nullptr, {}, error), nullptr);
  EXPECT_EQ(error, kErrorSharingViolation);
  EXPECT_EQ(VportDevice::create("../escape", nullptr, {}, error), nullptr);
  EXPECT_EQ(error, kErrorInvalidName);
}

// A port owner's comm-event wait uses a named event; another process sets it to make the owner
// read the modem lines. The wait itself stays pending until a real event ends it.
TEST(SerialVport, NamedEventSetByAnotherProcessWakesTheOwner) {
  FakeDevice dev;
  auto port = dev.open();
  EXPECT_EQ(port->set_comm_mask(kEvRxChar | kEvRxFlag | kEvCts), 0u);
  const std::string name = "Talmaro KCB Port Status Update Event";
  auto named = sync::Event::create(name, true, false);
  ASSERT_TRUE(named);
  Overlapped ov(named.object.get());
  ASSERT_EQ(port->wait_comm_event(&ov).error, kErrorIoPending);

  auto child = opos::test::Child::spawn("set_port_status_event", {name});
  sync::Waitable* objects[] = {named.object.get()};
  ASSERT_TRUE(sync::wait_any(objects, 10000).acquired());
  EXPECT_EQ(child.wait(), 0);
  named->reset();
  EXPECT_EQ(ov.event_mask(), 0u) << "no comm event: the owner only refreshes the modem status";
  EXPECT_EQ(port->get_overlapped_result(ov, false).error, kErrorIoIncomplete);
  EXPECT_EQ(port->get_comm_modem_status().status, kMsCtsOn | kMsDsrOn);
  EXPECT_EQ(port->wait_comm_event(&ov).error, kErrorInvalidParameter) << "the first wait still runs";

  dev.vport().set_modem_lines(kMsDsrOn);
  ASSERT_TRUE(sync::wait_any(objects, 10000).acquired());
  EXPECT_EQ(ov.event_mask(), kEvCts);
}

}  // namespace
}  // namespace platform::serial
