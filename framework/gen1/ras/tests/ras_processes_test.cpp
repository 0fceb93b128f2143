// Two real processes on one device: the block, its mutex and the statistics file are shared.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/gen1/ras/tests/ras_test_support.h"
#include "framework/gen1/ras/tq_ras.h"
#include "platform/sync/sync.h"
#include "tests/support/child_process.h"

namespace opos::gen1::test {
namespace {

namespace fs = std::filesystem;
namespace psync = platform::sync;
using opos::test::Child;

constexpr uint32_t kWaitMs = 30000;

std::string EventName(const std::string& what, const std::string& device) { return "ras-test-" + what + "-" + device; }

int32_t Level(CTqRAS& ras) {
  int32_t data = -1;
  return ras.DirectIO(111, &data, nullptr, 0) == 0 ? data : -1;
}

std::string CounterText(uint32_t a, uint32_t b) {
  auto field = [](uint32_t v) {
    const std::string digits = std::to_string(v);
    return std::string(10 - digits.size(), ' ') + digits;
  };
  return Row(kCounterA, field(a)) + Row(kCounterB, field(b));
}

// args: device, level it must see, counter 0 it must see, level it must see before closing.
OPOS_CHILD_ROLE(ras_second_opener) {
  const std::string& device = args.at(0);
  auto opened = psync::Event::open(EventName("opened", device));
  auto close = psync::Event::open(EventName("close", device));
  if (!opened || !close) return 2;
  CTqRAS ras;
  if (ras.Open(kClass, device, "", "COM4", kSource, {}, 2, kTwoCounters, kModule) != 0) return 3;
  if (Level(ras) != std::stoi(args.at(1))) return 4;
  if (ras.GetCounter(0) != std::stoi(args.at(2))) return 5;
  if (ras.IncCounter(1) != 0) return 6;
  opened->set();
  if (!close->wait(kWaitMs).acquired()) return 7;
  if (Level(ras) != std::stoi(args.at(3))) return 8;
  if (ras.Close() != 0) return 9;
  return 0;
}

// args: device. Takes the block's mutex, leaves the block damaged and dies holding both.
OPOS_CHILD_ROLE(ras_die_holding_the_mutex) {
  const std::string& device = args.at(0);
  auto mutex = psync::Mutex::open(std::string("TqOPOS_RASMutex_") + kClass + "_" + device);
  auto block = psync::SharedMemory::open(std::string("TqOPOS_RASData_") + kClass + "_" + device,
                                         psync::SharedMemory::View::ReadWrite);
  if (!mutex || !block) return 2;
  if (!mutex->wait(kWaitMs).acquired()) return 3;
  auto put = [&](std::size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      block->data()[offset + static_cast<std::size_t>(i)] = static_cast<std::byte>(v >> (8 * i));
  };
  put(4, 0xFFFFFFFBu);                                                       // level -5
  put(8, 7);                                                                 // no such mode
  put(16, 99);                                                               // more counters than a block holds
  for (std::size_t i = 32; i < 304; ++i) block->data()[i] = std::byte{'x'};  // a path without its end
  _exit(0);
}

class RasProcessTest : public RasTest, public ::testing::WithParamInterface<bool> {};

// The parameter: whether the child closes last.
TEST_P(RasProcessTest, TwoProcessesShareOneBlockAndTheLastCloserWritesTheFileOnce) {
  const bool child_closes_last = GetParam();
  const std::string stat = Folder() + "/stat.log";
  MakeDeviceKey(Device(), {Text("EventLog", "Verbose2"), Number("VerboseLimit", 5), Text("Statistics", "File"),
                           Text("StatFileName", stat)});
  auto opened = psync::Event::create(EventName("opened", Device()), true, false);
  auto close = psync::Event::create(EventName("close", Device()), true, false);
  ASSERT_TRUE(opened && close);

  CTqRAS ras;
  ASSERT_EQ(OpenDevice(ras), 0);
  ASSERT_EQ(ras.SetCounter(0, 41), 0);
  // What the registry says now must not matter to the second opener.
  MakeDeviceKey(Device(), {Text("EventLog", "Disable")});

  Child child = Child::spawn("ras_second_opener", {Device(), "3", "41", "1"});
  ASSERT_TRUE(opened->wait(kWaitMs).acquired());
  EXPECT_EQ(ras.GetCounter(1), 1);  // the child's count
  EXPECT_EQ(ReadBlock(Device())->word(0), 2u);
  int32_t level = 1;
  ASSERT_EQ(ras.DirectIO(110, &level, nullptr, 0), 0);  // the child sees this before it closes
  ASSERT_EQ(ras.IncCounter(0), 0);

  if (child_closes_last) {
    ASSERT_EQ(ras.Close(), 0);
    EXPECT_FALSE(fs::exists(stat));
    close->set();
    ASSERT_EQ(child.wait(), 0);
  } else {
    close->set();
    ASSERT_EQ(child.wait(), 0);
    EXPECT_FALSE(fs::exists(stat));
    EXPECT_EQ(ReadBlock(Device())->word(0), 1u);
    ASSERT_EQ(ras.Close(), 0);
  }
  const auto written = FileContent(stat);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, CounterText(42, 1));

