// The layout files on their own: which lines make which layouts, read into a table of slots.
#include "so/common/key_layout/layout_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "opos/opos.h"

namespace {

using opos::common::CKeyLayout;
using opos::common::KeyTables;

struct KeyWant {
  int32_t position, value, third;
};

struct LayoutWant {
  int32_t slot;
  std::string name;
  std::vector<KeyWant> keys;
};

struct FileRow {
  const char* name;
  std::string text;
  bool cp932;
  std::vector<LayoutWant> layouts;  // every slot not listed stays empty
};

void PrintTo(const FileRow& row, std::ostream* os) { *os << row.name; }

// The keyboard wedge's layouts: two rows of eight keys, numbered from 2001.
std::unique_ptr<CKeyLayout> TwoByEight() {
  auto layout = std::make_unique<CKeyLayout>();
  if (layout->Init(2, 8) != opos::kSuccess) return nullptr;
  return layout;
}

class LayoutFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& text) {
    const std::string path = folder_ / "layout.txt";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  ~LayoutFileTest() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  std::filesystem::path folder_ = [] {
    char name[] = "/tmp/layout-file-test-XXXXXX";
    return std::filesystem::path(mkdtemp(name) ? name : "/tmp");
  }();
};

class LayoutFileLines : public LayoutFileTest, public ::testing::WithParamInterface<FileRow> {};

