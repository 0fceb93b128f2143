// The tone thread: requests played as tone-on and tone-off frames with their timing, finished
// requests back to their connection with their results, clear and immediate requests, a tone
// reset (the link lost) and the frames of each kind of keyboard.
#include <gtest/gtest.h>

#include "po/TqPKbdPO/tests/engine_test_support.h"

namespace opos::tqpkbdpo::test {
namespace {

using Result = TestConnection::ToneResult;

class Tones : public EngineBench {
 protected:
  explicit Tones(int model = 13) : EngineBench(model) {}
  void SetUp() override {
    EngineBench::SetUp();
    // Tones run on the real clock here: their frames are timed by the keyboard.
    platform::clock::set_clock(nullptr);
  }
  // A request of the tone connection `c`: tone 1 (and tone 2 when given), `cycles` times.
  std::unique_ptr<CToneCtrl> Request(const TestConnection& c, int32_t d1, int32_t d2, int32_t cycles,
                                     int32_t inter_tone = 0, int32_t inter_sound = 0, int32_t id = 0) {
    auto r = std::make_unique<CToneCtrl>();
    r->connection = c.id;
    r->index = ConnectionIndex(c.id);
    r->tone1_pitch = 1200;
    r->tone1_duration = d1;
    r->tone2_pitch = 2400;
    r->tone2_duration = d2;
    r->inter_tone_wait = inter_tone;
    r->inter_sound_wait = inter_sound;
    r->cycles = cycles;
    r->endless = cycles == -1;
    r->output_id = id;
    r->ComputeTimes();
    return r;
  }
  // The result comes back as the last tone-off goes out: the frames on their way are let through.
  void Settle() {
    while (!Quiet(FrameCount(), 150)) {
    }
  }
  // The tone frames since `from` without their numbers and check bytes: "on <code>" or "off".
  std::vector<std::string> ToneFrames(std::size_t from = 0) {
    Settle();
    std::vector<std::string> out;
    const auto all = kbd_->keyboard().frames();
    for (std::size_t i = from; i < all.size(); ++i) {
      const std::string& f = all[i].bytes;
      if (all[i].slot() != 4 || all[i].command() != 6) continue;
      out.push_back(f.size() == 8 ? "on " + std::to_string(static_cast<uint8_t>(f[6])) : "off");
    }
    return out;
  }
};

TEST_F(Tones, ARequestPlaysItsTonesAndComesBackWithZero) {
  TestConnection& buzzer = Connect(kSlotBuzzer);
  Open();
  const std::size_t start = FrameCount();
  ASSERT_EQ(engine_->SubmitTone(Request(buzzer, 80, 80, 1, 40), CToneCtrl::kAsync, -1), 0);
  EXPECT_TRUE(IsSet("RurIvuPO_BuzzerBusy_"));
  const auto results = buzzer.WaitTones(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].result, 0);
  const auto frames = ToneFrames(start);
  EXPECT_EQ(frames, (std::vector<std::string>{"on 1", "off", "on 2", "off", "off"}))
      << "an inter-tone wait parts the tones; the request's end switches off once more";
  (void)frames;
  const auto tones = kbd_->keyboard().tones();
  const auto ms = [&](std::size_t a, std::size_t b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(tones[b].time - tones[a].time).count();
  };
  ASSERT_GE(tones.size(), 5u);
  const std::size_t on1 = tones.size() - 5;
  EXPECT_GE(ms(on1, on1 + 1), 70) << "tone 1 lasts its 80 ms";
  EXPECT_GE(ms(on1, on1 + 2), 110) << "tone 2 starts after the wait";
  EXPECT_TRUE(WaitNamed("RurIvuPO_BuzzerBusy_", false));
}

TEST_F(Tones, WithoutWaitsTone1IsNotSwitchedOffBeforeTone2) {
  TestConnection& buzzer = Connect(kSlotBuzzer);
  Open();
  const std::size_t start = FrameCount();
  ASSERT_EQ(engine_->SubmitTone(Request(buzzer, 50, 50, 2), CToneCtrl::kSync, -1), 0);
  ASSERT_EQ(buzzer.WaitTones(1).size(), 1u);
  EXPECT_EQ(ToneFrames(start), (std::vector<std::string>{"on 1", "on 2", "on 1", "on 2", "off"}));
}

TEST_F(Tones, ZeroCyclesOrNoDurationsCompleteAtOnceWithZero) {
  TestConnection& buzzer = Connect(kSlotBuzzer);
  Open();
  ASSERT_EQ(engine_->SubmitTone(Request(buzzer, 100, 100, 0), CToneCtrl::kAsync, -1), 0);
  ASSERT_EQ(engine_->SubmitTone(Request(buzzer, 0, 0, 3), CToneCtrl::kAsync, -1), 0);
  const auto begun = std::chrono::steady_clock::now();
  const auto results = buzzer.WaitTones(2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].result, 0);
  EXPECT_EQ(results[1].result, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 300ms);
}

