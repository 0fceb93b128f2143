#include "platform/thread/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "tests/support/thread_wait.h"

namespace pt = platform::thread;
using namespace std::chrono_literals;

using opos::test::Latch;

TEST(Thread, RunsOnlyAfterResumeAndReportsStillActiveUntilItEnds) {
  Latch started, release;
  pt::Thread t([&]() -> uint32_t {
    started.Set();
    release.Wait();
    return 7;
  });
  EXPECT_FALSE(started.Wait(50ms)) << "a thread created suspended must not run";
  EXPECT_EQ(t.exit_code(), pt::kStillActive);
  t.resume();
  ASSERT_TRUE(started.Wait());
  EXPECT_EQ(t.exit_code(), pt::kStillActive);
  EXPECT_TRUE(t.running());
  release.Set();
  ASSERT_TRUE(t.wait_for_exit(10s));
  EXPECT_EQ(t.exit_code(), 7u);
  EXPECT_FALSE(t.running());
  EXPECT_NE(t.native_id(), 0);
}

TEST(Thread, DestroyingAThreadThatNeverRanDoesNotRunIt) {
  std::atomic<bool> ran{false};
  {
    pt::Thread t([&]() -> uint32_t {
      ran = true;
      return 0;
    });
  }
  EXPECT_FALSE(ran);
}

TEST(Thread, ResumeBeforeTheSuspensionIsKept) {
  Latch first_pass;
  std::atomic<int> passes{0};
  Latch go_suspend;
  pt::Thread t([&]() -> uint32_t {
    ++passes;
    first_pass.Set();
    go_suspend.Wait();
    pt::Thread::suspend_self();  // the resume below came first: returns at once
    ++passes;
    return 0;
  });
  t.resume();
  ASSERT_TRUE(first_pass.Wait());
  t.resume();  // before the thread suspends itself
  go_suspend.Set();
  ASSERT_TRUE(t.wait_for_exit(10s));
  EXPECT_EQ(passes, 2);
}

// The delivery-thread pattern: a producer queues and resumes, the worker drains and suspends
// itself when it finds nothing. A lost wake-up would leave items undelivered until the time-out.
TEST(Thread, SelfSuspendingWorkerNeverMissesAResumeUnderStress) {
  constexpr int kProducers = 4;
  constexpr int kItemsEach = 20000;
  std::mutex mu;
  std::vector<int> queue;
  std::atomic<int> consumed{0};
  std::atomic<bool> stop{false};
  Latch all_consumed;

  auto worker = std::make_unique<pt::Thread>([&]() -> uint32_t {
    while (!stop) {
      bool got = false;
      {
        std::lock_guard lk(mu);
        if (!queue.empty()) {
          queue.pop_back();
          got = true;
        }
      }
      if (got) {
        if (++consumed == kProducers * kItemsEach) all_consumed.Set();
      } else {
        pt::Thread::suspend_self();
      }
    }
    return 0;
  });
  worker->resume();

  std::vector<std::unique_ptr<pt::Thread>> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.push_back(std::make_unique<pt::Thread>([&]() -> uint32_t {
      for (int i = 0; i < kItemsEach; ++i) {
        {
          std::lock_guard lk(mu);
          queue.push_back(i);
        }
        worker->resume();
      }
      return 0;
    }));
  }
  for (auto& p : producers) p->resume();
  for (auto& p : producers) pt::stop_without_resume(p);

  EXPECT_TRUE(all_consumed.Wait(60s)) << "consumed " << consumed << " of " << kProducers * kItemsEach;
  stop = true;
  pt::stop_resume_loop(worker);
  EXPECT_EQ(worker, nullptr);
}

TEST(Thread, StopFormsReturnOnlyAfterTheThreadHasEnded) {
  using Stop = void (*)(std::unique_ptr<pt::Thread>&);
  struct Row {
    const char* name;
    Stop stop;
    bool suspends;  // the worker suspends itself, so only a resuming stop can end it
  };
  const Row rows[] = {
      {"resume loop, self-suspended worker", pt::stop_resume_loop, true},
      {"resume first, self-suspended worker", pt::stop_resume_first, true},
      {"no resume, worker waiting on its flag", pt::stop_without_resume, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::atomic<bool> stop_flag{false};
    std::atomic<bool> ended{false};
    Latch idle;
    Latch wake;
    auto t = std::make_unique<pt::Thread>([&]() -> uint32_t {
      while (!stop_flag) {
        idle.Set();
        if (row.suspends)
          pt::Thread::suspend_self();
        else
          wake.Wait();
      }
      ended = true;
      return 0;
    });
    t->resume();
    ASSERT_TRUE(idle.Wait());
    stop_flag = true;
    if (!row.suspends) wake.Set();
    row.stop(t);
    EXPECT_EQ(t, nullptr);
    EXPECT_TRUE(ended);
  }
}

TEST(Thread, StoppingAThreadThatAlreadyEndedOnlyDeletesIt) {
  auto t = std::make_unique<pt::Thread>([]() -> uint32_t { return 3; });
  t->resume();
  ASSERT_TRUE(t->wait_for_exit(10s));
  pt::stop_resume_loop(t);
  EXPECT_EQ(t, nullptr);
  std::unique_ptr<pt::Thread> none;
  pt::stop_resume_loop(none);  // a null pointer is left alone
  EXPECT_EQ(none, nullptr);
}

namespace {
Latch* g_handed_over = nullptr;
void hand_over() { g_handed_over->Set(); }
}  // namespace

// A worker that waits for the stopping thread can still end: the stopping thread keeps running
// its pump while it waits.
TEST(Thread, StopRunsThePumpOfTheStoppingThread) {
  Latch handed_over;
  g_handed_over = &handed_over;
  auto t = std::make_unique<pt::Thread>([&]() -> uint32_t {
    handed_over.Wait(30s);  // only the stopping thread's pump sets it
    return handed_over.Wait(0ms) ? 0 : 1;
  });
  t->resume();
  pt::set_stop_wait_pump(hand_over);
  const auto start = std::chrono::steady_clock::now();
  pt::stop_resume_loop(t);
  pt::set_stop_wait_pump(nullptr);
  EXPECT_EQ(t, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Thread, CurrentNamesTheRunningThreadObject) {
  pt::Thread* seen = nullptr;
  pt::Thread t([&]() -> uint32_t {
    seen = pt::Thread::current();
    return 0;
  });
  t.resume();
  ASSERT_TRUE(t.wait_for_exit(10s));
  EXPECT_EQ(seen, &t);
  EXPECT_EQ(pt::Thread::current(), nullptr);
  pt::Thread::suspend_self();  // outside a Thread: returns at once
}
