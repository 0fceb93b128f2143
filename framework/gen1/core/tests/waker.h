// Lets another thread wake a test thread that pumps its messages, when what the test waits for
// is a change that no message of its own announces (a device thread returning, say).
#pragma once

#include "platform/window/window.h"

namespace gen1_test {

class Waker {
 public:
  Waker()
      : window_(platform::window::create_window([](uint32_t, platform::window::WParam, platform::window::LParam) {
                  return 0u;
                }).hwnd) {}
  void wake() const { platform::window::post(window_.hwnd(), platform::window::WM_USER, 0, 0); }

 private:
  platform::window::Window window_;
};

}  // namespace gen1_test
