// The line display setup program's dialog in the test's registry: what it writes, the port and
// baud rate it shows for each device, and the key it writes opened by DKLOPOSLD through the
// LineDisplay Control Object on the port the test maps to the display simulator.
#include "dkl/DKLOPOSLDSetup/line_display_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "co/line_display.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/port_map.h"
#include "sim/dkl_display.h"
#include "tools/ui/testing/test_host.h"

namespace {

namespace reg = platform::registry;
namespace pc = platform::com;
using dkl::LineDisplaySetup;
using opos::ui::testing::TestHost;

const std::string kClassKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay";

void DeviceKey(const std::string& name, const std::string& port, const std::string& baudrate) {
  reg::Opened k = reg::local_machine().create(kClassKey + "\\" + name, reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  ASSERT_EQ(k.key.set_string("", LineDisplaySetup::kProgId), 0u);
  ASSERT_EQ(k.key.set_string("PortNumber", port), 0u);
  ASSERT_EQ(k.key.set_string("Baudrate", baudrate), 0u);
}

// The key's values as "name=data", all REG_SZ with their terminating zero, in order.
std::vector<std::string> Values(const std::string& name) {
  std::vector<std::string> out;
  reg::Opened k = reg::local_machine().open(kClassKey + "\\" + name, reg::kKeyRead);
  for (uint32_t i = 0; k; ++i) {
    const reg::Value v = k.key.enum_value(i);
    if (!v) break;
    const bool sz = v.type == reg::kRegSz && !v.data.empty() && v.data.back() == '\0';
    out.push_back((v.name.empty() ? "@" : v.name) + "=" + (sz ? v.data.substr(0, v.data.size() - 1) : "<not REG_SZ>"));
  }
  return out;
}

class LineDisplaySetupTest : public ::testing::Test {
 protected:
  LineDisplaySetup& Start() {
    dialog_ = std::make_unique<LineDisplaySetup>(host_);
    dialog_->Load();
    return *dialog_;
  }
  // Picks `port` and `baudrate` from their lists when they are there, else types them.
  void AddDevice(const std::string& typed, const std::string& port, const std::string& baudrate) {
    auto& d = *dialog_;
    for (const auto& [id, text] : {std::pair{LineDisplaySetup::kPorts, port}, {LineDisplaySetup::kBaudrates, baudrate}})
      if (const int i = d[id].FindExact(text); i >= 0)
        d.Choose(id, i);
      else
        d.Type(id, text);
    d.Type(LineDisplaySetup::kNames, typed);
    d.Click(LineDisplaySetup::kAdd);
  }
  void Pick(const std::string& name) {
    dialog_->Choose(LineDisplaySetup::kNames, (*dialog_)[LineDisplaySetup::kNames].FindExact(name));
  }
  std::string Port() { return (*dialog_)[LineDisplaySetup::kPorts].text(); }
  std::string Baudrate() { return (*dialog_)[LineDisplaySetup::kBaudrates].text(); }
  reg::TempRegistry registry_;
  TestHost host_;
  std::unique_ptr<LineDisplaySetup> dialog_;
};

TEST_F(LineDisplaySetupTest, AddWritesTextsInOrderWithThePortsPositionAndTheBaudRateAsTyped) {
  struct Case {
    const char* name;
    const char* port;
    const char* baudrate;
    const char* port_written;
  };
  for (const Case& c : {Case{"COM3 at 19200", "COM3", "19200", "3"}, Case{"typed 4800", "COM1", "4800", "1"},
                        Case{"a typed port selects none", "COM3 ", "9600", "0"}}) {
    SCOPED_TRACE(c.name);
    reg::TempRegistry own;
    Start();
    AddDevice("Display1", c.port, c.baudrate);
    EXPECT_EQ(Values("Display1"),
              (std::vector<std::string>{
                  "@=DKLOPOSLD.so.1", "Description=DKL OPOS Line Display", "Service=DKLOPOSLD.dll", "Version=1.0.0.18",
                  std::string("Baudrate=") + c.baudrate, std::string("PortNumber=") + c.port_written}));
  }
}

TEST_F(LineDisplaySetupTest, StartsWithThePortThatHoldsTheFirstFoundNumberAndLaterPicksByPosition) {
  DeviceKey("Zeta", "3", "38400");  // found first, sorts last
  DeviceKey("Alpha", "5", "4800");
  auto& d = Start();
  EXPECT_EQ(d[LineDisplaySetup::kNames].text(), "Alpha");
  EXPECT_EQ(Port(), "COM3");  // Zeta's
  EXPECT_EQ(Baudrate(), "38400");
  Pick("Alpha");
  EXPECT_EQ(Port(), "COM5");
  EXPECT_EQ(Baudrate(), "38400");  // 4800 is not listed: the selection stays
  Pick("Zeta");
  EXPECT_EQ(Port(), "COM3");
}

TEST_F(LineDisplaySetupTest, ThePortRulesDifferAtStartAndOnSelection) {
  // At start "contains the number after the first character": "1" is found in "COM1"; on a later
  // selection the position: 0 selects no port.
  DeviceKey("Display", "0", "9600");
  DeviceKey("Other", "1", "19200");
  auto& d = Start();
  EXPECT_EQ(d[LineDisplaySetup::kNames].text(), "Display");
  EXPECT_EQ(Port(), "");  // "0" is in no port name
  EXPECT_EQ(Baudrate(), "9600");
  Pick("Other");
  EXPECT_EQ(Port(), "COM1");
  Pick("Display");
  EXPECT_EQ(d[LineDisplaySetup::kPorts].selection(), -1);
}

TEST_F(LineDisplaySetupTest, WithNoDeviceNothingIsSelected) {
  auto& d = Start();
  EXPECT_EQ(d[LineDisplaySetup::kPorts].selection(), -1);
  EXPECT_EQ(d[LineDisplaySetup::kBaudrates].selection(), -1);
  EXPECT_EQ(d[LineDisplaySetup::kPorts].items().size(), 8u);
}

TEST_F(LineDisplaySetupTest, AddAndDeleteShowTheFirstEntrysSettings) {
  DeviceKey("Beta", "2", "38400");
  Start();
  AddDevice("Alpha", "COM7", "19200");
  EXPECT_EQ((*dialog_)[LineDisplaySetup::kNames].text(), "Alpha");
  EXPECT_EQ(Port(), "COM7");
  EXPECT_EQ(Baudrate(), "19200");
  dialog_->Type(LineDisplaySetup::kNames, "alpha");
  dialog_->Click(LineDisplaySetup::kDelete);
  EXPECT_FALSE(reg::local_machine().open(kClassKey + "\\Alpha", reg::kKeyRead));
  EXPECT_EQ((*dialog_)[LineDisplaySetup::kNames].text(), "Beta");
  EXPECT_EQ(Port(), "COM2");
  EXPECT_EQ(Baudrate(), "38400");
}

TEST_F(LineDisplaySetupTest, AboutHasTheEnglishTexts) {
  auto& d = Start();
  EXPECT_EQ(d[LineDisplaySetup::kDelete].text(), "Delete Device");
  ASSERT_EQ(d.system_menu().size(), 1u);
  EXPECT_EQ(d.system_menu()[0].text, "&About DKLOPOSLDSetup...");
  host_.ExpectModal("About DKLOPOSLDSetup", [](opos::ui::Form& about) {
    EXPECT_EQ(about["version"].text(), "DKLOPOSLDSetup Version 1.0");
    EXPECT_EQ(about["1"].text(), "OK");
    about.Click("1");
  });
  d.SystemCommand(dkl::setup::SetupDialog::kAboutCommand);
}

// ---- DKLOPOSLD opens what the program wrote -----------------------------------------------------

class WrittenDisplay : public LineDisplaySetupTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(display_.sim().error(), 0u);
    ASSERT_EQ(pc::register_server(DKLOPOSLD_PATH, false), pc::kOk);
    reg::Opened map =
        reg::local_machine().create(std::string(platform::serial::RegistryPortMap::kKey), reg::kKeyAllAccess);
    ASSERT_TRUE(map);
    ASSERT_EQ(map.key.set_string("COM3", "vport:" + vport_), 0u);
  }
  // The baud rate the line had when the claim's first bytes reached the display, 0 when none
  // came. The open sets 9600 baud before the claim sets the written rate, and the line reports
  // both after the calls return: the settings in force are the last ones ahead of the bytes.
  uint32_t ClaimedBaudrate(const char* device) {
    display_.recorder().clear();
    opos::co::LineDisplay ld;
    if (ld.Open(device) != opos::kSuccess || ld.ClaimDevice(0) != opos::kSuccess) return 0;
    uint32_t baud = 0;
    display_.recorder().wait_for([&](const std::vector<sim::Record>& records) {
      uint32_t in_force = 0;
      for (const auto& r : records) {
        if (r.kind == sim::Record::Kind::Settings && r.settings.byte_size == 8) in_force = r.settings.baud;
        if (r.kind == sim::Record::Kind::HostData) {
          baud = in_force;
          return true;
        }
      }
      return false;
    });
    ld.Close();
    return baud;
  }
  std::string vport_ = "ldsetup" + std::to_string(::getpid());
  sim::DklDisplaySimulator display_{vport_};
};

TEST_F(WrittenDisplay, DKLOPOSLDOpensCom3AtTheBaudRateWritten) {
  Start();
  AddDevice("Display19200", "COM3", "19200");
  AddDevice("Display4800", "COM3", "4800");
  EXPECT_EQ(ClaimedBaudrate("Display19200"), 19200u);
  EXPECT_EQ(ClaimedBaudrate("Display4800"), 9600u);  // written as typed, used as 9600
}

}  // namespace
