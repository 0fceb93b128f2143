// The simulated bus and its keyboard controller; the real ports are never opened here.
#include "platform/portio/portio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// A device that answers two ports and keeps what was written, in order.
class Latch final : public pp::BusDevice {
 public:
  bool serves(uint16_t port) const override { return port == 0x280 || port == 0x2E; }
  uint8_t read(uint16_t port) override {
    std::lock_guard lk(mu_);
    return port == 0x280 ? value_ : 0x5A;
  }
  void write(uint16_t port, uint8_t value) override {
    std::lock_guard lk(mu_);
    if (port == 0x280) value_ = value;
    writes_.emplace_back(port, value);
  }
  std::vector<std::pair<uint16_t, uint8_t>> writes() {
    std::lock_guard lk(mu_);
    return writes_;
  }

 private:
  std::mutex mu_;
  uint8_t value_ = 0;
  std::vector<std::pair<uint16_t, uint8_t>> writes_;
};

TEST(ServedPorts, ReachTheBusOfTheNameSpaceWhileServed) {
  reg::TempRegistry registry;
  pp::Opened io = pp::open_port_io();
  ASSERT_TRUE(io);
  EXPECT_EQ(io.io->read_port(0x280), 0xFF);  // nothing serves it yet
  Latch latch;
  uint32_t error = 0;
  auto server = pp::PortServer::create(latch, error);
  ASSERT_TRUE(server) << error;
  io.io->write_port(0x280, 0x01);
  io.io->write_port(0x2F, 0x07);  // not the device's: not passed on
  EXPECT_EQ(io.io->read_port(0x280), 0x01);
  EXPECT_EQ(io.io->read_port(0x2E), 0x5A);
  EXPECT_EQ(io.io->read_port(0x2F), 0xFF);
  EXPECT_EQ(io.io->read_port(pp::kI8042Status), 0x14);  // the bus's own controller still answers
  EXPECT_EQ(latch.writes(), (std::vector<std::pair<uint16_t, uint8_t>>{{0x280, 0x01}}));
  server.reset();
  EXPECT_EQ(io.io->read_port(0x280), 0xFF);
  // A server that comes again is found again.
  server = pp::PortServer::create(latch, error);
  ASSERT_TRUE(server);
  EXPECT_EQ(io.io->read_port(0x280), 0x01);
}

TEST(ServedPorts, OneServerPerNameSpace) {
  Latch a, b;
  uint32_t error = 0;
  auto first = pp::PortServer::create(a, error);
  ASSERT_TRUE(first);
  auto second = pp::PortServer::create(b, error);
  EXPECT_FALSE(second);
  EXPECT_EQ(error, pp::kErrorSharingViolation);
}

TEST(ServedPorts, AccessesOfSeveralBusesComeOneAtATimeInTheirOrder) {
  reg::TempRegistry registry;
  Latch latch;
  uint32_t error = 0;
  auto server = pp::PortServer::create(latch, error);
  ASSERT_TRUE(server);
  auto run = [](uint8_t tag) {
    pp::Opened io = pp::open_port_io();
    for (int i = 0; i < 100; ++i) io.io->write_port(0x2E, static_cast<uint8_t>(tag + i % 2));
  };
  std::thread t1(run, 0x10), t2(run, 0x20);
  t1.join();
  t2.join();
  const auto writes = latch.writes();
  ASSERT_EQ(writes.size(), 200u);
  int next[2] = {0, 0};  // each bus's writes arrive in its own order
  for (const auto& [port, value] : writes) {
    const int bus = (value & 0xF0) == 0x10 ? 0 : 1;
    EXPECT_EQ(value & 0x0F, next[bus] % 2);
    ++next[bus];
  }
}

}  // namespace
