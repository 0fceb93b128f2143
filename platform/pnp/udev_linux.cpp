// The udev back end: the monitor of "tty" devices, the real devices of both classes, and their
// restart (a USB device reset through usbfs, a port device rebound to its driver through sysfs).
#include <fcntl.h>
#include <libudev.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/pnp/pnp_backend.h"

namespace platform::pnp::detail {

namespace {

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <class T>
using Ptr = std::unique_ptr<T, UdevDeleter>;

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

std::vector<std::string> links_of(udev_device* d) {
  std::vector<std::string> out;
  for (udev_list_entry* e = udev_device_get_devlinks_list_entry(d); e; e = udev_list_entry_get_next(e))
    out.push_back(text(udev_list_entry_get_name(e)));
  return out;
}

// The attributes the identities are made of.
constexpr const char* kAttributes[] = {"idVendor",
                                       "idProduct",
                                       "bcdDevice",
                                       "serial",
                                       "bDeviceClass",
                                       "bDeviceSubClass",
                                       "bDeviceProtocol",
                                       "bNumInterfaces",
                                       "bInterfaceNumber",
                                       "bInterfaceClass",
                                       "bInterfaceSubClass",
                                       "bInterfaceProtocol",
                                       "id",
                                       "busnum",
                                       "devnum"};

RecordedDevice record(udev_device* d) {
  RecordedDevice r;
  r.subsystem = text(udev_device_get_subsystem(d));
  r.devtype = text(udev_device_get_devtype(d));
  r.sysname = text(udev_device_get_sysname(d));
  r.syspath = text(udev_device_get_syspath(d));
  r.devnode = text(udev_device_get_devnode(d));
  r.devlinks = links_of(d);
  for (const char* name : kAttributes)
    if (const char* v = udev_device_get_sysattr_value(d, name)) {
      std::string value = v;
      while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
      r.attributes.emplace_back(name, value);
    }
  return r;
}

// The device and its parents, nearest first (the parents belong to `d`).
std::vector<RecordedDevice> chain_of(udev_device* d) {
  std::vector<RecordedDevice> chain;
  for (udev_device* p = d; p; p = udev_device_get_parent(p)) chain.push_back(record(p));
  return chain;
}

class Monitor final : public UdevMonitor {
 public:
  Monitor(Ptr<udev> u, Ptr<udev_monitor> m) : udev_(std::move(u)), monitor_(std::move(m)) {}
  int fd() const override { return udev_monitor_get_fd(monitor_.get()); }
  std::vector<Change> take() override {
    std::vector<Change> out;
    while (udev_device* raw = udev_monitor_receive_device(monitor_.get())) {
      Ptr<udev_device> d(raw);
      const std::string action = text(udev_device_get_action(raw));
      if (action != "add" && action != "remove") continue;
      Change c;
      c.present = action == "add";
      c.node = text(udev_device_get_devnode(raw));
      c.links = links_of(raw);
      if (!c.node.empty()) out.push_back(std::move(c));
    }
    return out;
  }

 private:
  Ptr<udev> udev_;
  Ptr<udev_monitor> monitor_;
};

bool write_file(const std::string& path, const std::string& value) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
  ::close(fd);
  return ok;
}

}  // namespace

std::unique_ptr<UdevMonitor> UdevMonitor::open() {
  Ptr<udev> u(udev_new());
  if (!u) return nullptr;
  Ptr<udev_monitor> m(udev_monitor_new_from_netlink(u.get(), "udev"));
  if (!m) return nullptr;
  if (udev_monitor_filter_add_match_subsystem_devtype(m.get(), "tty", nullptr) < 0) return nullptr;
  if (udev_monitor_enable_receiving(m.get()) < 0) return nullptr;
  // The watcher only reads when poll says so; a receive must never block it.
  const int fd = udev_monitor_get_fd(m.get());
  if (fd < 0) return nullptr;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return std::make_unique<Monitor>(std::move(u), std::move(m));
}

std::vector<Device> udev_devices() {
  std::vector<Device> out;
  Ptr<udev> u(udev_new());
  if (!u) return out;
  for (const char* subsystem : {"usb", "tty"}) {
    Ptr<udev_enumerate> e(udev_enumerate_new(u.get()));
    if (!e) continue;
    udev_enumerate_add_match_subsystem(e.get(), subsystem);
    if (udev_enumerate_scan_devices(e.get()) < 0) continue;
    for (udev_list_entry* it = udev_enumerate_get_list_entry(e.get()); it; it = udev_list_entry_get_next(it)) {
      Ptr<udev_device> d(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(it)));
      if (!d) continue;
      for (Device& device : identify(chain_of(d.get()))) out.push_back(std::move(device));
    }
  }
  return out;
}

uint32_t udev_restart(const Device& device) {
  Ptr<udev> u(udev_new());
  if (!u) return kErrorNotSupported;
  Ptr<udev_device> d(udev_device_new_from_syspath(u.get(), device.syspath.c_str()));
  if (!d) return kErrorFileNotFound;
  const std::string devtype = text(udev_device_get_devtype(d.get()));
  if (text(udev_device_get_subsystem(d.get())) == "usb" && devtype == "usb_device") {
    // A reset makes the device go through its enumeration again: its ports go and come back.
    const std::string node = text(udev_device_get_devnode(d.get()));
    if (node.empty()) return kErrorFileNotFound;
    const int fd = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno == EACCES || errno == EPERM ? kErrorAccessDenied : kErrorFileNotFound;
    const int rc = ::ioctl(fd, USBDEVFS_RESET, 0);
    ::close(fd);
    return rc == 0 ? kErrorSuccess : kErrorGenFailure;
  }
  // A port device: unbound from its driver and bound again.
  char driver[PATH_MAX];
  const std::string link = device.syspath + "/driver";
  const ssize_t n = ::readlink(link.c_str(), driver, sizeof driver - 1);
  if (n <= 0) return kErrorFileNotFound;
  char* resolved = ::realpath(link.c_str(), nullptr);
  if (!resolved) return kErrorFileNotFound;
  const std::string driver_dir = resolved;
  std::free(resolved);
  const std::string name = text(udev_device_get_sysname(d.get()));
  if (!write_file(driver_dir + "/unbind", name)) return errno == EACCES ? kErrorAccessDenied : kErrorGenFailure;
  if (!write_file(driver_dir + "/bind", name)) return kErrorGenFailure;
  return kErrorSuccess;
}

}  // namespace platform::pnp::detail
