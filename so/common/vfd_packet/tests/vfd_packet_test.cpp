// The display packet frame on its own: layout, the row shift and the payload limits.
#include "so/common/vfd_packet/vfd_packet.h"

#include <gtest/gtest.h>

#include <string>

namespace opos::common {
namespace {

TEST(BuildVfdPacket, FramesATwentyColumnRowWithSequenceAndCheckByteLeftZero) {
  const std::string row = "Hello" + std::string(15, ' ');
  const std::string p = BuildVfdPacket(5, false, 1, row);
  ASSERT_EQ(p.size(), 27u);
  EXPECT_EQ(p.substr(0, 6), std::string("\x02\x1B\x05\x00\x05\x01", 6));
  EXPECT_EQ(p.substr(6, 20), row);
  EXPECT_EQ(p.back(), '\0');
}

TEST(BuildVfdPacket, ParametersAndLimits) {
  struct Row {
    const char* name;
    uint8_t command;
    bool shift;
    uint8_t parameter;
    std::size_t payload;
    std::size_t length;  // 0: no packet
    uint8_t parameter_byte;
  } rows[] = {
      {"descriptors", 5, false, 4, 3, 10, 0x04},
      {"attributes of row 2", 8, false, 2, 20, 27, 0x02},
      {"row 1 shifted", 5, true, 1, 20, 27, 0x10},
      {"row 15 shifted", 5, true, 15, 20, 27, 0xF0},
      {"one byte", 5, false, 1, 1, 8, 0x01},
      {"longest", 5, false, 1, 117, 124, 0x01},
      {"empty", 5, false, 1, 0, 0, 0},
      {"one too long", 5, false, 1, 118, 0, 0},
  };
  for (const Row& r : rows) {
    const std::string p = BuildVfdPacket(r.command, r.shift, r.parameter, std::string(r.payload, 'x'));
    ASSERT_EQ(p.size(), r.length) << r.name;
    if (r.length == 0) continue;
    EXPECT_EQ(static_cast<uint8_t>(p[1]), r.length) << r.name;
    EXPECT_EQ(static_cast<uint8_t>(p[2]), 0x05) << r.name;
    EXPECT_EQ(static_cast<uint8_t>(p[3]), 0x00) << r.name;
    EXPECT_EQ(static_cast<uint8_t>(p[4]), r.command) << r.name;
    EXPECT_EQ(static_cast<uint8_t>(p[5]), r.parameter_byte) << r.name;
  }
}

}  // namespace
}  // namespace opos::common
