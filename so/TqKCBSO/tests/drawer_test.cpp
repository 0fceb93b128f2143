// The control board's cash drawers as an application meets them: registered from the module,
// opened through the CashDrawer Control Object, against the board simulator on a virtual port,
// with the registry and event log of the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "co/cash_drawer.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/com/client.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/port_map.h"
#include "platform/sound/sound.h"
#include "platform/sync/sync.h"
#include "sim/kcb_device.h"
#include "tests/support/child_process.h"

namespace {

namespace reg = platform::registry;
namespace ps = platform::serial;
namespace psync = platform::sync;
using opos::co::BStr;
using opos::co::pump_until;
using namespace std::chrono_literals;

constexpr const char* kDrawer1ProgId = "OPOS.CashDrawer.TqKCBSO.CashDrawer.1";
constexpr const char* kDrawer2ProgId = "OPOS.CashDrawer.TqKCBSO.CashDrawer.2";
constexpr const char* kDrawer1 = "KcbDrawer1";
constexpr const char* kDrawer2 = "KcbDrawer2";
constexpr const char* kPowerFailEventName = "Orvanta PowerFail Event";
constexpr uint32_t kOpeningFailed = 0xC000006F;

std::string Text(const BStr& s) { return std::string(s.begin(), s.end()); }

std::string UniqueVport() {
  static int n = 0;
  return "kcbdrw" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

using Values = std::vector<std::pair<std::string, std::string>>;

void WriteDeviceKey(const char* device, const char* prog_id, const Values& values) {
  reg::Opened k =
      reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\CashDrawer\\" + device, reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_string("", prog_id), 0u);
  EXPECT_EQ(k.key.set_string("InstallDate", "2026/12/01"), 0u);
  EXPECT_EQ(k.key.set_string("EventLog", "Enable"), 0u);
  EXPECT_EQ(k.key.set_string("Statistics", "Memory"), 0u);
  for (const auto& [name, value] : values) EXPECT_EQ(k.key.set_string(name, value), 0u);
}

// Waits for a state that no event announces, pumping the opening thread meanwhile.
// Bounded in real time, so that it holds under a fast test clock too.
bool WaitFor(const std::function<bool()>& done, int rounds = 500) {
  const auto end = std::chrono::steady_clock::now() + rounds * 20ms;
  while (std::chrono::steady_clock::now() < end)
    if (pump_until(done, 20)) return true;
  return done();
}

// The numbers of the statistics document, as the device object keeps them in the registry.
std::string StatValue(const char* device, const char* name) {
  reg::Opened k = reg::local_machine().open(std::string(opos::kServiceOposKey) + "\\CashDrawer\\" + device + "\\Stat",
                                            reg::kKeyRead);
  if (!k) return "<no key>";
  reg::Value v = k.key.query_value(name);
  if (!v) return "<no value>";
  while (!v.data.empty() && v.data.back() == '\0') v.data.pop_back();
  return v.data;
}

class Drawer {
 public:
  explicit Drawer(const char* device) : device_(device) {
    co_.events().status_update = [this](int32_t s) {
      std::lock_guard lk(mu_);
      statuses_.push_back(s);
    };
  }
  opos::co::CashDrawer& operator*() { return co_; }
  opos::co::CashDrawer* operator->() { return &co_; }
  std::vector<int32_t> statuses() {
    std::lock_guard lk(mu_);
    return statuses_;
  }
  bool WaitStatus(int32_t s) {
    return pump_until(
        [&] {
          auto v = statuses();
          return std::find(v.begin(), v.end(), s) != v.end();
        },
        10000);
  }
  void ClearStatuses() {
    std::lock_guard lk(mu_);
    statuses_.clear();
  }
  // Opened, claimed and enabled.
  int32_t Start() {
    if (const int32_t r = co_.Open(device_); r != opos::kSuccess) return r;
    if (const int32_t r = co_.ClaimDevice(3000); r != opos::kSuccess) return r;
    co_.SetDeviceEnabled(true);
    return co_.ResultCode();
  }

 private:
  const char* device_;
  std::mutex mu_;
  std::vector<int32_t> statuses_;
  // Last, so that it closes first: events still delivered while it closes find the record.
  opos::co::CashDrawer co_;
};

class TqKCBSODrawer : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    ASSERT_EQ(platform::com::register_server(TQKCBSO_PATH, false), platform::com::kOk);
    const std::string vport = UniqueVport();
    kcb_ = std::make_unique<sim::KcbSimulator>(vport);
    ASSERT_EQ(kcb_->sim().error(), 0u);
    reg::Opened k = reg::local_machine().create(std::string(ps::RegistryPortMap::kKey), reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_string("COM10", "vport:" + vport), 0u);
    Configure({});
    platform::sound::set_sink([this](uint32_t f, uint32_t d) {
      {
        std::lock_guard lk(beep_mu_);
        beeps_.emplace_back(f, d);
      }
      if (on_beep_) on_beep_();
    });
  }
  void TearDown() override {
    platform::sound::set_sink({});
    if (kcb_) kcb_->board().stop();
    unsetenv("OPOS_EVENTLOG");
  }

