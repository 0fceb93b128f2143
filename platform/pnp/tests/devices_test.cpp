// The devices of the classes USB and PORTS that virtual ports' simulators declare, and restarts:
// a virtual device's port goes and comes back, a real device only where AllowRestart says so.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/pnp/pnp.h"
#include "platform/pnp/tests/pnp_test_support.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/vport_device.h"
#include "platform/sync/sync.h"
#include "tests/support/child_process.h"

namespace {

namespace pnp = platform::pnp;
namespace ps = platform::serial;
namespace psync = platform::sync;
namespace reg = platform::registry;

std::unique_ptr<ps::VportDevice> Plug(const std::string& name) {
  uint32_t error = 0;
  return ps::VportDevice::create(name, nullptr, {}, error);
}

const pnp::Device* Find(const std::vector<pnp::Device>& devices, const std::string& vport) {
  auto it = std::find_if(devices.begin(), devices.end(), [&](const pnp::Device& d) { return d.vport == vport; });
  return it == devices.end() ? nullptr : &*it;
}

void SetAllowRestart(const char* value) {
  reg::Opened k = reg::local_machine().create(std::string(pnp::kSettingsKey), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  ASSERT_EQ(k.key.set_string(std::string(pnp::kAllowRestart), value), 0u);
}

}  // namespace

OPOS_CHILD_ROLE(pnp_declare_and_wait) {
  auto port = Plug(args.at(0));
  uint32_t error = 0;
  auto declared = pnp::VirtualDevice::declare(*port, pnp::rs232_identities(7), error);
  auto ready = psync::Event::create(args.at(0) + ".declared", true, false);
  if (!port || !declared || !ready) return 3;
  ready->set();
  pause();  // until killed
  return 0;
}

TEST(PnpDevices, DeclaredByASimulatorWhileItLives) {
  const std::string name = pnp_test::Unique("pnpd");
  auto port = Plug(name);
  ASSERT_TRUE(port);
  uint32_t error = 0;
  auto declared = pnp::VirtualDevice::declare(*port, pnp::usb_serial_identities(0x0FE8, 0x9020, 0x0100, "S1"), error);
  ASSERT_TRUE(declared) << error;

  const auto usb = pnp::present_devices("usb");
  ASSERT_TRUE(usb);
  const pnp::Device* device = Find(*usb, name);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->instance_id, "USB\\VID_0FE8&PID_9020\\S1");
  EXPECT_EQ(device->hardware_ids,
            (std::vector<std::string>{"USB\\VID_0FE8&PID_9020&REV_0100", "USB\\VID_0FE8&PID_9020"}));
  const auto ports = pnp::present_devices("Ports");
  ASSERT_TRUE(ports);
  ASSERT_NE(Find(*ports, name), nullptr);
  EXPECT_EQ(Find(*ports, name)->instance_id, "USB\\VID_0FE8&PID_9020&MI_00\\S1&0000");
  EXPECT_FALSE(pnp::present_devices("HIDClass"));

  EXPECT_FALSE(pnp::VirtualDevice::declare(*port, pnp::rs232_identities(1), error));
  EXPECT_EQ(error, 32u);

  declared.reset();
  EXPECT_EQ(Find(*pnp::present_devices("USB"), name), nullptr);
}

TEST(PnpDevices, TheDeclarationOfAKilledSimulatorGoesWithIt) {
  const std::string name = pnp_test::Unique("pnpk");
  auto declared = psync::Event::create(name + ".declared", true, false);
  opos::test::Child child = opos::test::Child::spawn("pnp_declare_and_wait", {name});
  ASSERT_TRUE(declared->wait(20000).acquired());
  ASSERT_NE(Find(*pnp::present_devices("PORTS"), name), nullptr);
  child.kill();
  EXPECT_NE(child.wait(), 0);
  EXPECT_EQ(Find(*pnp::present_devices("PORTS"), name), nullptr);
}

TEST(PnpRestart, OfAVirtualDeviceUnplugsAndReplugsItsPortWhateverTheSetting) {
  reg::TempRegistry registry;
  SetAllowRestart("False");
  const std::string name = pnp_test::Unique("pnpr");
  pnp_test::MapPort("COM9", "vport:" + name);
  pnp_test::Listener listener;
  auto registration = pnp::Notification::register_window(listener.hwnd());
  auto port = Plug(name);
  ASSERT_TRUE(port);
  uint32_t error = 0;
  auto restarted = psync::Event::create("", true, false);
  auto declared = pnp::VirtualDevice::declare(*port, pnp::rs232_identities(9), error, [&] { restarted->set(); });
  ASSERT_TRUE(listener.WaitHeard(1));  // the port's arrival

  const auto ports = pnp::present_devices("PORTS");
  const pnp::Device* device = Find(*ports, name);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(pnp::restart(*device), 0u);
  ASSERT_TRUE(restarted->wait(10000).acquired());
  EXPECT_EQ(declared->restarts(), 1);
  ASSERT_TRUE(listener.WaitHeard(3));
  EXPECT_EQ(listener.heard(), (std::vector<std::string>{"arrival COM9", "removal COM9", "arrival COM9"}));
  EXPECT_TRUE(port->plugged());

  declared.reset();
  EXPECT_EQ(pnp::restart(*device), pnp::kErrorFileNotFound);
}

TEST(PnpRestart, OfARealDeviceOnlyWhereAllowRestartIsTrue) {
  reg::TempRegistry registry;
  pnp::Device real;
  real.device_class = "PORTS";
  real.instance_id = "ACPI\\PNP0501\\99";
  real.syspath = "/sys/devices/no-such-device-for-the-test";
  EXPECT_FALSE(pnp::restart_allowed());
  EXPECT_EQ(pnp::restart(real), pnp::kErrorAccessDenied);
  SetAllowRestart("False");
  EXPECT_EQ(pnp::restart(real), pnp::kErrorAccessDenied);
  SetAllowRestart("True");
  EXPECT_TRUE(pnp::restart_allowed());
  // Allowed now, and the device is not there (nor any device touched).
  const uint32_t result = pnp::restart(real);
  EXPECT_NE(result, 0u);
  EXPECT_NE(result, pnp::kErrorAccessDenied);
}
