// The MSR tester's model through co/ against the scripted Service Object: each button as a row of
// what it asks, the calls it makes and what it shows; the events with their track boxes and the
// error response, the hexadecimal view, the loop test and the F2 reporter.
#include "tools/testers/MsrTester/msr_tester.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "co/testing/scripted_service_object.h"
#include "opos/msr.h"
#include "opos/opos.h"
#include "platform/registry/temp_registry.h"
#include "tools/ui/testing/test_host.h"

namespace {

using opos::co::testing::ScriptedDevice;
using opos::testers::MsrTester;
using opos::ui::Form;
using opos::ui::testing::TestHost;
namespace pidx = opos::pidx;

const std::string kOpenService = "OpenService(\"MSR\", \"DefaultMSR\", <object>)";

std::string Set(int32_t index, int32_t value) {
  return "SetPropertyNumber(" + std::to_string(index) + ", " + std::to_string(value) + ")";
}

struct Dialog {
  bool input = true;
  std::string text;
  std::string answer;
};
Dialog In(std::string prompt, std::string answer) { return {true, std::move(prompt), std::move(answer)}; }
Dialog Box(std::string text) { return {false, std::move(text), {}}; }

struct World {
  World() {
    opos::co::testing::scripted_devices().reset();
    so = &opos::co::testing::install_scripted("MSR", MsrTester::kDefaultDevice);
    tester = std::make_unique<MsrTester>(host);
  }
  ~World() { opos::co::testing::scripted_devices().reset(); }
  void Open() {
    ASSERT_EQ(tester->msr().Open(MsrTester::kDefaultDevice), opos::kSuccess);
    so->clear_calls();
  }
  void Expect(const std::vector<Dialog>& dialogs) {
    for (const Dialog& d : dialogs) {
      if (d.input)
        host.ExpectInput(d.text, d.answer);
      else
        host.ExpectMessage(d.text, MsrTester::kProgram);
    }
  }
  std::string Box(const char* name) const { return (*tester)[name].text(); }
  std::string Status() const { return tester->StatusText(); }
  void Deliver() { ASSERT_TRUE(opos::co::testing::pump_until_delivered(*so)); }
  platform::registry::TempRegistry registry;
  TestHost host;
  ScriptedDevice* so = nullptr;
  std::unique_ptr<MsrTester> tester;
};

// Rows leave out what they do not look at (the last check).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct Case {
  const char* name;
  bool open;
  std::function<void(World&)> before;
  const char* button;
  std::vector<Dialog> dialogs;
  std::vector<std::string> calls;
  const char* status;  // nullptr: not looked at
  std::function<void(World&)> after;
};

void RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  World w;
  if (c.open) w.Open();
  w.tester->Status("before");
  if (c.before) c.before(w);
  w.Expect(c.dialogs);
  w.tester->Click(c.button);
  w.host.VerifyDone();
  EXPECT_EQ(w.so->described(), c.calls);
  if (c.status) {
    EXPECT_EQ(w.Status(), c.status);
  }
  if (c.after) c.after(w);
}

void Result(World& w, const char* rc, const char* rcx) {
  EXPECT_EQ(w.Box("txtResult"), rc);
  EXPECT_EQ(w.Box("txtResultEx"), rcx);
}

