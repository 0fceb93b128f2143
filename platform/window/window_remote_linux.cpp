// What crosses processes: registered message numbers and titled windows.
//
// Registered names live in a table in named shared memory, so every process of the user that
// asks for a name gets the same number while any of them holds the table. A titled window
// listens on a Unix-domain socket in a folder only this user can enter; another process finds it
// by the socket's name (a hash of the title) and sends over it, and the window's listening thread
// passes the message on to the owner thread as an ordinary cross-thread send.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/sync/sync.h"
#include "platform/window/window.h"
#include "platform/window/window_internal.h"

namespace platform::window {

// ---------------------------------------------------------------------------------------------
// Registered messages

namespace {

constexpr std::size_t kTableSlots = kLastRegisteredMessage - kFirstRegisteredMessage + 1;
constexpr std::size_t kMaxRegisteredName = 255;

struct MessageTable {
  uint32_t count;  // entries in use; written after the entry itself
  uint32_t reserved;
  char names[kTableSlots][kMaxRegisteredName + 1];
};

struct TableHandles {
  std::mutex mu;
  std::unique_ptr<sync::SharedMemory> memory;
  std::unique_ptr<sync::Mutex> lock;
};

// Opens the table once per process and keeps it open, so the numbers stay as long as we live.
uint32_t open_table(TableHandles& t) {
  std::lock_guard lk(t.mu);
  if (t.memory) return 0;
  auto lock = sync::Mutex::create("platform.window/registered messages lock");
  if (!lock) return lock.error;
  auto memory = sync::SharedMemory::create("platform.window/registered messages", sizeof(MessageTable));
  if (!memory) return memory.error;
  t.lock = std::move(lock.object);
  t.memory = std::move(memory.object);
  return 0;
}

TableHandles& table_handles() {
  static TableHandles* t = new TableHandles;
  return *t;
}

}  // namespace

Registered register_window_message(std::string_view name) {
  if (name.empty() || name.size() > kMaxRegisteredName || name.find('\0') != std::string_view::npos)
    return {0, kErrorInvalidParameter};
  TableHandles& t = table_handles();
  if (const uint32_t error = open_table(t)) return {0, error};
  // A holder that died mid-entry left the count unchanged, so its entry is simply not there.
  const sync::WaitResult held = t.lock->wait(sync::kInfinite);
  if (!held.acquired()) return {0, held.error ? held.error : kErrorInvalidParameter};
  auto* table = reinterpret_cast<MessageTable*>(t.memory->data());
  std::atomic_ref<uint32_t> count(table->count);
  const uint32_t n = std::min<uint32_t>(count.load(), kTableSlots);
  Registered result{0, kErrorNotEnoughMemory};
  for (uint32_t i = 0; i < n; ++i) {
    if (detail::same_name(std::string_view(table->names[i], strnlen(table->names[i], kMaxRegisteredName)), name)) {
      result = {kFirstRegisteredMessage + i, 0};
      break;
    }
  }
  if (result.error != 0 && n < kTableSlots) {
    std::memcpy(table->names[n], name.data(), name.size());
    table->names[n][name.size()] = '\0';
    count.store(n + 1);
    result = {kFirstRegisteredMessage + n, 0};
  }
  t.lock->release();
  return result;
}

// ---------------------------------------------------------------------------------------------
// Titled windows

namespace {

constexpr uint32_t kMagic = 0x4E495750u;  // "PWIN"
constexpr std::size_t kMaxTitle = 1024;
constexpr int kServerIoSeconds = 5;  // a client that stalls cannot hold the window's line

enum class Kind : uint32_t { Probe = 1, Send = 2 };

struct Request {
  uint32_t magic;
  uint32_t kind;
  uint32_t message;
  uint32_t title_size;
  uint64_t wparam;
  uint64_t lparam;
};

struct Reply {
  uint32_t magic;
  uint32_t error;
  uint32_t result;
  uint32_t reserved;
};

bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

// A folder of ours alone: created 0700, and refused when it is a link, another user's or open
// to others.
bool private_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::string socket_folder(uint32_t& error) {
  const std::string base = sync::object_directory();
  const std::string folder = base + "/windows";
  if (!private_folder(base) || !private_folder(folder)) {
    error = kErrorAccessDenied;
    return {};
  }
  return folder;
}

// The socket names of a title begin with this: a hash of the title without case.
std::string title_prefix(std::string_view title) {
  uint64_t h = 1469598103934665603ull;
  for (char c : title) {
    h ^= static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    h *= 1099511628211ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(h >> shift) & 0xF];
  return out + ".";
}

bool make_address(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

struct CallOutcome {
  SendResult result;
  bool stale = false;  // nobody listens on the socket any more
};

CallOutcome call_socket(const std::string& path, std::string_view title, Kind kind, uint32_t message, WParam wparam,
                        LParam lparam) {
  CallOutcome out;
  out.result.error = kErrorInvalidWindowHandle;
  sockaddr_un addr;
  if (!make_address(path, addr)) return out;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  int r;
  while ((r = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr))) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    out.stale = errno == ECONNREFUSED;
    close(fd);
    return out;
  }
  const Request req{kMagic,
                    static_cast<uint32_t>(kind),
                    message,
                    static_cast<uint32_t>(title.size()),
                    static_cast<uint64_t>(wparam),
                    static_cast<uint64_t>(lparam)};
  Reply rep{};
  if (peer_is_us(fd) && write_all(fd, &req, sizeof(req)) && write_all(fd, title.data(), title.size()) &&
      read_all(fd, &rep, sizeof(rep)) && rep.magic == kMagic)
    out.result = {rep.result, rep.error};
  close(fd);
  return out;
}

}  // namespace

