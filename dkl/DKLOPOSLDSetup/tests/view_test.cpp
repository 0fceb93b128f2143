// The line display setup program's window, offscreen: its dialog and About box pass the
// screenshot checks, and a click on "Add Device" reaches the model, which writes the device.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "dkl/DKLOPOSLDSetup/line_display_setup.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "tools/ui/qt/form_view.h"
#include "tools/ui/qt/testing/screenshot.h"
#include "tools/ui/testing/test_host.h"

namespace {

namespace reg = platform::registry;
using dkl::LineDisplaySetup;
using opos::ui::qt::FormView;
using opos::ui::qt::testing::CheckScreenshot;

class LineDisplaySetupView : public ::testing::Test {
 protected:
  void SetUp() override {
    opos::ui::qt::testing::OffscreenApplication();
    reg::Opened k = reg::local_machine().create("SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\LineDisplay1",
                                                reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    ASSERT_EQ(k.key.set_string("", "DKLOPOSLD.so.1"), 0u);
    ASSERT_EQ(k.key.set_string("PortNumber", "2"), 0u);
    dialog_.Load();
  }
  reg::TempRegistry registry_;
  opos::ui::testing::TestHost host_;
  LineDisplaySetup dialog_{host_};
};

TEST_F(LineDisplaySetupView, TheDialogAndItsAboutBoxPassTheScreenshotChecks) {
  FormView view(dialog_);
  const auto main = CheckScreenshot(view, std::string(OPOS_UI_SHOTS) + "/DKLOPOSLDSetup.png");
  EXPECT_TRUE(main.ok()) << main.Describe();
  dkl::setup::AboutDialog about(dialog_.program());
  FormView about_view(about);
  const auto shot = CheckScreenshot(about_view, std::string(OPOS_UI_SHOTS) + "/DKLOPOSLDSetup about.png");
  EXPECT_TRUE(shot.ok()) << shot.Describe();
}

TEST_F(LineDisplaySetupView, AClickOnAddDeviceReachesTheModel) {
  FormView view(dialog_);
  view.show();
  auto* names = qobject_cast<QComboBox*>(view.widget(LineDisplaySetup::kNames));
  ASSERT_NE(names, nullptr);
  names->lineEdit()->clear();
  QTest::keyClicks(names->lineEdit(), "ViewDisplay");
  QPushButton* add = nullptr;
  for (auto* b : view.findChildren<QPushButton*>())
    if (b->text() == "Add Device") add = b;
  ASSERT_NE(add, nullptr);
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_TRUE(
      reg::local_machine().open("SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\ViewDisplay", reg::kKeyRead));
  ASSERT_EQ(names->count(), 2);
  EXPECT_EQ(names->itemText(1), "ViewDisplay");
  EXPECT_EQ(names->currentText(), "LineDisplay1");  // the first entry selected again
}

}  // namespace
