// The drawer's Status_Mode as the device setup tool writes it (its "Update Settings" on the
// KPS9DPR_DR drawer's device key): on a drawer whose sensor reads low when open, "Invert" makes
// "RurIvuPO_DR1Status_" follow the drawer, "Normal" leaves the reading upside down.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "opos/opos.h"
#include "po/TqUPrt1PO/tests/program_test_support.h"
#include "tools/QRTSOposSetup/setup.h"

namespace opos::tquprt1po::test {
namespace {

struct ModeRow {
  const char* name;
  const char* button;  // the setup tool's option button
  bool follows;        // the status event follows the drawer
};

class PrtStatusModeBySetup : public PrtProgram, public ::testing::WithParamInterface<ModeRow> {};

TEST_P(PrtStatusModeBySetup, TheWrittenModeSetsTheDrawersPolarity) {
  const ModeRow& row = GetParam();
  Sim("wiring low");
  ASSERT_EQ(Ask("online?"), "online yes");
  InstallDrawer("KpsDrawer", {{"Model", "KPS9DPR_DR"}});
  {
    opos::qrts::DeviceSetup setup("CashDrawer", "KpsDrawer");
    setup.Load();
    ASSERT_TRUE(setup["Frame4"].visible());
    setup.Click(row.button);
    setup.Click("btcUpdateOther");
  }
  auto status = Named("RurIvuPO_DR1Status_");
  std::array<psync::Waitable*, 1> cleared = {&status->cleared()};
  Connection drawer;
  ASSERT_EQ(drawer.OpenReady(u"CashDrawer", u"KpsDrawer", kDrawer1), 0);
  ASSERT_TRUE(Named("RurIvuPO_PrtChange_")->wait(5000).acquired());
  if (row.follows) {
    EXPECT_FALSE(status->wait(0).acquired()) << "closed reads closed";
    Sim("drawer open");
    EXPECT_TRUE(status->wait(5000).acquired());
  } else {
    EXPECT_TRUE(status->wait(5000).acquired()) << "closed reads open";
    Sim("drawer open");
    EXPECT_TRUE(psync::wait_any(cleared, 5000).acquired());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PrtStatusModeBySetup,
                         ::testing::Values(ModeRow{"invert", "obInvert", true}, ModeRow{"normal", "obNormal", false}),
                         [](const ::testing::TestParamInfo<ModeRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace opos::tquprt1po::test
