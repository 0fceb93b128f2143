// A worker thread of a device object that calls its Port Object through a driver of its own: a
// copy of the main driver's bindings, attached to the main driver's interface marshalled for the
// thread. Start returns once the thread has taken the interface out of its stream, so that no
// stream is reused while it is still to be read; the body runs until Stopping() (Stop also sets
// what it waits on).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "framework/gen1/po/po_driver.h"
#include "platform/com/client.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

namespace opos::gen1 {

class CPOThread {
 public:
  using Body = std::function<void(CPODriver& po)>;
  CPOThread() = default;
  ~CPOThread() { Stop(nullptr); }
  CPOThread(const CPOThread&) = delete;
  CPOThread& operator=(const CPOThread&) = delete;

  // False (and no thread) when the thread or the interface's stream cannot be made. A thread
  // still running is stopped first.
  bool Start(const CPODriver& main, Body body);
  // Sets the stop flag and `wake` (what the body waits on), then waits for the thread to end.
  void Stop(platform::sync::Event* wake);
  bool Stopping() const { return stop_; }
  bool Running() const { return thread_ != nullptr; }
  // The thread's driver (for the steps the body calls).
  CPODriver& Driver() { return po_; }

 private:
  uint32_t Run();

  std::unique_ptr<platform::thread::Thread> thread_;
  std::atomic<bool> stop_{false};
  std::unique_ptr<platform::sync::Event> started_;
  std::unique_ptr<platform::com::InterfaceStream> stream_;
  CPODriver po_;
  Body body_;
};

}  // namespace opos::gen1
