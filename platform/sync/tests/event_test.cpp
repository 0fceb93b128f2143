#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/sync/sync.h"
#include "platform/sync/tests/sync_test_support.h"
#include "tests/support/child_process.h"

namespace psync = platform::sync;
using opos::test::Child;
using sync_test::unique_name;
using namespace std::chrono_literals;

// args: event name, time-out in ms. Exit 0 when the event released the wait, 1 on time-out.
OPOS_CHILD_ROLE(wait_event) {
  auto e = psync::Event::open(args.at(0));
  if (!e) return 90;
  const psync::WaitResult r = e->wait(static_cast<uint32_t>(std::stoul(args.at(1))));
  return r.status == psync::WaitStatus::Signaled ? 0 : r.status == psync::WaitStatus::Timeout ? 1 : 2;
}

// args: event name, time-out in ms. Waits for the event's reset; exit 0 when the reset released
// the wait, 1 on time-out.
OPOS_CHILD_ROLE(wait_event_cleared) {
  auto e = psync::Event::open(args.at(0));
  if (!e) return 90;
  psync::Waitable* objects[] = {&e->cleared()};
  const psync::WaitResult r = psync::wait_any(objects, static_cast<uint32_t>(std::stoul(args.at(1))));
  return r.status == psync::WaitStatus::Signaled ? 0 : r.status == psync::WaitStatus::Timeout ? 1 : 2;
}

// args: event name, block name, count. Writes 1..count into the block's word, pulsing the
// event after each write; exit 0.
OPOS_CHILD_ROLE(write_and_pulse) {
  auto e = psync::Event::open(args.at(0));
  auto block = psync::SharedMemory::open(args.at(1), psync::SharedMemory::View::ReadWrite);
  if (!e || !block) return 90;
  std::atomic_ref<uint32_t> word(*reinterpret_cast<uint32_t*>(block->data()));
  const auto count = static_cast<uint32_t>(std::stoul(args.at(2)));
  for (uint32_t i = 1; i <= count; ++i) {
    word.store(i);
    e->pulse();
    if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 5)));
  }
  return 0;
}

namespace {

// Starts `n` children waiting on `name` and returns once every one of them sleeps in its wait.
std::vector<Child> waiting_children(const std::string& name, int n, uint32_t timeout_ms) {
  std::vector<Child> children;
  for (int i = 0; i < n; ++i) {
    children.push_back(Child::spawn("wait_event", {name, std::to_string(timeout_ms)}));
    EXPECT_TRUE(sync_test::wait_until_blocked(children.back().pid()));
  }
  return children;
}

std::vector<int> exit_codes(std::vector<Child>& children) {
  std::vector<int> codes;
  for (auto& c : children) codes.push_back(c.wait(30s));
  std::sort(codes.begin(), codes.end());
  return codes;
}

}  // namespace

TEST(NamedEvent, ManualResetReleasesEveryWaiterAcrossProcessesAndStaysSet) {
  const std::string name = unique_name("Orvanta PowerFail Event");
  auto e = psync::Event::create(name, true, false);
  auto children = waiting_children(name, 2, 20000);
  e->set();
  EXPECT_EQ(exit_codes(children), (std::vector<int>{0, 0}));
  EXPECT_EQ(e->wait(0).status, psync::WaitStatus::Signaled);
  e->reset();
  EXPECT_EQ(e->wait(0).status, psync::WaitStatus::Timeout);
}

TEST(NamedEvent, AutoResetReleasesOneWaiterPerSet) {
  const std::string name = unique_name("Tq61KB TCO Message Event");
  auto e = psync::Event::create(name, false, false);
  auto children = waiting_children(name, 2, 1500);
  e->set();
  EXPECT_EQ(exit_codes(children), (std::vector<int>{0, 1}));
  EXPECT_EQ(e->wait(0).status, psync::WaitStatus::Timeout) << "the release consumed the set";
}

TEST(NamedEvent, PulseReleasesOnlyTheCurrentWaiters) {
  struct Row {
    const char* name;
    bool manual;
    std::vector<int> codes;  // of two waiting children
  };
  const Row rows[] = {
      {"manual reset: every current waiter", true, {0, 0}},
      {"auto reset: one current waiter", false, {0, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string name = unique_name("Talmaro KCB-CD Status Update Event");
    auto e = psync::Event::create(name, row.manual, false);
    auto children = waiting_children(name, 2, 1500);
    e->pulse();
    EXPECT_EQ(exit_codes(children), row.codes);
    EXPECT_EQ(e->wait(0).status, psync::WaitStatus::Timeout) << "a pulse leaves the event reset";
    Child late = Child::spawn("wait_event", {name, "200"});
    EXPECT_EQ(late.wait(30s), 1) << "a wait that began after the pulse is not released";
  }
}

TEST(NamedEvent, CreateOfAnExistingEventReportsItAndKeepsItsState) {
  const std::string name = unique_name("RurIvuPO_Busy_COM3");
  auto first = psync::Event::create(name, true, true);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first.already_existed);
  auto second = psync::Event::create(name, false, false);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second.already_existed);
  EXPECT_TRUE(second->manual_reset()) << "the existing event keeps its kind";
  EXPECT_EQ(second->wait(0).status, psync::WaitStatus::Signaled) << "and its state";
  EXPECT_EQ(psync::Event::open(unique_name("absent")).error, psync::kErrorFileNotFound);
}

