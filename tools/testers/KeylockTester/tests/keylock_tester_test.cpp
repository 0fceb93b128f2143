// The Keylock tester's model through co/ against the scripted Service Object: each button as a
// row of what it asks, the calls it makes and what it shows with the result pair; the claim
// warning, the key-change wait, the loop test, the buzzer commands, the automatic buzzer test
// and the Control Object's two events.
#include "tools/testers/KeylockTester/keylock_tester.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "co/testing/scripted_service_object.h"
#include "opos/keylock.h"
#include "opos/opos.h"
#include "platform/registry/temp_registry.h"
#include "tools/ui/testing/test_host.h"

namespace {

using opos::co::testing::ScriptedDevice;
using opos::testers::KeylockTester;
using opos::ui::Answer;
using opos::ui::Form;
using opos::ui::testing::TestHost;
using namespace std::chrono_literals;
namespace pidx = opos::pidx;

const std::string kOpenService = "OpenService(\"Keylock\", \"DefaultKeylock\", <object>)";
const std::string kClaimWarning = "KeyLock is a shared device and cannot be claimed. Continue anyway?";
const std::string kPositionPrompt = "0=Any, 1=Locked, 2=Normal, 3=SV, 4=Aux";
const std::string kCountPrompt = "Input Loop Count Value";

std::string Set(int32_t index, int32_t value) {
  return "SetPropertyNumber(" + std::to_string(index) + ", " + std::to_string(value) + ")";
}
std::string Dio(int32_t command, int32_t data = 0) {
  return "DirectIO(" + std::to_string(command) + ", " + std::to_string(data) + ", \"\")";
}

struct Dialog {
  enum { kInput, kBox, kYesNo } kind = kInput;
  std::string text;
  std::string answer;
  Answer yes_no = Answer::kOk;
};
Dialog In(std::string prompt, std::string answer) { return {Dialog::kInput, std::move(prompt), std::move(answer)}; }
Dialog Box(std::string text) { return {Dialog::kBox, std::move(text), {}}; }
Dialog Claim(Answer answer) { return {Dialog::kYesNo, kClaimWarning, {}, answer}; }

struct World {
  World() {
    opos::co::testing::scripted_devices().reset();
    so = &opos::co::testing::install_scripted("Keylock", KeylockTester::kDefaultDevice);
    tester = std::make_unique<KeylockTester>(host);
  }
  ~World() { opos::co::testing::scripted_devices().reset(); }
  void Open() {
    ASSERT_EQ(tester->keylock().Open(KeylockTester::kDefaultDevice), opos::kSuccess);
    so->clear_calls();
  }
  void Expect(const std::vector<Dialog>& dialogs) {
    for (const Dialog& d : dialogs) {
      if (d.kind == Dialog::kInput)
        host.ExpectInput(d.text, d.answer);
      else if (d.kind == Dialog::kBox)
        host.ExpectMessage(d.text, KeylockTester::kProgram);
      else
        host.ExpectMessage(d.text, "KeyLock Claim", d.yes_no);
    }
  }
  // Picks the buzzer command `command` in the list.
  void Pick(int32_t command) { tester->Choose("lstCommands", command - 1); }
  std::string Box(const char* name) const { return (*tester)[name].text(); }
  std::string Status() const { return tester->StatusText(); }
  platform::registry::TempRegistry registry;
  TestHost host;
  ScriptedDevice* so = nullptr;
  std::unique_ptr<KeylockTester> tester;
};

struct Case {
  const char* name;
  std::function<void(World&)> before;
  const char* button;
  std::vector<Dialog> dialogs;
  std::vector<std::string> calls;
  const char* status;
  const char* result;  // txtResult afterwards
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.Open();
    w.tester->Status("before");
    (*w.tester)["txtResult"].SetText("r");
    (*w.tester)["txtResultEx"].SetText("x");
    if (c.before) c.before(w);
    w.Expect(c.dialogs);
    w.tester->Click(c.button);
    w.host.VerifyDone();
    EXPECT_EQ(w.so->described(), c.calls);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(w.Box("txtResult"), c.result);
  }
}

