#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/sync/sync.h"
#include "platform/sync/tests/sync_test_support.h"
#include "platform/thread/thread.h"
#include "tests/support/child_process.h"

namespace psync = platform::sync;
using opos::test::Child;
using sync_test::unique_name;
using namespace std::chrono_literals;

namespace {

// The shared block the counting children work on.
struct Tally {
  uint32_t inside;
  uint32_t count;
};

}  // namespace

// args: mutex name, block name, rounds. Counts under the mutex; fails if it ever finds another
// process inside the critical section.
OPOS_CHILD_ROLE(count_under_mutex) {
  auto m = psync::Mutex::create(args.at(0));
  auto block = psync::SharedMemory::create(args.at(1), sizeof(Tally));
  if (!m || !block) return 2;
  auto* tally = reinterpret_cast<volatile Tally*>(block->data());
  const int rounds = std::stoi(args.at(2));
  for (int i = 0; i < rounds; ++i) {
    if (!m->wait(psync::kInfinite).acquired()) return 3;
    if (tally->inside != 0) return 4;
    tally->inside = 1;
    const uint32_t c = tally->count;
    std::this_thread::yield();
    tally->count = c + 1;
    tally->inside = 0;
    if (!m->release()) return 5;
  }
  return 0;
}

// args: mutex name, ready event name. Takes the mutex, says so, and holds it until killed.
OPOS_CHILD_ROLE(hold_until_killed) {
  auto m = psync::Mutex::create(args.at(0));
  auto ready = psync::Event::create(args.at(1), true, false);
  if (!m || !ready || !m->wait(10000).acquired()) return 2;
  ready->set();
  for (;;) pause();
}

// args: mutex name, event name. Waits for either and returns 10 * status + index; keeps what it
// took until its stdin-less life ends (the exit releases the mutex as abandoned).
OPOS_CHILD_ROLE(wait_mutex_or_event) {
  auto m = psync::Mutex::open(args.at(0));
  auto e = psync::Event::open(args.at(1));
  if (!m || !e) return 90;
  psync::Waitable* objects[] = {m.object.get(), e.object.get()};
  const psync::WaitResult r = psync::wait_any(objects, 10000);
  const int code = 10 * static_cast<int>(r.status) + static_cast<int>(r.index);
  if (r.acquired() && r.index == 0) m->release();
  return code;
}

TEST(NamedMutex, OneHolderAtATimeAcrossProcesses) {
  const std::string name = unique_name("RurIvuSO_//./COM4");
  const std::string block = unique_name("tally");
  auto keep = psync::SharedMemory::create(block, sizeof(Tally));
  ASSERT_TRUE(keep);
  constexpr int kChildren = 3, kRounds = 2000;
  std::vector<Child> children;
  for (int i = 0; i < kChildren; ++i)
    children.push_back(Child::spawn("count_under_mutex", {name, block, std::to_string(kRounds)}));
  for (auto& c : children) EXPECT_EQ(c.wait(60s), 0);
  EXPECT_EQ(reinterpret_cast<Tally*>(keep->data())->count, static_cast<uint32_t>(kChildren * kRounds));
}

TEST(NamedMutex, KilledHolderIsSeenAsAbandonedAndTheWaiterOwnsIt) {
  const std::string name = unique_name("Orvanta CashDrawer Claimed");
  const std::string ready_name = unique_name("ready");
  auto m = psync::Mutex::create(name);
  auto ready = psync::Event::create(ready_name, true, false);
  Child holder = Child::spawn("hold_until_killed", {name, ready_name});
  ASSERT_TRUE(ready->wait(20000).acquired());
  EXPECT_EQ(m->wait(0).status, psync::WaitStatus::Timeout);

  // Kill the holder once this thread sleeps on the mutex, so the kernel's wake is what ends the wait.
  const pid_t me = static_cast<pid_t>(gettid());
  std::thread killer([&] {
    sync_test::wait_until_blocked(getpid(), me);
    holder.kill();
  });
  const psync::WaitResult r = m->wait(30000);
  killer.join();
  EXPECT_EQ(r.status, psync::WaitStatus::Abandoned);
  EXPECT_TRUE(m->release()) << "the waiter that saw the abandonment owns the mutex";
  EXPECT_EQ(m->wait(0).status, psync::WaitStatus::Signaled) << "abandonment is reported once";
  m->release();
}

