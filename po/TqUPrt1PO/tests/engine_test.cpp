// The engine against the ESC/POS printer on a virtual port: open with and without CTS, the first
// ASB and the drawer's events, completion markers, the time-outs (also over a wrap of the tick),
// DSR off, a power failure set by another process and the recovery, the cover opened while a
// write runs, an urgent record past a held write, drawer kicks, a drawer change by a real-time
// reply, what other processes see, and which reports the event-log levels let through.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/gen1/core/device.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "po/TqUPrt1PO/tests/engine_test_support.h"
#include "sim/escpos/escpos_printer.h"
#include "tests/support/child_process.h"

namespace opos::tquprt1po::test {
namespace {

namespace ps = platform::serial;
namespace pclock = platform::clock;
namespace reg = platform::registry;
using platform::eventlog::Entry;

OPOS_CHILD_ROLE(power_fail) {
  auto e = psync::Event::create(gen1::kPowerFailEventName, true, false);
  if (!e) return 2;
  if (args.at(0) == "set")
    e->set();
  else
    e->reset();
  return 0;
}

OPOS_CHILD_ROLE(sees_set) {
  auto e = psync::Event::open(args.at(0));
  return e && e->wait(0).acquired() ? 0 : 1;
}

// Waits for a change of the event args[0], after setting args[1] to say that it watches.
OPOS_CHILD_ROLE(sees_pulse) {
  auto e = psync::Event::open(args.at(0));
  auto ready = psync::Event::open(args.at(1));
  if (!e || !ready) return 2;
  const uint32_t seen = e->change_count();
  ready->set();
  psync::Event::Change change = e->changed_since(seen);
  std::array<psync::Waitable*, 1> objects = {&change};
  return psync::wait_any(objects, 10000).acquired() ? 0 : 1;
}

struct BenchOptions {
  bool pace = false;
  std::string settings = "19200,N,8,1";
  double speed = 0;  // a scaled clock when not 0
  uint32_t start_tick = 0;
  bool pnp = false;
};

class EngineBench : public ::testing::Test {
 protected:
  void Start(const BenchOptions& o = {}) {
    if (o.speed > 0) {
      clock_ = std::make_unique<pclock::ScaledClock>(o.speed, o.start_tick);
      pclock::set_clock(clock_.get());
      speed_ = o.speed;
    }
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    vport_ = UniqueName("printer");
    sim::SimulatorOptions so;
    so.vport.pace = o.pace;
    sim_ = std::make_unique<sim::EscposSimulator>(vport_, so);
    ASSERT_EQ(sim_->sim().error(), 0u);
    com_ = "COM" + std::to_string(40 + getpid() % 150);
    auto ports = reg::local_machine().create("SOFTWARE\\OPOS\\Platform\\SerialPorts", reg::kKeyAllAccess);
    ASSERT_TRUE(ports);
    ASSERT_EQ(ports.key.set_string(com_, "vport:" + vport_), 0u);
    engine_ = std::make_unique<CEscpComm>(com_, o.settings);
    engine_->SetPnP(o.pnp);
    ASSERT_EQ(engine_->CreateSlots(), 0);
  }
  void TearDown() override {
    engine_.reset();
    sim_.reset();
    if (clock_) pclock::set_clock(nullptr);
    unsetenv("OPOS_EVENTLOG");
  }