  void Configure(const Values& values) {
    WriteDeviceKey(kDrawer1, kDrawer1ProgId, values);
    WriteDeviceKey(kDrawer2, kDrawer2ProgId, values);
  }

  sim::KcbDevice& board() { return kcb_->board(); }
  std::size_t Sent(const std::string& command) {
    auto c = board().command_bytes();
    return static_cast<std::size_t>(std::count(c.begin(), c.end(), command));
  }
  std::vector<std::pair<uint32_t, uint32_t>> Beeps() {
    std::lock_guard lk(beep_mu_);
    return beeps_;
  }
  std::size_t Logged(uint32_t id, const std::string& text) {
    const auto entries = platform::eventlog::read_log(log_path_).entries;
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
      return e.id == id && std::find(e.strings.begin(), e.strings.end(), text) != e.strings.end();
    }));
  }
  static std::unique_ptr<psync::Event> PowerFail() {
    return std::move(psync::Event::create(kPowerFailEventName, true, false).object);
  }

  reg::TempRegistry registry_;
  std::string log_path_;
  std::unique_ptr<sim::KcbSimulator> kcb_;
  std::mutex beep_mu_;
  std::vector<std::pair<uint32_t, uint32_t>> beeps_;
  std::function<void()> on_beep_;
};

const std::string kOpen1 = sim::kcb_command(0x09, 0x00);
const std::string kOpen2 = sim::kcb_command(0x09, 0x01);
const std::string kSoftReset = sim::kcb_command(0x06, 0x03);

