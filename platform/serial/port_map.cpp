#include "platform/serial/port_map.h"

#include <atomic>

#include "platform/serial/serial.h"

namespace platform::serial {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string to_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (upper(s[i]) != upper(prefix[i])) return false;
  return true;
}

// "\\.\" as the system writes device names.
constexpr std::string_view kDevicePrefix = "\\\\.\\";

// A path under /dev/ without "." or ".." elements, doubled or trailing slashes, or odd bytes,
// so that it cannot climb out of /dev/.
bool valid_device_path(std::string_view path) {
  constexpr std::string_view kDev = "/dev/";
  if (path.size() <= kDev.size() || path.substr(0, kDev.size()) != kDev || path.size() > 255) return false;
  std::string_view rest = path.substr(kDev.size());
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view element = rest.substr(0, slash);
    if (element.empty() || element == "." || element == "..") return false;
    for (unsigned char c : element)
      if (c < 0x21 || c == 0x7F) return false;
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
    if (rest.empty()) return false;  // trailing slash
  }
  return true;
}

PortTarget from_entry(std::string key, std::string_view entry) {
  PortTarget t;
  t.key = std::move(key);
  constexpr std::string_view kVport = "vport:";
  if (starts_with_nocase(entry, kVport)) {
    const std::string_view name = entry.substr(kVport.size());
    if (!valid_vport_name(name)) return PortTarget{kErrorInvalidName, {}, {}, t.key};
    t.kind = PortTarget::Kind::Vport;
    t.target = std::string(name);
    return t;
  }
  if (!valid_device_path(entry)) return PortTarget{kErrorInvalidName, {}, {}, t.key};
  t.kind = PortTarget::Kind::Device;
  t.target = std::string(entry);
  return t;
}

std::atomic<const PortMap*> g_installed{nullptr};

}  // namespace

void MemoryPortMap::set(std::string_view key, std::string_view device) {
  std::lock_guard lock(mutex_);
  entries_[to_upper(key)] = std::string(device);
}

void MemoryPortMap::erase(std::string_view key) {
  std::lock_guard lock(mutex_);
  entries_.erase(to_upper(key));
}

std::optional<std::string> MemoryPortMap::lookup(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(to_upper(key));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

const PortMap& installed_port_map() {
  static const RegistryPortMap registry_map;
  const PortMap* m = g_installed.load(std::memory_order_acquire);
  return m ? *m : registry_map;
}

void set_port_map(const PortMap* map) { g_installed.store(map, std::memory_order_release); }

std::string com_port_key(std::string_view name) {
  if (starts_with_nocase(name, kDevicePrefix)) name.remove_prefix(kDevicePrefix.size());
  if (!starts_with_nocase(name, "COM")) return {};
  const std::string_view digits = name.substr(3);
  if (digits.empty() || digits.size() > 3 || digits[0] == '0') return {};
  unsigned n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return {};
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n < 1 || n > 256) return {};
  return "COM" + std::string(digits);
}

bool valid_vport_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

PortTarget resolve_port_name(std::string_view name, const PortMap& map) {
  if (name.empty() || name.size() > 255 || name.find('\0') != std::string_view::npos)
    return PortTarget{kErrorInvalidName, {}, {}, {}};
  // A path under /dev/ names its device directly.
  if (name.substr(0, 5) == "/dev/") {
    if (!valid_device_path(name)) return PortTarget{kErrorInvalidName, {}, {}, {}};
    return PortTarget{0, PortTarget::Kind::Device, std::string(name), std::string(name)};
  }
  std::string_view bare = name;
  if (starts_with_nocase(bare, kDevicePrefix)) bare.remove_prefix(kDevicePrefix.size());
  const std::string key = to_upper(bare);
  if (const auto entry = map.lookup(key)) return from_entry(key, *entry);
  const std::string com = com_port_key(bare);
  if (com.empty()) return PortTarget{kErrorInvalidName, {}, {}, key};
  const int n = std::stoi(com.substr(3));
  return PortTarget{0, PortTarget::Kind::Device, "/dev/ttyS" + std::to_string(n - 1), com};
}

}  // namespace platform::serial