  // The printer connection, claimed so that it takes the unsolicited records.
  TestConnection& Printer() {
    EXPECT_EQ(engine_->AddConnection(kKindPrinter, printer_.event(), printer_.queue(), printer_.lock(), &printer_.id),
              0);
    EXPECT_EQ(engine_->Claim(printer_.id), 0);
    return printer_;
  }
  // Opens and waits for the first ASB block.
  void OpenAndWaitAsb() {
    auto resume = Named("RurIvuPO_Resume_");
    const uint32_t noted = resume->change_count();
    ASSERT_EQ(engine_->Open(), 0);
    ASSERT_TRUE(WaitSet("RurIvuPO_PrtChange_")) << "the printer's first ASB";
    // The status change comes before the first ASB's own steps (the drawer bit, Busy, the
    // first-ASB mark); the resume pulse ends them.
    psync::Event::Change pulsed = resume->changed_since(noted);
    std::array<psync::Waitable*, 1> objects = {&pulsed};
    ASSERT_TRUE(psync::wait_any(objects, Ticks(5000)).acquired()) << "Resume pulsed";
  }
  std::unique_ptr<psync::Event> Named(const std::string& prefix) {
    return std::move(psync::Event::create(prefix + engine_->ObjectSuffix(), true, false).object);
  }
  // Waits on the process clock: `ms` real milliseconds, whatever the clock's speed.
  uint32_t Ticks(uint32_t ms) const { return static_cast<uint32_t>(ms * speed_); }
  bool WaitSet(const std::string& prefix, uint32_t ms = 5000) { return Named(prefix)->wait(Ticks(ms)).acquired(); }
  bool WaitCleared(const std::string& prefix, uint32_t ms = 5000) {
    auto e = Named(prefix);
    std::array<psync::Waitable*, 1> objects = {&e->cleared()};
    return psync::wait_any(objects, Ticks(ms)).acquired();
  }
  bool IsSet(const std::string& prefix) { return Named(prefix)->wait(0).acquired(); }
  // The engine sets a drawer's status before it pulses its change event: a look right after the
  // status may come first.
  bool WaitChanged(psync::Event& event, uint32_t since, uint32_t ms = 5000) {
    psync::Event::Change changed = event.changed_since(since);
    std::array<psync::Waitable*, 1> objects = {&changed};
    return psync::wait_any(objects, Ticks(ms)).acquired();
  }
  std::vector<Entry> Reported(uint32_t id) const {
    std::vector<Entry> out;
    for (const Entry& e : platform::eventlog::read_log(log_path_).entries)
      if (e.id == id) out.push_back(e);
    return out;
  }
  // A kick as OpenDrawer makes it.
  EscpCmdPtr Kick(int pin, int t, int32_t mode) {
    auto r = Output(printer_, mode, Bytes({0x10, 0x14, 0x01, pin, t}), false, 0, 0, kClassDrawer);
    return r;
  }

