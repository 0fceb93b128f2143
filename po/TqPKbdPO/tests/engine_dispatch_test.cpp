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

// Noise on the line, then a card. A frame whose check fails changes no slot (its data still goes
// to the connections); an answer that takes a slot away or changes the reader's kind makes the
// engine ask the keyboard for its configuration again, which brings the slot back as it is.
struct NoiseRow {
  const char* name;
  std::string noise;
  uint8_t asked_again;  // the slot enabled again after the configuration was asked for; 0: not asked
};

std::string WrongCheck(std::string frame) {
  frame.back() = static_cast<char>(frame.back() + 1);
  return frame;
}
// A configuration answer of `length` bytes: the model, the reader's and the keylock's kinds.
std::string Configuration(int length, uint8_t model, uint8_t reader, uint8_t keylock = 1) {
  std::string data(static_cast<std::size_t>(length - 6), '\0');
  data[0] = static_cast<char>(model);
  if (data.size() > 3) data[3] = static_cast<char>(reader);
  if (data.size() > 4) data[4] = static_cast<char>(keylock);
  return sim::kbd_frame(0, 0x05, 0, data);
}
// Model 12's nine bytes: the reader's kind is the frame's last byte, so its check fails.
std::string Configuration9WithoutTheReader() {
  std::string f = Configuration(9, 12, 0);
  f.back() = '\xFF';
  return f;
}

void PrintTo(const NoiseRow& row, std::ostream* os) { *os << row.name; }

class Noise : public Dispatch, public ::testing::WithParamInterface<NoiseRow> {};

TEST_P(Noise, ThenACardIsDeliveredAndTheReaderIsTheKeyboards) {
  const NoiseRow& row = GetParam();
  TestConnection& keys = Connect(kSlotKeys);
  TestConnection& card = Connect(kSlotReader);
  Open();
  Enable(keys);
  Enable(card);
  ASSERT_EQ(engine_->ReaderKind(), 3);
  // The keyboard's answers leave it a byte at a time.
  kbd_->sim().split_answers(1, 1);
  const std::size_t before = FrameCount();
  ASSERT_TRUE(kbd_->send_raw(row.noise));
  if (row.asked_again != 0) {
    ASSERT_TRUE(WaitFrame(0, 7, before)) << "the configuration is asked for again";
    ASSERT_TRUE(WaitFrame(row.asked_again, 1, before)) << "the slot that came back is enabled again";
  }
  // A key after the noise (behind the answers still leaving): once it is there, the noise was
  // taken.
  const std::string key_bytes("\x01\x02\x00", 3);
  ASSERT_TRUE(kbd_->send_keys(key_bytes));
  ASSERT_EQ(keys.Wait(1), std::vector<std::string>{sim::kbd_frame(1, 0, 0, key_bytes)});
  ASSERT_TRUE(kbd_->send_card({{2, "4111"}}));
  EXPECT_EQ(card.Wait(1).size(), 1u) << "the card reaches its connection";
  EXPECT_TRUE(engine_->SlotPresent(kSlotReader));
  EXPECT_EQ(engine_->ReaderKind(), 3);
  EXPECT_EQ(engine_->model_kind, 32);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Noise,
    ::testing::Values(NoiseRow{"Configuration9WithAWrongCheck", Configuration9WithoutTheReader(), 0},
                      NoiseRow{"Configuration19WithAWrongCheck", WrongCheck(Configuration(19, 13, 255)), 0},
                      NoiseRow{"Configuration26WithAWrongCheck", WrongCheck(Configuration(26, 16, 1)), 0},
                      NoiseRow{"Configuration27WithAWrongCheck", WrongCheck(Configuration(27, 0, 0)), 0},
                      NoiseRow{"Configuration35WithAWrongCheck", WrongCheck(Configuration(35, 0, 0)), 0},
                      NoiseRow{"Status99WithAWrongCheck", WrongCheck(Answer(kSlotReader, kStatusAbsent99)), 0},
                      NoiseRow{"StatusC8WithAWrongCheck", WrongCheck(Answer(kSlotReader, kStatusAbsentC8)), 0},
                      NoiseRow{"Status99", Answer(kSlotReader, kStatusAbsent99), kSlotReader},
                      NoiseRow{"StatusC8OfTheKeys", Answer(kSlotKeys, kStatusAbsentC8), kSlotKeys},
                      NoiseRow{"Configuration19WithoutTheReader", Configuration(19, 32, 255), kSlotReader},
                      NoiseRow{"Configuration19WithAnotherReader", Configuration(19, 32, 1), kSlotReader},
                      NoiseRow{"AllOfThemInRandomBytes",
                               [] {
                                 std::string noise;
                                 uint32_t x = 2463534242u;
                                 for (int i = 0; i < 2048; ++i) {
                                   x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                                   // No STX in the random bytes: the frames below are the only ones.
                                   noise += static_cast<char>((x & 0xFF) == 2 ? 3 : x & 0xFF);
                                   if (i % 256 == 255) noise += WrongCheck(Configuration(19, 13, 255));
                                   if (i % 512 == 300) noise += WrongCheck(Answer(kSlotReader, kStatusAbsentC8));
                                 }
                                 return noise + std::string("\x02\xBA\x00\x01", 4);
                               }(),
                               0}),
    [](const ::testing::TestParamInfo<NoiseRow>& row_info) { return row_info.param.name; });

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