TEST_F(TqKCBSODrawer, OpenDrawerOpensTheDrawerOfItsClassAndStatusEventsFollowTheBoard) {
  Drawer one(kDrawer1), two(kDrawer2);
  ASSERT_EQ(one.Start(), opos::kSuccess);
  ASSERT_EQ(two.Start(), opos::kSuccess);
  EXPECT_TRUE(one->CapStatus());
  EXPECT_FALSE(one->DrawerOpened());

  EXPECT_EQ(one->OpenDrawer(), opos::kSuccess);
  EXPECT_EQ(one->ResultCode(), opos::kSuccess);
  EXPECT_TRUE(board().drawer_open(0));
  EXPECT_FALSE(board().drawer_open(1));
  EXPECT_EQ(Sent(kOpen1), 1u);
  EXPECT_TRUE(one->DrawerOpened());
  EXPECT_TRUE(one.WaitStatus(1));

  EXPECT_EQ(two->OpenDrawer(), opos::kSuccess);
  EXPECT_TRUE(board().drawer_open(1));
  EXPECT_EQ(Sent(kOpen2), 1u);
  EXPECT_TRUE(two.WaitStatus(1));

  board().close_drawer(0);
  EXPECT_TRUE(one.WaitStatus(0));
  EXPECT_FALSE(one->DrawerOpened());
  EXPECT_TRUE(two->DrawerOpened());
  EXPECT_EQ(one.statuses(), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(two.statuses(), (std::vector<int32_t>{1}));
  BStr none;
  EXPECT_EQ(one->RetrieveStatistics(&none), opos::kSuccess);
  EXPECT_EQ(StatValue(kDrawer1, "DrawerGoodOpenCount"), "1");
}

OPOS_CHILD_ROLE(drawer_watch) {
  // Opens drawer 1 as a second process and waits until it reads `args[0]` (0 or 1).
  opos::co::CashDrawer d;
  if (d.Open(kDrawer1) != opos::kSuccess) return 2;
  auto ready = std::move(psync::Event::open(args.at(1)).object);
  if (!ready) return 3;
  const bool want = args.at(0) == "1";
  const bool initial = d.DrawerOpened();
  ready->set();
  const bool seen = WaitFor([&] { return d.DrawerOpened() == want; }, 750);
  d.Close();
  if (!seen) return 4;
  return initial ? 10 : 0;
}

OPOS_CHILD_ROLE(drawer_record) {
  // Opens and enables drawer 1 as a second process: sets the event `args[0]` when open and the
  // event `args[1]` once it has seen `args[2]` status updates; then expects to see the status
  // updates `args[3]` in all ("1,0": 1 then 0) and DrawerOpened `args[4]` at the end.
  std::vector<int32_t> want;
  for (char c : args.at(3))
    if (c == '0' || c == '1') want.push_back(c - '0');
  std::mutex mu;
  std::vector<int32_t> seen;
  opos::co::CashDrawer d;
  d.events().status_update = [&](int32_t s) {
    std::lock_guard lk(mu);
    seen.push_back(s);
  };
  if (d.Open(kDrawer1) != opos::kSuccess) return 2;
  d.SetDeviceEnabled(true);
  auto ready = std::move(psync::Event::open(args.at(0)).object);
  auto warm = std::move(psync::Event::open(args.at(1)).object);
  if (!ready || !warm) return 3;
  ready->set();
  const auto count = [&] {
    std::lock_guard lk(mu);
    return seen.size();
  };
  // Once it has seen them, its input thread is past every lock that the changes took.
  if (!WaitFor([&] { return count() >= std::stoul(args.at(2)); })) return 5;
  warm->set();
  WaitFor([&] { return count() >= want.size(); }, 1000);
  const bool open = d.DrawerOpened();
  d.events().status_update = nullptr;
  d.Close();
  std::lock_guard lk(mu);
  if (seen != want) return 20 + static_cast<int>(seen.size());
  return open == (args.at(4) == "1") ? 0 : 4;
}

// The drawer tests that install a clock twenty times as fast; it goes with the test.
class FastClockDrawer : public TqKCBSODrawer {
 protected:
  void TearDown() override {
    platform::clock::set_clock(nullptr);
    TqKCBSODrawer::TearDown();
  }
  platform::clock::ScaledClock fast_{20.0, platform::clock::tick_count()};
};

// An instance in another process that cannot look while the drawer changes (stopped): the owner
// waits out its acknowledgements (five seconds of a clock twenty times as fast) and goes on.
class StoppedInstance : public FastClockDrawer {
 protected:
  // Starts the other process, lets `warm_up` make the changes it must see first (`seen` status
  // updates), and stops it.
  void Start(const std::function<void()>& warm_up, int seen, const char* expected, const char* open_at_end) {
    auto ready = std::move(psync::Event::create("kcb drawer record ready", true, false).object);
    auto warm = std::move(psync::Event::create("kcb drawer record warm", true, false).object);
    ASSERT_TRUE(ready && warm);
    child_ = std::make_unique<opos::test::Child>(opos::test::Child::spawn(
        "drawer_record",
        {"kcb drawer record ready", "kcb drawer record warm", std::to_string(seen), expected, open_at_end}));
    ASSERT_TRUE(ready->wait(20000).acquired());
    warm_up();
    ASSERT_TRUE(warm->wait(20000).acquired());
    ASSERT_EQ(::kill(child_->pid(), SIGSTOP), 0);
    // The signal only asks: the process has stopped when its parent hears so.
    int status = 0;
    ASSERT_EQ(::waitpid(child_->pid(), &status, WUNTRACED), child_->pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    platform::clock::set_clock(&fast_);
  }
  // Lets it go on; another change wakes it for certain.
  int Resume() {
    if (::kill(child_->pid(), SIGCONT) != 0) return -1;
    board().open_drawer(1);
    return child_->wait();
  }

  std::unique_ptr<opos::test::Child> child_;
};

TEST_F(StoppedInstance, AnOpenAndCloseItDidNotSeeAreReportedWhenItLooks) {
  Drawer owner(kDrawer1);
  ASSERT_EQ(owner.Start(), opos::kSuccess);
  Start(
      [&] {
        board().open_drawer(0);
        board().close_drawer(0);
      },
      2, "1,0,1,0", "0");
  board().set_drawer_close_after_open(0);
  // The owner does not wait for the others to take its own state, so its OpenDrawer (3 s of the
  // fast clock) does not fail either.
  EXPECT_EQ(owner->OpenDrawer(), opos::kSuccess);
  EXPECT_TRUE(WaitFor([&] { return owner.statuses() == std::vector<int32_t>{1, 0, 1, 0}; }));
  EXPECT_EQ(Resume(), 0);
}

TEST_F(StoppedInstance, ACloseAndReopenItDidNotSeeAreReportedWhenItLooks) {
  Drawer owner(kDrawer1);
  ASSERT_EQ(owner.Start(), opos::kSuccess);
  Start([&] { board().open_drawer(0); }, 1, "1,0,1", "1");
  board().close_drawer(0);
  board().open_drawer(0);
  EXPECT_TRUE(WaitFor([&] { return owner.statuses() == std::vector<int32_t>{1, 0, 1}; }));
  EXPECT_EQ(Resume(), 0);
}

// Opens and enables drawer 1 as a second process, sets the event args[0], and pumps until it is
// stopped or killed: an instance that the owner counts among those it tells of each change.
OPOS_CHILD_ROLE(drawer_enabled) {
  opos::co::CashDrawer d;
  if (d.Open(kDrawer1) != opos::kSuccess) return 2;
  d.SetDeviceEnabled(true);
  auto ready = std::move(psync::Event::open(args.at(0)).object);
  if (!ready) return 3;
  ready->set();
  WaitFor([] { return false; }, 100000);
  return 0;
}

struct OpenLoopCase {
  const char* name;
  bool port_owner;  // the instance that opens owns the port (else another instance of this process does)
};
void PrintTo(const OpenLoopCase& c, std::ostream* os) { *os << c.name; }

// Thousands of opens while the board closes the drawer 20 ms after each, and an instance in
// another process that takes none of the changes (stopped): the owner waits for that instance's
// acknowledgement of every change, but never while the next report waits on the line, so no
// OpenDrawer waits for its drawer. On a clock twenty times as fast.
class OpenDrawerLoop : public FastClockDrawer, public ::testing::WithParamInterface<OpenLoopCase> {};

TEST_P(OpenDrawerLoop, EveryOpenSucceedsWhileTheBoardClosesTheDrawerAfter20ms) {
  board().set_drawer_close_after_open(20);
  Drawer owner(kDrawer1), claimant(kDrawer1);
  if (GetParam().port_owner) {
    ASSERT_EQ(owner.Start(), opos::kSuccess);
  } else {
    ASSERT_EQ(owner->Open(kDrawer1), opos::kSuccess);
    owner->SetDeviceEnabled(true);
    ASSERT_EQ(claimant.Start(), opos::kSuccess);
  }
  Drawer& d = GetParam().port_owner ? owner : claimant;
  auto ready = std::move(psync::Event::create("kcb drawer enabled ready", true, false).object);
  ASSERT_TRUE(ready);
  opos::test::Child child = opos::test::Child::spawn("drawer_enabled", {"kcb drawer enabled ready"});
  ASSERT_TRUE(ready->wait(20000).acquired());
  ASSERT_EQ(::kill(child.pid(), SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child.pid(), &status, WUNTRACED), child.pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  platform::clock::set_clock(&fast_);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(d->OpenDrawer(), opos::kSuccess) << "open " << i;
    ASSERT_TRUE(WaitFor([&] { return !d->DrawerOpened(); })) << "close " << i;
  }
  platform::clock::set_clock(nullptr);
  child.kill();
  child.wait();
  BStr none;
  EXPECT_EQ(d->RetrieveStatistics(&none), opos::kSuccess);
  EXPECT_EQ(StatValue(kDrawer1, "DrawerFailedOpenCount"), "0");
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenDrawerLoop,
                         ::testing::Values(OpenLoopCase{"PortOwner", true},
                                           OpenLoopCase{"AnotherInstanceOwnsThePort", false}),
                         [](const ::testing::TestParamInfo<OpenLoopCase>& p) { return std::string(p.param.name); });

struct HandOverCase {
  const char* name;
  bool kill;  // the port's owner is killed while the loop runs
};
void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

// Two thousand opens by an instance here while the board closes the drawer 20 ms after each,
// with the port owned by another process and a third process's instance enabled too. Killed, the
// owner goes right after the board got an open command, so that it dies with the report of that
// open (or its close) unread or unannounced, or with the command taken and not written: every
// OpenDrawer still has its drawer, and every close is seen. On a clock twenty times as fast.
class OpenDrawerHandOver : public FastClockDrawer, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(OpenDrawerHandOver, EveryOpenSucceedsWhileTheBoardClosesTheDrawerAfter20ms) {
  // The drawer's report is awaited as long in real time as by default (3000 ms), though this
  // process's clock runs twenty times as fast: the hand-over to the next owner takes real time,
  // more of it on a loaded machine.
  Configure({{"OpenDrawer_Timeout", "60000"}});
  board().set_drawer_close_after_open(20);
  const std::string prefix = "kcb hand-over " + std::to_string(getpid()) + " ";
  auto owner_ready = std::move(psync::Event::create(prefix + "owner", true, false).object);
  auto other_ready = std::move(psync::Event::create(prefix + "other", true, false).object);
  ASSERT_TRUE(owner_ready && other_ready);
  opos::test::Child owner = opos::test::Child::spawn("drawer_enabled", {prefix + "owner"});
  ASSERT_TRUE(owner_ready->wait(20000).acquired());
  opos::test::Child other = opos::test::Child::spawn("drawer_enabled", {prefix + "other"});
  ASSERT_TRUE(other_ready->wait(20000).acquired());
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  platform::clock::set_clock(&fast_);
  constexpr int kOpens = 2000;
  constexpr std::size_t kKillAfter = 500;  // opens the board has got
  const std::size_t before = board().command_bytes().size();
  std::thread killer;
  if (GetParam().kill) {
    killer = std::thread([&] {
      if (board().wait_commands(before + kKillAfter, 60s)) owner.kill();
    });
  }
  int failed = 0;
  for (int i = 0; i < kOpens && failed < 5; ++i) {
    const int32_t r = d->OpenDrawer();
    if (r != opos::kSuccess) ++failed;
    EXPECT_EQ(r, opos::kSuccess) << "open " << i;
    if (!WaitFor([&] { return !d->DrawerOpened(); })) {
      ++failed;
      ADD_FAILURE() << "close " << i << " not seen";
    }
  }
  if (killer.joinable()) killer.join();
  platform::clock::set_clock(nullptr);
  if (GetParam().kill) {
    EXPECT_NE(owner.wait(), 0) << "the owner was killed";
  }
  BStr none;
  EXPECT_EQ(d->RetrieveStatistics(&none), opos::kSuccess);
  EXPECT_EQ(StatValue(kDrawer1, "DrawerFailedOpenCount"), "0");
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenDrawerHandOver,
                         ::testing::Values(HandOverCase{"OwnerStays", false}, HandOverCase{"OwnerKilled", true}),
                         [](const ::testing::TestParamInfo<HandOverCase>& p) { return std::string(p.param.name); });

TEST_F(TqKCBSODrawer, TheDrawerStateReadsTheSameInEveryInstanceAndProcess) {
  Drawer owner(kDrawer1), other(kDrawer1);
  ASSERT_EQ(owner.Start(), opos::kSuccess);
  ASSERT_EQ(other->Open(kDrawer1), opos::kSuccess);
  other->SetDeviceEnabled(true);
  auto ready = std::move(psync::Event::create("kcb drawer child ready", true, false).object);
  ASSERT_TRUE(ready);
  auto child = opos::test::Child::spawn("drawer_watch", {"1", "kcb drawer child ready"});
  ASSERT_TRUE(ready->wait(20000).acquired());

  ASSERT_EQ(owner->OpenDrawer(), opos::kSuccess);
  EXPECT_TRUE(WaitFor([&] { return other->DrawerOpened(); }));
  EXPECT_TRUE(other.WaitStatus(1));
  // The child saw it closed when it started and open now.
  EXPECT_EQ(child.wait(), 0);

  // A late opener takes the state from the shared section.
  Drawer late(kDrawer1);
  ASSERT_EQ(late->Open(kDrawer1), opos::kSuccess);
  EXPECT_TRUE(late->DrawerOpened());
  board().close_drawer(0);
  EXPECT_TRUE(WaitFor([&] { return !owner->DrawerOpened() && !other->DrawerOpened() && !late->DrawerOpened(); }));
}

TEST_F(TqKCBSODrawer, WaitForDrawerCloseBeepsUntilTheDrawerIsClosed) {
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  // A closed drawer: at once, without a sound.
  EXPECT_EQ(d->WaitForDrawerClose(10000, 880, 20, 100), opos::kSuccess);
  EXPECT_TRUE(Beeps().empty());

  ASSERT_EQ(d->OpenDrawer(), opos::kSuccess);
  std::atomic<int> beeps{0};
  on_beep_ = [&] {
    if (++beeps == 3) board().close_drawer(0);
  };
  EXPECT_EQ(d->WaitForDrawerClose(50, 880, 20, 50), opos::kSuccess);
  on_beep_ = nullptr;
  const auto heard = Beeps();
  ASSERT_GE(heard.size(), 4u);
  for (std::size_t i = 0; i + 1 < heard.size(); ++i) EXPECT_EQ(heard[i], std::make_pair(880u, 20u)) << i;
  EXPECT_EQ(heard.back(), std::make_pair(0u, 0u));
  EXPECT_FALSE(d->DrawerOpened());
  EXPECT_FALSE(board().drawer_open(0));
}

TEST_F(TqKCBSODrawer, WaitForDrawerCloseWithoutDelayOrDurationDoesNotSpin) {
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  ASSERT_EQ(d->OpenDrawer(), opos::kSuccess);
  std::atomic<int> beeps{0};
  on_beep_ = [&] {
    if (++beeps == 3) board().close_drawer(0);
  };
  EXPECT_EQ(d->WaitForDrawerClose(0, 880, 0, 0), opos::kSuccess);
  on_beep_ = nullptr;
  // The close takes a few milliseconds to come back from the board; a spinning loop beeps
  // thousands of times meanwhile.
  EXPECT_LT(Beeps().size(), 200u);
}

TEST_F(TqKCBSODrawer, WaitForDrawerCloseEndsWith111WhileThePowerFails) {
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  ASSERT_EQ(d->OpenDrawer(), opos::kSuccess);
  auto power_fail = PowerFail();
  ASSERT_TRUE(power_fail);
  power_fail->set();
  EXPECT_EQ(d->WaitForDrawerClose(10000, 880, 20, 100), opos::kFailure);
  EXPECT_EQ(Beeps(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}}));
  // The drawers stay usable while the power fails: enabling is not refused.
  d->SetDeviceEnabled(false);
  d->SetDeviceEnabled(true);
  EXPECT_EQ(d->ResultCode(), opos::kSuccess);
  power_fail->reset();
}

