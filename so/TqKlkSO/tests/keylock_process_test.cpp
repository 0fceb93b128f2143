// The Keylock across processes: every open Keylock sees every turn, the hook goes over to
// another process when its owner closes or dies, one firmware answer serves all, and commands
// never interleave, also after a holder of the command mutex was killed.
#include <gtest/gtest.h>

#include <thread>

#include "co/keylock.h"
#include "platform/keyboard/keyboard.h"
#include "so/TqKlkSO/tests/keylock_test_support.h"
#include "tests/support/child_process.h"

using namespace klk_test;
using opos::test::Child;

namespace {

constexpr const char* kReady = "tqklkso-test child ready";
constexpr const char* kGo = "tqklkso-test child go";

using wedge_test::named_event;
using wedge_test::pump_until_set;

// Opens and enables the Keylock, says so, and exits 0 once it received StatusUpdate args[0].
OPOS_CHILD_ROLE(see_a_turn) {
  opos::co::Keylock keylock;
  int32_t last = 0;
  keylock.events().status_update = [&](int32_t s) { last = s; };
  if (keylock.Open(kDevice) != opos::kSuccess) return 2;
  keylock.SetDeviceEnabled(true);
  named_event(kReady)->set();
  const int32_t expected = std::stoi(args.at(0));
  if (!pump_until([&] { return last == expected; }, 30000)) return 3;
  return keylock.Close() == opos::kSuccess ? 0 : 4;
}

// Opens the Keylock (the first one: it owns the hook), says so, pumps until told to go on, then
// closes it. Killed instead, it dies as the owner.
OPOS_CHILD_ROLE(own_the_hook) {
  opos::co::Keylock keylock;
  if (keylock.Open(kDevice) != opos::kSuccess) return 2;
  named_event(kReady)->set();
  if (!pump_until_set(*named_event(kGo))) return 3;
  return keylock.Close() == opos::kSuccess ? 0 : 4;
}

// DirectIO 1 as a second process: 0 when it gave 50012.
OPOS_CHILD_ROLE(ask_firmware) {
  opos::co::Keylock keylock;
  if (keylock.Open(kDevice) != opos::kSuccess) return 2;
  int32_t data = 0;
  BStr text;
  if (keylock.DirectIO(1, &data, &text) != opos::kSuccess) return 3;
  keylock.Close();
  return data == 50012 ? 0 : 4;
}

// Sends DirectIO args[0] args[1] times, once told to go.
OPOS_CHILD_ROLE(send_commands) {
  opos::co::Keylock keylock;
  if (keylock.Open(kDevice) != opos::kSuccess) return 2;
  named_event(kReady)->set();
  if (!named_event(kGo)->wait(30000).acquired()) return 3;
  const int32_t command = std::stoi(args.at(0));
  for (int i = 0; i < std::stoi(args.at(1)); ++i) {
    int32_t data = 0;
    BStr text;
    if (keylock.DirectIO(command, &data, &text) != opos::kSuccess) return 4;
  }
  keylock.Close();
  return 0;
}

// Takes the command mutex, says so, and waits to be killed.
OPOS_CHILD_ROLE(hold_command_mutex) {
  auto m = psync::Mutex::create("TQKBDCMD.DLL Process");
  if (!m || !m->wait(10000).acquired()) return 2;
  named_event(kReady)->set();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::com::register_server(TQKLKSO_PATH, false), platform::com::kOk);
    ASSERT_EQ(keyboard_.error(), 0u);
    ASSERT_TRUE(section_.ok());
    write_device_key();
    ready_ = named_event(kReady);
    go_ = named_event(kGo);
    ASSERT_TRUE(ready_ && go_);
    ready_->reset();
    go_->reset();
  }
  // Waits for the child's word while this thread pumps (its hook may need to run).
  bool ChildReady() { return pump_until_set(*ready_); }
  int32_t Open() {
    keylock_ = std::make_unique<opos::co::Keylock>();
    keylock_->events().status_update = [this](int32_t s) { statuses_.push_back(s); };
    return keylock_->Open(kDevice);
  }
  bool WaitStatus(int32_t status) {
    return pump_until([&] { return !statuses_.empty() && statuses_.back() == status; }, 10000);
  }

  reg::TempRegistry registry_;
  sim::PosKeyboard keyboard_;
  SharedSection section_;
  std::unique_ptr<psync::Event> ready_, go_;
  std::unique_ptr<opos::co::Keylock> keylock_;
  std::vector<int32_t> statuses_;
};

TEST_F(Processes, BothApplicationsGetTheStatusUpdateOfOneTurn) {
  ASSERT_EQ(Open(), opos::kSuccess);  // the hook owner
  keylock_->SetDeviceEnabled(true);
  Child child = Child::spawn("see_a_turn", {"3"});
  ASSERT_TRUE(ChildReady());
  keyboard_.turn_key(3);
  ASSERT_TRUE(WaitStatus(3));
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(statuses_, std::vector<int32_t>{3});
}

