// Each test form's action, events and texts against co's scripted Service Object (the scale's in
// a file of its own), and the power-supply form against a recording power control.
#include "tools/QRTSOposTest/forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opos/cash_drawer.h"
#include "opos/keylock.h"
#include "opos/micr.h"
#include "opos/msr.h"
#include "opos/opos.h"
#include "opos/pos_keyboard.h"
#include "opos/pos_printer.h"
#include "opos/scanner.h"
#include "opos/tone_indicator.h"
#include "tools/QRTSOposTest/tests/world.h"

namespace {

using namespace qrts_test;
using namespace std::chrono_literals;
namespace pidx = opos::pidx;
using Calls = std::vector<std::string>;

TEST(ScannerForm, ALabelAndAnErrorEvent) {
  World w("Scanner", "Scan1", opos::qrts::MakeScannerForm);
  w.Opened("Scan1");
  w.so->set_string(pidx::scan::ScanData, u"4006381333931");
  w.so->fire_data(0);
  w.Deliver();
  EXPECT_EQ(w.Status(), "ScanData: 4006381333931");
  EXPECT_EQ(w.so->described(), Calls{Set(pidx::DataEventEnabled, 1)}) << "enabled again for the next label";
  w.so->fire_error(opos::kExtended, 3, opos::kLocusInput, opos::kResponseClear);
  w.Deliver();
  EXPECT_EQ(w.Status(), "Error Event: 1143");
}

std::string Line(int n) { return "PrintNormal(2, \"This is a test Print line" + std::to_string(n) + "\n\r\")"; }
std::string SlipLine(int n) { return "PrintNormal(4, \"This is a test Print line" + std::to_string(n) + "\n\r\")"; }

TEST(PrinterForm, TenReceiptLines) {
  World w("POSPrinter", "Prn", opos::qrts::MakePrinterForm);
  EXPECT_TRUE((*w.form)["rbReceipt"].checked());
  EXPECT_EQ((*w.form)["lblSelScannerDev"].text(), "Select Printer");
  w.so->set_number(pidx::ptr::CapRecPresent, 1);
  w.Pick("Prn");
  w.form->Click("btnTest");
  Calls expected{OpenService("POSPrinter", "Prn"), "ClaimDevice(2000)", Set(pidx::DeviceEnabled, 1)};
  for (int n = 1; n <= 10; ++n) expected.push_back(Line(n));
  EXPECT_EQ(w.so->described(), expected);
  EXPECT_EQ(w.Status(), "Print Status OK");
}

TEST(PrinterForm, StationsAndFailures) {
  struct Case {
    const char* name;
    const char* station;
    std::function<void(ScriptedDevice&)> script;
    std::vector<const char*> messages;
    std::function<Calls()> calls;
    const char* status;
  } cases[] = {
      {"the slip of a thermal printer",
       "rbSlip",
       [](ScriptedDevice&) {},
       {"Station Not Available"},
       [] { return Calls{}; },
       ""},
      {"the journal when present",
       "rbJrnl",
       [](ScriptedDevice& so) { so.set_number(pidx::ptr::CapJrnPresent, 1); },
       {},
       [] {
         Calls c;
         for (int n = 1; n <= 10; ++n)
           c.push_back("PrintNormal(1, \"This is a test Print line" + std::to_string(n) + "\n\r\")");
         return c;
       },
       "Print Status OK"},
      {"the third line fails",
       "rbReceipt",
       [](ScriptedDevice& so) {
         so.set_number(pidx::ptr::CapRecPresent, 1);
         so.queue_results("PrintNormal", {0, 0, opos::kExtended});
       },
       {},
       [] {
         return Calls{Line(1), Line(2), Line(3)};
       },
       "OPOS Print Error114"},
      {"a slip inserted, printed and removed",
       "rbSlip",
       [](ScriptedDevice& so) { so.set_number(pidx::ptr::CapSlpPresent, 1); },
       {"Insert Slip"},
       [] {
         Calls c{"BeginInsertion(5000)", "EndInsertion()"};
         for (int n = 1; n <= 10; ++n) c.push_back(SlipLine(n));
         c.push_back("BeginRemoval(5000)");
         c.push_back("EndRemoval()");
         return c;
       },
       "Print Status OK"},
      {"a slip whose removal fails",
       "rbSlip",
       [](ScriptedDevice& so) {
         so.set_number(pidx::ptr::CapSlpPresent, 1);
         so.set_result("BeginRemoval", opos::kTimeout);
         so.set_result("EndRemoval", opos::kFailure);
       },
       {"Insert Slip"},
       [] {
         Calls c{"BeginInsertion(5000)", "EndInsertion()"};
         for (int n = 1; n <= 10; ++n) c.push_back(SlipLine(n));
         c.push_back("BeginRemoval(5000)");
         c.push_back("EndRemoval()");
         return c;
       },
       "OPOS Removal Error111"},
      {"a slip whose second line fails is not removed",
       "rbSlip",
       [](ScriptedDevice& so) {
         so.set_number(pidx::ptr::CapSlpPresent, 1);
         so.queue_results("PrintNormal", {0, opos::kFailure});
       },
       {"Insert Slip"},
       [] {
         return Calls{"BeginInsertion(5000)", "EndInsertion()", SlipLine(1), SlipLine(2)};
       },
       "OPOS Print Error111"},
      {"a slip not inserted",
       "rbSlip",
       [](ScriptedDevice& so) {
         so.set_number(pidx::ptr::CapSlpPresent, 1);
         so.set_result("BeginInsertion", opos::kTimeout);
       },
       {"Insert Slip"},
       [] { return Calls{"BeginInsertion(5000)"}; },
       "OPOS BeginInsertion Error112"},
      {"an insertion that does not end",
       "rbSlip",
       [](ScriptedDevice& so) {
         so.set_number(pidx::ptr::CapSlpPresent, 1);
         so.set_result("EndInsertion", opos::kExtended);
       },
       {"Insert Slip"},
       [] {
         return Calls{"BeginInsertion(5000)", "EndInsertion()"};
       },
       "OPOS EndInsertion Error114"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w("POSPrinter", "Prn", opos::qrts::MakePrinterForm);
    w.so->set_number(pidx::ptr::CapRecPresent, 1);
    w.Opened("Prn");
    w.so->set_number(pidx::ptr::CapRecPresent, 0);
    c.script(*w.so);
    w.form->Click(c.station);
    EXPECT_TRUE((*w.form)[c.station].checked());
    for (const char* station : {"rbReceipt", "rbSlip", "rbJrnl"}) {
      if (std::string(station) != c.station) {
        EXPECT_FALSE((*w.form)[station].checked());
      }
    }
    for (const char* m : c.messages) w.host.ExpectMessage(m, "QRTSOposTest");
    w.form->Click("btnTest");
    w.host.VerifyDone();
    EXPECT_EQ(w.so->described(), c.calls());
    EXPECT_EQ(w.Status(), c.status);
  }
}

TEST(PrinterForm, OpenAndClaimFailuresHaveTheirOwnTexts) {
  World w("POSPrinter", "Prn", opos::qrts::MakePrinterForm);
  w.so->set_result("ClaimDevice", opos::kClaimed);
  w.Pick("Prn");
  w.form->Click("btnTest");
  EXPECT_EQ(w.Status(), "OPOS Claim Error102");
  w.Pick("Prn");
  w.so->set_result("OpenService", opos::kNoHardware);
  w.form->Click("btnTest");
  EXPECT_EQ(w.Status(), "OPOS Open Error107");
}

TEST(LineDisplayForm, ExitClearsAtOnceAndReleasesAndClosesASecondLater) {
  World w("LineDisplay", "Vfd", opos::qrts::MakeLineDisplayForm);
  w.Pick("Vfd");
  w.form->Click("btnTest");
  EXPECT_EQ(w.so->described(), (Calls{OpenService("LineDisplay", "Vfd"), "ClaimDevice(2000)",
                                      Set(pidx::DeviceEnabled, 1), "DisplayText(\"Test Display Message\", 0)"}));
  EXPECT_EQ(w.Status(), "Line Display Status: OK");
  w.so->clear_calls();
  w.form->Click("btnExit");
  EXPECT_EQ(w.so->described(), Calls{"ClearText()"});
  EXPECT_FALSE(w.form->closed());
  w.host.Advance(999ms);
  EXPECT_FALSE(w.form->closed());
  w.host.Advance(1ms);
  EXPECT_EQ(w.so->described(), (Calls{"ClearText()", "ReleaseDevice()", "CloseService()"}));
  EXPECT_TRUE(w.form->closed());
  EXPECT_EQ(w.host.running_timers(), 0u);
}

TEST(LineDisplayForm, APickKeepsTheClaimedDisplayASecondWithoutClosingIt) {
  World w("LineDisplay", "Vfd", opos::qrts::MakeLineDisplayForm);
  w.Opened("Vfd");
  w.Pick("Vfd");
  EXPECT_EQ(w.so->described(), Calls{"ClearText()"});
  EXPECT_FALSE(w.form->device_open());
  // A Test within that second opens the still-open Control Object again.
  w.form->Click("btnTest");
  EXPECT_EQ(w.Status(), "OPOS Error106");
  w.host.Advance(1000ms);
  EXPECT_EQ(w.so->described(), (Calls{"ClearText()", "ReleaseDevice()", "CloseService()"}));
  EXPECT_FALSE(w.form->closed());
  EXPECT_EQ(w.host.running_timers(), 0u);
  w.form->Click("btnTest");
  EXPECT_EQ(w.Status(), "Line Display Status: OK");
}

TEST(LineDisplayForm, WithoutDevicesItClosesItself) {
  platform::registry::TempRegistry registry;
  opos::ui::testing::TestHost host;
  host.ExpectMessage("No Defined Devices of This Type", "QRTSOposTest");
  auto form = opos::qrts::MakeLineDisplayForm(host);
  form->Load();
  host.VerifyDone();
  host.Advance(1ms);
  EXPECT_TRUE(form->closed());
}

TEST(ToneForm, ClaimsBeforeTheVersionsAndSoundsATone) {
  World w("ToneIndicator", "Tone", opos::qrts::MakeToneForm);
  w.so->set_result("ClaimDevice", opos::kTimeout);
  w.Pick("Tone");
  w.form->Click("btnTest");
  EXPECT_EQ(w.Status(), "OPOS Error112");
  EXPECT_EQ((*w.form)["txtSO"].text(), "") << "the versions come after the claim";
  w.Pick("Tone");
  w.so->set_result("ClaimDevice", 0);
  w.so->clear_calls();
  w.form->Click("btnTest");
  EXPECT_EQ(w.so->described(),
            (Calls{OpenService("ToneIndicator", "Tone"), "ClaimDevice(2000)", Set(pidx::DeviceEnabled, 1),
                   Set(pidx::tone::Tone1Duration, 100), Set(pidx::tone::Tone1Pitch, 600), "SoundImmediate()"}));
  EXPECT_EQ((*w.form)["txtSO"].text(), "1011000");
  EXPECT_EQ(w.Status(), "Tone Status: OK");
  w.so->set_result("SoundImmediate", opos::kFailure);
  w.form->Click("btnTest");
  EXPECT_EQ(w.Status(), "OPOS Error111");
  w.so->fire_error(opos::kFailure, 0, opos::kLocusOutput, opos::kResponseClear);
  w.Deliver();
  EXPECT_EQ(w.Status(), "Error Event: 1110");
}

TEST(KeyLockForm, NeverClaimsAndShowsThePosition) {
  World w("Keylock", "Key", opos::qrts::MakeKeyLockForm);
  EXPECT_EQ((*w.form)["lblSeiDev"].text(), "Select Key Lock");
  w.so->set_number(pidx::lock::KeyPosition, opos::kKeyPositionSupervisor);
  w.Pick("Key");
  w.form->Click("btnTest");
  EXPECT_EQ(w.so->described(), (Calls{OpenService("Keylock", "Key"), Set(pidx::DeviceEnabled, 1)}));
  EXPECT_EQ(w.Status(), "Position: 3");
  w.so->fire_status_update(2);
  w.Deliver();
  EXPECT_EQ(w.Status(), "Status Update - Position: 2");
}

TEST(KeyboardForm, APosKeyInHex) {
  World w("POSKeyboard", "Kbd", opos::qrts::MakeKeyboardForm);
  w.Pick("Kbd");
  w.form->Click("btnTest");
  EXPECT_EQ(w.so->described(), (Calls{OpenService("POSKeyboard", "Kbd"), "ClaimDevice(2000)",
                                      Set(pidx::DeviceEnabled, 1), Set(pidx::DataEventEnabled, 1)}));
  EXPECT_EQ(w.Status(), "Depress POS Key");
  w.so->clear_calls();
  w.so->set_number(pidx::kbd::POSKeyData, 255);
  w.so->fire_data(0);
  w.Deliver();
  EXPECT_EQ(w.Status(), "Keyboard Data: 0xFF");
  EXPECT_EQ(w.so->described(), Calls{Set(pidx::DataEventEnabled, 1)});
  w.so->set_number(pidx::kbd::POSKeyData, 0x1A);
  w.so->fire_data(0);
  w.Deliver();
  EXPECT_EQ(w.Status(), "Keyboard Data: 0x1A");
}

TEST(MsrForm, TracksAndASecondTestEmptiesThem) {
  World w("MSR", "Msr", opos::qrts::MakeMsrForm);
  w.Opened("Msr");
  w.so->set_string(pidx::msr::Track1Data, u"B4111111111111111^DOE/JOHN^2512");
  w.so->set_string(pidx::msr::Track2Data, u"4111111111111111=2512");
  w.so->set_string(pidx::msr::Track3Data, u"");
  w.so->fire_data(7);
  w.Deliver();
  EXPECT_EQ((*w.form)["txtTrack1"].text(), "B4111111111111111^DOE/JOHN^2512");
  EXPECT_EQ((*w.form)["txtTrack2"].text(), "4111111111111111=2512");
  EXPECT_EQ(w.Status(), "Data Event: 7");
  w.so->clear_calls();
  w.form->Click("btnTest");
  EXPECT_EQ(w.so->described(), Calls{Set(pidx::DataEventEnabled, 1)});
  EXPECT_EQ((*w.form)["txtTrack1"].text(), "");
  EXPECT_EQ((*w.form)["txtTrack2"].text(), "");
  EXPECT_EQ(w.Status(), "Swipe Card");
  w.so->clear_calls();
  w.so->fire_error(opos::kExtended, 202, opos::kLocusInput, opos::kResponseClear);
  w.Deliver();
  EXPECT_EQ(w.Status(), "Error Event: 114202");
  EXPECT_EQ(w.so->described(), Calls{Set(pidx::DataEventEnabled, 1)});
}

TEST(CashDrawerForm, TheDrawerOpensASecondAfterTheClickWithTheMessagesRunning) {
  World w("CashDrawer", "Drw", opos::qrts::MakeCashDrawerForm);
  EXPECT_EQ((*w.form)["lblSeiDev"].text(), "Slect Drawer");
  w.Pick("Drw");
  Calls at_first_do_events;
  bool seen = false;
  w.host.set_on_do_events([&] {
    if (!seen) at_first_do_events = w.so->described();
    seen = true;
    opos::co::pump_pending();
  });
  w.form->Click("btnTest");
  EXPECT_EQ(at_first_do_events,
            (Calls{OpenService("CashDrawer", "Drw"), Set(pidx::DeviceEnabled, 1), Set(pidx::DeviceEnabled, 1)}))
      << "no claim; enabled again by the action; not opened yet";
  EXPECT_EQ(w.host.now(), 1000ms);
  EXPECT_EQ(w.so->described().back(), "OpenDrawer()");
  EXPECT_EQ(w.Status(), "Drawer Status: Closed") << "DrawerOpened reads false";
  w.so->set_number(pidx::cash::DrawerOpened, 1);
  w.form->Click("btnTest");
  EXPECT_EQ(w.host.now(), 2000ms);
  EXPECT_EQ(w.Status(), "Drawer Status: Open");
  w.so->set_result("OpenDrawer", opos::kNotClaimed);
  w.form->Click("btnTest");
  EXPECT_EQ(w.Status(), "OPOS OpenDrawer Error103");
  w.so->fire_status_update(opos::kDrawerOpen);
  w.Deliver();
  EXPECT_EQ(w.Status(), "Status Update - Drawer: Open");
  w.so->fire_status_update(opos::kDrawerClosed);
  w.Deliver();
  EXPECT_EQ(w.Status(), "Status Update - Drawer: Closed");
  EXPECT_EQ(w.host.running_timers(), 1u) << "Timer2 keeps ticking until the form unloads";
  w.form->Click("btnExit");
  EXPECT_EQ(w.host.running_timers(), 0u);
}

TEST(CashDrawerForm, ItsTimersStopWhenTheWindowIsClosedOrTheFormGoes) {
  World w("CashDrawer", "Drw", opos::qrts::MakeCashDrawerForm);
  w.Opened("Drw");
  ASSERT_EQ(w.host.running_timers(), 1u);
  w.form->CloseRequested();
  EXPECT_TRUE(w.form->closed());
  EXPECT_EQ(w.host.running_timers(), 0u);
  w.form->Reopen();
  w.form->Click("btnTest");
  ASSERT_EQ(w.host.running_timers(), 1u);
  w.form.reset();
  EXPECT_EQ(w.host.running_timers(), 0u) << "no tick reaches a form that is gone";
}

TEST(MicrForm, ACheckThroughTheScriptedServiceObject) {
  World w("MICR", "Micr", opos::qrts::MakeMicrForm);
  w.Pick("Micr");
  w.host.ExpectMessage("Insert Check", "QRTSOposTest");
  w.so->set_result("BeginInsertion", opos::kTimeout);
  w.form->Click("btnTest");
  w.host.VerifyDone();
  EXPECT_EQ(w.so->described(), (Calls{OpenService("MICR", "Micr"), "ClaimDevice(2000)", Set(pidx::DeviceEnabled, 1),
                                      Set(pidx::DataEventEnabled, 1), "BeginInsertion(5000)", "EndInsertion()"}));
  EXPECT_EQ(w.Status(), "Check Not Inserted") << "whatever the results";
  w.so->clear_calls();
  w.so->set_string(pidx::micr::RawData, u"T123456789T 0123456789O 0042");
  w.so->fire_data(0);
  w.Deliver();
  EXPECT_EQ(w.Status(), "T123456789T 0123456789O 0042");
  EXPECT_EQ(w.so->described(), (Calls{"BeginRemoval(5000)", "EndRemoval()", Set(pidx::DataEventEnabled, 1)}));
  w.so->fire_error(opos::kExtended, 201, opos::kLocusInput, opos::kResponseClear);
  w.Deliver();
  EXPECT_EQ(w.Status(), "Error Event: 114201");
}

TEST(PosPowerForm, NotifiesBeforeItClaimsAndListsTheStatusEvents) {
  World w("POSPower", "Pow", opos::qrts::MakePosPowerForm);
  EXPECT_EQ((*w.form)["lblSeiDev"].text(), "Select Power Device");
  w.Pick("Pow");
  w.form->Click("btnTest");
  EXPECT_EQ(w.so->described(), (Calls{OpenService("POSPower", "Pow"), Set(pidx::PowerNotify, 1), "ClaimDevice(1000)",
                                      Set(pidx::DeviceEnabled, 1)}));
  EXPECT_EQ(w.Status(), "") << "empty until the first status event";
  w.so->fire_status_update(opos::kPowerOff);
  w.Deliver();
  EXPECT_EQ(w.Status(), "Status Update - : 2002");
  EXPECT_EQ(Items(*w.form, "lstPwrStatus"), Calls{"Status Update - : 2002"});
  w.form->Click("btnTest");
  EXPECT_TRUE(Items(*w.form, "lstPwrStatus").empty());
  w.so->fire_status_update(opos::kPowerOnline);
  w.Deliver();
  w.Pick("Pow");
  EXPECT_TRUE(Items(*w.form, "lstPwrStatus").empty()) << "a pick clears the history";
}

// A power control that records what the form asks of it.
class RecordingPower final : public opos::qrts::PowerControl {
 public:
  explicit RecordingPower(std::vector<std::string>& calls) : calls_(calls) {}
  int32_t Open(std::string_view name) override {
    calls_.push_back("Open(" + std::string(name) + ")");
    return open_result;
  }
  int32_t Close() override {
    calls_.push_back("Close()");
    return 0;
  }
  int32_t ServiceObjectVersion() const override { return 1009002; }
  int32_t ControlObjectVersion() const override { return 1000001; }
  void SetDeviceEnabled(bool on) override { calls_.push_back(std::string("DeviceEnabled=") + (on ? "1" : "0")); }
  int32_t EventMask() const override { return 0x7FF; }
  void OnStatusUpdate(std::function<void(int32_t)> handler) override { status_update = std::move(handler); }
  std::function<void(int32_t)> status_update;
  int32_t open_result = 0;

 private:
  std::vector<std::string>& calls_;
};

TEST(PowerSupplyForm, TheEventMaskAndAnAcFailure) {
  platform::registry::TempRegistry registry;
  opos::co::testing::install_scripted("TqPowerSupplyUnit", "Power");
  opos::ui::testing::TestHost host;
  std::vector<std::string> calls;
  RecordingPower* power = nullptr;
  opos::qrts::Launcher launcher(host, [&] {
    auto p = std::make_unique<RecordingPower>(calls);
    power = p.get();
    return p;
  });
  launcher.Load();
  ASSERT_EQ(launcher.Classes(), std::vector<std::string>{"TqPowerSupplyUnit"});
  host.ExpectModal("TQ Power", [&](opos::ui::Form& f) {
    EXPECT_EQ(f["lblSeiDev"].text(), "Select Power Dev");
    f.Choose("lstDevs", 0);
    f.Click("btnTest");
    EXPECT_EQ(calls, (std::vector<std::string>{"Close()", "Open(Power)", "DeviceEnabled=1"}));
    EXPECT_EQ(f["txtStatus"].text(), "Event Mask: 0x7FF");
    EXPECT_EQ(f["txtSO"].text(), "1009002");
    power->status_update(0x8);
    EXPECT_EQ(f["txtStatus"].text(), "Status Update - : 0x8");
    EXPECT_EQ(Items(f, "lstPwrStatus"), std::vector<std::string>{"Status Update - : 0x8"});
    f.Click("btnTest");
    EXPECT_TRUE(Items(f, "lstPwrStatus").empty());
    power->status_update(0x18);
    f.Click("btnExit");
    EXPECT_EQ(calls.back(), "Close()");
  });
  launcher.Click("btnOposDev(0)");
  host.VerifyDone();
  opos::co::testing::scripted_devices().reset();
}

}  // namespace