struct TimeoutCase {
  const char* name;
  const char* hard_reset_total;
  bool opens_after_reset;
  int32_t result;
  std::size_t open_commands, resets;
  const char *good, *failed;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class DrawerTimeout : public TqKCBSODrawer, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(DrawerTimeout, AnUnopenedDrawerIsRetriedOnceAfterAHardReset) {
  const TimeoutCase& c = GetParam();
  Configure({{"OpenDrawer_Timeout", "300"}, {"HardReset_Time", "300"}, {"HardReset_Total", c.hard_reset_total}});
  board().set_reset_timing({50, 500, sim::KcbResetAnswer::Normal});
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  board().set_drawer_stuck(0, true);
  std::thread unstick;
  if (c.opens_after_reset)
    unstick = std::thread([&] {
      if (board().wait_resets(1, 20s)) board().set_drawer_stuck(0, false);
    });
  EXPECT_EQ(d->OpenDrawer(), c.result);
  if (unstick.joinable()) unstick.join();
  EXPECT_EQ(Sent(kOpen1), c.open_commands);
  EXPECT_EQ(board().resets(), static_cast<int>(c.resets));
  EXPECT_EQ(d->DrawerOpened(), c.result == opos::kSuccess);
  EXPECT_EQ(Logged(kOpeningFailed, "Opening Drawer"), c.open_commands - (c.result == opos::kSuccess ? 1 : 0));
  std::size_t texts = 0;
  for (const auto& e : platform::eventlog::read_log(log_path_).entries)
    if (e.id == kOpeningFailed && e.source == "TqKCBSO" && e.message.rfind("Opening Drawer failed on ", 0) == 0)
      ++texts;
  EXPECT_EQ(texts, c.open_commands - (c.result == opos::kSuccess ? 1 : 0));
  BStr none;
  EXPECT_EQ(d->RetrieveStatistics(&none), opos::kSuccess);
  EXPECT_EQ(StatValue(kDrawer1, "DrawerGoodOpenCount"), c.good);
  EXPECT_EQ(StatValue(kDrawer1, "DrawerFailedOpenCount"), c.failed);
}

INSTANTIATE_TEST_SUITE_P(Cases, DrawerTimeout,
                         ::testing::Values(TimeoutCase{"NoHardReset", "0", false, opos::kFailure, 1, 0, "0", "1"},
                                           TimeoutCase{"OpensAfterTheReset", "3000", true, opos::kSuccess, 2, 1, "1",
                                                       "0"},
                                           TimeoutCase{"StaysShut", "3000", false, opos::kFailure, 2, 1, "0", "1"}),
                         [](const ::testing::TestParamInfo<TimeoutCase>& p) { return std::string(p.param.name); });

TEST_F(TqKCBSODrawer, AnOpenDrawerTimeOutOf100OrLessMeans3000) {
  Configure({{"OpenDrawer_Timeout", "50"}});
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  board().set_drawer_stuck(0, true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(d->OpenDrawer(), opos::kFailure);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 6000ms);
}

TEST_F(TqKCBSODrawer, AnOpenThatTheBoardClosesAtOnceStillCountsAndIsReported) {
  // The closed report follows the open one back to back: by the time an instance looks at the
  // shared flag it may read closed already.
  board().set_drawer_close_after_open(0);
  Drawer owner(kDrawer1), other(kDrawer1);
  ASSERT_EQ(owner.Start(), opos::kSuccess);
  ASSERT_EQ(other->Open(kDrawer1), opos::kSuccess);
  other->SetDeviceEnabled(true);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(owner->OpenDrawer(), opos::kSuccess) << i;
    EXPECT_EQ(Sent(kOpen1), static_cast<std::size_t>(i));
    EXPECT_TRUE(WaitFor([&] { return owner.statuses().size() == static_cast<std::size_t>(2 * i); })) << i;
    EXPECT_TRUE(WaitFor([&] { return other.statuses().size() == static_cast<std::size_t>(2 * i); })) << i;
  }
  const std::vector<int32_t> each{1, 0, 1, 0, 1, 0};
  EXPECT_EQ(owner.statuses(), each);
  EXPECT_EQ(other.statuses(), each);
  EXPECT_FALSE(owner->DrawerOpened());
  EXPECT_FALSE(other->DrawerOpened());
  BStr none;
  EXPECT_EQ(owner->RetrieveStatistics(&none), opos::kSuccess);
  EXPECT_EQ(StatValue(kDrawer1, "DrawerGoodOpenCount"), "3");
  EXPECT_EQ(StatValue(kDrawer1, "DrawerFailedOpenCount"), "0");
}

