// Which device a port name stands for.
//
// A port name is "COMn" or "\\.\COMn" in any letter case, another name that the map lists, or a
// path under /dev/. The map holds one entry per port name (upper case, without "\\.\"): a device
// path under /dev/ or "vport:<name>" for a virtual port. A COM name without an entry means
// /dev/ttyS<n-1>. Anything else is refused, and so is an entry that names neither a /dev/ path
// nor a virtual port: a stored setting never opens an arbitrary file.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform::serial {

class PortMap {
 public:
  virtual ~PortMap() = default;
  // The entry for `key` (an upper-case port name without "\\.\"), if there is one.
  virtual std::optional<std::string> lookup(std::string_view key) const = 0;
};

// A map held in memory, for tests and programs that set it up themselves.
class MemoryPortMap final : public PortMap {
 public:
  void set(std::string_view key, std::string_view device);
  void erase(std::string_view key);
  std::optional<std::string> lookup(std::string_view key) const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
};

// The map kept in the registry: HKLM\SOFTWARE\OPOS\Platform\SerialPorts, one string value per
// port name.
class RegistryPortMap final : public PortMap {
 public:
  static constexpr std::string_view kKey = "SOFTWARE\\OPOS\\Platform\\SerialPorts";
  std::optional<std::string> lookup(std::string_view key) const override;
};

// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM lists the ports that are present, as the system's serial
// drivers list them: value "\Device\Serial<n-1>" (RS-232) or "\Device\VCP<n-1>" (a USB virtual
// port), data "COMn". Announces the arrival (present) or removal of the virtual port
// `vport_name` for every COM name the registry map points at it. Returns the registry's error.
uint32_t publish_vport_presence(std::string_view vport_name, bool usb, bool present);

// The map open_port uses when given none: the registry map unless a test installed another.
const PortMap& installed_port_map();
// Installs `map` (not owned; nullptr restores the registry map).
void set_port_map(const PortMap* map);

// What a name resolves to.
struct PortTarget {
  enum class Kind { Device, Vport };
  uint32_t error = 0;  // 0, or kErrorInvalidName for a refused name or entry
  Kind kind = Kind::Device;
  std::string target;  // the device path, or the virtual port's name
  std::string key;     // the port name as the map knows it ("COM4")
  explicit operator bool() const { return error == 0; }
};

PortTarget resolve_port_name(std::string_view name, const PortMap& map);

// "COM4" for "\\.\com4"; empty when `name` is no COM name. COM names are "COM" and a number
// from 1 to 256 without leading zeros.
std::string com_port_key(std::string_view name);
// True for a virtual-port name: 1 to 64 letters, digits, '.', '_' or '-', not starting with '.'.
bool valid_vport_name(std::string_view name);

}  // namespace platform::serial