TEST(NamedMutex, ThreadThatEndsHoldingItAbandonsIt) {
  auto m = psync::Mutex::create(unique_name("thread owned"));
  auto t = std::make_unique<platform::thread::Thread>([&]() -> uint32_t {
    return m->wait(0).status == psync::WaitStatus::Signaled ? 0 : 1;  // and ends without releasing
  });
  t->resume();
  ASSERT_TRUE(t->wait_for_exit(10s));
  EXPECT_EQ(t->exit_code(), 0u);
  EXPECT_EQ(m->wait(10000).status, psync::WaitStatus::Abandoned);
  EXPECT_TRUE(m->release());
}

TEST(MutexLock, HoldsForItsScopeAndTakesAnAbandonedMutexAsObtained) {
  auto m = psync::Mutex::create(unique_name("scoped"));
  ASSERT_TRUE(m);
  auto t = std::make_unique<platform::thread::Thread>([&]() -> uint32_t {
    return m->wait(0).acquired() ? 0 : 1;  // and ends without releasing it
  });
  t->resume();
  ASSERT_TRUE(t->wait_for_exit(10s));
  {
    psync::MutexLock lock(*m.object);
    EXPECT_TRUE(lock.held()) << "the mutex its holder left counts as obtained";
    std::atomic<int> other{-1};
    std::thread([&] { other = static_cast<int>(m->wait(0).status); }).join();
    EXPECT_EQ(other, static_cast<int>(psync::WaitStatus::Timeout)) << "held while the lock lives";
  }
  std::atomic<int> after{-1};
  std::thread([&] {
    after = static_cast<int>(m->wait(0).status);
    m->release();
  }).join();
  EXPECT_EQ(after, static_cast<int>(psync::WaitStatus::Signaled)) << "released when the lock goes";
  psync::MutexLock none(nullptr);
  EXPECT_FALSE(none.held());
}

TEST(NamedMutex, RecursiveForItsOwnerAndReleasedOnlyByIt) {
  const std::string name = unique_name("recursive");
  auto m = psync::Mutex::create(name);
  ASSERT_EQ(m->wait(0).status, psync::WaitStatus::Signaled);
  ASSERT_EQ(m->wait(0).status, psync::WaitStatus::Signaled);

  auto other = psync::Mutex::open(name);
  std::atomic<int> other_result{-1};
  auto try_from_other_thread = [&] {
    std::thread t([&] {
      other_result = static_cast<int>(other->wait(0).status);
      if (other_result == static_cast<int>(psync::WaitStatus::Signaled))
        other->release();
      else if (other->release())
        other_result = 99;  // a non-owner must not release
    });
    t.join();
  };
  EXPECT_TRUE(m->release());
  try_from_other_thread();
  EXPECT_EQ(other_result, static_cast<int>(psync::WaitStatus::Timeout)) << "still held once";
  EXPECT_TRUE(m->release());
  try_from_other_thread();
  EXPECT_EQ(other_result, static_cast<int>(psync::WaitStatus::Signaled));
  EXPECT_FALSE(m->release()) << "not owned any more";
}

TEST(NamedMutex, WaitForMutexAndEventTakesOnlyTheLowestReadyOne) {
  const std::string mname = unique_name("claim"), ename = unique_name("RurIvuPO_PowerFail");
  auto m = psync::Mutex::create(mname);
  auto e = psync::Event::create(ename, false, true);  // auto-reset, set: a take would reset it

  // Both ready: the other process takes the mutex (index 0) and leaves the event set.
  Child c = Child::spawn("wait_mutex_or_event", {mname, ename});
  EXPECT_EQ(c.wait(30s), 10 * static_cast<int>(psync::WaitStatus::Signaled) + 0);
  EXPECT_EQ(e->wait(0).status, psync::WaitStatus::Signaled) << "the event was not consumed";

  // Event first in the list: it wins and the mutex stays free.
  e->set();
  psync::Waitable* event_first[] = {e.object.get(), m.object.get()};
  const psync::WaitResult r = psync::wait_any(event_first, 0);
  EXPECT_EQ(r.status, psync::WaitStatus::Signaled);
  EXPECT_EQ(r.index, 0u);
  std::thread([&] { EXPECT_EQ(psync::Mutex::open(mname)->wait(0).status, psync::WaitStatus::Signaled); }).join();
}