struct OddBytesCase {
  const char* name;
  std::string before;
};

void PrintTo(const OddBytesCase& c, std::ostream* os) { *os << c.name; }

class DrawerAfterOddBytes : public TqKCBSODrawer, public ::testing::WithParamInterface<OddBytesCase> {};

TEST_P(DrawerAfterOddBytes, TheStatusChangeBehindThemIsReported) {
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  // The odd bytes and the status frame in one write.
  ASSERT_TRUE(
      board().send_raw(GetParam().before + sim::kcb_status_frame(0x00, sim::kKcbPsuPresent | sim::kKcbDrawer1Open)));
  EXPECT_TRUE(d.WaitStatus(1));
  EXPECT_TRUE(d->DrawerOpened());
  EXPECT_EQ(d.statuses(), std::vector<int32_t>{1});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DrawerAfterOddBytes,
    ::testing::Values(OddBytesCase{"UnknownType", "\x1B\x07"}, OddBytesCase{"TypeTwo", sim::kcb_odd_frame(2, "abcd")},
                      OddBytesCase{"TypeFour", sim::kcb_odd_frame(4, "abcd")}, OddBytesCase{"LoneEsc", "\x1B"},
                      OddBytesCase{"HalfAStatus", sim::kcb_status_frame(0x00, sim::kKcbPsuPresent).substr(0, 4)}),
    [](const ::testing::TestParamInfo<OddBytesCase>& p) { return std::string(p.param.name); });

