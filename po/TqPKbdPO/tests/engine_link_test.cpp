// The link's life: sequence numbers and failed writes, partial frames and the I/O wait, DSR and
// CTS going and coming back, the power-fail event of another process, and the port layer's event
// source.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "platform/eventlog/eventlog.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "po/TqPKbdPO/tests/engine_test_support.h"
#include "tests/support/child_process.h"

namespace opos::tqpkbdpo::test {
namespace {

namespace pclock = platform::clock;

OPOS_CHILD_ROLE(kbd_power_fail) {
  auto power = psync::Event::create(gen1::kPowerFailEventName, true, false);
  if (!power) return 1;
  if (args.at(0) == "set")
    power->set();
  else
    power->reset();
  return 0;
}

class Link : public EngineBench {
 protected:
  Link() : EngineBench(13) {}
  void Enable(TestConnection& c) {
    const std::size_t before = FrameCount();
    ASSERT_EQ(engine_->SetEnabled(c.id, true), 0);
    ASSERT_TRUE(kbd_->wait_frames(before + 1));
  }
  std::string Ping() { return CRKbdComm::MakeFrame(6, 1, 0); }

  std::optional<pclock::ScaledClock> slow_;
};

TEST_F(Link, SequenceNumbersGo254_255_1AndAFailedWriteGivesItsNumberBack) {
  Open();
  std::size_t start = FrameCount();
  while (engine_->NextSequence() != 254) {
    std::string f = Ping();
    ASSERT_EQ(engine_->SendFrame(f, 6), 0);
    ++start;
  }
  ASSERT_TRUE(kbd_->wait_frames(start));
  for (int i = 0; i < 2; ++i) {
    std::string f = Ping();
    ASSERT_EQ(engine_->SendFrame(f, 6), 0);
  }
  // CTS held off: the write cannot go out within its time-out and fails.
  kbd_->sim().set_line(ps::kMsCtsOn, false);
  ASSERT_TRUE(WaitNamed("RurIvuPO_CTS_", false));
  std::string held = Ping();
  EXPECT_NE(engine_->SendFrame(held, 6), 0);
  EXPECT_EQ(engine_->NextSequence(), 1) << "255 went out, so 1 is next even after the failure";
  kbd_->sim().set_line(ps::kMsCtsOn, true);
  std::string again = Ping();
  ASSERT_EQ(engine_->SendFrame(again, 6), 0);
  ASSERT_TRUE(kbd_->wait_frames(start + 3));
  std::vector<int> numbers;
  for (const auto& f : kbd_->keyboard().frames()) numbers.push_back(f.sequence());
  numbers.erase(numbers.begin(), numbers.begin() + static_cast<long>(start));
  EXPECT_EQ(numbers, (std::vector<int>{254, 255, 1}));
}

TEST_F(Link, AFailedNumber255IsSentAgainAs255) {
  Open();
  std::size_t start = FrameCount();
  while (engine_->NextSequence() != 255) {
    std::string f = Ping();
    ASSERT_EQ(engine_->SendFrame(f, 6), 0);
    ++start;
  }
  ASSERT_TRUE(kbd_->wait_frames(start));
  kbd_->sim().set_line(ps::kMsCtsOn, false);
  ASSERT_TRUE(WaitNamed("RurIvuPO_CTS_", false));
  std::string held = Ping();
  EXPECT_NE(engine_->SendFrame(held, 6), 0);
  EXPECT_EQ(engine_->NextSequence(), 255);
  kbd_->sim().set_line(ps::kMsCtsOn, true);
  std::string again = Ping();
  ASSERT_EQ(engine_->SendFrame(again, 6), 0);
  auto sent = WaitFrame(1, 0, start);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->sequence(), 255);
  uint64_t errors = 0;
  bool wrap = false;
  engine_->GetErrorCounter(1, &errors, &wrap);
  EXPECT_EQ(errors, 1u) << "the failed write counts on its slot";
}

TEST_F(Link, APartialFrameIsDroppedAfterTheIoWait) {
  TestConnection& keys = Connect(kSlotKeys);
  Open();
  Enable(keys);
  const std::string key = sim::kbd_frame(1, 0, 0, "\x01\x02\x00");
  ASSERT_TRUE(kbd_->send_raw(sim::kbd_frame(1, 0, 0, std::string(20, '\x05')).substr(0, 4)));
  for (int i = 0; i < 300 && engine_->Buffered() == 0; ++i) platform::thread::sleep_ms(1);
  ASSERT_EQ(engine_->Buffered(), 4u);
  // The I/O wait (350 ms of the engine's clock) passes, and the bytes go.
  for (int i = 0; i < 500 && engine_->Buffered() != 0; ++i) platform::thread::sleep_ms(1);
  EXPECT_EQ(engine_->Buffered(), 0u);
  ASSERT_TRUE(kbd_->send_raw(key));
  const auto got = keys.Wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], key);
}

