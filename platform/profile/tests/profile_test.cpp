// Settings files as the profile reader reads them: names without case, blanks and quotes, the
// default only where a key is missing, values cut to 126 characters, a file read afresh; only a
// regular file of a bounded size, anything else read as no file at once.
#include "platform/profile/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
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

// A path that names anything but a regular file of at most kMaxFileBytes is read as no file, at
// once (a device without end neither holds the reader nor fills the memory, a FIFO nobody writes
// does not hold it), and the reader says what it found.
TEST_F(ProfileTest, OnlyARegularFileOfBoundedSizeIsRead) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(path_).parent_path() / ("profile_kinds_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto link = [&](const char* name, const char* target) {
    const fs::path p = folder / name;
    fs::create_symlink(target, p);
    return p.string();
  };
  const std::string fifo = (folder / "fifo.INI").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string oversized = (folder / "oversized.INI").string();
  {
    std::ofstream f(oversized, std::ios::binary);
    f << "[TQPowerMgnt]\nEnabled=1\n";
  }
  fs::resize_file(oversized, pp::kMaxFileBytes + 1);
  const std::string largest = (folder / "largest.INI").string();
  {
    std::ofstream f(largest, std::ios::binary);
    const std::string head = "[TQPowerMgnt]\nEnabled=1\n";
    f << head << std::string(pp::kMaxFileBytes - head.size(), ';');
  }
  struct Row {
    const char* name;
    std::string path;
    pp::FileState state;
    const char* value;
  } rows[] = {
      {"a link to /dev/zero", link("zero.INI", "/dev/zero"), pp::FileState::kNotRegular, "dflt"},
      {"a link to /dev/urandom", link("urandom.INI", "/dev/urandom"), pp::FileState::kNotRegular, "dflt"},
      {"a FIFO nobody writes", fifo, pp::FileState::kNotRegular, "dflt"},
      {"a folder", folder.string(), pp::FileState::kNotRegular, "dflt"},
      {"a file one byte above the bound", oversized, pp::FileState::kTooLarge, "dflt"},
      {"a file of the largest size", largest, pp::FileState::kRead, "1"},
      {"no file", (folder / "missing.INI").string(), pp::FileState::kMissing, "dflt"},
      {"a link to nothing", link("dangling.INI", "/nonexistent/TQPowerMgnt.INI"), pp::FileState::kMissing, "dflt"},
  };
  for (const Row& r : rows) {
    pp::FileState state = pp::FileState::kRead;
    EXPECT_EQ(pp::read_value(r.path, "TQPowerMgnt", "Enabled", "dflt", &state), r.value) << r.name;
    EXPECT_EQ(state, r.state) << r.name;
    EXPECT_EQ(pp::refusal_text(state).empty(), r.state == pp::FileState::kRead || r.state == pp::FileState::kMissing)
        << r.name;
  }
  fs::remove_all(folder);
}

}  // namespace
