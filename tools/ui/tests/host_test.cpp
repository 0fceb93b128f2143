// The scripted host: answers in the script's order, what it records, how the test host fails a
// test on a dialog the script did not expect, and its timers.
#include "tools/ui/host.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/ui/form.h"
#include "tools/ui/testing/test_host.h"

namespace {

using namespace std::chrono_literals;
using opos::ui::Answer;
using opos::ui::Asked;
using opos::ui::Buttons;
using opos::ui::Form;
using opos::ui::ScriptedHost;
using opos::ui::testing::TestHost;

TEST(ScriptedHost, AnswersInTheScriptsOrderAndRecordsWhatWasAsked) {
  ScriptedHost host;
  std::vector<std::string> unexpected;
  host.set_on_unexpected([&](const std::string& w) { unexpected.push_back(w); });
  host.ExpectInput("Input Timeout Value", "250")
      .ExpectMessage("Sure?", "Title", Answer::kYes)
      .ExpectOpenFile("Open TQ-VFD Font File", "/tmp/font.bin");
  EXPECT_EQ(host.InputBox("Input Timeout Value", "ClaimDevice Timeout", "0"), "250");
  EXPECT_EQ(host.MessageBox("Sure?", "Title", Buttons::kYesNo), Answer::kYes);
  EXPECT_EQ(host.OpenFile("Open TQ-VFD Font File", "Fonts (*.bin)", "C:"), "/tmp/font.bin");
  EXPECT_TRUE(unexpected.empty());
  EXPECT_TRUE(host.pending().empty());
  ASSERT_EQ(host.asked().size(), 3u);
  EXPECT_EQ(host.asked()[0].caption, "ClaimDevice Timeout");
  EXPECT_EQ(host.asked()[0].default_text, "0");
  EXPECT_EQ(host.asked()[1].buttons, Buttons::kYesNo);
  EXPECT_EQ(host.asked()[2].kind, Asked::Kind::kOpenFile);
}

TEST(ScriptedHost, AnUnexpectedDialogIsReportedAndAnsweredAsCancelled) {
  ScriptedHost host;
  std::vector<std::string> unexpected;
  host.set_on_unexpected([&](const std::string& w) { unexpected.push_back(w); });
  host.ExpectMessage("REG_ERR: 0x16", "DKL OPOS Install");
  EXPECT_EQ(host.InputBox("Enter Text: ", "", "x"), "");
  EXPECT_EQ(host.MessageBox("REG_ERR: 0x16", "Other caption"), Answer::kOk);
  EXPECT_EQ(host.MessageBox("Delete?", "", Buttons::kYesNo), Answer::kNo);
  ASSERT_EQ(unexpected.size(), 3u);
  EXPECT_EQ(unexpected[0],
            "unexpected input box \"Enter Text: \"; the script expected message box \"REG_ERR: 0x16\" "
            "(\"DKL OPOS Install\")");
  EXPECT_EQ(host.pending().size(), 1u);  // still to come
}

TEST(TestHost, FailsTheTestOnAnUnexpectedDialog) {
  EXPECT_NONFATAL_FAILURE(
      {
        TestHost host;
        host.MessageBox("Surprise", "Caption");
      },
      "unexpected message box \"Surprise\"");
}

TEST(TestHost, FailsTheTestOnAnExpectedDialogThatNeverCame) {
  EXPECT_NONFATAL_FAILURE(
      {
        TestHost host;
        host.ExpectMessage("Never", "");
      },
      "expected message box \"Never\", which never came");
}

TEST(ScriptedHost, AModalFormLoadsRunsItsDriverAndClosesWithItsResult) {
  struct About : Form {
    About() : Form("About", 100, 60) { Add("1", opos::ui::Kind::kButton, "OK", {10, 10, 60, 24}); }
    void Load() override { ++loads; }
    int loads = 0;
  } about;
  about.OnClick("1", [&] { about.Close(Form::kOk); });
  TestHost host;
  host.ExpectModal("About", [](Form& f) { f.Click("1"); }).ExpectModal("About", [](Form&) {});
  EXPECT_EQ(host.ShowModal(about), Form::kOk);
  EXPECT_EQ(host.ShowModal(about), Form::kCancel);  // left open: closed with Cancel
  EXPECT_EQ(about.loads, 2);
}

TEST(ScriptedHost, TimersTickOnTheHostsClockInOrder) {
  ScriptedHost host;
  std::vector<std::string> ticks;
  opos::ui::TimerId fast = 0;
  int fast_ticks = 0;
  fast = host.StartTimer(100ms, [&] {
    ticks.push_back("fast");
    if (++fast_ticks == 4) host.StopTimer(fast);  // a tick may stop its own timer
  });
  host.StartTimer(250ms, [&] { ticks.push_back("slow"); });
  host.Advance(99ms);
  EXPECT_TRUE(ticks.empty());
  host.Advance(401ms);
  EXPECT_EQ(ticks, (std::vector<std::string>{"fast", "fast", "slow", "fast", "fast", "slow"}));
  EXPECT_EQ(host.running_timers(), 1u);
}

TEST(ScriptedHost, DoEventsRunsItsHook) {
  ScriptedHost host;
  int runs = 0;
  host.set_on_do_events([&] { ++runs; });
  host.DoEvents();
  host.DoEvents();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(host.do_events_calls(), 2);
}

}  // namespace

TEST(ScriptedHost, WaitRecordsTheWaitAndMovesItsClockOn) {
  ScriptedHost host;
  int ticks = 0;
  host.StartTimer(400ms, [&] { ++ticks; });
  host.Wait(1000ms);
  host.Wait(0ms);
  EXPECT_EQ(host.waits(), (std::vector<std::chrono::milliseconds>{1000ms, 0ms}));
  EXPECT_EQ(host.now(), 1000ms);
  EXPECT_EQ(ticks, 2) << "the ticks that fell due come afterwards";
}
