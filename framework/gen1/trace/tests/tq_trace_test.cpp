#include "framework/gen1/trace/tq_trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "framework/gen1/trace/tests/trace_test_support.h"
#include "tests/support/child_process.h"

namespace opos::gen1 {
namespace {

using test::FakeQvl;
using test::FixedClock;
using test::ScopedEnv;
using test::TempFolder;
namespace fs = std::filesystem;

std::string exe_folder() { return platform::module::folder_of(fs::read_symlink("/proc/self/exe").string()); }

// A card's track 2 and a PIN block as the MSR and the keyboard pass them to their trace calls.
const std::string kTrack2 = ";4111111111111111=25121010000000000?";
const std::string kPinBlock = "\x04\x12\x34\x5F\xFF\xFF\xFF\xFF";

// True when `record` holds any four consecutive characters of `secret`.
bool leaks(const std::string& record, const std::string& secret) {
  for (std::size_t i = 0; i + 4 <= secret.size(); ++i) {
    if (record.find(secret.substr(i, 4)) != std::string::npos) return true;
  }
  return false;
}

// ---- Where the library comes from ----

TEST(TqTraceLibrary, AbsentByDefaultSoEveryTraceIsSilentAndFileSaveAnswers111) {
  ScopedEnv no_setting(kTraceFolderSetting, std::nullopt);
  CTqTrace trace;
  EXPECT_FALSE(trace.LibraryLoaded());
  EXPECT_NE(trace.LoadError(), 0u);
  EXPECT_EQ(trace.FileSave(), 111);
  int32_t handle = 5;
  int32_t* handles[] = {&handle};
  trace.SetTraceEnable(true);
  trace.Open("Scanner1", 1, "M", handles);
  EXPECT_EQ(handle, kTraceNone);
  trace.TracePort(3, "PWrt", kTrack2);  // nothing to write to, and no crash
  trace.Close(1, handles);
  trace.Unload();
  EXPECT_EQ(trace.FileSave(), 111);
}

TEST(TqTraceLibrary, TheFoldersAreTheSettingThenTheModulesOwnFolder) {
  {
    ScopedEnv setting(kTraceFolderSetting, "/opt/opos/trace");
    EXPECT_EQ(TraceLibraryFolders(), (std::vector<std::string>{"/opt/opos/trace", exe_folder()}));
  }
  ScopedEnv no_setting(kTraceFolderSetting, std::nullopt);
  EXPECT_EQ(TraceLibraryFolders(), (std::vector<std::string>{exe_folder()}));
}

TEST(TqTraceLibrary, ASettingThatIsNotAnAbsoluteFolderIsIgnored) {
  struct Row {
    const char* name;
    const char* setting;
  };
  const Row rows[] = {{"relative", "fakes"}, {"current folder", "."}, {"empty", ""}, {"dot dot", "/tmp/../tmp"}};
  for (const Row& row : rows) {
    ScopedEnv setting(kTraceFolderSetting, row.setting);
    EXPECT_EQ(TraceLibraryFolders(), (std::vector<std::string>{exe_folder()})) << row.name;
  }
}

TEST(TqTraceLibrary, LoadsFromTheFolderTheSettingNames) {
  TempFolder folder;
  folder.add_fake(FAKE_QVLDUMP_FULL);
  ScopedEnv setting(kTraceFolderSetting, folder.path());
  CTqTrace trace;
  EXPECT_TRUE(trace.LibraryLoaded());
  FakeQvl fake(folder);
  fake.set_result(0);
  EXPECT_EQ(trace.FileSave(), 0);
  EXPECT_EQ(fake.calls("save"), 1);
}

TEST(TqTraceLibrary, NeverFromTheCurrentFolder) {
  TempFolder folder;
  folder.add_fake(FAKE_QVLDUMP_FULL);
  folder.add_fake(FAKE_QVLDUMP_FULL, "libQVLDUMP.so");
  const fs::path old = fs::current_path();
  fs::current_path(folder.path());
  {
    ScopedEnv setting(kTraceFolderSetting, ".");
    CTqTrace trace;
    EXPECT_FALSE(trace.LibraryLoaded());
    EXPECT_EQ(trace.FileSave(), 111);
  }
  fs::current_path(old);
}

TEST(TqTraceLibrary, NeverFromAFolderAnyoneMayWriteTo) {
  TempFolder folder;
  folder.add_fake(FAKE_QVLDUMP_FULL);
  fs::permissions(folder.path(), fs::perms::all);
  CTqTrace trace(folder.list());
  EXPECT_FALSE(trace.LibraryLoaded());
  EXPECT_EQ(trace.LoadError(), platform::module::kErrorAccessDenied);
  EXPECT_EQ(trace.FileSave(), 111);
}

TEST(TqTraceLibrary, FileSaveAnswersTheLibrarysResultOr111) {
  struct Row {
    const char* name;
    const char* fake;  // null: no library
    int32_t library_result;
    int32_t expected;
  };
  const Row rows[] = {
      {"saved", FAKE_QVLDUMP_FULL, 0, 0},
      {"library's failure passed on unchanged", FAKE_QVLDUMP_FULL, 106, 106},
      {"entry point missing", FAKE_QVLDUMP_NO_SAVE, 0, 111},
      {"no library", nullptr, 0, 111},
  };
  for (const Row& row : rows) {
    TempFolder folder;
    if (row.fake) folder.add_fake(row.fake);
    CTqTrace trace(folder.list());
    if (row.fake) FakeQvl(folder).set_result(row.library_result);
    EXPECT_EQ(trace.FileSave(), row.expected) << row.name;
    // Saving does not depend on the trace switch.
    trace.SetTraceEnable(true);
    EXPECT_EQ(trace.FileSave(), row.expected) << row.name;
  }
}

// ---- Open, Close, Unload ----

TEST(TqTraceOpen, EveryHandleStaysNoneAndTheLibraryTraceGoesOff) {
  TempFolder folder;
  folder.add_fake(FAKE_QVLDUMP_FULL);
  CTqTrace trace(folder.list());
  FakeQvl fake(folder);
  int32_t method = 5;
  int32_t event = 9;
  int32_t untouched = 4;
  int32_t* handles[] = {&method, nullptr, &event, &untouched};
  trace.SetTraceEnable(true);
  trace.SetTraceTick(true);
  trace.SetDeviceClass("Scanner");
  trace.Open("DefaultScanner", 3, "MXE", handles);

  EXPECT_EQ(method, kTraceNone);
  EXPECT_EQ(event, kTraceNone);
  EXPECT_EQ(untouched, 4);  // beyond the count
  EXPECT_FALSE(trace.TraceEnable());
  EXPECT_EQ(fake.calls("open"), 0);
  EXPECT_EQ(trace.TraceName(), "DefaultScanner");
  EXPECT_EQ(trace.LogFileName(), "DefaultScanner.log");
  EXPECT_EQ(trace.PrevLogFileName(), "DefaultScanner_prev.log");
  EXPECT_EQ(trace.DeviceClass(), "Scanner");

  // After Open nothing is written, whatever handle a caller passes, and Close does nothing.
  trace.TraceLong(0, "MOpn", 1, 1);
  trace.TraceStr(3, "MOpn", "OpenService");
  trace.TracePort(3, "PWrt", "abc");
  trace.TraceMem(3, "abc");
  trace.Trace2Line(3, "MDsp", 1, "a", "b");
  trace.Close(2, handles);
  EXPECT_EQ(fake.calls("trace"), 0);
  EXPECT_EQ(fake.calls("close"), 0);
  // Unload acts only on an active library trace, so the file save still works.
  trace.Unload();
  EXPECT_TRUE(trace.LibraryLoaded());
  EXPECT_EQ(trace.FileSave(), 0);
}

TEST(TqTraceOpen, WithoutTheOpeningEntryTheSwitchStaysAndCloseEndsEachHandle) {
  TempFolder folder;
  folder.add_fake(FAKE_QVLDUMP_NO_OPEN);
  CTqTrace trace(folder.list());
  FakeQvl fake(folder);
  int32_t method = 5;
  int32_t event = 9;
  int32_t* handles[] = {&method, &event};
  trace.SetTraceEnable(true);
  trace.Open("Keylock1", 2, "ME", handles);
  EXPECT_TRUE(trace.TraceEnable());
  EXPECT_EQ(method, kTraceNone);

  method = 3;
  trace.Close(2, handles);
  EXPECT_EQ(fake.closed(), (std::vector<int32_t>{3, kTraceNone}));
  EXPECT_EQ(method, kTraceNone);
  EXPECT_EQ(event, kTraceNone);
}

TEST(TqTraceOpen, UnloadWithTheTraceOnFreesTheLibrary) {
  TempFolder folder;
  folder.add_fake(FAKE_QVLDUMP_FULL);
  CTqTrace trace(folder.list());
  trace.SetTraceEnable(true);
  trace.Unload();
  EXPECT_FALSE(trace.LibraryLoaded());
  EXPECT_FALSE(trace.TraceEnable());
  EXPECT_EQ(trace.FileSave(), 111);
  trace.TraceLong(1, "MOpn", 0);  // no library, no crash
}

// ---- What a record may carry ----
// First-generation device objects never get a stream, but the records are built and masked where
// they are handed to the library; these tests reach that point with a handle of their own while
// the library trace is still on, as a generation that opens streams would.

class TqTraceRecords : public ::testing::Test {
 protected:
  TqTraceRecords() : clock_(2024, 3, 7, 9, 5, 7, 340) {
    folder_.add_fake(FAKE_QVLDUMP_FULL);
    trace_ = std::make_unique<CTqTrace>(folder_.list());
    fake_ = std::make_unique<FakeQvl>(folder_);
    trace_->SetTraceEnable(true);
  }
  std::string only_record() {
    const auto records = fake_->records();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? std::string() : records[0].bytes;
  }

