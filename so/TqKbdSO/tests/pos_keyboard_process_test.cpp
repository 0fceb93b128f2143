// The POSKeyboard across processes: one claim per device name, also while the power fails and
// after a holder was killed; the shared key table and format seen by a later open elsewhere; and
// its keyboard commands never mixed with a Keylock's in another process.
#include <gtest/gtest.h>

#include <thread>

#include "co/keylock.h"
#include "co/pos_keyboard.h"
#include "platform/com/client.h"
#include "so/TqKbdSO/tests/pos_keyboard_test_support.h"
#include "tests/support/child_process.h"

using namespace kbd_test;
using opos::test::Child;

namespace {

constexpr const char* kReady = "tqkbdso-test child ready";
constexpr const char* kGo = "tqkbdso-test child go";
constexpr const char* kKeylockProgId = "OPOS.Keylock.tqklkso.tqkbd.1";
constexpr const char* kKeylockDevice = "TestPosKeylock";

using wedge_test::named_event;
using wedge_test::pump_until_set;

// Claims POSKeyboard args[0], says so, pumps until told to go on, then releases and closes it.
// Killed instead, it dies holding the claim.
OPOS_CHILD_ROLE(hold_the_claim) {
  opos::co::POSKeyboard kb;
  if (kb.Open(args.at(0)) != opos::kSuccess) return 2;
  if (kb.ClaimDevice(10000) != opos::kSuccess) return 3;
  named_event(kReady)->set();
  if (!pump_until_set(*named_event(kGo))) return 4;
  if (kb.ReleaseDevice() != opos::kSuccess) return 5;
  return kb.Close() == opos::kSuccess ? 0 : 6;
}

// Claims POSKeyboard args[0] (its hook the keyboard's), opens args[1] more files, says so and
// pumps until it is killed: a holder that dies slowly, its claim free well before its files.
OPOS_CHILD_ROLE(hold_the_hook_until_killed) {
  opos::co::POSKeyboard kb;
  if (kb.Open(args.at(0)) != opos::kSuccess) return 2;
  if (kb.ClaimDevice(10000) != opos::kSuccess) return 3;
  opos::test::hold_open_files(std::stoul(args.at(1)));
  named_event(kReady)->set();
  pump_until_set(*named_event(kGo));
  return 0;
}

// Claims and enables POSKeyboard args[0], says so, and exits 0 once a key gave the data args[1].
OPOS_CHILD_ROLE(see_a_key) {
  opos::co::POSKeyboard kb;
  int32_t seen = 0;
  bool got = false;
  kb.events().data = [&](int32_t) {
    seen = kb.POSKeyData();
    got = true;
  };
  if (kb.Open(args.at(0)) != opos::kSuccess) return 2;
  if (kb.ClaimDevice(10000) != opos::kSuccess) return 3;
  kb.SetDeviceEnabled(true);
  kb.SetDataEventEnabled(true);
  named_event(kReady)->set();
  if (!pump_until([&] { return got; }, 30000)) return 4;
  kb.Close();
  return seen == std::stoi(args.at(1)) ? 0 : 5;
}

// Opens the Keylock and, once told to go, sends DirectIO args[0] args[1] times.
OPOS_CHILD_ROLE(keylock_commands) {
  opos::co::Keylock keylock;
  if (keylock.Open(kKeylockDevice) != opos::kSuccess) return 2;
  named_event(kReady)->set();
  if (!pump_until_set(*named_event(kGo))) return 3;
  for (int i = 0; i < std::stoi(args.at(1)); ++i) {
    int32_t data = 0;
    BStr text;
    if (keylock.DirectIO(std::stoi(args.at(0)), &data, &text) != opos::kSuccess) return 4;
  }
  keylock.Close();
  return 0;
}

class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::com::register_server(TQKBDSO_PATH, false), platform::com::kOk);
    ASSERT_EQ(keyboard_.error(), 0u);
    ASSERT_TRUE(section_.ok());
    section_.reset();
    write_device_key();
    write_device_key(kOtherDevice);
    ready_ = named_event(kReady);
    go_ = named_event(kGo);
    power_fail_ = named_event("Orvanta PowerFail Event");
    ASSERT_TRUE(ready_ && go_ && power_fail_);
    ready_->reset();
    go_->reset();
    power_fail_->reset();
  }
  void TearDown() override {
    if (power_fail_) power_fail_->reset();
  }
  // Waits for the child's word while this thread pumps (its hook may need to run).
  bool ChildReady() { return pump_until_set(*ready_); }
  int32_t Open(const char* device = kDevice) {
    kb_ = std::make_unique<opos::co::POSKeyboard>();
    kb_->events().data = [this](int32_t) { data_.push_back(kb_->POSKeyData()); };
    return kb_->Open(device);
  }

  reg::TempRegistry registry_;
  sim::PosKeyboard keyboard_;
  SharedSection section_;
  std::unique_ptr<psync::Event> ready_, go_, power_fail_;
  std::unique_ptr<opos::co::POSKeyboard> kb_;
  std::vector<int32_t> data_;
};