TEST(MsrTester, MemberButtons) {
  const Case cases[] = {
      {"Claimed on a claimed device shows -1",
       true,
       [](World& w) { w.so->set_number(pidx::Claimed, 1); },
       "Claimed",
       {},
       {},
       "-1"},
      {"Claimed on an unclaimed device shows 0", true, nullptr, "Claimed", {}, {}, "0"},
      {"CapJISOne has no \"=\"",
       true,
       [](World& w) { w.so->set_number(pidx::msr::CapJISOne, 1); },
       "CapJISOne",
       {},
       {},
       "CapJIS1True"},
      {"CapJISOne false", true, nullptr, "CapJISOne", {}, {}, "CapJIS1False"},
      {"CapISO", true, [](World& w) { w.so->set_number(pidx::msr::CapISO, 1); }, "CapISO", {}, {}, "CapISO=True"},
      {"CapJISTwo", true, nullptr, "CapJISTwo", {}, {}, "CapJIS2=False"},
      {"ResultCodeEx shows the whole 32 bits",
       true,
       [](World& w) { w.so->set_number(pidx::ResultCodeExtended, 0xCB0000); },
       "ResultCodeEx",
       {},
       {},
       "13303808"},
      {"GetTracksToRead",
       true,
       [](World& w) { w.so->set_number(pidx::msr::TracksToRead, 3); },
       "GetTracksToRead",
       {},
       {},
       "Tracks=3"},
      {"Get ErrRepType: 0 is the card", true, nullptr, "cmdGetErrRepType", {}, {}, "MSR_ERT_CARD"},
      {"Get ErrRepType: else the track",
       true,
       [](World& w) { w.so->set_number(pidx::msr::ErrorReportingType, 1); },
       "cmdGetErrRepType",
       {},
       {},
       "MSR_ERT_TRACK"},
      {"Set ErrRepType from 0 writes 1",
       true,
       nullptr,
       "cmdSetErrRepType",
       {},
       {Set(pidx::msr::ErrorReportingType, 1)},
       "MSR_ERT_TRACK"},
      {"Set ErrRepType from 1 writes 0, named without reading it back",
       true,
       [](World& w) {
         w.so->set_number(pidx::msr::ErrorReportingType, 1);
         w.so->refuse_number(pidx::msr::ErrorReportingType, opos::kIllegal);
       },
       "cmdSetErrRepType",
       {},
       {Set(pidx::msr::ErrorReportingType, 0)},
       "MSR_ERT_CARD",
       [](World& w) { Result(w, "106", "0"); }},
      {"ClaimDevice with its default",
       true,
       nullptr,
       "ClaimDevice",
       {In("Input Timeout Value", "0")},
       {"ClaimDevice(0)"},
       "ClaimDevice MSR OK"},
      {"ClaimDevice cancelled empties the status",
       true,
       nullptr,
       "ClaimDevice",
       {In("Input Timeout Value", "")},
       {},
       ""},
      {"ClaimDevice refuses a text",
       true,
       nullptr,
       "ClaimDevice",
       {In("Input Timeout Value", "abc"), Box("abc is not a valid number")},
       {},
       "before"},
      {"CheckHealth level 2",
       true,
       nullptr,
       "CheckHealth",
       {In("Input Level (Internal:1, External:2, Interactive:3)", "2")},
       {"CheckHealth(2)"},
       "CheckH Level-2:OK"},
      {"CheckHealth level 2 failing",
       true,
       [](World& w) { w.so->set_result("CheckHealth", opos::kIllegal); },
       "CheckHealth",
       {In("Input Level (Internal:1, External:2, Interactive:3)", "2")},
       {"CheckHealth(2)"},
       "CheckH Level-2:Failed: 106"},
      {"Set Tracks To Read with its default writes 7 and shows what came back",
       true,
       [](World& w) { w.so->refuse_number(pidx::msr::TracksToRead, opos::kIllegal); },
       "SetTracksToRead",
       {In("Track (TR1: 1, TR2: 2, TR3: 4, TR4: 8, TR1&2: 3, TR1&3: 5, TR2&3: 6, TR1&2&3: 7, TR1&2&3&4: 15)", "7")},
       {Set(pidx::msr::TracksToRead, 7)},
       "Tracks=0",
       [](World& w) { Result(w, "106", "0"); }},
      {"SetBinaryConv with nothing chosen writes 0",
       true,
       [](World& w) { w.so->set_number(pidx::BinaryConversion, 2); },
       "cmdSetBinConv",
       {},
       {Set(pidx::BinaryConversion, 0)},
       "0"},
      {"SetBinaryConv DECIMAL",
       true,
       [](World& w) { w.tester->Choose("cboBinConversion", 2); },
       "cmdSetBinConv",
       {},
       {Set(pidx::BinaryConversion, 2)},
       "2"},
      {"DevEnable flips and shows what the control reports",
       true,
       [](World& w) { w.so->refuse_number(pidx::DeviceEnabled, opos::kNotClaimed); },
       "DeviceEnabled",
       {},
       {Set(pidx::DeviceEnabled, 1)},
       "False",
       [](World& w) { Result(w, "103", "0"); }},
      {"TxSentinels flips", true, nullptr, "TxSentinels", {}, {Set(pidx::msr::TransmitSentinels, 1)}, "True"},
      {"ParseDecode flips back",
       true,
       [](World& w) { w.so->set_number(pidx::msr::ParseDecodeData, 1); },
       "SetParseDecoder",
       {},
       {Set(pidx::msr::ParseDecodeData, 0)},
       "False"},
      {"ClearInput", true, nullptr, "ClearInput", {}, {"ClearInput()"}, "ClearInput MSR OK"},
      {"Clear Input Props failing",
       true,
       [](World& w) { w.so->set_result("ClearInputProperties", opos::kDisabled); },
       "cmdClearInputProperties",
       {},
       {"ClearInputProperties()"},
       "ClearInputProperties Failed: 105"},
      {"ReleaseDevice", true, nullptr, "ReleaseDevice", {}, {"ReleaseDevice()"}, "ReleaseDevice MSR OK"},
      {"DirectIO calls nothing", true, nullptr, "DirectIO", {}, {}, "TBD"},
      {"Close empties the version boxes",
       true,
       [](World& w) {
         (*w.tester)["txtCOVersion"].SetText("1");
         (*w.tester)["txtSOVersion"].SetText("2");
       },
       "Close",
       {},
       {"CloseService()"},
       "Close MSR OK",
       [](World& w) {
         EXPECT_EQ(w.Box("txtCOVersion"), "");
         EXPECT_EQ(w.Box("txtSOVersion"), "");
       }},
      {"CapWriteTracks with the result pair",
       true,
       [](World& w) { w.so->set_number(pidx::msr::CapWritableTracks, 7); },
       "CapWriteTracks",
       {},
       {},
       "7",
       [](World& w) { Result(w, "0", "0"); }},
      {"RetrieveStats failing shows no viewer",
       true,
       [](World& w) { w.so->set_result("RetrieveStatistics", opos::kIllegal); },
       "RetrieveStats",
       {},
       {"RetrieveStatistics(\"\")"},
       "RetrieveStatistics Failed: 106"},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(MsrTester, OpenThroughThePicker) {
  World w;
  w.tester->Status("before");
  w.host.ExpectModal("Open Device", [](Form& f) { f.Click("cmdCancel"); });
  w.tester->Click("Open");
  EXPECT_EQ(w.so->described(), std::vector<std::string>{});
  EXPECT_EQ(w.Status(), "before") << "a cancelled pick changes nothing";
  EXPECT_EQ(w.Box("txtSOVersion"), "");

  w.host.ExpectModal("Open Device", [](Form& f) {
    f.Type("lstDevs", "");
    f.Click("cmdOK");
  });
  w.tester->Click("Open");
  EXPECT_EQ(w.so->described(), std::vector<std::string>{kOpenService});
  EXPECT_EQ(w.Status(), "Open MSR OK");
  EXPECT_EQ(w.Box("txtCOVersion"), "1011000");
  EXPECT_EQ(w.Box("txtSOVersion"), "1011000");
  w.tester->Click("Close");

  // A failed Open still fills the version boxes and the result pair from the control.
  w.so->set_result("OpenService", opos::kNoHardware);
  w.host.ExpectModal("Open Device", [](Form& f) {
    f.Type("lstDevs", "");
    f.Click("cmdOK");
  });
  w.tester->Click("Open");
  EXPECT_EQ(w.Status(), "Open MSR Failed: 107");
  EXPECT_EQ(w.Box("txtCOVersion"), "1011000");
  EXPECT_EQ(w.Box("txtSOVersion"), "0");
  EXPECT_EQ(w.Box("txtResult"), "107");
  w.host.VerifyDone();
}

TEST(MsrTester, StatisticsShowInTheViewer) {
  World w;
  w.Open();
  w.so->set_out("RetrieveStatistics", std::nullopt, u"<UPOSStat/>");
  std::string shown;
  w.host.ExpectModal("Statistics", [&](Form& f) {
    shown = f["txtStats"].text();
    f.Click("cmdOK");
  });
  w.tester->Click("RetrieveStats");
  w.host.VerifyDone();
  EXPECT_EQ(shown, "<UPOSStat/>");
  EXPECT_EQ(w.Status(), "RetrieveStatistics Status OK");
}

TEST(MsrTester, ErrorResponseChoiceSteps) {
  World w;
  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    w.tester->Click("btnErrRspType");
    seen.push_back(w.Status());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ER_CLEAR", "ER_CONTINUEINPUT", "Default", "ER_CLEAR"}));
  EXPECT_EQ(w.so->described(), std::vector<std::string>{}) << "no member is called";
}

TEST(MsrTester, F2ReporterTriesTheModifiersInOrder) {
  using opos::ui::kAlt;
  using opos::ui::kCtrl;
  using opos::ui::kShift;
  const struct {
    int modifiers;
    const char* name;
  } rows[] = {{kShift | kCtrl | kAlt, "SHIFT+CTRL+ALT+F2."},
              {kShift | kAlt, "SHIFT+ALT+F2."},
              {kShift | kCtrl, "SHIFT+CTRL+F2."},
              {kCtrl | kAlt, "CTRL+ALT+F2."},
              {kShift, "SHIFT+F2."},
              {kCtrl, "CTRL+F2."},
              {kAlt, "ALT+F2."},
              {0, "F2."}};
  World w;
  ASSERT_TRUE(w.tester->key_preview());
  for (const auto& r : rows) {
    w.tester->Status("");
    EXPECT_FALSE(w.tester->KeyDown(113, r.modifiers)) << "the key goes on to the focused control";
    EXPECT_EQ(w.Status(), std::string("You pressed ") + r.name);
  }
  w.tester->Status("kept");
  EXPECT_FALSE(w.tester->KeyDown(114, kShift | kCtrl));
  EXPECT_EQ(w.Status(), "kept") << "F3 changes nothing";
}

// ---- The events -------------------------------------------------------------------------------

TEST(MsrTester, DataEventFillsTheTrackBoxes) {
  World w;
  w.Open();
  w.so->set_string(pidx::msr::Track1Data, u"B4111^DOE/JOHN^2512");
  w.so->set_string(pidx::msr::Track2Data, u"4111=2512");
  (*w.tester)["txtTrack3"].SetText("old");
  (*w.tester)["txtTrack4"].SetText("old");
  (*w.tester)["txtResult"].SetText("1");
  (*w.tester)["txtResultEx"].SetText("2");
  w.so->fire_data(3);
  w.Deliver();
  EXPECT_EQ(w.Status(), "MSR Data Event Status = 3");
  EXPECT_EQ(w.Box("txtTrack1"), "B4111^DOE/JOHN^2512");
  EXPECT_EQ(w.Box("txtTrack2"), "4111=2512");
  EXPECT_EQ(w.Box("txtTrack3"), "") << "empty tracks too";
  EXPECT_EQ(w.Box("txtTrack4"), "");
  Result(w, "", "");
  EXPECT_EQ(w.so->described(), std::vector<std::string>{}) << "without AutoScan or FreezeEv nothing is written";
}

TEST(MsrTester, DataEventWithTheBoxesTicked) {
  World w;
  w.Open();
  w.tester->Click("chkFreezeEvent");
  w.tester->Click("AutoScan");
  w.tester->Click("chkMsgBox");
  w.Expect({Box("Received OPOS MSR Data Event 0")});
  w.so->fire_data(0);
  w.Deliver();
  w.host.VerifyDone();
  EXPECT_EQ(w.so->described(), (std::vector<std::string>{Set(pidx::FreezeEvents, 1), Set(pidx::DataEventEnabled, 1),
                                                         Set(pidx::FreezeEvents, 0)}));
}

TEST(MsrTester, ErrorEvents) {
  struct Row {
    const char* name;
    int32_t rc, extended;
    int presses;  // of "Set ErrRspType"
    std::vector<std::string> tracks;
    int32_t response;
  };
  const Row rows[] = {
      {"114 with 201 in track 3's byte", 114, 201 << 16, 0, {"T1", "T2", "Track Error = 201", "T4"}, 11},
      {"114 with 203 in track 4's byte: unsigned",
       114,
       static_cast<int32_t>(203u << 24),
       0,
       {"T1", "T2", "T3", "Track Error = 203"},
       11},
      {"114 with tracks 1 and 2 in error", 114, 0x0203, 0, {"Track Error = 3", "Track Error = 2", "T3", "T4"}, 11},
      {"111 leaves the tracks empty", 111, 0, 0, {"", "", "", ""}, 11},
      {"ER_CLEAR answers 12", 111, 0, 1, {"", "", "", ""}, 12},
      {"ER_CONTINUEINPUT answers 13", 111, 0, 2, {"", "", "", ""}, 13},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    World w;
    w.Open();
    const std::u16string data[] = {u"T1", u"T2", u"T3", u"T4"};
    const int32_t index[] = {pidx::msr::Track1Data, pidx::msr::Track2Data, pidx::msr::Track3Data,
                             pidx::msr::Track4Data};
    for (int t = 0; t < 4; ++t) w.so->set_string(index[t], data[t]);
    for (int i = 0; i < r.presses; ++i) w.tester->Click("btnErrRspType");
    w.tester->Click("chkMsgBox");
    w.Expect({Box("Got OPOS MSR Error Event - rc=" + std::to_string(r.rc) + " rcEx=" + std::to_string(r.extended) +
                  " eL=2 rsp=11")});
    w.so->fire_error(r.rc, r.extended, 2, 11);
    w.Deliver();
    w.host.VerifyDone();
    EXPECT_EQ(w.Status(), "ErrorLocus=2 pResponse=11") << "the control's own response, not the tester's";
    EXPECT_EQ(w.Box("txtResult"), std::to_string(r.rc));
    EXPECT_EQ(w.Box("txtResultEx"), std::to_string(r.extended));
    const std::vector<std::string> tracks{w.Box("txtTrack1"), w.Box("txtTrack2"), w.Box("txtTrack3"),
                                          w.Box("txtTrack4")};
    EXPECT_EQ(tracks, r.tracks);
    const auto replies = w.so->replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].response, r.response);
  }
}

