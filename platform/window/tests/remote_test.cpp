// Across processes: registered messages, windows found by title and sent to from a child
// process, and the end of the session on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "platform/sync/sync.h"
#include "platform/window/tests/window_test_support.h"
#include "platform/window/window.h"
#include "tests/support/child_process.h"

namespace pw = platform::window;
namespace psync = platform::sync;
using opos::test::Child;
using window_test::WindowThread;
using namespace std::chrono_literals;

namespace {

constexpr const char* kRequestName = "TQPKBDRS_REQUEST_STOREDATACOUNT";

std::string unique_title(const std::string& base) {
  static int n = 0;
  return base + "-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

std::unique_ptr<psync::Event> named_event(const std::string& name) {
  return std::move(psync::Event::create(name, true, false).object);
}

bool set_event(const std::string& name) {
  auto e = psync::Event::open(name);
  if (!e) return false;
  e->set();
  return true;
}

// The socket files of process `pid`'s titled windows.
int sockets_of(pid_t pid) {
  int n = 0;
  std::error_code ec;
  const std::string tag = "." + std::to_string(pid) + ".";
  for (const auto& e : std::filesystem::directory_iterator(psync::object_directory() + "/windows", ec))
    if (e.path().filename().string().find(tag) != std::string::npos) ++n;
  return n;
}

}  // namespace

// args: name, expected number.
OPOS_CHILD_ROLE(registered_number) {
  return pw::register_window_message(args.at(0)).message == std::stoul(args.at(1)) ? 0 : 1;
}

// args: names to register, in this order.
OPOS_CHILD_ROLE(register_names) {
  for (const std::string& name : args)
    if (pw::register_window_message(name).error != 0) return 1;
  return 0;
}

// args: title, wparam, expected result. 10: not found; 11: wrong answer.
OPOS_CHILD_ROLE(send_by_title) {
  const auto found = pw::find_window(args.at(0));
  if (!found) return 10;
  if (found->local()) return 12;
  const uint32_t message = pw::register_window_message(kRequestName).message;
  const pw::SendResult r = found->send(message, std::stoul(args.at(1)), 0);
  return r.ok() && r.result == std::stoul(args.at(2)) ? 0 : 11;
}

// args: title, ready event. Keeps a titled window until killed.
OPOS_CHILD_ROLE(titled_window) {
  pw::Window w(
      pw::create_window([](uint32_t, pw::WParam, pw::LParam) { return 0u; }, {.title = args.at(0), .top_level = true})
          .hwnd);
  if (!w.hwnd() || !set_event(args.at(1))) return 20;
  return pw::run_message_loop();
}

// args: event prefix, answer to WM_QUERYENDSESSION. Sets <prefix>ready, <prefix>query and
// <prefix>end<wparam>; a cancelled end of session ends the loop with 7.
OPOS_CHILD_ROLE(session_window) {
  const std::string prefix = args.at(0);
  const uint32_t answer = static_cast<uint32_t>(std::stoul(args.at(1)));
  pw::Window w(pw::create_window(
                   [&](uint32_t m, pw::WParam wp, pw::LParam lp) -> uint32_t {
                     if (m == pw::WM_QUERYENDSESSION) {
                       set_event(prefix + "query");
                       return answer;
                     }
                     if (m == pw::WM_ENDSESSION) {
                       set_event(prefix + "end" + std::to_string(wp));
                       if (wp == 0) pw::post_quit_message(7);
                       return 0;
                     }
                     return pw::default_window_proc(m, wp, lp);
                   },
                   {.title = "", .top_level = true})
                   .hwnd);
  if (!w.hwnd() || pw::watch_session_end() != 0 || !set_event(prefix + "ready")) return 20;
  return pw::run_message_loop();
}

TEST(RegisteredMessage, ANameGivesTheSameNumberInEveryProcess) {
  const pw::Registered a = pw::register_window_message(kRequestName);
  ASSERT_EQ(a.error, 0u);
  EXPECT_GE(a.message, pw::kFirstRegisteredMessage);
  EXPECT_LE(a.message, pw::kLastRegisteredMessage);
  EXPECT_EQ(pw::register_window_message(kRequestName).message, a.message);
  EXPECT_EQ(pw::register_window_message("tqpkbdrs_request_storedatacount").message, a.message);
  const pw::Registered b = pw::register_window_message("TQPKBDRS_COMPLETE_STOREDATACOUNT");
  EXPECT_EQ(b.error, 0u);
  EXPECT_NE(b.message, a.message);

  EXPECT_EQ(Child::spawn("registered_number", {kRequestName, std::to_string(a.message)}).wait(), 0);
  // Names first registered by another process keep the numbers it got, in its order.
  const std::string first = unique_title("registered first"), second = unique_title("registered second");
  ASSERT_EQ(Child::spawn("register_names", {first, second}).wait(), 0);
  const uint32_t second_number = pw::register_window_message(second).message;
  EXPECT_EQ(pw::register_window_message(first).message + 1, second_number);
}

TEST(RegisteredMessage, RefusesNamesItCannotKeep) {
  struct Row {
    const char* name;
    std::string value;
  };
  const Row rows[] = {
      {"empty", ""},
      {"over 255 bytes", std::string(256, 'x')},
      {"with a zero byte", std::string("a\0b", 3)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const pw::Registered r = pw::register_window_message(row.value);
    EXPECT_EQ(r.message, 0u);
    EXPECT_EQ(r.error, pw::kErrorInvalidParameter);
  }
  EXPECT_EQ(pw::register_window_message(std::string(255, 'x')).error, 0u);
}

TEST(FindWindow, AChildProcessSendsByTitleAndGetsTheHandlersResult) {
  const std::string title = unique_title("TQPKBDRS");
  const uint32_t request = pw::register_window_message(kRequestName).message;
  std::atomic<std::thread::id> ran_on;
  WindowThread helper(
      [&](uint32_t m, pw::WParam wp, pw::LParam) -> uint32_t {
        if (m != request) return 0;
        ran_on = std::this_thread::get_id();
        return 0xC0000000u + static_cast<uint32_t>(wp & 0xFF);
      },
      {.title = title, .top_level = true});
  ASSERT_EQ(helper.error(), 0u);

  struct Row {
    const char* name;
    std::string title;
    std::string wparam;
    int exit_code;
  };
  const Row rows[] = {
      {"by its title", title, "196671", 0},  // port 3, data byte 0x3F
      {"title in other case", "tqpkbdrs" + title.substr(8), "65537", 0},
      {"no such title", title + "-x", "0", 10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const uint32_t expected = 0xC0000000u + (std::stoul(row.wparam) & 0xFF);
    EXPECT_EQ(Child::spawn("send_by_title", {row.title, row.wparam, std::to_string(expected)}).wait(), row.exit_code);
  }
  EXPECT_EQ(ran_on.load(), helper.id());

  // In this process the same title finds the window itself.
  const auto local = pw::find_window(title);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->local(), helper.hwnd());
  EXPECT_EQ(local->send(request, 5, 0).result, 0xC0000005u);
}

TEST(FindWindow, ADestroyedWindowIsNotFound) {
  const std::string title = unique_title("gone");
  {
    WindowThread w([](uint32_t, pw::WParam, pw::LParam) { return 0u; }, {.title = title, .top_level = true});
    ASSERT_TRUE(pw::find_window(title));
    EXPECT_EQ(sockets_of(getpid()), 1);
  }
  EXPECT_FALSE(pw::find_window(title));
  EXPECT_EQ(sockets_of(getpid()), 0);
  EXPECT_EQ(Child::spawn("send_by_title", {title, "0", "0"}).wait(), 10);
}

TEST(FindWindow, FindsTopLevelWindowsOnly) {
  const std::string title = unique_title("child window");
  WindowThread w([](uint32_t, pw::WParam, pw::LParam) { return 0u; }, {.title = title, .top_level = false});
  EXPECT_FALSE(pw::find_window(title));
  EXPECT_EQ(sockets_of(getpid()), 0);
  EXPECT_EQ(Child::spawn("send_by_title", {title, "0", "0"}).wait(), 10);
}

TEST(FindWindow, AWindowOfAKilledProcessIsNotFoundAndItsSocketGoes) {
  const std::string title = unique_title("killed");
  const std::string ready = unique_title("killed ready");
  auto ready_event = named_event(ready);
  Child child = Child::spawn("titled_window", {title, ready});
  ASSERT_EQ(ready_event->wait(20000).status, psync::WaitStatus::Signaled);
  ASSERT_TRUE(pw::find_window(title));
  child.kill();
  child.wait();
  EXPECT_EQ(sockets_of(child.pid()), 1);  // a killed process cannot clean up
  EXPECT_FALSE(pw::find_window(title));
  EXPECT_EQ(sockets_of(child.pid()), 0);
}

TEST(FindWindow, SocketsLiveInAFolderOnlyThisUserCanEnter) {
  WindowThread w([](uint32_t, pw::WParam, pw::LParam) { return 0u; },
                 {.title = unique_title("private"), .top_level = true});
  struct stat st {};
  ASSERT_EQ(stat((psync::object_directory() + "/windows").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST(SessionEnd, SigtermEndsTheSessionThroughTheTopLevelWindows) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer holds a signal back until the thread it hit enters an intercepted call, and
  // the child's pump sleeps in a raw futex wait that the signal restarts.
  GTEST_SKIP() << "signals are deferred under ThreadSanitizer";
#endif
  struct Row {
    const char* name;
    const char* answer;
    const char* end_event;
    int exit_code;
  };
  const Row rows[] = {
      {"the window lets the session end", "1", "end1", 128 + SIGTERM},
      {"the window refuses: the session goes on", "0", "end0", 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string prefix = unique_title("session") + "/";
    auto ready = named_event(prefix + "ready");
    auto query = named_event(prefix + "query");
    auto end = named_event(prefix + row.end_event);
    Child child = Child::spawn("session_window", {prefix, row.answer});
    ASSERT_EQ(ready->wait(20000).status, psync::WaitStatus::Signaled);
    ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(query->wait(20000).status, psync::WaitStatus::Signaled);
    EXPECT_EQ(end->wait(20000).status, psync::WaitStatus::Signaled);
    EXPECT_EQ(child.wait(), row.exit_code);
  }
}
