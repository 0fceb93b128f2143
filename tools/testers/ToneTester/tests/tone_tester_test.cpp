// The ToneIndicator tester's model through co/ against the scripted Service Object: Open and the
// form it fills, the method, asking and "Set" buttons with the tester's own failure rule, the
// check boxes, and the event log.
#include "tools/testers/ToneTester/tone_tester.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "opos/opos.h"
#include "opos/tone_indicator.h"
#include "tools/testers/common/testing/tester_world.h"

namespace {

using opos::testers::ToneTester;
using namespace opos::testers::testing;
namespace pidx = opos::pidx;

struct ToneWorld : World<ToneTester> {
  ToneWorld() : World({{"ToneIndicator", ToneTester::kDefaultDevice}}) {}
  void Open(const std::vector<Dialog>& dialogs = {}) {
    host.ExpectModal("Open Device", [](opos::ui::Form& f) {
      f.Type("lstDevs", "");
      f.Click("cmdOK");
    });
    Expect(dialogs);
    tester->Click("CmdOpen");
    so->clear_calls();
  }
  std::string Text(const char* name) { return (*tester)[name].text(); }
  bool Ticked(const char* name) { return (*tester)[name].checked(); }
};

TEST(ToneTester, AFailedOpenEndsTheProgramAfterItsBox) {
  ToneWorld w;
  w.so->set_result("OpenService", opos::kNoService);
  w.Open({Box("Open ToneIndicator Device Failed")});
  w.host.VerifyDone();
  EXPECT_TRUE(w.tester->exit_asked());
  EXPECT_EQ(w.Text("TxtReturnValue"), "104");
  EXPECT_EQ(w.Text("TxtResultCode"), "104");
  EXPECT_EQ(w.Text("TxtTone1Pitch"), "0") << "the form is not filled";
}

TEST(ToneTester, OpenFillsTheFormFromTheControl) {
  ToneWorld w;
  w.so->set_number(pidx::DeviceEnabled, 1);
  w.so->set_number(pidx::tone::CapPitch, 1);
  w.so->set_number(pidx::tone::AsyncMode, 1);
  w.so->set_number(pidx::tone::InterToneWait, 50);
  w.so->set_number(pidx::tone::Tone1Pitch, 440);
  w.so->set_number(pidx::tone::Tone1Duration, 200);
  w.so->set_number(pidx::tone::Tone1Volume, 100);
  w.so->set_number(pidx::tone::Tone2Pitch, 880);
  w.so->set_number(pidx::tone::Tone2Duration, 300);
  w.so->set_number(pidx::tone::Tone2Volume, 90);
  w.Open();
  w.host.VerifyDone();
  EXPECT_FALSE(w.tester->exit_asked());
  EXPECT_EQ(w.Text("TxtReturnValue"), "0");
  EXPECT_FALSE(w.Ticked("ChkClaimed"));
  EXPECT_TRUE(w.Ticked("ChkDeviceEnabled"));
  EXPECT_FALSE(w.Ticked("ChkFreezeEvents"));
  EXPECT_TRUE(w.Ticked("ChkAsyncMode"));
  EXPECT_EQ(w.Text("LblPitch"), "Pitch(True)");
  EXPECT_EQ(w.Text("LblVolume"), "Volume(False)");
  const std::pair<const char*, const char*> boxes[] = {{"TxtInterToneWait", "50"},  {"TxtTone1Pitch", "440"},
                                                       {"TxtTone1Duration", "200"}, {"TxtTone1Volume", "100"},
                                                       {"TxtTone2Pitch", "880"},    {"TxtTone2Duration", "300"},
                                                       {"TxtTone2Volume", "90"},    {"txtSOVersion", "1011000"}};
  for (const auto& [box, text] : boxes) EXPECT_EQ(w.Text(box), text) << box;
}

struct Case {
  const char* name;
  std::function<void(ToneWorld&)> before;
  const char* button;
  std::vector<Dialog> dialogs;
  std::vector<std::string> calls;
  const char* return_value;
  const char* result_code;
};

TEST(ToneTester, Buttons) {
  const Case cases[] = {
      {"ClaimDevice cancelled: nothing called, the boxes kept",
       nullptr,
       "CmdClaimDevice",
       {In("Enter Timeout in mSec", "")},
       {},
       "before",
       "rc"},
      {"ClaimDevice",
       nullptr,
       "CmdClaimDevice",
       {In("Enter Timeout in mSec", "1000")},
       {"ClaimDevice(1000)"},
       "0",
       "0"},
      {"ClaimDevice with a text that is no number: 0",
       nullptr,
       "CmdClaimDevice",
       {In("Enter Timeout in mSec", "x")},
       {"ClaimDevice(0)"},
       "0",
       "0"},
      {"CheckHealth failing",
       [](ToneWorld& w) { w.so->set_result("CheckHealth", opos::kIllegal); },
       "CmdCheckHealth",
       {In("Enter CheckLevel 1:Internal, 2:External, 3:Interactive", "2")},
       {"CheckHealth(2)"},
       "106",
       "106"},
      {"Sound with the boxes' numbers", nullptr, "CmdSound", {}, {"Sound(1, 100)"}, "0", "0"},
      {"Sound: a wait that is no number is the cycles' number",
       [](ToneWorld& w) {
         (*w.tester)["TxtNumberOfCycles"].SetText("3");
         (*w.tester)["TxtInterSoundWait"].SetText("soon");
       },
       "CmdSound",
       {},
       {"Sound(3, 3)"},
       "0",
       "0"},
      {"Sound: cycles that are no number are 0",
       [](ToneWorld& w) { (*w.tester)["TxtNumberOfCycles"].SetText(""); },
       "CmdSound",
       {},
       {"Sound(0, 100)"},
       "0",
       "0"},
      {"SoundImmediate failing",
       [](ToneWorld& w) { w.so->set_result("SoundImmediate", opos::kBusy); },
       "CmdSoundImmediate",
       {},
       {"SoundImmediate()"},
       "113",
       "113"},
      {"ClearOutput", nullptr, "CmdClearOutput", {}, {"ClearOutput()"}, "0", "0"},
      {"Close", nullptr, "CmdClose", {}, {"CloseService()"}, "0", "0"},
      {"CapRetrieveStats", nullptr, "CapRetrieveStats", {}, {}, "False", "0"},
      {"RetrieveStats failing",
       [](ToneWorld& w) { w.so->set_result("RetrieveStatistics", opos::kIllegal); },
       "RetrieveStats",
       {},
       {"RetrieveStatistics(\"\")"},
       "106",
       "106"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToneWorld w;
    w.Open();
    w.tester->Status("before");
    (*w.tester)["TxtResultCode"].SetText("rc");
    if (c.before) c.before(w);
    w.Expect(c.dialogs);
    w.tester->Click(c.button);
    w.host.VerifyDone();
    EXPECT_EQ(w.so->described(), c.calls);
    EXPECT_EQ(w.Text("TxtReturnValue"), c.return_value);
    EXPECT_EQ(w.Text("TxtResultCode"), c.result_code);
  }
}

TEST(ToneTester, ClaimAndReleaseShowClaimed) {
  ToneWorld w;
  w.Open();
  w.Expect({In("Enter Timeout in mSec", "0")});
  w.tester->Click("CmdClaimDevice");
  EXPECT_TRUE(w.Ticked("ChkClaimed"));
  w.tester->Click("CmdReleaseDevice");
  EXPECT_FALSE(w.Ticked("ChkClaimed"));
  w.tester->Click("ChkClaimed");
  EXPECT_FALSE(w.Ticked("ChkClaimed")) << "the box shows Claimed, whatever the click";
  EXPECT_EQ(w.so->described(), (std::vector<std::string>{"ClaimDevice(0)", "ReleaseDevice()"}));
}

TEST(ToneTester, SetButtons) {
  const struct {
    const char* button;
    const char* box;
    int32_t index;
  } sets[] = {
      {"CmdInterToneWait", "TxtInterToneWait", pidx::tone::InterToneWait},
      {"CmdTone1Pitch", "TxtTone1Pitch", pidx::tone::Tone1Pitch},
      {"CmdTone1Duration", "TxtTone1Duration", pidx::tone::Tone1Duration},
      {"CmdTone1Volume", "TxtTone1Volume", pidx::tone::Tone1Volume},
      {"CmdTone2Pitch", "TxtTone2Pitch", pidx::tone::Tone2Pitch},
      {"CmdTone2Duration", "TxtTone2Duration", pidx::tone::Tone2Duration},
      {"CmdTone2Volume", "TxtTone2Volume", pidx::tone::Tone2Volume},
  };
  for (const auto& s : sets) {
    SCOPED_TRACE(s.button);
    ToneWorld w;
    w.Open();
    w.tester->Status("before");
    (*w.tester)[s.box].SetText("750");
    w.tester->Click(s.button);
    EXPECT_EQ(w.Text(s.box), "750");
    EXPECT_EQ(w.Text("TxtReturnValue"), "");
    // An empty box writes 0, and the box shows what the control kept.
    w.so->set_number(s.index, 300);
    w.so->refuse_number(s.index, opos::kIllegal);
    (*w.tester)[s.box].SetText("");
    w.tester->Click(s.button);
    EXPECT_EQ(w.Text(s.box), "300");
    EXPECT_EQ(w.Text("TxtResultCode"), "106");
    // A text that is no number writes 0 as well.
    w.so->refuse_number(s.index, 0);
    (*w.tester)[s.box].SetText("loud");
    w.tester->Click(s.button);
    EXPECT_EQ(w.Text(s.box), "0");
    EXPECT_EQ(w.so->described(), (std::vector<std::string>{Set(s.index, 750), Set(s.index, 0), Set(s.index, 0)}));
  }
}

TEST(ToneTester, CheckBoxesWriteAndReadBack) {
  const struct {
    const char* box;
    int32_t index;
  } boxes[] = {{"ChkDeviceEnabled", pidx::DeviceEnabled},
               {"ChkFreezeEvents", pidx::FreezeEvents},
               {"ChkAsyncMode", pidx::tone::AsyncMode}};
  for (const auto& b : boxes) {
    SCOPED_TRACE(b.box);
    ToneWorld w;
    w.Open();
    w.tester->Status("before");
    w.tester->Click(b.box);
    EXPECT_TRUE(w.Ticked(b.box));
    EXPECT_EQ(w.Text("TxtReturnValue"), "");
    w.so->refuse_number(b.index, opos::kIllegal);
    w.tester->Click(b.box);
    EXPECT_TRUE(w.Ticked(b.box)) << "the refused write leaves it ticked";
    EXPECT_EQ(w.Text("TxtResultCode"), "106");
    EXPECT_EQ(w.so->described(), (std::vector<std::string>{Set(b.index, 1), Set(b.index, 0)}));
  }
}

TEST(ToneTester, EachEventAppendsTwoLines) {
  ToneWorld w;
  w.Open();
  w.so->fire_status_update(2);
  w.so->fire_output_complete(7);
  w.so->fire_error(opos::kExtended, 5, 1, 12);
  w.so->fire_direct_io(3, 4, u"ab");
  ASSERT_TRUE(w.Deliver(*w.so));
  EXPECT_EQ(w.Text("TxtEvent"),
            "StatusUpdateEvent\r\n:Status=2\r\nOutputCompleteEvent\r\n:OutputID=7\r\nErrorEvent :RC=114\r\n"
            "  RCX=5\r\nDirectIOEvent :Number=3\r\n  pData=4  pString=ab\r\n");
  EXPECT_TRUE((*w.tester)["TxtEvent"].keeps_end_in_view());
  const auto replies = w.so->replies();
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[2].response, 12);
  EXPECT_EQ(replies[3].data, 4);
  EXPECT_EQ(replies[3].text, u"ab");
  w.tester->Click("CmdClearEvent");
  EXPECT_EQ(w.Text("TxtEvent"), "");
}

TEST(ToneTester, TheFormAsDeclared) {
  ToneWorld w;
  ToneTester& t = *w.tester;
  EXPECT_EQ(t.caption(), "QRTS OPOS CCO ToneIndicator Tester");
  EXPECT_EQ(t["TxtNumberOfCycles"].text(), "1");
  EXPECT_EQ(t["TxtInterSoundWait"].text(), "100");
  EXPECT_EQ(t["TxtInterToneWait"].text(), "0");
  EXPECT_EQ(t["CmdTone2Volume"].text(), "Set");
  EXPECT_TRUE(t["TxtEvent"].multi_line());
}

}  // namespace
