// Every public header of opos/ and co/ at once: an application that uses several device classes
// includes them all in one file, so no two may declare the same name.
#include <gtest/gtest.h>

#include "all_public_headers.h"

namespace {

// Two classes' properties of one name stay apart, each in its class's namespace.
TEST(PublicHeaders, ClassesThatShareAPropertyNameKeepTheirOwnIndexes) {
  EXPECT_EQ(opos::pidx::scal::AsyncMode, 9003);
  EXPECT_EQ(opos::pidx::tone::AsyncMode, 14001);
  EXPECT_EQ(opos::pidx::ptr::AsyncMode, 8001);
  EXPECT_EQ(opos::pidx::disp::CharacterSet, 5001);
  EXPECT_EQ(opos::pidx::ptr::CharacterSet, 8002);
  EXPECT_EQ(opos::pidx::scan::DecodeData, 10001);
  EXPECT_EQ(opos::pidx::msr::DecodeData, 7001);
  EXPECT_EQ(opos::pidx::DeviceEnabled, 3);
}

}  // namespace
