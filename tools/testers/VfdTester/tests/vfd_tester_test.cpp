// The LineDisplay tester's model through co/ against the scripted Service Object: each button as
// a row of what it asks, the calls it makes and what it shows; the glyph files, the statistics
// and the Control Object's two events.
#include "tools/testers/VfdTester/vfd_tester.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "co/testing/scripted_service_object.h"
#include "opos/line_display.h"
#include "opos/opos.h"
#include "platform/registry/temp_registry.h"
#include "tools/ui/testing/test_host.h"

namespace {

using opos::co::testing::ScriptedDevice;
using opos::testers::VfdTester;
using opos::ui::Form;
using opos::ui::testing::TestHost;
using namespace std::chrono_literals;
namespace pidx = opos::pidx;

const std::string kOpenService = "OpenService(\"LineDisplay\", \"DefaultLineDisplay\", <object>)";

std::string Set(int32_t index, int32_t value) {
  return "SetPropertyNumber(" + std::to_string(index) + ", " + std::to_string(value) + ")";
}

// A dialog the button asks for: an input box and its answer, or a message box.
struct Dialog {
  bool input = true;
  std::string text;
  std::string answer;
};
Dialog In(std::string prompt, std::string answer) { return {true, std::move(prompt), std::move(answer)}; }
Dialog Box(std::string text) { return {false, std::move(text), {}}; }

// One world of a test: its registry, the scripted device, the host and the tester.
struct World {
  World() {
    opos::co::testing::scripted_devices().reset();
    so = &opos::co::testing::install_scripted("LineDisplay", VfdTester::kDefaultDevice);
    tester = std::make_unique<VfdTester>(host);
  }
  ~World() { opos::co::testing::scripted_devices().reset(); }
  void Open() {
    ASSERT_EQ(tester->line_display().Open(VfdTester::kDefaultDevice), opos::kSuccess);
    so->clear_calls();
  }
  void Expect(const std::vector<Dialog>& dialogs) {
    for (const Dialog& d : dialogs) {
      if (d.input)
        host.ExpectInput(d.text, d.answer);
      else
        host.ExpectMessage(d.text, VfdTester::kProgram);
    }
  }
  std::string Status() const { return tester->StatusText(); }
  platform::registry::TempRegistry registry;
  TestHost host;
  ScriptedDevice* so = nullptr;
  std::unique_ptr<VfdTester> tester;
};

struct Case {
  const char* name;
  bool open;  // the device opened (and its calls forgotten) before the click
  std::function<void(World&)> before;
  const char* button;
  std::vector<Dialog> dialogs;
  std::vector<std::string> calls;
  const char* status;  // nullptr: not looked at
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
}

void Choose(World& w, const char* box, const char* entry) { w.tester->Choose(box, (*w.tester)[box].FindExact(entry)); }

TEST(VfdTester, MemberButtons) {
  const Case cases[] = {
      {"a get before Open shows what the closed control reads", false, nullptr, "GetDeviceEnable", {}, {}, "False"},
      {"State before Open", false, nullptr, "State", {}, {}, "1"},
      {"CheckHealth with nothing selected: level 1",
       true,
       nullptr,
       "CheckHealth",
       {},
       {"CheckHealth(1)"},
       "HealthStatus VFD:  0"},
      {"CheckHealth with Interactive: level 3",
       true,
       [](World& w) { Choose(w, "HCheckInput", "Interactive"); },
       "CheckHealth",
       {},
       {"CheckHealth(3)"},
       "HealthStatus VFD:  0"},
      {"CheckHealth failing",
       true,
       [](World& w) { w.so->set_result("CheckHealth", opos::kIllegal); },
       "CheckHealth",
       {},
       {"CheckHealth(1)"},
       "HealthStatus VFD:  106"},
      {"ClaimDevice: an empty answer clears the status",
       true,
       nullptr,
       "ClaimDevice",
       {In("Input Timeout Value", "")},
       {},
       ""},
      {"ClaimDevice: a text that is no number claims with 0",
       true,
       nullptr,
       "ClaimDevice",
       {In("Input Timeout Value", "abc")},
       {"ClaimDevice(0)"},
       "ClaimDevice VFD OK"},
      {"ClaimDevice failing",
       true,
       [](World& w) { w.so->set_result("ClaimDevice", opos::kTimeout); },
       "ClaimDevice",
       {In("Input Timeout Value", "500")},
       {"ClaimDevice(500)"},
       "ClaimDevice VFD Failed: 112"},
      {"ReleaseDevice", true, nullptr, "ReleaseDevice", {}, {"ReleaseDevice()"}, "ReleaseDevice VFD OK"},
      {"Close", true, nullptr, "Close", {}, {"CloseService()"}, "Close VFD OK"},
      {"Display Text Normal, cancelled: an empty text",
       true,
       nullptr,
       "WriteLine1",
       {In("Enter Text String ", "")},
       {"DisplayText(\"\", 0)"},
       "Write Line 1 OK"},
      {"Display Text Blink",
       true,
       nullptr,
       "WriteLine2",
       {In("Enter VFD Text String: ", "Hi")},
       {"DisplayText(\"Hi\", 1)"},
       "Write Line 2 OK"},
      {"Disp Text Reverse failing",
       true,
       [](World& w) { w.so->set_result("DisplayText", opos::kIllegal); },
       "WriteLine3",
       {In("Enter VFD Text String: ", "Hi")},
       {"DisplayText(\"Hi\", 2)"},
       "Write Line 3 Failed: 106"},
      {"Display At asks again over 999",
       true,
       nullptr,
       "DisplayAtRow1",
       {In("Enter Display Row (0-n)", "1000"), In("Enter Display Row (0-n)", "1"),
        In("Enter Display Column (0-n)", "-1"), In("Enter Display Column (0-n)", "5"), In("Enter Text: ", "Hello")},
       {"DisplayTextAt(1, 5, \"Hello\", 0)"},
       "Write Line 1 OK"},
      {"ScrollText asks again above 4 and above 19",
       true,
       nullptr,
       "ScrollText",
       {In("Enter Direction: 1=Up, 2=Down, 3=Left, 4=Right", "5"),
        In("Enter Direction: 1=Up, 2=Down, 3=Left, 4=Right", "3"), In("Enter Scroll Units (0-19)", "20"),
        In("Enter Scroll Units (0-19)", "19")},
       {"ScrollText(3, 19)"},
       "ScrollText VFD OK"},
      {"SetDescriptorOn accepts 20",
       true,
       nullptr,
       "SetDescriptorOn",
       {In("Enter Descriptor (0-19)", "21"), In("Enter Descriptor (0-19)", "20"),
        In("Enter Descriptor Attribute: 0=Off, 1=On, 2=Blink", "3"),
        In("Enter Descriptor Attribute: 0=Off, 1=On, 2=Blink", "2")},
       {"SetDescriptor(20, 2)"},
       "SetDescriptor VFD OK"},
      {"ClearDescriptors", true, nullptr, "ClearDescriptors", {}, {"ClearDescriptors()"}, "ClearDescriptors VFD OK"},
      {"Create Window asks again over 1000",
       true,
       [](World& w) { w.so->set_result("CreateWindow", opos::kIllegal); },
       "CreateWindow",
       {In("Enter ViewPortRow (0-n)", "1"), In("Enter ViewPortColumn (0-n)", "1001"),
        In("Enter ViewPortColumn (0-n)", "2"), In("Enter ViewPortHeight (0-n)", "3"),
        In("Enter ViewPortWidth (0-n)", "4"), In("Enter WindowHeight (0-n)", "5"),
        In("Enter WindowWidth (0-n)", "1000")},
       {"CreateWindow(1, 2, 3, 4, 5, 1000)"},
       "CreateWIndow VFD Failed: 106"},
      {"a number prompt answered with a text ends silently",
       true,
       nullptr,
       "RefreshWindow",
       {In("Enter Current Window (0 - 999)", "x")},
       {},
       "before"},
      {"a number beyond 32 bits is refused",
       true,
       nullptr,
       "RefreshWindow",
       {In("Enter Current Window (0 - 999)", "99999999999"), Box("99999999999 is not a valid number")},
       {},
       "before"},
      {"Refresh Window",
       true,
       nullptr,
       "RefreshWindow",
       {In("Enter Current Window (0 - 999)", "2")},
       {"RefreshWindow(2)"},
       "Refresh Window VFD OK"},
      {"DestroyWindow failing",
       true,
       [](World& w) { w.so->set_result("DestroyWindow", opos::kIllegal); },
       "DestroyWindow",
       {},
       {"DestroyWindow()"},
       "Destroy Window VFD Failed: 106"},
      {"Enable Device", true, nullptr, "DeviceEnabledOn", {}, {Set(pidx::DeviceEnabled, 1)}, "True"},
      {"Enable Device refused shows what reads back",
       true,
       [](World& w) { w.so->refuse_number(pidx::DeviceEnabled, opos::kNotClaimed); },
       "DeviceEnabledOn",
       {},
       {Set(pidx::DeviceEnabled, 1)},
       "False"},
      {"Unfreeze Events", true, nullptr, "FreezeEventsFalse", {}, {Set(pidx::FreezeEvents, 0)}, "False"},
      {"Brightness On", true, nullptr, "DeviceBrigtnessOn", {}, {Set(pidx::disp::DeviceBrightness, 100)}, "100"},
      {"Set Char Set asks again for 99 and 1001",
       true,
       nullptr,
       "CharacterSet",
       {In("Enter Characterset (DISP_CS_WINDOWS=999, DISP_CS_ANSI=998)", "99"),
        In("Enter Characterset (DISP_CS_WINDOWS=999, DISP_CS_ANSI=998)", "1001"),
        In("Enter Characterset (DISP_CS_WINDOWS=999, DISP_CS_ANSI=998)", "998")},
       {Set(pidx::disp::CharacterSet, 998)},
       "998"},
      {"Read Char Set writes 0 first",
       true,
       [](World& w) { w.so->refuse_number(pidx::disp::CharacterSet, 106); },
       "CharSetRead",
       {},
       {Set(pidx::disp::CharacterSet, 0)},
       "0"},
      {"Set Cursor Row accepts 2",
       true,
       nullptr,
       "CursorRowSet",
       {In("Enter Cursor Row (0 or 1)", "3"), In("Enter Cursor Row (0 or 1)", "2")},
       {Set(pidx::disp::CursorRow, 2)},
       "2"},
      {"Set Cursor Col",
       true,
       nullptr,
       "CursorColumnSet",
       {In("Enter Column (0-19)", "20"), In("Enter Column (0-19)", "19")},
       {Set(pidx::disp::CursorColumn, 19)},
       "19"},
      {"Set Marquee Type accepts a negative number",
       true,
       nullptr,
       "MarqueType",
       {In("Enter MarqueeType: None=0, Up=1, Down=2, Left=3, Right=4, Init=5 ", "6"),
        In("Enter MarqueeType: None=0, Up=1, Down=2, Left=3, Right=4, Init=5 ", "-3")},
       {Set(pidx::disp::MarqueeType, -3)},
       "-3"},
      {"Set Marquee Format asks again above 5",
       true,
       nullptr,
       "SetMarqueeFormat",
       {In("Enter MarqueeFormat: DISP_MF_WALK=0, DISP_MF_PLACE=1", "6"),
        In("Enter MarqueeFormat: DISP_MF_WALK=0, DISP_MF_PLACE=1", "-1")},
       {Set(pidx::disp::MarqueeFormat, -1)},
       "-1"},
      {"the Set Marquee Unit Wait button is MarqueeUnitWaitGet",
       true,
       nullptr,
       "MarqueeUnitWaitGet",
       {In("Enter Unit Wait Milli Seconds) ", "120")},
       {Set(pidx::disp::MarqueeUnitWait, 120)},
       "120"},
      {"and Get is MarqueeUnitWait",
       true,
       [](World& w) { w.so->set_number(pidx::disp::MarqueeUnitWait, 75); },
       "MarqueeUnitWait",
       {},
       {},
       "75"},
      {"Set Inter Char Wait",
       true,
       nullptr,
       "InterCharacterWaitSet",
       {In("Enter Character Wait (Milli Seconds) ", "-5")},
       {Set(pidx::disp::InterCharacterWait, -5)},
       "-5"},
      {"Get CapBlink is a number",
       true,
       [](World& w) { w.so->set_number(pidx::disp::CapBlink, 2); },
       "CapBlink",
       {},
       {},
       "2"},
      {"Get CapHMarquee is a boolean",
       true,
       [](World& w) { w.so->set_number(pidx::disp::CapHMarquee, 1); },
       "CapHMarquee",
       {},
       {},
       "True"},
      {"Get Char Set List",
       true,
       [](World& w) { w.so->set_string(pidx::disp::CharacterSetList, u"101,998"); },
       "CharacterSetList",
       {},
       {},
       "101,998"},
      {"SetBinaryConv with DECIMAL selected",
       true,
       [](World& w) { Choose(w, "cboBinConversion", "DECIMAL"); },
       "cmdSetBinConv",
       {},
       {Set(pidx::BinaryConversion, 2)},
       "2"},
      {"SetBinaryConv with nothing selected writes 0",
       true,
       nullptr,
       "cmdSetBinConv",
       {},
       {Set(pidx::BinaryConversion, 0)},
       "0"},
      {"CapRetrieveStats",
       true,
       [](World& w) { w.so->set_number(pidx::CapStatisticsReporting, 1); },
       "CapRetrieveStats",
       {},
       {},
       "True"},
      {"GlyphProps",
       true,
       [](World& w) {
         w.so->set_number(pidx::disp::CapCustomGlyph, 1);
         w.so->set_string(pidx::disp::CustomGlyphList, u"128-130");
         w.so->set_number(pidx::disp::GlyphWidth, 5);
         w.so->set_number(pidx::disp::GlyphHeight, 9);
       },
       "GlyphProps",
       {},
       {},
       "Glyph Props: Cap-True,Str-128-130,W-5,H-9"},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(VfdTester, OpenThroughThePicker) {
  World w;
  w.tester->Status("before");
  w.host.ExpectModal("Open Device", [](Form& f) { f.Click("cmdCancel"); });
  w.tester->Click("Open");
  EXPECT_TRUE(w.so->calls().empty()) << "a cancelled pick calls nothing";
  EXPECT_EQ(w.Status(), "before");
  EXPECT_EQ((*w.tester)["txtCOVersion"].text(), "");

  w.so->set_string(pidx::DeviceDescription, u"Scripted display");
  w.so->set_string(pidx::ServiceObjectDescription, u"Scripted Service Object");
  w.host.ExpectModal("Open Device", [](Form& f) {
    f.Type("lstDevs", "");
    f.Click("cmdOK");
  });
  w.tester->Click("Open");
  EXPECT_EQ(w.so->described(), std::vector<std::string>{kOpenService});
  EXPECT_EQ(w.Status(), "Open VFD OK");
  auto& t = *w.tester;
  EXPECT_EQ(t["txtCODescription"].text(), "OPOS LineDisplay Control Object");
  EXPECT_EQ(t["txtCOVersion"].text(), "1011000");
  EXPECT_EQ(t["txtSODescription"].text(), "Scripted Service Object");
  EXPECT_EQ(t["txtSOVersion"].text(), "1011000");
  EXPECT_EQ(t["txtDevDescription"].text(), "Scripted display");
  EXPECT_EQ(t["txtDevName"].text(), "DefaultLineDisplay");
  EXPECT_EQ(t["txtResultCode"].text(), "0");

  // An Open that fails fills the boxes all the same, from the closed control.
  ASSERT_EQ(w.tester->line_display().Close(), 0);
  w.so->set_result("OpenService", opos::kNoHardware);
  w.host.ExpectModal("Open Device", [](Form& f) { f.Click("cmdOK"); });
  w.tester->Click("Open");
  EXPECT_EQ(w.Status(), "OPEN VFD Failed: 107");
  EXPECT_EQ(t["txtResultCode"].text(), "107");
  EXPECT_EQ(t["txtSOVersion"].text(), "0");
  EXPECT_EQ(t["txtDevName"].text(), "");
  EXPECT_EQ(t["txtCOVersion"].text(), "1011000");
}

TEST(VfdTester, MapCharactersTwiceLeavesItAsItWas) {
  World w;
  w.Open();
  w.tester->Click("MapCharacters");
  EXPECT_EQ(w.Status(), "True");
  w.tester->Click("MapCharacters");
  EXPECT_EQ(w.Status(), "False");
  EXPECT_EQ(w.so->described(),
            (std::vector<std::string>{Set(pidx::disp::MapCharacterSet, 1), Set(pidx::disp::MapCharacterSet, 0)}));
  EXPECT_EQ(w.so->number(pidx::disp::MapCharacterSet), 0);
}

TEST(VfdTester, Sequences) {
  const std::string mq = std::to_string(pidx::disp::MarqueeType), mf = std::to_string(pidx::disp::MarqueeFormat);
  const Case cases[] = {
      {"Display Loop of two passes",
       true,
       nullptr,
       "cmdDisplayLoop",
       {In("Enter Loop Count (1-999)", "1000"), In("Enter Loop Count (1-999)", "2")},
       {"DisplayTextAt(0, 0, \"TQ Line 1 VFD = 1\", 0)", "DisplayTextAt(1, 0, \"TQ Line 2 VFD = 1\", 1)",
        "DisplayTextAt(0, 0, \"TQ Line 1 VFD = 1\", 1)", "DisplayTextAt(1, 0, \"TQ Line 2 VFD = 1\", 0)",
        "DisplayTextAt(0, 0, \"TQ Line 1 VFD = 2\", 0)", "DisplayTextAt(1, 0, \"TQ Line 2 VFD = 2\", 1)",
        "DisplayTextAt(0, 0, \"TQ Line 1 VFD = 2\", 1)", "DisplayTextAt(1, 0, \"TQ Line 2 VFD = 2\", 0)"},
       "Write Line 1 OK"},
      {"Display Loop looks only at the fourth write",
       true,
       [](World& w) {
         w.so->queue_results("DisplayTextAt", {opos::kFailure, 0, 0, opos::kIllegal});
       },
       "cmdDisplayLoop",
       {In("Enter Loop Count (1-999)", "1")},
       {"DisplayTextAt(0, 0, \"TQ Line 1 VFD = 1\", 0)", "DisplayTextAt(1, 0, \"TQ Line 2 VFD = 1\", 1)",
        "DisplayTextAt(0, 0, \"TQ Line 1 VFD = 1\", 1)", "DisplayTextAt(1, 0, \"TQ Line 2 VFD = 1\", 0)"},
       "Write Line 1 Failed: 106"},
      {"Display Loop with 0 writes nothing",
       true,
       nullptr,
       "cmdDisplayLoop",
       {In("Enter Loop Count (1-999)", "0")},
       {},
       "before"},
      {"APPSim with 0 opens, claims and enables but writes nothing",
       false,
       nullptr,
       "APPSim",
       {In("Enter # of reps Count for WRITEs(1-999)", "1000"), In("Enter # of reps Count for WRITEs(1-999)", "0")},
       {kOpenService, "ClaimDevice(0)", Set(pidx::DeviceEnabled, 1)},
       "True"},
      {"APPSim with 2",
       false,
       nullptr,
       "APPSim",
       {In("Enter # of reps Count for WRITEs(1-999)", "2")},
       {kOpenService, "ClaimDevice(0)", Set(pidx::DeviceEnabled, 1), "DisplayTextAt(0, 0, \"TQ Line 1 VFD = 1\", 0)",
        "DisplayTextAt(0, 0, \"TQ Line 1 VFD = 2\", 0)"},
       "Write Line 1 OK"},
      {"TQ APPSim 0 with an empty status: open and close twice",
       false,
       [](World& w) { w.tester->Status(""); },
       "APPSim2",
       {},
       {kOpenService, "CloseService()", kOpenService, "CloseService()"},
       "Loop Test OK, Count=2"},
      {"TQ APPSim 0 whose second Open fails",
       false,
       [](World& w) {
         w.tester->Status("");
         w.so->queue_results("OpenService", {0, opos::kNoHardware});
       },
       "APPSim2",
       {},
       {kOpenService, "CloseService()", kOpenService},
       "OPEN VFD Failed: 107, Count=2"},
      {"TQ APPSim 0 takes its count from the status",
       false,
       [](World& w) { w.tester->Status("1 round"); },
       "APPSim2",
       {},
       {kOpenService, "CloseService()"},
       "Loop Test OK, Count=1"},
      {"TQ APPSim 0 refuses a count beyond 16 bits",
       false,
       [](World& w) { w.tester->Status("40000"); },
       "APPSim2",
       {Box("40000 is not a valid number")},
       {},
       "40000"},
      {"TQ APPSim 7 calls nothing",
       true,
       [](World& w) { (*w.tester)["txtAPPLSimNo"].SetText("7"); },
       "APPSim2",
       {},
       {},
       "before"},
      {"TQ APPSim with a text counts as 0",
       false,
       [](World& w) {
         (*w.tester)["txtAPPLSimNo"].SetText("x");
         w.tester->Status("1");
       },
       "APPSim2",
       {},
       {kOpenService, "CloseService()"},
       "Loop Test OK, Count=1"},
      {"TQ APPSim 1: two marquee windows",
       false,
       [](World& w) { (*w.tester)["txtAPPLSimNo"].SetText("1"); },
       "APPSim2",
       {},
       {kOpenService, "ClaimDevice(0)", Set(pidx::DeviceEnabled, 1), "CreateWindow(0, 0, 1, 20, 1, 20)",
        Set(pidx::disp::MarqueeType, 5), Set(pidx::disp::MarqueeFormat, 0), "CreateWindow(1, 0, 1, 20, 1, 20)",
        Set(pidx::disp::MarqueeType, 5), Set(pidx::disp::MarqueeFormat, 0), Set(pidx::disp::CurrentWindow, 1),
        "DisplayTextAt(0, 0, \"Window1ABCDEFGHIJKLM\", 0)", Set(pidx::disp::MarqueeType, 3),
        Set(pidx::disp::CurrentWindow, 2), "DisplayTextAt(0, 0, \"Window2ABCDEFGHIJKLM\", 0)",
        Set(pidx::disp::MarqueeType, 3)},
       "Write Line 2 OK"},
      {"TQ APPSim 2: reset",
       true,
       [](World& w) {
         (*w.tester)["txtAPPLSimNo"].SetText("2");
         w.so->queue_results("ClearText", {opos::kFailure, 0});
       },
       "APPSim2",
       {},
       {"ClearText()", "ClearText()", "CreateWindow(0, 0, 1, 20, 1, 20)"},
       "ClearText Failed: 111"},
      {"Disp+ Marqee with nothing selected",
       true,
       [](World& w) { w.tester->Status("abc"); },
       "APPSim3",
       {},
       {Set(pidx::disp::MarqueeType, 5), Set(pidx::disp::MarqueeFormat, 0), "DisplayTextAt(0, 0, \"abc\", 0)",
        Set(pidx::disp::MarqueeType, 3)},
       "Write(-1) OK"},
      {"Disp+ Marqee Scroll with Up",
       true,
       [](World& w) {
         Choose(w, "DispType", "Scroll");
         Choose(w, "MqType", "Up");
         w.so->set_result("ScrollText", opos::kFailure);
       },
       "APPSim3",
       {},
       {Set(pidx::disp::MarqueeType, 5), Set(pidx::disp::MarqueeFormat, 0), "ScrollText(3, 5)",
        Set(pidx::disp::MarqueeType, 1)},
       "Write Failed(2) : 111"},
      {"Disp+ Marqee DispBl",
       true,
       [](World& w) {
         w.tester->Status("xy");
         Choose(w, "DispType", "DispBl");
       },
       "APPSim3",
       {},
       {Set(pidx::disp::MarqueeType, 5), Set(pidx::disp::MarqueeFormat, 0), "DisplayText(\"xy\", 1)",
        Set(pidx::disp::MarqueeType, 3)},
       "Write(5) OK"},
      {"Disp Map Chars: zero asks again",
       true,
       nullptr,
       "WriteLine4",
       {In("Enter Starting Char number: 1 - 216", "0"), Box("---- Zero Not Allowed -----"),
        In("Enter Starting Char number: 1 - 216", "217")},
       {},
       "before"},
      {"Disp Map Chars: a negative start ends",
       true,
       nullptr,
       "WriteLine4",
       {In("Enter Starting Char number: 1 - 216", "-1")},
       {},
       "before"},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(VfdTester, DispMapCharsSendsFortyCodes) {
  World w;
  w.Open();
  w.Expect({In("Enter Starting Char number: 1 - 216", "216")});
  w.tester->Click("WriteLine4");
  const auto calls = w.so->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "ClearText");
  ASSERT_EQ(calls[1].method, "DisplayText");
  std::string codes;
  for (int c = 216; c <= 255; ++c) codes += static_cast<char>(c);
  EXPECT_EQ(calls[1].texts.at(0), opos::testers::AnsiText(codes));
  EXPECT_EQ(opos::testers::AnsiBytes(calls[1].texts.at(0)), codes) << "codes 216 to 255 of the ANSI code page";
  EXPECT_EQ(w.Status(), "Write Line 4 OK");
}

TEST(VfdTester, GlyphDefinesThreeGlyphsAndShowsThem) {
  struct Row {
    const char* name;
    std::vector<int32_t> results;  // of the three DefineGlyph calls
    bool shown;
    const char* status;
  };
  for (const Row& r : {Row{"all defined", {}, true, "Write Glyph Text OK"},
                       Row{"only the first fails", {opos::kFailure}, true, "Write Glyph Text OK"},
                       Row{"the third fails", {0, 0, opos::kIllegal}, false, "DefineGlyph Failed: 106"}}) {
    SCOPED_TRACE(r.name);
    World w;
    w.Open();
    w.so->queue_results("DefineGlyph", r.results);
    w.tester->Click("Glyph");
    const auto calls = w.so->calls();
    ASSERT_EQ(calls.size(), r.shown ? 5u : 4u);
    EXPECT_EQ(calls[0].method, "ClearText");
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(calls[1 + i].method, "DefineGlyph");
      EXPECT_EQ(calls[1 + i].numbers.at(0), 128 + i);
    }
    EXPECT_EQ(calls[1].texts.at(0), VfdTester::GlyphA());
    EXPECT_EQ(calls[2].texts.at(0), VfdTester::GlyphB());
    EXPECT_EQ(calls[3].texts.at(0), VfdTester::GlyphTQ());
    if (r.shown) {
      const std::u16string esc(1, 27);
      EXPECT_EQ(calls[4].texts.at(0), u"Glyph A " + esc + u"|kC" + opos::testers::AnsiText("\x80") + esc + u"|N" +
                                          u" Glyph B " + esc + u"|kC" + opos::testers::AnsiText("\x81") + esc + u"|N" +
                                          u" Glyph TQ " + esc + u"|kC" + opos::testers::AnsiText("\x82") + esc + u"|N");
    }
    EXPECT_EQ(w.Status(), r.status);
  }
  // Every glyph is 9 rows of at most 5 dots.
  for (const auto& g : {VfdTester::GlyphA(), VfdTester::GlyphB(), VfdTester::GlyphTQ()}) {
    ASSERT_EQ(g.size(), 9u);
    for (char16_t row : g) EXPECT_LT(row, 32);
  }
}

TEST(VfdTester, EscapeTextAndTheTwoCharacterSets) {
  World w;
  w.Open();
  w.tester->Click("EscSeq");
  auto calls = w.so->calls();
  ASSERT_EQ(calls.size(), 2u);
  const std::u16string esc(1, 27);
  EXPECT_EQ(calls[1].texts.at(0), u"Normal" + esc + u"|kC Blink" + esc + u"|N" + esc + u"|rvC Reverse" + esc +
                                      u"|kC Both" + esc + u"|N Normal" + esc + u"|100B Again");
  EXPECT_EQ(w.Status(), "Write ESC Text OK");

  w.so->clear_calls();
  w.tester->Click("Command1");
  EXPECT_EQ(w.host.waits(), (std::vector<std::chrono::milliseconds>{1000ms, 1000ms})) << "on the host's clock";
  calls = w.so->calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].describe(), Set(pidx::disp::CharacterSet, 998));
  EXPECT_EQ(calls[2].describe(), "ClearText()");
  EXPECT_EQ(calls[3].describe(), Set(pidx::disp::CharacterSet, 999));
  const std::u16string t = u"ASCII Text for Line1ANSI " + opos::testers::AnsiText("\xA2") + u" " +
                           opos::testers::AnsiText("\xA3") + u" ó ú ñ Ñ ª º";
  EXPECT_EQ(calls[1].texts.at(0), t);
  EXPECT_EQ(calls[4].texts.at(0), calls[1].texts.at(0));
  EXPECT_EQ(w.Status(), "Write Line 1 OK");

  // A refused character set skips its text.
  w.so->clear_calls();
  w.so->refuse_number(pidx::disp::CharacterSet, opos::kIllegal);
  w.tester->Click("Command1");
  EXPECT_EQ(w.so->described(), (std::vector<std::string>{Set(pidx::disp::CharacterSet, 998), "ClearText()",
                                                         Set(pidx::disp::CharacterSet, 999)}));
  EXPECT_EQ(w.Status(), "Set CharacterSet to DISP_CS_WINDOWS Failed: 106");
}

// ---- Direct I/O ------------------------------------------------------------------------------

class GlyphFile {
 public:
  explicit GlyphFile(const std::vector<std::vector<int16_t>>& records, std::size_t extra = 0) {
    path_ = (std::filesystem::temp_directory_path() /
             ("vfd-glyphs-" + std::to_string(::getpid()) + "-" + std::to_string(++count_) + ".fnt"))
                .string();
    std::ofstream out(path_, std::ios::binary);
    for (const auto& r : records)
      for (int i = 0; i < 21; ++i) {
        const auto v = static_cast<uint16_t>(i < static_cast<int>(r.size()) ? r[i] : 0);
        out.put(static_cast<char>(v & 0xFF)).put(static_cast<char>(v >> 8));
      }
    for (std::size_t i = 0; i < extra; ++i) out.put('\x07');
  }
  ~GlyphFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  static inline int count_ = 0;
};

std::vector<int16_t> Record(int16_t first) {
  std::vector<int16_t> r{first};
  for (int16_t i = 1; i <= 20; ++i) r.push_back(static_cast<int16_t>(first + i));
  return r;
}
std::string Text(int16_t first) {
  std::string t;
  for (int i = 0; i < 20; ++i) t += std::to_string(first + i) + ",";
  return t;
}

TEST(VfdTester, DirectIOTypedOrFromAGlyphFile) {
  const std::string mode = "Enter: 1=Interactive, 2=Read from File";
  {
    SCOPED_TRACE("typed, after a mode that asks again");
    World w;
    w.Open();
    w.Expect({In(mode, "3"), In(mode, "1"), In("Enter Data (Start, Count,Bitmaps...): ", "128,1,31,")});
    w.tester->Click("DirectIO");
    EXPECT_EQ(w.so->described(), std::vector<std::string>{"DirectIO(1, 0, \"128,1,31,\")"});
    EXPECT_EQ(w.Status(), "DirectIO VFD OK");
  }
  {
    SCOPED_TRACE("the mode prompt cancelled");
    World w;
    w.Open();
    w.Expect({In(mode, "")});
    w.tester->Click("DirectIO");
    EXPECT_TRUE(w.so->calls().empty());
  }
  struct Row {
    const char* name;
    std::vector<std::vector<int16_t>> records;
    std::size_t extra;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {"two records, the first skipped", {Record(0), Record(65)}, 0, {"DirectIO(1, 0, \"" + Text(65) + "\")"}},
      {"three records",
       {Record(1), Record(-40), Record(300)},
       0,
       {"DirectIO(1, 0, \"" + Text(1) + "\")", "DirectIO(1, 9, \"" + Text(-40) + "\")",
        "DirectIO(1, 9, \"" + Text(300) + "\")"}},
      {"no records", {}, 0, {}},
      {"a short rest is not sent", {Record(7)}, 41, {"DirectIO(1, 0, \"" + Text(7) + "\")"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    World w;
    w.Open();
    GlyphFile file(r.records, r.extra);
    w.so->set_out("DirectIO", 9, std::nullopt);  // a number the Control Object returns goes to the next call
    w.so->set_number(pidx::ResultCodeExtended, 5);
    w.Expect({In(mode, "2")});
    w.host.ExpectOpenFile(VfdTester::kFontDialogTitle, file.path());
    w.tester->Click("DirectIO");
    w.host.VerifyDone();
    EXPECT_EQ(w.so->described(), r.calls);
    EXPECT_EQ((*w.tester)["txtResultEX"].text(), "5") << "the result boxes are refreshed";
  }
  {
    SCOPED_TRACE("a file that cannot be opened ends silently");
    World w;
    w.Open();
    w.Expect({In(mode, "2")});
    w.host.ExpectOpenFile(VfdTester::kFontDialogTitle, "/nonexistent/glyphs.fnt");
    w.tester->Click("DirectIO");
    EXPECT_TRUE(w.so->calls().empty());
    EXPECT_EQ((*w.tester)["txtResultCode"].text(), "");
  }
}

TEST(VfdTester, StatisticsInTheViewerAndOnAClosedDevice) {
  World w;
  w.tester->Click("RetrieveStats");
  EXPECT_EQ(w.Status(), "RetrieveStatistics Failed: 101");
  EXPECT_EQ((*w.tester)["txtResultCode"].text(), "101");

  w.Open();
  w.so->set_out("RetrieveStatistics", std::nullopt, u"<UPOSStat>1</UPOSStat>");
  std::string shown;
  w.host.ExpectModal("Statistics", [&](Form& f) {
    shown = f["txtStats"].text();
    f.Click("cmdOK");
  });
  w.tester->Click("RetrieveStats");
  EXPECT_EQ(shown, "<UPOSStat>1</UPOSStat>");
  EXPECT_EQ(w.Status(), "RetrieveStatistics Status OK");
  EXPECT_EQ(w.so->described(), std::vector<std::string>{"RetrieveStatistics(\"\")"});
}

// ---- The Control Object's events ---------------------------------------------------------------

TEST(VfdTester, TheDirectIOEventShowsItsTextThreeWays) {
  World w;
  w.Open();
  w.Expect({Box("1.05")});
  w.so->fire_direct_io(5, 7, u"1.05");
  ASSERT_TRUE(opos::co::testing::pump_until_delivered(*w.so));
  w.host.VerifyDone();
  EXPECT_EQ(w.Status(), "DirectIO VFD Event: Event# = 5  DevData: = 7  String = 1.05");
  EXPECT_EQ(w.so->described(), std::vector<std::string>{"DisplayText(\"Vfd Ver#: 1.05\", 0)"});
  const auto replies = w.so->replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].data, 7) << "data and text go back unchanged";
  EXPECT_EQ(replies[0].text, u"1.05");
}

TEST(VfdTester, TheStatusEventShowsItsValueWithASignPosition) {
  World w;
  w.Open();
  w.tester->Status("kept");
  w.Expect({Box("Status Event Received: 2001"), Box("Status Event Received:-1")});
  w.so->fire_status_update(2001);
  w.so->fire_status_update(-1);
  ASSERT_TRUE(opos::co::testing::pump_until_delivered(*w.so));
  w.host.VerifyDone();
  EXPECT_EQ(w.Status(), "kept");
  EXPECT_TRUE(w.so->calls().empty());
}

TEST(VfdTester, ExitLeavesTheDeviceOpenClaimedAndEnabled) {
  World w;
  w.Open();
  w.tester->line_display().ClaimDevice(0);
  w.tester->line_display().SetDeviceEnabled(true);
  w.so->clear_calls();
  w.tester->Click("Exit");
  EXPECT_TRUE(w.tester->closed());
  EXPECT_TRUE(w.so->calls().empty());
  EXPECT_TRUE(w.so->is_open());
}

TEST(VfdTester, TheFormAsDeclared) {
  World w;
  VfdTester& t = *w.tester;
  EXPECT_EQ(t.caption(), "TQ OPOS CCO VFD Tester");
  EXPECT_EQ(t["Open"].text(), "Open ");
  EXPECT_EQ(t["MarqueeUnitWaitGet"].text(), "Set Marquee     Unit Wait");
  EXPECT_EQ(t["txtAPPLSimNo"].text(), "0");
  for (const auto& [box, text, entries] :
       {std::tuple{"HCheckInput", "Internal", 3u}, std::tuple{"DispType", "DispAt", 6u},
        std::tuple{"MqType", "Left", 6u}, std::tuple{"cboBinConversion", "NONE", 3u}}) {
    SCOPED_TRACE(box);
    EXPECT_EQ(t[box].text(), text);
    EXPECT_EQ(t[box].selection(), -1) << "nothing selected at start";
    EXPECT_EQ(t[box].items().size(), entries);
  }
  EXPECT_EQ(t["cboBinConversion"].items()[2].data, 2);
  EXPECT_EQ(t["HCheckInput"].items()[2].data, 3);
  EXPECT_EQ(t["lblCommonMethods"].text(), "Common Methods");
  EXPECT_EQ(t["txtAPPLSimNo"].rect().y, t["APPSim2"].rect().y) << "beside TQ APPSim";
}

}  // namespace
