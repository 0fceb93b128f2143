// The end of the session (SIGTERM, as log-off and shut-down send it) in a process of its own:
// an ending session stops the device object's input thread, a cancelled one stops nothing, and
// an object that was never opened has nothing to stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/com/client.h"
#include "platform/window/window.h"
#include "so/TqCDrwSO/tests/cdrw_test_support.h"
#include "tests/support/child_process.h"

namespace cdrw_test {
namespace {

namespace pw = platform::window;

// args: device ("" for an object made but never opened), prefix, the answer to
// WM_QUERYENDSESSION. A window of the test made after the device object's hears the end of the
// session after it, and sets <prefix>end<flag>_<live input threads>.
OPOS_CHILD_ROLE(session_end) {
  const std::string device = args.at(0), prefix = args.at(1);
  const uint32_t answer = args.at(2) == "1" ? 1u : 0u;
  std::vector<std::unique_ptr<psync::Event>> marks;
  const auto mark = [&](const std::string& name) {
    marks.push_back(NamedEvent(prefix + name));
    if (marks.back()) marks.back()->set();
  };
  std::unique_ptr<opos::co::CashDrawer> drawer;
  platform::com::Ref<platform::com::Dispatch> bare;
  int seen = 0;
  if (device.empty()) {
    if (platform::com::create_instance(kProgId, &bare) != platform::com::kOk) return 250;
  } else {
    drawer = std::make_unique<opos::co::CashDrawer>();
    drawer->events().status_update = [&](int32_t) { mark("seen" + std::to_string(++seen)); };
    if (drawer->Open(device) != opos::kSuccess) return 251;
    drawer->SetDeviceEnabled(true);
  }
  pw::Window observer(pw::create_window(
                          [&](uint32_t m, pw::WParam wp, pw::LParam lp) -> uint32_t {
                            if (m == pw::WM_QUERYENDSESSION) return answer;
                            if (m == pw::WM_ENDSESSION) {
                              mark("end" + std::to_string(wp) + "_" +
                                   std::to_string(psync::Presence::count(kListenerGroup)));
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
  if (drawer) drawer->Close();
  return 0;
}

class CdrwSession : public CdrwTest {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds a signal back until the thread it hit enters an intercepted call, and
    // the child's pump sleeps in a raw futex wait that the signal restarts.
    GTEST_SKIP() << "signals are deferred under ThreadSanitizer";
#endif
    CdrwTest::SetUp();
  }
  // The events the child sets, made first so that they outlive the child's handles.
  std::unique_ptr<psync::Event> Mark(const std::string& name) { return NamedEvent(prefix_ + name); }
  opos::test::Child Start(const std::string& device, const char* answer) {
    return opos::test::Child::spawn("session_end", {device, prefix_, answer});
  }
  // Named objects keep their state while the test runs: each test has names of its own.
  const std::string prefix_ = "cdrw session " + std::to_string(getpid()) + "." + std::to_string(++runs_) + " ";
  static inline int runs_ = 0;
};

TEST_F(CdrwSession, AnEndingSessionStopsTheInputThread) {
  Drawer owner(kDrawer1);
  ASSERT_EQ(owner.Start(), opos::kSuccess);
  auto ready = Mark("ready");
  auto stopped = Mark("end1_1");  // the owner's input thread is the one left
  auto child = Start(kDrawer2, "1");
  ASSERT_TRUE(ready->wait(20000).acquired());
  EXPECT_EQ(psync::Presence::count(kListenerGroup), 2u);
  ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
  EXPECT_TRUE(stopped->wait(20000).acquired()) << "the listener's input thread was stopped first";
  EXPECT_EQ(child.wait(), 128 + SIGTERM);
}

TEST_F(CdrwSession, ACancelledEndStopsNothing) {
  Drawer owner(kDrawer1);
  ASSERT_EQ(StartOwner(owner), opos::kSuccess);
  auto ready = Mark("ready");
  auto cancelled = Mark("end0_2");
  auto seen = Mark("seen1");
  auto quit = Mark("quit");
  auto child = Start(kDrawer2, "0");
  ASSERT_TRUE(ready->wait(20000).acquired());
  ASSERT_TRUE(unit().wait_commands(3));
  ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
  EXPECT_TRUE(cancelled->wait(20000).acquired()) << "both input threads still run";
  Report(sim::kCdrwDrawer2Open);
  EXPECT_TRUE(seen->wait(10000).acquired()) << "the listener still hears the unit";
  quit->set();
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(CdrwSession, AnObjectNeverOpenedHasNothingToStop) {
  auto ready = Mark("ready");
  auto ended = Mark("end1_0");
  auto child = Start("", "1");
  ASSERT_TRUE(ready->wait(20000).acquired());
  ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
  EXPECT_TRUE(ended->wait(20000).acquired());
  EXPECT_EQ(child.wait(), 128 + SIGTERM) << "the process ends as SIGTERM ends it, without a crash";
}

}  // namespace
}  // namespace cdrw_test
