// The device objects of several processes on one board: each answers the power state it
// reported itself, the port passes on when its owner dies, and the end of the session stops only
// the input thread.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>

#include "co/pos_printer.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/com/client.h"
#include "platform/window/window.h"
#include "sim/printer_device.h"
#include "so/TqPowSO/tests/pow_co_support.h"

namespace pow_co {
namespace {

namespace pw = platform::window;

TEST_F(PowTest, OneProcessDisablingLeavesTheOthersPowerStateAlone) {
  Power p(kPower);
  ASSERT_TRUE(OpenOwner(p, true, true));
  ASSERT_TRUE(p.WaitStatuses({opos::kPowerOnline}));
  Peer other("POSPower", kPower2, "notify enable");
  ASSERT_TRUE(other.WaitReady());
  ASSERT_TRUE(other.Event("value1_2001"));
  board().set_bits(sim::kBoardAcFail, true);
  EXPECT_TRUE(p.WaitStatuses({opos::kPowerOnline, opos::kPowerOff}));
  EXPECT_TRUE(other.Event("value2_2002"));
  other.Set("disable");
  ASSERT_TRUE(other.Event("disabled"));
  EXPECT_EQ(p->PowerState(), opos::kPowerOff) << "still enabled here: the power is still off";
  EXPECT_EQ(p->PowerSource(), opos::kPowerSourceBattery);
  EXPECT_EQ(other.Quit(), 2);
  p->SetDeviceEnabled(false);
  EXPECT_EQ(p->PowerState(), opos::kPowerUnknown);
}

TEST_F(PowTest, WhenTheOwnersProcessDiesAnotherObjectReadsTheBoard) {
  Peer owner("POSPower", kPower2, "notify enable");
  ASSERT_TRUE(owner.WaitReady());
  Power p(kPower);
  ASSERT_EQ(p.Start(true), opos::kSuccess);
  ASSERT_TRUE(p.WaitStatuses({opos::kPowerOnline}));
  board().clear_commands();
  owner.Kill();
  EXPECT_TRUE(board().wait_command(sim::board_status_request())) << "the heir asks for the status at once";
  board().set_bits(sim::kBoardAcFail, true);
  EXPECT_TRUE(p.WaitStatuses({opos::kPowerOnline, opos::kPowerOff})) << "and reads the board";
  auto power_fail = psync::Event::open(kPowerFailEventName);
  ASSERT_TRUE(power_fail);
  EXPECT_TRUE(power_fail->wait(0).acquired());
}

// args: prefix. A POSPower of its own (the port owner), and a window made after its object that
// hears the end of the session after it and sets <prefix>end<flag>_<live input threads>, with
// "_held" while the port's election mutex is still held and "_writer" while its writer is ready.
OPOS_CHILD_ROLE(power_session) {
  const std::string prefix = args.at(0);
  std::vector<std::unique_ptr<psync::Event>> marks;
  const auto mark = [&](const std::string& name) {
    marks.push_back(NamedEvent(prefix + name));
    if (marks.back()) marks.back()->set();
  };
  opos::co::POSPower power;
  if (power.Open(kPower) != opos::kSuccess) return 250;
  power.SetDeviceEnabled(true);
  pw::Window observer(pw::create_window(
                          [&](uint32_t m, pw::WParam wp, pw::LParam lp) -> uint32_t {
                            if (m == pw::WM_ENDSESSION) {
                              // The port is still this process's: its election mutex is held by
                              // the owner thread, and the writer is ready.
                              auto opened = psync::Mutex::create("Shared PosPower Opened");
                              auto ready = psync::Event::open("Talmaro PosPower Output Ready Event");
                              const bool held = opened && opened->wait(0).status == psync::WaitStatus::Timeout;
                              const bool writer = ready && ready->wait(0).acquired();
                              mark("end" + std::to_string(wp) + "_" +
                                   std::to_string(psync::Presence::count("Talmaro PosPower Input Threads")) +
                                   (held ? "_held" : "") + (writer ? "_writer" : ""));
                              return 0;
                            }
                            return pw::default_window_proc(m, wp, lp);
                          },
                          {.title = "", .top_level = true})
                          .hwnd);
  auto quit = NamedEvent(prefix + "quit");
  if (!observer.hwnd() || !quit) return 252;
  mark("ready");
  for (;;) {
    psync::Waitable* objects[] = {quit.get()};
    const psync::WaitResult w = pw::msg_wait_any(objects, psync::kInfinite);
    if (w.acquired() && w.index == 0) break;
    opos::co::pump_pending();
  }
  power.Close();
  return 0;
}

TEST_F(PowTest, TheEndOfTheSessionStopsOnlyTheInputThread) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer holds a signal back until the thread it hit enters an intercepted call, and
  // the child's pump sleeps in a raw futex wait that the signal restarts.
  GTEST_SKIP() << "signals are deferred under ThreadSanitizer";
#endif
  const std::string prefix = "pow session " + std::to_string(getpid()) + " ";
  auto ready = NamedEvent(prefix + "ready");
  auto stopped = NamedEvent(prefix + "end1_0_held_writer");
  auto child = opos::test::Child::spawn("power_session", {prefix});
  ASSERT_TRUE(ready->wait(20000).acquired());
  ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
  EXPECT_TRUE(stopped->wait(20000).acquired())
      << "the owner's input thread was stopped first; the port and its writer stayed";
  EXPECT_EQ(child.wait(), 128 + SIGTERM);
}

// args: prefix, index, cycles, step file. On a clock a thousand times slower than real time:
// opens the POSPower, sets <prefix><index>ready, and once <prefix>go is set claims it (without a
// limit), enables, disables, releases and closes it, then opens it again, `cycles` times. Each
// step goes into the step file before it is taken, so that a process that hangs tells where.
// 0, or 10 to 15 for the step whose call failed (open, claim, enable, disable, release, close).
OPOS_CHILD_ROLE(power_cycler) {
  struct SlowClock {
    platform::clock::ScaledClock clock{0.001, platform::clock::tick_count()};
    SlowClock() { platform::clock::set_clock(&clock); }
    ~SlowClock() { platform::clock::set_clock(nullptr); }
  } slow;
  const std::string prefix = args.at(0);
  const int cycles = std::stoi(args.at(2));
  const auto step = [&](int cycle, const char* what) {
    std::ofstream(args.at(3)) << "cycle " << cycle << ": " << what;
  };
  std::vector<std::unique_ptr<psync::Event>> marks;
  auto go = NamedEvent(prefix + "go");
  opos::co::POSPower power;
  step(0, "open");
  if (power.Open(kPower) != opos::kSuccess) return 10;
  marks.push_back(NamedEvent(prefix + args.at(1) + "ready"));
  marks.back()->set();
  step(0, "waits for go");
  if (!go->wait(psync::kInfinite).acquired()) return 9;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    step(cycle, "claim");
    if (power.ClaimDevice(-1) != opos::kSuccess) return 11;  // -1: no limit
    step(cycle, "enable");
    power.SetDeviceEnabled(true);
    if (power.ResultCode() != opos::kSuccess) return 12;
    step(cycle, "disable");
    power.SetDeviceEnabled(false);
    if (power.ResultCode() != opos::kSuccess) return 13;
    step(cycle, "release");
    if (power.ReleaseDevice() != opos::kSuccess) return 14;
    step(cycle, "close");
    if (power.Close() != opos::kSuccess) return 15;
    step(cycle, "open");
    if (power.Open(kPower) != opos::kSuccess) return 10;
  }
  step(cycles, "close at the end");
  power.Close();
  step(cycles, "done");
  return 0;
}