TEST(MsrTester, ErrorEventWithAutoScanAndFreeze) {
  World w;
  w.Open();
  w.tester->Click("chkFreezeEvent");
  w.tester->Click("AutoScan");
  w.so->fire_error(111, 0, 2, 12);
  w.Deliver();
  EXPECT_EQ(w.so->described(), (std::vector<std::string>{Set(pidx::FreezeEvents, 1), Set(pidx::DataEventEnabled, 1),
                                                         Set(pidx::FreezeEvents, 0)}));
  EXPECT_EQ(w.so->replies().at(0).response, 12) << "Default passes the control's value back";
}

TEST(MsrTester, DirectIOAndStatusEventsShowTheirBoxesAlways) {
  World w;
  w.Open();
  w.Expect({Box("Received OPOS MSR DirectIO Event"), Box("Status Update Event Received: 2001"),
            Box("Status Update Event Received:-5")});
  w.so->fire_direct_io(5, 7, u"abc");
  w.Deliver();
  EXPECT_EQ(w.Status(), "MSR DirectIO = 57abc");
  w.so->fire_status_update(2001);
  w.so->fire_status_update(-5);
  w.Deliver();
  w.host.VerifyDone();
  EXPECT_EQ(w.Status(), "MSR DirectIO = 57abc") << "a status update changes no box";
  const auto replies = w.so->replies();
  EXPECT_EQ(replies.at(0).data, 7);
  EXPECT_EQ(replies.at(0).text, u"abc");
}