TEST(KeylockTester, MemberButtons) {
  const auto result = [](const char* method, int32_t code) {
    return [method, code](World& w) { w.so->set_result(method, code); };
  };
  RunCases({
      {"the claim refused empties all three boxes", nullptr, "ClaimDevice", {Claim(Answer::kNo)}, {}, "", ""},
      {"the claim accepted claims with 0",
       nullptr,
       "ClaimDevice",
       {Claim(Answer::kYes)},
       {"ClaimDevice(0)"},
       "ClaimDevice Keylock OK",
       "0"},
      {"the claim failing",
       result("ClaimDevice", opos::kIllegal),
       "ClaimDevice",
       {Claim(Answer::kYes)},
       {"ClaimDevice(0)"},
       "ClaimDevice Keylock Failed: 106",
       "106"},
      {"ReleaseDevice", nullptr, "ReleaseDevice", {}, {"ReleaseDevice()"}, "ReleaseDevice Keylock OK", "0"},
      {"CheckHealth cancelled clears the status only",
       nullptr,
       "CheckHealth",
       {In("Input Level (Internal:1, External:2, Interactive:3)", "")},
       {},
       "",
       "r"},
      {"CheckHealth level 2 failing",
       result("CheckHealth", opos::kFailure),
       "CheckHealth",
       {In("Input Level (Internal:1, External:2, Interactive:3)", "2")},
       {"CheckHealth(2)"},
       "CheckH Level-2:Failed: 111",
       "111"},
      {"CheckHealth level 1",
       nullptr,
       "CheckHealth",
       {In("Input Level (Internal:1, External:2, Interactive:3)", "1")},
       {"CheckHealth(1)"},
       "CheckH Level-1:OK",
       "0"},
      {"Close", nullptr, "Close", {}, {"CloseService()"}, "Close Keylock OK", "0"},
      {"WaitForKeylockChange: the first prompt cancelled",
       nullptr,
       "WaitForKeylockChange",
       {In(kPositionPrompt, "")},
       {},
       "",
       "r"},
      {"WaitForKeylockChange: the second prompt cancelled",
       nullptr,
       "WaitForKeylockChange",
       {In(kPositionPrompt, "0"), In("Timeout in msec", "")},
       {},
       "",
       "r"},
      {"WaitForKeylockChange for position 3 within a second",
       nullptr,
       "WaitForKeylockChange",
       {In(kPositionPrompt, "3"), In("Timeout in msec", "1000")},
       {"WaitForKeylockChange(3, 1000)"},
       "WaitForKeylockChange Done",
       "0"},
      {"WaitForKeylockChange timing out",
       result("WaitForKeylockChange", opos::kTimeout),
       "WaitForKeylockChange",
       {In(kPositionPrompt, "0"), In("Timeout in msec", "-1")},
       {"WaitForKeylockChange(0, -1)"},
       "WaitForKeylockChange Failed: 112",
       "112"},
      {"WaitForKeylockChange refuses a position that is no number",
       nullptr,
       "WaitForKeylockChange",
       {In(kPositionPrompt, "two"), Box("two is not a valid number")},
       {},
       "before",
       "r"},
      {"KeyPosition",
       [](World& w) { w.so->set_number(pidx::lock::KeyPosition, 3); },
       "KeyPosition",
       {},
       {},
       "KeyPosition: 3",
       "0"},
      {"GetBinConversion shows no result pair",
       [](World& w) { w.so->set_number(pidx::BinaryConversion, 1); },
       "cmdGetBinConv",
       {},
       {},
       "1",
       "r"},
      {"SetBinConversion with nothing chosen writes 0",
       nullptr,
       "cmdSetBinConversion",
       {},
       {Set(pidx::BinaryConversion, 0)},
       "0",
       "0"},
      {"SetBinConversion with DECIMAL",
       [](World& w) { w.tester->Choose("cboBinConversion", 2); },
       "cmdSetBinConversion",
       {},
       {Set(pidx::BinaryConversion, 2)},
       "2",
       "0"},
      {"Enable Device", nullptr, "DeviceEnabled", {}, {Set(pidx::DeviceEnabled, 1)}, "True", "0"},
      {"Disable Device", nullptr, "DisableDevice", {}, {Set(pidx::DeviceEnabled, 0)}, "False", "0"},
      {"FreezeEvents", nullptr, "FreezeEvents", {}, {Set(pidx::FreezeEvents, 1)}, "True", "0"},
      {"UnFreeze Events", nullptr, "UnFreezeEvents", {}, {Set(pidx::FreezeEvents, 0)}, "False", "0"},
      {"GetEnableDevice", nullptr, "GetEnableDevice", {}, {}, "False", "r"},
      {"GetFreezeEvents", nullptr, "GetFreezeEvents", {}, {}, "False", "r"},
      {"Claimed as True or False", nullptr, "Claimed", {}, {}, "False", "r"},
      {"State", nullptr, "State", {}, {}, "2", "r"},
      {"DeviceName", nullptr, "DeviceName", {}, {}, "DefaultKeylock", "r"},
      {"SO Description",
       [](World& w) { w.so->set_string(pidx::ServiceObjectDescription, u"Scripted keylock"); },
       "SODescription",
       {},
       {},
       "Scripted keylock",
       "r"},
      {"SO Version with the result pair", nullptr, "SOVersion", {}, {}, "1011000", "0"},
      {"CO Version with the result pair", nullptr, "COVersion", {}, {}, "1011000", "0"},
      {"CapRetriveStats", nullptr, "CapRetriveStats", {}, {}, "False", "0"},
      {"ResultCodeEx",
       [](World& w) { w.so->set_number(pidx::ResultCodeExtended, 70000); },
       "ResultCodeEx",
       {},
       {},
       "70000",
       "r"},
  });
}

