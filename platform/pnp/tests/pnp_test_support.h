// What the Plug-and-Play tests share: a window that writes down the device changes it hears,
// pumped on the test's thread, and the port map entries.
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/window/window.h"

namespace pnp_test {

namespace pw = platform::window;
namespace reg = platform::registry;

inline std::string Unique(const char* what) {
  static int n = 0;
  return std::string(what) + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

inline void MapPort(const std::string& com, const std::string& node) {
  reg::Opened k = reg::local_machine().create("SOFTWARE\\OPOS\\Platform\\SerialPorts", reg::kKeyAllAccess);
  if (k) (void)k.key.set_string(com, node);
}

// A hidden window of the calling thread that keeps "arrival COM5" and "removal COM5".
class Listener {
 public:
  Listener() {
    window_ =
        pw::Window(pw::create_window([this](uint32_t m, pw::WParam wp, pw::LParam lp) -> uint32_t {
                     if (m != pw::WM_DEVICECHANGE || lp == 0) return 0;
                     const auto* port = reinterpret_cast<const pw::DevBroadcastPort*>(lp);
                     heard_.push_back(std::string(wp == pw::DBT_DEVICEARRIVAL ? "arrival " : "removal ") + port->name);
                     return 0;
                   }).hwnd);
  }
  pw::Hwnd hwnd() const { return window_.hwnd(); }
  const std::vector<std::string>& heard() const { return heard_; }

  // Pumps until `count` changes were heard or `timeout` passed.
  bool WaitHeard(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (heard_.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      (void)pw::msg_wait_any({}, static_cast<uint32_t>(left.count()));
      pw::Message m;
      while (pw::peek_message(m, pw::Remove::Yes)) pw::dispatch_message(m);
    }
    return true;
  }

 private:
  pw::Window window_;
  std::vector<std::string> heard_;
};

}  // namespace pnp_test
