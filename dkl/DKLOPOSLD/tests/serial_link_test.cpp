// The line display's port class on its own, against the display simulator on a virtual port.
#include "dkl/DKLOPOSLD/serial_link.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/serial/port_map.h"
#include "sim/dkl_display.h"

namespace {

namespace ps = platform::serial;
using dkloposld::CSerialLink;

std::string UniqueVport() {
  static std::atomic<int> n{0};
  return "dkllink" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

class SerialLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(display_.sim().error(), 0u);
    map_.set("COM3", "vport:" + vport_);
    ps::set_port_map(&map_);
  }
  void TearDown() override { ps::set_port_map(nullptr); }
  std::string HostBytes() { return display_.recorder().bytes(sim::Record::Kind::HostData); }

  std::string vport_ = UniqueVport();
  sim::DklDisplaySimulator display_{vport_};
  ps::MemoryPortMap map_;
};

TEST_F(SerialLink, OpensOnceAndStaysOpenWhenOpenedAgain) {
  CSerialLink link;
  EXPECT_EQ(link.OpenPort("com3", 0, 0, false), 0u);
  EXPECT_EQ(link.QueryEventMask(), 0xC1u);
  EXPECT_EQ(link.QueryBaudRate(), 9600);
  EXPECT_EQ(link.QueryDataBits(), 8);
  EXPECT_EQ(link.QueryParity(), 0);
  EXPECT_EQ(link.OpenPort("com3", 0, 0, false), dkloposld::kErrorAlreadyInitialized);
  EXPECT_EQ(link.LastError(), dkloposld::kErrorAlreadyInitialized);
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(link.WriteText("ok", nullptr, dkloposld::kInfinite), 0u);
  EXPECT_TRUE(display_.recorder().wait_host_bytes(2));
}

TEST_F(SerialLink, WriteTextStopsAtAZeroByte) {
  CSerialLink link;
  ASSERT_EQ(link.OpenPort("com3", 0, 0, false), 0u);
  const char text[] = {'A', 'B', '\0', 'C', '\0'};
  EXPECT_EQ(link.WriteText(text, nullptr, dkloposld::kInfinite), 0u);
  uint32_t written = 0;
  EXPECT_EQ(link.WriteBytes("Z", 1, &written, nullptr, dkloposld::kInfinite), 0u);
  EXPECT_EQ(written, 1u);
  ASSERT_TRUE(display_.recorder().wait_host_bytes(3));
  EXPECT_EQ(HostBytes(), "ABZ");
}

TEST_F(SerialLink, FlowControlModesAndAnUnknownOne) {
  CSerialLink link;
  ASSERT_EQ(link.OpenPort("com3", 0, 0, false), 0u);
  EXPECT_EQ(link.SetFlowControl(dkloposld::kFlowHardware), 0u);
  EXPECT_EQ(link.QueryFlowControl(), 1);
  EXPECT_EQ(link.SetFlowControl(3), dkloposld::kEInvalidArg);
  EXPECT_EQ(link.LastError(), dkloposld::kEInvalidArg);
  EXPECT_EQ(link.QueryFlowControl(), 1);  // nothing changed
  EXPECT_EQ(link.SetFlowControl(dkloposld::kFlowSoftware), 0u);
  EXPECT_EQ(link.QueryFlowControl(), 2);
  EXPECT_EQ(link.SetFlowControl(dkloposld::kFlowNone), 0u);
  EXPECT_EQ(link.QueryFlowControl(), 0);
  EXPECT_EQ(link.SetReadMode(2), dkloposld::kEInvalidArg);
  EXPECT_EQ(link.SetReadMode(dkloposld::kReadBlocking), 0u);
}

TEST_F(SerialLink, ConfiguresTheLineAndTheEventCharacter) {
  CSerialLink link;
  ASSERT_EQ(link.OpenPort("com3", 0, 0, false), 0u);
  EXPECT_EQ(link.ConfigurePort(19200, 7, ps::kEvenParity, ps::kTwoStopBits), 0u);
  EXPECT_EQ(link.QueryBaudRate(), 19200);
  EXPECT_EQ(link.QueryDataBits(), 7);
  EXPECT_EQ(link.QueryParity(), ps::kEvenParity);
  EXPECT_EQ(link.QueryStopBits(), ps::kTwoStopBits);
  EXPECT_EQ(link.SetEventCharacter('\r', true), 0u);
  EXPECT_EQ(link.QueryEventCharacter(), '\r');
  EXPECT_EQ(link.QueryEventMask(), 0xC1u | ps::kEvRxFlag);
}

TEST_F(SerialLink, WaitForEventTimesOutOnAnOverlappedPortAndRefusesOnAnother) {
  CSerialLink overlapped;
  ASSERT_EQ(overlapped.OpenPort("com3", 512, 512, true), 0u);
  EXPECT_EQ(overlapped.WaitForEvent(nullptr, 50), dkloposld::kErrorTimeout);
  // The wait ended: the port takes the next one.
  display_.sim().send_raw("x");
  uint32_t events = 0;
  EXPECT_EQ(overlapped.WaitForEvent(nullptr, 5000, &events), 0u);
  EXPECT_NE(events & ps::kEvRxChar, 0u);
  char buffer[4] = {};
  uint32_t read = 0;
  EXPECT_EQ(overlapped.ReadBytes(buffer, sizeof buffer, &read, nullptr, 1000), 0u);
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(buffer[0], 'x');
  ASSERT_EQ(overlapped.ClosePort(), 0u);

  CSerialLink plain;
  ASSERT_EQ(plain.OpenPort("com3", 0, 0, false), 0u);
  EXPECT_EQ(plain.WaitForEvent(nullptr, 50), dkloposld::kErrorInvalidFunction);
  ps::Overlapped mine;
  EXPECT_EQ(plain.WriteBytes("a", 1, nullptr, &mine, dkloposld::kInfinite), dkloposld::kErrorInvalidFunction);
}

TEST_F(SerialLink, AClosedPortAnswersInvalidHandle) {
  CSerialLink link;
  EXPECT_EQ(link.WriteText("x", nullptr, dkloposld::kInfinite), dkloposld::kErrorInvalidHandle);
  EXPECT_EQ(link.ConfigurePort(9600, 8, 0, 0), dkloposld::kErrorInvalidHandle);
  EXPECT_EQ(link.SetEventMask(1), dkloposld::kErrorInvalidHandle);
  EXPECT_EQ(link.QueryBaudRate(), -1);
  EXPECT_EQ(link.QueryFlowControl(), -1);
  EXPECT_EQ(link.QueryEventMask(), 0u);
  EXPECT_EQ(link.QueryEventCharacter(), '\0');
  EXPECT_EQ(link.ClosePort(), dkloposld::kErrorInvalidHandle);
  EXPECT_EQ(link.OpenPort("com9", 0, 0, false), ps::kErrorFileNotFound);  // /dev/ttyS8 is not there
}

}  // namespace