  reg::TempRegistry registry_;
  std::unique_ptr<pclock::ScaledClock> clock_;
  double speed_ = 1.0;
  std::string log_path_;
  std::string vport_;
  std::string com_;
  std::unique_ptr<sim::EscposSimulator> sim_;
  TestConnection printer_;
  std::unique_ptr<CEscpComm> engine_;
};

// ---- Open and the first ASB -----------------------------------------------------------------------

struct FirstAsbRow {
  const char* name;
  bool high_when_open;
  bool invert;
  bool open;
  bool expected;
};

class EngineFirstAsb : public EngineBench, public ::testing::WithParamInterface<FirstAsbRow> {};

TEST_P(EngineFirstAsb, ResetsBusyPulsesResumeAndSetsTheDrawerEventByWiringAndStatusMode) {
  const FirstAsbRow& row = GetParam();
  Start();
  sim_->printer().set_sensor_high_when_open(row.high_when_open);
  sim_->printer().set_drawer_open(row.open);
  engine_->SetDrawerInvert(row.invert);
  (void)Printer();
  auto resume = Named("RurIvuPO_Resume_");
  const uint32_t resumed = resume->change_count();
  OpenAndWaitAsb();
  EXPECT_TRUE(sim_->wait_host_bytes(CEscpComm::kInitialise)) << "ESC = 1, ESC c 4, GS a 0xFF";
  EXPECT_TRUE(engine_->FirstAsbSeen());
  EXPECT_TRUE(WaitCleared("RurIvuPO_Busy_"));
  EXPECT_NE(resume->change_count(), resumed);
  EXPECT_EQ(IsSet("RurIvuPO_DR1Status_"), row.expected);
  EXPECT_FALSE(IsSet("RurIvuPO_DR2Status_"));
  EXPECT_FALSE(IsSet("RurIvuPO_NotExist_"));
  EXPECT_TRUE(IsSet("RurIvuPO_CTS_")) << "DSR is on";
  EXPECT_FALSE(engine_->IsNotReady());
  EXPECT_EQ(engine_->Open(), 0) << "an open engine answers 0 at once";
  EXPECT_EQ(engine_->Close(), 0);
  EXPECT_TRUE(sim_->wait_host(false));
}

INSTANTIATE_TEST_SUITE_P(Rows, EngineFirstAsb,
                         ::testing::Values(FirstAsbRow{"high_open_normal", true, false, true, true},
                                           FirstAsbRow{"high_closed_normal", true, false, false, false},
                                           FirstAsbRow{"low_open_normal", false, false, true, false},
                                           FirstAsbRow{"low_open_invert", false, true, true, true},
                                           FirstAsbRow{"low_closed_invert", false, true, false, false},
                                           FirstAsbRow{"high_closed_invert", true, true, false, true}),
                         [](const ::testing::TestParamInfo<FirstAsbRow>& row) { return std::string(row.param.name); });

TEST_F(EngineBench, WithoutCtsTheEngineOpensAndWritesNothingUntilCtsComes) {
  Start({.speed = 10});
  sim_->set_cts(false);
  ASSERT_EQ(engine_->Open(), 0);
  EXPECT_FALSE(sim_->wait_host_bytes(CEscpComm::kInitialise, 300ms)) << "nothing goes out without CTS";
  EXPECT_FALSE(engine_->FirstAsbSeen());
  sim_->set_cts(true);
  EXPECT_TRUE(sim_->wait_host_bytes(CEscpComm::kInitialise)) << "the keep-alive initialises the printer";
  EXPECT_TRUE(WaitSet("RurIvuPO_PrtChange_"));
}

TEST_F(EngineBench, APortThatCannotBeOpenedIs106) {
  Start();
  auto held = ps::open_port(com_, ps::kGenericRead | ps::kGenericWrite, 0);
  ASSERT_TRUE(held);
  EXPECT_EQ(engine_->Open(), kIllegal);
  EXPECT_FALSE(engine_->IsOpen());
}

// ---- Completion markers and time-outs -------------------------------------------------------------

TEST_F(EngineBench, ACompletionByteEndsTheOldestMarkerRecordAndEverythingBeforeIt) {
  Start();
  TestConnection& p = Printer();
  OpenAndWaitAsb();
  (void)p.Take();
  sim_->sim().set_silent(true);
  ASSERT_EQ(engine_->Enqueue(Output(p, kModeSync, "A\n", true, 1)), 0);
  ASSERT_EQ(engine_->Enqueue(Output(p, kModeAsync, "B\n", false, 2)), 0);
  ASSERT_EQ(engine_->Enqueue(Output(p, kModeSync, "C\n", true, 3)), 0);
  ASSERT_TRUE(sim_->wait_host_bytes("C\n"));
  EXPECT_EQ(p.Size(), 0u) << "written, not done";
  sim_->sim().send_raw(Bytes({0x00}));
  std::vector<CEscpCmd> done = p.Wait(2);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].output_id, 1);
  EXPECT_EQ(done[1].output_id, 2);
  EXPECT_EQ(done[0].result, 0);
  EXPECT_EQ(done[0].mode, kModeSync | kModeMarker);
  EXPECT_TRUE(p.Wait(1, 200ms).empty()) << "the second marker record waits for its own reply";
  sim_->sim().send_raw(Bytes({0x00}));
  done = p.Wait(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].output_id, 3);
  EXPECT_EQ(engine_->MarkerCount(), 0);
}

