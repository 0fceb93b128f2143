#include "platform/eventlog/eventlog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/codepage/codepage.h"
#include "platform/eventlog/eventlog_reader.h"
#include "tests/support/child_process.h"

namespace el = platform::eventlog;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMotorAlarm = 0xC0000140;
constexpr uint32_t kNotConnected = 0xC000006B;
constexpr uint32_t kDualTimeout = 0x40000146;

constexpr el::Message kScannerMessages[] = {
    {kNotConnected, "%2 may not connected to %1.\r\n",
     "%1に%2が接続されていない可能性があります。%n確認してください。\r\n"},
    {kMotorAlarm, "Motor Alarm occurred on %2 connected to %1.\r\n",
     "%1に接続された%2でモーター異常が発生しました。\r\n"},
    {kDualTimeout, "Dual bar-code time out Error occurred on %2 connected to %1.\r\n", ""},
};

// Points OPOS_EVENTLOG at a fresh file and sets the ANSI code page for one test.
class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "opos-eventlog-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    log_ = folder_ + "/events.jsonl";
    setenv("OPOS_EVENTLOG", log_.c_str(), 1);
    use_code_page("1252");
    el::register_message_table("TqScanSO", kScannerMessages);
    ASSERT_EQ(source_.register_source("TqScanSO"), 0u);
  }
  void TearDown() override {
    el::unregister_message_table("TqScanSO");
    unsetenv("OPOS_EVENTLOG");
    unsetenv("OPOS_CODEPAGE");
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  static void use_code_page(const char* page) { setenv("OPOS_CODEPAGE", page, 1); }

  el::LogContents contents() const { return el::read_log(log_); }

  el::Entry only_entry() const {
    const auto log = contents();
    EXPECT_EQ(log.bad_lines, 0u);
    EXPECT_EQ(log.entries.size(), 1u);
    return log.entries.empty() ? el::Entry{} : log.entries.front();
  }

  std::string folder_;
  std::string log_;
  el::EventSource source_;
};

std::string ansi(const std::u16string& text) { return platform::codepage::from_utf16(text).bytes; }

}  // namespace

TEST_F(EventLogTest, ReportComesOutInEnglishWithItsStringsInPlace) {
  const el::Report report{
      el::EventType::error, 0, kMotorAlarm, {"COM4", "Scanner1Table Top Scanner"}, std::string("\x05\x00\x00\x00", 4)};
  ASSERT_EQ(source_.report(report), 0u);

  const el::Entry e = only_entry();
  EXPECT_EQ(e.source, "TqScanSO");
  EXPECT_EQ(e.type, 1);
  EXPECT_EQ(e.category, 0);
  EXPECT_EQ(e.id, 0xC0000140u);
  EXPECT_EQ(e.pid, getpid());
  EXPECT_EQ(e.message, "Motor Alarm occurred on Scanner1Table Top Scanner connected to COM4.\r\n");
  EXPECT_EQ(e.strings, (std::vector<std::string>{"COM4", "Scanner1Table Top Scanner"}));
  EXPECT_EQ(e.data, std::string("\x05\x00\x00\x00", 4));
  std::ifstream raw(log_);
  std::string line;
  std::getline(raw, line);
  EXPECT_NE(line.find("\"id\":3221225792"), std::string::npos) << line;
  EXPECT_NE(line.find("\"data\":\"05000000\""), std::string::npos) << line;
}

TEST_F(EventLogTest, ReportComesOutInJapaneseUnderCodePage932) {
  use_code_page("932");
  // The device objects hold their texts in the ANSI code page: here Shift-JIS.
  const std::string description = "Scanner1" + ansi(u"卓上スキャナ");
  ASSERT_EQ(description.size(), 8u + 12u);
  ASSERT_EQ(source_.report({el::EventType::error, 0, kNotConnected, {"COM4", description}, {}}), 0u);

  const el::Entry e = only_entry();
  EXPECT_EQ(e.message, "COM4にScanner1卓上スキャナが接続されていない可能性があります。\r\n確認してください。\r\n");
  EXPECT_EQ(e.strings, (std::vector<std::string>{"COM4", "Scanner1卓上スキャナ"}));
  EXPECT_EQ(e.data, "");
}

