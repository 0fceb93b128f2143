// The simulated bus and its keyboard controller; the real ports are never opened here.
#include "platform/portio/portio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/keyboard/injected_keyboard.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"

namespace pp = platform::portio;
namespace pk = platform::keyboard;
namespace reg = platform::registry;
using namespace std::chrono_literals;

namespace {

class Keyboard final : public pk::InjectedKeyboardListener {
 public:
  Keyboard() { end_ = pk::InjectedKeyboard::create(this, error_); }
  ~Keyboard() override { end_.reset(); }
  void on_command(pk::CommandPath path, std::string_view bytes) override {
    std::lock_guard lk(mu_);
    if (path == pk::CommandPath::Controller) got_ += bytes;
  }
  std::string got() {
    std::lock_guard lk(mu_);
    return got_;
  }
  pk::InjectedKeyboard& end() { return *end_; }
  uint32_t error() const { return error_; }

 private:
  std::mutex mu_;
  std::string got_;
  uint32_t error_ = 0;
  std::unique_ptr<pk::InjectedKeyboard> end_;
};

TEST(PortIo, IsASimulatedBusUnlessConfigured) {
  reg::TempRegistry registry;
  EXPECT_FALSE(pp::direct_access_configured());
  pp::Opened io = pp::open_port_io();
  ASSERT_TRUE(io);
  EXPECT_EQ(io.io->read_port(0x2E), 0xFF);  // nothing there
  io.io->write_port(0x2E, 0x55);
  EXPECT_EQ(io.io->read_port(pp::kI8042Status), 0x14);
}

TEST(PortIo, DirectAccessIsASettingOfTheMachine) {
  reg::TempRegistry registry;
  reg::Opened key = reg::local_machine().create("SOFTWARE\\OPOS\\Platform\\PortIO", reg::kKeyAllAccess);
  ASSERT_TRUE(key);
  ASSERT_EQ(key.key.set_string("Direct", "False"), 0u);
  EXPECT_FALSE(pp::direct_access_configured());
  ASSERT_EQ(key.key.set_string("Direct", "True"), 0u);
  EXPECT_TRUE(pp::direct_access_configured());  // and so never opened in a test
}

TEST(SimulatedI8042, PassesDataPortBytesToTheKeyboard) {
  reg::TempRegistry registry;
  Keyboard kb;
  ASSERT_EQ(kb.error(), 0u);
  pp::Opened io = pp::open_port_io();
  ASSERT_TRUE(io);
  for (int b : {0xF3, 0x7F, 0xF3, 0x11}) {
    EXPECT_EQ(io.io->read_port(pp::kI8042Status) & pp::kI8042InputFull, 0);
    io.io->write_port(pp::kI8042Data, static_cast<uint8_t>(b));
  }
  io.io->write_port(pp::kI8042Status, 0xAE);  // a controller command, not for the keyboard
  EXPECT_EQ(kb.got(), "\xF3\x7F\xF3\x11");
}

TEST(SimulatedI8042, KeepsItsInputBufferFullWhileTheKeyboardIsBusy) {
  reg::TempRegistry registry;
  Keyboard kb;
  ASSERT_EQ(kb.error(), 0u);
  pp::Opened io = pp::open_port_io();
  kb.end().set_busy(true);
  io.io->write_port(pp::kI8042Data, 0xF3);
  for (int i = 0; i < 1000; ++i) ASSERT_NE(io.io->read_port(pp::kI8042Status) & pp::kI8042InputFull, 0);
  kb.end().set_busy(false);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while ((io.io->read_port(pp::kI8042Status) & pp::kI8042InputFull) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(io.io->read_port(pp::kI8042Status) & pp::kI8042InputFull, 0);
  io.io->write_port(pp::kI8042Data, 0xF3);
  EXPECT_EQ(kb.got(), "\xF3");  // the refused byte is lost, as the keyboard never took it
}

TEST(SimulatedI8042, WithoutAKeyboardTheByteIsLost) {
  reg::TempRegistry registry;
  pp::Opened io = pp::open_port_io();
  io.io->write_port(pp::kI8042Data, 0xF3);
  EXPECT_EQ(io.io->read_port(pp::kI8042Status) & pp::kI8042InputFull, 0);
}

}  // namespace
