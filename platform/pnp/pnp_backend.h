// Private to platform/pnp: what the back ends provide to the common part.
//
// The virtual back end (virtual_device_linux.cpp) is always there; the udev one
// (udev_linux.cpp) only when the build found libudev, with udev_none.cpp in its place otherwise.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/pnp/pnp.h"

namespace platform::pnp::detail {

// udev's view of the "tty" devices that come and go.
class UdevMonitor {
 public:
  struct Change {
    bool present = false;
    std::string node;
    std::vector<std::string> links;
  };
  // nullptr when udev cannot be had (not built, no netlink socket in this container, ...).
  static std::unique_ptr<UdevMonitor> open();
  virtual ~UdevMonitor() = default;
  virtual int fd() const = 0;
  virtual std::vector<Change> take() = 0;
};

// Every real device of both classes, from udev; empty without udev.
std::vector<Device> udev_devices();
// Resets or rebinds a real device; the caller has checked the setting.
uint32_t udev_restart(const Device& device);

// The devices declared by live simulators of this name space.
std::vector<Device> virtual_devices();
// Asks the declaring simulator to unplug and replug the device's port.
uint32_t virtual_restart(const Device& device);

}  // namespace platform::pnp::detail