TEST_F(Tones, AnImmediateRequestEndsThePlayingAndTheWaitingOnesWith111And300AndPlaysAtOnce) {
  TestConnection& buzzer = Connect(kSlotBuzzer);
  Open();
  ASSERT_EQ(engine_->SubmitTone(Request(buzzer, 1000, 0, 1, 0, 0, 1), CToneCtrl::kAsync, -1), 0);
  ASSERT_TRUE(WaitFrame(4, 6, 0)) << "the first request plays";
  for (int32_t id = 2; id <= 4; ++id)
    ASSERT_EQ(engine_->SubmitTone(Request(buzzer, 1000, 0, 1, 0, 0, id), CToneCtrl::kAsync, -1), 0);
  auto immediate = Request(buzzer, 60, 0, 1, 0, 0, 9);
  immediate->async_mode = 0;
  const std::size_t before = FrameCount();
  ASSERT_EQ(engine_->SubmitTone(std::move(immediate), CToneCtrl::kImmediate, -1), 0);
  const auto results = buzzer.WaitTones(5, 3000);
  ASSERT_EQ(results.size(), 5u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(results[static_cast<std::size_t>(i)].output_id, i + 1);
    EXPECT_EQ(results[static_cast<std::size_t>(i)].result, kFailure);
    EXPECT_EQ(results[static_cast<std::size_t>(i)].extended, 300);
  }
  EXPECT_EQ(results[4].output_id, 9);
  EXPECT_EQ(results[4].result, 0);
  EXPECT_EQ(results[4].type, CToneCtrl::kImmediate);
  EXPECT_EQ(ToneFrames(before), (std::vector<std::string>{"off", "on 1", "off"}));
}

TEST_F(Tones, AToneResetCutsAnAsynchronousRequestWith107AndHoldsTheQueueUntilAnInsertedRequest) {
  TestConnection& buzzer = Connect(kSlotBuzzer);
  Open();
  ASSERT_EQ(engine_->SubmitTone(Request(buzzer, 2000, 0, 1, 0, 0, 1), CToneCtrl::kAsync, -1), 0);
  ASSERT_TRUE(WaitFrame(4, 6, 0));
  ASSERT_EQ(engine_->SubmitTone(Request(buzzer, 50, 0, 1, 0, 0, 2), CToneCtrl::kAsync, -1), 0);
  // The link is lost: DSR goes (read with the CTS change), and comes back.
  kbd_->sim().set_line(ps::kMsDsrOn, false);
  kbd_->sim().set_line(ps::kMsCtsOn, false);
  const auto cut = buzzer.WaitTones(1);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].output_id, 1);
  EXPECT_EQ(cut[0].result, kNoHardware);
  kbd_->sim().set_line(ps::kMsDsrOn, true);
  kbd_->sim().set_line(ps::kMsCtsOn, true);
  ASSERT_TRUE(WaitNamed("RurIvuPO_Busy_", false));
  EXPECT_TRUE(buzzer.WaitTones(1, 500).empty()) << "the queue is held";
  EXPECT_EQ(engine_->ToneQueueLength(), 1);
  ASSERT_EQ(engine_->SubmitTone(Request(buzzer, 50, 0, 1, 0, 0, 3), CToneCtrl::kAsync, 0), 0);
  const auto after = buzzer.WaitTones(2, 3000);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].output_id, 3) << "the inserted request goes first";
  EXPECT_EQ(after[1].output_id, 2);
}

TEST_F(Tones, AStopRequestEndsWhatWaitsAndCompletesWithZero) {
  TestConnection& buzzer = Connect(kSlotBuzzer);
  Open();
  ASSERT_EQ(engine_->SubmitTone(Request(buzzer, 2000, 0, 1, 0, 0, 1), CToneCtrl::kAsync, -1), 0);
  ASSERT_TRUE(WaitFrame(4, 6, 0));
  ASSERT_EQ(engine_->SubmitTone(Request(buzzer, 100, 0, 1, 0, 0, 5), CToneCtrl::kStop, -1), 0);
  const auto results = buzzer.WaitTones(2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].result, kFailure);
  EXPECT_EQ(results[1].type, CToneCtrl::kStop);
  EXPECT_EQ(results[1].result, 0);
  EXPECT_TRUE(WaitNamed("RurIvuPO_BuzzerBusy_", false));
}

class Tones128 : public Tones {
 protected:
  Tones128() : Tones(128) {}
};

TEST_F(Tones128, TheFramesOfModel128CarryPitchAndVolume) {
  TestConnection& buzzer = Connect(kSlotBuzzer);
  Open();
  const std::size_t start = FrameCount();
  auto r = Request(buzzer, 50, 0, 1);
  r->tone1_volume = 50;
  r->ComputeTimes();
  ASSERT_EQ(engine_->SubmitTone(std::move(r), CToneCtrl::kAsync, -1), 0);
  ASSERT_EQ(buzzer.WaitTones(1).size(), 1u);
  Settle();
  const auto tones = kbd_->keyboard().tones();
  ASSERT_GE(tones.size(), 2u);
  const auto& on = tones[tones.size() - 2].bytes;
  const auto& off = tones[tones.size() - 1].bytes;
  ASSERT_EQ(on.size(), 13u);
  // Volume 50: ((50 + 32) / 33) * 64 = 128; pitch 1200 / 10 = 120.
  EXPECT_EQ(Hex(on.substr(4, 8)), "06 FF 00 78 80 00 78 80");
  EXPECT_EQ(Hex(off.substr(4, 8)), "06 00 00 00 00 00 00 00");
  (void)start;
}

TEST_F(Tones128, AFullVolumeGives255) {
  TestConnection& buzzer = Connect(kSlotBuzzer);
  Open();
  ASSERT_EQ(engine_->SubmitTone(Request(buzzer, 30, 0, 1), CToneCtrl::kAsync, -1), 0);
  ASSERT_EQ(buzzer.WaitTones(1).size(), 1u);
  Settle();
  const auto tones = kbd_->keyboard().tones();
  ASSERT_GE(tones.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(tones[tones.size() - 2].bytes[8]), 255) << "((100 + 32) / 33) * 64 reaches 256";
}

}  // namespace
}  // namespace opos::tqpkbdpo::test
