#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/com/channel.h"
#include "platform/com/local_server.h"
#include "platform/sync/sync.h"

extern char** environ;

namespace platform::com {

namespace {

using Clock = std::chrono::steady_clock;

// A server started by a client tells it that it listens by writing one byte to the pipe whose
// descriptor this variable names; the client sees the pipe close without it when the server
// ends first.
constexpr const char* kReadyFdVariable = "OPOS_COM_READY_FD";

// How long an ending server waits for a client that is connecting or starting a server.
constexpr uint32_t kEndingLockWaitMs = 5000;

// Descriptors a server keeps free for the work of the clients it serves (their objects open files
// and ports, its threads need a few): a client that would leave fewer is refused.
constexpr rlim_t kFreeDescriptors = 8;

// How long a server that could not take a connection in (no descriptor or memory to spare, and
// no connection closed meanwhile) waits before it tries again.
constexpr int kAcceptBackOffMs = 1000;

std::atomic<long> g_app_locks{0};

std::string activation_mutex_name(const Guid& clsid) { return "opos.com.start." + to_string(clsid); }

bool private_folder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // Ours alone: never a link, never a folder another user made or may enter.
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool socket_address(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A connected socket, or -1.
int connect_to(const std::string& path) {
  sockaddr_un addr;
  if (!socket_address(path, &addr)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  while ((rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string own_program_path() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

}  // namespace

// --- Application lock -------------------------------------------------------------------------

struct LocalServer::State final : detail::Executor {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  std::vector<std::shared_ptr<detail::Connection>> connections;
  bool served = false;
  bool ending = false;

  struct Listener {
    int fd = -1;
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  std::vector<Listener> listeners;
  int wake[2] = {-1, -1};
  int closed_fd = -1;  // an eventfd: a connection closed, so a descriptor may be free again
  std::thread acceptor;

  void post(std::function<void()> job) override {
    std::lock_guard lk(mu);
    jobs.push_back(std::move(job));
    cv.notify_one();
  }
  void poke() {
    std::lock_guard lk(mu);
    cv.notify_one();
  }
};

namespace {

std::mutex g_running_mu;
LocalServer::State* g_running = nullptr;

}  // namespace

AppLock::AppLock() { g_app_locks.fetch_add(1, std::memory_order_relaxed); }
AppLock::AppLock(const AppLock&) : AppLock() {}
AppLock::~AppLock() {
  if (g_app_locks.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::lock_guard lk(g_running_mu);
    if (g_running) g_running->poke();
  }
}
long app_lock_count() { return g_app_locks.load(std::memory_order_acquire); }

// --- Command line -----------------------------------------------------------------------------

ServerSwitch parse_server_switches(std::span<const std::string> args) {
  bool embedding = false, reg = false, unreg = false;
  for (const std::string& a : args) {
    if (a.size() < 2 || (a[0] != '-' && a[0] != '/')) continue;
    const std::string name = lower(std::string_view(a).substr(1));
    if (name == "embedding" || name == "automation")
      embedding = true;
    else if (name == "regserver" || name == "register")
      reg = true;
    else if (name == "unregserver" || name == "unregister")
      unreg = true;
  }
  if (embedding) return ServerSwitch::Embedding;
  if (unreg) return ServerSwitch::Unregister;
  return reg ? ServerSwitch::Register : ServerSwitch::None;
}

// --- Endpoints --------------------------------------------------------------------------------

std::string local_server_endpoint(const Guid& clsid) {
  const std::string base = platform::sync::object_directory();
  const std::string folder = base + "/com";
  if (!private_folder(base) || !private_folder(folder)) return {};
  const std::string text = to_string(clsid);
  return folder + "/" + text.substr(1, text.size() - 2);
}

// --- The server -------------------------------------------------------------------------------

LocalServer::LocalServer(std::span<const ClassEntry> classes, std::string program_path)
    : LocalServer(classes, std::move(program_path), Options{}) {}

LocalServer::LocalServer(std::span<const ClassEntry> classes, std::string program_path, Options options)
    : classes_(classes),
      program_path_(program_path.empty() ? own_program_path() : std::move(program_path)),
      options_(options),
      state_(std::make_unique<State>()) {}

LocalServer::~LocalServer() {
  State& s = *state_;
  if (s.acceptor.joinable()) {
    [[maybe_unused]] ssize_t n = write(s.wake[1], "x", 1);
    s.acceptor.join();
  }
  for (auto& l : s.listeners) {
    if (l.fd < 0) continue;
    struct stat st {};
    if (stat(l.path.c_str(), &st) == 0 && st.st_dev == l.dev && st.st_ino == l.ino) unlink(l.path.c_str());
    close(l.fd);
  }
  for (int fd : s.wake)
    if (fd >= 0) close(fd);
  if (s.closed_fd >= 0) close(s.closed_fd);
}

HResult LocalServer::register_classes() const {
  for (const ClassEntry& c : classes_)
    if (HResult hr = register_local_server(c, program_path_); failed(hr)) return hr;
  return kOk;
}

HResult LocalServer::unregister_classes() const {
  HResult result = kOk;
  for (const ClassEntry& c : classes_)
    if (HResult hr = unregister_class(c); failed(hr)) result = hr;
  return result;
}

int LocalServer::main(std::span<const std::string> args) {
  switch (parse_server_switches(args)) {
    case ServerSwitch::Embedding:
      return succeeded(run()) ? 0 : 1;
    case ServerSwitch::Unregister:
      return succeeded(unregister_classes()) ? 0 : 1;
    case ServerSwitch::Register:
    case ServerSwitch::None:
      break;
  }
  return succeeded(register_classes()) ? 0 : 1;
}

int LocalServer::main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return main(args);
}

namespace {

// Tells the client that started this program that it listens.
void signal_ready() {
  const char* text = std::getenv(kReadyFdVariable);
  if (!text) return;
  char* end = nullptr;
  const long fd = std::strtol(text, &end, 10);
  unsetenv(kReadyFdVariable);  // not for the programs this one starts
  struct stat st {};
  if (*end != '\0' || fd < 0 || fd > 1024 || fstat(static_cast<int>(fd), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  [[maybe_unused]] ssize_t n = write(static_cast<int>(fd), "R", 1);
  close(static_cast<int>(fd));
}

// True when taking in the client on descriptor `fd` leaves kFreeDescriptors free. Descriptors
// are handed out lowest first, so every one below `fd` is in use.
bool leaves_descriptors(int fd) {
  rlimit limit{};
  return getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
         static_cast<rlim_t>(fd) + kFreeDescriptors < limit.rlim_cur;
}

// Takes the clients in, on a thread of its own. A connection costs a thread and a descriptor:
// beyond kMaxLocalServerConnections at once, and when descriptors run short, a client is told
// kServerTooBusy and let go at once rather than left waiting. Where none is left at all (others
// of the process took them), one kept in reserve accepts the client to say so; should even that
// be gone, the listening sockets rest until a connection closes (or a while has passed), instead
// of being polled again and again without a descriptor to take a client with.
void accept_clients(LocalServer::State& s, const detail::Connection::Options& conn_options) {
  int spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
  bool resting = false;
  std::vector<pollfd> fds;
  for (;;) {
    if (spare < 0) spare = open("/dev/null", O_RDONLY | O_CLOEXEC);  // once a descriptor is free again
    fds.clear();
    fds.push_back({s.wake[0], POLLIN, 0});
    fds.push_back({s.closed_fd, POLLIN, 0});
    if (!resting)
      for (const auto& l : s.listeners) fds.push_back({l.fd, POLLIN, 0});
    const int r = poll(fds.data(), fds.size(), resting ? kAcceptBackOffMs : -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    if (fds[1].revents) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = read(s.closed_fd, &count, sizeof count);
      resting = false;
    }
    if (r == 0) resting = false;  // the back-off is over: try again
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        const int e = errno;
        if (e == EMFILE || e == ENFILE) {
          if (spare >= 0) {
            close(spare);
            if ((fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0)
              detail::Connection::refuse(fd, kServerTooBusy);
            spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
          }
          resting = spare < 0;
        } else if (e == ENOBUFS || e == ENOMEM) {
          resting = true;
        }  // anything else: that client gave up, or a signal came
        continue;
      }
      if (!same_user(fd)) {  // the folder keeps others out; this makes sure of it
        close(fd);
        continue;
      }
      std::lock_guard lk(s.mu);  // before its end can be reported, the connection is in the list
      if (s.connections.size() >= kMaxLocalServerConnections || !leaves_descriptors(fd))
        detail::Connection::refuse(fd, kServerTooBusy);
      else
        s.connections.push_back(detail::Connection::start(fd, conn_options));
    }
  }
  if (spare >= 0) close(spare);
}

}  // namespace

HResult LocalServer::run() {
  if (classes_.empty()) return kInvalidArg;
  State& s = *state_;
  if (pipe2(s.wake, O_CLOEXEC) != 0) return kFail;
  if ((s.closed_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) < 0) return kFail;

  for (const ClassEntry& c : classes_) {
    const std::string path = local_server_endpoint(c.clsid);
    if (path.empty()) return kAccessDenied;
    if (const int other = connect_to(path); other >= 0) {  // another process serves the class
      close(other);
      return kAlreadyRunning;
    }
    sockaddr_un addr;
    if (!socket_address(path, &addr)) return kInvalidArg;
    unlink(path.c_str());  // what a server that died left behind
    State::Listener l;
    l.path = path;
    l.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct stat st {};
    if (l.fd < 0 || bind(l.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(l.fd, 64) != 0 ||
        stat(path.c_str(), &st) != 0) {
      if (l.fd >= 0) close(l.fd);
      return kFail;
    }
    l.dev = st.st_dev;
    l.ino = st.st_ino;
    s.listeners.push_back(l);
  }

  detail::Connection::Options conn_options;
  conn_options.executor = &s;
  conn_options.factory = [this](const Guid& clsid, Ref<Dispatch>* out) {
    {
      std::lock_guard lk(state_->mu);
      if (state_->ending) return kServerStopping;
      state_->served = true;
    }
    for (const ClassEntry& c : classes_) {
      if (c.clsid != clsid) continue;
      try {
        *out = c.create();
      } catch (...) {
        return kOutOfMemory;
      }
      return *out ? kOk : kOutOfMemory;
    }
    return kClassNotAvailable;
  };
  conn_options.on_closed = [&s](const std::shared_ptr<detail::Connection>& c) {
    std::shared_ptr<detail::Connection> gone;  // let go of outside the lock
    {
      std::lock_guard lk(s.mu);
      auto it = std::find(s.connections.begin(), s.connections.end(), c);
      if (it != s.connections.end()) {
        gone = std::move(*it);
        s.connections.erase(it);
      }
    }
    gone.reset();
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(s.closed_fd, &one, sizeof one);
  };

  s.acceptor = std::thread([&s, conn_options] { accept_clients(s, conn_options); });

  signal_ready();
  {
    std::lock_guard lk(g_running_mu);
    g_running = &s;
  }
  const Clock::time_point grace_end = Clock::now() + options_.start_grace;
  for (;;) {
    std::function<void()> job;
    bool end_now = false;
    {
      std::unique_lock lk(s.mu);
      for (;;) {
        if (!s.jobs.empty()) {
          job = std::move(s.jobs.front());
          s.jobs.pop_front();
          break;
        }
        if (s.ending) {
          if (s.connections.empty()) break;
          s.cv.wait(lk);
          continue;
        }
        if (app_lock_count() == 0 && (s.served || Clock::now() >= grace_end)) {
          end_now = true;
          break;
        }
        if (s.served)
          s.cv.wait(lk);
        else
          s.cv.wait_until(lk, grace_end);
      }
    }
    if (job) {
      job();
      continue;
    }
    if (!end_now) break;  // ending, and every connection is gone

    // Ending. Under the activation locks no client is connecting or starting a server, so once
    // the endpoints are gone every client that comes later starts a new server, and a client
    // already connected is refused and does the same.
    std::vector<platform::sync::Opened<platform::sync::Mutex>> locks;
    for (const ClassEntry& c : classes_) {
      auto m = platform::sync::Mutex::create(activation_mutex_name(c.clsid));
      if (m && m->wait(kEndingLockWaitMs).acquired()) locks.push_back(std::move(m));
    }
    [[maybe_unused]] ssize_t n = write(s.wake[1], "x", 1);
    s.acceptor.join();
    for (auto& l : s.listeners) {
      struct stat st {};
      if (stat(l.path.c_str(), &st) == 0 && st.st_dev == l.dev && st.st_ino == l.ino) unlink(l.path.c_str());
      close(l.fd);
      l.fd = -1;
    }
    std::vector<std::shared_ptr<detail::Connection>> open;
    {
      std::lock_guard lk(s.mu);
      s.ending = true;
      open = s.connections;
    }
    for (auto& m : locks) m->release();
    for (auto& c : open) c->close();
  }
  {
    std::lock_guard lk(g_running_mu);
    g_running = nullptr;
  }
  return kOk;
}

// --- Activation -------------------------------------------------------------------------------

namespace {

std::atomic<int64_t> g_start_timeout_ms{5000};

// This process's connections to running servers, by endpoint.
struct ServerConnections {
  std::mutex mu;
  std::unordered_map<std::string, std::weak_ptr<detail::Connection>> by_endpoint;
};
ServerConnections& server_connections() {
  static auto* c = new ServerConnections();
  return *c;
}

uint32_t remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<uint32_t>(left);
}

// Starts `program` with the embedding switch; true once it listens. False when it cannot be
// started, ends before it listens, or does not listen by `deadline`.
bool start_server(const std::string& program, Clock::time_point deadline) {
  if (program.empty() || program.front() != '/') return false;  // only a registered absolute path
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return false;
  const int target = ready[1] == 3 ? 4 : 3;  // the server's copy, open across exec

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, kReadyFdVariable, std::strlen(kReadyFdVariable)) != 0 ||
        (*e)[std::strlen(kReadyFdVariable)] != '=')
      env_text.emplace_back(*e);
  env_text.push_back(std::string(kReadyFdVariable) + "=" + std::to_string(target));
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program, arg1 = "-Embedding";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], target);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: the server serves every client, not only the one that started it,
  // and the signals of that client's terminal are not for it.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(ready[1]);
  if (rc != 0) {
    close(ready[0]);
    return false;
  }
  // The server outlives this call, and maybe this process; whoever waits for it, it leaves no zombie.
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();

  bool listening = false;
  pollfd p{ready[0], POLLIN, 0};
  for (;;) {
    const int r = poll(&p, 1, static_cast<int>(remaining_ms(deadline)));
    if (r < 0 && errno == EINTR) continue;
    if (r > 0) {
      char byte;
      ssize_t n;
      while ((n = read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
      }
      listening = n == 1;
    }
    break;
  }
  close(ready[0]);
  return listening;
}

// A connection to the running server of `clsid`, starting it first when none runs; pinned.
std::shared_ptr<detail::Connection> connect_or_start(const Guid& clsid, const std::string& program,
                                                     const std::string& endpoint, Clock::time_point deadline,
                                                     HResult* hr) {
  // One client at a time connects or starts, so that clients creating at once start one server.
  auto lock = platform::sync::Mutex::create(activation_mutex_name(clsid));
  if (!lock || !lock->wait(remaining_ms(deadline)).acquired()) {
    *hr = kServerExecFailure;
    return nullptr;
  }
  struct Unlock {
    platform::sync::Mutex& m;
    ~Unlock() { m.release(); }
  } unlock{*lock.object};

  ServerConnections& known = server_connections();
  {
    std::lock_guard lk(known.mu);
    if (auto it = known.by_endpoint.find(endpoint); it != known.by_endpoint.end()) {
      if (auto c = it->second.lock(); c && c->pin()) return c;
      known.by_endpoint.erase(it);
    }
  }
  int fd = connect_to(endpoint);
  if (fd < 0) {
    if (!start_server(program, deadline) || (fd = connect_to(endpoint)) < 0) {
      *hr = kServerExecFailure;
      return nullptr;
    }
  }
  if (!same_user(fd)) {
    close(fd);
    *hr = kAccessDenied;
    return nullptr;
  }
  detail::Connection::Options options;
  options.executor = &detail::call_pool();
  options.close_when_idle = true;
  auto c = detail::Connection::start(fd, std::move(options));
  std::lock_guard lk(known.mu);
  known.by_endpoint[endpoint] = c;
  return c;
}

}  // namespace

void set_server_start_timeout(std::chrono::milliseconds timeout) { g_start_timeout_ms = timeout.count(); }
std::chrono::milliseconds server_start_timeout() { return std::chrono::milliseconds(g_start_timeout_ms.load()); }

HResult create_local_instance(const Guid& clsid, const std::string& program, Ref<Dispatch>* out) {
  if (!out) return kPointer;
  out->reset();
  const std::string endpoint = local_server_endpoint(clsid);
  if (endpoint.empty()) return kAccessDenied;
  const Clock::time_point deadline = Clock::now() + server_start_timeout();
  for (;;) {
    HResult hr = kOk;
    std::shared_ptr<detail::Connection> c = connect_or_start(clsid, program, endpoint, deadline, &hr);
    if (!c) return hr;
    hr = c->create_object(clsid, out);
    c->unpin();
    // The server was ending when it was reached: the next attempt starts a new one.
    if (hr != kServerStopping && hr != kDisconnected) return hr;
    if (Clock::now() >= deadline) return kServerExecFailure;
  }
}

}  // namespace platform::com