TEST_F(EventLogTest, LanguageFollowsTheCodePageOfEachReport) {
  struct Case {
    const char* page;
    uint32_t id;
    std::string message;
  };
  const Case cases[] = {
      {"1252", kMotorAlarm, "Motor Alarm occurred on Dev connected to COM1.\r\n"},
      {"932", kMotorAlarm, "COM1に接続されたDevでモーター異常が発生しました。\r\n"},
      {"949", kMotorAlarm, "Motor Alarm occurred on Dev connected to COM1.\r\n"},
      {"932", kDualTimeout, "Dual bar-code time out Error occurred on Dev connected to COM1.\r\n"},  // no Japanese text
  };
  for (const auto& c : cases) {
    use_code_page(c.page);
    ASSERT_EQ(source_.report({el::EventType::warning, 3, c.id, {"COM1", "Dev"}, {}}), 0u);
  }
  const auto log = contents();
  ASSERT_EQ(log.entries.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(log.entries[i].message, cases[i].message) << cases[i].page;
    EXPECT_EQ(log.entries[i].type, 2);
    EXPECT_EQ(log.entries[i].category, 3);
  }
  EXPECT_EQ(el::language_for(932), el::kLanguageJapanese);
  EXPECT_EQ(el::language_for(1252), el::kLanguageEnglish);
}

TEST(EventLogFormat, InsertionStringsAndEscapes) {
  const std::vector<std::string> ten{"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10"};
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> strings;
    std::string expected;
  };
  const Case cases[] = {
      {"two strings", "%2 on %1", {"COM4", "Scanner"}, "Scanner on COM4"},
      {"two-digit index", "%10|%1", ten, "s10|s1"},
      {"at most two digits", "%100", ten, "s100"},
      {"line break", "one%ntwo", {}, "one\r\ntwo"},
      {"percent sign", "100%% sure", {}, "100% sure"},
      {"missing string stays", "%1 and %3", {"a", "b"}, "a and %3"},
      {"inserted text is not expanded again", "[%1]", {"%2%n%%", "X"}, "[%2%n%%]"},
      {"lone percent at the end", "50%", {}, "50%"},
      {"other character after percent", "%x %", {}, "%x %"},
      {"empty string", "<%1>", {""}, "<>"},
  };
  for (const auto& c : cases) EXPECT_EQ(el::insert_strings(c.text, c.strings), c.expected) << c.name;
}

TEST_F(EventLogTest, SourceNamesCompareWithoutCase) {
  static constexpr el::Message kDrawer[] = {{0xC0000065, "Drawer on %1 is open.\r\n", ""}};
  el::MessageTableRegistration registration("TqCDrwSO", kDrawer);
  el::EventSource upper;
  ASSERT_EQ(upper.register_source("TqCDRWSO"), 0u);
  ASSERT_EQ(upper.report({el::EventType::information, 0, 0xC0000065, {"COM2"}, {}}), 0u);
  const el::Entry e = only_entry();
  EXPECT_EQ(e.source, "TqCDRWSO");
  EXPECT_EQ(e.type, 4);
  EXPECT_EQ(e.message, "Drawer on COM2 is open.\r\n");
}

TEST_F(EventLogTest, ATableGoesAwayWithItsModule) {
  static constexpr el::Message kTable[] = {{1, "known %1", ""}};
  {
    el::MessageTableRegistration registration("TqGoneSO", kTable);
    EXPECT_EQ(el::format_message("tqgoneso", 1, el::kLanguageEnglish, {"x"}), "known x");
  }
  EXPECT_EQ(el::format_message("TqGoneSO", 1, el::kLanguageEnglish, {"x"}),
            "The description for event 0x00000001 of source TqGoneSO cannot be found. Insertion strings: [x]");
}

