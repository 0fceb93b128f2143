// The slot commands: the frames they send, what a keylock connection's removal and a claim send
// or keep back, the extension unit's records, and the settings a disconnected keyboard takes and
// gets on its return.
#include <gtest/gtest.h>

#include <algorithm>

#include "po/TqPKbdPO/tests/engine_test_support.h"

namespace opos::tqpkbdpo::test {
namespace {

// A frame without what changes from one sending to the next: length, slot, command and data.
std::string Body(const std::string& frame) { return Hex(frame.substr(1, 2) + frame.substr(4, frame.size() - 5)); }

class Slots : public EngineBench {
 protected:
  explicit Slots(int model = 32) : EngineBench(model) {}
  // Runs `call`, expects its result, and gives the frames it sent (waiting `quiet_ms` for more).
  template <class F>
  std::vector<std::string> Sent(F call, int32_t expect = 0, std::size_t at_least = 1, uint32_t quiet_ms = 150) {
    // What was queued before (the open's restored settings) has reached the keyboard first.
    while (!Quiet(FrameCount(), quiet_ms) || engine_->QueueLength() > 0) {
    }
    const std::size_t before = FrameCount();
    EXPECT_EQ(call(), expect);
    if (at_least > 0) {
      EXPECT_TRUE(kbd_->wait_frames(before + at_least));
    }
    while (!Quiet(FrameCount(), quiet_ms)) {
    }
    std::vector<std::string> out;
    const auto all = kbd_->keyboard().frames();
    for (std::size_t i = before; i < all.size(); ++i) out.push_back(Body(all[i].bytes));
    return out;
  }
  using Frames = std::vector<std::string>;
};

TEST_F(Slots, EnablingAndDisablingSendTheSlotCommand) {
  TestConnection& keys = Connect(kSlotKeys);
  Open();
  EXPECT_EQ(Sent([&] { return engine_->SetEnabled(keys.id, true); }), Frames{"07 01 01 01"});
  EXPECT_EQ(engine_->SlotEnabled(kSlotKeys), 1);
  EXPECT_EQ(Sent([&] { return engine_->SetEnabled(keys.id, false); }), Frames{"07 01 01 00"});
}

TEST_F(Slots, TheCardReaderIsEnabledWithItsTracks) {
  TestConnection& card = Connect(kSlotReader);
  Open();
  engine_->SetTracks(0x06);
  EXPECT_EQ(Sent([&] { return engine_->SetEnabled(card.id, true); }), Frames{"08 03 01 01 06"});
  EXPECT_EQ(Sent([&] { return engine_->SetTracksToRead(0x03); }), Frames{"08 03 01 01 03"});
}

TEST_F(Slots, RemovingTheLastEnabledKeylockDisablesSlot2AndOneOfTwoSendsNothing) {
  TestConnection& a = Connect(kSlotKeylock);
  TestConnection& b = Connect(kSlotKeylock);
  Open();
  (void)Sent([&] { return engine_->SetEnabled(a.id, true); });
  (void)Sent([&] { return engine_->SetEnabled(b.id, true); });
  EXPECT_EQ(Sent(
                [&] {
                  Disconnect(a);
                  return 0;
                },
                0, 0),
            Frames{})
      << "b keeps the keylock on";
  EXPECT_EQ(engine_->SlotEnabled(kSlotKeylock), 1);
  EXPECT_EQ(Sent([&] {
              Disconnect(b);
              return 0;
            }),
            Frames{"07 02 01 00"});
  EXPECT_EQ(engine_->SlotEnabled(kSlotKeylock), 0);
}

TEST_F(Slots, RemovingOneOfTwoEnabledKeysConnectionsLeavesTheKeysOnForTheOther) {
  TestConnection& a = Connect(kSlotKeys);
  TestConnection& b = Connect(kSlotKeys);
  Open();
  (void)Sent([&] { return engine_->SetEnabled(a.id, true); });
  (void)Sent([&] { return engine_->SetEnabled(b.id, true); });
  EXPECT_EQ(Sent(
                [&] {
                  Disconnect(a);
                  return 0;
                },
                0, 0),
            Frames{});
  EXPECT_EQ(engine_->SlotEnabled(kSlotKeys), 1);
  ASSERT_TRUE(kbd_->send_keys(std::string("\x01\x01\x00", 3)));
  EXPECT_EQ(b.Wait(1).size(), 1u) << "b is enabled and gets the keys";
}

TEST_F(Slots, AClaimWithTheSlotsResponseValueSendsNothingAndAnotherSendsIt) {
  TestConnection& a = Connect(kSlotKeys);
  Open();
  EXPECT_EQ(Sent([&] { return engine_->Claim(a.id); }, 0, 0), Frames{});
  EXPECT_EQ(engine_->Release(a.id), 0);
  EXPECT_EQ(engine_->Release(a.id), kIllegal) << "not claimed";
  EXPECT_EQ(Sent([&] { return engine_->SetResponseEnabled(a.id, true); }), Frames{"07 01 03 01"});
  // A second connection joins with the slot's value (1); the slot goes back to 0 through it...
  TestConnection& b = Connect(kSlotKeys);
  EXPECT_EQ(Sent([&] { return engine_->SetResponseEnabled(b.id, false); }), Frames{"07 01 03 00"});
  // ... and a's claim brings its own 1 back.
  EXPECT_EQ(Sent([&] { return engine_->Claim(a.id); }), Frames{"07 01 03 01"});
}

TEST_F(Slots, ResponseModeAndLogicalResetWaitForAReadyLink) {
  TestConnection& a = Connect(kSlotKeys);
  Open();
  EXPECT_EQ(Sent([&] { return engine_->LogicalReset(a.id); }), Frames{"06 01 00"});
  auto power = psync::Event::create(gen1::kPowerFailEventName, true, false);
  power->set();
  EXPECT_EQ(engine_->SetResponseEnabled(a.id, true), kNoHardware);
  EXPECT_EQ(engine_->LogicalReset(a.id), kNoHardware);
  power->reset();
  EXPECT_EQ(engine_->SetEnabled(0x50000, true), kIllegal) << "slot 5 is absent on this model";
  EXPECT_EQ(engine_->Claim(7 * 65536), kFailure);
}

class Extension : public Slots {
 protected:
  Extension() : Slots(16) {}
  void SetUp() override {
    Slots::SetUp();
    // The extension unit is named by the connection side before the open.
    engine_->extension_kind = 4;
  }
  static std::vector<uint8_t> Record(uint8_t mask, uint8_t fill) {
    std::vector<uint8_t> r(9, fill);
    r[0] = mask;
    return r;
  }
};

TEST_F(Extension, MergeRecordsPutsARecordAtItsLowestBitAndSkipsAnEmptyOne) {
  Connect(kSlotKeys);
  Open();
  std::vector<uint8_t> both = Record(0x06, 0xAA);
  const std::vector<uint8_t> empty = Record(0x00, 0xBB);
  both.insert(both.end(), empty.begin(), empty.end());
  const Frames sent = Sent([&] { return engine_->MergeRecords(0x02, 2, both.data()); });
  EXPECT_EQ(sent, Frames{"0F 06 04 06 AA AA AA AA AA AA AA AA"}) << "record 1 goes out";
  int32_t mask = 0;
  uint8_t records[8][9] = {};
  ASSERT_EQ(engine_->ExchangeRecords(true, &mask, records), 0);
  EXPECT_EQ(mask, 0x02);
  EXPECT_EQ(records[1][0], 0x06);
  EXPECT_EQ(records[1][8], 0xAA);
  EXPECT_EQ(records[0][0], 0x00) << "the empty record was skipped";
  EXPECT_EQ(records[0][8], 0x00);
}

TEST_F(Extension, ASentRecordIsNotSentAgainAfterTheNextWrite) {
  TestConnection& keys = Connect(kSlotKeys);
  Open();
  const std::vector<uint8_t> one = Record(0x01, 0x11);
  (void)Sent([&] { return engine_->MergeRecords(0x01, 1, one.data()); });
  EXPECT_EQ(Sent([&] { return engine_->LogicalReset(keys.id); }), Frames{"06 01 00"});
}

TEST_F(Extension, ADisconnectedKeyboardTakesTracksClickAndExtensionSettingsAndGetsThemBack) {
  TestConnection& keys = Connect(kSlotKeys);
  TestConnection& card = Connect(kSlotReader);
  Open();
  (void)Sent([&] { return engine_->SetEnabled(keys.id, true); });
  (void)Sent([&] { return engine_->SetEnabled(card.id, true); });
  kbd_->sim().set_line(ps::kMsDsrOn, false);
  kbd_->sim().set_line(ps::kMsCtsOn, false);
  ASSERT_TRUE(WaitNamed("RurIvuPO_Busy_", true));
  const std::vector<uint8_t> rec = Record(0x04, 0x44);
  EXPECT_EQ(Sent([&] { return engine_->SetTracksToRead(0x05); }, 0, 0), Frames{});
  EXPECT_EQ(Sent([&] { return engine_->SetKeyClick(true, 600); }, 0, 0), Frames{});
  EXPECT_EQ(Sent([&] { return engine_->SetSlot4Option(2400); }, 0, 0), Frames{});
  EXPECT_EQ(Sent([&] { return engine_->MergeRecords(0x04, 1, rec.data()); }, 0, 0), Frames{});
  EXPECT_EQ(Sent([&] { return engine_->SetSlot6Option(0x0C); }, 0, 0), Frames{});
  const std::size_t before = FrameCount();
  kbd_->sim().set_line(ps::kMsDsrOn, true);
  kbd_->sim().set_line(ps::kMsCtsOn, true);
  ASSERT_TRUE(WaitFrame(0, 0, before));
  ASSERT_TRUE(WaitFrame(6, 5, before));
  while (!Quiet(FrameCount(), 200)) {
  }
  Frames bodies;
  const auto all = kbd_->keyboard().frames();
  for (std::size_t i = before; i < all.size(); ++i) bodies.push_back(Body(all[i].bytes));
  auto has = [&](const std::string& b) { return std::find(bodies.begin(), bodies.end(), b) != bodies.end(); };
  EXPECT_TRUE(has("08 03 01 01 05")) << "the tracks";
  EXPECT_TRUE(has("08 04 07 01 00")) << "the key click, 600 Hz";
  EXPECT_TRUE(has("08 04 08 01 02")) << "the slot-4 option, 2400 Hz";
  EXPECT_TRUE(has("0F 06 04 04 44 44 44 44 44 44 44 44")) << "record 2";
  EXPECT_TRUE(has("07 06 05 04")) << "the slot-6 option, masked by the record mask";
  EXPECT_TRUE(has("07 01 01 01")) << "the keys enabled again";
}

}  // namespace
}  // namespace opos::tqpkbdpo::test
