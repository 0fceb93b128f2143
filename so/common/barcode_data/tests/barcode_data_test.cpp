#include "so/common/barcode_data/barcode_data.h"

#include <gtest/gtest.h>

namespace {

using opos::common::IsAllDigits;

TEST(BarcodeData, IsAllDigits) {
  EXPECT_FALSE(IsAllDigits(std::nullopt)) << "no text";
  EXPECT_TRUE(IsAllDigits("")) << "an empty text has no other character";
  EXPECT_TRUE(IsAllDigits("4901234567894"));
  EXPECT_FALSE(IsAllDigits("490123456789X"));
  EXPECT_FALSE(IsAllDigits("1234 5678"));
}

}  // namespace
