// Settings files as the profile reader reads them: names without case, blanks and quotes, the
// default only where a key is missing, values cut to 126 characters, a file read afresh.
#include "platform/profile/profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

namespace pp = platform::profile;

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "profile_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".INI";
  }
  void TearDown() override { std::remove(path_.c_str()); }
  void Write(const std::string& text) {
    std::ofstream f(path_, std::ios::binary | std::ios::trunc);
    f << text;
  }
  std::string Read(const char* key, const char* fallback = "dflt", const char* section = "TQPowerMgnt") {
    return pp::read_value(path_, section, key, fallback);
  }
  std::string path_;
};

TEST_F(ProfileTest, ValuesAsTheReaderGivesThem) {
  Write(
      "; a comment\r\n"
      "[Other]\r\n"
      "StartDelay=9\r\n"
      "[tqpowermgnt]\r\n"
      "  StartDelay =  2.5  \r\n"
      "HW_FanAlarmTimeout=\r\n"
      "Quoted=\"  a b  \"\r\n"
      "Single='x'\r\n"
      "Twice=first\r\n"
      "Twice=second\r\n"
      ";Enabled=1\r\n"
      "Long=" +
      std::string(200, 'L') + "\r\n");
  struct Row {
    const char* key;
    std::string expected;
  };
  const Row rows[] = {
      {"StartDelay", "2.5"}, {"STARTDELAY", "2.5"}, {"HW_FanAlarmTimeout", ""},
      {"Quoted", "  a b  "}, {"Single", "x"},       {"Twice", "first"},
      {"Enabled", "dflt"},   {"Missing", "dflt"},   {"Long", std::string(pp::kMaxValue, 'L')},
  };
  for (const Row& r : rows) EXPECT_EQ(Read(r.key), r.expected) << r.key;
  EXPECT_EQ(Read("StartDelay", "dflt", "Other"), "9");
  EXPECT_EQ(Read("StartDelay", "dflt", "Nowhere"), "dflt");
}

TEST_F(ProfileTest, AMissingFileGivesTheDefaultAndAChangedOneIsReadAgain) {
  EXPECT_EQ(Read("Enabled", "0"), "0");
  Write("[TQPowerMgnt]\nEnabled=1\n");
  EXPECT_EQ(Read("Enabled", "0"), "1");
  Write("[TQPowerMgnt]\nEnabled=0\n");
  EXPECT_EQ(Read("Enabled", "1"), "0");
}

}  // namespace
