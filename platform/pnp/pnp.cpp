// The common part of Plug and Play: the port map's entries, the devices' identities and their
// text forms, the search of a class and the dispatch of a restart to its back end.
#include "platform/pnp/pnp.h"

#include <cctype>
#include <cstdio>

#include "platform/pnp/pnp_backend.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"

namespace platform::pnp {

namespace reg = platform::registry;

namespace {

constexpr std::string_view kSerialPortsKey = "SOFTWARE\\OPOS\\Platform\\SerialPorts";

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool same_text_nocase(std::string_view a, std::string_view b) { return upper(a) == upper(b); }

std::string hex4(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(v));
  return b;
}
std::string hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02x", v & 0xFFu);
  return b;
}

// A hexadecimal attribute ("0fe8", "02"); nothing when it is none.
std::optional<unsigned> hex_attribute(const RecordedDevice& d, std::string_view name) {
  const std::string text = d.attribute(name);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                  : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
    if (value > 0xFFFF) return std::nullopt;
  }
  return value;
}

std::vector<std::string> class_ids(unsigned cls, unsigned sub, unsigned prot) {
  return {"USB\\Class_" + hex2(cls) + "&SubClass_" + hex2(sub) + "&Prot_" + hex2(prot),
          "USB\\Class_" + hex2(cls) + "&SubClass_" + hex2(sub), "USB\\Class_" + hex2(cls)};
}

// The USB device, its vendor-and-product part and its instance suffix.
struct UsbIdentity {
  std::string vid_pid;  // "USB\VID_0FE8&PID_9020"
  std::string rev;      // "0100"
  std::string suffix;   // the serial number, or the device's place on the bus
};

std::optional<UsbIdentity> usb_identity(const RecordedDevice& usb) {
  const auto vid = hex_attribute(usb, "idVendor");
  const auto pid = hex_attribute(usb, "idProduct");
  if (!vid || !pid) return std::nullopt;
  UsbIdentity id;
  id.vid_pid = "USB\\VID_" + hex4(static_cast<uint16_t>(*vid)) + "&PID_" + hex4(static_cast<uint16_t>(*pid));
  id.rev = hex4(static_cast<uint16_t>(hex_attribute(usb, "bcdDevice").value_or(0)));
  id.suffix = usb.attribute("serial");
  if (id.suffix.empty()) id.suffix = usb.sysname;
  return id;
}

Device usb_device_of(const RecordedDevice& usb, const UsbIdentity& id) {
  Device d;
  d.device_class = std::string(kClassUsb);
  d.instance_id = id.vid_pid + "\\" + id.suffix;
  d.hardware_ids = {id.vid_pid + "&REV_" + id.rev, id.vid_pid};
  const unsigned cls = hex_attribute(usb, "bDeviceClass").value_or(0);
  const unsigned interfaces = static_cast<unsigned>(std::atoi(usb.attribute("bNumInterfaces").c_str()));
  if ((cls == 0 || cls == 0xEF) && interfaces > 1) {
    d.compatible_ids = {"USB\\DevClass_" + hex2(cls) + "&SubClass_" +
                            hex2(hex_attribute(usb, "bDeviceSubClass").value_or(0)) + "&Prot_" +
                            hex2(hex_attribute(usb, "bDeviceProtocol").value_or(0)),
                        "USB\\COMPOSITE"};
  } else {
    d.compatible_ids = class_ids(cls, hex_attribute(usb, "bDeviceSubClass").value_or(0),
                                 hex_attribute(usb, "bDeviceProtocol").value_or(0));
  }
  d.syspath = usb.syspath;
  return d;
}

}  // namespace

std::string RecordedDevice::attribute(std::string_view name) const {
  for (const auto& [key, value] : attributes)
    if (key == name) return value;
  return {};
}

std::vector<PortEntry> serial_port_entries() {
  std::vector<PortEntry> out;
  const reg::Opened ports = reg::local_machine().open(kSerialPortsKey, reg::kKeyRead);
  if (!ports) return out;
  for (uint32_t i = 0;; ++i) {
    const reg::Value v = ports.key.enum_value(i);
    if (!v) break;
    if (v.type != reg::kRegSz && v.type != reg::kRegExpandSz) continue;
    std::string node = v.data;
    while (!node.empty() && node.back() == '\0') node.pop_back();
    out.push_back(PortEntry{upper(v.name), node});
  }
  return out;
}

std::vector<std::string> com_names_for(std::string_view node, const std::vector<std::string>& links,
                                       const std::vector<PortEntry>& entries) {
  std::vector<std::string> out;
  const bool vport = node.size() > 6 && same_text_nocase(node.substr(0, 6), "vport:");
  for (const PortEntry& e : entries) {
    bool match = false;
    if (vport) {
      match = e.node.size() == node.size() && same_text_nocase(e.node.substr(0, 6), "vport:") &&
              e.node.substr(6) == node.substr(6);
    } else if (!node.empty()) {
      match = e.node == node;
      for (const std::string& link : links) match = match || (!link.empty() && e.node == link);
    }
    if (match) out.push_back(e.com);
  }
  return out;
}