TEST(UnnamedEvent, BelongsToThisProcessAndWakesAThreadWaitingOnIt) {
  auto a = psync::Event::create("", false, false);
  auto b = psync::Event::create("", false, false);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_FALSE(a.already_existed);
  std::atomic<pid_t> waiter_tid{0};
  psync::WaitResult r;
  std::thread waiter([&] {
    waiter_tid = static_cast<pid_t>(gettid());
    psync::Waitable* objects[] = {a.object.get(), b.object.get()};
    r = psync::wait_any(objects, 20000);
  });
  while (waiter_tid == 0) std::this_thread::yield();
  ASSERT_TRUE(sync_test::wait_until_blocked(getpid(), waiter_tid));
  b->set();
  waiter.join();
  EXPECT_EQ(r.status, psync::WaitStatus::Signaled);
  EXPECT_EQ(r.index, 1u);
  EXPECT_EQ(a->wait(0).status, psync::WaitStatus::Timeout) << "two unnamed events are distinct";
  EXPECT_EQ(b->wait(0).status, psync::WaitStatus::Timeout) << "the auto-reset event was consumed";
}

TEST(NamedEvent, ItsResetWakesEveryProcessWaitingForItAndTakesNothing) {
  const std::string name = unique_name("Orvanta PowerFail Event");
  auto e = psync::Event::create(name, true, true);
  std::vector<Child> children;
  for (int i = 0; i < 2; ++i) {
    children.push_back(Child::spawn("wait_event_cleared", {name, "20000"}));
    ASSERT_TRUE(sync_test::wait_until_blocked(children.back().pid()));
  }
  e->set();  // setting a set event is no reset
  e->reset();
  EXPECT_EQ(exit_codes(children), (std::vector<int>{0, 0}));
  psync::Waitable* cleared[] = {&e->cleared()};
  EXPECT_EQ(psync::wait_any(cleared, 0).status, psync::WaitStatus::Signaled) << "ready while reset";
  EXPECT_EQ(psync::wait_any(cleared, 0).status, psync::WaitStatus::Signaled) << "and waiting took nothing";
  e->set();
  EXPECT_EQ(psync::wait_any(cleared, 0).status, psync::WaitStatus::Timeout);
}

TEST(NamedEvent, AWatcherWaitingForTheSetOrTheResetMissesNoChange) {
  // A watcher that waits for the next change must see every one, set and reset alike.
  const std::string name = unique_name("Orvanta PowerFail Event");
  auto e = psync::Event::create(name, true, false);
  auto watched = psync::Event::open(name);
  auto seen = psync::Event::create("", false, false);
  constexpr int kChanges = 2000;
  std::atomic<int> changes{0};
  bool set = false;  // the watcher's reading: the event starts reset, and nothing changes it before
  std::thread watcher([&] {
    while (changes < kChanges) {
      psync::Waitable* w[] = {&watched->change_from(set)};
      if (psync::wait_any(w, 20000).status != psync::WaitStatus::Signaled) return;
      if (watched->wait(0).acquired() == set) return;  // woken without a change
      set = !set;
      ++changes;
      seen->set();
    }
  });
  for (int i = 0; i < kChanges; ++i) {
    if (i % 2 == 0)
      e->set();
    else
      e->reset();
    ASSERT_EQ(seen->wait(20000).status, psync::WaitStatus::Signaled) << "change " << i;
  }
  watcher.join();
  EXPECT_EQ(changes, kChanges);
}

TEST(NamedEvent, AReaderWaitingForChangesSinceItsLookMissesNoPulseOfAnotherProcess) {
  // The writer pulses after every write and never waits for the reader; the reader is slowed
  // down between its look and its wait, so that most pulses come while it is not waiting.
  const std::string name = unique_name("POSKBDAT written");
  const std::string block_name = unique_name("POSKBDAT");
  auto e = psync::Event::create(name, false, false);
  auto block = psync::SharedMemory::create(block_name, sizeof(uint32_t));
  ASSERT_TRUE(e);
  ASSERT_TRUE(block);
  std::atomic_ref<uint32_t> word(*reinterpret_cast<uint32_t*>(block->data()));
  constexpr uint32_t kWrites = 300;
  Child writer = Child::spawn("write_and_pulse", {name, block_name, std::to_string(kWrites)});
  uint32_t seen = 0;
  int rounds = 0;
  while (seen < kWrites) {
    const uint32_t count = e->change_count();
    seen = word.load();
    if (seen == kWrites) break;
    if (++rounds % 3 == 0) std::this_thread::sleep_for(200us);  // slowed down between look and wait
    psync::Event::Change changed = e->changed_since(count);
    psync::Waitable* w[] = {&changed};
    ASSERT_EQ(psync::wait_any(w, 20000).status, psync::WaitStatus::Signaled) << "a pulse was missed at " << seen;
  }
  EXPECT_EQ(writer.wait(30s), 0);
  psync::Event::Change none = e->changed_since(e->change_count());
  psync::Waitable* w[] = {&none};
  EXPECT_EQ(psync::wait_any(w, 0).status, psync::WaitStatus::Timeout) << "no change since the last count";
}
