// The input classes across processes: a claim held by another process, a holder that was
// killed, and the power-fail event set and reset by another process.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/sync/sync.h"
#include "so/TqRKbdSO/tests/rkbd_fixture.h"
#include "tests/support/child_process.h"

namespace {

using namespace rkbd_test;
namespace psync = platform::sync;

// Opens and claims the device named in the arguments (class, device) through its Control
// Object, says so through "claim_held", and keeps the claim until it is killed.
OPOS_CHILD_ROLE(hold_input_claim) {
  if (args.size() < 2) return 1;
  opos::co::ControlObject device(args[0]);
  if (device.Open(args[1]) != opos::kSuccess) return 2;
  if (device.ClaimDevice(5000) != opos::kSuccess) return 3;
  auto held = psync::Event::create("claim_held", true, false);
  if (!held) return 4;
  held.object->set();
  auto quit = psync::Event::create("claim_quit", true, false);
  if (!quit) return 5;
  (void)quit.object->wait(60000);
  return 0;
}

OPOS_CHILD_ROLE(set_power_fail) {
  auto e = psync::Event::create(kPowerFail, true, false);
  if (!e) return 1;
  if (!args.empty() && args[0] == "set")
    e.object->set();
  else
    e.object->reset();
  return 0;
}

struct InputClassCase {
  const char* name;
  const char* device_class;
  const char* prog_id;
  int32_t kind;
};
void PrintTo(const InputClassCase& row, std::ostream* os) { *os << row.name; }

// The device is a plain Control Object of the row's class.
class AcrossProcesses : public RKbdDeviceTest<opos::co::ControlObject>,
                        public ::testing::WithParamInterface<InputClassCase> {
 protected:
  AcrossProcesses() : RKbdDeviceTest(GetParam().device_class, GetParam().prog_id, GetParam().kind) {}
  std::unique_ptr<opos::co::ControlObject> MakeDevice() override {
    return std::make_unique<opos::co::ControlObject>(device_class_);
  }
};

TEST_P(AcrossProcesses, AClaimHeldElsewhereTimesOutFailsAtOnceOnPowerFailAndPassesOnWhenItsHolderDies) {
  auto held = psync::Event::create("claim_held", true, false);
  ASSERT_TRUE(held);
  auto child = opos::test::Child::spawn("hold_input_claim", {GetParam().device_class, DeviceName()});
  ASSERT_TRUE(held.object->wait(20000).acquired());
  ASSERT_EQ(Open(), opos::kSuccess);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device().ClaimDevice(300), opos::kTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_FALSE(device().Claimed());

  po().SetNamedEvent(kPowerFail, true);
  const auto fail_start = std::chrono::steady_clock::now();
  EXPECT_EQ(device().ClaimDevice(20000), opos::kNoHardware);
  EXPECT_LT(std::chrono::steady_clock::now() - fail_start, std::chrono::seconds(5));
  po().SetNamedEvent(kPowerFail, false);

  child.kill();
  child.wait();
  EXPECT_EQ(device().ClaimDevice(5000), opos::kSuccess) << "a holder that died leaves the claim";
  EXPECT_TRUE(device().Claimed());
}

TEST_P(AcrossProcesses, APowerFailureSetElsewhereIsReportedAndSoIsItsEnd) {
  OpenClaimed();
  device().SetPowerNotify(1);
  device().SetDeviceEnabled(true);
  ASSERT_TRUE(device().DeviceEnabled());
  ASSERT_TRUE(WaitStatuses(1));
  EXPECT_EQ(opos::test::Child::spawn("set_power_fail", {"set"}).wait(), 0);
  ASSERT_TRUE(WaitStatuses(2));
  EXPECT_EQ(device().PowerState(), opos::kPowerOffOffline);
  EXPECT_EQ(opos::test::Child::spawn("set_power_fail", {"reset"}).wait(), 0);
  ASSERT_TRUE(WaitStatuses(3));
  EXPECT_EQ(statuses_, (std::vector<int32_t>{2001, 2004, 2001}));
}

INSTANTIATE_TEST_SUITE_P(TqRKbdInputClasses, AcrossProcesses,
                         ::testing::Values(InputClassCase{"MSR", "MSR", "OPOS.MSR.TqRKbdSO.MSR.1", 3},
                                           InputClassCase{"POSKeyboard", "POSKeyboard",
                                                          "OPOS.POSKeyboard.TqRKbdSO.POSKey.1", 1}),
                         [](const ::testing::TestParamInfo<InputClassCase>& i) { return std::string(i.param.name); });

}  // namespace
