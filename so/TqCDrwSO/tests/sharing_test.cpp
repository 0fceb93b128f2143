// One port for every device object of every process: status changes reach the listeners of
// other processes, the port passes to another object when its owner closes or dies, and a
// listener that died is not waited for.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/window/window.h"
#include "so/TqCDrwSO/cdrw_shared.h"
#include "so/TqCDrwSO/tests/cdrw_test_support.h"
#include "so/TqCDrwSO/tests/listener.h"
#include "tests/support/child_process.h"

namespace cdrw_test {
namespace {

namespace pw = platform::window;

OPOS_CHILD_ROLE(listen) {
  const std::string prefix = args.at(1);
  std::vector<int32_t> seen;
  std::vector<std::unique_ptr<psync::Event>> marks;  // kept open until the parent has seen them
  opos::co::CashDrawer d;
  d.events().status_update = [&](int32_t s) {
    seen.push_back(s);
    marks.push_back(NamedEvent(prefix + "seen" + std::to_string(seen.size())));
    if (marks.back()) marks.back()->set();
  };
  if (d.Open(args.at(0)) != opos::kSuccess) return 250;
  if (args.at(2) == "1") d.SetDeviceEnabled(true);
  auto quit = NamedEvent(prefix + "quit");
  auto ready = NamedEvent(prefix + "ready");
  if (!quit || !ready) return 251;
  ready->set();
  for (;;) {
    psync::Waitable* objects[] = {quit.get()};
    const psync::WaitResult w = pw::msg_wait_any(objects, psync::kInfinite);
    if (w.acquired() && w.index == 0) break;
    opos::co::pump_pending();
  }
  d.events().status_update = nullptr;
  d.Close();
  return EncodeStatuses(seen);
}

TEST_F(CdrwTest, AChangeReachesOnlyTheEnabledObjectsOfItsDrawerInEveryProcess) {
  Drawer owner(kDrawer1);
  ASSERT_EQ(StartOwner(owner), opos::kSuccess);  // the first opened owns the port
  Listener two(kDrawer2, true), quiet(kDrawer2, false);
  ASSERT_TRUE(two.WaitReady());
  ASSERT_TRUE(quiet.WaitReady());
  ASSERT_TRUE(unit().wait_commands(4)) << "every status request answered before the unit reports";

  Report(sim::kCdrwDrawer2Open);  // 1B 02 02 0D
  ASSERT_TRUE(two.WaitSeen(1));
  // Each would open drawer 1 if it were taken; the pauses keep the reads apart.
  const std::string bad = std::string("\x1B\x03\x01\x0D", 4) + std::string("\x1B\x02\x01", 3) +
                          std::string("\x1B\x01\x01\x0A", 4) + sim::cdrw_frame(sim::kCdrwChange, 0);
  ASSERT_TRUE(unit().send_frames({bad}, {{4, 7, 11}, 300}));
  ASSERT_TRUE(two.WaitSeen(2));
  EXPECT_TRUE(owner.StaysAt({})) << ::testing::PrintToString(owner.statuses());
  EXPECT_EQ(two.Quit(), EncodeStatuses({1, 0}));
  EXPECT_EQ(quiet.Quit(), EncodeStatuses({})) << "a disabled object gets no events";
}

TEST_F(CdrwTest, WhenTheOwnerClosesOrDiesAnotherObjectTakesThePortAndAsksForTheStatus) {
  Drawer first(kDrawer1);
  ASSERT_EQ(StartOwner(first), opos::kSuccess);
  Listener heir(kDrawer2, true);
  ASSERT_TRUE(heir.WaitReady());

  // The unit's drawer 2 opens while nobody would report it.
  unit().set_auto_report(false);
  unit().open_drawer(1);
  unit().clear_commands();
  EXPECT_EQ(first->Close(), opos::kSuccess);
  EXPECT_TRUE(unit().wait_command(sim::cdrw_status_request())) << "the new owner asks the unit";
  EXPECT_TRUE(heir.WaitSeen(1)) << "and takes the drawer's state from the reply";

  Drawer next(kDrawer2);
  ASSERT_EQ(next.Start(), opos::kSuccess);
  EXPECT_TRUE(next->DrawerOpened()) << "a new object reads the state at OpenService";
  unit().close_drawer(1);
  unit().clear_commands();
  heir.Kill();  // the election mutex is left abandoned
  EXPECT_TRUE(unit().wait_command(sim::cdrw_status_request()));
  EXPECT_TRUE(next.WaitStatuses({0}));
  EXPECT_FALSE(next->DrawerOpened());
  unit().set_auto_report(true);
  Report(sim::kCdrwDrawer2Open);
  EXPECT_TRUE(next.WaitStatuses({0, 1})) << "the new owner reads the unit";
}

TEST_F(CdrwTest, AnAnnouncementDoesNotWaitForAListenerWhoseProcessDied) {
  Drawer owner(kDrawer2);
  ASSERT_EQ(StartOwner(owner), opos::kSuccess);
  Listener live(kDrawer2, true), doomed(kDrawer2, true);
  ASSERT_TRUE(live.WaitReady());
  ASSERT_TRUE(doomed.WaitReady());
  ASSERT_TRUE(unit().wait_commands(4));
  Report(sim::kCdrwDrawer2Open);
  ASSERT_TRUE(live.WaitSeen(1));
  ASSERT_TRUE(doomed.WaitSeen(1));
  doomed.Kill();

  // Each announcement holds the owner's reader until the listeners have taken it: two changes
  // in a row reach the live listener at once, not five seconds apart.
  const auto start = std::chrono::steady_clock::now();
  Report(0);
  ASSERT_TRUE(live.WaitSeen(2));
  Report(sim::kCdrwDrawer2Open);
  ASSERT_TRUE(live.WaitSeen(3));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(owner.WaitStatuses({1, 0, 1}));
  auto update = psync::Event::open("Talmaro CD Status Update Event");
  ASSERT_TRUE(update);
  psync::Waitable* cleared[] = {&update->cleared()};
  EXPECT_TRUE(psync::wait_any(cleared, 3000).acquired()) << "reset once the live listeners took the change";
  auto section = opos::tqcdrwso::CashDrawerSharedData::open();
  ASSERT_TRUE(section);
  EXPECT_EQ(section->get(opos::tqcdrwso::SharedWord::ListenerCount), 2u) << "the dead listener no longer counts";
  EXPECT_EQ(live.Quit(), EncodeStatuses({1, 0, 1}));
}

TEST_F(CdrwTest, AFailedTakeoverLeavesTheListenerOpenWithoutAnOwner) {
  Drawer owner(kDrawer1);
  ASSERT_EQ(owner.Start(), opos::kSuccess);
  // The heir names a port that nothing plays, so it cannot take the port over.
  WriteDeviceKey("Heir2", {{"Port", "COM12"}});
  MapPort("COM12", UniqueVport());
  Drawer heir("Heir2");
  ASSERT_EQ(heir.Start(), opos::kSuccess) << "a listener does not open the port";
  EXPECT_EQ(owner->Close(), opos::kSuccess);
  EXPECT_TRUE(WaitFor([&] { return Logged(kMsgFailed, "to open COM port") >= 1; }));
  EXPECT_EQ(heir->State(), opos::kStateIdle) << "the heir stays open as a listener";
  auto ready = psync::Event::open("Talmaro CD Output Ready Event");
  ASSERT_TRUE(ready);
  EXPECT_FALSE(ready->wait(0).acquired()) << "no writer is ready";

  // While nobody owns the port and the port cannot be opened, a new object fails to open it.
  WriteDeviceKey("Late2", {{"Port", "COM12"}});
  const DirectOpen late = OpenDirectly("Late2");
  EXPECT_EQ(late.result, opos::kFailure);
  EXPECT_EQ(late.open_result, 456);
  EXPECT_EQ(heir->Close(), opos::kSuccess);
}

}  // namespace
}  // namespace cdrw_test
