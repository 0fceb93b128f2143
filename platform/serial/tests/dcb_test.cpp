#include <gtest/gtest.h>

#include <string>

#include "platform/serial/serial.h"

namespace platform::serial {
namespace {

struct BuildCase {
  const char* name = "";
  const char* text = "";
  uint32_t error = 0;
  uint32_t baud = 0;
  uint8_t byte_size = 0;
  uint8_t parity = 0;
  uint8_t stop_bits = 0;
  bool parity_check = false;
  bool out_x = false;
  bool cts_flow = false;
  uint32_t dtr = 0;
  uint32_t rts = 0;
};
void PrintTo(const BuildCase& row, std::ostream* os) { *os << row.name; }

// The starting DCB has every field set to something the text would change.
Dcb start_dcb() {
  Dcb d;
  d.BaudRate = 1234;
  d.ByteSize = 6;
  d.Parity = kMarkParity;
  d.StopBits = kOne5StopBits;
  d.flags = kDcbOutxCtsFlow | kDcbOutxDsrFlow | kDcbOutX | kDcbInX | kDcbNull;
  d.set_dtr_control(kDtrControlHandshake);
  d.set_rts_control(kRtsControlToggle);
  d.EvtChar = 0x1B;
  return d;
}

class SerialBuildCommDcb : public ::testing::TestWithParam<BuildCase> {};

TEST_P(SerialBuildCommDcb, AppliesTheText) {
  const BuildCase& c = GetParam();
  Dcb d = start_dcb();
  ASSERT_EQ(build_comm_dcb(c.text, d), c.error);
  if (c.error) {
    EXPECT_EQ(d, start_dcb()) << "a refused text leaves the DCB alone";
    return;
  }
  EXPECT_EQ(d.BaudRate, c.baud);
  EXPECT_EQ(d.ByteSize, c.byte_size);
  EXPECT_EQ(d.Parity, c.parity);
  EXPECT_EQ(d.StopBits, c.stop_bits);
  EXPECT_TRUE(d.flag(kDcbBinary));
  EXPECT_EQ(d.flag(kDcbParity), c.parity_check);
  EXPECT_EQ(d.flag(kDcbOutX), c.out_x);
  EXPECT_EQ(d.flag(kDcbInX), c.out_x);
  EXPECT_EQ(d.flag(kDcbOutxCtsFlow), c.cts_flow);
  EXPECT_EQ(d.flag(kDcbOutxDsrFlow), c.cts_flow);
  EXPECT_EQ(d.dtr_control(), c.dtr);
  EXPECT_EQ(d.rts_control(), c.rts);
  EXPECT_TRUE(d.flag(kDcbNull)) << "fields the text does not name stay";
  EXPECT_EQ(d.EvtChar, 0x1B);
}

constexpr uint32_t E = kDtrControlEnable;
constexpr uint32_t H = kDtrControlHandshake;

INSTANTIATE_TEST_SUITE_P(
    Serial, SerialBuildCommDcb,
    ::testing::Values(
        BuildCase{"Scanner", "9600,E,8,1", 0, 9600, 8, kEvenParity, kOneStopBit, true, false, false, E, E},
        BuildCase{"ControlBoard", "19200,N,8,1", 0, 19200, 8, kNoParity, kOneStopBit, false, false, false, E, E},
        BuildCase{"SevenBitsTwoStops", "9600,E,7,2", 0, 9600, 7, kEvenParity, kTwoStopBits, true, false, false, E, E},
        BuildCase{"LowerCaseParity", "4800,o,7,1", 0, 4800, 7, kOddParity, kOneStopBit, true, false, false, E, E},
        BuildCase{"MarkAndSpace", "1200,m,8,1", 0, 1200, 8, kMarkParity, kOneStopBit, true, false, false, E, E},
        BuildCase{"OneAndAHalf", "300,S,5,1.5", 0, 300, 5, kSpaceParity, kOne5StopBits, true, false, false, E, E},
        BuildCase{"Abbreviated", "96,n,8,1", 0, 9600, 8, kNoParity, kOneStopBit, false, false, false, E, E},
        BuildCase{"AbbreviatedNineteen", "19,N,8,1", 0, 19200, 8, kNoParity, kOneStopBit, false, false, false, E, E},
        BuildCase{"HighRate", "115200,N,8,1", 0, 115200, 8, kNoParity, kOneStopBit, false, false, false, E, E},
        BuildCase{"WithDevice", "COM1: 9600,N,8,1", 0, 9600, 8, kNoParity, kOneStopBit, false, false, false, E, E},
        BuildCase{"Spaces", " 9600 , N , 8 , 1 ", 0, 9600, 8, kNoParity, kOneStopBit, false, false, false, E, E},
        BuildCase{"XonXoff", "9600,N,8,1,x", 0, 9600, 8, kNoParity, kOneStopBit, false, true, false, E, E},
        BuildCase{"Hardware", "9600,N,8,1,p", 0, 9600, 8, kNoParity, kOneStopBit, false, false, true, H, H},
        BuildCase{"BaudOnly", "2400", 0, 2400, 6, kMarkParity, kOne5StopBits, false, false, false, E, E},
        BuildCase{"SlowRateTwoStops", "110,N,8", 0, 110, 8, kNoParity, kTwoStopBits, false, false, false, E, E},
        BuildCase{"Empty", "", kErrorInvalidParameter}, BuildCase{"ZeroBaud", "0,N,8,1", kErrorInvalidParameter},
        BuildCase{"BadParity", "9600,Q,8,1", kErrorInvalidParameter},
        BuildCase{"BadDataBits", "9600,N,9,1", kErrorInvalidParameter},
        BuildCase{"BadStopBits", "9600,N,8,3", kErrorInvalidParameter},
        BuildCase{"BadFlow", "9600,N,8,1,z", kErrorInvalidParameter},
        BuildCase{"TooManyFields", "9600,N,8,1,x,1", kErrorInvalidParameter},
        BuildCase{"NotANumber", "fast,N,8,1", kErrorInvalidParameter},
        BuildCase{"LongForm", "baud=9600 parity=N data=8 stop=1", kErrorInvalidParameter},
        BuildCase{"DeviceWithoutColon", "COM1 9600,N,8,1", kErrorInvalidParameter}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SerialDcbFlags, KeepTheOriginalBitLayout) {
  // Callers set the flag word by masks: (flags & ~0x1B60) | 0x201D.
  Dcb d;
  d.flags = 0xFFFFFFFF;
  d.flags = (d.flags & ~0x1B60u) | 0x201Du;
  EXPECT_TRUE(d.flag(kDcbBinary));
  EXPECT_TRUE(d.flag(kDcbOutxCtsFlow));
  EXPECT_TRUE(d.flag(kDcbOutxDsrFlow));
  EXPECT_EQ(d.dtr_control(), kDtrControlEnable);
  EXPECT_EQ(d.rts_control(), kRtsControlHandshake);
  EXPECT_FALSE(d.flag(kDcbDsrSensitivity));
  EXPECT_FALSE(d.flag(kDcbOutX));
  EXPECT_FALSE(d.flag(kDcbInX));
  EXPECT_FALSE(d.flag(kDcbNull));
  EXPECT_TRUE(d.flag(kDcbParity)) << "kept as built";
  EXPECT_TRUE(d.flag(kDcbTXContinueOnXoff));
  EXPECT_TRUE(d.flag(kDcbErrorChar));
  EXPECT_TRUE(d.flag(kDcbAbortOnError));
}

}  // namespace
}  // namespace platform::serial