TEST_F(EngineBench, ThePrintersOwnAnswerCompletesMarkedOutputInOrder) {
  Start();
  TestConnection& p = Printer();
  OpenAndWaitAsb();
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(engine_->Enqueue(Output(p, kModeSync, "line\n", true, i)), 0);
  const std::vector<CEscpCmd> done = p.Wait(3);
  ASSERT_EQ(done.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(done[static_cast<std::size_t>(i)].output_id, i + 1);
    EXPECT_EQ(done[static_cast<std::size_t>(i)].result, 0);
  }
  EXPECT_EQ(sim_->printer().printed_lines(), (std::vector<std::string>{"line", "line", "line"}));
}

// A read takes what the input queue holds and ends at once: with the clock slowed a thousand
// times once the port is open, a read that waited out the port's read interval time-out after
// the last byte (15 ms) would hold the completion reply for 15 s.
TEST_F(EngineBench, AReadEndsWithWhatHasComeWithoutWaitingForTheLineToGoQuiet) {
  Start();
  TestConnection& p = Printer();
  OpenAndWaitAsb();
  (void)p.Take();
  clock_ = std::make_unique<pclock::ScaledClock>(0.001, pclock::tick_count());
  pclock::set_clock(clock_.get());
  ASSERT_EQ(engine_->Enqueue(Output(p, kModeSync, "A\n", true, 1)), 0);
  // The wait's steps run on the slowed clock: 5 ms of it are 5 s.
  const std::vector<CEscpCmd> done = p.Wait(1, 5ms);
  ASSERT_EQ(done.size(), 1u) << "the completion reply was read when it came";
  EXPECT_EQ(done[0].result, 0);
}

TEST_F(EngineBench, WithoutAReplyEveryAwaitingRecordEndsWith112) {
  Start();
  TestConnection& p = Printer();
  OpenAndWaitAsb();
  engine_->SetCommandTimeout(300);
  sim_->sim().set_silent(true);
  const uint32_t start = pclock::tick_count();
  ASSERT_EQ(engine_->Enqueue(Output(p, kModeSync, "A\n", true, 1)), 0);
  ASSERT_EQ(engine_->Enqueue(Output(p, kModeSync, "B\n", true, 2)), 0);
  const std::vector<CEscpCmd> done = p.Wait(2);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].result, kTimeout);
  EXPECT_EQ(done[1].result, kTimeout);
  EXPECT_GE(pclock::ticks_between(start, pclock::tick_count()), 300u);
  EXPECT_EQ(engine_->AwaitingCount(), 0u);
}

TEST_F(EngineBench, TheCompletionDeadlineHoldsOverAWrapOfTheTick) {
  // At ten times the real speed the open is over well before the wrap, and the wait passes it.
  Start({.speed = 10, .start_tick = 0xFFFFFFFFu - 10000});
  TestConnection& p = Printer();
  OpenAndWaitAsb();
  engine_->SetCommandTimeout(15000);
  sim_->sim().set_silent(true);
  const uint32_t start = pclock::tick_count();
  ASSERT_EQ(engine_->Enqueue(Output(p, kModeSync, "A\n", true, 1)), 0);
  const std::vector<CEscpCmd> done = p.Wait(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, kTimeout);
  const uint32_t spent = pclock::ticks_between(start, pclock::tick_count());
  EXPECT_GE(spent, 15000u);
  EXPECT_LT(spent, 30000u);
  EXPECT_LT(pclock::tick_count(), start) << "the tick wrapped meanwhile";
}

// A stray byte from the printer, or a reply block that never ends, ahead of a printed line: the line
// completes with 0 and is printed once. The clock runs fast, so that the stray block's time is
// soon over; the line waits for the clock to pass it first.
struct StrayRow {
  const char* name;
  std::string bytes;
  friend void PrintTo(const StrayRow& row, std::ostream* os) { *os << row.name; }
};

class EngineStray : public EngineBench, public ::testing::WithParamInterface<StrayRow> {};