// ---- Hex Convert and the loop test --------------------------------------------------------------

TEST(MsrTester, HexConvertShowsTracksOneToThree) {
  World w;
  w.Open();
  w.so->set_string(pidx::msr::Track1Data, u"\t");
  w.so->set_string(pidx::msr::Track2Data, u";?");
  (*w.tester)["txtTrack3"].SetText("old");
  (*w.tester)["txtTrack4"].SetText("four");
  w.tester->Click("HexConvert");
  EXPECT_EQ(w.Box("txtTrack1"), "09");
  EXPECT_EQ(w.Box("txtTrack2"), "3B3F");
  EXPECT_EQ(w.Box("txtTrack3"), "");
  EXPECT_EQ(w.Box("txtTrack4"), "four") << "track 4 is not converted";
}

TEST(MsrTester, HexConvertGivesEachByteOfADoubleByteCharacter) {
  setenv("OPOS_CODEPAGE", "932", 1);
  World w;
  w.Open();
  w.so->set_string(pidx::msr::Track1Data, u"A\u3042");  // HIRAGANA A: 82 A0 in code page 932
  w.tester->Click("HexConvert");
  unsetenv("OPOS_CODEPAGE");
  EXPECT_EQ(w.Box("txtTrack1"), "4182A0");
}

TEST(MsrTester, LoopTest) {
  const std::vector<std::string> round{
      kOpenService,      "ClaimDevice(0)", Set(pidx::DeviceEnabled, 1), Set(pidx::DeviceEnabled, 0),
      "ReleaseDevice()", "CloseService()"};
  const auto rounds = [&](int n) {
    std::vector<std::string> calls;
    for (int i = 0; i < n; ++i) calls.insert(calls.end(), round.begin(), round.end());
    return calls;
  };
  const Case cases[] = {
      {"an empty status runs two rounds",
       false,
       [](World& w) { w.tester->Status(""); },
       "cmdLoopTest",
       {},
       rounds(2),
       "Loop Test OK, Count=2"},
      {"3 runs three",
       false,
       [](World& w) { w.tester->Status("3"); },
       "cmdLoopTest",
       {},
       rounds(3),
       "Loop Test OK, Count=3"},
      {"0 runs none",
       false,
       [](World& w) { w.tester->Status("0"); },
       "cmdLoopTest",
       {},
       {},
       "0",
       [](World& w) { Result(w, "0", "0"); }},
      {"-1 runs none", false, [](World& w) { w.tester->Status("-1"); }, "cmdLoopTest", {}, {}, "-1"},
      {"abc runs none", false, [](World& w) { w.tester->Status("abc"); }, "cmdLoopTest", {}, {}, "abc"},
      {"a leftover text runs none",
       false,
       [](World& w) { w.tester->Status("Open MSR OK"); },
       "cmdLoopTest",
       {},
       {},
       "Open MSR OK"},
      {"beyond 16 bits is refused",
       false,
       [](World& w) { w.tester->Status("40000"); },
       "cmdLoopTest",
       {Box("40000 is not a valid number")},
       {},
       "40000"},
      {"Open failing stops round 1",
       false,
       [](World& w) {
         w.tester->Status("");
         w.so->set_result("OpenService", opos::kNoHardware);
       },
       "cmdLoopTest",
       {},
       {kOpenService},
       "OPEN Failed: 107, Count=1",
       [](World& w) { Result(w, "107", "0"); }},
      {"Enable failing shows no code",
       false,
       [](World& w) {
         w.tester->Status("1");
         w.so->refuse_number(pidx::DeviceEnabled, opos::kIllegal);
       },
       "cmdLoopTest",
       {},
       {kOpenService, "ClaimDevice(0)", Set(pidx::DeviceEnabled, 1)},
       "Enable Failed: , Count=1"},
      {"ClaimDevice failing in round 2 leaves the device open",
       false,
       [](World& w) {
         w.tester->Status("");
         w.so->queue_results("ClaimDevice", {0, opos::kTimeout});
       },
       "cmdLoopTest",
       {},
       [&] {
         auto c = rounds(1);
         c.push_back(kOpenService);
         c.push_back("ClaimDevice(0)");
         return c;
       }(),
       "ClaimDevice Failed: 112, Count=2"},
  };
  for (const Case& c : cases) RunCase(c);
}

}  // namespace
