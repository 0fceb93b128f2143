// The MSR across processes: the claim of a device name is one system-wide, a power failure ends a
// claim's wait, a claim whose holder closed or was killed passes on and cards still arrive, and
// the keyboard's firmware answer that an MSR obtained serves a Keylock in another process.
#include <gtest/gtest.h>

#include "co/keylock.h"
#include "platform/clock/clock.h"
#include "so/TqMSRSO/tests/msr_test_support.h"
#include "so/common/wedge_keyboard/tests/wedge_test_support.h"
#include "tests/support/child_process.h"

using namespace msr_test;
using opos::test::Child;

namespace {

constexpr const char* kReady = "tqmsrso-test child ready";
constexpr const char* kGo = "tqmsrso-test child go";
constexpr const char* kKeylockProgId = "OPOS.Keylock.tqklkso.tqkbd.1";
constexpr const char* kKeylockDevice = "TestPosKeylock";

using wedge_test::named_event;
using wedge_test::pump_until_set;

// Claims the MSR (its hook is installed on this thread), says so, and runs its messages until
// told to go on, then closes it. Killed instead, it dies holding the claim and the hook.
OPOS_CHILD_ROLE(hold_the_claim) {
  opos::co::MSR msr;
  if (msr.Open(kDevice) != opos::kSuccess) return 2;
  if (msr.ClaimDevice(5000) != opos::kSuccess) return 3;
  named_event(kReady)->set();
  if (!pump_until_set(*named_event(kGo))) return 4;
  return msr.Close() == opos::kSuccess ? 0 : 5;
}

// The Keylock's firmware question (DirectIO 1): 0 when it answered type 50, version 12.
OPOS_CHILD_ROLE(ask_the_keylock) {
  opos::co::Keylock keylock;
  if (keylock.Open(kKeylockDevice) != opos::kSuccess) return 2;
  int32_t data = 0;
  BStr text;
  if (keylock.DirectIO(1, &data, &text) != opos::kSuccess) return 3;
  keylock.Close();
  return data == 50012 ? 0 : 4;
}

class Processes : public MsrTest {
 protected:
  void SetUp() override {
    MsrTest::SetUp();
    if (HasFatalFailure()) return;
    ready_ = named_event(kReady);
    go_ = named_event(kGo);
    ASSERT_TRUE(ready_ && go_);
    ready_->reset();
    go_->reset();
  }
  // This thread runs its messages meanwhile (its hook may have to run).
  bool ChildReady() { return pump_until_set(*ready_); }

  std::unique_ptr<psync::Event> ready_, go_;
};

TEST_F(Processes, TheClaimOfADeviceNameIsOneForTheSystem) {
  Child child = Child::spawn("hold_the_claim");
  ASSERT_TRUE(ChildReady());
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(msr().ClaimDevice(100), opos::kTimeout);
  auto power = psync::Event::create("Orvanta PowerFail Event", true, false);
  ASSERT_TRUE(power);
  power->set();
  const uint32_t start = platform::clock::tick_count();
  EXPECT_EQ(msr().ClaimDevice(20000), opos::kNoHardware);
  EXPECT_LT(platform::clock::tick_count() - start, 10000u) << "the power failure ended the wait";
  power->reset();
  // Another device name has a claim of its own.
  write_device_key("TestPosMSR2");
  opos::co::MSR other;
  ASSERT_EQ(other.Open("TestPosMSR2"), opos::kSuccess);
  EXPECT_EQ(other.ClaimDevice(1000), opos::kSuccess);
  EXPECT_EQ(other.Close(), opos::kSuccess);
  go_->set();
  EXPECT_EQ(child.wait(), 0);
}

struct HolderEndRow {
  const char* name;
  bool killed;
};
void PrintTo(const HolderEndRow& row, std::ostream* os) { *os << row.name; }

class HolderEnds : public Processes, public ::testing::WithParamInterface<HolderEndRow> {};

TEST_P(HolderEnds, TheClaimPassesOnAndCardsStillArrive) {
  Child child = Child::spawn("hold_the_claim");
  ASSERT_TRUE(ChildReady());
  const uint32_t child_hook = section_.get(SharedSection::HookHandle);
  ASSERT_NE(child_hook, 0u);
  ASSERT_EQ(Open(), opos::kSuccess);
  if (GetParam().killed) {
    child.kill();
    EXPECT_NE(child.wait(), 0);
  } else {
    go_->set();
    EXPECT_EQ(child.wait(), 0);
  }
  // A claim whose holder died counts as obtained.
  ASSERT_EQ(msr().ClaimDevice(5000), opos::kSuccess);
  EXPECT_NE(section_.get(SharedSection::HookHandle), 0u);
  ASSERT_TRUE(keyboard_.wait_reading());
  msr().SetDeviceEnabled(true);
  ASSERT_TRUE(keyboard_.reader_on());
  msr().SetDataEventEnabled(true);
  Swipe({{sim::kTrackIso2, "41=25"}});
  ASSERT_TRUE(WaitReads(1));
  EXPECT_EQ(reads_[0].tracks[1], "41=25");
  EXPECT_EQ(Passed(), 0u) << "the card's keys were swallowed";
}

INSTANTIATE_TEST_SUITE_P(Ways, HolderEnds,
                         ::testing::Values(HolderEndRow{"closed", false}, HolderEndRow{"killed", true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Processes, TheFirmwareAnswerOfAClaimServesAKeylock) {
  ASSERT_EQ(platform::com::register_server(TQKLKSO_PATH, false), platform::com::kOk);
  {
    reg::Opened k = reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\Keylock\\" + kKeylockDevice,
                                                reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_string("", kKeylockProgId), 0u);
  }
  remove_value("KeyboardType");
  remove_value("FirmwareVersion");
  section_.forget_firmware();
  keyboard_.set_firmware(50, 12);
  keyboard_.clear();
  OpenClaimed();
  const auto asked = [&] { return wedge_test::count_code(keyboard_.codes(), 0x02); };
  ASSERT_EQ(asked(), 1);
  Child child = Child::spawn("ask_the_keylock");
  // This thread runs the MSR's hook while the child opens and asks.
  int rc = -1;
  ASSERT_TRUE(wait_for([&] { return (rc = child.wait(std::chrono::milliseconds(0))) != -1; }, 30000));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(asked(), 1) << "the keyboard was asked once";
}

}  // namespace