  // The next first opener reads them back.
  MakeDeviceKey(Device(), {Text("Statistics", "File"), Text("StatFileName", stat)});
  CTqRAS again;
  ASSERT_EQ(OpenDevice(again), 0);
  EXPECT_EQ(again.GetCounter(0), 42);
  EXPECT_EQ(again.GetCounter(1), 1);
  EXPECT_EQ(Level(again), 0);
}

INSTANTIATE_TEST_SUITE_P(Order, RasProcessTest, ::testing::Values(false, true), [](const auto& row) {
  return std::string(row.param ? "ChildClosesLast" : "ParentClosesLast");
});

TEST_F(RasTest, MutexAbandonedByADeadHolderIsTakenAndTheBlockPutRight) {
  MakeDeviceKey(Device(), {Text("EventLog", "Enable"), Text("Statistics", "Memory")});
  CTqRAS ras;
  ASSERT_EQ(OpenDevice(ras), 0);
  ASSERT_EQ(ras.SetCounter(0, 7), 0);

  Child child = Child::spawn("ras_die_holding_the_mutex", {Device()});
  ASSERT_EQ(child.wait(), 0);

  EXPECT_EQ(ras.IncCounter(0), 0);
  EXPECT_EQ(ras.GetCounter(0), 8);
  EXPECT_EQ(ras.SetCounter(2, 1), 106);  // still only the counters this object names
  int32_t data = -1;
  ASSERT_EQ(ras.DirectIO(111, &data, nullptr, 0), 0);
  EXPECT_EQ(data, 0);
  platform::com::BStr path = u"unchanged";
  ASSERT_EQ(ras.DirectIO(113, &data, &path, 0), 0);
  EXPECT_EQ(data, 0);
  EXPECT_EQ(path, u"unchanged");
  const auto block = ReadBlock(Device());
  ASSERT_TRUE(block);
  EXPECT_EQ(block->word(16), 32u);
  EXPECT_EQ(block->path(), "");
  EXPECT_EQ(block->bytes.substr(32, 272), std::string(272, '\0'));
  // And the mutex works as before.
  EXPECT_EQ(ras.IncCounter(0), 0);
  EXPECT_EQ(ras.GetCounter(0), 9);
  EXPECT_EQ(ras.Close(), 0);
}

TEST_F(RasTest, BlockThatNobodyHasOpenIsFilledAfresh) {
  MakeDeviceKey(Device(), {Text("EventLog", "Enable")});
  // A block left behind with nobody counted as its opener, as by an opener that died half-way.
  auto stale = psync::SharedMemory::create(std::string("TqOPOS_RASData_") + kClass + "_" + Device(), 432);
  ASSERT_TRUE(stale);
  stale->data()[4] = std::byte{9};
  stale->data()[304] = std::byte{55};
  CTqRAS ras;
  ASSERT_EQ(OpenDevice(ras), 0);
  EXPECT_TRUE(ras.IsShared());
  EXPECT_EQ(Level(ras), 1);
  EXPECT_EQ(ras.GetCounter(0), 0);
  EXPECT_EQ(ReadBlock(Device())->word(0), 1u);
}

}  // namespace
}  // namespace opos::gen1::test