// The inter-command delay keeps two frames apart at the keyboard, but what the keyboard sends
// meanwhile is taken at once, not after the delay.
TEST_F(Link, AKeyThatComesWhileAWriteWaitsForTheInterCommandDelayIsTakenAtOnce) {
  TestConnection& keys = Connect(kSlotKeys);
  ASSERT_EQ(engine_->Open(30), 0);
  Enable(keys);
  // The link settles (the open's restored settings go out too), and the delay after its last
  // frame passes.
  while (!Quiet(FrameCount()) || engine_->QueueLength() > 0) {
  }
  const std::size_t settled = FrameCount();
  // The engine's clock now runs a thousand times slower than real time: the 30 ms between two
  // frames last 30 s.
  // (The engine's threads may still read the slow clock after the test has put the fast one
  // back: it lives as long as the fixture.)
  pclock::set_clock(&slow_.emplace(0.001, pclock::tick_count() + 2));
  struct FastAgain {
    pclock::Clock* fast;
    ~FastAgain() { pclock::set_clock(fast); }
  } fast_again{&fast_};
  // A request whose reply comes to this connection, then a frame that must wait for the delay.
  engine_->requester_slot = kSlotKeys;
  engine_->requester_connection = ConnectionIndex(keys.id);
  ASSERT_EQ(engine_->Write(keys.id, CRKbdComm::MakeFrame(6, 0, 11)), 0);
  ASSERT_EQ(engine_->Write(keys.id, Ping()), 0);
  // The reply is in (5 s of real time, 5 ms of the engine's clock): nothing else is on the line.
  ASSERT_EQ(keys.Wait(1).size(), 1u) << "the request's reply";
  ASSERT_TRUE(kbd_->wait_frames(settled + 1));
  const std::string key = sim::kbd_frame(1, 0, 0, std::string("\x01\x02\x00", 3));
  ASSERT_TRUE(kbd_->send_raw(key));
  EXPECT_EQ(keys.Wait(1), std::vector<std::string>{key}) << "the key does not wait for the delay";
  EXPECT_EQ(FrameCount(), settled + 1) << "the second frame waits for it";
}