TEST_F(PowTest, FourProcessesTakeTheirTurnsWithoutWaitingOutATimeLimit) {
  // Every process cycles on a clock a thousand times slower than real time: a step that waited
  // out one of the link's time limits (an acknowledgement owed by a listener that closed, a
  // board answer lost as the port passes from a closing owner to the next) would last more than
  // an hour, far past this test's limit, while a cycle that waits for none of them takes
  // milliseconds. The claim makes the processes take turns; while one cycles, the three others
  // hold the POSPower open, and each close of the port's owner hands the port over to one of
  // them while the next claimant's enabling queries the board.
  const std::string prefix = "pow cycler " + std::to_string(getpid()) + " ";
  auto go = NamedEvent(prefix + "go");
  std::vector<opos::test::Child> cyclers;
  std::vector<std::string> steps;
  for (int i = 0; i < 4; ++i) {
    steps.push_back(registry_.folder() + "/cycler" + std::to_string(i));
    cyclers.push_back(opos::test::Child::spawn("power_cycler", {prefix, std::to_string(i), "10", steps.back()}));
  }
  const auto last_step = [&](int i) {
    std::stringstream text;
    text << std::ifstream(steps[static_cast<std::size_t>(i)]).rdbuf();
    return text.str();
  };
  for (int i = 0; i < 4; ++i) {
    auto ready = NamedEvent(prefix + std::to_string(i) + "ready");
    ASSERT_TRUE(ready->wait(20000).acquired()) << "process " << i << " did not open: " << last_step(i);
  }
  go->set();
  const auto end = std::chrono::steady_clock::now() + 60s;
  for (int i = 0; i < 4; ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    EXPECT_EQ(cyclers[static_cast<std::size_t>(i)].wait(std::max(left, std::chrono::milliseconds(0))), 0)
        << "process " << i << " stopped at " << last_step(i);
  }
}