TEST(KeylockTester, OpenThroughThePickerAndTheLoopTest) {
  {
    SCOPED_TRACE("an empty pick opens DefaultKeylock");
    World w;
    w.host.ExpectModal("Open Device", [](Form& f) {
      f.Type("lstDevs", "");
      f.Click("cmdOK");
    });
    w.tester->Click("Open");
    EXPECT_EQ(w.so->described(), std::vector<std::string>{kOpenService});
    EXPECT_EQ(w.Status(), "Open Keylock OK");
    EXPECT_EQ(w.Box("txtResult"), "0");
  }
  {
    SCOPED_TRACE("cancel leaves every box");
    World w;
    w.tester->Status("kept");
    w.host.ExpectModal("Open Device", [](Form& f) { f.Click("cmdCancel"); });
    w.tester->Click("Open");
    EXPECT_TRUE(w.so->calls().empty());
    EXPECT_EQ(w.Status(), "kept");
    EXPECT_EQ(w.Box("txtResult"), "");
  }
  struct Row {
    const char* name;
    const char* status;
    std::vector<int32_t> open_results;
    std::vector<std::string> calls;
    const char* shown;
  };
  const Row rows[] = {
      {"empty: two rounds",
       "",
       {},
       {kOpenService, "CloseService()", kOpenService, "CloseService()"},
       "OPEN OK, Count=2"},
      {"3: three rounds",
       "3",
       {},
       {kOpenService, "CloseService()", kOpenService, "CloseService()", kOpenService, "CloseService()"},
       "OPEN OK, Count=3"},
      {"a text left by a round: none", "OPEN OK, Count=2", {}, {}, "OPEN OK, Count=2"},
      {"the first Open failing", "", {opos::kNoHardware}, {kOpenService}, "OPEN  Failed: 107, Count=1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    World w;
    if (!r.open_results.empty()) w.so->queue_results("OpenService", r.open_results);
    w.tester->Status(r.status);
    w.tester->Click("LoopTest");
    EXPECT_EQ(w.so->described(), r.calls);
    EXPECT_EQ(w.Status(), r.shown);
    EXPECT_EQ(w.Box("txtResult"), "") << "no result pair";
  }
}

TEST(KeylockTester, TheCommandListAndDirectIO) {
  World w;
  const auto& items = (*w.tester)["lstCommands"].items();
  ASSERT_EQ(items.size(), 15u);
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].data, static_cast<int64_t>(i + 1));
  EXPECT_EQ(items[0].text, "Request Keyboard FW Version");
  EXPECT_EQ(items[1].text, "Buzzer Off");
  EXPECT_EQ(items[14].text, "Buzzer On Continuously (2400Hz)");
  EXPECT_FALSE((*w.tester)["lstCommands"].editable());
  EXPECT_EQ(w.tester->selected_command(), KeylockTester::kNoCommand);
  w.Open();

  // Either button before a command was picked: the box alone.
  w.Expect({Box("Must select Buzzer Command First"), Box("Must select Buzzer Command First")});
  w.tester->Status("before");
  w.tester->Click("DirectIO");
  w.tester->Click("AutoBuzzer");
  w.host.VerifyDone();
  EXPECT_TRUE(w.so->calls().empty());
  EXPECT_EQ(w.Status(), "before");

  w.Pick(1);
  EXPECT_EQ(w.tester->selected_command(), 1);
  w.so->set_out("DirectIO", 50012, std::nullopt);
  w.tester->Click("DirectIO");
  EXPECT_EQ(w.Status(), "Firmware Version: 50012");
  EXPECT_EQ(w.Box("txtResult"), "0");
  w.Pick(9);
  w.tester->Click("DirectIO");
  EXPECT_EQ(w.Status(), "DirectIO Keylock OK");
  w.so->set_result("DirectIO", opos::kIllegal);
  w.tester->Click("DirectIO");
  EXPECT_EQ(w.Status(), "DirectIO Keylock Failed: 106");
  EXPECT_EQ(w.Box("txtResult"), "106");
  EXPECT_EQ(w.so->described(), (std::vector<std::string>{Dio(1), Dio(9), Dio(9)}));
  // The list's selection going away keeps the command.
  (*w.tester)["lstCommands"].Select(-1);
  EXPECT_EQ(w.tester->selected_command(), 9);
}

