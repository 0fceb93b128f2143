// Sideways printing through co/, against the Port Object program and the ESC/POS printer on
// 384-dot paper: the page-mode page the collected lines become, as the printer receives it.
#include <gtest/gtest.h>

#include "so/TqUPrt1SO/tests/uprt_fixture.h"

namespace uprt_test {
namespace {

constexpr int32_t kL90 = opos::ptr::kRotateLeft90, kR90 = opos::ptr::kRotateRight90;
constexpr int32_t kNormal = opos::ptr::kRotateNormal, kRec = opos::ptr::kReceipt;

// The page's head: ESC L, ESC W over the paper's width and twice the widest line, ESC T, ESC 3.
std::string PageHead(int widest, int direction, int spacing) {
  const int h = 2 * widest;
  return B(
      {0x1B, 0x4C, 0x1B, 0x57, 0, 0, 0, 0, 0x80, 0x01, h & 0xFF, h >> 8, 0x1B, 0x54, direction, 0x1B, 0x33, spacing});
}

class Sideways : public Graphics {
 protected:
  void SetUp() override {
    Graphics::SetUp();
    if (HasFatalFailure()) return;
    SetReceipt("Line_Spacing", "40");
    SetReceipt("Sideways_MaxLines", "10");
  }
};

TEST_F(Sideways, LinesPastTheLimitAreDroppedAndReported) {
  Ready();
  ASSERT_EQ(device_->RecSidewaysMaxLines(), 10);
  ASSERT_EQ(device_->RotatePrint(kRec, kL90), opos::kSuccess);
  for (int n = 1; n <= 20; ++n)
    ASSERT_EQ(device_->PrintNormal(kRec, Wide("line " + std::to_string(n) + "\n")), opos::kSuccess);
  EXPECT_EQ(Count("line 1\n"), 0) << "collected, not sent";
  EXPECT_EQ(device_->RotatePrint(kRec, kNormal), opos::kIllegal) << "the page lost lines";
  EXPECT_EQ(device_->RotateSpecial(), kNormal);
  EXPECT_EQ(Count(PageHead(7 * 12, 0x31, 40)), 1) << "widest: \"line 10\"";
  EXPECT_EQ(Count("line 10\n"), 1);
  EXPECT_EQ(Count("line 11\n"), 0);
  EXPECT_EQ(Count(B({0x0C, 0x1B, 0x33, 80})), 1) << "FF, then twice the spacing";
  EXPECT_EQ(Reported(0x4000006A).size(), 1u);
}

TEST_F(Sideways, LongLinesBreakAtThePageLength) {
  Ready();
  ASSERT_EQ(device_->RotatePrint(kRec, kR90), opos::kSuccess);
  ASSERT_EQ(device_->PrintNormal(kRec, Wide(std::string(120, 'x') + "\n")), opos::kSuccess);
  ASSERT_EQ(device_->PrintNormal(kRec, Wide(kEsc + "2C" + std::string(47, 'y') + "\n")), opos::kSuccess);
  EXPECT_EQ(device_->RotatePrint(kRec, kNormal), opos::kSuccess);
  EXPECT_EQ(Count(PageHead(1104, 0x33, 40)), 1);
  EXPECT_EQ(Count(std::string(92, 'x') + B({0x1B, 0x64, 0x01}) + std::string(28, 'x') + "\n"), 1)
      << "92 x 12 dots fill 1104";
  EXPECT_EQ(Count(std::string(46, 'y') + B({0x1B, 0x64, 0x01}) + "y\n"), 1) << "double width: 24 dots";
}

TEST_F(Sideways, NothingCollectedSendsNothing) {
  Ready();
  ASSERT_EQ(device_->RotatePrint(kRec, kL90), opos::kSuccess);
  EXPECT_EQ(device_->RotatePrint(kRec, kNormal), opos::kSuccess);
  EXPECT_EQ(Count(B({0x1B, 0x4C})), 0);
  EXPECT_EQ(device_->RotatePrint(kRec, 0x0104), opos::kIllegal) << "no such rotation";
}

TEST_F(Sideways, APageInsideATransactionGoesOutWithIt) {
  Ready();
  ASSERT_EQ(device_->TransactionPrint(kRec, 11), opos::kSuccess);
  ASSERT_EQ(device_->PrintNormal(kRec, u"before\n"), opos::kSuccess);
  ASSERT_EQ(device_->RotatePrint(kRec, kL90), opos::kSuccess);
  ASSERT_EQ(device_->PrintNormal(kRec, u"side\n"), opos::kSuccess);
  ASSERT_EQ(device_->RotatePrint(kRec, kNormal), opos::kSuccess);
  ASSERT_EQ(device_->PrintNormal(kRec, u"after\n"), opos::kSuccess);
  EXPECT_EQ(Count(B({0x1B, 0x4C})), 0) << "held by the transaction";
  ASSERT_EQ(device_->TransactionPrint(kRec, 12), opos::kSuccess);
  EXPECT_EQ(Count(PageHead(4 * 12, 0x31, 40)), 1);
  EXPECT_EQ(Count("after\n"), 1);
}

}  // namespace
}  // namespace uprt_test
