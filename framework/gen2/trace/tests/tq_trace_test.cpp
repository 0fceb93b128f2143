// The second generation's trace object: the device's streams opened under its name, and records
// stamped wherever they have room.
#include "framework/gen2/trace/tq_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/gen1/trace/tests/trace_test_support.h"

namespace opos::gen2 {
namespace {

using gen1::test::FakeQvl;
using gen1::test::FixedClock;
using gen1::test::TempFolder;
using Opening = FakeQvl::Opening;

class Gen2Trace : public ::testing::Test {
 protected:
  Gen2Trace() {
    folder_.add_fake(FAKE_QVLDUMP_FULL);
    trace_ = std::make_unique<CTqTrace>(folder_.list());
    fake_ = std::make_unique<FakeQvl>(folder_);
    trace_->SetTraceEnable(true);
  }
  TempFolder folder_;
  std::unique_ptr<CTqTrace> trace_;
  std::unique_ptr<FakeQvl> fake_;
};

struct StreamRow {
  const char* name;
  std::string device;
  int count;
  const char* letters;
  std::vector<std::string> refused;
  std::vector<Opening> openings;
  std::vector<int32_t> handles;  // after Open, of three handles that held 5, 6 and 4
};

TEST_F(Gen2Trace, OpenNamesEachStreamAfterTheDeviceADigitAndItsLetter) {
  const StreamRow rows[] = {
      {"one stream", "Drawer1", 1, "M", {}, {{"Drawer10M", 100}}, {100, 6, 4}},
      {"method and event streams",
       "CashDrawer1",
       2,
       "ME",
       {},
       {{"CashDrawer10M", 100}, {"CashDrawer10E", 101}},
       {100, 101, 4}},
      {"a name of twenty cut to its last fourteen",
       "ABCDEFGHIJKLMNOPQRST",
       1,
       "M",
       {},
       {{"GHIJKLMNOPQRST0M", 100}},
       {100, 6, 4}},
      {"digit 0 refused, 1 for both streams",
       "CashDrawer1",
       2,
       "ME",
       {"CashDrawer10M"},
       {{"CashDrawer10M", -1}, {"CashDrawer11M", 100}, {"CashDrawer11E", 101}},
       {100, 101, 4}},
      {"only as many streams as letters",
       "Drawer1",
       3,
       "ME",
       {},
       {{"Drawer10M", 100}, {"Drawer10E", 101}},
       {100, 101, -2}},
      {"only as many streams as handles asked for", "Drawer1", 1, "ME", {}, {{"Drawer10M", 100}}, {100, 6, 4}},
  };
  for (const StreamRow& row : rows) {
    TempFolder folder;
    folder.add_fake(FAKE_QVLDUMP_FULL);
    CTqTrace trace(folder.list());
    FakeQvl fake(folder);
    for (const std::string& name : row.refused) fake.refuse(name);
    trace.SetTraceEnable(true);
    int32_t h[3] = {5, 6, 4};
    int32_t* handles[] = {&h[0], &h[1], &h[2]};
    trace.Open(row.device, row.count, row.letters, handles);
    EXPECT_EQ(fake.openings(), row.openings) << row.name;
    EXPECT_EQ(std::vector<int32_t>(h, h + 3), row.handles) << row.name;
  }
}

TEST_F(Gen2Trace, FifteenRefusalsLeaveTheLastAnswerInTheFirstHandle) {
  const std::string digits = "0123456789:;<=>";
  for (char d : digits) fake_->refuse(std::string("Drawer1") + d + "M");
  int32_t method = 5, event = 6;
  int32_t* handles[] = {&method, &event};
  trace_->Open("Drawer1", 2, "ME", handles);
  const std::vector<Opening> openings = fake_->openings();
  ASSERT_EQ(openings.size(), 15u);
  for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(openings[i].name, std::string("Drawer1") + digits[i] + "M");
  EXPECT_EQ(method, -1);
  EXPECT_EQ(event, kTraceNone);
  trace_->TraceLong(method, "MOpn", 0);
  EXPECT_EQ(fake_->calls("trace"), 0);
}

TEST_F(Gen2Trace, NoStreamWhileTracingIsOffOrTheLibraryCannotOpenOne) {
  int32_t method = 5;
  int32_t* handles[] = {&method};
  trace_->SetTraceEnable(false);
  trace_->Open("Drawer1", 1, "M", handles);
  EXPECT_EQ(method, kTraceNone);
  EXPECT_EQ(fake_->calls("open"), 0);

  TempFolder folder;
  folder.add_fake(FAKE_QVLDUMP_NO_OPEN);
  CTqTrace no_open(folder.list());
  no_open.SetTraceEnable(true);
  method = 5;
  no_open.Open("Drawer1", 1, "M", handles);
  EXPECT_EQ(method, kTraceNone);
  EXPECT_TRUE(no_open.TraceEnable());
}

TEST(Gen2TraceWithoutLibrary, NothingIsOpenedOrWrittenAndFileSaveAnswers111) {
  TempFolder empty;
  CTqTrace trace(empty.list());
  trace.SetTraceEnable(true);
  int32_t method = 5;
  int32_t* handles[] = {&method};
  trace.Open("Drawer1", 1, "M", handles);
  EXPECT_EQ(method, kTraceNone);
  trace.TraceLong(0, "MOpn", 0);  // no library, no crash
  trace.Close(1, handles);
  EXPECT_EQ(trace.FileSave(), 111);
}

TEST_F(Gen2Trace, CloseEndsEachStreamAndUnloadLetsTheLibraryGo) {
  int32_t method = 5, event = 6;
  int32_t* handles[] = {&method, &event};
  trace_->Open("CashDrawer1", 2, "ME", handles);
  trace_->Close(2, handles);
  EXPECT_EQ(fake_->closed(), (std::vector<int32_t>{100, 101}));
  EXPECT_EQ(method, kTraceNone);
  EXPECT_EQ(event, kTraceNone);
  trace_->Unload();
  EXPECT_FALSE(trace_->LibraryLoaded());
  EXPECT_EQ(trace_->FileSave(), 111);
}

struct RecordRow {
  const char* name;
  void (*write)(CTqTrace&, int32_t handle);
  std::string bytes;
};

TEST_F(Gen2Trace, RecordsCarryTheTimeWhereverTheyHaveRoom) {
  const FixedClock clock(2024, 3, 7, 9, 5, 7, 340);
  const std::string stamp = "\x09\x05\x07\x34";
  const RecordRow rows[] = {
      {"three words, no room", [](CTqTrace& t, int32_t h) { t.TraceLong(h, "mDio", 3, 1, 2, 3); },
       std::string("mDio\1\0\0\0\2\0\0\0\3\0\0\0", 16)},
      {"one word", [](CTqTrace& t, int32_t h) { t.TraceLong(h, "mClm", 1, 0x107); },
       std::string("mClm\x07\x01\0\0\0\0\0\0", 12) + stamp},
      {"no word", [](CTqTrace& t, int32_t h) { t.TraceLong(h, "MCls", 0); },
       std::string("MCls\0\0\0\0\0\0\0\0", 12) + stamp},
      {"eleven characters fill the record", [](CTqTrace& t, int32_t h) { t.TraceStr(h, "MOpn", "OpenService"); },
       std::string("MOpnOpenService\0", 16)},
      {"five characters leave room", [](CTqTrace& t, int32_t h) { t.TraceStr(h, "MCls", "Close"); },
       std::string("MClsClose\0\0\0", 12) + stamp},
      {"a word and a text", [](CTqTrace& t, int32_t h) { t.TraceStr(h, "MDio", "ab", 1, 9); },
       std::string("MDio\x09\0\0\0ab\0\0", 12) + stamp},
      {"a short port block", [](CTqTrace& t, int32_t h) { t.TracePort(h, "PWrt", "\x1B\x02\x03"); },
       std::string("PWrt\3\0\0\0***\0", 12) + stamp},
      {"a long port block", [](CTqTrace& t, int32_t h) { t.TracePort(h, "PWrt", "123456789"); },
       std::string("PWrt\x09\0\0\0********", 16)},
  };
  int32_t method = 5;
  int32_t* handles[] = {&method};
  trace_->Open("Drawer1", 1, "M", handles);
  ASSERT_EQ(method, 100);
  ASSERT_FALSE(trace_->TraceTick()) << "the stamp does not wait for Trace_Tick";
  for (const RecordRow& row : rows) row.write(*trace_, method);
  const auto records = fake_->records();
  ASSERT_EQ(records.size(), std::size(rows));
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].handle, 100) << rows[i].name;
    EXPECT_EQ(records[i].bytes, rows[i].bytes) << rows[i].name;
  }
}

