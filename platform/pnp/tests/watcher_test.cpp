// The watcher: virtual ports' arrival and removal reach the registered windows of every process
// of the name space, for the COM names mapped to them only.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/pnp/pnp.h"
#include "platform/pnp/tests/pnp_test_support.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/vport_device.h"
#include "platform/sync/sync.h"
#include "tests/support/child_process.h"

namespace {

namespace pnp = platform::pnp;
namespace ps = platform::serial;
namespace psync = platform::sync;
using Heard = std::vector<std::string>;

const Heard kExpected = {"arrival COM5", "removal COM5", "arrival COM5", "removal COM5"};

std::unique_ptr<ps::VportDevice> Plug(const std::string& name) {
  uint32_t error = 0;
  return ps::VportDevice::create(name, nullptr, {}, error);
}

}  // namespace

// A second process: registers a window, says so, and hears the changes until told to end.
OPOS_CHILD_ROLE(pnp_hear_ports) {
  pnp_test::Listener listener;
  auto registration = pnp::Notification::register_window(listener.hwnd());
  auto ready = psync::Event::create(args.at(0) + ".ready", true, false);
  if (!registration || !ready) return 3;
  ready->set();
  const bool all = listener.WaitHeard(kExpected.size(), std::chrono::seconds(20));
  if (!all || listener.heard() != kExpected) {
    for (const auto& h : listener.heard()) std::fprintf(stderr, "child heard %s\n", h.c_str());
    return 1;
  }
  return 0;
}

TEST(PnpWatcher, ArrivalAndRemovalReachRegisteredWindowsOfTwoProcessesForMappedNamesOnly) {
  platform::registry::TempRegistry registry;
  const std::string mapped = pnp_test::Unique("pnpw");
  const std::string unmapped = pnp_test::Unique("pnpx");
  pnp_test::MapPort("COM5", "vport:" + mapped);
  pnp_test::MapPort("COM6", "vport:elsewhere");

  pnp_test::Listener listener;
  pnp_test::Listener unregistered;  // not top-level, not registered: hears nothing
  auto registration = pnp::Notification::register_window(listener.hwnd());
  ASSERT_TRUE(registration);
  EXPECT_TRUE(pnp::watcher_running());

  auto ready = psync::Event::create(mapped + ".ready", true, false);
  opos::test::Child child = opos::test::Child::spawn("pnp_hear_ports", {mapped});
  ASSERT_TRUE(ready->wait(20000).acquired());

  auto other = Plug(unmapped);  // no COM name: nothing posted
  ASSERT_TRUE(other);
  auto device = Plug(mapped);  // arrival
  ASSERT_TRUE(device);
  EXPECT_EQ(device->unplug(), 0u);  // removal
  EXPECT_EQ(device->replug(), 0u);  // arrival
  device.reset();                   // removal
  ASSERT_TRUE(listener.WaitHeard(kExpected.size()));
  EXPECT_EQ(listener.heard(), kExpected);
  EXPECT_TRUE(unregistered.heard().empty());
  EXPECT_EQ(child.wait(), 0);

  registration.reset();
  EXPECT_FALSE(pnp::watcher_running());
}

TEST(PnpWatcher, RunsWhileAnyRegistrationLives) {
  pnp_test::Listener a, b;
  auto first = pnp::Notification::register_window(a.hwnd());
  auto second = pnp::Notification::register_window(b.hwnd());
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(pnp::Notification::register_window(platform::window::Hwnd{0x7FFFFFFF}));
  first.reset();
  EXPECT_TRUE(pnp::watcher_running());
  second.reset();
  EXPECT_FALSE(pnp::watcher_running());
}