TEST_F(Processes, OneClaimPerDeviceNameAlsoWhileThePowerFails) {
  Child child = Child::spawn("hold_the_claim", {kDevice});
  ASSERT_TRUE(ChildReady());
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(kb_->ClaimDevice(200), opos::kTimeout);
  power_fail_->set();
  EXPECT_EQ(kb_->ClaimDevice(5000), opos::kNoHardware) << "the claim is held elsewhere and the power fails";
  {
    opos::co::POSKeyboard other;
    ASSERT_EQ(other.Open(kOtherDevice), opos::kSuccess);
    EXPECT_EQ(other.ClaimDevice(1000), opos::kSuccess) << "another device name, a claim of its own; the power "
                                                          "failure refuses only a claim held elsewhere";
    EXPECT_EQ(other.Close(), opos::kSuccess);
  }
  power_fail_->reset();
  go_->set();
  EXPECT_EQ(kb_->ClaimDevice(10000), opos::kSuccess) << "the holder let it go";
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(Processes, AKilledHoldersClaimPassesOn) {
  Child child = Child::spawn("hold_the_claim", {kDevice});
  ASSERT_TRUE(ChildReady());
  child.kill();
  EXPECT_NE(child.wait(), 0);
  ASSERT_EQ(Open(), opos::kSuccess);
  ASSERT_EQ(kb_->ClaimDevice(10000), opos::kSuccess);
  ASSERT_TRUE(keyboard_.wait_reading());
  kb_->SetDeviceEnabled(true);
  kb_->SetDataEventEnabled(true);
  keyboard_.press_pos_key(1);
  ASSERT_TRUE(pump_until([&] { return !data_.empty(); }));
  EXPECT_EQ(data_[0], LongKeyData(2001, kBreak1)) << "this claim's hook has the keys";
}

// The hook's owner is killed while the next claimant waits for the claim: the claim comes free
// while the dying owner still holds the keyboard, and the key pressed as soon as the new claimant
// is enabled reaches its hook, round after round.
TEST_F(Processes, TheFirstKeyAfterAKilledHookOwnerReachesTheNextClaimant) {
  constexpr int kRounds = 10;
  int reached = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ready_->reset();
    Child child = Child::spawn("hold_the_hook_until_killed", {kDevice, "20000"});
    ASSERT_TRUE(ChildReady());
    data_.clear();
    ASSERT_EQ(Open(), opos::kSuccess);
    std::thread killer([&] { child.kill(); });
    ASSERT_EQ(kb_->ClaimDevice(10000), opos::kSuccess);
    kb_->SetDeviceEnabled(true);
    kb_->SetDataEventEnabled(true);
    keyboard_.press_pos_key(1);
    if (pump_until([&] { return !data_.empty(); }, 3000) && data_[0] == LongKeyData(2001, kBreak1)) ++reached;
    killer.join();
    EXPECT_NE(child.wait(), 0);
    EXPECT_EQ(kb_->Close(), opos::kSuccess);
    kb_.reset();
  }
  EXPECT_EQ(reached, kRounds);
}

TEST_F(Processes, TheKeyTableAndItsFormatAreSeenByALaterOpenElsewhere) {
  set_number("POSKey01", 0x4321);
  set_text("POSKeyDataFormat", "Old");
  ASSERT_EQ(Open(), opos::kSuccess);  // kept open: the table lives on in the section
  Child child = Child::spawn("see_a_key", {kOtherDevice, std::to_string(0x4321)});
  ASSERT_TRUE(ChildReady());
  keyboard_.press_pos_key(1);
  // This thread pumps while the child's hook takes the key.
  int rc = -1;
  ASSERT_TRUE(wait_for([&] { return (rc = child.wait(std::chrono::milliseconds(0))) != -1; }, 30000));
  EXPECT_EQ(rc, 0) << "the other process's device, with no values of its own, read 0x4321 in format 1002";
}

TEST_F(Processes, CommandsNeverMixWithAKeylocksInAnotherProcess) {
  SystemVersion version("4.10");  // byte by byte to the controller, where two frames could mix
  ASSERT_EQ(platform::com::register_server(TQKLKSO_PATH, false), platform::com::kOk);
  {
    reg::Opened k = reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\Keylock\\" + kKeylockDevice,
                                                reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_string("", kKeylockProgId), 0u);
  }
  ASSERT_EQ(Open(), opos::kSuccess);
  ASSERT_EQ(kb_->ClaimDevice(10000), opos::kSuccess);
  kb_->SetDeviceEnabled(true);
  Child child = Child::spawn("keylock_commands", {"3", "20"});
  ASSERT_TRUE(ChildReady());
  keyboard_.clear();
  go_->set();
  for (int i = 0; i < 20; ++i) {
    int32_t data = i % 2;
    BStr text;
    ASSERT_EQ(kb_->DirectIO(opos::kbdwedge::kDirectIOTypematic, &data, &text), opos::kSuccess);
  }
  int rc = -1;
  ASSERT_TRUE(wait_for([&] { return (rc = child.wait(std::chrono::milliseconds(0))) != -1; }, 30000));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(count_code(keyboard_.codes(), 0x11), 20);
  EXPECT_EQ(count_code(keyboard_.codes(), 0x03), 10);
  EXPECT_EQ(count_code(keyboard_.codes(), 0x04), 10);
  EXPECT_TRUE(keyboard_.broken().empty());
}

}  // namespace
