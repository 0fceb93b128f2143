// Slots, connections and the device commands against the single-cable simulator: what goes on
// the line, which acknowledgement ends which wait, and the device reset.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "po/TqCadnoPO/tests/engine_test_support.h"

namespace opos::tqcadnopo::test {
namespace {

namespace ps = platform::serial;
namespace pclock = platform::clock;

const std::string kPairB = "0^pBd\r";
const std::string kPairBData = "0^`12FF345Fdb6789d\r";

class EngineSlots : public EngineBench {
 protected:
  void SetUp() override {
    cadno_.unit().set_identify_on_open(false);
    EngineBench::SetUp();
    Register(scanner_, kSlotScanner);
    Register(scale_, kSlotScale);
    Open();
  }
  // Pair B complete, pair A with a command only.
  void StorePairs() {
    engine_->SetPairCommand(0, "0^pAd\r");
    engine_->SetPairCommand(1, kPairB);
    engine_->SetPairData(1, kPairBData);
  }
  // The host lines since the last call.
  std::vector<std::string> Sent() {
    auto lines = cadno_.host_lines();
    cadno_.clear_host_lines();
    return lines;
  }

  TestConnection scanner_, scale_;
};

TEST_F(EngineSlots, ConnectionIdsCountBySlotAndAFreedEntryIsTakenAgain) {
  EXPECT_EQ(scanner_.id, 65536);
  EXPECT_EQ(scale_.id, 2 * 65536);
  TestConnection& second = NewConnection();
  TestConnection& again = NewConnection();
  Register(second, kSlotScale);
  EXPECT_EQ(second.id, 2 * 65536 + 1);
  EXPECT_EQ(engine_->ConnectionCount(), 3);
  int32_t left = 0;
  EXPECT_EQ(engine_->UnregisterConnection(scale_.id, &left), 0);
  EXPECT_EQ(left, 2);
  EXPECT_EQ(engine_->UnregisterConnection(scale_.id, &left), kFailure) << "not in use any more";
  EXPECT_EQ(left, 2);
  Register(again, kSlotScale);
  EXPECT_EQ(again.id, 2 * 65536);
  int32_t id = -1;
  EXPECT_EQ(engine_->RegisterConnection(kSlotLine, again.queue(), again.event(), again.lock(), &id), kFailure);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(engine_->RegisterConnection(3, again.queue(), again.event(), again.lock(), &id), kFailure);
}

TEST_F(EngineSlots, ClaimsExcludeNobody) {
  TestConnection& other = NewConnection();
  Register(other, kSlotScanner);
  engine_->reset_request = true;
  EXPECT_EQ(engine_->ClaimSlot(scanner_.id), 0);
  EXPECT_FALSE(engine_->reset_request) << "the first claim clears a pending reset";
  EXPECT_EQ(engine_->ClaimSlot(scanner_.id), 0);
  EXPECT_EQ(engine_->ClaimSlot(other.id), 0);
  EXPECT_EQ(engine_->ReleaseSlot(other.id), 0);
  EXPECT_EQ(engine_->ReleaseSlot(other.id), kIllegal);
  EXPECT_EQ(engine_->ClaimSlot(7 * 65536), kFailure);
}

struct CommandCase {
  const char* name;
  sim::CadnoAck ack;
  bool busy;
  bool pairs;
  int32_t connection;  // 1 scanner, 2 scale
  bool enable;
  int32_t result;
  std::vector<std::string> sent;
  bool enabled_after;
};

TEST_F(EngineSlots, EnablingAndDisablingSendWhatTheSlotAndTheUnitSay) {
  const CommandCase rows[] = {
      {"enable, acknowledged", sim::CadnoAck::Ok, false, false, 1, true, 0, {"01"}, true},
      {"enable replays pair B alone, command before data, each acknowledged",
       sim::CadnoAck::OkZero,
       false,
       true,
       1,
       true,
       0,
       {"01", "0^pBd", "0^`12FF345Fdb6789d"},
       true},
      {"001 still enables", sim::CadnoAck::Refused, false, false, 1, true, 0, {"01"}, true},
      {"001 to a pair ends the replay with 111, the flags as they were",
       sim::CadnoAck::Refused,
       false,
       true,
       1,
       true,
       kFailure,
       {"01", "0^pBd"},
       false},
      {"no acknowledgement: 112 and disabled", sim::CadnoAck::None, false, false, 1, true, kTimeout, {"01"}, false},
      {"Busy set: 0, nothing sent", sim::CadnoAck::Ok, true, true, 1, true, 0, {}, true},
      {"disabling sends the disable line only", sim::CadnoAck::Ok, false, true, 1, false, 0, {"06"}, false},
      {"the scale slot sends nothing", sim::CadnoAck::Ok, false, true, 2, true, 0, {}, true},
  };
  auto busy = psync::Event::create("RurIvuPO_Busy_" + engine_->ObjectSuffix(), true, false);
  ASSERT_TRUE(busy);
  for (const CommandCase& row : rows) {
    cadno_.unit().set_ack(row.ack);
    if (row.pairs) StorePairs();
    if (row.busy) busy->set();
    const int32_t id = row.connection == 1 ? scanner_.id : scale_.id;
    EXPECT_EQ(engine_->SetSlotEnabled(id, row.enable), row.result) << row.name;
    // What the command sent has arrived by the time its last acknowledgement came; a line that
    // went unanswered is waited for.
    if (!row.sent.empty()) {
      EXPECT_TRUE(cadno_.wait_host_lines(row.sent.size())) << row.name;
    }
    EXPECT_EQ(Sent(), row.sent) << row.name;
    busy->reset();
    // Whether the slot is enabled now shows in what reaches its connection.
    TestConnection& c = row.connection == 1 ? scanner_ : scale_;
    ASSERT_TRUE(row.connection == 1 ? cadno_.send_label("A9") : cadno_.send_line("130004"));
    EXPECT_EQ(c.Wait(1, row.enabled_after ? 5000 : 300).size(), row.enabled_after ? 1u : 0u) << row.name;
    engine_->SetPairCommand(0, "");
    engine_->SetPairCommand(1, "");
    engine_->SetPairData(1, "");
    // Back to disabled, quietly.
    busy->set();
    EXPECT_EQ(engine_->SetSlotEnabled(id, false), 0);
    busy->reset();
  }
  EXPECT_EQ(engine_->SetSlotEnabled(9 * 65536, true), kIllegal);
  EXPECT_EQ(engine_->SetSlotEnabled(scanner_.id + 5, true), kIllegal);
}

TEST_F(EngineSlots, AFailedEnableLeavesTheSlotDisabledSoItsLinesAreDropped) {
  cadno_.unit().set_ack(sim::CadnoAck::None);
  EXPECT_EQ(engine_->SetSlotEnabled(scanner_.id, true), kTimeout);
  ASSERT_EQ(engine_->SetSlotEnabled(scale_.id, true), 0);
  // The scale reply behind the label shows that the label has been read.
  ASSERT_TRUE(cadno_.send_line("A1\r130004"));
  ASSERT_EQ(scale_.Wait(1).size(), 1u);
  cadno_.unit().set_ack(sim::CadnoAck::Ok);
  EXPECT_EQ(engine_->SetSlotEnabled(scanner_.id, true), 0);
  ASSERT_TRUE(cadno_.send_label("A2"));
  const auto got = scanner_.Wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, "A2") << "A1 came while the slot was disabled";
}

TEST_F(EngineSlots, SendRawWaitsForItsAcknowledgement) {
  struct Raw {
    const char* name;
    sim::CadnoAck ack;
    std::string text;
    int32_t count;
    int32_t result;
    std::vector<std::string> sent;
  };
  const Raw rows[] = {
      {"acknowledged", sim::CadnoAck::Ok, kPairB, 6, 0, {"0^pBd"}},
      {"acknowledged with 000", sim::CadnoAck::OkZero, kPairB, 6, 0, {"0^pBd"}},
      {"refused with 001", sim::CadnoAck::Refused, kPairB, 6, kFailure, {"0^pBd"}},
      {"no acknowledgement", sim::CadnoAck::None, kPairB, 6, kTimeout, {"0^pBd"}},
      {"the first count bytes", sim::CadnoAck::Ok, "0^pCd\rXYZ", 6, 0, {"0^pCd"}},
      {"a count beyond 125 bytes is refused", sim::CadnoAck::Ok, std::string(130, '0'), 130, kIllegal, {}},
  };
  for (const Raw& row : rows) {
    cadno_.unit().set_ack(row.ack);
    EXPECT_EQ(engine_->SendRaw(scanner_.id, row.text, row.count), row.result) << row.name;
    if (!row.sent.empty()) {
      EXPECT_TRUE(cadno_.wait_host_lines(row.sent.size())) << row.name;
    }
    EXPECT_EQ(Sent(), row.sent) << row.name;
  }
  EXPECT_EQ(engine_->SendRaw(9 * 65536, kPairB, 6), kIllegal);
}

TEST_F(EngineSlots, AStaleAcknowledgementNeverEndsALaterWait) {
  cadno_.unit().set_ack(sim::CadnoAck::None);
  ASSERT_EQ(engine_->SetSlotEnabled(scale_.id, true), 0);
  // An acknowledgement nobody waits for, and a scale reply behind it that shows it was read.
  ASSERT_TRUE(cadno_.send_line("00\r130004"));
  ASSERT_EQ(scale_.Wait(1).size(), 1u);
  const uint32_t start = pclock::tick_count();
  EXPECT_EQ(engine_->SendRaw(scanner_.id, kPairB, 6), kTimeout);
  EXPECT_GE(pclock::ticks_between(start, pclock::tick_count()), CCadnoComm::kAckTimeoutMs);
}

TEST_F(EngineSlots, AnAcknowledgementBehindARoutedLineInOneReadEndsTheWaitThatHoldsTheSlotLock) {
  cadno_.unit().set_ack(sim::CadnoAck::None);
  cadno_.unit().set_identify_on_open(false);
  ASSERT_EQ(engine_->SetSlotEnabled(scale_.id, true), 0);
  std::thread answer([&] {
    if (cadno_.wait_host_line("0^pBd")) cadno_.send_line("130004\r00");
  });
  EXPECT_EQ(engine_->SendRaw(scanner_.id, kPairB, 6), 0);
  answer.join();
  EXPECT_EQ(scale_.Wait(1).size(), 1u) << "the reply is routed once the wait is over";
}

TEST_F(EngineSlots, TheIdentificationLineRunsTheResetWithReenable) {
  cadno_.unit().set_ack(sim::CadnoAck::Ok);
  ASSERT_EQ(engine_->SetSlotEnabled(scanner_.id, true), 0);
  StorePairs();
  cadno_.clear_host_lines();
  ASSERT_TRUE(cadno_.send_identification());
  // The delivery thread's part: the identification line arrives with the reset asked for.
  const auto got = scanner_.Wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, "[K8317E5-A01]");
  EXPECT_TRUE(engine_->reset_request);
  engine_->power_fail_latch = kNoHardware;
  EXPECT_EQ(engine_->ResetDevice(scanner_.id, true), 0);
  engine_->reset_request = false;
  EXPECT_TRUE(engine_->ResetComplete());
  EXPECT_EQ(engine_->power_fail_latch, 0) << "the reset line was queued";
  const auto lines = cadno_.line().units().all();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].bytes, "f");
  EXPECT_EQ(lines[1].bytes, "01");
  EXPECT_EQ(lines[2].bytes, "0^pBd");
  EXPECT_EQ(lines[3].bytes, "0^`12FF345Fdb6789d");
  EXPECT_GE(lines[1].time - lines[0].time, 550ms) << "600 ms after the reset line";
  EXPECT_TRUE(cadno_.scanner().enabled());
}