TEST_F(TqKCBSODrawer, ADrawerTheBoardReportsOpenCountsAGoodOpenAtOnce) {
  // COM10 is listed as an RS-232 port.
  ASSERT_EQ(ps::publish_vport_presence(kcb_->sim().vport_name(), false, true), 0u);
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  board().open_drawer(0);
  ASSERT_TRUE(d.WaitStatus(1));
  board().set_drawer_stuck(0, true);  // it cannot open again: only the report counts
  EXPECT_EQ(d->OpenDrawer(), opos::kSuccess);
  BStr none;
  EXPECT_EQ(d->RetrieveStatistics(&none), opos::kSuccess);
  EXPECT_EQ(StatValue(kDrawer1, "DrawerGoodOpenCount"), "1");
  const std::string document = Text(none);
  EXPECT_NE(document.find("<Name>DrawerGoodOpenCount</Name>\r\n\t\t\t<Value>1</Value>"), std::string::npos) << document;
  EXPECT_NE(document.find("<FirmwareRevision> 105</FirmwareRevision>"), std::string::npos) << document;
  EXPECT_NE(document.find("<Interface>RS232</Interface>"), std::string::npos) << document;
  EXPECT_NE(document.find("<InstallationDate>2026/12/01</InstallationDate>"), std::string::npos) << document;
}

