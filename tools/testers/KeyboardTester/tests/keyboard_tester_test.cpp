// The POSKeyboard tester's model through co/ against the scripted Service Object: the buttons as
// rows of what they ask, the calls they make and what they show; the key-data text, the
// direct-I/O sets, the two Control Objects' events and "Auto Scan".
#include "tools/testers/KeyboardTester/keyboard_tester.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "opos/opos.h"
#include "opos/pos_keyboard.h"
#include "tools/testers/common/testing/tester_world.h"

namespace {

using opos::testers::KeyboardTester;
using namespace opos::testers::testing;
namespace pidx = opos::pidx;

const std::string kOpenService = "OpenService(\"POSKeyboard\", \"DefaultPOSKeyboard\", <object>)";

struct KbdWorld : World<KeyboardTester> {
  KbdWorld() : World({{"POSKeyboard", KeyboardTester::kDefaultDevice}, {"Keylock", KeyboardTester::kDefaultKeylock}}) {}
  opos::co::testing::ScriptedDevice& keylock() { return *scripts[1]; }
  void Open() {
    ASSERT_EQ(tester->keyboard().Open(KeyboardTester::kDefaultDevice), opos::kSuccess);
    so->clear_calls();
  }
  std::string Status() const { return tester->StatusText(); }
  std::string KeyData() { return (*tester)["txtKeyData"].text(); }
};

struct Case {
  const char* name;
  bool open;
  std::function<void(KbdWorld&)> before;
  const char* button;
  std::vector<Dialog> dialogs;
  std::vector<std::string> calls;
  const char* status;    // nullptr: not looked at
  const char* key_data;  // nullptr: not looked at
};

void RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  KbdWorld w;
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
  if (c.key_data) {
    EXPECT_EQ(w.KeyData(), c.key_data);
  }
}

void Choose(KbdWorld& w, const char* box, const char* entry) {
  w.tester->Choose(box, (*w.tester)[box].FindExact(entry));
}

