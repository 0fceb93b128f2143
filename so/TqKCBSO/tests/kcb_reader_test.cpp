// Frame assembly of the board's replies: one named row per case.
#include "so/TqKCBSO/kcb_reader.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "so/TqKCBSO/kcb_shared.h"

namespace opos::tqkcbso {
namespace {

using namespace std::string_literals;

struct AssemblyCase {
  const char* name;
  std::vector<std::string> reads;
  std::vector<std::string> frames;
  std::size_t held_after = 0;
};
void PrintTo(const AssemblyCase& row, std::ostream* os) { *os << row.name; }

class Assembly : public ::testing::TestWithParam<AssemblyCase> {};

TEST_P(Assembly, FramesAsListed) {
  const AssemblyCase& c = GetParam();
  FrameAssembler a;
  std::deque<std::string> frames;
  for (const auto& r : c.reads) a.feed(r, frames);
  EXPECT_EQ(std::vector<std::string>(frames.begin(), frames.end()), c.frames);
  EXPECT_EQ(a.held(), c.held_after);
}

INSTANTIATE_TEST_SUITE_P(
    Kcb, Assembly,
    ::testing::Values(
        AssemblyCase{"Version", {"\x1B\x00\x01\x10"s}, {"\x1B\x00\x01\x10"s}},
        AssemblyCase{"Status", {"\x1B\x01\x08\x81\x00\x00"s}, {"\x1B\x01\x08\x81\x00\x00"s}},
        AssemblyCase{"SettingReportFifthByteNotKept", {"\x1B\x03\x02\x11\x77"s}, {"\x1B\x03\x02\x11"s}},
        AssemblyCase{"SplitAcrossReads", {"\x1B\x01\x08"s, "\x81\x00"s, "\x00"s}, {"\x1B\x01\x08\x81\x00\x00"s}},
        AssemblyCase{"GarbageBeforeEscDropped", {"ab\x00z\x1B\x00\x01\x05"s}, {"\x1B\x00\x01\x05"s}},
        AssemblyCase{
            "TypeAboveFourDropsRestOfRead", {"\x1B\x05\x1B\x00\x01\x05"s, "\x1B\x00\x01\x06"s}, {"\x1B\x00\x01\x06"s}},
        AssemblyCase{"TypeTwoNeverCompletes",
                     {"\x1B\x02"
                      "abcd"s,
                      "X\x1B\x00\x01\x07"s, "\x1B\x00\x01\x08"s},
                     {"\x1B\x00\x01\x08"s}},
        AssemblyCase{"TypeFourNeverCompletes",
                     {"\x1B\x04"
                      "abcd"s,
                      "\x1B"s},
                     {},
                     0},
        AssemblyCase{"TwoFramesInOneRead",
                     {"\x1B\x00\x01\x05\x1B\x03\x02\x01\x00"s},
                     {"\x1B\x00\x01\x05"s, "\x1B\x03\x02\x01"s}},
        AssemblyCase{"PartialHeld", {"\x1B\x01\x08"s}, {}, 3}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(KcbShared, InitialSectionAndSlotBound) {
  auto initial = shared_initial();
  ASSERT_EQ(initial.size(), 406u);
  for (std::size_t i = 0; i < initial.size(); ++i) {
    EXPECT_EQ(static_cast<int>(initial[i]), i == 389 ? 1 : 0) << i;
  }
  auto s = KcbSharedData::open();
  ASSERT_TRUE(s) << s.error;
  EXPECT_EQ(s->byte(kBoardKind), 1);
  s->store_slot(std::string(20, 'x'));
  EXPECT_EQ(s->get(Shared32::SlotLength), 16u);
  // A length beyond the slot, as a faulty process might store it, reads only the slot.
  s->set(Shared32::SlotLength, 0x7FFFFFFF);
  s->set(Shared32::PowerRasWatcher, 0x41414141);
  EXPECT_EQ(s->load_slot(), std::string(16, 'x'));
  s->set(Shared32::PowerRasWatcher, 0);
  s->set(Shared32::SlotLength, 0);
}

}  // namespace
}  // namespace opos::tqkcbso