std::vector<Device> usb_serial_identities(uint16_t vendor, uint16_t product, uint16_t revision, std::string_view serial,
                                          int interface_number) {
  const std::string vid_pid = "USB\\VID_" + hex4(vendor) + "&PID_" + hex4(product);
  const std::string rev = hex4(revision);
  const std::string mi = "&MI_" + hex4(static_cast<uint16_t>(interface_number)).substr(2);
  Device usb;
  usb.device_class = std::string(kClassUsb);
  usb.instance_id = vid_pid + "\\" + std::string(serial);
  usb.hardware_ids = {vid_pid + "&REV_" + rev, vid_pid};
  usb.compatible_ids = {"USB\\DevClass_ef&SubClass_02&Prot_01", "USB\\COMPOSITE"};
  Device port;
  port.device_class = std::string(kClassPorts);
  port.instance_id = vid_pid + mi + "\\" + std::string(serial) + "&" + hex4(static_cast<uint16_t>(interface_number));
  port.hardware_ids = {vid_pid + "&REV_" + rev + mi, vid_pid + mi};
  port.compatible_ids = class_ids(0x02, 0x02, 0x01);
  return {usb, port};
}

std::vector<Device> rs232_identities(int number) {
  Device port;
  port.device_class = std::string(kClassPorts);
  port.instance_id = "ACPI\\PNP0501\\" + std::to_string(number);
  port.hardware_ids = {"ACPI\\PNP0501", "*PNP0501"};
  return {port};
}

std::vector<Device> identify(const std::vector<RecordedDevice>& chain) {
  std::vector<Device> out;
  if (chain.empty()) return out;
  const RecordedDevice& first = chain.front();
  // A USB device by itself (the class "USB" lists every one).
  if (first.subsystem == "usb" && first.devtype == "usb_device") {
    if (const auto id = usb_identity(first)) out.push_back(usb_device_of(first, *id));
    return out;
  }
  if (first.subsystem != "tty" || chain.size() < 2) return out;  // a terminal without hardware
  // The device that provides the port: the first parent with a bus of its own.
  const RecordedDevice* iface = nullptr;
  const RecordedDevice* usb = nullptr;
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (chain[i].subsystem == "usb" && chain[i].devtype == "usb_interface" && !iface) iface = &chain[i];
    if (chain[i].subsystem == "usb" && chain[i].devtype == "usb_device") {
      usb = &chain[i];
      break;
    }
  }
  if (usb) {
    const auto id = usb_identity(*usb);
    if (!id) return out;
    Device port;
    port.device_class = std::string(kClassPorts);
    const unsigned interfaces = static_cast<unsigned>(std::atoi(usb->attribute("bNumInterfaces").c_str()));
    if (iface && interfaces > 1) {
      const unsigned n = hex_attribute(*iface, "bInterfaceNumber").value_or(0);
      const std::string mi = "&MI_" + hex4(static_cast<uint16_t>(n)).substr(2);
      port.instance_id = id->vid_pid + mi + "\\" + id->suffix + "&" + hex4(static_cast<uint16_t>(n));
      port.hardware_ids = {id->vid_pid + "&REV_" + id->rev + mi, id->vid_pid + mi};
    } else {
      port.instance_id = id->vid_pid + "\\" + id->suffix;
      port.hardware_ids = {id->vid_pid + "&REV_" + id->rev, id->vid_pid};
    }
    const RecordedDevice& classes = iface ? *iface : *usb;
    port.compatible_ids =
        class_ids(hex_attribute(classes, iface ? "bInterfaceClass" : "bDeviceClass").value_or(0),
                  hex_attribute(classes, iface ? "bInterfaceSubClass" : "bDeviceSubClass").value_or(0),
                  hex_attribute(classes, iface ? "bInterfaceProtocol" : "bDeviceProtocol").value_or(0));
    port.syspath = iface ? iface->syspath : usb->syspath;  // what the port's driver is bound to
    out.push_back(port);
    out.push_back(usb_device_of(*usb, *id));
    return out;
  }
  // A port of the board or of a card: named by its bus's identifier where it has one.
  const RecordedDevice& parent = chain[1];
  Device port;
  port.device_class = std::string(kClassPorts);
  const std::string pnp_id = upper(parent.attribute("id"));
  if (parent.subsystem == "pnp" && !pnp_id.empty()) {
    port.instance_id = "ACPI\\" + pnp_id + "\\" + parent.sysname;
    port.hardware_ids = {"ACPI\\" + pnp_id, "*" + pnp_id};
  } else {
    port.instance_id = upper(parent.subsystem) + "\\" + upper(first.sysname) + "\\" + parent.sysname;
    port.hardware_ids = {upper(parent.subsystem) + "\\" + upper(first.sysname)};
  }
  port.syspath = parent.syspath;
  out.push_back(port);
  return out;
}

std::optional<std::vector<Device>> present_devices(std::string_view device_class) {
  const bool usb = same_text_nocase(device_class, kClassUsb);
  if (!usb && !same_text_nocase(device_class, kClassPorts)) return std::nullopt;
  std::vector<Device> out;
  auto keep = [&](std::vector<Device> devices) {
    for (Device& d : devices) {
      if (!same_text_nocase(d.device_class, device_class)) continue;
      bool seen = false;
      for (const Device& o : out) seen = seen || (o.instance_id == d.instance_id && o.vport == d.vport);
      if (!seen) out.push_back(std::move(d));
    }
  };
  keep(detail::virtual_devices());
  keep(detail::udev_devices());
  return out;
}

bool restart_allowed() {
  reg::CRegUty key;
  if (key.Open(reg::local_machine(), kSettingsKey, reg::kKeyRead) != 0) return false;
  return key.ReadBool(kAllowRestart);
}

uint32_t restart(const Device& device) {
  if (!device.vport.empty()) return detail::virtual_restart(device);
  if (device.syspath.empty()) return kErrorFileNotFound;
  // A real device: only where the machine's owner allows it (CI runs as root).
  if (!restart_allowed()) return kErrorAccessDenied;
  return detail::udev_restart(device);
}

}  // namespace platform::pnp
