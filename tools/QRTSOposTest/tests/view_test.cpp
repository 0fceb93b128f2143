// QRTSOposTest's and QRTSOposSetup's windows offscreen: the screenshot checks of the launcher's
// grid with its buttons shown, of a test form with its device list and of the printer's form with
// its stations, and of the setup tool's device form with the drawer's settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <string>

#include "co/testing/scripted_service_object.h"
#include "platform/registry/temp_registry.h"
#include "tools/QRTSOposSetup/setup.h"
#include "tools/QRTSOposTest/forms.h"
#include "tools/testers/common/registry.h"
#include "tools/ui/qt/form_view.h"
#include "tools/ui/qt/qt_host.h"
#include "tools/ui/qt/testing/screenshot.h"

namespace {

using opos::ui::qt::FormView;
using opos::ui::qt::QtHost;
using opos::ui::qt::testing::CheckScreenshot;

std::string Shot(const std::string& name) { return std::string(OPOS_UI_SHOTS) + "/" + name + ".png"; }

class Views : public ::testing::Test {
 protected:
  void SetUp() override {
    opos::ui::qt::testing::OffscreenApplication();
    opos::co::testing::scripted_devices().reset();
    for (const char* c : {"Scanner", "POSPrinter", "LineDisplay", "CashDrawer", "ToneIndicator", "Keylock", "MSR",
                          "POSKeyboard", "Scale", "POSPower", "MICR", "TqPowerSupplyUnit"})
      opos::co::testing::install_scripted(c, std::string("Default") + c);
    opos::testers::mreg::SetValue(platform::registry::local_machine(), std::string(opos::kServiceOposKey) + "\\Scanner",
                                  "FrontScanner", opos::testers::mreg::kRegSz, "DefaultScanner");
  }
  void TearDown() override { opos::co::testing::scripted_devices().reset(); }
  // `known`: the one problem the form is known to have, "" for none.
  void Check(opos::ui::Form& form, const std::string& name, const std::string& known = "") {
    FormView view(form);
    const auto report = CheckScreenshot(view, Shot(name));
    if (known.empty()) {
      EXPECT_TRUE(report.ok()) << report.Describe();
    } else {
      ASSERT_EQ(report.problems.size(), 1u) << report.Describe();
      EXPECT_EQ(report.problems[0].rfind(known, 0), 0u) << report.Describe();
    }
    EXPECT_EQ(view.windowTitle().toStdString(), form.caption());
  }
  // The launcher's buttons are 1572 twips wide: the longest class name of the package does not
  // fit on one.
  static constexpr const char* kClipped = "btnOposDev(11): caption \"TqPowerSupplyUnit\"";
  platform::registry::TempRegistry registry_;
};

TEST_F(Views, TheLauncherGrid) {
  QtHost host;
  opos::qrts::Launcher launcher(host);
  launcher.Load();
  ASSERT_EQ(launcher.Classes().size(), 12u);
  Check(launcher, "QRTSOposTest", kClipped);
}

TEST_F(Views, ATestFormAndThePrintersForm) {
  QtHost host;
  auto scanner = opos::qrts::MakeScannerForm(host);
  scanner->Load();
  (*scanner)["txtStatus"].SetText("ScanData: 4901234567894");
  Check(*scanner, "Scanner");
  auto printer = opos::qrts::MakePrinterForm(host);
  printer->Load();
  Check(*printer, "Printer");
  auto power = opos::qrts::MakePosPowerForm(host);
  power->Load();
  (*power)["lstPwrStatus"].AddItem("Status Update - : 2002");
  Check(*power, "POSPower");
}

TEST_F(Views, TheSetupToolsForms) {
  const std::string key = std::string(opos::kServiceOposKey) + "\\CashDrawer\\DefaultCashDrawer";
  opos::testers::mreg::SetValue(platform::registry::local_machine(), key, "Model", opos::testers::mreg::kRegSz,
                                "KPS9DPR_DR");
  QtHost host;
  opos::qrts::SetupLauncher launcher(host);
  launcher.Load();
  Check(launcher, "QRTSOposSetup", kClipped);
  opos::qrts::DeviceSetup setup("CashDrawer", "DefaultCashDrawer");
  setup.Load();
  ASSERT_TRUE(setup["Frame4"].visible());
  Check(setup, "Device Setup");
  opos::qrts::KeyList list(host, "CashDrawer");
  list.Load();
  Check(list, "Device List");
}

}  // namespace