TEST_F(Link, DsrDroppedDropsTheQueueAndSetsBusyAndDsrBackSendsThePendingSettingsWithTheKeyClick) {
  TestConnection& keys = Connect(kSlotKeys);
  TestConnection& card = Connect(kSlotReader);
  Open();
  Enable(keys);
  Enable(card);
  // The key click on has reached the keyboard (the link's start sent it off): no frame is on
  // its way when CTS goes.
  const std::size_t clicked = FrameCount();
  ASSERT_EQ(engine_->SetKeyClick(true, 1200), 0);
  ASSERT_TRUE(WaitFrame(4, 7, clicked));
  // CTS off holds the writes in the queue; DSR off then drops them.
  kbd_->sim().set_line(ps::kMsCtsOn, false);
  ASSERT_TRUE(WaitNamed("RurIvuPO_CTS_", false));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(engine_->Write(keys.id, Ping()), 0);
  EXPECT_GE(Mapping("RurIvuPO_QueueCount_"), 3) << "with any frame that was on its way";
  // DSR is read with each CTS change.
  kbd_->sim().set_line(ps::kMsDsrOn, false);
  kbd_->sim().set_line(ps::kMsCtsOn, true);
  ASSERT_TRUE(WaitNamed("RurIvuPO_Busy_", true));
  EXPECT_EQ(Mapping("RurIvuPO_QueueCount_"), 0);
  EXPECT_EQ(engine_->QueueLength(), 0);
  EXPECT_TRUE(engine_->IsLinkDown());
  // While it is away the settings are kept.
  EXPECT_EQ(engine_->SetTracksToRead(0x03), 0);
  EXPECT_EQ(engine_->SetKeyClick(true, 2400), 0);
  EXPECT_NE(engine_->Pending() & kPendKeyClick, 0u);
  const std::size_t before = FrameCount();
  kbd_->sim().set_line(ps::kMsDsrOn, true);
  kbd_->sim().set_line(ps::kMsCtsOn, false);
  kbd_->sim().set_line(ps::kMsCtsOn, true);
  ASSERT_TRUE(WaitFrame(0, 0, before)) << "the link starts again from its reset";
  auto click = WaitFrame(4, 7, before);
  ASSERT_TRUE(click) << "the key click goes out with the rest";
  EXPECT_EQ(Hex(click->bytes.substr(0, 7)), "02 08 04 " + Hex(click->bytes.substr(3, 1)) + " 07 01 02");
  auto tracks = WaitFrame(3, 1, before);
  ASSERT_TRUE(tracks);
  EXPECT_EQ(static_cast<uint8_t>(tracks->bytes[6]), 0x03);
  EXPECT_TRUE(WaitFrame(1, 1, before));
  EXPECT_FALSE(IsSet("RurIvuPO_Busy_"));
  // A setting is no longer pending once its frame is queued, before the keyboard sees it.
  EXPECT_EQ(engine_->Pending() & (kPendKeyClick | kPendTracks | kPendKeysEnable | kPendReaderEnable), 0u);
}

TEST_F(Link, ThePowerFailEventOfAnotherProcessSetsNotExistAndDropsTheQueueAndItsEndRestores) {
  TestConnection& keys = Connect(kSlotKeys);
  Open();
  Enable(keys);
  kbd_->sim().set_line(ps::kMsCtsOn, false);
  ASSERT_TRUE(WaitNamed("RurIvuPO_CTS_", false));
  for (int i = 0; i < 2; ++i) ASSERT_EQ(engine_->Write(keys.id, Ping()), 0);
  ASSERT_EQ(opos::test::Child::spawn("kbd_power_fail", {"set"}).wait(), 0);
  ASSERT_TRUE(WaitNamed("RurIvuPO_NotExist_", true));
  EXPECT_EQ(Mapping("RurIvuPO_QueueCount_"), 0);
  EXPECT_EQ(engine_->IsPowerFail(), kNoHardware);
  EXPECT_FALSE(engine_->IsLinkReady());
  EXPECT_TRUE(engine_->IsOffline());
  kbd_->sim().set_line(ps::kMsCtsOn, true);
  const std::size_t before = FrameCount();
  ASSERT_EQ(opos::test::Child::spawn("kbd_power_fail", {"reset"}).wait(), 0);
  ASSERT_TRUE(WaitFrame(0, 0, before)) << "the link reset";
  ASSERT_TRUE(WaitNamed("RurIvuPO_NotExist_", false));
  EXPECT_TRUE(WaitFrame(1, 1, before)) << "the keys are enabled again";
  EXPECT_EQ(engine_->IsPowerFail(), 0);
  for (const auto& f : kbd_->keyboard().frames())
    EXPECT_FALSE(f.slot() == 1 && f.command() == 0) << "no dropped write went out";
}

