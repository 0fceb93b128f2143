// The termios backend against a pseudo-terminal pair: the port opens the terminal side, the test
// plays the device on the other side. Pseudo-terminals carry no modem lines; those are tested
// on virtual ports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/serial/port_map.h"
#include "platform/serial/serial.h"
#include "platform/sync/sync.h"

namespace platform::serial {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr uint32_t kReadWrite = kGenericRead | kGenericWrite;

class SerialPty : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128] = {};
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    path_ = name;
    map_.set("COM9", path_);
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
  }

  OpenResult open(uint32_t share = 0) { return open_port("\\\\.\\com9", kReadWrite, share, &map_); }

  // What the device side receives, waiting up to 5 s for `n` bytes.
  std::string device_reads(std::size_t n) {
    std::string got;
    const auto limit = SteadyClock::now() + std::chrono::seconds(5);
    while (got.size() < n && SteadyClock::now() < limit) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      char buf[256];
      const ssize_t r = ::read(master_, buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
  }

  void device_writes(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  termios line() {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  MemoryPortMap map_;
};

TEST_F(SerialPty, CarriesDataBothWays) {
  auto port = open();
  ASSERT_TRUE(port) << port.error;
  EXPECT_EQ(port->device(), path_);
  const std::string out("to device \xFF\0", 12);
  ASSERT_TRUE(port->write(out).ok());
  EXPECT_EQ(device_reads(out.size()), out);

  const std::string in("from device \xFF\xFF\0x", 16);
  device_writes(in);
  EXPECT_EQ(port->set_comm_timeouts({0, 0, 5000, 0, 0}), 0u);
  const IoResult r = port->read(static_cast<uint32_t>(in.size()));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.data, in) << "0xFF bytes arrive as sent";
}

struct LineCase {
  const char* name = "";
  const char* text = "";
  speed_t speed = B0;
  bool parity = false;
  bool odd = false;
  bool two_stops = false;
};
void PrintTo(const LineCase& row, std::ostream* os) { *os << row.name; }

class SerialPtyLineSettings : public SerialPty, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SerialPtyLineSettings, ReachTheTerminal) {
  const LineCase& c = GetParam();
  auto port = open();
  ASSERT_TRUE(port);
  Dcb dcb;
  ASSERT_EQ(port->get_comm_state(dcb), 0u);
  ASSERT_EQ(build_comm_dcb(c.text, dcb), 0u);
  ASSERT_EQ(port->set_comm_state(dcb), 0u);
  const termios t = line();
  EXPECT_EQ(cfgetospeed(&t), c.speed);
  EXPECT_EQ(cfgetispeed(&t), c.speed);
  // The pseudo-terminal driver forces 8 data bits without parity; the rest stays as set.
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stops);
  EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity) << "parity checked when the DCB asks";
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "a raw line";
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialPtyLineSettings,
                         ::testing::Values(LineCase{"Scanner", "9600,E,8,1", B9600, true, false, false},
                                           LineCase{"ControlBoard", "19200,N,8,1", B19200, false, false, false},
                                           LineCase{"Printer", "9600,E,7,2", B9600, true, false, true},
                                           LineCase{"OddSlow", "1200,O,7,1", B1200, true, true, false},
                                           LineCase{"Fast", "115200,N,8,1", B115200, false, false, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SerialPty, RefusesARateTheDriverCannotTake) {
  auto port = open();
  Dcb dcb;
  EXPECT_EQ(port->get_comm_state(dcb), 0u);
  dcb.BaudRate = 12345;
  EXPECT_EQ(port->set_comm_state(dcb), kErrorInvalidParameter);
  Dcb back;
  EXPECT_EQ(port->get_comm_state(back), 0u);
  EXPECT_EQ(back.BaudRate, 9600u);
}

TEST_F(SerialPty, TimeoutsEndReads) {
  auto port = open();
  EXPECT_EQ(port->set_comm_timeouts({kMaxDword, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(port->read(10).bytes, 0u) << "returns at once";

  EXPECT_EQ(port->set_comm_timeouts({0, 0, 120, 0, 0}), 0u);
  device_writes("ab");
  const auto start = SteadyClock::now();
  const IoResult r = port->read(10);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.data, "ab");
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count(), 110);
}

TEST_F(SerialPty, EventCharacterWakesTheWait) {
  auto port = open();
  Dcb dcb;
  EXPECT_EQ(port->get_comm_state(dcb), 0u);
  dcb.EvtChar = 0x1B;
  EXPECT_EQ(port->set_comm_state(dcb), 0u);
  EXPECT_EQ(port->set_comm_mask(kEvRxFlag), 0u);
  auto event = sync::Event::create("", true, false);
  Overlapped ov(event.object.get());
  ASSERT_EQ(port->wait_comm_event(&ov).error, kErrorIoPending);
  device_writes("\x1B\x01\x02");
  ASSERT_TRUE(event->wait(5000).acquired());
  EXPECT_EQ(port->get_overlapped_result(ov, false).event_mask, kEvRxFlag);
}

TEST_F(SerialPty, InputQueueEightyPercentFullWakesTheWait) {
  auto port = open();
  ASSERT_EQ(port->setup_comm(127, 100), 0u);
  auto event = sync::Event::create("", true, false);
  Overlapped ov(event.object.get());
  // 101 bytes queued (the count seen through the per-byte event), not yet 80% of 127.
  EXPECT_EQ(port->set_comm_mask(kEvRxChar), 0u);
  device_writes(std::string(101, 'x'));
  while (port->clear_comm_error().stat.cbInQue < 101) {
    if (port->wait_comm_event(&ov).pending()) {
      ASSERT_TRUE(event->wait(5000).acquired());
    }
  }
  EXPECT_EQ(port->set_comm_mask(kEvRx80Full), 0u);
  ASSERT_EQ(port->wait_comm_event(&ov).error, kErrorIoPending);
  device_writes("y");
  ASSERT_TRUE(event->wait(5000).acquired());
  EXPECT_EQ(port->get_overlapped_result(ov, false).event_mask, kEvRx80Full);
}

// Bytes beyond the input queue stay in the terminal driver until reads make room.
TEST_F(SerialPty, FullInputQueueLeavesTheRestInTheDriver) {
  auto port = open();
  ASSERT_EQ(port->setup_comm(8, 8), 0u);
  auto event = sync::Event::create("", true, false);
  Overlapped ov(event.object.get());
  EXPECT_EQ(port->set_comm_mask(kEvRxChar), 0u);
  device_writes("0123456789ABCDEFGHIJ");
  while (port->clear_comm_error().stat.cbInQue < 8) {
    if (port->wait_comm_event(&ov).pending()) {
      ASSERT_TRUE(event->wait(5000).acquired());
    }
  }
  const CommErrors full = port->clear_comm_error();
  EXPECT_EQ(full.errors, 0u);
  EXPECT_EQ(full.stat.cbInQue, 8u);
  CommTimeouts t;
  t.ReadTotalTimeoutConstant = 5000;
  ASSERT_EQ(port->set_comm_timeouts(t), 0u);
  EXPECT_EQ(port->read(20).data, "0123456789ABCDEFGHIJ");
  EXPECT_EQ(port->clear_comm_error().errors, 0u);
}

TEST_F(SerialPty, SecondExclusiveOpenIsRefused) {
  auto first = open();
  ASSERT_TRUE(first);
  EXPECT_EQ(open().error, kErrorSharingViolation);
  EXPECT_EQ(open(kFileShareRead | kFileShareWrite).error, kErrorSharingViolation);
  first.port.reset();
  auto shared = open(kFileShareRead | kFileShareWrite);
  ASSERT_TRUE(shared);
  EXPECT_TRUE(open(kFileShareRead | kFileShareWrite));
  EXPECT_EQ(open().error, kErrorSharingViolation);
}

TEST_F(SerialPty, HasNoModemLines) {
  auto port = open();
  EXPECT_EQ(port->get_comm_modem_status().error, kErrorInvalidFunction);
  EXPECT_EQ(port->escape_comm_function(kClrDtr), kErrorInvalidFunction);
  CommProp p;
  ASSERT_EQ(port->get_comm_properties(p), 0u);
  EXPECT_EQ(p.dwProvCapabilities & 0x7, 0u);
}

TEST_F(SerialPty, HangupEndsPendingIo) {
  auto port = open();
  auto event = sync::Event::create("", true, false);
  Overlapped ov(event.object.get());
  ASSERT_EQ(port->read(10, &ov).error, kErrorIoPending);
  ::close(master_);
  master_ = -1;
  ASSERT_TRUE(event->wait(5000).acquired());
  EXPECT_EQ(port->get_overlapped_result(ov, false).error, kErrorDeviceNotConnected);
}

}  // namespace
}  // namespace platform::serial
