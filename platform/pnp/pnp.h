// Plug and Play of serial ports: arrival and removal by COM name, the devices that provide the
// ports, and their restart.
//
// Arrival and removal. Each process has one watcher, running while at least one window is
// registered for device notifications through this service (Notification). It blocks on its back
// ends' descriptors and posts WM_DEVICECHANGE (platform::window::post_device_change) for every
// COM name whose HKLM\SOFTWARE\OPOS\Platform\SerialPorts entry names the node that came or went:
//   - virtual ports: a device end's creation, replug, unplug and end (platform/serial's
//     vport_presence.h), for the entries "vport:<name>";
//   - udev (when built with libudev and the machine has it): the "tty" devices that appear or
//     go, for the entries that name their device node or one of its links (/dev/serial/...).
// Tests and simulators use only the first.
//
// Devices. The ports' providers are listed in the system's two setup classes: "USB" (the USB
// devices, a composite device's interfaces too) and "PORTS" (the serial ports), each with an
// instance identifier, hardware identifiers and compatible identifiers in their usual text forms
// ("USB\VID_0FE8&PID_9020\A1234", "USB\VID_0FE8&PID_9020&REV_0100", "USB\VID_0FE8&PID_9020&MI_00",
// "USB\Class_02&SubClass_02&Prot_01", "ACPI\PNP0501"). Real devices come from udev's attributes;
// a virtual port's simulator declares the devices it plays (VirtualDevice).
//
// Restart. A real USB device is reset (usbfs), a real port device is rebound to its driver
// (sysfs); the removal and arrival that follow reopen the port. That happens only when the
// setting AllowRestart under HKLM\SOFTWARE\OPOS\Platform\PnP is "True", and is refused with
// kErrorAccessDenied otherwise. A virtual device restarts by its simulator unplugging and
// replugging its port, whatever the setting, so a test never touches a real device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/window.h"

namespace platform::serial {
class VportDevice;
}

namespace platform::pnp {

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;  // the device is gone
inline constexpr uint32_t kErrorAccessDenied = 5;  // restart not allowed, or not permitted
inline constexpr uint32_t kErrorGenFailure = 31;   // the device did not take the reset
inline constexpr uint32_t kErrorNotSupported = 50;

inline constexpr std::string_view kSettingsKey = "SOFTWARE\\OPOS\\Platform\\PnP";
inline constexpr std::string_view kAllowRestart = "AllowRestart";

inline constexpr std::string_view kClassUsb = "USB";
inline constexpr std::string_view kClassPorts = "PORTS";

// ---------------------------------------------------------------------------------------------
// Arrival and removal

// One window's registration for port notifications. While any registration of the process
// lives, the watcher runs; the last one going stops it.
class Notification {
 public:
  // Registers `hwnd` (a window of this process) with the window service for WM_DEVICECHANGE and
  // starts the watcher if it does not run; the watcher hears every change from the moment this
  // returns. nullptr when `hwnd` is no window.
  static std::unique_ptr<Notification> register_window(window::Hwnd hwnd);
  ~Notification();  // unregisters the window
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

 private:
  explicit Notification(window::Hwnd hwnd) : hwnd_(hwnd) {}
  window::Hwnd hwnd_;
};

// Whether the process's watcher runs now, and whether it has the udev back end.
bool watcher_running();
bool watcher_has_udev();
// How often the watcher has woken since the process started (idle measures).
uint64_t watcher_wakeups();

// The entries of HKLM\SOFTWARE\OPOS\Platform\SerialPorts: COM name (upper case) and its node.
struct PortEntry {
  std::string com;
  std::string node;  // "/dev/ttyUSB0", "/dev/serial/by-id/...", "vport:display"
};
std::vector<PortEntry> serial_port_entries();

// The COM names whose entry names `node` or one of `links` (compared exactly), or, for a node
// "vport:<name>", whose entry is that virtual port ("vport:" in any case, the name exactly).
std::vector<std::string> com_names_for(std::string_view node, const std::vector<std::string>& links,
                                       const std::vector<PortEntry>& entries);

// ---------------------------------------------------------------------------------------------
// Devices

struct Device {
  std::string device_class;  // kClassUsb or kClassPorts
  std::string instance_id;
  std::vector<std::string> hardware_ids;
  std::vector<std::string> compatible_ids;
  // Where the device is: the virtual port whose simulator declared it, or its sysfs path.
  std::string vport;
  std::string syspath;
  bool operator==(const Device&) const = default;
};

// The devices of `device_class` (compared without case) present now: the declared virtual ones
// first, then udev's. Nothing for a class the system does not know.
std::optional<std::vector<Device>> present_devices(std::string_view device_class);

// Restarts the device: 0 once the restart is under way (the removal and arrival follow);
// kErrorAccessDenied when a real device's restart is not allowed (or not permitted);
// kErrorFileNotFound when the device is gone; kErrorGenFailure when the device refused.
uint32_t restart(const Device& device);
// AllowRestart is "True" (a text beginning with T or t).
bool restart_allowed();

// The identities a USB device with a virtual COM port declares: the USB device itself
// (instance USB\VID_v&PID_p\serial; hardware ids with and without &REV_r; compatible ids of
// the communications class 02/02/01) and its port (instance USB\VID_v&PID_p&MI_nn\serial&nn,
// class PORTS). The numbers are written as four upper-case hexadecimal digits.
std::vector<Device> usb_serial_identities(uint16_t vendor, uint16_t product, uint16_t revision, std::string_view serial,
                                          int interface_number = 0);
// The identity of an RS-232 port of the machine's board: ACPI\PNP0501\<n>, class PORTS.
std::vector<Device> rs232_identities(int number);

// ---------------------------------------------------------------------------------------------
// What udev tells of a device, as recorded: the device and its parents, nearest first. Pure, so
// that the mapping is testable without devices.
struct RecordedDevice {
  std::string subsystem;  // "tty", "usb", "pnp", "platform", ...
  std::string devtype;    // "usb_device", "usb_interface"
  std::string sysname;    // "ttyUSB0", "1-1.2", "1-1.2:1.0", "00:05"
  std::string syspath;
  std::string devnode;                                          // "/dev/ttyUSB0"
  std::vector<std::string> devlinks;                            // DEVLINKS
  std::vector<std::pair<std::string, std::string>> attributes;  // idVendor, serial, bInterfaceNumber, id, ...
  std::string attribute(std::string_view name) const;
};
// The devices a "tty" device and its parents make, in the two classes: the port (PORTS) and,
// for a USB port, its USB device (and its interface for a composite device). Empty for a tty
// without a device behind it (a virtual terminal).
std::vector<Device> identify(const std::vector<RecordedDevice>& chain);

// ---------------------------------------------------------------------------------------------
// Simulator side

// The devices a virtual port's simulator plays, declared to every process of the sync name
// space while the object lives (and its process runs). A restart of one of them unplugs and
// replugs the port; `on_restart` (optional) runs after each, on the object's thread.
class VirtualDevice {
 public:
  static std::unique_ptr<VirtualDevice> declare(serial::VportDevice& vport, std::vector<Device> devices,
                                                uint32_t& error, std::function<void()> on_restart = {});
  ~VirtualDevice();  // the declaration goes
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;

  // Restarts carried out so far.
  int restarts() const;

  struct Impl;

 private:
  explicit VirtualDevice(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::pnp