TEST(KeyboardTester, MemberButtons) {
  const Case cases[] = {
      {"ClaimDevice: an empty answer clears the status",
       true,
       nullptr,
       "ClaimDevice",
       {In("Input Timeout Value", "")},
       {},
       "",
       ""},
      {"ClaimDevice failing",
       true,
       [](KbdWorld& w) { w.so->set_result("ClaimDevice", opos::kTimeout); },
       "ClaimDevice",
       {In("Input Timeout Value", "250")},
       {"ClaimDevice(250)"},
       "ClaimDevice POSKeyboard Failed: 112",
       ""},
      {"ClaimDevice: a text that is no number is refused",
       true,
       nullptr,
       "ClaimDevice",
       {In("Input Timeout Value", "abc"), Box("abc is not a valid number")},
       {},
       "before",
       nullptr},
      {"CheckHealth is internal",
       true,
       nullptr,
       "CheckHealth",
       {},
       {"CheckHealth(1)"},
       "HealthCheck POSKeyboard OK",
       nullptr},
      {"ClearInput failing",
       true,
       [](KbdWorld& w) { w.so->set_result("ClearInput", opos::kClosed); },
       "ClearInput",
       {},
       {"ClearInput()"},
       "ClearInput POSKeyboard Failed: 101",
       nullptr},
      {"Close", true, nullptr, "Close", {}, {"CloseService()"}, "Close POSKeyboard OK", nullptr},
      {"ReleaseDevice",
       true,
       nullptr,
       "ReleaseDevice",
       {},
       {"ReleaseDevice()"},
       "ReleaseDevice POSKeyboard OK",
       nullptr},
      {"Enable Data Event reads back",
       true,
       nullptr,
       "DataEventEnabled",
       {},
       {Set(pidx::DataEventEnabled, 1)},
       "True",
       nullptr},
      {"Disable Device refused reads back what was kept",
       true,
       [](KbdWorld& w) {
         w.so->set_number(pidx::DeviceEnabled, 1);
         w.so->refuse_number(pidx::DeviceEnabled, opos::kIllegal);
       },
       "DisableDevice",
       {},
       {Set(pidx::DeviceEnabled, 0)},
       "True",
       nullptr},
      {"FreezeEvents", true, nullptr, "FreezeEvents", {}, {Set(pidx::FreezeEvents, 1)}, "True", nullptr},
      {"AutoDisable True with the result note",
       true,
       nullptr,
       "cmdAutoDisableT",
       {},
       {Set(pidx::AutoDisable, 1)},
       "True",
       "Result = 0"},
      {"AutoDisable False refused: the note has the code",
       true,
       [](KbdWorld& w) { w.so->refuse_number(pidx::AutoDisable, opos::kIllegal); },
       "cmdAutoDisableF",
       {},
       {Set(pidx::AutoDisable, 0)},
       "False",
       "Result = 106"},
      {"SetEventTypes with nothing chosen writes 1",
       true,
       nullptr,
       "cmdSetEventTypes",
       {},
       {Set(pidx::kbd::EventTypes, 1)},
       "1",
       "Result = 0"},
      {"SetEventTypes DOWN_UP writes 2",
       true,
       [](KbdWorld& w) { Choose(w, "cboEventTypes", "DOWN_UP"); },
       "cmdSetEventTypes",
       {},
       {Set(pidx::kbd::EventTypes, 2)},
       "2",
       "Result = 0"},
      {"SetBinConversion with nothing chosen writes 0",
       true,
       nullptr,
       "cmdSetBinConversion",
       {},
       {Set(pidx::BinaryConversion, 0)},
       "0",
       "Result = 0"},
      {"SetBinConversion DECIMAL",
       true,
       [](KbdWorld& w) { Choose(w, "cboBinConversion", "DECIMAL"); },
       "cmdSetBinConversion",
       {},
       {Set(pidx::BinaryConversion, 2)},
       "2",
       "Result = 0"},
      {"CapKeyUp",
       true,
       [](KbdWorld& w) { w.so->set_number(pidx::kbd::CapKeyUp, 1); },
       "cmdCapKeyup",
       {},
       {},
       "True",
       nullptr},
      {"KeyEventType",
       true,
       [](KbdWorld& w) { w.so->set_number(pidx::kbd::POSKeyEventType, 2); },
       "cmdKeyEventType",
       {},
       {},
       "2",
       nullptr},
      {"DataCount",
       true,
       [](KbdWorld& w) { w.so->set_number(pidx::DataCount, 3); },
       "cmdDataCount",
       {},
       {},
       "3",
       nullptr},
      {"Claimed on a claimed device shows -1",
       true,
       [](KbdWorld& w) { w.tester->keyboard().ClaimDevice(0); },
       "Claimed",
       {},
       {"ClaimDevice(0)"},
       "-1",
       nullptr},
      {"Claimed on a device not claimed shows 0", true, nullptr, "Claimed", {}, {}, "0", nullptr},
      {"State", true, nullptr, "State", {}, {}, "2", nullptr},
      {"SO Version", true, nullptr, "SOVersion", {}, {}, "1011000", nullptr},
      {"POSKeyData writes the key-data box only",
       true,
       [](KbdWorld& w) { w.so->set_number(pidx::kbd::POSKeyData, 65); },
       "POSKeyData",
       {},
       {},
       "before",
       "POSKey Data = 0x    :0, 0x  41"},
      {"DirectIO from an empty box: set 1",
       true,
       [](KbdWorld& w) { w.tester->Status(""); },
       "DirectIO",
       {},
       {"DirectIO(1, 1, \"DirectIO 1\")"},
       "DirectIO OK",
       nullptr},
      {"DirectIO from 7: the default set",
       true,
       [](KbdWorld& w) { w.tester->Status("7"); },
       "DirectIO",
       {},
       {"DirectIO(7, 255, \"\")"},
       "DirectIO OK",
       nullptr},
      {"DirectIO from a text: command 0",
       true,
       [](KbdWorld& w) { w.tester->Status("Open POSKeyboard OK"); },
       "DirectIO",
       {},
       {"DirectIO(0, 255, \"\")"},
       "DirectIO OK",
       nullptr},
      {"DirectIO beyond 16 bits is refused",
       true,
       [](KbdWorld& w) { w.tester->Status("70000"); },
       "DirectIO",
       {Box("70000 is not a valid number")},
       {},
       "70000",
       nullptr},
      {"DirectIO failing",
       true,
       [](KbdWorld& w) {
         w.tester->Status("5");
         w.so->set_result("DirectIO", opos::kIllegal);
       },
       "DirectIO",
       {},
       {"DirectIO(5, 5, \"068105114101 99116073 79 32053\")"},
       "DirectIO Failed: 106",
       nullptr},
      {"Loop Test with an empty box: two rounds",
       false,
       [](KbdWorld& w) { w.tester->Status(""); },
       "cmdLoopTest",
       {},
       {kOpenService, "CloseService()", kOpenService, "CloseService()"},
       "OPEN OK, Count=2",
       nullptr},
      {"Loop Test stops at a failed Open",
       false,
       [](KbdWorld& w) {
         w.tester->Status("3");
         w.so->queue_results("OpenService", {0, opos::kNoService});
       },
       "cmdLoopTest",
       {},
       {kOpenService, "CloseService()", kOpenService},
       "OPEN Failed: 104, Count=2",
       nullptr},
      {"Loop Test with 0 calls nothing",
       false,
       [](KbdWorld& w) { w.tester->Status("0 rounds"); },
       "cmdLoopTest",
       {},
       {},
       "0 rounds",
       nullptr},
      {"RetrieveStats failing",
       true,
       [](KbdWorld& w) { w.so->set_result("RetrieveStatistics", opos::kIllegal); },
       "RetrieveStats",
       {},
       {"RetrieveStatistics(\"\")"},
       "RetrieveStatistics Failed: 106",
       nullptr},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(KeyboardTester, KeyDataTexts) {
  const struct {
    int32_t value;
    const char* text;
  } cases[] = {
      {65, "POSKey Data = 0x    :0, 0x  41"},
      {(18 << 16) | 65, "POSKey Data = 0x  12:18, 0x0041"},
      {-1, "POSKey Data = 0xFFFF:-1, 0xFFFF"},
      {static_cast<int32_t>(0x80000000u), "POSKey Data = 0x8000:-32768, 0x0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyboardTester::KeyDataText(c.value), c.text) << c.value;
}

TEST(KeyboardTester, OpenThroughThePicker) {
  KbdWorld w;
  w.host.ExpectModal("Open Device", [](opos::ui::Form& f) { f.Click("cmdCancel"); });
  w.tester->Status("kept");
  w.tester->Click("Open");
  EXPECT_TRUE(w.so->calls().empty());
  EXPECT_EQ(w.Status(), "kept");
  w.host.ExpectModal("Open Device", [](opos::ui::Form& f) {
    f.Type("lstDevs", "");
    f.Click("cmdOK");
  });
  w.tester->Click("Open");
  w.host.VerifyDone();
  EXPECT_EQ(w.so->described(), std::vector<std::string>{kOpenService});
  EXPECT_EQ(w.Status(), "Open POSKeyboard OK");
}

TEST(KeyboardTester, PowerNotifyTwiceReturnsToItsFirstValue) {
  for (const auto& [first, after_one, after_two] : {std::tuple{0, 1, 0}, std::tuple{1, 0, 1}, std::tuple{5, 0, 1}}) {
    SCOPED_TRACE(first);
    KbdWorld w;
    w.Open();
    w.so->set_number(pidx::PowerNotify, first);
    w.tester->Click("PwrNotify");
    EXPECT_EQ(w.Status(), "Power Notify = " + std::to_string(after_one) + "  Result = 0");
    w.tester->Click("PwrNotify");
    EXPECT_EQ(w.Status(), "Power Notify = " + std::to_string(after_two) + "  Result = 0");
  }
  KbdWorld w;
  w.Open();
  w.so->refuse_number(pidx::PowerNotify, opos::kIllegal);
  w.tester->Click("PwrNotify");
  EXPECT_EQ(w.Status(), "Power Notify = 0  Result = 106");
}

TEST(KeyboardTester, KeylockOpenEnablesWhateverTheOpenReturned) {
  KbdWorld w;
  w.keylock().set_result("OpenService", opos::kNoService);
  w.tester->Click("cmdKLOpen");
  EXPECT_EQ(w.Status(), "Open Keylock Failed: 104");
  EXPECT_FALSE(w.keylock().is_open());
  EXPECT_TRUE(w.so->calls().empty()) << "the keyboard is not touched";

  KbdWorld ok;
  ok.keylock().set_result("SetPropertyNumber", opos::kIllegal);
  ok.tester->Click("cmdKLOpen");
  EXPECT_EQ(ok.Status(), "Open Keylock OK") << "the enable's failure is not shown";
  EXPECT_EQ(ok.keylock().described(),
            (std::vector<std::string>{"OpenService(\"Keylock\", \"DefaultKeylock\", <object>)",
                                      Set(pidx::DeviceEnabled, 1)}));
}

TEST(KeyboardTester, KeylockWait) {
  const struct {
    const char* name;
    std::vector<Dialog> dialogs;
    int32_t result;
    std::vector<std::string> calls;
    const char* status;
  } cases[] = {
      {"done",
       {In("0=Any, 1=Locked, 2=Normal, 3=SV, 4=Aux", "2"), In("Timeout in msec", "500")},
       0,
       {"WaitForKeylockChange(2, 500)"},
       "WaitForKeylockChange Done"},
      {"timing out",
       {In("0=Any, 1=Locked, 2=Normal, 3=SV, 4=Aux", "0"), In("Timeout in msec", "-1")},
       opos::kTimeout,
       {"WaitForKeylockChange(0, -1)"},
       "WaitForKeylockChange Failed: 112"},
      {"the first box cancelled", {In("0=Any, 1=Locked, 2=Normal, 3=SV, 4=Aux", "")}, 0, {}, ""},
      {"the second box cancelled",
       {In("0=Any, 1=Locked, 2=Normal, 3=SV, 4=Aux", "1"), In("Timeout in msec", "")},
       0,
       {},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KbdWorld w;
    ASSERT_EQ(w.tester->keylock().Open(KeyboardTester::kDefaultKeylock), opos::kSuccess);
    w.keylock().clear_calls();
    w.keylock().set_result("WaitForKeylockChange", c.result);
    w.tester->Status("before");
    w.Expect(c.dialogs);
    w.tester->Click("cmdKLWait");
    w.host.VerifyDone();
    EXPECT_EQ(w.keylock().described(), c.calls);
    EXPECT_EQ(w.Status(), c.status);
  }
}

// ---- The events ---------------------------------------------------------------------------------

TEST(KeyboardTester, DataEventShowsTheKeyAndReenablesOnlyWithAutoScan) {
  for (const bool auto_scan : {false, true}) {
    SCOPED_TRACE(auto_scan);
    KbdWorld w;
    w.Open();
    if (auto_scan) w.tester->Click("AutoScan");
    w.so->set_number(pidx::kbd::POSKeyData, (18 << 16) | 65);
    std::vector<std::string> calls_at_box;
    std::string status_at_box;
    w.host.on_message = [&](std::string_view) {
      calls_at_box = w.so->described();
      status_at_box = w.Status();
    };
    w.tester->Status("before");
    w.Expect({Box("Received OPOS POSKeyboard Data Event")});
    w.so->fire_data(3);
    ASSERT_TRUE(w.Deliver(*w.so));
    w.host.VerifyDone();
    EXPECT_TRUE(calls_at_box.empty()) << "nothing is enabled while the box is open";
    EXPECT_EQ(status_at_box, "before");
    EXPECT_EQ(w.Status(), "POSKeyboard Data Event Status = 3");
    EXPECT_EQ(w.KeyData(), "POSKey Data = 0x  12:18, 0x0041");
    EXPECT_EQ(w.so->described(),
              auto_scan ? std::vector<std::string>{Set(pidx::DataEventEnabled, 1)} : std::vector<std::string>{});
  }
}

TEST(KeyboardTester, TheOtherEventsRunTheirValuesTogether) {
  KbdWorld w;
  w.Open();
  ASSERT_EQ(w.tester->keylock().Open(KeyboardTester::kDefaultKeylock), opos::kSuccess);
  w.Expect({Box("Received OPOS POSKeyboard DirectIO Event")});
  w.so->fire_direct_io(7, 12, u"ab");
  ASSERT_TRUE(w.Deliver(*w.so));
  EXPECT_EQ(w.Status(), "POSKeyboard DirectIO = 712ab");

  w.Expect({Box("Got OPOS POSKeyboard Error Event")});
  w.so->fire_error(opos::kExtended, 201, 2, 12);
  ASSERT_TRUE(w.Deliver(*w.so));
  EXPECT_EQ(w.Status(), "POSKeyboard Result Code = 114201212");

  w.so->fire_status_update(2001);
  ASSERT_TRUE(w.Deliver(*w.so));
  EXPECT_EQ(w.Status(), "Status Event = 2001") << "no message box";

  w.Expect({Box("Received OPOS Keylock Status Update Event")});
  w.keylock().fire_status_update(2);
  ASSERT_TRUE(w.Deliver(w.keylock()));
  EXPECT_EQ(w.Status(), "KeyLock Status Event = 2");
  w.host.VerifyDone();

  const auto replies = w.so->replies();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].data, 12);
  EXPECT_EQ(replies[0].text, u"ab");
  EXPECT_EQ(replies[1].response, 12) << "the response goes back unchanged";
}

TEST(KeyboardTester, TheFormAsDeclared) {
  KbdWorld w;
  KeyboardTester& t = *w.tester;
  EXPECT_EQ(t.caption(), " TQ OPOS CCO POSKeyboard Tester        ");
  EXPECT_EQ(t["Open"].text(), "Open ");
  EXPECT_EQ(t["Exit"].text(), "EXIT");
  EXPECT_FALSE(t["AutoScan"].checked());
  EXPECT_EQ(t["lblCommonRProperties"].text(), "Common  R  Properties");
  EXPECT_EQ(t["cboEventTypes"].text(), "DOWN");
  EXPECT_EQ(t["cboEventTypes"].items()[1].data, 2);
  EXPECT_EQ(t["cboBinConversion"].selection(), -1);
  EXPECT_EQ(t["txtStatus"].text(), "");
  EXPECT_EQ(t["txtKeyData"].text(), "");
}

}  // namespace
