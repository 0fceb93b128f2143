// A tone connection (kind 4) through the program's SOIF, against the keyboard simulator: the tone
// properties, Sound and SoundImmediate, GetOutputResult with the Buzzer event, SOErrorResponse and
// ClearOutput, and Sound on a connection of another kind.
#include <gtest/gtest.h>

#include <thread>

#include "po/TqPKbdPO/tests/program_test_support.h"

namespace opos::tqpkbdpo::test {
namespace {

struct Output {
  int32_t type = -1, result = -1, extended = -1, id = -1, tag = -1, rc = -1;
};

class ToneConnection : public KbdProgram {
 protected:
  void SetUp() override {
    KbdProgram::SetUp();
    Install("ToneIndicator", "KbdTone");
    ASSERT_EQ(tone_.Open(u"ToneIndicator", u"KbdTone", kTone), 0);
    buzzer_ = std::move(
        psync::Event::open("RurIvuPO_Buzzer_COM7_" + std::to_string(tone_.driver.GetPropertyNumber(106))).object);
    ASSERT_TRUE(buzzer_) << "the connection's Buzzer event";
  }
  int32_t Set(int32_t index, int32_t value) { return tone_.driver.SetPropertyNumber(index, value); }
  int32_t Get(int32_t index) { return tone_.driver.GetPropertyNumber(index); }
  Output Result() {
    Output o;
    o.rc = tone_.driver.GetOutputResult(&o.type, &o.result, &o.extended, &o.id, &o.tag);
    return o;
  }
  // Waits for the Buzzer event: a result is there.
  bool Finished(uint32_t ms = 5000) { return buzzer_->wait(ms).acquired(); }
  void Tone1(int32_t ms) {
    ASSERT_EQ(Set(14002, 1200), 0);
    ASSERT_EQ(Set(14004, ms), 0);
  }