namespace detail {

class TitleServer {
 public:
  TitleServer(int fd, std::string path, Hwnd hwnd, std::string title)
      : fd_(fd), path_(std::move(path)), hwnd_(hwnd), title_(std::move(title)) {}

  // The listening thread owns the socket and closes it when it leaves.
  void serve() {
    for (;;) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        serve_one(c);
        close(c);
        continue;
      }
      if (stopping_.load()) break;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // out of resources: try later
        continue;
      }
      break;
    }
    close(fd_);
  }

  // Takes the name away first, then wakes the thread out of its accept.
  void stop() {
    if (stopping_.exchange(true)) return;
    unlink(path_.c_str());
    shutdown(fd_, SHUT_RDWR);
  }

 private:
  void serve_one(int c) {
    if (!peer_is_us(c)) return;
    const timeval tv{kServerIoSeconds, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    Request req{};
    if (!read_all(c, &req, sizeof(req)) || req.magic != kMagic || req.title_size > kMaxTitle) return;
    std::string title(req.title_size, '\0');
    if (!read_all(c, title.data(), title.size())) return;
    Reply rep{kMagic, 0, 0, 0};
    if (!same_name(title, title_)) {
      rep.error = kErrorInvalidWindowHandle;  // another title with the same hash
    } else if (req.kind == static_cast<uint32_t>(Kind::Send)) {
      const SendResult r =
          platform::window::send(hwnd_, req.message, static_cast<WParam>(req.wparam), static_cast<LParam>(req.lparam));
      rep.error = r.error;
      rep.result = r.result;
    } else if (req.kind != static_cast<uint32_t>(Kind::Probe)) {
      rep.error = kErrorInvalidParameter;
    }
    write_all(c, &rep, sizeof(rep));
  }

  const int fd_;
  const std::string path_;
  const Hwnd hwnd_;
  const std::string title_;
  std::atomic<bool> stopping_{false};
};

std::shared_ptr<TitleServer> start_title_server(Hwnd hwnd, const std::string& title, uint32_t& error) {
  const std::string folder = socket_folder(error);
  if (folder.empty()) return nullptr;
  const std::string id = std::to_string(getpid()) + "." + std::to_string(hwnd.value);
  const std::string path = folder + "/" + title_prefix(title) + id;
  // Bound under a name that finders ignore and renamed once it listens: a finder that cannot
  // connect takes the socket for a dead process's and removes it.
  const std::string temporary = folder + "/new-" + id;
  sockaddr_un addr;
  if (!make_address(path, addr) || !make_address(temporary, addr)) {
    error = kErrorFilenameTooLong;
    return nullptr;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = kErrorNotEnoughMemory;
    return nullptr;
  }
  unlink(temporary.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 16) != 0 ||
      rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    close(fd);
    error = kErrorAccessDenied;
    return nullptr;
  }
  auto server = std::make_shared<TitleServer>(fd, path, hwnd, title);
  std::thread([server] { server->serve(); }).detach();  // a window destroyed from its own handler cannot join it
  return server;
}

void stop_title_server(TitleServer& server) { server.stop(); }

}  // namespace detail

SendResult FoundWindow::send(uint32_t message, WParam wparam, LParam lparam) const {
  if (local_) return platform::window::send(local_, message, wparam, lparam);
  return call_socket(socket_path_, title_, Kind::Send, message, wparam, lparam).result;
}

std::optional<FoundWindow> find_window(std::string_view title) {
  if (title.empty()) return std::nullopt;
  FoundWindow found;
  found.title_ = std::string(title);
  if ((found.local_ = detail::find_local_window(title))) return found;

  uint32_t error = 0;
  const std::string folder = socket_folder(error);
  if (folder.empty()) return std::nullopt;
  const std::string prefix = title_prefix(title);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::optional<FoundWindow> result;
  while (dirent* e = readdir(dir)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const std::string path = folder + "/" + e->d_name;
    const CallOutcome probe = call_socket(path, title, Kind::Probe, 0, 0, 0);
    if (probe.result.ok()) {
      found.socket_path_ = path;
      result = std::move(found);
      break;
    }
    if (probe.stale) unlink(path.c_str());
  }
  closedir(dir);
  return result;
}

}  // namespace platform::window
