// The statistics of one device shared by real processes: counters seen across them, the Stat
// subkey written by the last live user and loaded by the next first one, and a dead holder of
// the statistics mutex blocking nobody.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "co/control_object.h"
#include "framework/gen2/tests/gen2_test_support.h"
#include "framework/gen2/tests/test_device.h"
#include "platform/com/client.h"
#include "platform/sync/sync.h"
#include "tests/support/child_process.h"

namespace opos::gen2::test {
namespace {

namespace psync = platform::sync;
using opos::co::BStr;
using opos::co::ControlObject;
using opos::test::Child;

constexpr uint32_t kWaitMs = 30000;
constexpr int32_t kHoursPowered = 100;
constexpr int32_t kModelName = 3;

std::string EventName(const std::string& what, const std::string& device) { return "gen2-" + what + "-" + device; }

int32_t Command(ControlObject& device, int32_t command, int32_t data, BStr* text = nullptr) {
  BStr scratch;
  return device.DirectIO(command, &data, text != nullptr ? text : &scratch);
}

// The counter as decimal text, or "rc <n>".
std::string Counter(ControlObject& device, int32_t statistic) {
  BStr text;
  const int32_t rc = Command(device, kReadCounter, statistic, &text);
  return rc == 0 ? N(text) : "rc " + std::to_string(rc);
}

std::unique_ptr<psync::Event> MakeEvent(const std::string& name) {
  return std::move(psync::Event::create(name, true, false).object);
}

// args: device, the hours it must read, then "close" (close on the parent's word) or "hang"
// (stay open until killed). Raises the hours once and says so.
OPOS_CHILD_ROLE(gen2_open_and_raise) {
  const std::string& device_name = args.at(0);
  auto raised = psync::Event::open(EventName("raised", device_name));
  auto close = psync::Event::open(EventName("close", device_name));
  if (!raised || !close) return 2;
  ControlObject device(kDeviceClass);
  if (device.Open(device_name) != 0) return 3;
  if (Counter(device, kHoursPowered) != args.at(1)) return 4;
  if (Command(device, kRaiseStatistic, kHoursPowered) != 0) return 5;
  raised->set();
  if (args.at(2) == "hang") {
    EXPECT_TRUE(close->wait(psync::kInfinite).acquired());
    return 6;
  }
  if (!close->wait(kWaitMs).acquired()) return 7;
  return device.Close() == 0 ? 0 : 8;
}

// args: device, the result its OpenService must give.
OPOS_CHILD_ROLE(gen2_open_expect) {
  ControlObject device(kDeviceClass);
  const int32_t rc = device.Open(args.at(0));
  if (rc != std::stoi(args.at(1))) return 10 + rc % 100;
  if (rc == 0 && device.Close() != 0) return 3;
  return 0;
}

// args: device. Takes the statistics mutex, leaves the block half-changed (a string without its
// end, a negative open count) and dies holding the mutex.
OPOS_CHILD_ROLE(gen2_die_holding_the_statistics_mutex) {
  const std::string& device_name = args.at(0);
  auto mutex = psync::Mutex::open(StatMutexName(device_name));
  auto block = psync::SharedMemory::open(StatBlockName(device_name), psync::SharedMemory::View::ReadWrite);
  if (!mutex || !block) return 2;
  if (!mutex->wait(kWaitMs).acquired()) return 3;
  const int32_t count = -5;
  std::memcpy(block->data(), &count, 4);
  // ModelName, the fourth string: strings start after 17 entries and 6 counters.
  const std::size_t model = 4 + 89 * 17 + 8 * 6 + 129 * 3;
  std::memset(block->data() + model, 'x', 129);
  _exit(0);
}

class Gen2Processes : public Gen2Test {
 protected:
  void SetUp() override {
    Gen2Test::SetUp();
    ASSERT_EQ(platform::com::register_server(TEST_DEVICE_PATH, false), platform::com::kOk);
    raised_ = MakeEvent(EventName("raised", Device()));
    close_ = MakeEvent(EventName("close", Device()));
    ASSERT_TRUE(raised_ && close_);
  }