TEST(NamedMutex, HeldMutexAndLaterEventWakeTheWaiter) {
  const std::string mname = unique_name("held"), ready_name = unique_name("ready");
  auto m = psync::Mutex::create(mname);
  auto ready = psync::Event::create(ready_name, true, false);
  auto power_fail = psync::Event::create("", true, false);
  Child holder = Child::spawn("hold_until_killed", {mname, ready_name});
  ASSERT_TRUE(ready->wait(20000).acquired());

  const pid_t me = static_cast<pid_t>(gettid());
  std::thread setter([&] {
    sync_test::wait_until_blocked(getpid(), me);
    power_fail->set();
  });
  psync::Waitable* objects[] = {m.object.get(), power_fail.object.get()};
  const psync::WaitResult r = psync::wait_any(objects, 30000);
  setter.join();
  EXPECT_EQ(r.status, psync::WaitStatus::Signaled);
  EXPECT_EQ(r.index, 1u);
}

TEST(NamedMutex, NamesKeepCaseAndEveryCharacterAndKindsDoNotMix) {
  const std::string base = unique_name("RurIvuSO_//./COM10 x");
  auto upper = psync::Mutex::create(base);
  std::string lower = base;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto other = psync::Mutex::create(lower);
  ASSERT_TRUE(upper);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other.already_existed) << "names are case-sensitive";
  EXPECT_TRUE(psync::Mutex::create(base).already_existed);

  auto event = psync::Event::create(unique_name("an event"), true, false);
  auto clash = psync::Mutex::create(event->name());
  EXPECT_FALSE(clash);
  EXPECT_EQ(clash.error, psync::kErrorInvalidHandle);
  EXPECT_EQ(psync::SharedMemory::create(base, 4).error, psync::kErrorInvalidHandle);

  EXPECT_EQ(psync::Mutex::open(unique_name("nobody made this")).error, psync::kErrorFileNotFound);
  EXPECT_EQ(psync::Mutex::create("").error, psync::kErrorInvalidParameter);
}

TEST(NamedMutex, LongNamesThatDifferOnlyAtTheEndAreDifferentObjects) {
  const std::string stem(300, 'x');
  auto a = psync::Mutex::create(stem + "a");
  auto b = psync::Mutex::create(stem + "b");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_FALSE(b.already_existed);
  EXPECT_TRUE(psync::Mutex::create(stem + "a").already_existed);
}

TEST(NamedMutex, ObjectOfACrashedProcessDoesNotPoisonTheNextStart) {
  const std::string name = unique_name("crashed"), ready_name = unique_name("ready");
  {
    auto ready = psync::Event::create(ready_name, true, false);
    Child holder = Child::spawn("hold_until_killed", {name, ready_name});
    ASSERT_TRUE(ready->wait(20000).acquired());
    holder.kill();
    holder.wait();
  }
  // Nobody holds a handle any more: the name starts afresh, free and not abandoned.
  auto m = psync::Mutex::create(name);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m.already_existed);
  EXPECT_EQ(m->wait(0).status, psync::WaitStatus::Signaled);
  m->release();
}

TEST(NamedMutex, TimeOutFollowsTheProcessClock) {
  const std::string name = unique_name("slow"), ready_name = unique_name("ready");
  auto m = psync::Mutex::create(name);
  auto ready = psync::Event::create(ready_name, true, false);
  Child holder = Child::spawn("hold_until_killed", {name, ready_name});
  ASSERT_TRUE(ready->wait(20000).acquired());

  platform::clock::ScaledClock fast(1000.0, 0);
  platform::clock::set_clock(&fast);
  const auto start = std::chrono::steady_clock::now();
  const psync::WaitResult r = m->wait(60000);  // a minute on the device's clock
  const auto real = std::chrono::steady_clock::now() - start;
  platform::clock::set_clock(nullptr);
  EXPECT_EQ(r.status, psync::WaitStatus::Timeout);
  EXPECT_GE(real, 50ms);
  EXPECT_LT(real, 10s);
}