TEST_P(EngineStray, TheLineAfterItCompletesAndIsPrintedOnce) {
  Start({.speed = 20});
  TestConnection& p = Printer();
  OpenAndWaitAsb();
  engine_->SetCommandTimeout(static_cast<int32_t>(Ticks(10000)));
  (void)p.Take();
  sim_->sim().send_raw(GetParam().bytes);
  // All of them taken apart (a status byte posted) or held at the front of the receive buffer.
  const auto arrived = [&] { return engine_->ReceiveFill() >= GetParam().bytes.size() || p.Size() > 0; };
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!arrived() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(arrived()) << "the stray bytes reached the engine";
  const uint32_t came = pclock::tick_count();
  while (pclock::ticks_between(came, pclock::tick_count()) <= CEscpComm::kReplyBlockMs)
    std::this_thread::sleep_for(1ms);
  (void)p.Take();
  ASSERT_EQ(engine_->Enqueue(Output(p, kModeSync, "after the stray bytes\n", true, 1)), 0);
  // The noise's own bytes, parsed again when the completion reply comes, may come as status bytes.
  std::vector<CEscpCmd> done;
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (done.empty() && std::chrono::steady_clock::now() < until)
    for (const CEscpCmd& r : p.Wait(1, 1s))
      if (r.IsOutput()) done.push_back(r);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].output_id, 1);
  EXPECT_EQ(done[0].result, 0);
  EXPECT_EQ(sim_->printer().printed_lines(), (std::vector<std::string>{"after the stray bytes"}));
}

INSTANTIATE_TEST_SUITE_P(Rows, EngineStray,
                         ::testing::Values(StrayRow{"lead_5f", "\x5F"}, StrayRow{"lead_37", "\x37"},
                                           StrayRow{"lead_3b", "\x3B"}, StrayRow{"status_ff", "\xFF"},
                                           StrayRow{"unfinished_identification",
                                                    "\x5F"
                                                    "FW"}),
                         [](const ::testing::TestParamInfo<StrayRow>& row) { return std::string(row.param.name); });

// ---- DSR, power failure, device loss ---------------------------------------------------------------

TEST_F(EngineBench, DsrOffPastTheOfflineTimeoutEndsQueuedOutputWith108) {
  Start();
  TestConnection& p = Printer();
  OpenAndWaitAsb();
  engine_->SetOfflineTimeout(300);
  sim_->set_dsr(false);
  ASSERT_TRUE(WaitCleared("RurIvuPO_CTS_"));
  EXPECT_TRUE(engine_->IsNotReady());
  ASSERT_EQ(engine_->Enqueue(Output(p, kModeSync, "A\n", true, 1)), 0);
  const std::vector<CEscpCmd> done = p.Wait(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, kOffline);
  EXPECT_FALSE(sim_->wait_host_bytes("A\n", 100ms)) << "never written";
}

TEST_F(EngineBench, DsrBackBeforeTheOfflineTimeoutCancelsIt) {
  Start();
  TestConnection& p = Printer();
  OpenAndWaitAsb();
  engine_->SetOfflineTimeout(600);
  sim_->set_dsr(false);
  ASSERT_TRUE(WaitCleared("RurIvuPO_CTS_"));
  ASSERT_EQ(engine_->Enqueue(Output(p, kModeSync, "A\n", true, 1)), 0);
  EXPECT_TRUE(p.Wait(1, 100ms).empty());
  sim_->set_dsr(true);
  std::vector<CEscpCmd> done = p.Wait(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, 0) << "written once DSR was back";
  ASSERT_EQ(engine_->Enqueue(Output(p, kModeSync, "B\n", true, 2)), 0);
  done = p.Wait(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, 0);
  EXPECT_TRUE(p.Wait(1, 800ms).empty()) << "no 108 comes later";
}

