// What the engine's tests share: a connection as a connection document holds it (a queue of
// finished records, its lock and its event) and records built the way a document builds them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sync/sync.h"
#include "po/TqUPrt1PO/escp_comm.h"

namespace opos::tquprt1po::test {

namespace psync = platform::sync;
using namespace std::chrono_literals;

inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// A connection's result queue, lock and event in place of a document's.
class TestConnection {
 public:
  TestConnection() : event_(std::move(psync::Event::create("", true, false).object)) {}

  EscpCmdQueue* queue() { return &queue_; }
  std::mutex* lock() { return &lock_; }
  psync::Event* event() { return event_.get(); }
  int32_t id = 0;
  int32_t number() const { return IdIndex(id); }

  // Every record delivered so far, taken off the queue.
  std::vector<CEscpCmd> Take() {
    std::lock_guard lk(lock_);
    std::vector<CEscpCmd> out;
    for (auto& r : queue_) out.push_back(*r);
    queue_.clear();
    event_->reset();
    return out;
  }
  // Waits until the queue holds `count` records, then takes them all. `timeout` is real time,
  // whatever the process clock's speed (its waits are only the steps).
  std::vector<CEscpCmd> Wait(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      {
        std::lock_guard lk(lock_);
        if (queue_.size() >= count) break;
        event_->reset();
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      (void)event_->wait(static_cast<uint32_t>(left.count()));
    }
    return Take();
  }
  std::size_t Size() {
    std::lock_guard lk(lock_);
    return queue_.size();
  }

 private:
  EscpCmdQueue queue_;
  std::mutex lock_;
  std::unique_ptr<psync::Event> event_;
};

// An output record of `connection` as WritePort makes it: with the completion marker appended
// (and its mode bit) when `marker` is true.
inline EscpCmdPtr Output(const TestConnection& connection, int32_t mode, std::string bytes, bool marker,
                         int32_t output_id = 1, int32_t station = 2, uint32_t record_class = kClassOutput) {
  auto r = std::make_unique<CEscpCmd>();
  r->record_class = record_class;
  r->kind = IdKind(connection.id);
  r->connection = connection.number();
  r->mode = mode | (marker ? kModeMarker : 0);
  r->data = std::move(bytes);
  if (marker) r->data += CEscpComm::kCompletionMarker;
  r->output_id = output_id;
  r->station = station;
  r->remaining = r->length();
  return r;
}

inline std::string UniqueName(const char* what) {
  static std::atomic<int> n{0};
  return std::string("escp-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

}  // namespace opos::tquprt1po::test