  FixedClock clock_;
  TempFolder folder_;
  std::unique_ptr<CTqTrace> trace_;
  std::unique_ptr<FakeQvl> fake_;
};

TEST_F(TqTraceRecords, ALongRecordGoesToTheHandleGiven) {
  trace_->TraceLong(6, "MClm", 3, 1, 2, 3);
  const auto records = fake_->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].handle, 6);
  EXPECT_EQ(records[0].bytes, std::string("MClm\1\0\0\0\2\0\0\0\3\0\0\0", 16));
}

TEST_F(TqTraceRecords, TimeStampsOnlyWithTraceTick) {
  trace_->TraceLong(1, "mClm", 1, 0x107);
  trace_->SetTraceTick(true);
  trace_->TraceLong(1, "mClm", 1, 0x107);
  const auto records = fake_->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].bytes, std::string("mClm\x07\x01\0\0", 8));
  EXPECT_EQ(records[1].bytes, std::string("mClm\x07\x01\0\0\0\0\0\0\x09\x05\x07\x34", 16));
}

TEST_F(TqTraceRecords, AKnownTextIsRecordedAsItIs) {
  trace_->TraceStr(1, "MOpn", "OpenService");
  EXPECT_EQ(only_record(), std::string("MOpnOpenService\0", 16));
}