  std::unique_ptr<psync::Event> raised_, close_;
};

TEST_F(Gen2Processes, ACounterRaisedInOneProcessIsReadInTheOther) {
  MakeDeviceKey(Device(), {});
  ControlObject device(kDeviceClass);
  ASSERT_EQ(device.Open(Device()), 0);
  ASSERT_EQ(device.UpdateStatistics(W("HoursPoweredCount=5")), 0);
  Child child = Child::spawn("gen2_open_and_raise", {Device(), "5", "close"});
  ASSERT_TRUE(raised_->wait(kWaitMs).acquired());
  EXPECT_EQ(Counter(device, kHoursPowered), "6");
  close_->set();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(device.Close(), 0);
}

class Gen2LastCloser : public Gen2Processes, public ::testing::WithParamInterface<bool> {};

TEST_P(Gen2LastCloser, TheLastCloserWritesStatAndTheNextFirstOpenerLoadsIt) {
  const bool child_closes_last = GetParam();
  MakeDeviceKey(Device(), {});
  ControlObject device(kDeviceClass);
  ASSERT_EQ(device.Open(Device()), 0);
  ASSERT_EQ(device.UpdateStatistics(W("HoursPoweredCount=5")), 0);
  Child child = Child::spawn("gen2_open_and_raise", {Device(), "5", "close"});
  ASSERT_TRUE(raised_->wait(kWaitMs).acquired());
  if (child_closes_last) {
    ASSERT_EQ(device.Close(), 0);
    EXPECT_EQ(StatValue(Device(), "HoursPoweredCount"), std::nullopt) << "not the last: nothing written";
    close_->set();
    ASSERT_EQ(child.wait(), 0);
  } else {
    close_->set();
    ASSERT_EQ(child.wait(), 0);
    EXPECT_EQ(StatValue(Device(), "HoursPoweredCount"), std::nullopt) << "not the last: nothing written";
    ASSERT_EQ(device.Close(), 0);
  }
  EXPECT_EQ(StatValue(Device(), "HoursPoweredCount"), "6");
  ASSERT_FALSE(ReadStatBlock(Device())) << "nobody has the block any more";
  ASSERT_EQ(device.Open(Device()), 0);
  EXPECT_EQ(Counter(device, kHoursPowered), "6");
  EXPECT_EQ(device.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Order, Gen2LastCloser, ::testing::Values(false, true), [](const auto& row) {
  return std::string(row.param ? "ChildClosesLast" : "ParentClosesLast");
});

TEST_F(Gen2Processes, TheLastLiveCloserWritesStatAlsoWhenTheOtherOpenerWasKilled) {
  MakeDeviceKey(Device(), {});
  ControlObject device(kDeviceClass);
  ASSERT_EQ(device.Open(Device()), 0);
  Child child = Child::spawn("gen2_open_and_raise", {Device(), "0", "hang"});
  ASSERT_TRUE(raised_->wait(kWaitMs).acquired());
  child.kill();
  child.wait();
  ASSERT_EQ(Command(device, kRaiseStatistic, kHoursPowered), 0);
  const auto block = ReadStatBlock(Device());
  ASSERT_TRUE(block);
  int32_t count = 0;
  std::memcpy(&count, block->data(), 4);
  EXPECT_EQ(count, 2) << "the killed opener is still counted";
  ASSERT_EQ(device.Close(), 0);
  EXPECT_EQ(StatValue(Device(), "HoursPoweredCount"), "2");
  ASSERT_EQ(device.Open(Device()), 0);
  EXPECT_EQ(Counter(device, kHoursPowered), "2");
  EXPECT_EQ(device.Close(), 0);
}

TEST_F(Gen2Processes, AMissingStatSubkeyFailsOnlyTheOpenerThatCreatesTheBlock) {
  MakeDeviceKey(Device(), {});
  ControlObject device(kDeviceClass);
  ASSERT_EQ(device.Open(Device()), 0);
  ASSERT_EQ(Command(device, kRaiseStatistic, kHoursPowered), 0);
  DeleteStatKey(Device());
  EXPECT_EQ(Child::spawn("gen2_open_expect", {Device(), "0"}).wait(), 0) << "the block exists already";
  EXPECT_EQ(device.Close(), 0) << "nothing to write to, and the close completes";
  EXPECT_EQ(Child::spawn("gen2_open_expect", {Device(), "109"}).wait(), 0) << "now it creates the block";
  EXPECT_EQ(device.Open(Device()), 109);
}

TEST_F(Gen2Processes, ADeadHolderOfTheStatisticsMutexBlocksNobody) {
  MakeDeviceKey(Device(), {}, std::vector<KeyValue>{Text("ModelName", "KPS")});
  ControlObject device(kDeviceClass);
  ASSERT_EQ(device.Open(Device()), 0);
  ASSERT_EQ(Child::spawn("gen2_die_holding_the_statistics_mutex", {Device()}).wait(), 0);

  EXPECT_EQ(Command(device, kRaiseStatistic, kHoursPowered), 0);
  EXPECT_EQ(Counter(device, kHoursPowered), "1");
  BStr model;
  ASSERT_EQ(Command(device, kReadString, kModelName, &model), 0);
  EXPECT_EQ(N(model), std::string(128, 'x')) << "the text ends in its place";
  const auto block = ReadStatBlock(Device());
  ASSERT_TRUE(block);
  int32_t count = -1;
  std::memcpy(&count, block->data(), 4);
  EXPECT_EQ(count, 0) << "no longer negative";
  EXPECT_EQ(Child::spawn("gen2_open_expect", {Device(), "0"}).wait(), 0) << "another process opens as well";
  EXPECT_EQ(device.Close(), 0);
  EXPECT_EQ(StatValue(Device(), "ModelName"), std::string(128, 'x'));
}

}  // namespace
}  // namespace opos::gen2::test
