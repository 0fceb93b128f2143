// The device side of a virtual port for the serial layer's own tests: records what the host
// did and lets a test wait for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "platform/clock/clock.h"
#include "platform/serial/port_map.h"
#include "platform/serial/serial.h"
#include "platform/serial/vport_device.h"

namespace platform::serial::testing {

inline std::string unique_vport() {
  static std::atomic<int> n{0};
  return "port" + std::to_string(++n);
}

class FakeDevice : public VportListener {
 public:
  explicit FakeDevice(const VportOptions& options = {}) : name_(unique_vport()) {
    uint32_t error = 0;
    vport_ = VportDevice::create(name_, this, options, error);
    map_.set("COM5", "vport:" + name_);
  }

  VportDevice& vport() { return *vport_; }
  const std::string& name() const { return name_; }
  const PortMap& map() const { return map_; }

  OpenResult open(uint32_t share = 0, uint32_t access = kGenericRead | kGenericWrite) const {
    return open_port("COM5", access, share, &map_);
  }

  void set_echo(bool on) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    echo_ = on;
  }

  // Drops CTS (DSR stays on) as soon as `bytes` bytes have come, as a device whose buffer fills.
  void drop_cts_after(std::size_t bytes) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    cts_drop_after_ = bytes;
  }
  // When the host sends `trigger`, the device sends `answer` and then keeps its end's thread busy
  // for `late_ms` on the clock before it goes on, as a device end whose thread wakes late.
  void answer_late(char trigger, std::string answer, uint32_t late_ms) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    trigger_ = trigger;
    answer_ = std::move(answer);
    late_ms_ = late_ms;
  }
  // How many bytes had come when CTS dropped; 0 before.
  std::size_t received_at_cts_drop() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return received_at_cts_drop_;
  }

  // Waits up to 5 s for `pred` over the recorded state.
  bool wait_for(const std::function<bool()>& pred) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), pred);
  }
  bool wait_received(std::size_t n) {
    return wait_for([&] { return received_.size() >= n; });
  }
  std::string received() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return received_;
  }
  bool dtr() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return dtr_;
  }
  bool rts() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return rts_;
  }
  bool wait_lines(bool dtr, bool rts) {
    return wait_for([&] { return dtr_ == dtr && rts_ == rts; });
  }
  LineSettings settings() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return settings_;
  }
  int breaks_on() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return breaks_on_;
  }
  int closes() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return closes_;
  }

  // Holds the device end's thread at its next call to this listener until the lock goes, so that
  // what hosts do meanwhile meets that thread all at once when it looks again.
  std::unique_lock<std::recursive_mutex> hold() { return std::unique_lock<std::recursive_mutex>(mutex_); }
  // Waits up to 5 s until the device end's thread has come to a data call (held or not).
  bool wait_data_call(int n) {
    std::unique_lock<std::mutex> lock(calls_mu_);
    return calls_cv_.wait_for(lock, std::chrono::seconds(5), [&] { return data_calls_ >= n; });
  }
  int opens() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return opens_;
  }

  void on_host_open() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ++opens_;
    cv_.notify_all();
  }
  void on_data(std::string_view bytes) override {
    {
      std::lock_guard<std::mutex> lock(calls_mu_);
      ++data_calls_;
    }
    calls_cv_.notify_all();
    std::string answer;
    uint32_t late_ms = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      received_ += bytes;
      if (echo_) vport_->send(bytes);
      if (cts_drop_after_ && received_.size() >= cts_drop_after_) {
        cts_drop_after_ = 0;
        received_at_cts_drop_ = received_.size();
        vport_->set_modem_lines(kMsDsrOn);
      }
      if (!answer_.empty() && bytes.find(trigger_) != std::string_view::npos) {
        answer = std::exchange(answer_, {});
        late_ms = late_ms_;
      }
      cv_.notify_all();
    }
    if (answer.empty()) return;
    vport_->send(answer);
    platform::clock::sleep_ms(late_ms);
  }
  void on_host_lines(bool dtr, bool rts) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    dtr_ = dtr;
    rts_ = rts;
    cv_.notify_all();
  }
  void on_settings(const LineSettings& s) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    settings_ = s;
    cv_.notify_all();
  }
  void on_host_break(bool on) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (on) ++breaks_on_;
    cv_.notify_all();
  }
  void on_host_close() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ++closes_;
    cv_.notify_all();
  }

 private:
  std::string name_;
  MemoryPortMap map_;
  // Recursive: a test's predicate may use the accessors while wait_for holds the lock.
  std::recursive_mutex mutex_;
  std::condition_variable_any cv_;
  std::string received_;
  bool echo_ = false;
  std::size_t cts_drop_after_ = 0;
  char trigger_ = 0;
  std::string answer_;
  uint32_t late_ms_ = 0;
  std::size_t received_at_cts_drop_ = 0;
  bool dtr_ = false;
  bool rts_ = false;
  int breaks_on_ = 0;
  int closes_ = 0;
  int opens_ = 0;
  std::mutex calls_mu_;
  std::condition_variable calls_cv_;
  int data_calls_ = 0;
  LineSettings settings_;
  std::unique_ptr<VportDevice> vport_;  // last: goes first, so no callback sees a dead member
};

}  // namespace platform::serial::testing