TEST_F(TqKCBSODrawer, PropertiesAndMethodsOutsideTheirStates) {
  Drawer d(kDrawer1);
  ASSERT_EQ(d->Open(kDrawer1), opos::kSuccess);
  EXPECT_EQ(d->OpenDrawer(), opos::kDisabled);
  EXPECT_EQ(d->WaitForDrawerClose(100, 880, 10, 100), opos::kDisabled);
  EXPECT_EQ(d->CheckHealth(1), opos::kDisabled);
  EXPECT_EQ(Text(d->GetPropertyString(1000005)), "[Error]");
  EXPECT_EQ(Text(d->DeviceDescription()), "Orvanta Talmaro KCB CashDrawer");
  EXPECT_EQ(Text(d->GetPropertyString(1000003)), "Talmaro KCB Cash Drawer 1");
  EXPECT_EQ(Text(d->GetPropertyString(1000004)).rfind("OPOS CashDrawer Service Object", 0), 0u);
  EXPECT_EQ(d->ServiceObjectVersion(), 1010001);
  d->SetPowerNotify(1);
  EXPECT_EQ(d->ResultCode(), opos::kSuccess);
  // Enabling needs no claim; with PowerNotify the power is reported online.
  d->SetDeviceEnabled(true);
  EXPECT_EQ(d->ResultCode(), opos::kSuccess);
  EXPECT_EQ(d->PowerState(), 2001);
  EXPECT_TRUE(d.WaitStatus(2001));
  d->SetPowerNotify(0);
  EXPECT_EQ(d->ResultCode(), opos::kIllegal);
  EXPECT_EQ(d->CheckHealth(1), opos::kSuccess);
  EXPECT_EQ(Text(d->CheckHealthText()), "Internal HCheck: Successful");
  EXPECT_EQ(d->CheckHealth(3), opos::kIllegal);
  int32_t compared = 0;
  EXPECT_EQ(d->CompareFirmwareVersion(BStr(), &compared), opos::kIllegal);
  // The power-fail event turns the power state offline and back.
  auto power_fail = PowerFail();
  ASSERT_TRUE(power_fail);
  power_fail->set();
  EXPECT_TRUE(d.WaitStatus(2004));
  power_fail->reset();
  d.ClearStatuses();
  EXPECT_TRUE(d.WaitStatus(2001));
  EXPECT_EQ(d->Close(), opos::kSuccess);
  EXPECT_EQ(d->State(), 1);
}

TEST_F(TqKCBSODrawer, CloseServiceInsideAnEventHandlerAnswers113AndChangesNothing) {
  opos::co::CashDrawer d;
  int32_t inside = -1;
  d.events().status_update = [&](int32_t) { inside = d.Close(); };
  ASSERT_EQ(d.Open(kDrawer1), opos::kSuccess);
  ASSERT_EQ(d.ClaimDevice(3000), opos::kSuccess);
  d.SetDeviceEnabled(true);
  board().open_drawer(0);
  ASSERT_TRUE(pump_until([&] { return inside != -1; }, 10000));
  EXPECT_EQ(inside, opos::kBusy);
  EXPECT_TRUE(d.Claimed());
  EXPECT_TRUE(d.DrawerOpened());
  d.events().status_update = nullptr;
  EXPECT_EQ(d.Close(), opos::kSuccess);
}

