// The pure parts of Plug and Play: which COM names a node stands for, and the identities that
// udev's records of a device make, without any device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pnp/pnp.h"

namespace {

namespace pnp = platform::pnp;
using Names = std::vector<std::string>;

const std::vector<pnp::PortEntry> kEntries = {
    {"COM3", "/dev/ttyUSB0"},  {"COM4", "/dev/serial/by-id/usb-Orvanta_Display_A1234-if00"},
    {"COM5", "vport:display"}, {"COM6", "VPORT:display"},
    {"COM7", "vport:Display"}, {"COM8", "/dev/ttyS0"},
};

struct MapCase {
  const char* name;
  std::string node;
  Names links;
  Names expected;
};

class ComNames : public ::testing::TestWithParam<MapCase> {};

TEST_P(ComNames, AreTheEntriesThatNameTheNodeOrALink) {
  EXPECT_EQ(pnp::com_names_for(GetParam().node, GetParam().links, kEntries), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ComNames,
    ::testing::Values(MapCase{"the_node_itself", "/dev/ttyUSB0", {}, {"COM3"}},
                      MapCase{"a_link_of_the_node",
                              "/dev/ttyACM1",
                              {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0",
                               "/dev/serial/by-id/usb-Orvanta_Display_A1234-if00"},
                              {"COM4"}},
                      MapCase{"an_unmapped_node", "/dev/ttyUSB9", {"/dev/serial/by-id/other"}, {}},
                      MapCase{"a_virtual_port_with_vport_in_any_case", "vport:display", {}, {"COM5", "COM6"}},
                      MapCase{"a_virtual_port_named_in_another_case_is_another_port", "vport:DISPLAY", {}, {}},
                      MapCase{"no_node", "", {""}, {}}),
    [](const auto& row) { return std::string(row.param.name); });

pnp::RecordedDevice Tty(const char* name) {
  return {"tty", "", name, std::string("/sys/class/tty/") + name, std::string("/dev/") + name, {}, {}};
}

pnp::RecordedDevice UsbDevice(const char* serial, const char* interfaces, const char* cls = "02") {
  pnp::RecordedDevice d{"usb", "usb_device", "1-2", "/sys/devices/usb1/1-2", "/dev/bus/usb/001/005", {}, {}};
  d.attributes = {{"idVendor", "0fe8"},          {"idProduct", "9020"},     {"bcdDevice", "0105"},
                  {"bDeviceClass", cls},         {"bDeviceSubClass", "00"}, {"bDeviceProtocol", "00"},
                  {"bNumInterfaces", interfaces}};
  if (*serial) d.attributes.emplace_back("serial", serial);
  return d;
}

pnp::RecordedDevice UsbInterface(const char* number) {
  pnp::RecordedDevice d{"usb", "usb_interface", "1-2:1.0", "/sys/devices/usb1/1-2/1-2:1.0", "", {}, {}};
  d.attributes = {{"bInterfaceNumber", number},
                  {"bInterfaceClass", "02"},
                  {"bInterfaceSubClass", "02"},
                  {"bInterfaceProtocol", "01"}};
  return d;
}

struct Identity {
  std::string device_class, instance_id;
  Names hardware_ids, compatible_ids;
  std::string syspath;
};

struct IdentifyCase {
  const char* name;
  std::vector<pnp::RecordedDevice> chain;
  std::vector<Identity> expected;
};

class Identify : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(Identify, GivesTheDevicesInTheirTextForms) {
  const std::vector<pnp::Device> got = pnp::identify(GetParam().chain);
  ASSERT_EQ(got.size(), GetParam().expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Identity& e = GetParam().expected[i];
    EXPECT_EQ(got[i].device_class, e.device_class) << i;
    EXPECT_EQ(got[i].instance_id, e.instance_id) << i;
    EXPECT_EQ(got[i].hardware_ids, e.hardware_ids) << i;
    EXPECT_EQ(got[i].compatible_ids, e.compatible_ids) << i;
    EXPECT_EQ(got[i].syspath, e.syspath) << i;
    EXPECT_TRUE(got[i].vport.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Identify,
    ::testing::Values(
        IdentifyCase{"a_composite_usb_port_names_its_interface",
                     {Tty("ttyACM0"), UsbInterface("01"), UsbDevice("A1234", " 2", "ef")},
                     {{"PORTS",
                       "USB\\VID_0FE8&PID_9020&MI_01\\A1234&0001",
                       {"USB\\VID_0FE8&PID_9020&REV_0105&MI_01", "USB\\VID_0FE8&PID_9020&MI_01"},
                       {"USB\\Class_02&SubClass_02&Prot_01", "USB\\Class_02&SubClass_02", "USB\\Class_02"},
                       "/sys/devices/usb1/1-2/1-2:1.0"},
                      {"USB",
                       "USB\\VID_0FE8&PID_9020\\A1234",
                       {"USB\\VID_0FE8&PID_9020&REV_0105", "USB\\VID_0FE8&PID_9020"},
                       {"USB\\DevClass_ef&SubClass_00&Prot_00", "USB\\COMPOSITE"},
                       "/sys/devices/usb1/1-2"}}},
        IdentifyCase{"a_single_function_port_is_the_usb_device_and_without_serial_its_place",
                     {Tty("ttyUSB0"), UsbInterface("00"), UsbDevice("", "1")},
                     {{"PORTS",
                       "USB\\VID_0FE8&PID_9020\\1-2",
                       {"USB\\VID_0FE8&PID_9020&REV_0105", "USB\\VID_0FE8&PID_9020"},
                       {"USB\\Class_02&SubClass_02&Prot_01", "USB\\Class_02&SubClass_02", "USB\\Class_02"},
                       "/sys/devices/usb1/1-2/1-2:1.0"},
                      {"USB",
                       "USB\\VID_0FE8&PID_9020\\1-2",
                       {"USB\\VID_0FE8&PID_9020&REV_0105", "USB\\VID_0FE8&PID_9020"},
                       {"USB\\Class_02&SubClass_00&Prot_00", "USB\\Class_02&SubClass_00", "USB\\Class_02"},
                       "/sys/devices/usb1/1-2"}}},
        IdentifyCase{"a_usb_device_by_itself",
                     {UsbDevice("A1234", "1")},
                     {{"USB",
                       "USB\\VID_0FE8&PID_9020\\A1234",
                       {"USB\\VID_0FE8&PID_9020&REV_0105", "USB\\VID_0FE8&PID_9020"},
                       {"USB\\Class_02&SubClass_00&Prot_00", "USB\\Class_02&SubClass_00", "USB\\Class_02"},
                       "/sys/devices/usb1/1-2"}}},
        IdentifyCase{"a_board_port_by_its_acpi_identifier",
                     {Tty("ttyS0"), {"pnp", "", "00:05", "/sys/devices/pnp0/00:05", "", {}, {{"id", "PNP0501"}}}},
                     {{"PORTS", "ACPI\\PNP0501\\00:05", {"ACPI\\PNP0501", "*PNP0501"}, {}, "/sys/devices/pnp0/00:05"}}},
        IdentifyCase{
            "a_port_of_another_bus",
            {Tty("ttyS4"), {"platform", "", "serial8250", "/sys/devices/platform/serial8250", "", {}, {}}},
            {{"PORTS", "PLATFORM\\TTYS4\\serial8250", {"PLATFORM\\TTYS4"}, {}, "/sys/devices/platform/serial8250"}}},
        IdentifyCase{"a_terminal_without_hardware", {Tty("tty1")}, {}},
        IdentifyCase{"a_usb_device_without_identifiers",
                     {Tty("ttyUSB1"), {"usb", "usb_device", "1-3", "/sys/devices/usb1/1-3", "", {}, {}}},
                     {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Identities, OfAUsbDisplayAndOfABoardPort) {
  const std::vector<pnp::Device> usb = pnp::usb_serial_identities(0x0FE8, 0x9020, 0x0100, "SIM0001", 1);
  ASSERT_EQ(usb.size(), 2u);
  EXPECT_EQ(usb[0].device_class, "USB");
  EXPECT_EQ(usb[0].instance_id, "USB\\VID_0FE8&PID_9020\\SIM0001");
  EXPECT_EQ(usb[0].hardware_ids, (Names{"USB\\VID_0FE8&PID_9020&REV_0100", "USB\\VID_0FE8&PID_9020"}));
  EXPECT_EQ(usb[1].device_class, "PORTS");
  EXPECT_EQ(usb[1].instance_id, "USB\\VID_0FE8&PID_9020&MI_01\\SIM0001&0001");
  EXPECT_EQ(usb[1].hardware_ids, (Names{"USB\\VID_0FE8&PID_9020&REV_0100&MI_01", "USB\\VID_0FE8&PID_9020&MI_01"}));
  EXPECT_EQ(usb[1].compatible_ids,
            (Names{"USB\\Class_02&SubClass_02&Prot_01", "USB\\Class_02&SubClass_02", "USB\\Class_02"}));
  const std::vector<pnp::Device> board = pnp::rs232_identities(2);
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0].instance_id, "ACPI\\PNP0501\\2");
}

}  // namespace