TEST_F(Gen2Trace, PortBytesInClearKeepTheLayoutOfAPortRecord) {
  const FixedClock clock(2024, 3, 7, 9, 5, 7, 340);
  const std::string stamp = "\x09\x05\x07\x34";
  int32_t method = 5;
  int32_t* handles[] = {&method};
  trace_->Open("Drawer1", 1, "M", handles);
  ASSERT_EQ(method, 100);
  EXPECT_EQ(trace_->GetPortBytes(), gen1::PortBytes::kMasked) << "masked unless the device asks";
  trace_->SetPortBytes(gen1::PortBytes::kInClear);
  const std::string_view open_drawer("\x1B\x01\x00", 3);
  trace_->TracePort(method, "PWrt", open_drawer);
  trace_->TracePort(method, "PWrt", "123456789");
  trace_->TraceMem(method, open_drawer);
  const auto records = fake_->records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].bytes, std::string("PWrt\3\0\0\0\x1B\x01\x00\0", 12) + stamp)
      << "three bytes at 8, a zero at 11, the time at 12 to 15";
  EXPECT_EQ(records[1].bytes, std::string("PWrt\x09\0\0\0"
                                          "12345678",
                                          16))
      << "the first eight, no time, length 9";
  EXPECT_EQ(records[2].bytes, std::string("TMem\3\0\0\0***\0", 12) + stamp) << "a memory block stays masked";
}

}  // namespace
}  // namespace opos::gen2
