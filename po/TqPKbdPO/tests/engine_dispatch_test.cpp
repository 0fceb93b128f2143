// The dispatcher: keylock replies by keylock kind, unsolicited keylock, key and card frames to
// their connections, requester replies, and the answers that change the link (0x9A, 0x99, 0x96).
#include <gtest/gtest.h>

#include "po/TqPKbdPO/tests/engine_test_support.h"

namespace opos::tqpkbdpo::test {
namespace {

std::string Answer(uint8_t slot, uint8_t status, std::string data = {}) {
  return sim::kbd_frame(slot, 0x33, status, data);
}

struct KeylockReplyRow {
  const char* name;
  int model;
  uint8_t value;
  int position;  // -1: dropped
};

class KeylockReplies : public EngineBench, public ::testing::WithParamInterface<KeylockReplyRow> {
 protected:
  KeylockReplies() : EngineBench(GetParam().model) {}
};

TEST_P(KeylockReplies, GiveThePositionOrAreDropped) {
  const KeylockReplyRow& row = GetParam();
  TestConnection& lock = Connect(kSlotKeylock);
  Open();
  ASSERT_TRUE(engine_->SlotPresent(kSlotKeylock));
  const int before = engine_->KeylockPosition();
  ASSERT_TRUE(kbd_->send_raw(Answer(0, 0, std::string(1, static_cast<char>(row.value)))));
  // A reply that is taken whatever the kind, so the test knows the first one was handled.
  const uint8_t marker = row.model == 128 ? 1 : 2;
  ASSERT_TRUE(kbd_->send_raw(Answer(0, 0, std::string(1, static_cast<char>(marker)))));
  const auto records = lock.Wait(row.position < 0 ? 1 : 2);
  if (row.position < 0) {
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(static_cast<uint8_t>(records[0][5]), row.model == 128 ? 2 : 2);
    (void)before;
  } else {
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(static_cast<uint8_t>(records[0][5]), row.position) << "the frame carries the position";
  }
  if (row.position > 0) {
    // The marker came after: the position the reply gave was in the mapping before it.
    EXPECT_EQ(static_cast<uint8_t>(records[0][5]), row.position);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KeylockReplies,
    ::testing::Values(KeylockReplyRow{"Kind128_5_Gives6", 128, 5, 6}, KeylockReplyRow{"Kind128_0_Gives1", 128, 0, 1},
                      KeylockReplyRow{"Kind128_6_Dropped", 128, 6, -1}, KeylockReplyRow{"Kind1_4_Gives4", 32, 4, 4},
                      KeylockReplyRow{"Kind1_0_Dropped", 32, 0, -1}, KeylockReplyRow{"Kind1_5_Dropped", 32, 5, -1}),
    [](const ::testing::TestParamInfo<KeylockReplyRow>& row_info) { return row_info.param.name; });

class Dispatch : public EngineBench {
 protected:
  explicit Dispatch(int model = 32) : EngineBench(model) {}
  void Enable(TestConnection& c) {
    const std::size_t before = FrameCount();
    ASSERT_EQ(engine_->SetEnabled(c.id, true), 0);
    ASSERT_TRUE(kbd_->wait_frames(before + 1));
  }
};

TEST_F(Dispatch, AKeylockPositionReplyGoesIntoTheMappingAndPulsesKeyLock) {
  TestConnection& lock = Connect(kSlotKeylock);
  Open();
  kbd_->keyboard().set_keylock_position(3);
  auto pulse = Named("RurIvuPO_KeyLock_");
  const uint32_t count = pulse->change_count();
  ASSERT_EQ(engine_->RequestKeylockPosition(), 0);
  ASSERT_EQ(lock.Wait(1).size(), 1u) << "a keylock connection gets the reply enabled or not";
  EXPECT_EQ(engine_->KeylockPosition(), 3);
  EXPECT_EQ(Mapping("RurIvuPO_KeyPosition_"), 3);
  EXPECT_NE(pulse->change_count(), count);
}

TEST_F(Dispatch, AnUnsolicitedTurnReachesEveryEnabledKeylockConnection) {
  TestConnection& a = Connect(kSlotKeylock);
  TestConnection& b = Connect(kSlotKeylock);
  TestConnection& off = Connect(kSlotKeylock);
  Open();
  Enable(a);
  // The first keylock enabled on the up link asks for the position that the link-up left
  // pending: its reply reaches every keylock connection, enabled or not.
  ASSERT_EQ(a.Wait(1).size(), 1u);
  Enable(b);
  (void)b.Wait(1, 300);
  (void)off.Wait(1, 300);
  (void)a.Take();
  ASSERT_TRUE(kbd_->send_turn(4));
  EXPECT_EQ(a.Wait(1).size(), 1u);
  EXPECT_EQ(b.Wait(1).size(), 1u);
  EXPECT_TRUE(off.Take().empty());
  EXPECT_EQ(engine_->KeylockPosition(), 4);
}

TEST_F(Dispatch, AKeyOrCardFrameReachesOnlyTheFirstEnabledConnectionOfItsSlot) {
  TestConnection& keys_off = Connect(kSlotKeys);
  TestConnection& keys_a = Connect(kSlotKeys);
  TestConnection& keys_b = Connect(kSlotKeys);
  TestConnection& card_a = Connect(kSlotReader);
  TestConnection& card_b = Connect(kSlotReader);
  Open();
  Enable(keys_a);
  Enable(keys_b);
  Enable(card_a);
  Enable(card_b);
  ASSERT_TRUE(kbd_->send_keys("\x04\x08\x00"));
  ASSERT_TRUE(kbd_->send_card({{2, "4111"}}));
  const auto keys = keys_a.Wait(1);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], sim::kbd_frame(1, 0, 0, "\x04\x08\x00"));
  ASSERT_EQ(card_a.Wait(1).size(), 1u);
  EXPECT_TRUE(keys_off.Take().empty());
  EXPECT_TRUE(keys_b.Take().empty());
  EXPECT_TRUE(card_b.Take().empty());
}

TEST_F(Dispatch, FramesOfDisabledSlotsAndOfTheBuzzerAreDropped) {
  TestConnection& keys = Connect(kSlotKeys);
  TestConnection& lock = Connect(kSlotKeylock);
  Open();
  ASSERT_TRUE(kbd_->send_keys("\x01\x01\x00"));
  ASSERT_TRUE(kbd_->send_raw(sim::kbd_frame(4, 0, 0, "\x01")));
  Enable(lock);
  ASSERT_EQ(lock.Wait(1).size(), 1u) << "the position reply";
  ASSERT_TRUE(kbd_->send_turn(2));
  ASSERT_EQ(lock.Wait(1).size(), 1u);
  EXPECT_TRUE(keys.Take().empty());
}

TEST_F(Dispatch, RequesterRepliesGoToTheConnectionThatAsked) {
  TestConnection& a = Connect(kSlotKeys);
  TestConnection& b = Connect(kSlotKeys);
  Open();
  engine_->requester_slot = kSlotKeys;
  engine_->requester_connection = ConnectionIndex(b.id);
  ASSERT_EQ(engine_->Write(b.id, CRKbdComm::MakeFrame(6, 0, 11)), 0);
  const auto replies = b.Wait(1);
  ASSERT_EQ(replies.size(), 1u);
  // Model 32's reader answers command 11 with its model record: 32 bytes, the model name from byte 5.
  EXPECT_EQ(replies[0].size(), 32u);
  EXPECT_EQ(replies[0].substr(5, 12), sim::kKbdMsrModelName);
  EXPECT_TRUE(a.Take().empty());
}

TEST_F(Dispatch, AnAcknowledgementOfCommand20SetsSetRas) {
  Connect(kSlotKeys);
  Open();
  auto set_ras = Named("KestaPosPO_SetRAS_");
  set_ras->reset();
  ASSERT_EQ(engine_->Write(kSlotKeys * 65536, CRKbdComm::MakeFrame(7, 0, 20, 1)), 0);
  EXPECT_TRUE(set_ras->wait(3000).acquired());
}

TEST_F(Dispatch, Status99MakesItsSlotAbsent) {
  Open();
  ASSERT_TRUE(engine_->SlotPresent(kSlotReader));
  ASSERT_TRUE(kbd_->send_raw(Answer(kSlotReader, kStatusAbsent99)));
  ASSERT_TRUE(kbd_->send_raw(Answer(kSlotKeys, kStatusAbsentC8)));
  for (int i = 0; i < 200 && (engine_->SlotPresent(kSlotReader) || engine_->SlotPresent(kSlotKeys)); ++i)
    platform::thread::sleep_ms(10);
  EXPECT_FALSE(engine_->SlotPresent(kSlotReader));
  EXPECT_FALSE(engine_->SlotPresent(kSlotKeys));
  EXPECT_TRUE(engine_->SlotPresent(kSlotBuzzer));
}

TEST_F(Dispatch, Status96SetsBusyAndTheNextAnswerClearsIt) {
  Open();
  ASSERT_TRUE(kbd_->send_raw(Answer(kSlotKeys, kStatusOffline)));
  EXPECT_TRUE(WaitNamed("RurIvuPO_Busy_", true));
  EXPECT_TRUE(engine_->IsLinkDown());
  ASSERT_TRUE(kbd_->send_raw(Answer(kSlotKeys, kStatusAccepted)));
  EXPECT_TRUE(WaitNamed("RurIvuPO_Busy_", false));
  EXPECT_FALSE(engine_->IsLinkDown());
}

TEST_F(Dispatch, Status9AFromTheSecondInARowAdoptsTheKeyboardsNumberAndResetsAtMostFiveTimes) {
  Open();
  kbd_->keyboard().set_link_up_on_reset(false);
  const std::size_t start = FrameCount();
  auto mismatch = [&] { return sim::kbd_frame(0, 0x50, kStatusSequence); };
  ASSERT_TRUE(kbd_->send_raw(mismatch()));
  auto first = WaitFrame(0, 0, start);
  ASSERT_TRUE(first);
  EXPECT_NE(first->sequence(), 0x50) << "the first mismatch keeps the engine's number";
  ASSERT_TRUE(kbd_->send_raw(mismatch()));
  auto second = WaitFrame(0, 0, start + 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->sequence(), 0x50) << "the second adopts the keyboard's";
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(kbd_->send_raw(mismatch()));
  ASSERT_TRUE(kbd_->wait_frames(start + 5));
  EXPECT_TRUE(Quiet(start + 5, 1500)) << "the sixth mismatch in a row sends no reset";
  EXPECT_EQ(kbd_->keyboard().resets(), 1 + 5);
}

class DispatchModel12 : public Dispatch {
 protected:
  DispatchModel12() : Dispatch(12) {}
};

TEST_F(DispatchModel12, TheFirstMismatchAdoptsTheNumber) {
  Open();
  kbd_->keyboard().set_link_up_on_reset(false);
  const std::size_t start = FrameCount();
  ASSERT_TRUE(kbd_->send_raw(sim::kbd_frame(0, 0x70, kStatusSequence)));
  auto reset = WaitFrame(0, 0, start);
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->sequence(), 0x70);
}

}  // namespace
}  // namespace opos::tqpkbdpo::test
