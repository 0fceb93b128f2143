// The launcher over the test's registry: which classes get a button and where, what a click
// opens, and the pattern every test form shares (the list, the pick, Test and its opening
// sequence), against co's scripted Service Object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opos/opos.h"
#include "tools/QRTSOposTest/forms.h"
#include "tools/QRTSOposTest/tests/world.h"

namespace {

using namespace qrts_test;
using opos::qrts::Launcher;
using opos::testers::ClassLauncher;
using opos::ui::Form;
using opos::ui::testing::TestHost;
namespace pidx = opos::pidx;

// A class key with one device key under it.
void Device(const std::string& device_class, const std::string& name = "Dev") {
  opos::co::testing::install_scripted(device_class, name);
}

struct LauncherCase {
  const char* name;
  std::function<void()> registry;
  std::vector<std::string> buttons;
};

TEST(Launcher, ButtonsForTheInstalledClasses) {
  const LauncherCase cases[] = {
      {"no ServiceOPOS key", [] {}, {}},
      {"classes in enumeration order, spelled as the registry holds them",
       [] {
         Device("posprinter");
         Device("Scanner");
         Device("Gizmo");
       },
       {"posprinter", "Scanner", "Gizmo"}},
      {"TqMultiPortBoard is skipped whatever it holds",
       [] {
         Device("TqMultiPortBoard");
         Device("Scanner");
       },
       {"Scanner"}},
      {"the same name in other letter case gets a button", [] { Device("TQMULTIPORTBOARD"); }, {"TQMULTIPORTBOARD"}},
      {"a class of logical names only, and an empty class, get none",
       [] {
         LogicalName("Scale", "DefaultScale", "Nowhere");
         opos::testers::mreg::DeleteValue(platform::registry::local_machine(),
                                          std::string(opos::kServiceOposKey) + "\\Empty", "x");
         Device("MSR", "Dev");
         LogicalName("MSR", "DefaultMSR", "Dev");
       },
       {"MSR"}},
      {"only the first 30 class keys are looked at; each skipped one leaves a button hidden",
       [] {
         for (int i = 0; i < 32; ++i) {
           if (i == 3)
             Device("TqMultiPortBoard");
           else if (i == 5)
             LogicalName("Only" + std::to_string(i), "Name", "Dev");
           else
             Device("Class" + std::to_string(i));
         }
       },
       [] {
         std::vector<std::string> b;
         for (int i = 0; i < 30; ++i)
           if (i != 3 && i != 5) b.push_back("Class" + std::to_string(i));
         return b;
       }()},
  };
  for (const LauncherCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform::registry::TempRegistry registry;
    c.registry();
    TestHost host;
    Launcher launcher(host);
    launcher.Load();
    EXPECT_EQ(launcher.Classes(), c.buttons);
    EXPECT_TRUE(launcher["btnExit"].visible());
    for (std::size_t i = c.buttons.size(); i < ClassLauncher::kButtons; ++i)
      EXPECT_FALSE(launcher[ClassLauncher::ButtonName(static_cast<int>(i))].visible()) << i;
  }
}

TEST(Launcher, TheGridIsFilledColumnByColumnInTwips) {
  TestHost host;
  Launcher launcher(host);
  EXPECT_EQ(launcher.caption(), "QRTSOposTest");
  EXPECT_EQ(launcher["btnOposDev(0)"].rect(), opos::ui::Twips(240, 360, 1572, 732));
  EXPECT_EQ(launcher["btnOposDev(1)"].rect(), opos::ui::Twips(240, 1320, 1572, 732)) << "down the first column";
  EXPECT_EQ(launcher["btnOposDev(6)"].rect(), opos::ui::Twips(2160, 360, 1572, 732)) << "then the next column";
  EXPECT_EQ(launcher["btnOposDev(29)"].rect(), opos::ui::Twips(7920, 5160, 1572, 732));
  EXPECT_EQ(launcher["btnOposDev(0)"].text(), "OposDev");
  EXPECT_EQ(launcher["btnExit"].rect(), opos::ui::Twips(3600, 6240, 1212, 612));
}

TEST(Launcher, AClickShowsTheFormOfTheUpperCaseNameOrSaysThereIsNone) {
  platform::registry::TempRegistry registry;
  opos::co::testing::scripted_devices().reset();
  Device("scanner");
  Device("Gizmo");
  Device("TqPowerSupplyUnit");
  TestHost host;
  Launcher launcher(host);
  launcher.Load();
  ASSERT_EQ(launcher.Classes(), (std::vector<std::string>{"scanner", "Gizmo", "TqPowerSupplyUnit"}));
  host.ExpectModal("Scanner", [](Form& f) { EXPECT_EQ(Items(f, "lstDevs"), std::vector<std::string>{"Dev"}); });
  launcher.Click("btnOposDev(0)");
  host.ExpectMessage("This Program does not include a test for the selected Device", "QRTSOposTest");
  launcher.Click("btnOposDev(1)");
  // Without a power control to host, the power-supply unit has no form.
  host.ExpectMessage("This Program does not include a test for the selected Device", "QRTSOposTest");
  launcher.Click("btnOposDev(2)");
  host.VerifyDone();
  EXPECT_EQ(launcher.forms().size(), 11u);
  opos::co::testing::scripted_devices().reset();
}

TEST(TestForm, ListsLogicalNamesWithTheirTargetsThenDeviceKeys) {
  World w("Scanner", "Scan1", opos::qrts::MakeScannerForm);
  opos::co::testing::install_scripted("Scanner", "Scan=2");
  LogicalName("Scanner", "DefaultScanner", "Scan1");
  w.form->Load();
  EXPECT_EQ(Items(*w.form, "lstDevs"), (std::vector<std::string>{"DefaultScanner  = Scan1", "Scan1", "Scan=2"}));
  EXPECT_EQ(w.form->caption(), "Scanner");
  EXPECT_EQ((*w.form)["lblSelDev"].text(), "Select Scanner");
  EXPECT_EQ((*w.form)["btnTest"].text(), "Test Scanner");

  // A logical name opens the device by that name.
  w.Pick("DefaultScanner  = Scan1");
  EXPECT_EQ(w.form->selected_device(), "DefaultScanner");
  w.form->Click("btnTest");
  EXPECT_EQ(w.so->described(), (std::vector<std::string>{OpenService("Scanner", "Scan1"), "ClaimDevice(2000)",
                                                         Set(pidx::DeviceEnabled, 1), Set(pidx::DataEventEnabled, 1)}));
  EXPECT_EQ((*w.form)["txtSO"].text(), "1011000");
  EXPECT_EQ((*w.form)["txtCO"].text(), std::to_string(opos::co::kControlObjectVersion));
  EXPECT_EQ(w.Status(), "Scan Label");
  // A later Test runs the action alone.
  w.so->clear_calls();
  w.form->Click("btnTest");
  EXPECT_TRUE(w.so->described().empty());

  // An entry is cut at its first "=".
  w.Pick("Scan=2");
  EXPECT_EQ(w.form->selected_device(), "Scan");
  EXPECT_FALSE(w.form->device_open());
  EXPECT_FALSE(w.so->is_open()) << "the pick closed the device";
}

TEST(TestForm, TestWithoutAPickAsksForOneAndCallsNothing) {
  World w("Scanner", "Scan1", opos::qrts::MakeScannerForm);
  w.host.ExpectMessage("You Must Select A Device", "QRTSOposTest");
  w.form->Click("btnTest");
  w.host.VerifyDone();
  EXPECT_TRUE(w.so->described().empty());
}

TEST(TestForm, AFailedClaimLeavesTheDeviceOpenAndTheNextTestFailsToOpen) {
  World w("Scanner", "Scan1", opos::qrts::MakeScannerForm);
  w.so->set_result("ClaimDevice", opos::kTimeout);
  w.Pick("Scan1");
  (*w.form)["txtStatus"].SetText("old");
  w.form->Click("btnTest");
  EXPECT_EQ(w.Status(), "OPOS Error112");
  EXPECT_TRUE(w.so->is_open());
  EXPECT_FALSE(w.form->device_open());
  w.so->clear_calls();
  w.form->Click("btnTest");
  EXPECT_EQ(w.Status(), "OPOS Error106") << "Open on the still-open Control Object";
  EXPECT_TRUE(w.so->described().empty());
  // Picking the entry again closes the Control Object first.
  w.Pick("Scan1");
  EXPECT_EQ(w.so->described(), std::vector<std::string>{"CloseService()"});
  w.so->set_result("ClaimDevice", 0);
  w.form->Click("btnTest");
  EXPECT_EQ(w.Status(), "Scan Label");
}

TEST(TestForm, AnOpenFailureShowsItsCode) {
  World w("Scanner", "Scan1", opos::qrts::MakeScannerForm);
  w.so->set_result("OpenService", opos::kNoHardware);
  w.Pick("Scan1");
  w.form->Click("btnTest");
  EXPECT_EQ(w.Status(), "OPOS Error107");
  EXPECT_EQ((*w.form)["txtSO"].text(), "");
}

TEST(TestForm, AFormWithoutDevicesSaysSoAndClosesOnItsTimer) {
  platform::registry::TempRegistry registry;
  TestHost host;
  host.ExpectMessage("No Defined Devices of This Type", "QRTSOposTest");
  auto form = opos::qrts::MakeScannerForm(host);
  form->Load();
  host.VerifyDone();
  EXPECT_FALSE(form->closed());
  host.Advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(form->closed());
  EXPECT_EQ(host.running_timers(), 0u);
}

TEST(TestForm, ExitClosesTheDeviceAndTheForm) {
  World w("Scanner", "Scan1", opos::qrts::MakeScannerForm);
  w.Opened("Scan1");
  w.form->Click("btnExit");
  EXPECT_EQ(w.so->described(), std::vector<std::string>{"CloseService()"});
  EXPECT_TRUE(w.form->closed());
}

}  // namespace
