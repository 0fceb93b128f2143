// The power manager's windows offscreen: the screenshot checks of the status window (with its
// looks and a countdown's longest text) and of the main window.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QWidget>
#include <string>

#include "tools/TQPowerMgnt/qt/status_view.h"
#include "tools/TQPowerMgnt/windows.h"
#include "tools/ui/qt/form_view.h"
#include "tools/ui/qt/testing/screenshot.h"

namespace {

namespace tq = opos::tqpowermgnt;

TEST(TQPowerMgntView, TheStatusWindowPassesTheScreenshotChecks) {
  opos::ui::qt::testing::OffscreenApplication();
  tq::StatusWindow status;
  status["lblStatus"].SetText("Operating on Battery - Shutdown in 30 Seconds");
  opos::ui::qt::FormView view(status);
  tq::StyleStatusView(view);
  const auto report = opos::ui::qt::testing::CheckScreenshot(view, std::string(OPOS_UI_SHOTS) + "/frmStatus.png");
  EXPECT_TRUE(report.ok()) << report.Describe();
  EXPECT_EQ(view.windowTitle(), "Shutdown Sequence Active");
  auto* label = qobject_cast<QLabel*>(view.widget("lblStatus"));
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->font().bold());
  // A label that breaks its text is not measured by the checks: the broken text must fit.
  const QRect needed =
      QFontMetrics(label->font()).boundingRect(QRect(0, 0, label->width(), 10000), Qt::TextWordWrap, label->text());
  EXPECT_LE(needed.height(), label->height()) << needed.width() << "x" << needed.height();
  EXPECT_LE(needed.width(), label->width());
}

TEST(TQPowerMgntView, TheMainWindowPassesTheScreenshotChecks) {
  opos::ui::qt::testing::OffscreenApplication();
  tq::MainWindow main;
  main["Text1"].SetText("12/27/2026 21:30:00  - Opening Power\r\n12/27/2026 21:30:00  - Claiming Power\r\n");
  opos::ui::qt::FormView view(main);
  const auto report = opos::ui::qt::testing::CheckScreenshot(view, std::string(OPOS_UI_SHOTS) + "/frmTQPowerMgnt.png");
  EXPECT_TRUE(report.ok()) << report.Describe();
  EXPECT_EQ(view.windowTitle(), "TQPowerMgnt");
}

}  // namespace
