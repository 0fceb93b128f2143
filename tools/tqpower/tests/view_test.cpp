// The power control's tester window offscreen: the screenshot checks of its declared form.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/client.h"
#include "platform/registry/temp_registry.h"
#include "tools/tqpower/tqpower.h"
#include "tools/ui/qt/form_view.h"
#include "tools/ui/qt/qt_host.h"
#include "tools/ui/qt/testing/screenshot.h"

namespace {

TEST(TqPowerView, TheWindowPassesTheScreenshotChecks) {
  opos::ui::qt::testing::OffscreenApplication();
  platform::registry::TempRegistry registry;
  ASSERT_EQ(platform::com::register_server(POWER_PATH, false), platform::com::kOk);
  opos::ui::qt::QtHost host;
  opos::testers::TqPowerTester tester(host);
  ASSERT_EQ(tester.power().CreateResult(), platform::com::kOk);
  tester["txtStatusEvent"].SetText("&8\r\n&108\r\n&808\r\n");
  opos::ui::qt::FormView view(tester);
  const auto report = opos::ui::qt::testing::CheckScreenshot(view, std::string(OPOS_UI_SHOTS) + "/tqpower.png");
  EXPECT_TRUE(report.ok()) << report.Describe();
  EXPECT_EQ(view.windowTitle(), "TQ Power Management Tester");
}

}  // namespace
