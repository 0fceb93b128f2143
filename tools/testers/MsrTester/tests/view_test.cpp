// The MSR tester's window offscreen: the screenshot checks of its declared form, and F2 with
// Ctrl and Shift pressed in the window reaching the key reporter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <string>

#include "platform/registry/temp_registry.h"
#include "tools/testers/MsrTester/msr_tester.h"
#include "tools/ui/qt/form_view.h"
#include "tools/ui/qt/qt_host.h"
#include "tools/ui/qt/testing/screenshot.h"

namespace {

using opos::testers::MsrTester;
using opos::ui::qt::FormView;
using opos::ui::qt::QtHost;
using opos::ui::qt::testing::CheckScreenshot;

std::string Shot(const std::string& name) { return std::string(OPOS_UI_SHOTS) + "/" + name + ".png"; }

TEST(MsrTesterView, TheWindowPassesTheScreenshotChecks) {
  opos::ui::qt::testing::OffscreenApplication();
  platform::registry::TempRegistry registry;
  QtHost host;
  MsrTester tester(host);
  FormView view(tester);
  const auto report = CheckScreenshot(view, Shot("MsrTester"));
  EXPECT_TRUE(report.ok()) << report.Describe();
  EXPECT_EQ(view.windowTitle(), "TQ OPOS CCO MSR Tester");
}

TEST(MsrTesterView, CtrlShiftF2InTheWindowIsReported) {
  opos::ui::qt::testing::OffscreenApplication();
  platform::registry::TempRegistry registry;
  QtHost host;
  MsrTester tester(host);
  FormView view(tester);
  view.show();
  QWidget* track = view.widget("txtTrack1");
  ASSERT_NE(track, nullptr);
  track->setFocus();
  QTest::keyClick(track, Qt::Key_F2, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(tester.StatusText(), "You pressed SHIFT+CTRL+F2.");
  auto* status = qobject_cast<QLineEdit*>(view.widget("txtStatus"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text().toStdString(), "You pressed SHIFT+CTRL+F2.");
  QTest::keyClick(track, Qt::Key_A);
  EXPECT_EQ(qobject_cast<QLineEdit*>(track)->text().toStdString(), "a") << "other keys go on to the control";
}

}  // namespace
