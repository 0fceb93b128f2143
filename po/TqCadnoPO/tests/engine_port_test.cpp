// The engine's port against the single-cable simulator: opening and its CTS wait, the settings
// the line gets, the named objects, the write queue with CTS, Busy and power failures, and the
// read path from the line to a connection.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/gen1/core/device.h"
#include "po/TqCadnoPO/tests/engine_test_support.h"
#include "tests/support/child_process.h"

namespace opos::tqcadnopo::test {
namespace {

namespace ps = platform::serial;
namespace pclock = platform::clock;

class EnginePort : public EngineBench {
 protected:
  void SetUp() override {
    cadno_.unit().set_identify_on_open(false);
    EngineBench::SetUp();
  }
  // A connection registered on `slot` and enabled there, its queue empty.
  TestConnection& Enabled(int32_t slot) {
    TestConnection& c = NewConnection();
    Register(c, slot);
    EXPECT_EQ(engine_->SetSlotEnabled(c.id, true), 0);
    (void)c.Take();
    return c;
  }
  // A named event of the engine's port.
  std::unique_ptr<psync::Event> Event(const std::string& prefix) {
    return std::move(psync::Event::create(prefix + engine_->ObjectSuffix(), true, false).object);
  }
};

TEST_F(EnginePort, OpenGivesTheLineItsSettingsAndClearsNotExistOnceCtsIsSeen) {
  ASSERT_EQ(engine_->OpenPort(), 0);
  EXPECT_TRUE(engine_->PortOpen());
  EXPECT_TRUE(engine_->cts_flag);
  // The device end learns the settings and the lines over the virtual port's wire, after the
  // open has returned: what it saw last is waited for.
  ps::LineSettings s;
  bool dtr = false;
  EXPECT_TRUE(cadno_.recorder().wait_for([&](const std::vector<sim::Record>& rs) {
    bool settings_seen = false, lines_seen = false;
    for (auto it = rs.rbegin(); it != rs.rend() && !(settings_seen && lines_seen); ++it) {
      if (!settings_seen && it->kind == sim::Record::Kind::Settings) {
        s = it->settings;
        settings_seen = true;
      } else if (!lines_seen && it->kind == sim::Record::Kind::HostLines) {
        dtr = (it->lines & sim::kHostDtr) != 0;
        lines_seen = true;
      }
    }
    return settings_seen && s.byte_size == 7 && dtr;
  }));
  EXPECT_EQ(s.baud, 9600u);
  EXPECT_EQ(s.parity, ps::kEvenParity);
  EXPECT_EQ(s.byte_size, 7u);
  EXPECT_EQ(s.stop_bits, ps::kTwoStopBits);
  EXPECT_TRUE(dtr);
  EXPECT_FALSE(Event("RurIvuPO_NotExist_")->wait(0).acquired());
  EXPECT_TRUE(Event("RurIvuPO_CTS_")->wait(0).acquired());
  EXPECT_EQ(QueueCount(), 0);
  EXPECT_EQ(engine_->OpenPort(), 0) << "an open port answers 0 at once";
}

TEST_F(EnginePort, CtsKeptOffAnswers107AfterTheWaitAndClosesThePortAgain) {
  cadno_.sim().set_line(ps::kMsCtsOn, false);
  const uint32_t start = pclock::tick_count();
  EXPECT_EQ(engine_->OpenPort(), kNoHardware);
  EXPECT_GE(pclock::ticks_between(start, pclock::tick_count()), CCadnoComm::kAckTimeoutMs);
  EXPECT_FALSE(engine_->PortOpen());
  EXPECT_FALSE(cadno_.sim().line().host_open());
  auto again = ps::open_port(port_, ps::kGenericRead | ps::kGenericWrite, 0);
  EXPECT_TRUE(again) << "the port was let go";
}

TEST_F(EnginePort, ThePowerFailEventEndsTheCtsWaitAt107) {
  cadno_.sim().set_line(ps::kMsCtsOn, false);
  auto power = psync::Event::create(gen1::kPowerFailEventName, true, true);
  ASSERT_TRUE(power);
  const uint32_t start = pclock::tick_count();
  EXPECT_EQ(engine_->OpenPort(), kNoHardware);
  EXPECT_LT(pclock::ticks_between(start, pclock::tick_count()), CCadnoComm::kAckTimeoutMs);
  power->reset();
}

TEST_F(EnginePort, APortThatCannotBeOpenedIs111) {
  auto held = ps::open_port(port_, ps::kGenericRead | ps::kGenericWrite, 0);
  ASSERT_TRUE(held);
  EXPECT_EQ(engine_->OpenPort(), kFailure);
  EXPECT_FALSE(engine_->PortOpen());
}

TEST_F(EnginePort, RecordsOutsideTwoTo125BytesAreRefusedAtOnce) {
  Open();
  EXPECT_EQ(engine_->QueueWrite(kSlotScale * 65536, "1"), kIllegal);
  EXPECT_EQ(engine_->QueueWrite(kSlotScale * 65536, std::string(126, '1')), kIllegal);
  EXPECT_EQ(engine_->QueueWrite(3 * 65536, "13\r"), kIllegal) << "no slot 3";
  EXPECT_EQ(engine_->QueueLength(), 0);
  EXPECT_EQ(engine_->QueueWrite(kSlotScale * 65536, "1\r"), 0);
  EXPECT_EQ(engine_->QueueWrite(kSlotScale * 65536, std::string(124, 'B') + "\r"), 0);
  EXPECT_TRUE(cadno_.wait_host_line(std::string(124, 'B')));
  EXPECT_EQ(cadno_.host_lines(), (std::vector<std::string>{"1", std::string(124, 'B')}));
}

TEST_F(EnginePort, CtsOffHoldsARecordUntilCtsReturns) {
  Open();
  TestConnection& scale = NewConnection();
  Register(scale, kSlotScale);
  ASSERT_EQ(engine_->SetSlotEnabled(scale.id, true), 0);
  cadno_.sim().set_line(ps::kMsCtsOn, false);
  ASSERT_TRUE(WaitNamed("RurIvuPO_CTS_" + engine_->ObjectSuffix(), false));
  EXPECT_TRUE(scale.Woken()) << "the lost line wakes the first enabled connection";
  EXPECT_FALSE(engine_->cts_flag);
  // Set once the connections have been woken: waited for, as another process would.
  EXPECT_TRUE(WaitNamed("RurIvuPO_NotExist_" + engine_->ObjectSuffix(), true));
  ASSERT_EQ(engine_->QueueWrite(scale.id, "13\r"), 0);
  EXPECT_EQ(QueueCount(), 1);
  EXPECT_FALSE(cadno_.wait_host_line("13", 200ms)) << "held while CTS is off";
  cadno_.sim().set_line(ps::kMsCtsOn, true);
  EXPECT_TRUE(cadno_.wait_host_line("13"));
  EXPECT_TRUE(engine_->cts_flag);
  EXPECT_TRUE(WaitNamed("RurIvuPO_NotExist_" + engine_->ObjectSuffix(), false));
  ASSERT_TRUE(scale.Wait(1).size() == 1) << "the scale's reply to the record";
}

TEST_F(EnginePort, BusyHoldsRecordsUntilAnotherProcessClearsIt) {
  Open();
  auto busy = Event("RurIvuPO_Busy_");
  busy->set();
  ASSERT_EQ(engine_->QueueWrite(kSlotScale * 65536, "11\r"), 0);
  EXPECT_FALSE(cadno_.wait_host_line("11", 200ms));
  EXPECT_EQ(QueueCount(), 1);
  busy->reset();
  EXPECT_TRUE(cadno_.wait_host_line("11"));
}

OPOS_CHILD_ROLE(read_queue_count) {
  auto m = psync::SharedMemory::open("RurIvuPO_QueueCount_" + args.at(0), psync::SharedMemory::View::ReadOnly);
  return m ? *reinterpret_cast<const int32_t*>(m->data()) : 99;
}

TEST_F(EnginePort, APowerFailureEmptiesTheQueueAndItsEndPurgesThePort) {
  Open();
  auto busy = Event("RurIvuPO_Busy_");
  busy->set();
  for (const char* r : {"11\r", "13\r", "1Z\r"}) ASSERT_EQ(engine_->QueueWrite(kSlotScale * 65536, r), 0);
  EXPECT_EQ(QueueCount(), 3);
  opos::test::Child reader = opos::test::Child::spawn("read_queue_count", {engine_->ObjectSuffix()});
  EXPECT_EQ(reader.wait(), 3) << "another process reads the same count";

  // The I/O thread is held once it has emptied the queue: nobody has been told of the failure
  // yet, and what "not exist" will announce is already so.
  std::shared_ptr<psync::Event> emptied = std::move(psync::Event::create("", true, false).object);
  std::shared_ptr<psync::Event> go_on = std::move(psync::Event::create("", true, false).object);
  ASSERT_TRUE(emptied && go_on);
  engine_->SetStepHook([emptied, go_on](CCadnoComm::Step step) {
    if (step != CCadnoComm::Step::kPowerFailEmptied) return;
    emptied->set();
    (void)go_on->wait(psync::kInfinite);
  });
  auto not_exist = Event("RurIvuPO_NotExist_");
  auto power = psync::Event::create(gen1::kPowerFailEventName, true, false);
  ASSERT_TRUE(power);
  power->set();
  const bool held = emptied->wait(5000).acquired();
  EXPECT_TRUE(held) << "the power failure was not taken";
  if (held) {
    EXPECT_FALSE(not_exist->wait(0).acquired()) << "announced before the queue was emptied";
    EXPECT_EQ(QueueCount(), 0);
    EXPECT_EQ(engine_->QueueLength(), 0);
  }
  go_on->set();
  EXPECT_TRUE(WaitNamed("RurIvuPO_NotExist_" + engine_->ObjectSuffix(), true));
  engine_->SetStepHook(nullptr);
  EXPECT_EQ(QueueCount(), 0);
  EXPECT_EQ(engine_->QueueLength(), 0);
  EXPECT_EQ(engine_->power_fail_latch, kNoHardware);
  EXPECT_EQ(engine_->IsPowerFailed(), kNoHardware);
  EXPECT_EQ(engine_->WaitCtsReady(), 0);

  power->reset();
  EXPECT_TRUE(WaitNamed("RurIvuPO_NotExist_" + engine_->ObjectSuffix(), false));
  EXPECT_EQ(engine_->power_fail_latch, kNoHardware) << "the latch stays until the recovery";
  EXPECT_EQ(engine_->WaitCtsReady(), 1);
  busy->reset();
  ASSERT_EQ(engine_->QueueWrite(kSlotScale * 65536, "3z2\r"), 0);
  EXPECT_TRUE(cadno_.wait_host_line("3z2"));
  EXPECT_EQ(cadno_.host_lines(), (std::vector<std::string>{"3z2"})) << "nothing of the dropped records went out";
}

TEST_F(EnginePort, ALabelFromTheLineReachesTheEnabledScannerConnectionsInPieces) {
  Open();
  TestConnection& a = Enabled(kSlotScanner);
  TestConnection& b = Enabled(kSlotScanner);
  cadno_.sim().split_answers(4, 30);
  ASSERT_TRUE(cadno_.send_label("A012345678905"));
  for (TestConnection* c : {&a, &b}) {
    const auto got = c->Wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, "A012345678905");
    EXPECT_EQ(got[0].label_type, 101);
  }
  cadno_.sim().split_answers(0, 0);
  ASSERT_TRUE(cadno_.send_label("rm03ABC\rA1"));
  EXPECT_EQ(a.Wait(1).size(), 1u);
  EXPECT_EQ(engine_->RemoteReply(3), "rm03ABC");
  auto remote = psync::Event::open("TqCadno Remote Message Event");
  ASSERT_TRUE(remote);
  EXPECT_TRUE(remote->wait(0).acquired());
}

// Bursts that one read (124 bytes) cannot take, each ended by a good label line and then
// silence: no byte comes after the label that could raise another line event, so the label is
// routed only when each event has the input queue read empty.
struct BurstRow {
  const char* name;
  std::string burst;  // straight onto the line in one piece, ahead of the label
};
std::string NoiseLines(std::size_t count, std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += std::string(line) + "\r";
  return out;
}

// Control bytes and bytes above 0x7F, without a CR: one line of no kind, that reaches nobody.
std::string BinaryNoise(std::size_t length) {
  std::string out;
  uint32_t x = 12345;
  for (std::size_t i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    const auto byte = static_cast<uint8_t>((x >> 16) & 0x9F);
    out += static_cast<char>(byte == '\r' ? 0x0E : byte);
  }
  return out + "\r";
}

TEST_F(EnginePort, ALabelBehindABurstIsReadWithoutAnotherByte) {
  const BurstRow rows[] = {
      {"one read and one byte", NoiseLines(1, "B" + std::string(123, 'x'))},
      {"two reads and more", NoiseLines(1, "B" + std::string(260, 'x'))},
      {"many short lines", NoiseLines(100, "B12")},
      {"a line past the receive buffer", NoiseLines(1, "B" + std::string(700, 'x'))},
      {"binary noise", BinaryNoise(450)},
      {"acknowledgements and remote replies", NoiseLines(40, "00") + NoiseLines(40, "rm05NOISE")},
  };
  Open();
  TestConnection& scanner = Enabled(kSlotScanner);
  int n = 0;
  for (const BurstRow& row : rows) {
    const std::string label = "A" + std::to_string(1000000 + ++n);
    ASSERT_GT(row.burst.size() + label.size() + 1, std::size_t{CCadnoComm::kMaxRead}) << row.name;
    ASSERT_TRUE(cadno_.line().send_raw(row.burst + label + "\r")) << row.name;
    std::vector<std::string> labels;
    for (const CadnoMessage& m : scanner.Wait(1)) labels.push_back(m.bytes);
    EXPECT_EQ(labels, std::vector<std::string>{label}) << row.name;
  }
}

// The scanner's connection reports first and puts the engine's CTS flag back (its delivery
// thread does so at once); the scale's report, taken after that, still says CTS was off.
TEST_F(EnginePort, EachConnectionReportsTheLossWithCtsAsItWasWhenTheLineWent) {
  Open();
  TestConnection& scanner = Enabled(kSlotScanner);
  TestConnection& scale = Enabled(kSlotScale);
  cadno_.sim().set_line(ps::kMsCtsOn, false);
  ASSERT_TRUE(scanner.Woken());
  ASSERT_TRUE(scale.Woken());
  bool cts = true;
  ASSERT_TRUE(engine_->TakeLineLoss(scanner.id, &cts));
  EXPECT_FALSE(cts);
  EXPECT_TRUE(engine_->cts_flag) << "put back by the report";
  cts = true;
  ASSERT_TRUE(engine_->TakeLineLoss(scale.id, &cts)) << "the scale has a report of its own";
  EXPECT_FALSE(cts) << "CTS was off when the line went";
  EXPECT_FALSE(engine_->TakeLineLoss(scale.id)) << "one report per loss";
}

TEST_F(EnginePort, AnUnpluggedLineIsALostLine) {
  Open();
  TestConnection& scanner = Enabled(kSlotScanner);
  cadno_.sim().unplug();
  EXPECT_TRUE(scanner.Woken());
  EXPECT_TRUE(WaitNamed("RurIvuPO_NotExist_" + engine_->ObjectSuffix(), true));
  EXPECT_FALSE(engine_->cts_flag);
}

TEST_F(EnginePort, ClosingWithoutConnectionsLetsThePortGo) {
  Open();
  TestConnection& scale = NewConnection();
  Register(scale, kSlotScale);
  EXPECT_EQ(engine_->ClosePort(), 0);
  EXPECT_TRUE(engine_->PortOpen()) << "a connection remains";
  int32_t left = -1;
  ASSERT_EQ(engine_->UnregisterConnection(scale.id, &left), 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(engine_->ClosePort(), 0);
  EXPECT_FALSE(engine_->PortOpen());
  EXPECT_TRUE(cadno_.recorder().wait_for([](const std::vector<sim::Record>& rs) {
    return !rs.empty() && rs.back().kind == sim::Record::Kind::HostClose;
  }));
}

class EnginePortIdentifying : public EngineBench {};

TEST_F(EnginePortIdentifying, TheIdentificationSentAsThePortOpensIsReadAtOnce) {
  TestConnection& scanner = NewConnection();
  Register(scanner, kSlotScanner);
  ASSERT_EQ(engine_->OpenPort(), 0);
  const auto got = scanner.Wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, "[K8317E5-A01]");
  EXPECT_TRUE(engine_->reset_request);
  EXPECT_TRUE(engine_->cts_flag) << "CTS was seen before the first line was routed";
  EXPECT_FALSE(engine_->TakePortLoss(scanner.id));
}

class EnginePortTen : public EngineBench {
 protected:
  EnginePortTen() : EngineBench("\\\\.\\com10") {}
};

TEST_F(EnginePortTen, ObjectNamesUseThePortWithSlashesAndUpperCase) {
  EXPECT_EQ(engine_->ObjectSuffix(), "//./COM10");
  ASSERT_EQ(engine_->OpenPort(), 0);
  for (const char* prefix : {"RurIvuPO_NotExist_", "RurIvuPO_Busy_", "RurIvuPO_CTS_"})
    EXPECT_TRUE(psync::Event::open(std::string(prefix) + "//./COM10")) << prefix;
  for (const char* prefix : {"RurIvuPO_KeyPosition_", "RurIvuPO_QueueCount_"})
    EXPECT_TRUE(psync::SharedMemory::open(std::string(prefix) + "//./COM10", psync::SharedMemory::View::ReadOnly))
        << prefix;
  auto key = psync::SharedMemory::open("RurIvuPO_KeyPosition_//./COM10", psync::SharedMemory::View::ReadOnly);
  ASSERT_TRUE(key);
  EXPECT_EQ(*reinterpret_cast<const int32_t*>(key->data()), 0);
}

}  // namespace
}  // namespace opos::tqcadnopo::test
