// The POSPower tester's window offscreen: the screenshot checks of its declared form.
#include <gtest/gtest.h>

#include <string>

#include "platform/registry/temp_registry.h"
#include "tools/testers/PowerTester/power_tester.h"
#include "tools/ui/qt/form_view.h"
#include "tools/ui/qt/qt_host.h"
#include "tools/ui/qt/testing/screenshot.h"

namespace {

TEST(PowerTesterView, TheWindowPassesTheScreenshotChecks) {
  opos::ui::qt::testing::OffscreenApplication();
  platform::registry::TempRegistry registry;
  opos::ui::qt::QtHost host;
  opos::testers::PowerTester tester(host);
  opos::ui::qt::FormView view(tester);
  const auto report = opos::ui::qt::testing::CheckScreenshot(view, std::string(OPOS_UI_SHOTS) + "/PowerTester.png");
  EXPECT_TRUE(report.ok()) << report.Describe();
  EXPECT_EQ(view.windowTitle(), "  PowerTester Management Tester");
}

}  // namespace