TEST_F(TqTraceRecords, CardDataNeverReachesTheLibraryInClear) {
  trace_->SetTraceTick(true);
  trace_->TracePort(1, "PRed", kTrack2);
  trace_->TracePort(1, "PWrt", kPinBlock);
  trace_->TraceMem(1, kTrack2);
  trace_->TraceStr(1, "EDio", kTrack2, 1, 42);
  trace_->TraceStr(1, "EDio", std::string_view(kPinBlock));
  trace_->Trace2Line(1, "MDsp", 2, kTrack2, std::string_view(kTrack2).substr(10));
  char buffer[40] = {};
  kTrack2.copy(buffer, sizeof buffer - 1);
  trace_->TraceStr(1, "EDio", std::string_view(buffer));

  const auto records = fake_->records();
  ASSERT_EQ(records.size(), 7u);
  for (const auto& r : records) {
    EXPECT_FALSE(leaks(r.bytes, kTrack2)) << r.bytes;
    EXPECT_FALSE(leaks(r.bytes, kPinBlock)) << r.bytes;
  }
  // Each keeps the length and shows a mask per byte.
  EXPECT_EQ(records[0].bytes, std::string("PRed\x24\0\0\0********", 16));
  EXPECT_EQ(records[1].bytes, std::string("PWrt\x08\0\0\0********", 16));
  EXPECT_EQ(records[2].bytes, std::string("TMem\x24\0\0\0********", 16));
  EXPECT_EQ(records[3].bytes, std::string("EDio\x2A\0\0\0********", 16));
  EXPECT_EQ(records[4].bytes, std::string("EDio********\x09\x05\x07\x34", 16));  // short: stamped
  EXPECT_EQ(records[5].bytes, std::string("MDsp\2\0\0\0********", 16));
}