// Each arrival starts a new comm-event wait on the I/O thread; the comm events after it (the
// link-up frame, the key) must find the wait's event word still there.
TEST_F(Link, AUsbKeyboardReplugedFiveTimesComesBackEachTimeWithItsKeys) {
  // The port watch names the port that comes and goes from the machine's port table.
  platform::registry::TempRegistry registry;
  auto ports = platform::registry::local_machine().create("SOFTWARE\\OPOS\\Platform\\SerialPorts",
                                                          platform::registry::kKeyAllAccess);
  ASSERT_TRUE(ports);
  ASSERT_EQ(ports.key.set_string(port_, "vport:" + kbd_->sim().vport_name()), 0u);
  TestConnection& keys = Connect(kSlotKeys);
  engine_->pnp = true;
  Open();
  Enable(keys);
  for (int replug = 1; replug <= 5; ++replug) {
    SCOPED_TRACE("replug " + std::to_string(replug));
    ASSERT_EQ(kbd_->sim().unplug(), 0u);
    ASSERT_TRUE(WaitNamed("RurIvuPO_Busy_", true)) << "the removal takes the keyboard off-line";
    const std::size_t before = FrameCount();
    ASSERT_EQ(kbd_->sim().replug(), 0u);
    ASSERT_TRUE(WaitFrame(0, 0, before)) << "the arrival starts the link again from its reset";
    ASSERT_TRUE(WaitFrame(1, 1, before)) << "and enables the keys again";
    ASSERT_TRUE(WaitNamed("RurIvuPO_Busy_", false));
    const std::string key = sim::kbd_frame(1, 0, 0, std::string("\x01\x02\x00", 3));
    ASSERT_TRUE(kbd_->send_raw(key));
    const auto got = keys.Wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], key);
  }
}

TEST_F(Link, ThePortLayersReportsUseTheServiceObjectLibrarysTexts) {
  platform::registry::TempRegistry registry;
  const std::string log = registry.folder() + "/events.log";
  setenv("OPOS_EVENTLOG", log.c_str(), 1);
  static const platform::eventlog::Message table[] = {
      {0x400003EA, "%1 of %2 could not be opened.", ""},
  };
  platform::eventlog::MessageTableRegistration library("TqPKbdSO", table);
  (void)kbd_->sim().unplug();
  engine_->pnp = true;
  engine_->model_kind = 32;
  engine_->SetEventSource("TqPKBDSO");
  engine_->SetDescription("Compact POSKeyboard");
  EXPECT_EQ(engine_->Open(0), 0);
  const auto contents = platform::eventlog::read_log(log);
  unsetenv("OPOS_EVENTLOG");
  ASSERT_FALSE(contents.entries.empty());
  const auto& e = contents.entries.front();
  EXPECT_EQ(e.source, "TqPKBDSO");
  EXPECT_EQ(e.id, 0x400003EAu);
  EXPECT_EQ(e.message, "COM7 of Compact POSKeyboard could not be opened.");
}

TEST_F(Link, OnTheNineXFamilyThePortLayerReportsNothing) {
  platform::registry::TempRegistry registry;
  const std::string log = registry.folder() + "/events.log";
  setenv("OPOS_EVENTLOG", log.c_str(), 1);
  setenv("OPOS_SYSTEM_VERSION", "4.10", 1);
  (void)kbd_->sim().unplug();
  engine_->pnp = true;
  engine_->model_kind = 32;
  engine_->SetEventSource("TqPKBDSO");
  EXPECT_EQ(engine_->Open(0), 0);
  unsetenv("OPOS_SYSTEM_VERSION");
  unsetenv("OPOS_EVENTLOG");
  EXPECT_TRUE(platform::eventlog::read_log(log).entries.empty());
  ASSERT_TRUE(engine_->PortLayer().m_OwnEventSource.has_value());
  EXPECT_EQ(engine_->PortLayer().m_OwnEventSource->level, 0);
}

}  // namespace
}  // namespace opos::tqpkbdpo::test