TEST(WaitAny, RefusesAnEmptyOrOversizedList) {
  EXPECT_EQ(psync::wait_any({}, 0).error, psync::kErrorInvalidParameter);
  auto e = psync::Event::create("", true, true);
  std::vector<psync::Waitable*> many(psync::kMaxWaitObjects + 1, e.object.get());
  EXPECT_EQ(psync::wait_any(many, 0).status, psync::WaitStatus::Failed);
}

// Two threads asleep on a held mutex: the one woken by the release takes the mutex and gives it
// back, and that give-back must wake the other (the kernel woke only the first).
TEST(NamedMutex, EveryQueuedWaiterIsWokenInTurn) {
  auto m = psync::Mutex::create(unique_name("queue"));
  int stranded = 0;
  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(m->wait(0).status, psync::WaitStatus::Signaled);
    std::atomic<int> timed_out{0};
    std::vector<std::thread> waiters;
    for (int t = 0; t < 2; ++t) {
      std::atomic<pid_t> tid{0};
      waiters.emplace_back([&] {
        tid = static_cast<pid_t>(gettid());
        if (m->wait(2000).acquired())
          m->release();
        else
          ++timed_out;
      });
      while (tid == 0) std::this_thread::yield();
      ASSERT_TRUE(sync_test::wait_until_blocked(getpid(), tid));
    }
    m->release();
    for (auto& w : waiters) w.join();
    stranded += timed_out;
  }
  EXPECT_EQ(stranded, 0);
}

// A waiter woken through the mutex that takes an event instead must hand the wake on: the kernel
// woke only it, and another waiter would sleep on a free mutex. The event is set just as the
// mutex is freed, which makes the first waiter likely to take the event.
TEST(WaitAny, WaiterThatTakesAnotherObjectHandsTheMutexWakeOn) {
  auto m = psync::Mutex::create(unique_name("hand on"));
  auto e = psync::Event::create("", false, false);
  int stranded = 0;
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(m->wait(0).status, psync::WaitStatus::Signaled);
    std::atomic<pid_t> a_tid{0}, b_tid{0};
    psync::WaitResult a_result, b_result;
    std::thread a([&] {
      a_tid = static_cast<pid_t>(gettid());
      psync::Waitable* objects[] = {e.object.get(), m.object.get()};
      a_result = psync::wait_any(objects, 20000);
      if (a_result.acquired() && a_result.index == 1) m->release();
    });
    while (a_tid == 0) std::this_thread::yield();
    ASSERT_TRUE(sync_test::wait_until_blocked(getpid(), a_tid));
    std::thread b([&] {
      b_tid = static_cast<pid_t>(gettid());
      b_result = m->wait(2000);
      if (b_result.acquired()) m->release();
    });
    while (b_tid == 0) std::this_thread::yield();
    ASSERT_TRUE(sync_test::wait_until_blocked(getpid(), b_tid));
    m->release();
    e->set();
    a.join();
    b.join();
    if (!b_result.acquired()) ++stranded;
    e->reset();
  }
  EXPECT_EQ(stranded, 0);
}

// Waits for "an event or the mutex" from many threads at once: the kernel wakes one sleeper per
// unlock, and a sleeper that then takes the event instead must hand that wake on, or a thread
// would sleep on a free mutex until its time-out.
TEST(WaitAny, ContendedMutexAndEventNeverStrandAWaiter) {
  auto m = psync::Mutex::create(unique_name("contended"));
  auto e = psync::Event::create("", false, false);
  constexpr int kThreads = 4, kRounds = 3000;
  std::atomic<int> stranded{0}, took_event{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      psync::Waitable* objects[] = {e.object.get(), m.object.get()};
      for (int i = 0; i < kRounds; ++i) {
        const psync::WaitResult r = psync::wait_any(objects, 20000);
        if (!r.acquired()) {
          ++stranded;
          return;
        }
        if (r.index == 1) {
          std::this_thread::yield();
          m->release();
        } else {
          ++took_event;
        }
      }
    });
  }
  std::thread setter([&] {
    while (!done) {
      e->set();
      std::this_thread::yield();
    }
  });
  for (auto& t : threads) t.join();
  done = true;
  setter.join();
  EXPECT_EQ(stranded, 0);
  EXPECT_GT(took_event, 0);
}
