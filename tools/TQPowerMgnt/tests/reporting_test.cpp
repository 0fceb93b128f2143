// The power manager's reporting: the framed event-log entries and their types, the source's
// registration through SetValue, the time stamp, the trace box that follows DisplayTrace, and
// the numbers of setting texts.
#include "tools/TQPowerMgnt/reporting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"

namespace {

namespace tq = opos::tqpowermgnt;
namespace reg = platform::registry;

class ReportingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
  }
  void TearDown() override { unsetenv("OPOS_EVENTLOG"); }
  std::vector<platform::eventlog::Entry> Entries() const { return platform::eventlog::read_log(log_path_).entries; }

  reg::TempRegistry registry_;
  std::string log_path_;
};

TEST_F(ReportingTest, LogAppEventFramesTheMessageUnderItsType) {
  tq::LogAppEvent("Power Fail", tq::kLogInformation);
  tq::LogAppEvent("Timer Disabled", tq::kLogWarning);
  tq::LogAppEvent("Open Failed Return Code = 109", tq::kLogError);
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 3u);
  struct Row {
    uint32_t id;
    uint16_t type;
    std::string text;
  };
  const Row rows[] = {{1001, 4, "<<<<<<<<<<<<Power Fail>>>>>>>>>>>>"},
                      {1002, 2, "<<<<<<<<<<<<Timer Disabled>>>>>>>>>>>>"},
                      {1003, 1, "<<<<<<<<<<<<Open Failed Return Code = 109>>>>>>>>>>>>"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].source, "TQPowerMgnt");
    EXPECT_EQ(entries[i].id, rows[i].id);
    EXPECT_EQ(entries[i].type, rows[i].type);
    EXPECT_EQ(entries[i].category, 1);
    EXPECT_EQ(entries[i].strings, (std::vector<std::string>{rows[i].text}));
    EXPECT_EQ(entries[i].message, rows[i].text) << "the message shows its insertion string";
  }
}

TEST_F(ReportingTest, SetValueWritesTextWithItsZeroOrADword) {
  tq::SetValue(reg::local_machine(), "SOFTWARE\\Test\\Writer", "Text", 1, "abcdefghijklmnopqrstuvwx");
  tq::SetValue(reg::local_machine(), "SOFTWARE\\Test\\Writer", "Number", 4, "7");
  reg::Opened k = reg::local_machine().open("SOFTWARE\\Test\\Writer", reg::kKeyRead);
  ASSERT_TRUE(k);
  const reg::Value text = k.key.query_value("Text");
  EXPECT_EQ(text.type, reg::kRegSz);
  EXPECT_EQ(text.size, 25u) << "24 characters and the terminating zero";
  const reg::Value number = k.key.query_value("Number");
  EXPECT_EQ(number.type, reg::kRegDword);
  EXPECT_EQ(number.data, std::string("\x07\0\0\0", 4));

  tq::RegisterEventSource("/opt/tq");
  reg::Opened source = reg::local_machine().open(tq::kSourceKey, reg::kKeyRead);
  ASSERT_TRUE(source);
  EXPECT_EQ(source.key.query_value("TypesSupported").data, std::string("\x07\0\0\0", 4));
  EXPECT_EQ(source.key.query_value("EventMessageFile").data, std::string("/opt/tq\\TQPowerMgnt.dll\0", 24));
}

TEST_F(ReportingTest, MyTimeIsMonthDayYearOnA24HourClock) {
  platform::clock::LocalTime t;
  t.year = 2026;
  t.month = 3;
  t.day = 4;
  t.hour = 17;
  t.minute = 5;
  t.second = 9;
  EXPECT_EQ(tq::MyTime(t), "03/04/2026 17:05:09");
}

TEST_F(ReportingTest, TheTraceBoxFollowsDisplayTrace) {
  std::string display = "1.0";
  std::vector<bool> shown;
  tq::TraceBox box([&] { return display; }, [&](bool on) { shown.push_back(on); });
  box.StatusList("Opening Power");
  box.StatusList("Claiming Power");
  ASSERT_EQ(box.Lines().size(), 2u);
  EXPECT_EQ(box.Lines()[0].substr(19), "  - Opening Power");
  EXPECT_EQ(box.Text().substr(box.Text().size() - 16), "Claiming Power\r\n");
  EXPECT_EQ(shown, (std::vector<bool>{true, true}));
  display = "0";
  box.StatusList("dropped");
  EXPECT_TRUE(box.Lines().empty()) << "switched off: emptied and hidden";
  EXPECT_EQ(shown.back(), false);
  display = "1";
  box.StatusList("again");
  EXPECT_EQ(box.Lines().size(), 1u) << "a trace started later begins empty";
  for (std::size_t i = 0; i < tq::TraceBox::kMaxLines + 5; ++i) box.StatusList("line " + std::to_string(i));
  EXPECT_EQ(box.Lines().size(), tq::TraceBox::kMaxLines);
  EXPECT_EQ(box.Lines().back().substr(23), "line " + std::to_string(tq::TraceBox::kMaxLines + 4));
}

TEST(NumericValue, TheNumberATextBeginsWith) {
  struct Row {
    const char* text;
    double value;
  };
  const Row rows[] = {{"2.5", 2.5}, {"1.0", 1},   {"2", 2},   {"abc", 0},  {"", 0},
                      {" 45", 45},  {"12ab", 12}, {"-3", -3}, {"0x10", 0}, {"inf", 0}};
  for (const Row& r : rows) EXPECT_EQ(tq::NumericValue(r.text), r.value) << r.text;
}

}  // namespace