TEST_F(TqTraceRecords, AShortPortBlockIsMaskedAndStamped) {
  trace_->SetTraceTick(true);
  trace_->TracePort(1, "PWrt", "\x1B\x02\x03");
  EXPECT_EQ(only_record(), std::string("PWrt\3\0\0\0***\0\x09\x05\x07\x34", 16));
}

TEST_F(TqTraceRecords, NothingWithANegativeHandleOrTheSwitchOff) {
  trace_->TraceLong(-1, "MOpn", 0);
  trace_->TracePort(kTraceNone, "PWrt", "abc");
  trace_->SetTraceEnable(false);
  trace_->TraceLong(1, "MOpn", 0);
  trace_->TraceStr(1, "MOpn", "OpenService");
  EXPECT_EQ(fake_->calls("trace"), 0);
}

// ---- Threads ----

TEST(TqTraceThreads, TracePointsFromManyThreadsWhileTheLibraryIsUnloaded) {
  TempFolder folder;
  folder.add_fake(FAKE_QVLDUMP_FULL);
  CTqTrace trace(folder.list());
  FakeQvl fake(folder);
  trace.SetTraceEnable(true);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 300; ++i) {
        trace.TraceLong(t, "EDat", 1, i);
        trace.TracePort(t, "PRed", kTrack2);
        trace.FileSave();
      }
    });
  }
  go.store(true);
  trace.Unload();
  for (auto& th : threads) th.join();
  const int written = fake.calls("trace");
  EXPECT_LE(written, 4 * 300 * 2);
  trace.TraceLong(0, "EDat", 0);
  EXPECT_EQ(fake.calls("trace"), written);
  EXPECT_EQ(trace.FileSave(), 111);
}

// ---- OPOSTraceSaveCore: only a library the process has loaded ----

OPOS_CHILD_ROLE(trace_save_core) {
  // args: the folder a trace object loads from ("" for no trace object), then the case.
  std::unique_ptr<CTqTrace> trace;
  if (!args.at(0).empty()) trace = std::make_unique<CTqTrace>(std::vector<std::string>{args.at(0)});
  const std::string& mode = args.at(1);
  if (mode == "not_loaded") {
    if (CTqTrace::SaveCore("dump").has_value()) return 10;
    // Asking did not load it either.
    if (platform::module::find_loaded(CTqTrace::kLibraryName)) return 11;
    return 0;
  }
  if (mode == "no_export") {
    if (!trace->LibraryLoaded()) return 12;
    return CTqTrace::SaveCore("dump").has_value() ? 13 : 0;
  }
  // The export gets the text, or null, and its answer comes back.
  auto loaded = platform::module::find_loaded(CTqTrace::kLibraryName);
  if (!loaded) return 20;
  auto* set_result = loaded.library.function<void(int32_t)>("FakeQvlSetResult");
  auto* text_of = loaded.library.function<int32_t(char*, int32_t)>("FakeQvlSaveCoreText");
  if (!set_result || !text_of) return 21;
  char buffer[64] = {};
  set_result(0);
  if (CTqTrace::SaveCore("power dump") != 0) return 22;
  if (text_of(buffer, sizeof buffer) != 10 || std::string(buffer, 10) != "power dump") return 23;
  set_result(5);
  if (CTqTrace::SaveCore(std::nullopt) != 5) return 24;
  if (text_of(buffer, sizeof buffer) != -1) return 25;
  return 0;
}

TEST(TqTraceSaveCore, OnlyWhenTheLibraryIsAlreadyLoadedAndHasTheExport) {
  struct Row {
    const char* name;
    const char* fake;
    bool trace_object;  // a trace object of the child loads the library
    const char* mode;
  };
  const Row rows[] = {
      {"never loaded, though the setting names it", FAKE_QVLDUMP_FULL, false, "not_loaded"},
      {"loaded by a trace object", FAKE_QVLDUMP_FULL, true, "called"},
      {"loaded without the export", FAKE_QVLDUMP_NO_SAVE, true, "no_export"},
  };
  for (const Row& row : rows) {
    TempFolder folder;
    folder.add_fake(row.fake);
    ScopedEnv setting(kTraceFolderSetting, folder.path());
    auto child = opos::test::Child::spawn("trace_save_core", {row.trace_object ? folder.path() : "", row.mode});
    EXPECT_EQ(child.wait(), 0) << row.name;
  }
}

}  // namespace
}  // namespace opos::gen1