struct OwnerEndRow {
  const char* name;
  bool killed;
};

void PrintTo(const OwnerEndRow& row, std::ostream* os) { *os << row.name; }

class OwnerEnds : public Processes, public ::testing::WithParamInterface<OwnerEndRow> {};

// The other process's reader thread takes the hook over as soon as the claim comes free; it
// does not poll for it.
TEST_P(OwnerEnds, TheOtherProcessHooksWithinASecond) {
  Child child = Child::spawn("own_the_hook");
  ASSERT_TRUE(ChildReady());
  const uint32_t child_hook = section_.get(SharedSection::HookHandle);
  ASSERT_NE(child_hook, 0u);
  ASSERT_EQ(Open(), opos::kSuccess);
  keylock_->SetDeviceEnabled(true);
  EXPECT_EQ(section_.get(SharedSection::HookHandle), child_hook) << "one hook in the system";
  if (GetParam().killed) {
    child.kill();
    EXPECT_NE(child.wait(), 0);
  } else {
    go_->set();
    EXPECT_EQ(child.wait(), 0);
  }
  const auto taken_over = [&] {
    const uint32_t h = section_.get(SharedSection::HookHandle);
    const auto chain = platform::keyboard::hook_chain(platform::keyboard::WH_KEYBOARD_LL);
    return h != 0 && h != child_hook && chain.size() == 1 && chain[0] == h;
  };
  EXPECT_TRUE(wait_for(taken_over, 1000));
  ASSERT_TRUE(wait_for(taken_over));
  ASSERT_TRUE(keyboard_.wait_reading());
  keyboard_.clear();
  keyboard_.turn_key(4);
  ASSERT_TRUE(WaitStatus(4));
  // The turn's own report: one of a key the keyboard sent before may still come in first.
  ASSERT_TRUE(wait_for([&] {
    return wedge_test::reports_end_with(keyboard_.reports(), wedge_test::strokes_of(sim::keylock_event(4)));
  }));
  EXPECT_FALSE(keyboard_.reports().back().passed) << "the new owner's hook swallowed the turn";
}

INSTANTIATE_TEST_SUITE_P(Ways, OwnerEnds, ::testing::Values(OwnerEndRow{"closed", false}, OwnerEndRow{"killed", true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Processes, OneFirmwareAnswerServesBoth) {
  section_.forget_firmware();
  keyboard_.set_firmware(50, 12);
  ASSERT_EQ(Open(), opos::kSuccess);
  int32_t data = 0;
  BStr text;
  ASSERT_EQ(keylock_->DirectIO(1, &data, &text), opos::kSuccess);
  EXPECT_EQ(data, 50012);
  Child child = Child::spawn("ask_firmware");
  // This thread runs the hook while the child opens and asks.
  int rc = -1;
  ASSERT_TRUE(wait_for([&] { return (rc = child.wait(std::chrono::milliseconds(0))) != -1; }, 30000));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(count_code(keyboard_.codes(), 0x02), 1);
}

TEST_F(Processes, CommandsNeverInterleave) {
  SystemVersion version("4.10");  // byte by byte to the controller, where two frames could mix
  ASSERT_EQ(Open(), opos::kSuccess);
  Child child = Child::spawn("send_commands", {"3", "20"});
  ASSERT_TRUE(ChildReady());
  keyboard_.clear();
  go_->set();
  for (int i = 0; i < 20; ++i) {
    int32_t data = 0;
    BStr text;
    ASSERT_EQ(keylock_->DirectIO(4, &data, &text), opos::kSuccess);
  }
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(count_code(keyboard_.codes(), 0x11), 20);
  EXPECT_EQ(count_code(keyboard_.codes(), 0x12), 20);
  EXPECT_TRUE(keyboard_.broken().empty());
}

TEST_F(Processes, AKilledHolderOfTheCommandMutexHoldsNothingBack) {
  ASSERT_EQ(Open(), opos::kSuccess);
  Child child = Child::spawn("hold_command_mutex");
  ASSERT_TRUE(ChildReady());
  child.kill();
  child.wait();
  keyboard_.clear();
  int32_t data = 0;
  BStr text;
  EXPECT_EQ(keylock_->DirectIO(3, &data, &text), opos::kSuccess);
  ASSERT_TRUE(wait_for([&] { return keyboard_.commands().size() >= 1; }));
  EXPECT_EQ(keyboard_.codes(), std::vector<uint8_t>{0x11});
  EXPECT_TRUE(keyboard_.broken().empty());
}

}  // namespace
