// The setup programs' registry operations on the test's own registry: what each writes, how
// values read back as text, and which keys deleting and listing reach.
#include "dkl/setup/device_entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "tools/ui/testing/test_host.h"

namespace {

namespace reg = platform::registry;
using dkl::setup::DeviceEntry;
using opos::ui::testing::TestHost;

const std::string kClassKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\CashDrawer";

reg::Key Open(const std::string& path) { return std::move(reg::local_machine().open(path, reg::kKeyAllAccess).key); }

class DeviceEntryTest : public ::testing::Test {
 protected:
  reg::TempRegistry registry_;
  TestHost host_;
  DeviceEntry entry_{host_};
};

TEST_F(DeviceEntryTest, CreateMakesTheKeyWithItsClassTextAndKeepsItOpen) {
  ASSERT_TRUE(entry_.CreateDeviceEntry("CashDrawer\\Drawer1"));
  EXPECT_TRUE(entry_.IsOpen());
  ASSERT_TRUE(entry_.WriteTextValue("PortType", "Direct I/O"));
  ASSERT_TRUE(entry_.WriteNumberValue("OpenAddr", 1165));
  entry_.Close();
  reg::Key k = Open(kClassKey + "\\Drawer1");
  ASSERT_TRUE(k);
  EXPECT_EQ(k.query_key().class_name, "REG_SZ");
  const reg::Value text = k.query_value("PortType");
  EXPECT_EQ(text.type, reg::kRegSz);
  EXPECT_EQ(text.data, std::string("Direct I/O\0", 11));  // with its terminating zero
  const reg::Value number = k.query_value("OpenAddr");
  EXPECT_EQ(number.type, reg::kRegDword);
  EXPECT_EQ(number.data, std::string("\x8d\x04\0\0", 4));
  // Create opens a key that exists; Open needs one.
  EXPECT_TRUE(entry_.CreateDeviceEntry("CashDrawer\\Drawer1"));
  EXPECT_TRUE(entry_.OpenDeviceEntry("CashDrawer\\Drawer1"));
  EXPECT_FALSE(entry_.OpenDeviceEntry("CashDrawer\\Missing"));
  EXPECT_FALSE(entry_.IsOpen());
  EXPECT_FALSE(entry_.WriteTextValue("x", "y"));  // no key
}

TEST_F(DeviceEntryTest, ATextIsCutTo1023Characters) {
  ASSERT_TRUE(entry_.CreateDeviceEntry("CashDrawer\\Drawer1"));
  ASSERT_TRUE(entry_.WriteTextValue("Baudrate", std::string(2000, '9')));
  std::string back;
  ASSERT_TRUE(entry_.ReadValueText("Baudrate", back));
  EXPECT_EQ(back, std::string(1023, '9'));
}

TEST_F(DeviceEntryTest, ReadValueTextByType) {
  ASSERT_TRUE(entry_.CreateDeviceEntry("CashDrawer\\Drawer1"));
  reg::Key k = Open(kClassKey + "\\Drawer1");
  ASSERT_EQ(k.set_string("Text", "COM3"), 0u);
  ASSERT_EQ(k.set_dword("Number", 19200), 0u);
  ASSERT_EQ(k.set_dword("Largest", 0xFFFFFFFFu), 0u);
  ASSERT_EQ(k.set_value("Binary", reg::kRegBinary, "\x01\x02"), 0u);
  ASSERT_EQ(k.set_string("Expand", "%PATH%", reg::kRegExpandSz), 0u);
  ASSERT_EQ(k.set_string("Huge", std::string(1024, 'x')), 0u);  // 1025 bytes with its zero
  struct Case {
    const char* name;
    bool read;
    const char* text;
    bool message;
  };
  const Case cases[] = {
      {"Text", true, "COM3", false},       {"Number", true, "19200", false}, {"Largest", true, "-1", false},
      {"Binary", true, "?", true},         {"Expand", true, "?", true},      {"Missing", false, "unchanged", false},
      {"Huge", false, "unchanged", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.message) host_.ExpectMessage("REG_ERR: 0x16", "DKL OPOS Install");
    std::string text = "unchanged";
    EXPECT_EQ(entry_.ReadValueText(c.name, text), c.read);
    EXPECT_EQ(text, c.text);
    host_.VerifyDone();
  }
}

TEST_F(DeviceEntryTest, OwnerOfReadsTheDefaultValue) {
  struct Case {
    const char* name;
    void (*set)(reg::Key&);
    DeviceEntry::Owner owner;
  };
  const Case cases[] = {
      {"no default", [](reg::Key&) {}, DeviceEntry::Owner::kNobody},
      {"this ProgID", [](reg::Key& k) { ASSERT_EQ(k.set_string("", "BRNIT8XCD.SO"), 0u); }, DeviceEntry::Owner::kThis},
      {"another case", [](reg::Key& k) { ASSERT_EQ(k.set_string("", "brnit8xcd.so"), 0u); },
       DeviceEntry::Owner::kOther},
      {"another ProgID", [](reg::Key& k) { ASSERT_EQ(k.set_string("", "TqKCBSO.CashDrawer"), 0u); },
       DeviceEntry::Owner::kOther},
      {"a number", [](reg::Key& k) { ASSERT_EQ(k.set_dword("", 1), 0u); }, DeviceEntry::Owner::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("CashDrawer\\") + c.name;
    ASSERT_TRUE(entry_.CreateDeviceEntry(name));
    reg::Key k = Open(std::string(dkl::setup::kServiceOposKey) + name);
    c.set(k);
    EXPECT_EQ(entry_.OwnerOf("BRNIT8XCD.SO"), c.owner);
  }
}

TEST_F(DeviceEntryTest, DeleteRemovesOnlyAKeyWithoutSubkeys) {
  ASSERT_TRUE(entry_.CreateDeviceEntry("CashDrawer\\Leaf"));
  ASSERT_TRUE(entry_.CreateDeviceEntry("CashDrawer\\Parent\\Child"));
  entry_.Close();
  EXPECT_TRUE(entry_.DeleteDeviceEntry("CashDrawer", "Leaf"));
  EXPECT_FALSE(entry_.DeleteDeviceEntry("CashDrawer", "Parent"));
  EXPECT_FALSE(entry_.DeleteDeviceEntry("CashDrawer", "Missing"));
  EXPECT_FALSE(Open(kClassKey + "\\Leaf"));
  EXPECT_TRUE(Open(kClassKey + "\\Parent\\Child"));
}

TEST_F(DeviceEntryTest, ListingGivesTheSubkeysInRegistryOrder) {
  EXPECT_TRUE(entry_.ListDeviceEntries("CashDrawer").empty());  // no class key yet
  for (const char* n : {"Zeta", "alpha", "Mid"}) ASSERT_TRUE(entry_.CreateDeviceEntry(std::string("CashDrawer\\") + n));
  EXPECT_EQ(entry_.ListDeviceEntries("CashDrawer"), (std::vector<std::string>{"Zeta", "alpha", "Mid"}));
}

TEST_F(DeviceEntryTest, NamesAndTextsGoThroughTheAnsiCodePage) {
  setenv("OPOS_CODEPAGE", "1252", 1);
  ASSERT_TRUE(entry_.CreateDeviceEntry("CashDrawer\\Kass\xC3\xA9"));  // UTF-8 e acute
  ASSERT_TRUE(entry_.WriteTextValue("ModelName", "\xC3\xA9"));
  EXPECT_TRUE(Open(kClassKey + "\\Kass\xE9"));  // the key's name in 1252
  EXPECT_EQ(entry_.ListDeviceEntries("CashDrawer"), std::vector<std::string>{"Kass\xC3\xA9"});
  std::string back;
  ASSERT_TRUE(entry_.ReadValueText("ModelName", back));
  EXPECT_EQ(back, "\xC3\xA9");
  unsetenv("OPOS_CODEPAGE");
}

TEST(LeadingNumber, ReadsTheNumberATextBeginsWith) {
  struct Case {
    const char* text;
    int32_t number;
  };
  for (const Case& c : {Case{"1", 1}, Case{"  42x", 42}, Case{"-3", -3}, Case{"+7", 7}, Case{"", 0}, Case{"?", 0},
                        Case{"COM3", 0}, Case{"99999999999", 2147483647}, Case{"-99999999999", -2147483647 - 1}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dkl::setup::LeadingNumber(c.text), c.number);
  }
}

}  // namespace
