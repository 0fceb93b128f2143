// The LineDisplay tester's window offscreen: the screenshot checks of its declared form and of the
// picker, and the Control Object's events reaching their handlers while the Qt loop runs, one at
// a time per control while a handler's message box is open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "co/testing/scripted_service_object.h"
#include "opos/opos.h"
#include "platform/registry/temp_registry.h"
#include "tools/testers/VfdTester/vfd_tester.h"
#include "tools/ui/qt/form_view.h"
#include "tools/ui/qt/qt_host.h"
#include "tools/ui/qt/testing/screenshot.h"

namespace {

using opos::co::testing::ScriptedDevice;
using opos::testers::VfdTester;
using opos::ui::qt::FormView;
using opos::ui::qt::QtHost;
using opos::ui::qt::testing::CheckScreenshot;

std::string Shot(const std::string& name) { return std::string(OPOS_UI_SHOTS) + "/" + name + ".png"; }

class VfdTesterView : public ::testing::Test {
 protected:
  void SetUp() override {
    opos::ui::qt::testing::OffscreenApplication();
    opos::co::testing::scripted_devices().reset();
  }
  void TearDown() override { opos::co::testing::scripted_devices().reset(); }
  // Runs the Qt loop until `done` (looked at after every step of the driver) or 20 s; `drive`
  // runs every 10 ms with the message box on top, if any.
  bool RunLoop(const std::function<void(QMessageBox*)>& drive, const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
      drive(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
      if (done()) loop.exit(0);
    });
    driver.start();
    QTimer::singleShot(20000, &loop, [&] { loop.exit(1); });
    return loop.exec() == 0;
  }
  platform::registry::TempRegistry registry_;
};

TEST_F(VfdTesterView, TheWindowPassesTheScreenshotChecks) {
  QtHost host;
  VfdTester tester(host);
  FormView view(tester);
  const auto report = CheckScreenshot(view, Shot("VfdTester"));
  EXPECT_TRUE(report.ok()) << report.Describe();
  EXPECT_EQ(view.windowTitle(), "TQ OPOS CCO VFD Tester");

  opos::testers::DevicePicker picker;
  picker["lstDevs"].AddItem("DefaultLineDisplay  = CustomerDisplay");
  picker["lstDevs"].SetText("DefaultLineDisplay");
  FormView picker_view(picker);
  const auto picker_report = CheckScreenshot(picker_view, Shot("Open Device"));
  EXPECT_TRUE(picker_report.ok()) << picker_report.Describe();

  opos::testers::StatisticsViewer stats("<UPOSStat/>");
  FormView stats_view(stats);
  const auto stats_report = CheckScreenshot(stats_view, Shot("Statistics"));
  EXPECT_TRUE(stats_report.ok()) << stats_report.Describe();
}

TEST_F(VfdTesterView, AnEventRaisedWhileTheLoopRunsReachesItsHandler) {
  ScriptedDevice& so = opos::co::testing::install_scripted("LineDisplay", VfdTester::kDefaultDevice);
  QtHost host;
  VfdTester tester(host);
  FormView view(tester);
  view.show();
  ASSERT_EQ(tester.line_display().Open(VfdTester::kDefaultDevice), opos::kSuccess);
  so.clear_calls();
  so.fire_direct_io(3, 4, u"1.05");
  std::vector<std::string> boxes;
  EXPECT_TRUE(RunLoop(
      [&](QMessageBox* box) {
        if (!box) return;
        boxes.push_back(box->text().toStdString() + " | " + box->windowTitle().toStdString());
        box->button(QMessageBox::Ok)->click();
      },
      [&] { return so.delivered(); }));
  EXPECT_EQ(boxes, std::vector<std::string>{"1.05 | VfdTester"});
  EXPECT_EQ(tester.StatusText(), "DirectIO VFD Event: Event# = 3  DevData: = 4  String = 1.05");
  EXPECT_EQ(so.described(), std::vector<std::string>{"DisplayText(\"Vfd Ver#: 1.05\", 0)"});
  auto* status = qobject_cast<QLineEdit*>(view.widget("txtStatus"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text().toStdString(), tester.StatusText()) << "the window shows it";
}

// While a handler's message box is open, the same control's next event waits for it; another
// control's event gets through and shows its own box over it.
TEST_F(VfdTesterView, UnderAHandlersBoxItsControlWaitsAndAnotherGetsThrough) {
  ScriptedDevice& first = opos::co::testing::install_scripted("LineDisplay", "First");
  ScriptedDevice& second = opos::co::testing::install_scripted("LineDisplay", "Second");
  QtHost host;
  VfdTester a(host), b(host);
  FormView view(a);
  view.show();
  ASSERT_EQ(a.line_display().Open("First"), opos::kSuccess);
  ASSERT_EQ(b.line_display().Open("Second"), opos::kSuccess);
  first.set_concurrent_events(true);  // nothing but the Control Object holds the second one back

  std::vector<std::string> seen;  // each box as it came on top, with the boxes under it
  bool fired = false, other_closed = false;
  int waited = 0;
  first.fire_status_update(1);
  EXPECT_TRUE(RunLoop(
      [&](QMessageBox* box) {
        if (!box) return;
        const std::string text = box->text().toStdString();
        const auto boxes = QApplication::topLevelWidgets();
        int open = 0;
        for (QWidget* w : boxes)
          if (qobject_cast<QMessageBox*>(w) && w->isVisible()) ++open;
        if (seen.empty() || seen.back().rfind(text, 0) != 0) seen.push_back(text + " over " + std::to_string(open - 1));
        if (text == "Status Event Received: 1") {
          if (!fired) {
            fired = true;
            first.fire_status_update(2);
            second.fire_status_update(9);
          } else if (other_closed && ++waited >= 20) {  // 200 ms for a wrongly nested event to show
            box->button(QMessageBox::Ok)->click();
          }
        } else if (text == "Status Event Received: 9") {
          other_closed = true;
          box->button(QMessageBox::Ok)->click();
        } else {
          box->button(QMessageBox::Ok)->click();
        }
      },
      [&] { return first.delivered() && second.delivered() && !QApplication::activeModalWidget(); }));
  EXPECT_EQ(seen, (std::vector<std::string>{"Status Event Received: 1 over 0", "Status Event Received: 9 over 1",
                                            "Status Event Received: 1 over 0", "Status Event Received: 2 over 0"}));
}

}  // namespace
