// Devices declared by virtual ports' simulators: one file per port in the name space's "pnp"
// folder, locked by the declaring process for as long as the declaration holds (a declaration of
// a process that died is stale and is removed by the next reader), and a named event per port
// through which a restart reaches the simulator.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/pnp/pnp.h"
#include "platform/pnp/pnp_backend.h"
#include "platform/serial/port_map.h"
#include "platform/serial/vport_device.h"
#include "platform/sync/sync.h"

namespace platform::pnp {

namespace {

constexpr char kField = '\t';
constexpr char kItem = '\x1f';

bool private_folder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::string declaration_folder() {
  const std::string base = sync::object_directory();
  if (!private_folder(base)) return {};
  const std::string dir = base + "/pnp";
  return private_folder(dir) ? dir : std::string();
}

std::string restart_event_name(std::string_view vport) { return "OPOS.PnP.Restart." + std::string(vport); }

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? std::string(1, kItem) : std::string()) + items[i];
  return out;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(separator, from);
    out.emplace_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return out;
}

bool clean(const std::string& s) { return s.find_first_of("\t\n\x1f") == std::string::npos; }

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

struct VirtualDevice::Impl {
  serial::VportDevice* vport = nullptr;
  std::function<void()> on_restart;
  std::string path;
  int fd = -1;
  std::unique_ptr<sync::Event> restart;
  std::unique_ptr<sync::Event> stop;
  std::atomic<bool> stopping{false};
  std::atomic<int> restarts{0};
  std::thread thread;

  void run() {
    sync::Waitable* objects[] = {stop.get(), restart.get()};
    while (!stopping.load()) {
      const sync::WaitResult r = sync::wait_any(objects, sync::kInfinite);
      if (!r.acquired() || r.index == 0) return;
      // The system's restart of a device: its port goes and comes back.
      if (vport->plugged()) {
        vport->unplug();
        vport->replug();
      }
      restarts.fetch_add(1);
      if (on_restart) on_restart();
    }
  }
};

std::unique_ptr<VirtualDevice> VirtualDevice::declare(serial::VportDevice& vport, std::vector<Device> devices,
                                                      uint32_t& error, std::function<void()> on_restart) {
  error = kErrorSuccess;
  const std::string dir = declaration_folder();
  if (dir.empty() || !serial::valid_vport_name(vport.name())) {
    error = kErrorAccessDenied;
    return nullptr;
  }
  std::string text;
  for (const Device& d : devices) {
    if (!clean(d.device_class) || !clean(d.instance_id)) continue;
    bool ok = true;
    for (const auto& id : d.hardware_ids) ok = ok && clean(id);
    for (const auto& id : d.compatible_ids) ok = ok && clean(id);
    if (!ok) continue;
    text += d.device_class + kField + d.instance_id + kField + join(d.hardware_ids) + kField + join(d.compatible_ids) +
            "\n";
  }
  auto impl = std::make_unique<Impl>();
  impl->vport = &vport;
  impl->on_restart = std::move(on_restart);
  impl->path = dir + "/" + vport.name() + ".dev";
  // Written aside and locked before it takes its name, so no reader sees half a declaration or
  // takes it for a stale one.
  const std::string aside = impl->path + "." + std::to_string(::getpid()) + ".new";
  impl->fd = ::open(aside.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (impl->fd < 0) {
    error = kErrorAccessDenied;
    return nullptr;
  }
  if (::flock(impl->fd, LOCK_EX | LOCK_NB) != 0 || !write_all(impl->fd, text)) {
    ::close(impl->fd);
    ::unlink(aside.c_str());
    error = kErrorAccessDenied;
    return nullptr;
  }
  // One declaration per port: a live one of another object keeps its place.
  const int existing = ::open(impl->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (existing >= 0) {
    const bool held = ::flock(existing, LOCK_SH | LOCK_NB) != 0;
    ::close(existing);
    if (held) {
      ::close(impl->fd);
      ::unlink(aside.c_str());
      error = 32;  // sharing violation
      return nullptr;
    }
  }
  if (::rename(aside.c_str(), impl->path.c_str()) != 0) {
    ::close(impl->fd);
    ::unlink(aside.c_str());
    error = kErrorAccessDenied;
    return nullptr;
  }
  impl->restart = std::move(sync::Event::create(restart_event_name(vport.name()), false, false).object);
  impl->stop = std::move(sync::Event::create("", true, false).object);
  if (!impl->restart || !impl->stop) {
    ::unlink(impl->path.c_str());
    ::close(impl->fd);
    error = kErrorAccessDenied;
    return nullptr;
  }
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<VirtualDevice>(new VirtualDevice(std::move(impl)));
}

VirtualDevice::VirtualDevice(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

VirtualDevice::~VirtualDevice() {
  impl_->stopping = true;
  impl_->stop->set();
  impl_->thread.join();
  ::unlink(impl_->path.c_str());
  ::close(impl_->fd);
}

int VirtualDevice::restarts() const { return impl_->restarts.load(); }

namespace detail {

std::vector<Device> virtual_devices() {
  std::vector<Device> out;
  const std::string dir = declaration_folder();
  if (dir.empty()) return out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dev") == 0) names.push_back(name);
  }
  ::closedir(d);
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {  // nobody holds it: its simulator is gone
      ::unlink(path.c_str());
      ::close(fd);
      continue;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    const std::string vport = name.substr(0, name.size() - 4);
    for (const std::string& line : split(text, '\n')) {
      const std::vector<std::string> fields = split(line, kField);
      if (fields.size() != 4) continue;
      Device device;
      device.device_class = fields[0];
      device.instance_id = fields[1];
      device.hardware_ids = split(fields[2], kItem);
      device.compatible_ids = split(fields[3], kItem);
      device.vport = vport;
      out.push_back(std::move(device));
    }
  }
  return out;
}

uint32_t virtual_restart(const Device& device) {
  if (!serial::valid_vport_name(device.vport)) return kErrorFileNotFound;
  const sync::Opened<sync::Event> event = sync::Event::open(restart_event_name(device.vport));
  if (!event) return kErrorFileNotFound;
  event->set();
  return kErrorSuccess;
}

}  // namespace detail

}  // namespace platform::pnp
