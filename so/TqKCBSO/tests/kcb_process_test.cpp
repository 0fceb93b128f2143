// One port owner system-wide across processes: the owner in a child process, a non-owner here.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/port_map.h"
#include "platform/sync/sync.h"
#include "so/TqKCBSO/kcb_link.h"
#include "so/TqKCBSO/kcb_messages.h"
#include "so/TqKCBSO/tests/kcb_bench.h"
#include "tests/support/child_process.h"

namespace opos::tqkcbso {
namespace {

using namespace std::string_literals;

const std::string kVersionRequest = "\x1B\x0A\x01"s;
const std::string kOpenDrawer2 = "\x1B\x09\x01"s;
const std::string kStatusRequest = "\x1B\x0B\x01"s;

// A child's part of the hand-shake: 0 once the test has said quit, else the child's exit code.
int ReadyThenWaitForQuit(const std::vector<std::string>& args) {
  auto ready = std::move(platform::sync::Event::open(args.at(0)).object);
  auto quit = std::move(platform::sync::Event::open(args.at(1)).object);
  if (!ready || !quit) return 4;
  ready->set();
  return quit->wait(30000).acquired() ? 0 : 5;
}

// args: ready event, quit event, how many files it opens after the port. Owns the port that
// the registry's port map names for COM10 (with a start-up that asks for the version), tells the
// test, and closes when told to (or is killed).
OPOS_CHILD_ROLE(kcb_owner) {
  KcbLink::Options o;
  o.kind = KcbClass::Psu;
  o.owner_start_up = [](KcbLink& l) { return l.SendCommand(kVersionRequest); };
  o.settings.normalise();
  KcbLink link(std::move(o));
  if (link.Open() != 0) return 2;
  if (!link.IsOwner()) return 3;
  opos::test::hold_open_files(std::stoul(args.at(2)));
  if (const int r = ReadyThenWaitForQuit(args)) return r;
  link.Close();
  return 0;
}

// args: ready event, quit event. Holds the power RAS watcher role until told to let go (or is
// killed).
OPOS_CHILD_ROLE(kcb_ras_watcher) {
  auto section = KcbSharedData::open();
  auto guard = platform::sync::Mutex::create("Orvanta RAS Power Update Watched");
  if (!section || !guard) return 2;
  RasWatcher watcher;
  if (watcher.Open("Talmaro KCB RAS Power Watcher", *section.object, Shared32::PowerRasWatcher, *guard.object) != 0 ||
      !watcher.TryTake())
    return 3;
  if (const int r = ReadyThenWaitForQuit(args)) return r;
  watcher.Close();
  return 0;
}

struct ProcessCase {
  const char* name;
  bool kill;  // kill the owner instead of letting it close
};
void PrintTo(const ProcessCase& row, std::ostream* os) { *os << row.name; }

class KcbTwoProcesses : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(KcbTwoProcesses, OneOwnerAndHandOverWithoutInitialisingAgain) {
  platform::registry::TempRegistry registry;
  Bench bench;
  {
    auto k = platform::registry::local_machine().create(std::string(platform::serial::RegistryPortMap::kKey),
                                                        platform::registry::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_string("COM10", "vport:" + bench.vport()), 0u);
  }
  auto ready = std::move(platform::sync::Event::create("kcbso child ready", true, false).object);
  auto quit = std::move(platform::sync::Event::create("kcbso child quit", true, false).object);
  ASSERT_TRUE(ready && quit);
  // An owner with many open files: killed, it gives up its claim well before its port.
  auto child = opos::test::Child::spawn("kcb_owner", {"kcbso child ready", "kcbso child quit", "10000"});
  ASSERT_TRUE(ready->wait(20000).acquired());

  auto b = bench.link(KcbClass::Drawer);
  ASSERT_EQ(b->Open(), 0u);
  EXPECT_FALSE(b->IsOwner());
  EXPECT_EQ(b->shared().get(Shared32::PortOwned), 1u);
  // The other process's owner writes this instance's command.
  EXPECT_EQ(b->SendCommand(kOpenDrawer2), 0u);
  EXPECT_TRUE(bench.board().wait_command(kOpenDrawer2));

