// Built when the machine had no libudev: no real devices, no monitor; virtual ports still work.
#include "platform/pnp/pnp_backend.h"

namespace platform::pnp::detail {

std::unique_ptr<UdevMonitor> UdevMonitor::open() { return nullptr; }
std::vector<Device> udev_devices() { return {}; }
uint32_t udev_restart(const Device&) { return kErrorNotSupported; }

}  // namespace platform::pnp::detail
