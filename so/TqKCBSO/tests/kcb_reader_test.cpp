// Frame assembly of the board's replies: one named row per case.
#include "so/TqKCBSO/kcb_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "so/TqKCBSO/kcb_shared.h"
#include "so/TqKCBSO/tests/kcb_stream.h"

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
        // A bad frame is discarded and the scan goes on at the next ESC of the same read.
        AssemblyCase{"TypeAboveFourDiscarded",
                     {"\x1B\x05\x1B\x00\x01\x05"s, "\x1B\x00\x01\x06"s},
                     {"\x1B\x00\x01\x05"s, "\x1B\x00\x01\x06"s}},
        AssemblyCase{"LoneEscBeforeStatus", {"\x1B\x1B\x01\x08\x81\x00\x00"s}, {"\x1B\x01\x08\x81\x00\x00"s}},
        AssemblyCase{"TypeTwoNeverCompletes",
                     {"\x1B\x02"
                      "abcd"s,
                      "X\x1B\x00\x01\x07"s, "\x1B\x00\x01\x08"s},
                     {"\x1B\x00\x01\x07"s, "\x1B\x00\x01\x08"s}},
        AssemblyCase{"TypeTwoBeforeStatusInOneRead",
                     {"\x1B\x02"
                      "abcd\x1B\x01\x08\x81\x00\x00"s},
                     {"\x1B\x01\x08\x81\x00\x00"s}},
        AssemblyCase{
            "ShortTypeFourBeforeStatus", {"\x1B\x04q\x1B\x01\x08\x81\x00\x00"s}, {"\x1B\x01\x08\x81\x00\x00"s}},
        AssemblyCase{"TypeFourNeverCompletes",
                     {"\x1B\x04"
                      "abcd"s,
                      "\x1B"s},
                     {},
                     1},
        AssemblyCase{
            "HalfStatusBeforeStatus", {"\x1B\x01\x08\x1B\x01\x08\x81\x00\x00"s}, {"\x1B\x01\x08\x81\x00\x00"s}},
        AssemblyCase{
            "StatusCutAfterTwoBytes", {"\x1B\x01"s, "\x1B\x01\x08\x81\x00\x00"s}, {"\x1B\x01\x08\x81\x00\x00"s}},
        AssemblyCase{
            "StatusCutAfterFourBytes", {"\x1B\x01\x08\x81\x1B\x01\x08\x80\x00\x00"s}, {"\x1B\x01\x08\x80\x00\x00"s}},
        // Cut one byte short, the frame ends with the next frame's ESC: it is listed as it came and
        // the ESC leads the next one.
        AssemblyCase{"StatusCutOneByteShort",
                     {"\x1B\x01\x08\x81\x00\x1B\x01\x08\x80\x00\x00"s},
                     {"\x1B\x01\x08\x81\x00\x1B"s, "\x1B\x01\x08\x80\x00\x00"s}},
        AssemblyCase{"SettingReportEndedByAnEsc",
                     {"\x1B\x03\x02\x11\x1B\x00\x01\x05"s},
                     {"\x1B\x03\x02\x11"s, "\x1B\x00\x01\x05"s}},
        AssemblyCase{"TwoFramesInOneRead",
                     {"\x1B\x00\x01\x05\x1B\x03\x02\x01\x00"s},
                     {"\x1B\x00\x01\x05"s, "\x1B\x03\x02\x01"s}},
        AssemblyCase{"PartialHeld", {"\x1B\x01\x08"s}, {}, 3}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(KcbStream, EveryGoodFrameIsListedOnceWhateverStandsBetween) {
  // A few seconds of seeded streams; tqkcbso_stream_soak runs the same by hand for as long as asked.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::size_t frames = 0, junk = 0;
  uint64_t seed = 1;
  for (; seed <= 2 || std::chrono::steady_clock::now() < end; ++seed) {
    const stream::Result r = stream::Run(seed, 2000);
    ASSERT_TRUE(r.ok) << r.failure;
    frames += r.good;
    junk += r.junk_frames;
  }
  // The garbage did make frames of its own, and none passed for a good one.
  EXPECT_GT(junk, 0u);
  EXPECT_GT(frames, 2000u);
}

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