TEST_F(EngineBench, APowerFailureSetByAnotherProcessEndsOutputWith107AndThePrinterRecovers) {
  Start({.speed = 10});
  TestConnection& p = Printer();
  OpenAndWaitAsb();
  ASSERT_EQ(opos::test::Child::spawn("power_fail", {"set"}).wait(), 0);
  EXPECT_TRUE(WaitSet("RurIvuPO_Busy_")) << "the printer counts as lost";
  EXPECT_EQ(engine_->CheckHardware(), kNoHardware);
  ASSERT_EQ(engine_->Enqueue(Output(p, kModeSync, "A\n", true, 1)), 0);
  std::vector<CEscpCmd> done = p.Wait(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, kNoHardware);
  // CTS lost during the power failure: the printer is not there, for every process.
  sim_->set_cts(false);
  ASSERT_TRUE(WaitSet("RurIvuPO_NotExist_"));
  EXPECT_EQ(opos::test::Child::spawn("sees_set", {"RurIvuPO_NotExist_" + engine_->ObjectSuffix()}).wait(), 0);
  ASSERT_EQ(opos::test::Child::spawn("power_fail", {"reset"}).wait(), 0);
  sim_->clear_host_bytes();
  sim_->set_cts(true);
  EXPECT_TRUE(WaitCleared("RurIvuPO_NotExist_"));
  EXPECT_TRUE(sim_->wait_host_bytes(CEscpComm::kInitialise)) << "the recovery initialises the printer again";
  EXPECT_TRUE(WaitCleared("RurIvuPO_Busy_"));
  ASSERT_EQ(engine_->Enqueue(Output(p, kModeSync, "B\n", true, 2)), 0);
  done = p.Wait(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, 0);
}

// The printer back after a power failure with CTS lost: its first ASB, sent as soon as CTS is
// back, and the one after it are read; the recovery does not purge what the printer sent.
TEST_F(EngineBench, TheStatusOfAPrinterThatIsBackIsNotPurgedByTheRecovery) {
  Start();
  (void)Printer();
  OpenAndWaitAsb();
  auto power = std::move(psync::Event::create(gen1::kPowerFailEventName, true, false).object);
  ASSERT_TRUE(power);
  power->set();
  ASSERT_TRUE(WaitSet("RurIvuPO_Busy_"));
  sim_->set_cts(false);
  ASSERT_TRUE(WaitSet("RurIvuPO_NotExist_"));
  power->reset();
  sim_->set_cts(true);
  auto change = Named("RurIvuPO_PrtChange_");
  change->reset();
  sim_->printer().set_feed_button(true);
  ASSERT_TRUE(change->wait(5000).acquired()) << "the first ASB after the return";
  EXPECT_TRUE(WaitCleared("RurIvuPO_NotExist_"));
  change->reset();
  sim_->printer().set_feed_button(false);
  ASSERT_TRUE(change->wait(5000).acquired()) << "the ASB behind it";
  EXPECT_EQ(engine_->AsbWord() & 0x48u, 0u) << "feed button released, online";
}

TEST_F(EngineBench, EveryRecordQueuedDuringAPowerFailureEndsWith107) {
  // Records that come while the monitor is in the middle of a round end in the next one: none
  // is left waiting for a printer that is lost.
  Start({.speed = 10});
  TestConnection& p = Printer();
  OpenAndWaitAsb();
  ASSERT_EQ(opos::test::Child::spawn("power_fail", {"set"}).wait(), 0);
  ASSERT_TRUE(WaitSet("RurIvuPO_Busy_"));
  constexpr int kRecords = 300;
  std::vector<CEscpCmd> done;
  for (int i = 1; i <= kRecords; ++i) {
    ASSERT_EQ(engine_->Enqueue(Output(p, kModeSync, "A\n", true, i)), 0);
    for (CEscpCmd& r : p.Take()) done.push_back(std::move(r));
  }
  for (CEscpCmd& r : p.Wait(static_cast<std::size_t>(kRecords) - done.size())) done.push_back(std::move(r));
  ASSERT_EQ(done.size(), static_cast<std::size_t>(kRecords));
  for (int i = 0; i < kRecords; ++i) {
    EXPECT_EQ(done[static_cast<std::size_t>(i)].output_id, i + 1) << "in the order queued";
    EXPECT_EQ(done[static_cast<std::size_t>(i)].result, kNoHardware);
  }
  ASSERT_EQ(opos::test::Child::spawn("power_fail", {"reset"}).wait(), 0);
}