  bench.board().clear_commands();
  const auto gone = std::chrono::steady_clock::now();
  if (GetParam().kill) {
    child.kill();
  } else {
    quit->set();
  }
  // The new owner asks for the status once it has the port. The port of a killed owner is free
  // as soon as its claim is, so the first take-over succeeds: no refused open, and no second
  // attempt after the retry time (well inside its 500 ms when nothing went wrong).
  ASSERT_TRUE(bench.board().wait_command(kStatusRequest, std::chrono::milliseconds(10000)));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(bench.log().has(kMsgPortStepFailed, "to open COM port")) << "the take-over was refused the port";
  EXPECT_LT(asked - gone, std::chrono::milliseconds(450)) << "the take-over went through its retry";
  if (GetParam().kill) {
    EXPECT_NE(child.wait(), 0);
  } else {
    EXPECT_EQ(child.wait(), 0);
  }
  ASSERT_TRUE(eventually([&] { return b->IsOwner(); }, std::chrono::milliseconds(10000)));
  EXPECT_EQ(b->shared().get(Shared32::PortOwned), 1u);
  // A killed instance is no longer counted among those the owner notifies and waits for.
  EXPECT_EQ(KcbLink::InputThreads(KcbClass::Psu), 0u);
  EXPECT_EQ(KcbLink::InputThreads(KcbClass::Drawer), 1u);
  bench.board().clear_commands();
  EXPECT_EQ(b->SendCommand(kOpenDrawer2), 0u);
  EXPECT_TRUE(bench.board().wait_command(kOpenDrawer2));
  EXPECT_EQ(bench.count(kVersionRequest), 0u);
  EXPECT_EQ(b->TakeOvers(), 1);
}

TEST_P(KcbTwoProcesses, TheWatcherRoleMovesWhenItsHolderGoes) {
  auto ready = std::move(platform::sync::Event::create("kcbso watcher ready", true, false).object);
  auto quit = std::move(platform::sync::Event::create("kcbso watcher quit", true, false).object);
  ASSERT_TRUE(ready && quit);
  auto child = opos::test::Child::spawn("kcb_ras_watcher", {"kcbso watcher ready", "kcbso watcher quit"});
  ASSERT_TRUE(ready->wait(20000).acquired());

  auto section = KcbSharedData::open();
  auto guard = platform::sync::Mutex::create("Orvanta RAS Power Update Watched");
  ASSERT_TRUE(section && guard);
  RasWatcher watcher;
  ASSERT_EQ(watcher.Open("Talmaro KCB RAS Power Watcher", *section.object, Shared32::PowerRasWatcher, *guard.object),
            0u);
  EXPECT_FALSE(watcher.TryTake());
  EXPECT_EQ(section.object->get(Shared32::PowerRasWatcher), 1u);

  // Waits as a RAS thread does, until the role comes free.
  std::atomic<bool> taken{false};
  auto never = std::move(platform::sync::Event::create("", true, false).object);
  std::thread waiter([&] {
    platform::sync::Waitable* also[] = {never.get()};
    taken = watcher.Wait(also);
  });
  if (GetParam().kill) {
    child.kill();
    EXPECT_NE(child.wait(), 0);
  } else {
    quit->set();
    EXPECT_EQ(child.wait(), 0);
  }
  waiter.join();
  EXPECT_TRUE(taken.load());
  EXPECT_TRUE(watcher.Held());
  EXPECT_EQ(section.object->get(Shared32::PowerRasWatcher), 1u);
  watcher.Close();
  EXPECT_EQ(section.object->get(Shared32::PowerRasWatcher), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kcb, KcbTwoProcesses,
                         ::testing::Values(ProcessCase{"OwnerCloses", false}, ProcessCase{"OwnerKilled", true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace opos::tqkcbso
