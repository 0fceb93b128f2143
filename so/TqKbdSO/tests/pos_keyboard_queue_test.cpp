// The POSKeyboard's event queue from inside: the device object made directly, against a stand-in
// Control Object, for the records no keyboard event makes (a status update), the pointers no
// Control Object passes (none at all), the callbacks a Control Object may lack, and the orders of
// the input thread that only a hold at its steps makes certain.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "co/control_object.h"
#include "co/testing/fake_control_object.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/com/dispatch.h"
#include "so/TqKbdSO/pos_keyboard.h"
#include "so/TqKbdSO/tests/pos_keyboard_test_support.h"
#include "tests/support/thread_wait.h"

namespace {

using namespace kbd_test;
using opos::co::testing::FakeControlObject;
using opos::tqkbdso::CPOSKeyboard;
namespace pc = platform::com;

// The device object opened against the stand-in Control Object.
class PosKeyboardObject : public ::testing::Test {
 protected:
  // The device key's values of the test, written before the object opens.
  virtual void Settings() {}
  void SetUp() override {
    ASSERT_EQ(keyboard_.error(), 0u);
    ASSERT_TRUE(section_.ok());
    section_.reset();
    write_device_key();
    Settings();
    fake_ = FakeControlObject::create();
    kb_ = pc::Ref<CPOSKeyboard>::adopt(new CPOSKeyboard());
    ASSERT_EQ(kb_->OpenService(u"POSKeyboard", Wide(kDevice), fake_.get()), opos::kSuccess);
  }
  void TearDown() override {
    if (kb_) kb_->CloseService();
    kb_ = nullptr;
  }
  void ClaimEnabled() {
    ASSERT_EQ(kb_->ClaimDevice(3000), opos::kSuccess);
    kb_->SetPropertyNumber(opos::pidx::DeviceEnabled, 1);
    ASSERT_EQ(kb_->GetPropertyNumber(opos::pidx::ResultCode), opos::kSuccess);
  }

  // A process clock of the test's own, kept until every thread of the fixture has ended.
  std::unique_ptr<platform::clock::ScaledClock> clock_;
  reg::TempRegistry registry_;
  sim::PosKeyboard keyboard_;
  SharedSection section_;
  pc::Ref<FakeControlObject> fake_;
  pc::Ref<CPOSKeyboard> kb_;
};

class PosKeyboardQueue : public PosKeyboardObject {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PosKeyboardObject::SetUp());
    ASSERT_NO_FATAL_FAILURE(ClaimEnabled());
  }
  // The events so far, as "name:first number".
  std::vector<std::string> Delivered() const {
    std::vector<std::string> out;
    for (const auto& c : fake_->calls())
      if (c.name == "SOData" || c.name == "SOStatusUpdate")
        out.push_back(c.name + ":" + std::to_string(c.numbers.at(0)));
    return out;
  }
};

TEST_F(PosKeyboardQueue, AStatusAloneIsDeliveredAtOnce) {
  kb_->QueueStatusEvent(7);
  ASSERT_TRUE(pump_until([&] { return !Delivered().empty(); }));
  EXPECT_EQ(Delivered(), std::vector<std::string>{"SOStatusUpdate:7"});
}

TEST_F(PosKeyboardQueue, AKeyHeldByDataEventEnabledHoldsTheStatusBehindIt) {
  kb_->QueueDataEvent(0x1234, opos::kKbdKeyDown);
  kb_->QueueStatusEvent(7);
  EXPECT_FALSE(pump_until([&] { return !Delivered().empty(); }, 300));
  EXPECT_EQ(kb_->GetPropertyNumber(opos::pidx::DataCount), 1);
  kb_->SetPropertyNumber(opos::pidx::DataEventEnabled, 1);
  ASSERT_TRUE(pump_until([&] { return Delivered().size() >= 2; }));
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"SOData:0", "SOStatusUpdate:7"}));
  EXPECT_EQ(kb_->GetPropertyNumber(opos::pidx::kbd::POSKeyData), 0x1234);
  EXPECT_EQ(kb_->GetPropertyNumber(opos::pidx::kbd::POSKeyEventType), opos::kKbdKeyDown);
  EXPECT_EQ(kb_->GetPropertyNumber(opos::pidx::DataEventEnabled), 0);
}

TEST_F(PosKeyboardQueue, NothingIsQueuedWhileDisabled) {
  kb_->SetPropertyNumber(opos::pidx::DeviceEnabled, 0);
  kb_->SetPropertyNumber(opos::pidx::DataEventEnabled, 1);
  kb_->QueueDataEvent(0x1234, opos::kKbdKeyDown);
  kb_->QueueStatusEvent(7);
  EXPECT_EQ(kb_->GetPropertyNumber(opos::pidx::DataCount), 0);
  EXPECT_FALSE(pump_until([&] { return !Delivered().empty(); }, 300));
}

// The input thread of focus-independent mode, held at its steps. On a clock a hundred times
// slower the PeekInterval of 500 ms lasts 50 s: a key reaches the application within the test's
// wait only when the hook's announcement ends the input thread's wait.
class InputThread : public PosKeyboardObject {
 protected:
  void Settings() override {
    set_text("Focus_Independent", "True");
    set_number("PeekInterval", 500);
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PosKeyboardObject::SetUp());
    clock_ = std::make_unique<platform::clock::ScaledClock>(0.01, platform::clock::tick_count());
    platform::clock::set_clock(clock_.get());
  }
  void TearDown() override {
    go_.Set();
    PosKeyboardObject::TearDown();
    platform::clock::set_clock(nullptr);
  }
  // Claimed and enabled, with the input thread held at `held` until go_ is set; reached_ is set
  // when it gets there.
  void ClaimHeldAt(CPOSKeyboard::InputStep held) {
    kb_->SetInputStepHook([this, held](CPOSKeyboard::InputStep step) {
      if (step != held) return;
      reached_.Set();
      (void)go_.Wait();
    });
    ClaimEnabled();
  }
  // POS key `key`, written into the ring by the hook (which runs while this thread pumps).
  bool Press(int key) { return TypeAndWait(keyboard_, sim::pos_key_event(key)) && !keyboard_.reports().back().passed; }
  // The keys delivered so far.
  std::size_t Delivered() const { return fake_->count("SOData"); }

  opos::test::Latch reached_, go_;
};

