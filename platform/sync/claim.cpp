#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync/sync.h"

namespace platform::sync {

// The keeper runs each request on its own thread, so that the mutex's owner is the keeper and
// therefore this claim.
struct Claim::Keeper {
  std::unique_ptr<Mutex> mutex;
  std::mutex mu;
  std::condition_variable cv;
  std::function<void()> request;  // at most one at a time; callers are serialised by `call_mu`
  bool done = false;
  bool quit = false;
  std::atomic<bool> holding{false};
  std::mutex call_mu;
  std::thread thread;

  explicit Keeper(std::unique_ptr<Mutex> m) : mutex(std::move(m)) {
    thread = std::thread([this] { run(); });
  }
  ~Keeper() {
    {
      std::lock_guard lk(mu);
      quit = true;
    }
    cv.notify_all();
    thread.join();
  }
  void run() {
    std::unique_lock lk(mu);
    for (;;) {
      cv.wait(lk, [&] { return quit || request; });
      if (request) {
        auto job = std::move(request);
        request = nullptr;
        lk.unlock();
        job();
        lk.lock();
        done = true;
        cv.notify_all();
      } else {
        if (holding) mutex->release();
        return;
      }
    }
  }
  void call(std::function<void()> job) {
    std::lock_guard serial(call_mu);
    std::unique_lock lk(mu);
    done = false;
    request = std::move(job);
    cv.notify_all();
    cv.wait(lk, [&] { return done; });
  }
};

Claim::Claim(std::unique_ptr<Keeper> keeper) : keeper_(std::move(keeper)) {}
Claim::~Claim() = default;

Opened<Claim> Claim::create(std::string_view name) {
  auto m = Mutex::create(name);
  Opened<Claim> out;
  out.error = m.error;
  out.already_existed = m.already_existed;
  if (m) out.object.reset(new Claim(std::make_unique<Keeper>(std::move(m.object))));
  return out;
}

WaitResult Claim::wait(uint32_t timeout_ms, std::span<Waitable* const> also) {
  WaitResult r;
  if (held()) {
    r.status = WaitStatus::Signaled;
    return r;
  }
  std::vector<Waitable*> objects{keeper_->mutex.get()};
  objects.insert(objects.end(), also.begin(), also.end());
  keeper_->call([&] {
    r = wait_any(objects, timeout_ms);
    if (r.acquired() && r.index == 0) keeper_->holding = true;
  });
  return r;
}

bool Claim::release() {
  bool released = false;
  keeper_->call([&] {
    if (keeper_->holding) released = keeper_->mutex->release();
    keeper_->holding = false;
  });
  return released;
}

bool Claim::held() const {
  std::lock_guard lk(keeper_->mu);
  return keeper_->holding;
}

}  // namespace platform::sync
