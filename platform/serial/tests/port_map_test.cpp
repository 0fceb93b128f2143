#include "platform/serial/port_map.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/serial.h"

namespace platform::serial {
namespace {

using Kind = PortTarget::Kind;

struct NameCase {
  const char* name = "";
  const char* port = "";
  uint32_t error = 0;
  Kind kind = Kind::Device;
  const char* target = "";
};
void PrintTo(const NameCase& row, std::ostream* os) { *os << row.name; }

class SerialResolvePortName : public ::testing::TestWithParam<NameCase> {
 protected:
  SerialResolvePortName() {
    map_.set("COM4", "vport:scanner");
    map_.set("COM7", "/dev/ttyUSB0");
    map_.set("KEYBOARD", "/dev/serial/by-id/usb-keyboard");
    map_.set("COM8", "C:\\Windows\\system.ini");
    map_.set("COM9", "/etc/passwd");
    map_.set("COM11", "vport:../escape");
    map_.set("COM12", "/dev/../etc/passwd");
  }
  MemoryPortMap map_;
};

TEST_P(SerialResolvePortName, Resolves) {
  const NameCase& c = GetParam();
  const PortTarget t = resolve_port_name(c.port, map_);
  ASSERT_EQ(t.error, c.error);
  if (c.error) return;
  EXPECT_EQ(t.kind, c.kind);
  EXPECT_EQ(t.target, c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Serial, SerialResolvePortName,
    ::testing::Values(
        NameCase{"MappedToVport", "COM4", 0, Kind::Vport, "scanner"},
        NameCase{"DevicePrefixAnyCase", "\\\\.\\com4", 0, Kind::Vport, "scanner"},
        NameCase{"MappedToDevice", "COM7", 0, Kind::Device, "/dev/ttyUSB0"},
        NameCase{"MappedOtherName", "keyboard", 0, Kind::Device, "/dev/serial/by-id/usb-keyboard"},
        NameCase{"UnmappedCom", "COM1", 0, Kind::Device, "/dev/ttyS0"},
        NameCase{"UnmappedTwoDigits", "\\\\.\\COM10", 0, Kind::Device, "/dev/ttyS9"},
        NameCase{"DevPath", "/dev/ttyACM0", 0, Kind::Device, "/dev/ttyACM0"},
        NameCase{"EntryNotADevice", "COM8", kErrorInvalidName}, NameCase{"EntryOutsideDev", "COM9", kErrorInvalidName},
        NameCase{"EntryBadVportName", "COM11", kErrorInvalidName},
        NameCase{"EntryClimbsOut", "COM12", kErrorInvalidName}, NameCase{"ComZero", "COM0", kErrorInvalidName},
        NameCase{"LeadingZero", "COM04", kErrorInvalidName}, NameCase{"TooHigh", "COM257", kErrorInvalidName},
        NameCase{"PlainFile", "/etc/passwd", kErrorInvalidName},
        NameCase{"DevClimbsOut", "/dev/../etc/passwd", kErrorInvalidName},
        NameCase{"DevTrailingSlash", "/dev/tty/", kErrorInvalidName},
        NameCase{"UnmappedName", "LPT1", kErrorInvalidName}, NameCase{"Empty", "", kErrorInvalidName}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SerialOpenPort, RefusesNamesThatAreNoPort) {
  MemoryPortMap map;
  map.set("COM9", "/etc/passwd");
  EXPECT_EQ(open_port("COM9", kGenericRead | kGenericWrite, 0, &map).error, kErrorInvalidName);
  EXPECT_EQ(open_port("/etc/passwd", kGenericRead | kGenericWrite, 0, &map).error, kErrorInvalidName);
  // A /dev/ path that is not a terminal is refused too.
  EXPECT_EQ(open_port("/dev/null", kGenericRead | kGenericWrite, 0, &map).error, kErrorInvalidName);
  EXPECT_EQ(open_port("/dev/no-such-port", kGenericRead | kGenericWrite, 0, &map).error, kErrorFileNotFound);
  EXPECT_EQ(open_port("COM1", 0x1234, 0, &map).error, kErrorInvalidParameter);
}

TEST(SerialRegistryPortMap, ReadsTheSerialPortsKey) {
  registry::TempRegistry temp;
  auto key = registry::local_machine().create(RegistryPortMap::kKey, registry::kKeyAllAccess);
  ASSERT_TRUE(key);
  EXPECT_EQ(key.key.set_string("COM4", "vport:scanner"), 0u);
  EXPECT_EQ(key.key.set_string("COM5", "/dev/ttyUSB1"), 0u);
  EXPECT_EQ(key.key.set_dword("COM6", 5), 0u);

  RegistryPortMap map;
  EXPECT_EQ(resolve_port_name("\\\\.\\com4", map).target, "scanner");
  EXPECT_EQ(resolve_port_name("COM5", map).target, "/dev/ttyUSB1");
  EXPECT_EQ(resolve_port_name("COM6", map).target, "/dev/ttyS5") << "a value that is no text is no entry";
  EXPECT_EQ(resolve_port_name("COM3", map).target, "/dev/ttyS2");
}

TEST(SerialRegistryPortMap, PublishesVirtualPortsInTheDeviceMap) {
  registry::TempRegistry temp;
  auto key = registry::local_machine().create(RegistryPortMap::kKey, registry::kKeyAllAccess);
  ASSERT_TRUE(key);
  EXPECT_EQ(key.key.set_string("COM4", "vport:scanner"), 0u);
  EXPECT_EQ(key.key.set_string("COM10", "VPORT:board"), 0u);
  EXPECT_EQ(key.key.set_string("COM11", "vport:board"), 0u);

  ASSERT_EQ(publish_vport_presence("scanner", false, true), 0u);
  ASSERT_EQ(publish_vport_presence("board", true, true), 0u);
  auto map = registry::local_machine().open("HARDWARE\\DEVICEMAP\\SERIALCOMM", registry::kKeyRead);
  ASSERT_TRUE(map);
  auto text = [&](const char* name) {
    const auto v = map.key.query_value(name);
    return v ? std::string(v.data.c_str()) : std::string("<none>");
  };
  EXPECT_EQ(text("\\Device\\Serial3"), "COM4");
  EXPECT_EQ(text("\\Device\\VCP9"), "COM10");
  EXPECT_EQ(text("\\Device\\VCP10"), "COM11");

  ASSERT_EQ(publish_vport_presence("board", true, false), 0u);
  EXPECT_EQ(text("\\Device\\VCP9"), "<none>");
  EXPECT_EQ(text("\\Device\\Serial3"), "COM4");
}

}  // namespace
}  // namespace platform::serial
