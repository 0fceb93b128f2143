// The key layout record on its own.
#include "so/common/key_layout/key_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "opos/opos.h"

namespace {

using opos::common::CKeyLayout;

struct Key {
  int32_t rc, code, data, extra;
  bool operator==(const Key&) const = default;
};
void PrintTo(const Key& k, std::ostream* os) {
  *os << "{" << k.rc << ", " << k.code << ", " << k.data << ", " << k.extra << "}";
}

Key Get(const CKeyLayout& l, int32_t position) {
  Key k{};
  k.rc = l.GetKey(position, &k.code, &k.data, &k.extra);
  return k;
}

struct CreateCase {
  const char* name;
  int32_t rows, columns, expected;
};
void PrintTo(const CreateCase& row, std::ostream* os) { *os << row.name; }

class KeyLayoutCreate : public ::testing::TestWithParam<CreateCase> {};

TEST_P(KeyLayoutCreate, TakesOnlyAMatrixOfUpTo32By128) {
  const CreateCase& c = GetParam();
  CKeyLayout l;
  EXPECT_EQ(l.Create(c.rows, c.columns, 13), c.expected);
  EXPECT_EQ(l.HasTable(), c.expected == opos::kSuccess);
  EXPECT_EQ(l.Rows(), c.expected == opos::kSuccess ? c.rows : 0);
}

INSTANTIATE_TEST_SUITE_P(Matrices, KeyLayoutCreate,
                         ::testing::Values(CreateCase{"NoRows", 0, 17, 106}, CreateCase{"ThirtyThreeRows", 33, 17, 106},
                                           CreateCase{"NoColumns", 7, 0, 106},
                                           CreateCase{"ColumnsBeyond128", 7, 129, 106},
                                           CreateCase{"Largest", 32, 128, 0}, CreateCase{"Smallest", 1, 1, 0}),
                         [](const ::testing::TestParamInfo<CreateCase>& i) { return std::string(i.param.name); });

TEST(KeyLayout, NumbersItsKeysInRowMajorOrder) {
  CKeyLayout l;
  ASSERT_EQ(l.Create(7, 17, 13), opos::kSuccess);
  EXPECT_EQ(Get(l, 0x0000), (Key{0, 0x0000, 2000, 0}));
  EXPECT_EQ(Get(l, 0x0610), (Key{0, 0x0610, 2118, 0}));
  EXPECT_EQ(Get(l, 0x0700), (Key{106, 0, 0, 0}));
  EXPECT_EQ(Get(l, 0x0011), (Key{106, 0, 0, 0}));
}

TEST(KeyLayout, OneRowOfTheOneRowModelStartsAt1999) {
  CKeyLayout one_row, two_rows, other_model;
  ASSERT_EQ(one_row.Create(1, 93, 128), opos::kSuccess);
  ASSERT_EQ(two_rows.Create(2, 93, 128), opos::kSuccess);
  ASSERT_EQ(other_model.Create(1, 93, 13), opos::kSuccess);
  EXPECT_EQ(Get(one_row, 0x0001).data, 2000);
  EXPECT_EQ(Get(two_rows, 0x0000).data, 2000);
  EXPECT_EQ(Get(other_model, 0x0000).data, 2000);
}

TEST(KeyLayout, PositionsDecodeByTheirTwoLowBytes) {
  CKeyLayout l;
  ASSERT_EQ(l.Create(7, 17, 13), opos::kSuccess);
  EXPECT_EQ(l.SetKey(0x10203, 1, 2, 3), opos::kSuccess);
  EXPECT_EQ(Get(l, 0x0203), (Key{0, 1, 2, 3}));
  EXPECT_EQ(Get(l, -1).rc, opos::kIllegal);
  EXPECT_EQ(Get(l, -256).rc, opos::kIllegal);
  EXPECT_EQ(Get(l, -65536), (Key{0, 0, 2000, 0})) << "a negative multiple of 65536 is row 0, column 0";
  EXPECT_EQ(l.SetKey(0x0700, 1, 2, 3), opos::kIllegal);
}

TEST(KeyLayout, ARecordNeverCreatedHasNoKeys) {
  CKeyLayout l;
  EXPECT_EQ(l.SetKey(0, 1, 2, 3), opos::kIllegal);
  EXPECT_EQ(Get(l, 0), (Key{106, 0, 0, 0}));
  EXPECT_EQ(l.LayoutName, "");
}

class KeyLayoutInit : public ::testing::TestWithParam<CreateCase> {};

// The keyboard wedge's initialiser takes up to 256 columns.
TEST_P(KeyLayoutInit, TakesOnlyAMatrixOfUpTo32By256) {
  const CreateCase& c = GetParam();
  CKeyLayout l;
  EXPECT_EQ(l.Init(c.rows, c.columns), c.expected);
  EXPECT_EQ(l.HasTable(), c.expected == opos::kSuccess);
  EXPECT_EQ(l.Columns(), c.expected == opos::kSuccess ? c.columns : 0);
}

INSTANTIATE_TEST_SUITE_P(Matrices, KeyLayoutInit,
                         ::testing::Values(CreateCase{"NoRows", 0, 256, 106}, CreateCase{"ThirtyThreeRows", 33, 1, 106},
                                           CreateCase{"NoColumns", 1, 0, 106},
                                           CreateCase{"ColumnsBeyond256", 1, 257, 106},
                                           CreateCase{"Largest", 32, 256, 0}, CreateCase{"Smallest", 1, 1, 0}),
                         [](const ::testing::TestParamInfo<CreateCase>& i) { return std::string(i.param.name); });

TEST(KeyLayout, InitNumbersItsKeysFrom2001RowByRow) {
  CKeyLayout l;
  ASSERT_EQ(l.Init(2, 256), opos::kSuccess);
  EXPECT_EQ(Get(l, 0x0000), (Key{0, 0x0000, 2001, 0}));
  EXPECT_EQ(Get(l, 0x00FF), (Key{0, 0x00FF, 2256, 0}));
  EXPECT_EQ(Get(l, 0x0100), (Key{0, 0x0100, 2257, 0}));
  EXPECT_EQ(Get(l, 0x0200), (Key{106, 0, 0, 0}));
}

}  // namespace