TEST_F(TqKCBSODrawer, TheDumpSwitchDoesNotHoldUpACloseOnTheApplicationThread) {
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  // The port owner's input thread sends the trace-save command to this thread's window while
  // the application closes without pumping.
  board().set_power_bits(sim::kKcbDumpSwitch, true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(d->Close(), opos::kSuccess);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

OPOS_CHILD_ROLE(claim_drawer_and_hang) {
  opos::co::CashDrawer d;
  if (d.Open(args.at(0).c_str()) != opos::kSuccess) return 2;
  if (d.ClaimDevice(5000) != opos::kSuccess) return 3;
  auto ready = std::move(psync::Event::open(args.at(1)).object);
  if (!ready) return 4;
  ready->set();
  for (;;) pump_until([] { return false; }, 1000);
}

TEST_F(TqKCBSODrawer, ClaimsAcrossProcessesAndThePowerFailEvent) {
  auto ready = std::move(psync::Event::create("kcb claim child ready", true, false).object);
  ASSERT_TRUE(ready);
  auto child = opos::test::Child::spawn("claim_drawer_and_hang", {kDrawer1, "kcb claim child ready"});
  ASSERT_TRUE(ready->wait(20000).acquired());

  Drawer one(kDrawer1), two(kDrawer2);
  ASSERT_EQ(one->Open(kDrawer1), opos::kSuccess);
  ASSERT_EQ(two->Open(kDrawer2), opos::kSuccess);
  EXPECT_EQ(one->ClaimDevice(200), opos::kTimeout);
  one->SetDeviceEnabled(true);
  EXPECT_EQ(one->OpenDrawer(), opos::kClaimed);
  EXPECT_EQ(one->CheckHealth(1), opos::kClaimed);

  auto power_fail = PowerFail();
  ASSERT_TRUE(power_fail);
  power_fail->set();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(one->ClaimDevice(10000), opos::kNoHardware);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // A free claim wins over the event.
  EXPECT_EQ(two->ClaimDevice(1000), opos::kSuccess);

  // The holder dies: its claim is abandoned to the waiter, which owns it.
  child.kill();
  child.wait();
  EXPECT_EQ(one->ClaimDevice(5000), opos::kSuccess);
  EXPECT_TRUE(one->Claimed());
  power_fail->reset();
  EXPECT_EQ(one->ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(one->ReleaseDevice(), opos::kIllegal);
  // Claimed again after a release: one saver, and a clean close.
  EXPECT_EQ(one->ClaimDevice(1000), opos::kSuccess);
  EXPECT_EQ(one->Close(), opos::kSuccess);
}

bool HasStatKey(const char* device) {
  return static_cast<bool>(reg::local_machine().open(
      std::string(opos::kServiceOposKey) + "\\CashDrawer\\" + device + "\\Stat", reg::kKeyRead));
}
void DropStatKey(const char* device) {
  (void)reg::local_machine().delete_tree(std::string(opos::kServiceOposKey) + "\\CashDrawer\\" + device +
                                         "\\Stat");  // nothing to remove is as good
}

TEST_F(TqKCBSODrawer, WhileClaimedTheStatisticsAreSavedEveryStatsUpdateMinutes) {
  // A minute passes in a second.
  platform::clock::ScaledClock fast(60.0, platform::clock::tick_count());
  platform::clock::set_clock(&fast);
  struct Restore {
    ~Restore() { platform::clock::set_clock(nullptr); }
  } restore;
  Configure({{"StatsUpdateMinutes", "2"}});
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  ASSERT_TRUE(HasStatKey(kDrawer1));  // the claim saved them
  DropStatKey(kDrawer1);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return HasStatKey(kDrawer1); }, 500));
  // Two minutes of the fast clock, not one.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);

  // Released, nothing is saved any more; a new claim starts one saver again.
  ASSERT_EQ(d->ReleaseDevice(), opos::kSuccess);
  DropStatKey(kDrawer1);
  EXPECT_FALSE(WaitFor([&] { return HasStatKey(kDrawer1); }, 200));
  ASSERT_EQ(d->ClaimDevice(1000), opos::kSuccess);
  DropStatKey(kDrawer1);
  ASSERT_TRUE(WaitFor([&] { return HasStatKey(kDrawer1); }, 500));
  EXPECT_EQ(d->Close(), opos::kSuccess);
}

// DrawerOpenCount as the reliability block's counter text gives it.
uint32_t OpenCount(opos::co::CashDrawer& d) {
  int32_t target = 1;
  BStr text;
  if (d.DirectIO(115, &target, &text) != opos::kSuccess) return 0xFFFFFFFFu;
  const std::string t = Text(text);
  const std::size_t at = t.find("DrawerOpenCount");
  return at == std::string::npos ? 0xFFFFFFFFu : static_cast<uint32_t>(std::strtoul(t.c_str() + at + 28, nullptr, 10));
}

TEST_F(TqKCBSODrawer, EveryOpenReportCountsForEachOpenDrawerAndTheCounterMovesToTheNextWatcher) {
  Drawer first(kDrawer1), two(kDrawer2);
  ASSERT_EQ(first.Start(), opos::kSuccess);
  ASSERT_EQ(two.Start(), opos::kSuccess);
  ASSERT_EQ(first->OpenDrawer(), opos::kSuccess);
  EXPECT_TRUE(WaitFor([&] { return OpenCount(*first) == 1; }));
  // Drawer 2 opens while drawer 1 stays open: the report counts for drawer 1 again.
  ASSERT_EQ(two->OpenDrawer(), opos::kSuccess);
  EXPECT_TRUE(WaitFor([&] { return OpenCount(*two) == 1; }));
  EXPECT_TRUE(WaitFor([&] { return OpenCount(*first) == 2; }));

  // The watcher of drawer 1 closes; the next instance of drawer 1 takes its counter over.
  Drawer second(kDrawer1);
  ASSERT_EQ(second->Open(kDrawer1), opos::kSuccess);
  second->SetDeviceEnabled(true);
  EXPECT_EQ(first->Close(), opos::kSuccess);
  board().close_drawer(0);
  board().close_drawer(1);
  ASSERT_TRUE(WaitFor([&] { return !second->DrawerOpened() && !two->DrawerOpened(); }));
  ASSERT_EQ(second->ClaimDevice(3000), opos::kSuccess);
  ASSERT_EQ(second->OpenDrawer(), opos::kSuccess);
  EXPECT_TRUE(WaitFor([&] { return OpenCount(*second) == 3; }));
}

TEST_F(TqKCBSODrawer, ExternalCheckHealthOpensTheDrawer) {
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  EXPECT_EQ(d->CheckHealth(2), opos::kSuccess);
  EXPECT_EQ(Text(d->CheckHealthText()), "External HCheck: Successful, CD Opened");
  EXPECT_TRUE(board().wait_command(kOpen1));
}

}  // namespace