TEST_P(LayoutFileLines, MakeTheLayoutsTheySay) {
  const FileRow& row = GetParam();
  KeyTables tables(20);
  ASSERT_EQ(opos::common::LoadLayoutFile(tables, 16, Write(row.text), TwoByEight, row.cp932), opos::kSuccess);
  std::vector<bool> expected(tables.size(), false);
  for (const LayoutWant& want : row.layouts) {
    expected[static_cast<std::size_t>(want.slot)] = true;
    const CKeyLayout* layout = tables[static_cast<std::size_t>(want.slot)].get();
    ASSERT_NE(layout, nullptr) << "slot " << want.slot;
    EXPECT_EQ(layout->LayoutName, want.name);
    for (const KeyWant& k : want.keys) {
      int32_t position = 0, value = 0, third = 0;
      ASSERT_EQ(layout->GetKey(k.position, &position, &value, &third), opos::kSuccess) << k.position;
      EXPECT_EQ(position, k.position);
      EXPECT_EQ(value, k.value) << "at " << k.position;
      EXPECT_EQ(third, k.third) << "at " << k.position;
    }
  }
  for (std::size_t slot = 0; slot < tables.size(); ++slot)
    if (!expected[slot]) {
      EXPECT_EQ(tables[slot], nullptr) << "slot " << slot;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LayoutFileLines,
    ::testing::Values(
        FileRow{"two_items_on_one_line",
                "0x0003=0x1234, 0x0004=-5\n",
                false,
                {{16, "", {{3, 0x1234, 0}, {4, -5, -5}, {2, 2003, 0}}}}},
        FileRow{"a_name_then_its_keys", "LayoutName=Register\n0x0000=7\n", false, {{16, "Register", {{0, 7, 0}}}}},
        FileRow{"comments_and_blank_lines_are_passed_over",
                "# the shop\n\n   \n  # indented\n0x0001=9\n=5\n",
                false,
                {{16, "", {{1, 9, 0}, {0, 2001, 0}}}}},
        FileRow{"a_second_name_after_keys_starts_the_next_slot",
                "LayoutName=A\n0x0000=1\nLayoutName=B\n0x0000=2\n",
                false,
                {{16, "A", {{0, 1, 0}}}, {17, "B", {{0, 2, 0}}}}},
        FileRow{"keys_before_the_first_name_make_an_unnamed_layout",
                "0x0000=5\nlayoutname = Next Table\n0x0000=6\n",
                false,
                {{16, "", {{0, 5, 0}}}, {17, "Next", {{0, 6, 0}}}}},
        FileRow{"full_width_spaces_under_932_are_two_blanks",
                "LayoutName=\x81\x40Wide\n0x0002=\x81\x40\x35\n",
                true,
                {{16, "Wide", {{2, 5, 0}}}}},
        FileRow{"full_width_spaces_elsewhere_end_a_key_line",
                "LayoutName=\x81\x40Wide\n0x0002=\x81\x40\x35\n0x0003=8\n",
                false,
                {{16, "@Wide", {{2, 2003, 0}, {3, 8, 0}}}}},
        FileRow{"positions_outside_the_layout_are_ignored",
                "0x0008=1, 0x0200=2, 0x0103=3\n",
                false,
                {{16, "", {{0x0103, 3, 0}, {0x0003, 2004, 0}}}}},
        FileRow{"a_layout_without_a_key_in_it_is_not_stored", "LayoutName=Empty\n0x0300=1\n", false, {}},
        FileRow{"values_of_every_form",
                "0x0000=0x, 0x0001=0xFFFFFFFF, 0x0002=+12, 0x0003=3 ; note\n",
                false,
                {{16, "", {{0, 2001, 0}, {1, -1, 0}, {2, 12, 0}, {3, 3, 0}}}}},
        FileRow{
            "carriage_returns_end_lines_too", "LayoutName=Crlf\r\n0x0000=11\r\n", false, {{16, "Crlf", {{0, 11, 0}}}}},
        FileRow{"only_comments", "# nothing\n", false, {}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(LayoutFileTest, ReadingStopsWhenTheSlotsRunOut) {
  KeyTables tables(18);
  EXPECT_EQ(opos::common::LoadLayoutFile(
                tables, 17, Write("LayoutName=A\n0x0000=1\nLayoutName=B\n0x0000=2\nLayoutName=C\n0x0000=3\n"),
                TwoByEight, false),
            opos::kSuccess);
  ASSERT_NE(tables[17], nullptr);
  EXPECT_EQ(tables[17]->LayoutName, "A");
}

TEST_F(LayoutFileTest, AMissingFileGives109AndNoMemoryForALayout111) {
  KeyTables tables(20);
  EXPECT_EQ(opos::common::LoadLayoutFile(tables, 16, (folder_ / "missing.txt").string(), TwoByEight, false),
            opos::kNoExist);
  EXPECT_EQ(opos::common::LoadLayoutFile(tables, 16, (folder_ / "no" / "folder.txt").string(), TwoByEight, false),
            opos::kNoExist);
  EXPECT_EQ(opos::common::LoadLayoutFile(
                tables, 16, Write("0x0000=1\n"), [] { return std::unique_ptr<CKeyLayout>(); }, false),
            opos::kFailure);
}

// Only a regular file of a bounded size is read: a device that never ends, a folder or a file
// far larger than any layout gives 111 at once, and the slots stay as they were.
TEST_F(LayoutFileTest, OnlyARegularFileOfBoundedSizeIsRead) {
  const std::string huge = (folder_ / "huge.txt").string();
  std::ofstream(huge) << "0x0000=";
  std::filesystem::resize_file(huge, 64u << 20);  // one line of 64 MiB
  const std::string largest = (folder_ / "largest.txt").string();
  {
    std::ofstream f(largest, std::ios::binary);
    f << "0x0000=7\n" << std::string(opos::common::kMaxLayoutFileBytes - 9, '#');
  }
  struct Row {
    const char* name;
    std::string path;
    int32_t result;
  } rows[] = {
      {"an endless device of zeros", "/dev/zero", opos::kFailure},
      {"an endless device of random bytes", "/dev/urandom", opos::kFailure},
      {"a folder", folder_.string(), opos::kFailure},
      {"a file of 64 MiB", huge, opos::kFailure},
      {"a file of the largest size", largest, opos::kSuccess},
  };
  for (const auto& r : rows) {
    KeyTables tables(20);
    EXPECT_EQ(opos::common::LoadLayoutFile(tables, 16, r.path, TwoByEight, false), r.result) << r.name;
    EXPECT_EQ(tables[16] != nullptr, r.result == opos::kSuccess) << r.name;
  }
}

}  // namespace