TEST_F(EngineSlots, AResetWhoseEnableIsNotAcknowledgedIsNotComplete) {
  cadno_.unit().set_ack(sim::CadnoAck::None);
  EXPECT_EQ(engine_->ResetDevice(scanner_.id, true), kTimeout);
  EXPECT_FALSE(engine_->ResetComplete());
  EXPECT_EQ(engine_->ResetDevice(scale_.id, false), 0) << "without re-enable nothing is waited for";
  EXPECT_TRUE(engine_->ResetComplete());
}

TEST_F(EngineSlots, TheStatusRequestReturnsOnceTheResetItSetsOffIsComplete) {
  engine_->SetResetComplete(false);
  auto request = std::async(std::launch::async, [&] { engine_->SendStatusRequest(scanner_.id); });
  // The unit answers "00" with its identification line; the delivery thread runs the reset.
  const auto got = scanner_.Wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, "[K8317E5-A01]");
  EXPECT_EQ(request.wait_for(0ms), std::future_status::timeout) << "it waits for the reset";
  EXPECT_EQ(engine_->ResetDevice(scanner_.id, false), 0);
  EXPECT_EQ(request.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(cadno_.host_lines(), (std::vector<std::string>{"00", "f"}));
}

class EngineSlotsFastClock : public EngineSlots {
 protected:
  EngineSlotsFastClock() : fast_(20.0, pclock::tick_count()) {}
  void SetUp() override {
    pclock::set_clock(&fast_);
    EngineSlots::SetUp();
  }
  void TearDown() override {
    EngineSlots::TearDown();
    pclock::set_clock(nullptr);
  }
  pclock::ScaledClock fast_;
};

TEST_F(EngineSlotsFastClock, TheStatusRequestGivesUpAfterItsThirtySixRounds) {
  cadno_.unit().set_identification("");  // the unit answers with an empty line: no reset comes
  engine_->SetResetComplete(false);
  const uint32_t start = pclock::tick_count();
  engine_->SendStatusRequest(scanner_.id);
  const uint32_t spent = pclock::ticks_between(start, pclock::tick_count());
  EXPECT_GE(spent, CCadnoComm::kStatusRequestMs);
  EXPECT_LT(spent, CCadnoComm::kStatusRequestMs + 5000);
}

}  // namespace
}  // namespace opos::tqcadnopo::test
