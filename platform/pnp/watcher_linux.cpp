// The process's watcher: one thread, blocked in poll on a stop descriptor, the virtual ports'
// notices and udev's monitor, that turns each arrival or removal into WM_DEVICECHANGE for the COM
// names mapped to it. It runs from the first registration to the last one's end.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/pnp/pnp.h"
#include "platform/pnp/pnp_backend.h"
#include "platform/serial/vport_presence.h"

namespace platform::pnp {

namespace {

namespace pw = platform::window;

class Watcher {
 public:
  static Watcher& instance() {
    // Never destroyed: a registration may end while the process's statics go.
    static Watcher* const w = new Watcher();
    return *w;
  }

  void join() {
    std::lock_guard lock(mutex_);
    if (registrations_++ > 0) return;
    uint32_t error = 0;
    vports_ = serial::VportWatch::open(error);
    udev_ = detail::UdevMonitor::open();
    stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }

  // Holds the lock while the thread ends: the thread never takes it.
  void leave() {
    std::lock_guard lock(mutex_);
    if (registrations_ == 0 || --registrations_ > 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
    ::close(stop_fd_);
    stop_fd_ = -1;
    vports_.reset();
    udev_.reset();
    running_ = false;
  }

  bool running() const { return running_.load(); }
  bool has_udev() const {
    std::lock_guard lock(mutex_);
    return udev_ != nullptr;
  }
  uint64_t wakeups() const { return wakeups_.load(); }

 private:
  void run() {
    const int stop = stop_fd_;
    const int vports = vports_ ? vports_->fd() : -1;
    const int udev = udev_ ? udev_->fd() : -1;
    while (true) {
      pollfd fds[3] = {{stop, POLLIN, 0}, {vports, POLLIN, 0}, {udev, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) continue;  // EINTR
      wakeups_.fetch_add(1);
      if (fds[0].revents) return;
      if (fds[1].revents & POLLIN) {
        const std::vector<serial::VportNotice> notices = vports_->take();
        if (!notices.empty()) {
          const std::vector<PortEntry> entries = serial_port_entries();
          for (const serial::VportNotice& n : notices) post(n.present, com_names_for("vport:" + n.name, {}, entries));
        }
      }
      if (fds[2].revents & POLLIN) {
        const std::vector<detail::UdevMonitor::Change> changes = udev_->take();
        if (!changes.empty()) {
          const std::vector<PortEntry> entries = serial_port_entries();
          for (const auto& c : changes) post(c.present, com_names_for(c.node, c.links, entries));
        }
      }
    }
  }

  static void post(bool present, const std::vector<std::string>& coms) {
    for (const std::string& com : coms)
      pw::post_device_change(present ? pw::DBT_DEVICEARRIVAL : pw::DBT_DEVICEREMOVECOMPLETE, com);
  }

  mutable std::mutex mutex_;
  int registrations_ = 0;
  std::thread thread_;
  int stop_fd_ = -1;
  std::unique_ptr<serial::VportWatch> vports_;
  std::unique_ptr<detail::UdevMonitor> udev_;
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> wakeups_{0};
};

}  // namespace

std::unique_ptr<Notification> Notification::register_window(window::Hwnd hwnd) {
  if (!window::register_device_notification(hwnd)) return nullptr;
  Watcher::instance().join();
  return std::unique_ptr<Notification>(new Notification(hwnd));
}

Notification::~Notification() {
  window::unregister_device_notification(hwnd_);
  Watcher::instance().leave();
}

bool watcher_running() { return Watcher::instance().running(); }
bool watcher_has_udev() { return Watcher::instance().has_udev(); }
uint64_t watcher_wakeups() { return Watcher::instance().wakeups(); }

}  // namespace platform::pnp