TEST_F(EventLogTest, UnknownIdentifierNamesItAndKeepsTheStrings) {
  ASSERT_EQ(source_.report({el::EventType::error, 0, 0xC000FFFF, {"COM4", "Dev"}, {}}), 0u);
  const el::Entry e = only_entry();
  EXPECT_EQ(e.message,
            "The description for event 0xC000FFFF of source TqScanSO cannot be found. Insertion strings: [COM4] [Dev]");
  EXPECT_EQ(e.strings, (std::vector<std::string>{"COM4", "Dev"}));
}

TEST_F(EventLogTest, NoInsertionStringCanBreakALineOrTheFile) {
  const std::vector<std::string> hostile{
      "quote \" and backslash \\",
      "line\nbreak\r\n{\"source\":\"forged\",\"type\":1,\"id\":1,\"message\":\"x\"}",
      std::string("nul \0 and \x01\x1f\x7f", 13),
      "tab\there",
      "\\u0022 written out",
  };
  ASSERT_EQ(source_.report({el::EventType::error, 0, kMotorAlarm, hostile, {}}), 0u);
  static constexpr el::Message kBroken[] = {{7, "bad \xFF\xFE utf-8 %1", ""}};
  el::MessageTableRegistration registration("TqBadSO", kBroken);
  el::EventSource broken;
  ASSERT_EQ(broken.register_source("TqBadSO"), 0u);
  ASSERT_EQ(broken.report({el::EventType::error, 0, 7, {"x"}, {}}), 0u);

  std::ifstream raw(log_);
  std::stringstream whole;
  whole << raw.rdbuf();
  const std::string text = whole.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;

  const auto log = contents();
  EXPECT_EQ(log.bad_lines, 0u);
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].strings, hostile);
  EXPECT_EQ(log.entries[0].source, "TqScanSO");
  EXPECT_EQ(log.entries[0].message, "Motor Alarm occurred on " + hostile[1] + " connected to " + hostile[0] + ".\r\n");
  EXPECT_EQ(log.entries[1].message, "bad \xEF\xBF\xBD\xEF\xBF\xBD utf-8 x");
}

TEST_F(EventLogTest, RawDataKeepsEveryByte) {
  std::string data;
  for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
  ASSERT_EQ(source_.report({el::EventType::error, 0, kMotorAlarm, {}, data}), 0u);
  const el::Entry e = only_entry();
  EXPECT_EQ(e.data, data);
  EXPECT_EQ(e.message, "Motor Alarm occurred on %2 connected to %1.\r\n");
  EXPECT_TRUE(e.strings.empty());
}

TEST_F(EventLogTest, TimeComesFromTheInstalledClock) {
  setenv("TZ", "UTC", 1);
  tzset();
  const auto start = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours(5) +
                     std::chrono::minutes(6) + std::chrono::seconds(7);
  platform::clock::ScaledClock fixed(1.0, 0, start);
  platform::clock::set_clock(&fixed);
  const uint32_t rc = source_.report({el::EventType::error, 0, kMotorAlarm, {"COM4", "Dev"}, {}});
  platform::clock::set_clock(nullptr);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(only_entry().time.substr(0, 20), "2026-03-04T05:06:07.");
}

struct ErrorCase {
  const char* name;
  std::optional<std::string> log_path;  // relative to the test's folder; nullopt: no file
  bool registered;
  uint16_t type;
  uint32_t error;
};