TEST_F(InputThread, AKeyAnnouncedBeforeTheThreadBeginsEndsItsFirstWait) {
  ASSERT_NO_FATAL_FAILURE(ClaimHeldAt(CPOSKeyboard::InputStep::Begins));
  kb_->SetPropertyNumber(opos::pidx::DataEventEnabled, 1);
  ASSERT_TRUE(reached_.Wait());
  ASSERT_TRUE(Press(3)) << "the hook takes the key into the ring";
  go_.Set();
  EXPECT_TRUE(Pump([&] { return Delivered() > 0; })) << "the key waits for the PeekInterval";
  EXPECT_EQ(kb_->GetPropertyNumber(opos::pidx::kbd::POSKeyData), LongKeyData(2003, 0xAE));
}

TEST_F(InputThread, ClearInputDropsAKeyTheThreadHasTakenButNotYetQueued) {
  ASSERT_NO_FATAL_FAILURE(ClaimHeldAt(CPOSKeyboard::InputStep::Taken));
  ASSERT_TRUE(Press(1));
  ASSERT_TRUE(reached_.Wait()) << "the input thread took no key; waiting in the ring: " << section_.waiting();
  // ClearInput on a thread of its own, which the held input thread stops where it must wait.
  opos::test::Latch started;
  pid_t clearer_tid = 0;
  int32_t cleared = -1;
  std::thread clearer([&] {
    clearer_tid = static_cast<pid_t>(gettid());
    started.Set();
    cleared = kb_->ClearInput();
  });
  EXPECT_TRUE(started.Wait() && opos::test::wait_until_in_syscall(clearer_tid, SYS_futex));
  go_.Set();
  clearer.join();
  EXPECT_EQ(cleared, opos::kSuccess);
  EXPECT_EQ(kb_->GetPropertyNumber(opos::pidx::DataCount), 0) << "the key typed before ClearInput is gone";

  kb_->SetPropertyNumber(opos::pidx::DataEventEnabled, 1);
  ASSERT_TRUE(Press(2));
  ASSERT_TRUE(Pump([&] { return Delivered() > 0; }));
  EXPECT_EQ(kb_->GetPropertyNumber(opos::pidx::kbd::POSKeyData), LongKeyData(2002, 0xB0))
      << "the first key delivered is the one after ClearInput";
  EXPECT_EQ(Delivered(), 1u);
}

struct PointerRow {
  const char* name;
  int32_t command;
  bool data, string;
};

void PrintTo(const PointerRow& row, std::ostream* os) { *os << row.name; }

class MissingPointers : public PosKeyboardQueue, public ::testing::WithParamInterface<PointerRow> {};

TEST_P(MissingPointers, Give106) {
  const PointerRow& row = GetParam();
  int32_t data = 16;
  BStr text;
  EXPECT_EQ(kb_->DirectIO(row.command, row.data ? &data : nullptr, row.string ? &text : nullptr), opos::kIllegal);
}

INSTANTIATE_TEST_SUITE_P(Rows, MissingPointers,
                         ::testing::Values(PointerRow{"select_without_data", 1, false, true},
                                           PointerRow{"load_without_data", 2, false, true},
                                           PointerRow{"load_without_a_file_name", 2, true, false},
                                           PointerRow{"current_without_a_string", 3, true, false},
                                           PointerRow{"current_without_data", 3, false, true},
                                           PointerRow{"key_click_without_data", 4, false, true},
                                           PointerRow{"mode_without_data", 8, false, true}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(PosKeyboardQueue, ResetWithoutPointersNeedsNone) {
  EXPECT_EQ(kb_->DirectIO(0, nullptr, nullptr), opos::kSuccess);
}

// What the Control Object must offer: the data, direct-I/O and error events; the others only
// go undelivered when it lacks them.
struct MissingMemberRow {
  const char* name;
  const char* missing;
  int32_t open;
};

void PrintTo(const MissingMemberRow& row, std::ostream* os) { *os << row.name; }

class ControlObjectWithout : public ::testing::TestWithParam<MissingMemberRow> {
 protected:
  reg::TempRegistry registry_;
  sim::PosKeyboard keyboard_;
};

TEST_P(ControlObjectWithout, OpensOrAnswers104) {
  write_device_key();
  pc::Ref<FakeControlObject> fake = FakeControlObject::create({GetParam().missing});
  pc::Ref<CPOSKeyboard> kb = pc::Ref<CPOSKeyboard>::adopt(new CPOSKeyboard());
  EXPECT_EQ(kb->OpenService(u"POSKeyboard", Wide(kDevice), fake.get()), GetParam().open);
  kb->CloseService();
}

INSTANTIATE_TEST_SUITE_P(Rows, ControlObjectWithout,
                         ::testing::Values(MissingMemberRow{"SOData", "SOData", opos::kNoService},
                                           MissingMemberRow{"SODirectIO", "SODirectIO", opos::kNoService},
                                           MissingMemberRow{"SOError", "SOError", opos::kNoService},
                                           MissingMemberRow{"SOStatusUpdate", "SOStatusUpdate", opos::kSuccess},
                                           MissingMemberRow{"SOProcessID", "SOProcessID", opos::kSuccess}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

}  // namespace
