// The handler kit on a small tester of the test's own, through co/ against the scripted Service
// Object: the texts each pattern writes, the prompts and their refusals, the picker's answers,
// the loop count, Exit, the log box; and where the declaration's placing puts the controls.
#include "tools/testers/common/tester.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "co/line_display.h"
#include "co/testing/scripted_service_object.h"
#include "opos/opos.h"
#include "platform/registry/temp_registry.h"
#include "tools/ui/testing/test_host.h"

namespace {

using opos::testers::Ask;
using opos::testers::Button;
using opos::testers::Tester;
using opos::ui::Form;
using opos::ui::testing::TestHost;

opos::testers::Layout SmallLayout() {
  using namespace opos::testers;
  return Layout{{Column{"lblMethods", "Methods", {Button("Open", "Open "), Button("Exit", "Exit")}},
                 Column{"lblProps", "Properties", {Button("Flip", "Flip"), Beside(TextBox("txtBeside", "0", 40))}},
                 Column{"lblMore", "More", {Button("Get", "Get")}, true}},
                {{Label("lblStatus", "Status"), TextBox("txtStatus", "", 200), TextBox("txtRc", "", 40),
                  TextBox("txtRcx", "", 40)},
                 {LogBox("txtLog", 300, 3)}}};
}

class Small : public Tester {
 public:
  explicit Small(opos::ui::Host& host)
      : Tester(host, {"SmallTester", "Small Tester", "LineDisplay", "DefaultLineDisplay"}, SmallLayout(),
               {"txtStatus", "txtRc", "txtRcx"}) {}
  opos::co::LineDisplay ld;
};

class TesterTest : public ::testing::Test {
 protected:
  // Every test starts from a fresh script of its own device.
  static opos::co::testing::ScriptedDevice& FreshDevice() {
    opos::co::testing::scripted_devices().reset();
    return opos::co::testing::install_scripted("LineDisplay", "DefaultLineDisplay");
  }
  platform::registry::TempRegistry registry_;
  TestHost host_;
  Small t_{host_};
  opos::co::testing::ScriptedDevice& so_ = FreshDevice();
};

TEST_F(TesterTest, ReportShowsTheOkOrFailureTextAndTheResultPair) {
  ASSERT_EQ(t_.ld.Open("DefaultLineDisplay"), 0);
  so_.set_result("ClaimDevice", opos::kTimeout);
  so_.set_number(opos::pidx::ResultCodeExtended, 40000);
  t_.Report(t_.ld, t_.ld.ClaimDevice(0), "Claim OK", "Claim Failed: ");
  EXPECT_EQ(t_.StatusText(), "Claim Failed: 112");
  EXPECT_EQ(t_["txtRc"].text(), "112");
  EXPECT_EQ(t_["txtRcx"].text(), "40000");
  so_.set_result("ClaimDevice", 0);
  t_.Report(t_.ld, t_.ld.ClaimDevice(0), "Claim OK", "Claim Failed: ");
  EXPECT_EQ(t_.StatusText(), "Claim OK");
  EXPECT_EQ(t_["txtRc"].text(), "0");
}

// ResultCode is read first, then ResultCodeExtended, by every pattern that shows the pair.
TEST_F(TesterTest, TheResultPairIsReadResultCodeFirst) {
  ASSERT_EQ(t_.ld.Open("DefaultLineDisplay"), 0);
  const std::vector<int32_t> pair = {opos::pidx::ResultCode, opos::pidx::ResultCodeExtended};
  so_.clear_calls();
  t_.ShowResult(t_.ld);
  EXPECT_EQ(so_.number_reads(), pair);
  so_.clear_calls();
  t_.Report(t_.ld, 0, "OK", "Failed: ");
  EXPECT_EQ(so_.number_reads(), pair);
}

TEST_F(TesterTest, FlipAndSetShowWhatTheControlReadsBack) {
  ASSERT_EQ(t_.ld.Open("DefaultLineDisplay"), 0);
  t_.Flip(
      t_.ld, [&] { return t_.ld.FreezeEvents(); }, [&](bool on) { t_.ld.SetFreezeEvents(on); });
  EXPECT_EQ(t_.StatusText(), "True");
  so_.refuse_number(opos::pidx::FreezeEvents, opos::kIllegal);
  t_.Flip(
      t_.ld, [&] { return t_.ld.FreezeEvents(); }, [&](bool on) { t_.ld.SetFreezeEvents(on); });
  EXPECT_EQ(t_.StatusText(), "True") << "the refused write leaves the value the control reports";
  EXPECT_EQ(t_["txtRc"].text(), "106");
  t_.SetAndShow(
      t_.ld, [&] { t_.ld.SetMarqueeType(4); }, [&] { return std::to_string(t_.ld.MarqueeType()); });
  EXPECT_EQ(t_.StatusText(), "4");
}

TEST_F(TesterTest, AskNumberAsksAgainUntilAcceptedAndEndsOverANonNumber) {
  const Ask ask{"Enter Loop Count (1-999)", "1", ""};
  host_.ExpectInput(ask.prompt, "1000").ExpectInput(ask.prompt, " 5 ");
  EXPECT_EQ(t_.AskNumber(ask, [](int32_t n) { return n < 1000; }), 5);
  host_.ExpectInput(ask.prompt, "five");
  EXPECT_EQ(t_.AskNumber(ask, [](int32_t) { return true; }), std::nullopt);
  host_.ExpectInput(ask.prompt, "");  // Cancel
  EXPECT_EQ(t_.AskNumber(ask, [](int32_t) { return true; }), std::nullopt);
  host_.ExpectInput(ask.prompt, "9999999999").ExpectMessage("9999999999 is not a valid number", "SmallTester");
  EXPECT_EQ(t_.AskNumber(ask, [](int32_t) { return true; }), std::nullopt);
}

TEST_F(TesterTest, PromptNumberClearsTheStatusOnAnEmptyAnswerAndRefusesANonNumber) {
  const Ask ask{"Input Timeout Value", "0", "ClaimDevice Timeout"};
  t_.Status("before");
  host_.ExpectInput(ask.prompt, "");
  EXPECT_EQ(t_.PromptNumber(ask), std::nullopt);
  EXPECT_EQ(t_.StatusText(), "");
  t_.Status("before");
  host_.ExpectInput(ask.prompt, "x").ExpectMessage("x is not a valid number", "SmallTester");
  EXPECT_EQ(t_.PromptNumber(ask), std::nullopt);
  EXPECT_EQ(t_.StatusText(), "before");
  host_.ExpectInput(ask.prompt, "x");
  EXPECT_EQ(t_.PromptNumber(ask, opos::testers::LeadingNumber), 0) << "by the leading-number rule x counts as 0";
  host_.ExpectInput(ask.prompt, "2.5");
  EXPECT_EQ(t_.PromptNumber(ask), 2);
  ASSERT_FALSE(host_.asked().empty());
  EXPECT_EQ(host_.asked().back().caption, "ClaimDevice Timeout");
  EXPECT_EQ(host_.asked().back().default_text, "0");
}

TEST_F(TesterTest, TheLoopCountComesFromTheStatusBox) {
  struct Row {
    const char* status;
    std::optional<int32_t> count;
    bool refused;
  };
  for (const Row& r :
       {Row{"", 2, false}, Row{"3", 3, false}, Row{"0", 0, false}, Row{"-1", -1, false}, Row{"abc", 0, false},
        Row{"Open MSR OK", 0, false}, Row{"2.5", 2, false}, Row{"40000", std::nullopt, true}}) {
    SCOPED_TRACE(r.status);
    t_.Status(r.status);
    if (r.refused) host_.ExpectMessage(std::string(r.status) + " is not a valid number", "SmallTester");
    EXPECT_EQ(t_.LoopCount(), r.count);
    host_.VerifyDone();
  }
}

TEST_F(TesterTest, PickDeviceStopsOnCancelAndTakesTheDefaultForAnEmptyPick) {
  host_.ExpectModal("Open Device", [](Form& f) { f.Click("cmdCancel"); });
  EXPECT_EQ(t_.PickDevice(), std::nullopt);
  host_.ExpectModal("Open Device", [](Form& f) {
    f.Type("lstDevs", "");
    f.Click("cmdOK");
  });
  EXPECT_EQ(t_.PickDevice(), "DefaultLineDisplay");
  host_.ExpectModal("Open Device", [](Form& f) { f.Click("cmdOK"); });
  EXPECT_EQ(t_.PickDevice(), "DefaultLineDisplay");
}

TEST_F(TesterTest, ExitEndsWithoutClosingTheDevice) {
  ASSERT_EQ(t_.ld.Open("DefaultLineDisplay"), 0);
  so_.clear_calls();
  bool ended = false;
  t_.SetExitAction([&] { ended = true; });
  t_.Exit();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(t_.exit_asked());
  EXPECT_TRUE(so_.calls().empty());
  EXPECT_TRUE(so_.is_open());
  Small plain(host_);
  plain.Exit();
  EXPECT_TRUE(plain.closed()) << "without an exit action the form closes";
}

TEST_F(TesterTest, TheLogBoxAppendsLines) {
  t_.AppendLine("txtLog", "first");
  t_.AppendLine("txtLog", "second");
  EXPECT_EQ(t_["txtLog"].text(), "first\r\nsecond\r\n") << "every line ends with CR LF, the last one too";
  EXPECT_TRUE(t_["txtLog"].keeps_end_in_view());
}

TEST_F(TesterTest, TheDeclarationIsPlacedInColumnsAndRows) {
  const opos::ui::Rect open = t_["Open"].rect(), exit = t_["Exit"].rect(), flip = t_["Flip"].rect(),
                       beside = t_["txtBeside"].rect(), get = t_["Get"].rect(), status = t_["txtStatus"].rect(),
                       heading = t_["lblMethods"].rect();
  EXPECT_EQ(t_["lblMethods"].text(), "Methods");
  EXPECT_LT(heading.y, open.y);
  EXPECT_EQ(open.x, exit.x);
  EXPECT_LT(open.y, exit.y);
  EXPECT_GT(flip.x, open.x + open.width) << "the next column stands beside";
  EXPECT_EQ(beside.y, flip.y) << "a control beside the one before shares its line";
  EXPECT_GT(beside.x, flip.x);
  EXPECT_EQ(beside.width, 40);
  EXPECT_EQ(get.x, flip.x) << "a column below the previous one";
  EXPECT_GT(get.y, beside.y);
  EXPECT_GT(status.y, get.y) << "the rows come below every column";
  EXPECT_EQ(t_["lblStatus"].rect().y, status.y);
  EXPECT_LE(status.x + status.width, t_.width());
  EXPECT_LE(t_["txtLog"].rect().y + t_["txtLog"].rect().height, t_.height());
  EXPECT_EQ(t_.caption(), "Small Tester");
}

}  // namespace