// ---- Writes that the printer interrupts --------------------------------------------------------------

TEST_F(EngineBench, TheCoverOpenedWhileAWriteRunsEndsItWith114And201) {
  Start({.pace = true, .settings = "9600,N,8,1"});
  TestConnection& p = Printer();
  OpenAndWaitAsb();
  ASSERT_EQ(engine_->Enqueue(Output(p, kModeSync, std::string(3000, 'x') + "\n", true, 1)), 0);
  ASSERT_TRUE(sim_->wait_host_bytes(std::string(20, 'x'))) << "the write runs";
  sim_->printer().set_cover_open(true);
  const std::vector<CEscpCmd> done = p.Wait(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, kExtended);
  EXPECT_EQ(done[0].extended, 201);
  EXPECT_LT(sim_->host_bytes().size(), 3000u) << "the rest was purged";
}

TEST_F(EngineBench, AnUrgentRecordPassesAWriteThatFlowControlHolds) {
  Start({.pace = true, .settings = "9600,N,8,1"});
  TestConnection& p = Printer();
  OpenAndWaitAsb();
  ASSERT_EQ(engine_->Enqueue(Output(p, kModeSync, std::string(3000, 'x') + "\n", true, 1)), 0);
  ASSERT_TRUE(sim_->wait_host_bytes(std::string(20, 'x')));
  sim_->set_dsr(false);  // the printer is busy: the write waits
  ASSERT_TRUE(WaitCleared("RurIvuPO_CTS_"));
  ASSERT_EQ(engine_->Enqueue(Kick(0, 2, kModeForced)), 0);
  ASSERT_TRUE(sim_->printer().wait_kicks(1)) << "the kick went past flow control";
  EXPECT_EQ(sim_->printer().kicks()[0].pin, 0);
  EXPECT_EQ(sim_->printer().kicks()[0].on_ms, 200u);
  std::vector<CEscpCmd> done = p.Wait(2);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].output_id, 1);
  EXPECT_EQ(done[0].result, kFailure);
  EXPECT_EQ(done[0].extended, kExtWriteAborted);
  EXPECT_EQ(done[1].record_class, kClassDrawer);
  EXPECT_EQ(done[1].result, 0);
}

// ---- Drawers ----------------------------------------------------------------------------------------

TEST_F(EngineBench, AKickReachesItsPinWithItsTimeAndTheDrawerEventFollows) {
  Start();
  TestConnection& p = Printer();
  OpenAndWaitAsb();
  auto change = Named("RurIvuPO_DR1Change_");
  auto dr2_change = Named("RurIvuPO_DR2Change_");
  const uint32_t changes = change->change_count(), dr2_changes = dr2_change->change_count();
  ASSERT_EQ(engine_->Enqueue(Kick(1, 4, kModeSync)), 0);
  const std::vector<CEscpCmd> done = p.Wait(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, 0) << "a kick is done once written";
  ASSERT_TRUE(sim_->printer().wait_kicks(1));
  EXPECT_EQ(sim_->printer().kicks()[0].pin, 1);
  EXPECT_EQ(sim_->printer().kicks()[0].on_ms, 400u);
  EXPECT_TRUE(WaitSet("RurIvuPO_DR1Status_")) << "both drawers share the first drawer's sensor";
  EXPECT_TRUE(WaitChanged(*change, changes));
  sim_->printer().set_drawer_open(false);
  EXPECT_TRUE(WaitCleared("RurIvuPO_DR1Status_"));
  EXPECT_FALSE(IsSet("RurIvuPO_DR2Status_"));
  EXPECT_EQ(dr2_change->change_count(), dr2_changes) << "the second drawer's events never move";
}

