// mReg against the test's own registry: what its readers return for each kind of value, the
// names its enumerations keep and skip, and what its writers store.
#include "tools/testers/common/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"

namespace {

namespace reg = platform::registry;
namespace mreg = opos::testers::mreg;

const std::string kKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay";

class MRegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg::Opened k = reg::local_machine().create(kKey, reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    key_ = std::move(k.key);
  }
  reg::TempRegistry registry_;
  reg::Key key_;
};

TEST_F(MRegTest, QueryValueReadsEachKindAsText) {
  ASSERT_EQ(key_.set_string("Port", "COM1"), 0u);
  ASSERT_EQ(key_.set_string("Empty", ""), 0u);
  ASSERT_EQ(key_.set_dword("Five", 5), 0u);
  ASSERT_EQ(key_.set_dword("Year", 2001), 0u);
  ASSERT_EQ(key_.set_dword("Largest", 0xFFFFFFFFu), 0u);
  ASSERT_EQ(key_.set_value("Bare", reg::kRegSz, "AB"), 0u);  // without its terminating zero
  ASSERT_EQ(key_.set_value("Nothing", reg::kRegBinary, ""), 0u);
  ASSERT_EQ(key_.set_string("Long", std::string(3000, 'x')), 0u);
  struct Row {
    const char* key;
    const char* name;
    const char* text;
  };
  const std::string missing_key = kKey + "\\NoSuchKey";
  for (const Row& r :
       {Row{kKey.c_str(), "Port", "COM1"}, Row{kKey.c_str(), "Empty", ""}, Row{kKey.c_str(), "Five", "005"},
        Row{kKey.c_str(), "Year", "2001"}, Row{kKey.c_str(), "Largest", "4294967295"}, Row{kKey.c_str(), "Bare", "A"},
        Row{kKey.c_str(), "Nothing", ""}, Row{kKey.c_str(), "Long", ""}, Row{kKey.c_str(), "NoSuchValue", ""},
        Row{missing_key.c_str(), "Port", ""}}) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(mreg::QueryValue(reg::local_machine(), r.key, r.name), r.text);
  }
}

TEST_F(MRegTest, EnumerationsSkipShortNamesAndKeepToTheArray) {
  for (const char* name : {"Display1", "1", " Padded", "Display2"}) ASSERT_TRUE(key_.create(name, reg::kKeyAllAccess));
  std::vector<std::string> names(51);
  ASSERT_EQ(mreg::EnumSubKeys(reg::local_machine(), kKey, names), 3);
  EXPECT_EQ((std::vector<std::string>(names.begin(), names.begin() + 3)),
            (std::vector<std::string>{"Display1", "Padded", "Display2"}));

  std::vector<std::string> two(2);
  EXPECT_EQ(mreg::EnumSubKeys(reg::local_machine(), kKey, two), 2) << "a full array counts only what it holds";
  EXPECT_EQ(two, (std::vector<std::string>{"Display1", "Padded"}));

  std::vector<std::string> untouched{"kept"};
  EXPECT_EQ(mreg::EnumSubKeys(reg::local_machine(), kKey + "\\Missing", untouched), 0);
  EXPECT_EQ(mreg::EnumValueNames(reg::local_machine(), kKey + "\\Missing", untouched), 0);
  EXPECT_EQ(untouched[0], "kept");
}

TEST_F(MRegTest, ValueNamesEndAtDataThatDoesNotFit) {
  ASSERT_EQ(key_.set_string("", "default"), 0u);
  ASSERT_EQ(key_.set_string("Front", "Display1"), 0u);
  ASSERT_EQ(key_.set_string("2", "short name"), 0u);
  ASSERT_EQ(key_.set_string("Back", "Display2"), 0u);
  ASSERT_EQ(key_.set_value("Huge", reg::kRegBinary, std::string(2049, 'x')), 0u);
  ASSERT_EQ(key_.set_string("AfterHuge", "Display3"), 0u);
  std::vector<std::string> names(51);
  ASSERT_EQ(mreg::EnumValueNames(reg::local_machine(), kKey, names), 2);
  EXPECT_EQ(names[0], "Front");
  EXPECT_EQ(names[1], "Back");
}

TEST_F(MRegTest, SetValueAndDeleteValueMakeTheKeyAndFlushIt) {
  const std::string key = "SOFTWARE\\Made\\On\\The\\Way";
  mreg::SetValue(reg::local_machine(), key, "Name", mreg::kRegSz, std::string(24, 'n'));
  mreg::SetValue(reg::local_machine(), key, "Count", mreg::kRegDword, "7");
  mreg::SetValue(reg::local_machine(), key, "NotANumber", mreg::kRegDword, "seven");
  reg::Opened k = reg::local_machine().open(key, reg::kKeyRead);
  ASSERT_TRUE(k);
  const reg::Value name = k.key.query_value("Name");
  EXPECT_EQ(name.type, reg::kRegSz);
  EXPECT_EQ(name.size, 25u) << "24 characters and the terminating zero";
  const reg::Value count = k.key.query_value("Count");
  EXPECT_EQ(count.type, reg::kRegDword);
  EXPECT_EQ(mreg::QueryValue(reg::local_machine(), key, "Count"), "007");
  EXPECT_FALSE(k.key.query_value("NotANumber")) << "a DWORD that is no number is not written";
  EXPECT_EQ(k.key.query_key().class_name, "REG_SZ");

  mreg::DeleteValue(reg::local_machine(), key, "Name");
  EXPECT_FALSE(k.key.query_value("Name"));
  mreg::DeleteValue(reg::local_machine(), "SOFTWARE\\Fresh", "Nothing");
  reg::Opened fresh = reg::local_machine().open("SOFTWARE\\Fresh", reg::kKeyRead);
  ASSERT_TRUE(fresh) << "deleting from a missing key makes the key";
  EXPECT_EQ(fresh.key.query_key().class_name, "REG_SZ");
}

}  // namespace
