// Opening the engine on each model of keyboard: the link reset, the link-up frame, the
// configuration and the slot layout that follows; what a keyboard that is missing, silent or
// without its configuration gives; a PnP keyboard unplugged at the open; the link waits on a
// fast clock across the tick's wrap.
#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "platform/serial/port_map.h"
#include "po/TqPKbdPO/tests/engine_test_support.h"

namespace opos::tqpkbdpo::test {
namespace {

namespace pclock = platform::clock;

struct LayoutRow {
  int model;
  // Slots 1..6 present after the configuration.
  std::array<bool, 6> present;
  int reader_kind;
  int keylock_kind;
};

class OpenPerModel : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(OpenPerModel, ResetsBringsTheLinkUpAndTakesTheModelsConfiguration) {
  const LayoutRow& row = GetParam();
  sim::PosKbdSimulator kbd(UniqueVport("model"), row.model);
  ASSERT_EQ(kbd.sim().error(), 0u);
  ps::MemoryPortMap map;
  map.set("COM7", "vport:" + kbd.sim().vport_name());
  ps::set_port_map(&map);
  {
    CRKbdComm engine("COM7", "9600,N,8,1");
    ASSERT_EQ(engine.CreateSlots(), 0);
    ASSERT_EQ(engine.Open(0), 0);
    const auto frames = kbd.keyboard().frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(Hex(frames[0].bytes), "02 06 00 01 00 F7") << "the link reset, number 1";
    EXPECT_EQ(Hex(frames[1].bytes), "02 06 00 01 07 F0") << "after the link-up frame the numbers start at 1 again";
    EXPECT_EQ(engine.model_kind, row.model);
    for (int slot = 1; slot <= 6; ++slot) EXPECT_EQ(engine.SlotPresent(slot), row.present[slot - 1]) << "slot " << slot;
    EXPECT_EQ(engine.ReaderKind(), row.reader_kind);
    EXPECT_EQ(engine.KeylockKind(), row.keylock_kind);
    EXPECT_TRUE(engine.ConfigurationKnown());
    EXPECT_FALSE(engine.LayoutAssumed());
    auto not_exist = psync::Event::create("RurIvuPO_NotExist_COM7", true, false);
    EXPECT_FALSE(not_exist->wait(0).acquired());
    auto cts = psync::Event::create("RurIvuPO_CTS_COM7", true, false);
    EXPECT_TRUE(cts->wait(0).acquired());
    EXPECT_EQ(engine.Open(0), 0) << "a second open answers at once";
    EXPECT_EQ(kbd.keyboard().resets(), 1);
  }
  ps::set_port_map(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Models, OpenPerModel,
                         ::testing::Values(LayoutRow{12, {true, true, true, true, false, false}, 1, 1},
                                           LayoutRow{13, {true, false, true, true, false, false}, 3, 255},
                                           LayoutRow{16, {true, false, true, true, false, false}, 3, 255},
                                           LayoutRow{32, {true, true, true, true, false, false}, 3, 1},
                                           LayoutRow{48, {true, false, true, true, false, false}, 3, 255},
                                           LayoutRow{128, {true, true, true, true, false, false}, 128, 128}),
                         [](const ::testing::TestParamInfo<LayoutRow>& row_info) {
                           return "Model" + std::to_string(row_info.param.model);
                         });

class EngineOpen : public EngineBench {};

TEST_F(EngineOpen, TheModel128ConfigurationWithItsSubUnitMakesSlot5Present) {
  kbd_ = std::make_unique<sim::PosKbdSimulator>(UniqueVport("m128"), 128);
  map_.set("COM7", "vport:" + kbd_->sim().vport_name());
  kbd_->keyboard().set_config_length(35);
  Open();
  EXPECT_TRUE(engine_->SlotPresent(kSlotSub5));
  EXPECT_EQ(engine_->SlotKind(kSlotSub5), 128);
  EXPECT_EQ(Mapping("RurIvuPO_KeyPosition_"), 1);
}

TEST_F(EngineOpen, NoPresenceIs107AndThePortIsLetGo) {
  kbd_->sim().set_line(ps::kMsCtsOn, false);
  kbd_->sim().set_line(ps::kMsDsrOn, false);
  EXPECT_EQ(engine_->Open(0), kNoHardware);
  EXPECT_FALSE(engine_->IsOpen());
  EXPECT_EQ(FrameCount(), 0u);
  auto again = ps::open_port(port_, ps::kGenericRead | ps::kGenericWrite, 0);
  EXPECT_TRUE(again) << "the port was closed again";
}

TEST_F(EngineOpen, NoLinkAnswerIs107) {
  kbd_->keyboard().set_link_up_on_reset(false);
  EXPECT_EQ(engine_->Open(0), kNoHardware);
  EXPECT_FALSE(engine_->IsOpen());
  EXPECT_EQ(kbd_->keyboard().resets(), 1);
}

TEST_F(EngineOpen, NoConfigurationIs111) {
  kbd_->keyboard().set_config_length(40);  // a length nobody reads as a configuration
  EXPECT_EQ(engine_->Open(0), kFailure);
  EXPECT_FALSE(engine_->IsOpen());
}

// The configuration answers of a keyboard that answers every request with a 40-byte frame no one
// reads as a configuration: the answers to the requests numbered 1, 2, ... (the link starts its
// numbers at 1 again once it is up) are the rows' own.
struct RetryRow {
  const char* name;
  std::vector<bool> checks;  // per request: its answer's check byte matches
  int32_t result;
  std::size_t requests;
};

void PrintTo(const RetryRow& row, std::ostream* os) { *os << row.name; }

class ConfigurationRetries : public EngineBench, public ::testing::WithParamInterface<RetryRow> {};

TEST_P(ConfigurationRetries, AnAwaitedAnswerThatFailsItsCheckIsAskedForAgainAFewTimes) {
  const RetryRow& row = GetParam();
  kbd_->keyboard().set_config_length(40);
  for (std::size_t i = 0; i < row.checks.size(); ++i) {
    const auto number = static_cast<char>(i + 1);
    std::string data(13, '\0');
    data[0] = 13;
    data[3] = 3;
    data[4] = static_cast<char>(255);
    std::string answer = sim::kbd_frame(0, static_cast<uint8_t>(number), 0, data);
    if (!row.checks[i]) answer.back() = static_cast<char>(answer.back() + 1);
    kbd_->sim().add_response(CRKbdComm::MakeFrame(6, 0, 7).substr(0, 3) + number + '\x07', answer);
  }
  EXPECT_EQ(engine_->Open(0), row.result);
  // The link reset and the requests (the keyboard keeps a frame once it has answered it).
  ASSERT_TRUE(kbd_->wait_frames(1 + row.requests));
  std::size_t requests = 0;
  for (const auto& f : kbd_->keyboard().frames()) requests += f.slot() == 0 && f.command() == 7 ? 1 : 0;
  EXPECT_EQ(requests, row.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConfigurationRetries,
    ::testing::Values(RetryRow{"TheSecondAnswerIsTaken", {false, true}, 0, 2},
                      RetryRow{"ThreeMoreRequestsThen111", {false, false, false, false, false, false}, kFailure, 4}),
    [](const ::testing::TestParamInfo<RetryRow>& row_info) { return row_info.param.name; });

TEST_F(EngineOpen, ThePowerFailEventEndsTheWaitForPresenceAt107) {
  kbd_->sim().set_line(ps::kMsCtsOn, false);
  auto power = psync::Event::create(gen1::kPowerFailEventName, true, true);
  const uint32_t start = pclock::tick_count();
  EXPECT_EQ(engine_->Open(0), kNoHardware);
  EXPECT_LT(pclock::ticks_between(start, pclock::tick_count()), CRKbdComm::kLinkTimeoutMs);
  power->reset();
}

TEST_F(EngineOpen, APnPKeyboardAbsentAtTheOpenOpensOnItsModelsLayoutWithBusySet) {
  (void)kbd_->sim().unplug();
  engine_->pnp = true;
  engine_->model_kind = 16;
  engine_->SetEventSource("TqPKBDSO");
  EXPECT_EQ(engine_->Open(0), 0);
  EXPECT_TRUE(engine_->IsOpen());
  EXPECT_TRUE(IsSet("RurIvuPO_Busy_"));
  EXPECT_FALSE(IsSet("RurIvuPO_NotExist_"));
  EXPECT_FALSE(IsSet("RurIvuPO_CTS_"));
  EXPECT_TRUE(engine_->LayoutAssumed());
  EXPECT_TRUE(engine_->IsOffline());
  const bool layout[] = {true, false, true, true, true, false};
  for (int slot = 1; slot <= 6; ++slot) EXPECT_EQ(engine_->SlotPresent(slot), layout[slot - 1]) << slot;
  EXPECT_EQ(engine_->extension_kind, 4);
  EXPECT_EQ(engine_->ReaderKind(), 3);
}

TEST_F(EngineOpen, TheObjectsOfCom7AndCom7InLowerCaseAreOne) {
  CRKbdComm lower("com7", "9600,N,8,1");
  EXPECT_EQ(lower.ObjectSuffix(), engine_->ObjectSuffix());
  Open();
  auto lower_cts = psync::Event::open("RurIvuPO_CTS_" + lower.ObjectSuffix());
  ASSERT_TRUE(lower_cts);
  EXPECT_TRUE(lower_cts->wait(0).acquired());
}

// The link waits run on the platform clock: on a fast clock that starts just before the tick
// wraps, a keyboard that never answers the reset takes the whole link time-out (4.5 s of the
// clock), across the wrap.
TEST_F(EngineOpen, TheLinkTimeOutIsTheClocksAndOutlastsTheTicksWrap) {
  pclock::ScaledClock fast(20.0, 0xFFFFFFFFu - 1000u);
  pclock::set_clock(&fast);
  kbd_->keyboard().set_link_up_on_reset(false);
  const auto real_start = std::chrono::steady_clock::now();
  const uint32_t start = pclock::tick_count();
  EXPECT_EQ(engine_->Open(0), kNoHardware);
  const uint32_t took = pclock::ticks_between(start, pclock::tick_count());
  const auto real = std::chrono::steady_clock::now() - real_start;
  pclock::set_clock(nullptr);
  EXPECT_GE(took, CRKbdComm::kLinkTimeoutMs);
  // Bounds far from what a busy machine makes of the expected 4.8 s of the clock (a quarter of a
  // second of real time), and as far from what a wait gone wrong gives: one in real time lasts
  // 4.5 s of it (90 s of the clock), one across the wrap for ever.
  EXPECT_LT(took, 4 * CRKbdComm::kLinkTimeoutMs);
  EXPECT_LT(real, 4s) << "the fast clock ran the wait";
}

TEST(KbdTicks, ATickBelowTheLastCountsAsTwoToTheThirtyTwoLater) {
  pclock::ScaledClock near_wrap(1.0, 0xFFFFFFFFu - 5u);
  pclock::set_clock(&near_wrap);
  KbdTicks ticks;
  const uint64_t before = ticks.Now();
  pclock::sleep_ms(20);
  const uint64_t after = ticks.Now();
  pclock::set_clock(nullptr);
  EXPECT_LT(before, uint64_t{1} << 32);
  EXPECT_GE(after, uint64_t{1} << 32);
  EXPECT_GE(after - before, 20u);
}

}  // namespace
}  // namespace opos::tqpkbdpo::test
