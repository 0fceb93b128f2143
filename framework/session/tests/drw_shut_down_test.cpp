// The end-of-session watcher: what each session message does to its owner, and a real end of
// session (SIGTERM) in a process of its own.
#include "framework/session/drw_shut_down.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sync/sync.h"
#include "tests/support/child_process.h"

namespace pw = platform::window;
namespace psync = platform::sync;
using opos::session::CDrwShutDown;

namespace {

class RecordingOwner : public CDrwShutDown::Owner {
 public:
  void EndSession(bool ending) override {
    calls.push_back(ending);
    if (throws) throw std::runtime_error("owner failed");
  }
  std::vector<bool> calls;
  bool throws = false;
};

TEST(CDrwShutDown, TheSessionMessagesReachTheOwnerAsTheirFlagSays) {
  struct Row {
    const char* name;
    uint32_t message;
    pw::WParam wparam;
    uint32_t answer;
    std::vector<bool> calls;
  };
  const Row rows[] = {
      {"the query lets the session end and stops nothing", pw::WM_QUERYENDSESSION, 0, 1, {}},
      {"an ending session", pw::WM_ENDSESSION, 1, 0, {true}},
      {"a cancelled end", pw::WM_ENDSESSION, 0, 0, {false}},
      {"any other message", pw::WM_USER + 5, 1, 0, {}},
  };
  for (const Row& row : rows) {
    RecordingOwner owner;
    CDrwShutDown watcher;
    ASSERT_TRUE(watcher.Window()) << row.name;
    watcher.SetOwner(&owner);
    const pw::SendResult r = pw::send(watcher.Window(), row.message, row.wparam, 0);
    EXPECT_TRUE(r.ok()) << row.name;
    EXPECT_EQ(r.result, row.answer) << row.name;
    EXPECT_EQ(owner.calls, row.calls) << row.name;
  }
}

TEST(CDrwShutDown, WithoutAnOwnerOrWithOneThatFailsTheSessionStillEnds) {
  CDrwShutDown watcher;
  EXPECT_TRUE(pw::send(watcher.Window(), pw::WM_ENDSESSION, 1, 0).ok());
  RecordingOwner owner;
  owner.throws = true;
  watcher.SetOwner(&owner);
  const pw::SendResult r = pw::send(watcher.Window(), pw::WM_ENDSESSION, 1, 0);
  EXPECT_TRUE(r.ok()) << "the owner's failure stays inside the window";
  EXPECT_EQ(owner.calls, std::vector<bool>{true});
}

TEST(CDrwShutDown, TheWindowGoesWithTheWatcher) {
  pw::Hwnd window;
  {
    CDrwShutDown watcher;
    window = watcher.Window();
    EXPECT_TRUE(pw::is_window(window));
  }
  EXPECT_FALSE(pw::is_window(window));
}

// args: event name. A watcher whose owner sets <name><flag>, on a thread that pumps; the process
// arms nothing itself, so the end of session it hears is the watcher's own doing.
OPOS_CHILD_ROLE(session_watcher) {
  struct Owner : CDrwShutDown::Owner {
    std::string prefix;
    void EndSession(bool ending) override {
      auto e = psync::Event::open(prefix + (ending ? "1" : "0"));
      if (e) e->set();
    }
  } owner;
  owner.prefix = args.at(0);
  CDrwShutDown watcher;
  watcher.SetOwner(&owner);
  auto ready = psync::Event::open(args.at(0) + "ready");
  if (!watcher.Window() || !ready) return 20;
  ready->set();
  return pw::run_message_loop();
}

TEST(CDrwShutDown, SigtermEndsTheSessionOfItsProcessAndTheOwnerHearsIt) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer holds a signal back until the thread it hit enters an intercepted call, and
  // the child's pump sleeps in a raw futex wait that the signal restarts.
  GTEST_SKIP() << "signals are deferred under ThreadSanitizer";
#endif
  const std::string prefix = "drw shut down " + std::to_string(getpid()) + " ";
  auto ready = psync::Event::create(prefix + "ready", true, false);
  auto ended = psync::Event::create(prefix + "1", true, false);
  auto cancelled = psync::Event::create(prefix + "0", true, false);
  ASSERT_TRUE(ready && ended && cancelled);
  opos::test::Child child = opos::test::Child::spawn("session_watcher", {prefix});
  ASSERT_TRUE(ready->wait(20000).acquired());
  ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
  EXPECT_TRUE(ended->wait(20000).acquired()) << "the owner heard the session end";
  EXPECT_EQ(child.wait(), 128 + SIGTERM) << "and the process then ended as SIGTERM ends it";
  EXPECT_FALSE(cancelled->wait(0).acquired());
}

}  // namespace