TEST_F(EngineBench, ARealTimeReplyThatSeesTheDrawerMoveMovesTheEvent) {
  Start();
  TestConnection& p = Printer();
  OpenAndWaitAsb();
  // The printer stops sending ASB: only the real-time reply can tell.
  ASSERT_EQ(engine_->Enqueue(Output(p, kModeSync, Bytes({0x1D, 0x61, 0x00}), true, 1)), 0);
  ASSERT_EQ(p.Wait(1).size(), 1u);
  auto change = Named("RurIvuPO_DR1Change_");
  const uint32_t changes = change->change_count();
  sim_->printer().set_drawer_open(true);
  EXPECT_FALSE(IsSet("RurIvuPO_DR1Status_"));
  ASSERT_EQ(engine_->SendRealTimeQuery(), 0);
  EXPECT_TRUE(WaitSet("RurIvuPO_DR1Status_"));
  EXPECT_TRUE(WaitChanged(*change, changes));
  EXPECT_FALSE(IsSet("RurIvuPO_DR2Status_"));
}

TEST_F(EngineBench, AnotherProcessSeesTheDrawerChangePulsed) {
  Start();
  (void)Printer();
  OpenAndWaitAsb();
  auto ready = psync::Event::create(UniqueName("ready"), true, false);
  ASSERT_TRUE(ready);
  opos::test::Child watcher =
      opos::test::Child::spawn("sees_pulse", {"RurIvuPO_DR1Change_" + engine_->ObjectSuffix(), ready->name()});
  ASSERT_TRUE(ready->wait(10000).acquired());
  sim_->printer().set_drawer_open(true);
  EXPECT_EQ(watcher.wait(), 0);
}

// ---- The event-log levels -----------------------------------------------------------------------------

struct LevelRow {
  const char* name;
  const char* text;
  bool offline_written;
  bool arrival_written;
};

class EngineEventLog : public EngineBench, public ::testing::WithParamInterface<LevelRow> {};

TEST_P(EngineEventLog, LetsThroughTheReportsItsLevelAllows) {
  const LevelRow& row = GetParam();
  Start({.speed = 10, .pnp = true});
  engine_->SetEventLogLevel(EventLogLevel(std::string(row.text)));
  engine_->SetDescription("1 station POSPrinter");
  (void)Printer();
  OpenAndWaitAsb();
  sim_->set_dsr(false);
  ASSERT_TRUE(WaitCleared("RurIvuPO_CTS_"));
  sim_->set_dsr(true);
  ASSERT_TRUE(WaitSet("RurIvuPO_CTS_"));
  ASSERT_EQ(sim_->sim().unplug(), 0u);
  ASSERT_TRUE(WaitSet("RurIvuPO_Busy_")) << "the removal loses the printer";
  sim_->clear_host_bytes();
  ASSERT_EQ(sim_->sim().replug(), 0u);
  ASSERT_TRUE(sim_->wait_host_bytes(CEscpComm::kInitialise)) << "reopened on arrival and initialised";
  const std::vector<Entry> offline = Reported(CEscpComm::MSG_OFFLINE);
  EXPECT_EQ(!offline.empty(), row.offline_written);
  for (const Entry& e : offline) {
    EXPECT_EQ(e.source, "TqUPrt1SO");
    ASSERT_GE(e.strings.size(), 2u);
    EXPECT_EQ(e.strings[0], com_);
    EXPECT_EQ(e.strings[1], "1 station POSPrinter");
  }
  EXPECT_EQ(!Reported(gen2::MSG_PNP_ARRIVED).empty(), row.arrival_written);
  EXPECT_EQ(!Reported(gen2::MSG_PNP_REMOVED).empty(), row.arrival_written);
}

INSTANTIATE_TEST_SUITE_P(Rows, EngineEventLog,
                         ::testing::Values(LevelRow{"disable", "Disable", false, false},
                                           LevelRow{"enable", "Enable", true, false},
                                           LevelRow{"other_text", "Verbose", true, true}),
                         [](const ::testing::TestParamInfo<LevelRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace opos::tquprt1po::test
