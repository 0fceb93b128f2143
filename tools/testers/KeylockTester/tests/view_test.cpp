// The Keylock tester's window offscreen: the screenshot checks of its declared form, and an
// event of the Control Object reaching its handler while the Qt loop runs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <string>
#include <vector>

#include "co/testing/scripted_service_object.h"
#include "opos/opos.h"
#include "platform/registry/temp_registry.h"
#include "tools/testers/KeylockTester/keylock_tester.h"
#include "tools/ui/qt/form_view.h"
#include "tools/ui/qt/qt_host.h"
#include "tools/ui/qt/testing/screenshot.h"

namespace {

using opos::testers::KeylockTester;
using opos::ui::qt::FormView;
using opos::ui::qt::QtHost;

class KeylockTesterView : public ::testing::Test {
 protected:
  void SetUp() override {
    opos::ui::qt::testing::OffscreenApplication();
    opos::co::testing::scripted_devices().reset();
  }
  void TearDown() override { opos::co::testing::scripted_devices().reset(); }
  platform::registry::TempRegistry registry_;
};

TEST_F(KeylockTesterView, TheWindowPassesTheScreenshotChecks) {
  QtHost host;
  KeylockTester tester(host);
  FormView view(tester);
  const auto report = opos::ui::qt::testing::CheckScreenshot(view, std::string(OPOS_UI_SHOTS) + "/KeylockTester.png");
  EXPECT_TRUE(report.ok()) << report.Describe();
  EXPECT_EQ(view.windowTitle(), " TQ OPOS CCO Keylock  Tester");
}

TEST_F(KeylockTesterView, AStatusEventShowsItsBoxThenThePosition) {
  auto& so = opos::co::testing::install_scripted("Keylock", KeylockTester::kDefaultDevice);
  QtHost host;
  KeylockTester tester(host);
  FormView view(tester);
  view.show();
  ASSERT_EQ(tester.keylock().Open(KeylockTester::kDefaultDevice), opos::kSuccess);
  so.fire_status_update(3);
  std::vector<std::string> boxes;
  QEventLoop loop;
  QTimer driver;
  driver.setInterval(10);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxes.push_back(box->text().toStdString() + " | " + box->windowTitle().toStdString());
      box->button(QMessageBox::Ok)->click();
    }
    if (so.delivered()) loop.exit(0);
  });
  driver.start();
  QTimer::singleShot(20000, &loop, [&] { loop.exit(1); });
  ASSERT_EQ(loop.exec(), 0);
  EXPECT_EQ(boxes, std::vector<std::string>{"Received OPOS Keylock Status Update Event | KeylockTester"});
  EXPECT_EQ(tester.StatusText(), "KeyLock Status Event = 3");
}

}  // namespace