TEST(KeylockTester, TheAutomaticBuzzerTest) {
  struct Row {
    const char* name;
    int32_t command;
    const char* result_box;  // the pause typed there
    std::string count;
    std::function<void(World&)> before;
    std::vector<std::string> calls;
    std::vector<std::chrono::milliseconds> waits;
    const char* status;
  };
  const Row rows[] = {
      {"count 0 runs once, pause 0 from the result box",
       7,
       "0",
       "0",
       nullptr,
       {Dio(7), Dio(2)},
       {0ms, 0ms},
       "DirectIO Keylock OK"},
      {"count -1 runs once, 1000 ms with an empty result box",
       7,
       "",
       "-1",
       nullptr,
       {Dio(7), Dio(2)},
       {1000ms, 1000ms},
       "DirectIO Keylock OK"},
      {"two rounds, a pause by the leading-number rule",
       7,
       "25 ms",
       "2",
       nullptr,
       {Dio(7), Dio(2), Dio(7), Dio(2)},
       std::vector<std::chrono::milliseconds>(4, 25ms),
       "DirectIO Keylock OK"},
      {"command 2 sends Buzzer Off twice a round",
       2,
       "0",
       "1",
       nullptr,
       {Dio(2), Dio(2)},
       {0ms, 0ms},
       "DirectIO Keylock OK"},
      {"one data through every call",
       1,
       "0",
       "2",
       [](World& w) { w.so->set_out("DirectIO", 50012, std::nullopt); },
       {Dio(1), Dio(2, 50012), Dio(1, 50012), Dio(2, 50012)},
       std::vector<std::chrono::milliseconds>(4, 0ms),
       "DirectIO Keylock OK"},
      {"a failing first command ends it without Buzzer Off",
       7,
       "0",
       "3",
       [](World& w) { w.so->set_result("DirectIO", opos::kFailure); },
       {Dio(7)},
       {0ms},
       "DirectIO Keylock Failed: 111"},
      {"a failing command in the second round",
       7,
       "0",
       "3",
       [](World& w) {
         w.so->queue_results("DirectIO", {0, 0, opos::kIllegal});
       },
       {Dio(7), Dio(2), Dio(7)},
       {0ms, 0ms, 0ms},
       "DirectIO Keylock Failed: 106"},
      {"a failing Buzzer Off ends it",
       7,
       "0",
       "3",
       [](World& w) {
         w.so->queue_results("DirectIO", {0, opos::kTimeout});
       },
       {Dio(7), Dio(2)},
       {0ms, 0ms},
       "DirectIO Keylock Failed: 112"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    World w;
    w.Open();
    w.Pick(r.command);
    (*w.tester)["txtResult"].SetText(r.result_box);
    if (r.before) r.before(w);
    w.Expect({In(kCountPrompt, r.count)});
    w.tester->Click("AutoBuzzer");
    w.host.VerifyDone();
    EXPECT_EQ(w.host.asked()[0].caption, "Direct I/O");
    EXPECT_EQ(w.host.asked()[0].default_text, "10");
    EXPECT_EQ(w.so->described(), r.calls);
    EXPECT_EQ(w.host.waits(), r.waits);
    EXPECT_EQ(w.Status(), r.status);
  }
  struct Refused {
    const char* name;
    const char* result_box;
    std::string count;
    std::vector<Dialog> dialogs;
    const char* status;
    const char* result;
  };
  const Refused refused[] = {
      {"a cancelled count empties the three boxes", "0", "", {}, "", ""},
      {"a count that is no number", "0", "ten", {Box("ten is not a valid number")}, "before", "0"},
      {"a negative pause", "-5", "2", {Box("The pause must be 0 ms or more.")}, "before", "-5"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    World w;
    w.Open();
    w.Pick(7);
    w.tester->Status("before");
    (*w.tester)["txtResult"].SetText(r.result_box);
    w.Expect({In(kCountPrompt, r.count)});
    w.Expect(r.dialogs);
    w.tester->Click("AutoBuzzer");
    w.host.VerifyDone();
    EXPECT_TRUE(w.so->calls().empty());
    EXPECT_TRUE(w.host.waits().empty()) << "no round runs";
    EXPECT_EQ(w.Status(), r.status);
    EXPECT_EQ(w.Box("txtResult"), r.result);
  }
}

TEST(KeylockTester, TheEvents) {
  World w;
  w.Open();
  w.Expect({Box("Received OPOS Keylock DirectIO Event")});
  w.so->fire_direct_io(5, 7, u"");
  ASSERT_TRUE(opos::co::testing::pump_until_delivered(*w.so));
  EXPECT_EQ(w.Status(), "KeyLock Event Number = 57");
  w.Expect({Box("Received OPOS Keylock Status Update Event")});
  w.so->fire_status_update(3);
  ASSERT_TRUE(opos::co::testing::pump_until_delivered(*w.so));
  EXPECT_EQ(w.Status(), "KeyLock Status Event = 3");
  EXPECT_TRUE(w.so->calls().empty());
  // FreezeEv freezes the control's events while the box is open.
  w.tester->Click("chkFreezeEvent");
  w.Expect({Box("Received OPOS Keylock Status Update Event")});
  w.so->fire_status_update(4);
  ASSERT_TRUE(opos::co::testing::pump_until_delivered(*w.so));
  w.host.VerifyDone();
  EXPECT_EQ(w.Status(), "KeyLock Status Event = 4");
  EXPECT_EQ(w.so->described(), (std::vector<std::string>{Set(pidx::FreezeEvents, 1), Set(pidx::FreezeEvents, 0)}));
}

TEST(KeylockTester, TheFormAsDeclared) {
  World w;
  KeylockTester& t = *w.tester;
  EXPECT_EQ(t.caption(), " TQ OPOS CCO Keylock  Tester");
  EXPECT_EQ(t["DirectIO"].text(), "DirectIO (Buzzer)");
  EXPECT_EQ(t["WaitForKeylockChange"].text(), "WaitForKeyLockChange");
  EXPECT_EQ(t["cboBinConversion"].text(), "NONE");
  EXPECT_EQ(t["cboBinConversion"].selection(), -1);
  EXPECT_FALSE(t["chkFreezeEvent"].checked());
  EXPECT_EQ(t["txtResult"].text(), "");
}

}  // namespace
