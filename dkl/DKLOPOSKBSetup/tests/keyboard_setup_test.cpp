// The POS keyboard setup program's dialog in the test's registry: what it writes, the CapKeyUp it
// shows for each device, and the key it writes opened by DKLOPOSKB through the POSKeyboard
// Control Object.
#include "dkl/DKLOPOSKBSetup/keyboard_setup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "co/pos_keyboard.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "tools/ui/testing/test_host.h"

namespace {

namespace reg = platform::registry;
namespace pc = platform::com;
using dkl::KeyboardSetup;
using opos::ui::testing::TestHost;

const std::string kClassKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSKeyboard";

void DeviceKey(const std::string& name, uint32_t cap_key_up) {
  reg::Opened k = reg::local_machine().create(kClassKey + "\\" + name, reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  ASSERT_EQ(k.key.set_string("", KeyboardSetup::kProgId), 0u);
  ASSERT_EQ(k.key.set_dword("CapKeyUp", cap_key_up), 0u);
}

class KeyboardSetupTest : public ::testing::Test {
 protected:
  KeyboardSetup& Start() {
    dialog_ = std::make_unique<KeyboardSetup>(host_);
    dialog_->Load();
    return *dialog_;
  }
  void AddDevice(const std::string& typed, bool cap_key_up) {
    auto& d = *dialog_;
    if (d[KeyboardSetup::kCapKeyUp].checked() != cap_key_up) d.Click(KeyboardSetup::kCapKeyUp);
    d.Type(KeyboardSetup::kNames, typed);
    d.Click(KeyboardSetup::kAdd);
  }
  void Pick(const std::string& name) {
    dialog_->Choose(KeyboardSetup::kNames, (*dialog_)[KeyboardSetup::kNames].FindExact(name));
  }
  bool Checked() { return (*dialog_)[KeyboardSetup::kCapKeyUp].checked(); }
  reg::TempRegistry registry_;
  TestHost host_;
  std::unique_ptr<KeyboardSetup> dialog_;
};

TEST_F(KeyboardSetupTest, AddWritesItsValuesInOrderWithCapKeyUpAsANumber) {
  Start();
  AddDevice(" Keyboard1 ", true);
  reg::Opened k = reg::local_machine().open(kClassKey + "\\Keyboard1", reg::kKeyRead);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.query_key().class_name, "REG_SZ");
  struct Expected {
    const char* name;
    uint32_t type;
    std::string data;
  };
  const Expected expected[] = {
      {"", reg::kRegSz, std::string("DKLOPOSKB.DKLOPOSKBImpl.1\0", 26)},
      {"CapKeyUp", reg::kRegDword, std::string("\x01\0\0\0", 4)},
      {"Description", reg::kRegSz, std::string("DKL OPOS Keyboard\0", 18)},
      {"Service", reg::kRegSz, std::string("DKLOPOSKB.dll\0", 14)},
      {"Version", reg::kRegSz, std::string("1.0.0.18\0", 9)},
  };
  for (uint32_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    const reg::Value v = k.key.enum_value(i);
    ASSERT_TRUE(v);
    EXPECT_EQ(v.name, expected[i].name);
    EXPECT_EQ(v.type, expected[i].type);
    EXPECT_EQ(v.data, expected[i].data);
  }
  EXPECT_FALSE(k.key.enum_value(static_cast<uint32_t>(std::size(expected))));
  AddDevice("Keyboard2", false);
  reg::Opened k2 = reg::local_machine().open(kClassKey + "\\Keyboard2", reg::kKeyRead);
  EXPECT_EQ(k2.key.query_value("CapKeyUp").data, std::string("\0\0\0\0", 4));
}

TEST_F(KeyboardSetupTest, StartsWithTheFirstSortedNameAndTheCapKeyUpOfTheFirstFound) {
  DeviceKey("Zeta", 1);  // found first, sorts last
  DeviceKey("Alpha", 0);
  auto& d = Start();
  EXPECT_EQ(d[KeyboardSetup::kNames].text(), "Alpha");
  EXPECT_TRUE(Checked());  // Zeta's
  Pick("Alpha");
  EXPECT_FALSE(Checked());
  Pick("Zeta");
  EXPECT_TRUE(Checked());
}

TEST_F(KeyboardSetupTest, WithNoDeviceTheCheckBoxStaysClear) {
  DeviceKey("Other", 1);
  {
    reg::Opened k = reg::local_machine().open(kClassKey + "\\Other", reg::kKeyAllAccess);
    ASSERT_EQ(k.key.set_string("", "TqKbdSO.POSKeyboard"), 0u);
  }
  auto& d = Start();
  EXPECT_TRUE(d[KeyboardSetup::kNames].items().empty());
  EXPECT_FALSE(Checked());
}

TEST_F(KeyboardSetupTest, TheLastRememberedCapKeyUpOfANameWins) {
  Start();
  AddDevice("Keyboard1", true);
  dialog_->Type(KeyboardSetup::kNames, "Keyboard1");
  dialog_->Click(KeyboardSetup::kRemove);
  EXPECT_TRUE(dialog_->remembered().size() == 1);  // Remove keeps what was remembered
  AddDevice("Keyboard1", false);
  dialog_->Click(KeyboardSetup::kCapKeyUp);
  ASSERT_TRUE(Checked());
  Pick("Keyboard1");
  EXPECT_FALSE(Checked());
  ASSERT_EQ(dialog_->remembered().size(), 2u);
}

TEST_F(KeyboardSetupTest, ACapKeyUpOfAnotherTypeShowsRegErrAndCountsAsZero) {
  DeviceKey("Odd", 0);
  {
    reg::Opened k = reg::local_machine().open(kClassKey + "\\Odd", reg::kKeyAllAccess);
    ASSERT_EQ(k.key.set_value("CapKeyUp", reg::kRegBinary, std::string("\x01", 1)), 0u);
  }
  host_.ExpectMessage("REG_ERR: 0x16", "DKL OPOS Install");
  auto& d = Start();
  EXPECT_EQ(d[KeyboardSetup::kNames].text(), "Odd");
  EXPECT_FALSE(Checked());
}

TEST_F(KeyboardSetupTest, DKLOPOSKBReadsTheCapKeyUpTheProgramWrote) {
  ASSERT_EQ(pc::register_server(DKLOPOSKB_PATH, false), pc::kOk);
  Start();
  AddDevice("KeyUp", true);
  AddDevice("NoKeyUp", false);
  struct Case {
    const char* device;
    bool cap_key_up;
  };
  for (const Case& c : {Case{"KeyUp", true}, Case{"NoKeyUp", false}}) {
    SCOPED_TRACE(c.device);
    opos::co::POSKeyboard keyboard;
    ASSERT_EQ(keyboard.Open(c.device), opos::kSuccess);
    EXPECT_EQ(keyboard.CapKeyUp(), c.cap_key_up);
    EXPECT_EQ(keyboard.Close(), opos::kSuccess);
  }
}

TEST_F(KeyboardSetupTest, AboutAndTheRemoveButton) {
  auto& d = Start();
  EXPECT_EQ(d.caption(), "DKLOPOSKBSetup");
  EXPECT_EQ(d[KeyboardSetup::kRemove].text(), "Remove Device");
  ASSERT_EQ(d.system_menu().size(), 1u);
  EXPECT_EQ(d.system_menu()[0].text, "About DKLOPOSKBSetup(&A)...");
  host_.ExpectModal("關於 DKLOPOSKBSetup", [](opos::ui::Form& about) {
    EXPECT_EQ(about["version"].text(), "DKLOPOSKBSetup Version 1.0");
    EXPECT_EQ(about["1"].text(), "確定");
  });
  d.SystemCommand(dkl::setup::SetupDialog::kAboutCommand);
}

}  // namespace