TEST_F(PowTest, WhileTheBoardReportsAnAcFailureAPrinterOfAnotherModuleAnswers107) {
  // The serial POSPrinter (TqPrtSO) watches the system-wide power-fail event that this module sets.
  ASSERT_EQ(platform::com::register_server(TQPRTSO_PATH, false), platform::com::kOk);
  const std::string key = DeviceKey("POSPrinter", "PowPrinter");
  const Values printer_values = {{"", "OPOS.POSPrinter.TqPrtSO.Thermal.1"},
                                 {"Port", "\\\\.\\ZMRPTR"},
                                 {"Model", "Thermal"},
                                 {"Present_Receipt", "True"},
                                 {"Present_Journal", "True"}};
  {
    reg::Opened k = reg::local_machine().create(key, reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    for (const auto& [name, value] : printer_values) EXPECT_EQ(k.key.set_string(name, value), 0u);
    reg::Opened receipt = reg::local_machine().create(key + "\\Receipt", reg::kKeyAllAccess);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt.key.set_string("Line_Chars_List", "30,42"), 0u);
    EXPECT_EQ(receipt.key.set_string("Line_Chars", "42"), 0u);
  }
  const std::string printer_port = UniqueVport() + "p";
  MapPort("ZMRPTR", printer_port);
  sim::PrinterSimulator printer_sim(printer_port);
  ASSERT_EQ(printer_sim.sim().error(), 0u);

  Power p(kPower);
  ASSERT_TRUE(OpenOwner(p));
  opos::co::POSPrinter printer;
  ASSERT_EQ(printer.Open("PowPrinter"), opos::kSuccess);
  ASSERT_EQ(printer.ClaimDevice(3000), opos::kSuccess);
  printer.SetDeviceEnabled(true);
  ASSERT_EQ(printer.ResultCode(), opos::kSuccess);
  EXPECT_EQ(printer.CheckHealth(opos::kHealthInternal), opos::kSuccess);
  board().set_bits(sim::kBoardAcFail, true);
  auto power_fail = psync::Event::open(kPowerFailEventName);
  ASSERT_TRUE(power_fail);
  ASSERT_TRUE(WaitFor([&] { return power_fail->wait(0).acquired(); }));
  EXPECT_EQ(printer.CheckHealth(opos::kHealthInternal), opos::kNoHardware);
  board().set_bits(sim::kBoardAcFail, false);
  ASSERT_TRUE(WaitFor([&] { return !power_fail->wait(0).acquired(); }));
  printer.SetDeviceEnabled(false);
  EXPECT_EQ(printer.Close(), opos::kSuccess);
}

}  // namespace
}  // namespace pow_co