  Connection tone_;
  std::unique_ptr<psync::Event> buzzer_;
};

TEST_F(ToneConnection, PitchesAreQuantisedAndVolumesClamped) {
  const std::pair<int32_t, int32_t> pitches[] = {{1000, 1200}, {899, 600}, {0, 0}, {5000, 2400}, {-3, 0}, {1800, 2400}};
  for (auto [set, read] : pitches) {
    EXPECT_EQ(Set(14002, set), 0);
    EXPECT_EQ(Get(14002), read) << set;
    EXPECT_EQ(Set(14005, set), 0);
    EXPECT_EQ(Get(14005), read) << set;
  }
  EXPECT_EQ(Set(14003, 150), 0);
  EXPECT_EQ(Get(14003), 100);
  EXPECT_EQ(Set(14006, -5), 0);
  EXPECT_EQ(Get(14006), 0);
  EXPECT_EQ(Set(14008, -1), 0);
  EXPECT_EQ(Get(14008), 0);
}

TEST_F(ToneConnection, SoundsArgumentsAndTonesThatCannotSoundAre106) {
  Tone1(100);
  EXPECT_EQ(tone_.driver.Sound(-1, 0, 1, 1), 106) << "endless needs AsyncMode";
  EXPECT_EQ(tone_.driver.Sound(1, -1, 1, 1), 106);
  EXPECT_EQ(tone_.driver.Sound(-2, 0, 1, 1), 106);
  ASSERT_EQ(Set(14004, 0), 0);
  EXPECT_EQ(tone_.driver.Sound(1, 0, 1, 1), 106) << "both durations 0";
  ASSERT_EQ(Set(14004, 100), 0);
  ASSERT_EQ(Set(14003, 0), 0);
  EXPECT_EQ(tone_.driver.Sound(1, 0, 1, 1), 106) << "only a silent tone";
}

TEST_F(ToneConnection, AnEndlessAsynchronousSoundPlaysUntilClearOutput) {
  Tone1(40);
  ASSERT_EQ(Set(14001, 1), 0);
  ASSERT_EQ(tone_.driver.Sound(-1, 20, 7, 8), 0);
  ASSERT_EQ(Ask("wait-host open 0"), "host open");
  std::this_thread::sleep_for(400ms);  // cycles go by on the keyboard
  ASSERT_EQ(tone_.driver.ClearOutput(), 0);
  int ons = 0;
  for (const std::string& f : Frames()) ons += f.rfind("02 08 04", 0) == 0 && f.substr(12, 2) == "06";
  EXPECT_GE(ons, 3) << "more than one cycle";
}

TEST_F(ToneConnection, GetOutputResultWithNothingIs199AndTheBuzzerEventFollowsTheList) {
  Output none = Result();
  EXPECT_EQ(none.rc, 199);
  EXPECT_EQ(none.type, 0);
  EXPECT_EQ(none.result, 0);
  EXPECT_EQ(none.extended, 0);
  EXPECT_EQ(none.id, 0);
  EXPECT_EQ(none.tag, 0);
  Tone1(30);
  ASSERT_EQ(tone_.driver.Sound(1, 0, 11, 21), 0);
  ASSERT_EQ(tone_.driver.Sound(1, 0, 12, 22), 0);
  ASSERT_TRUE(Finished());
  for (int i = 0; i < 100 && Frames().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  // Both results in the list: the event stays set until the last is taken.
  std::this_thread::sleep_for(200ms);
  Output first = Result();
  EXPECT_EQ(first.rc, 0);
  EXPECT_EQ(first.type, 2) << "synchronous";
  EXPECT_EQ(first.id, 11);
  EXPECT_EQ(first.tag, 21);
  EXPECT_TRUE(buzzer_->wait(0).acquired());
  Output second = Result();
  EXPECT_EQ(second.id, 12);
  EXPECT_FALSE(buzzer_->wait(0).acquired()) << "reset after the last";
}

TEST_F(ToneConnection, SoundImmediatePlaysOneCycleOfType8) {
  Tone1(40);
  ASSERT_EQ(tone_.driver.SoundImmediate(33), 0);
  ASSERT_TRUE(Finished());
  Output o = Result();
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.type, 8);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.tag, 33);
  int ons = 0;
  for (const std::string& f : Frames()) ons += f.rfind("02 08 04", 0) == 0 && f.substr(12, 2) == "06";
  EXPECT_EQ(ons, 1);
}

TEST_F(ToneConnection, AFailedAsynchronousResultWaitsForSOErrorResponseAndClearDropsIt) {
  Tone1(3000);
  ASSERT_EQ(Set(14001, 1), 0);
  ASSERT_EQ(tone_.driver.Sound(1, 0, 5, 6), 0);
  ASSERT_EQ(Ask("wait-host open 0"), "host open");
  std::this_thread::sleep_for(150ms);  // it plays
  // The link is lost while it plays: 107.
  Sim("dsr off");
  Sim("cts off");
  ASSERT_TRUE(Finished());
  Output failed = Result();
  EXPECT_EQ(failed.result, 107);
  EXPECT_EQ(failed.id, 5);
  Sim("dsr on");
  Sim("cts on");
  EXPECT_EQ(tone_.driver.SOErrorResponse(12, 0), 0) << "clear: the failed request goes";
  // What comes back now is the clear's own stop request, never the failed one.
  std::this_thread::sleep_for(200ms);
  for (Output o = Result(); o.rc == 0; o = Result()) {
    EXPECT_NE(o.id, 5);
    EXPECT_EQ(o.type, 1);
  }
  EXPECT_EQ(tone_.driver.SOErrorResponse(11, 0), 0) << "nothing waits for an answer";
}

TEST_F(ToneConnection, SoundOnAConnectionOfAnotherKindIs106) {
  Install("POSKeyboard", "KbdKeys");
  Connection keys;
  ASSERT_EQ(keys.Open(u"POSKeyboard", u"KbdKeys", kKeys), 0);
  EXPECT_EQ(keys.driver.Sound(1, 0, 0, 0), 106);
  EXPECT_EQ(keys.driver.SoundImmediate(0), 106);
}

}  // namespace
}  // namespace opos::tqpkbdpo::test