TEST_F(EventLogTest, FailuresAreReportedWithTheSystemsNumbers) {
  el::EventSource unnamed;
  EXPECT_EQ(unnamed.register_source(""), el::kErrorInvalidParameter);
  EXPECT_FALSE(unnamed.registered());

  const ErrorCase cases[] = {
      {"not registered", "events.jsonl", false, 1, el::kErrorInvalidHandle},
      {"type outside error, warning, information", "events.jsonl", true, 3, el::kErrorInvalidParameter},
      {"audit type", "events.jsonl", true, 8, el::kErrorInvalidParameter},
      {"folder of the file missing", "missing/events.jsonl", true, 1, el::kErrorPathNotFound},
      {"file is a folder", ".", true, 1, el::kErrorAccessDenied},
      {"no file configured", std::nullopt, true, 1, 0},
  };
  for (const auto& c : cases) {
    if (c.log_path) {
      setenv("OPOS_EVENTLOG", (folder_ + "/" + *c.log_path).c_str(), 1);
    } else {
      unsetenv("OPOS_EVENTLOG");
    }
    el::EventSource s;
    if (c.registered) {
      ASSERT_EQ(s.register_source("TqScanSO"), 0u);
    }
    const el::Report report{static_cast<el::EventType>(c.type), 0, kMotorAlarm, {"COM4"}, {}};
    EXPECT_EQ(s.report(report), c.error) << c.name;
  }
  EXPECT_FALSE(fs::exists(log_)) << "no failing report wrote an entry";
  source_.deregister();
  EXPECT_EQ(source_.report({el::EventType::error, 0, kMotorAlarm, {}, {}}), el::kErrorInvalidHandle);
}

TEST(EventLogReader, RejectsWhatIsNotAnEntry) {
  const char* good = R"({"time":"t","pid":1,"source":"S","type":1,"category":0,"id":4294967295,)"
                     R"("message":"m\u00e9\ud83d\ude00","strings":["a"],"data":"ff00"})";
  const auto e = el::parse_entry(good);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, 0xFFFFFFFFu);
  EXPECT_EQ(e->message, "m\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(e->data, std::string("\xFF\x00", 2));

  const char* bad[] = {
      "",
      R"({"source":"S","type":1,"id":1})",                                  // no message
      R"({"source":"S","type":1,"id":4294967296,"message":"m"})",           // id too large
      R"({"source":"S","type":1,"id":1,"message":"m","data":"f"})",         // odd hex
      "{\"source\":\"S\",\"type\":1,\"id\":1,\"message\":\"raw\nbreak\"}",  // unescaped control
      R"({"source":"S","type":1,"id":1,"message":"m"} trailing)",
      R"({"source":"S","type":1,"id":1,"message":"m")",
  };
  for (const char* line : bad) EXPECT_FALSE(el::parse_entry(line)) << line;
}

// Writes `count` entries with a long insertion string tagged with `tag`.
OPOS_CHILD_ROLE(eventlog_writer) {
  if (args.size() != 2) return 2;
  el::EventSource source;
  if (source.register_source("TqConcurrentSO") != 0) return 3;
  const std::string tag = args[0];
  const int count = std::stoi(args[1]);
  const std::string filler(4000, tag[0]);
  for (int i = 0; i < count; ++i) {
    if (source.report({el::EventType::information, 0, 0x400003EB, {tag, std::to_string(i), filler}, {}}) != 0) return 4;
  }
  return 0;
}

TEST_F(EventLogTest, ProcessesWritingAtOnceNeverMixTheirLines) {
  constexpr int kPerChild = 300;
  std::vector<opos::test::Child> children;
  for (const char* tag : {"a", "b", "c"}) {
    children.push_back(opos::test::Child::spawn("eventlog_writer", {tag, std::to_string(kPerChild)}));
  }
  for (auto& child : children) EXPECT_EQ(child.wait(), 0);

  const auto log = contents();
  EXPECT_EQ(log.bad_lines, 0u);
  ASSERT_EQ(log.entries.size(), 3u * kPerChild);
  std::map<std::string, int> next;  // each writer's entries arrive whole and in order
  for (const auto& e : log.entries) {
    ASSERT_EQ(e.strings.size(), 3u);
    const std::string& tag = e.strings[0];
    EXPECT_EQ(e.strings[1], std::to_string(next[tag]++));
    EXPECT_EQ(e.strings[2], std::string(4000, tag[0]));
  }
  EXPECT_EQ(next, (std::map<std::string, int>{{"a", kPerChild}, {"b", kPerChild}, {"c", kPerChild}}));
}
