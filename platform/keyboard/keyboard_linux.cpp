// The hook chain and the key state.
//
// The chain lives in the sync name space, so that it is one for all the user's processes: the
// folder "keyboard-hooks" holds one empty file per hook, named by its handle (which grows with
// each hook, so the newest sorts first), its kind and its process, and one socket per process
// with hooks, "a<pid>.sock", on which that process's agent thread takes calls of its hooks from
// other processes. A process whose agent does not answer has ended: its files are removed, so its
// hooks leave the chain the first time anyone walks past them.
//
// Each hook has a hidden window of its installing thread; a call of the hook is a pumped send
// to that window (platform/window), so the procedure runs on that thread whenever it pumps, and
// a send that has not run within kHookTimeoutMs is withdrawn and the hook skipped.
//
// Each process with hooks also runs a reader thread. The one reader that holds the claim
// "opos.keyboard.reader" reads the keyboard back end and walks the chain for each key; the claim
// comes free when its holder has no hooks left or its process dies, and the next reader takes
// over at once. A process's first hook takes effect when it is installed: either its own reader
// reads (the keyboard has said so) or the claim is held elsewhere, by a reader that walks this
// process's hooks too. A killed reader gives the claim up as it dies, while its files, and its
// hooks' files, may still look alive for a while: the claim, not the files, says who reads.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/keyboard_internal.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/window/window.h"

namespace platform::keyboard {

namespace psync = platform::sync;
namespace pw = platform::window;

namespace detail {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

}  // namespace detail

namespace {

constexpr uint32_t kHookCallMessage = pw::WM_USER + 0x2B1;
constexpr int kAgentReadMs = 2000;    // a caller sends its request at once
constexpr int kAgentMarginMs = 1000;  // beyond the hook time-out, for the agent's answer
// How long a reader tries for the reader claim before it counts it as another live process's:
// a reader that died gave it up as it died.
constexpr uint32_t kReaderTryMs = 50;

// ---- The key state, shared by all processes -------------------------------------------------

class KeyState {
 public:
  static constexpr std::size_t kNextHook = 0;
  static constexpr std::size_t kLastTime = 4;
  static constexpr std::size_t kScanDown = 8;  // 8 words: a bit per (E0 << 7 | scan)
  static constexpr std::size_t kVkState = 64;  // 256 bytes
  static constexpr std::size_t kSize = kVkState + 256;

  KeyState() {
    auto m = psync::SharedMemory::create("opos.keyboard.state", kSize);
    if (m && m.object->size() >= kSize) {
      memory_ = std::move(m.object);
      data_ = reinterpret_cast<uint8_t*>(memory_->data());
    } else {
      local_.reset(new uint8_t[kSize]());  // only this process then, but still a key state
      data_ = local_.get();
    }
  }

  uint32_t next_hook() {
    for (;;) {
      const uint32_t id = word(kNextHook).fetch_add(1) + 1;
      if (id != 0) return id;
    }
  }
  // Strictly rising, so that no two events carry one time stamp.
  uint32_t next_time() {
    auto last = word(kLastTime);
    const uint32_t now = platform::clock::tick_count();
    uint32_t seen = last.load();
    for (;;) {
      const uint32_t t = static_cast<int32_t>(now - seen) > 0 ? now : seen + 1;
      if (last.compare_exchange_weak(seen, t)) return t;
    }
  }
  bool scan_down(int index) const { return (word(kScanDown + 4 * (index / 32)).load() >> (index % 32)) & 1; }
  void set_scan_down(int index, bool down) {
    const uint32_t bit = 1u << (index % 32);
    auto w = word(kScanDown + 4 * (index / 32));
    if (down)
      w.fetch_or(bit);
    else
      w.fetch_and(~bit);
  }
  uint8_t vk(uint8_t key) const { return byte(kVkState + key).load(); }
  void set_vk(uint8_t key, uint8_t value) { byte(kVkState + key).store(value); }
  // Down or up; a press of a key that was up flips its toggle.
  void press_vk(uint8_t key, bool down) {
    auto b = byte(kVkState + key);
    uint8_t seen = b.load();
    for (;;) {
      uint8_t next = down ? static_cast<uint8_t>(seen | 0x80) : static_cast<uint8_t>(seen & 0x7F);
      if (down && !(seen & 0x80)) next ^= 0x01;
      if (b.compare_exchange_weak(seen, next)) return;
    }
  }

 private:
  std::atomic_ref<uint32_t> word(std::size_t at) const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(data_ + at));
  }
  std::atomic_ref<uint8_t> byte(std::size_t at) const { return std::atomic_ref<uint8_t>(data_[at]); }
  std::unique_ptr<psync::SharedMemory> memory_;
  std::unique_ptr<uint8_t[]> local_;
  uint8_t* data_ = nullptr;
};

KeyState& key_state() {
  static KeyState* s = new KeyState;  // never destroyed: threads may read it as the process ends
  return *s;
}

// The key's place in the down bits: E0 keys in the upper half; the extended NumLock of a
// synthesized event is the same key as the plain one of the keyboard, and Pause, which shares
// its code, takes the place of the E0 code that does not exist.
int key_index(const Stroke& s) {
  if (s.scan == 0) return -1;
  if (s.prefix == 0xE1) return 0x80 | kScanNumLock;
  if (s.prefix == 0xE0 && s.scan != kScanNumLock) return 0x80 | (s.scan & 0x7F);
  return s.scan & 0x7F;
}

uint8_t generic_vk(uint8_t vk) {
  if (vk == VK_LSHIFT || vk == VK_RSHIFT) return VK_SHIFT;
  if (vk == VK_LCONTROL || vk == VK_RCONTROL) return VK_CONTROL;
  if (vk == VK_LMENU || vk == VK_RMENU) return VK_MENU;
  return vk;
}

detail::KeyEvent make_event(const Stroke& s, bool synthesized, uint8_t vk, uintptr_t extra) {
  KeyState& st = key_state();
  detail::KeyEvent e;
  e.stroke = s;
  const bool numlock = st.vk(VK_NUMLOCK) & 0x01;
  e.vk = synthesized ? vk : message_virtual_key(s, numlock);
  e.ll_vk = synthesized ? vk : low_level_virtual_key(s, numlock);
  e.injected = synthesized;
  e.extra_info = extra;
  const int index = key_index(s);
  e.previous = index >= 0 ? st.scan_down(index) : (st.vk(e.vk) & 0x80) != 0;
  e.alt = generic_vk(e.vk) == VK_MENU ? !s.release : (st.vk(VK_MENU) & 0x80) != 0;
  e.time = st.next_time();
  return e;
}

void apply_event(const detail::KeyEvent& e) {
  KeyState& st = key_state();
  const bool down = !e.stroke.release;
  const int index = key_index(e.stroke);
  if (index >= 0) st.set_scan_down(index, down);
  st.press_vk(e.ll_vk, down);
  if (e.vk != e.ll_vk) st.press_vk(e.vk, down);
  const uint8_t g = generic_vk(e.ll_vk);
  if (g != e.ll_vk && g != e.vk) st.press_vk(g, down);
}

// ---- The hooks of this process ------------------------------------------------------------------

struct LocalHook {
  Hhook id = 0;
  int kind = 0;
  HookProc proc;
  pw::Hwnd hwnd;
};

// One call of a hook procedure, kept by the caller and by the running procedure alike, so that
// a call that timed out while running still has its records.
struct HookCall {
  int kind = 0;
  WParam wparam = 0;
  LParam lparam = 0;
  KbdLlHookStruct ll{};
  EventMsg msg{};
  LResult result = 0;
};

enum class CallStatus { Answered, Skipped, Gone };

struct ChainEntry {
  Hhook id = 0;
  int kind = 0;
  long pid = 0;
};

// The request of a call from another process and its answer.
struct WireEvent {
  uint32_t hook;
  uint32_t kind;
  uint8_t scan, prefix, release, vk, ll_vk, injected, previous, alt;
  uint32_t time;
  uint64_t extra;
};
struct WireAnswer {
  uint32_t status;  // CallStatus
  int64_t result;
};

std::string chain_dir() { return psync::object_directory() + "/keyboard-hooks"; }
std::string agent_path(long pid) { return chain_dir() + "/a" + std::to_string(pid) + ".sock"; }
std::string entry_path(const ChainEntry& e) {
  char name[64];
  std::snprintf(name, sizeof name, "/h%08x.%d.%ld", e.id, e.kind, e.pid);
  return chain_dir() + name;
}

void make_dirs() {
  ::mkdir(psync::object_directory().c_str(), 0700);
  ::mkdir(chain_dir().c_str(), 0700);
}

std::vector<ChainEntry> read_chain() {
  std::vector<ChainEntry> out;
  DIR* d = ::opendir(chain_dir().c_str());
  if (!d) return out;
  while (dirent* de = ::readdir(d)) {
    unsigned id = 0;
    int kind = 0;
    long pid = 0;
    char tail = 0;
    if (de->d_name[0] == 'h' && std::sscanf(de->d_name, "h%8x.%d.%ld%c", &id, &kind, &pid, &tail) == 3)
      out.push_back({id, kind, pid});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const ChainEntry& a, const ChainEntry& b) { return a.id > b.id; });
  return out;
}

// Removes what is left of an ended process.
void prune_process(long pid) {
  for (const ChainEntry& e : read_chain())
    if (e.pid == pid) ::unlink(entry_path(e).c_str());
  ::unlink(agent_path(pid).c_str());
}

void fill_call(HookCall& c, const detail::KeyEvent& e) {
  const uint8_t scan = e.stroke.scan & 0x7F;
  const bool ext = reported_extended(e.stroke);
  const bool up = e.stroke.release;
  const uint32_t message = up ? (e.alt ? WM_SYSKEYUP : WM_KEYUP) : (e.alt ? WM_SYSKEYDOWN : WM_KEYDOWN);
  switch (c.kind) {
    case WH_KEYBOARD_LL:
      c.ll = {e.ll_vk, scan,
              (ext ? LLKHF_EXTENDED : 0) | (e.injected ? LLKHF_INJECTED : 0) | (e.alt ? LLKHF_ALTDOWN : 0) |
                  (up ? LLKHF_UP : 0),
              e.time, e.extra_info};
      c.wparam = message;
      c.lparam = reinterpret_cast<LParam>(&c.ll);
      break;
    case WH_JOURNALRECORD:
      c.msg = {message, static_cast<uint32_t>(e.vk | scan << 8), ext ? 0x8001u : 0x0001u, e.time, 0};
      c.wparam = 0;
      c.lparam = reinterpret_cast<LParam>(&c.msg);
      break;
    default: {
      const uint32_t bits = 1u | static_cast<uint32_t>(scan) << 16 | (ext ? kKeyExtended : 0) |
                            (e.alt ? kKeyContext : 0) | (e.previous ? kKeyPrevious : 0) | (up ? kKeyTransition : 0);
      c.wparam = e.vk;
      c.lparam = static_cast<int32_t>(bits);  // a 32-bit LONG: a release is negative
      break;
    }
  }
}

class Service {
 public:
  Installed install(int kind, HookProc proc);
  bool remove(Hhook id);
  std::size_t local_count() {
    std::lock_guard lk(mu_);
    return hooks_.size();
  }

  // Walks the chain for one event; true when it passed.
  bool walk(const detail::KeyEvent& e, int kind);

 private:
  CallStatus call_local(const std::shared_ptr<LocalHook>& hook, const detail::KeyEvent& e, LResult& result);
  CallStatus call_remote(const ChainEntry& entry, const detail::KeyEvent& e, LResult& result);
  uint32_t run_window_call(Hhook id, WParam call_id);
  bool start_threads(uint32_t& error);
  void agent_main();
  void serve_agent(int fd);
  void reader_main();
  void read_input();
  void wake();

  std::mutex mu_;
  std::map<Hhook, std::shared_ptr<LocalHook>> hooks_;
  std::map<uint64_t, std::shared_ptr<HookCall>> calls_;
  uint64_t next_call_ = 0;
  bool started_ = false;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::unique_ptr<psync::Event> wake_event_;
  std::unique_ptr<psync::Claim> reader_claim_;
  // Whether this process's reader reads a back end now, or has found none to read, and whether
  // another process holds the reader claim; under mu_.
  bool settled_ = false;
  bool reader_elsewhere_ = false;
  std::condition_variable settled_cv_;
  void set_settled(bool settled);
  void set_reader_elsewhere(bool elsewhere);
};

Service& service() {
  static Service* s = new Service;  // never destroyed: its threads run until the process ends
  return *s;
}

void Service::wake() {
  if (wake_event_) wake_event_->set();
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
}

bool Service::start_threads(uint32_t& error) {
  if (started_) return true;
  make_dirs();
  const std::string path = agent_path(::getpid());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    error = kErrorInvalidParameter;
    return false;
  }
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::unlink(path.c_str());  // a process of this number that ended left it
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    if (fd >= 0) ::close(fd);
    error = kErrorAccessDenied;
    return false;
  }
  auto event = psync::Event::create("", false, false);
  auto claim = psync::Claim::create("opos.keyboard.reader");
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!event || !claim || wake_fd < 0) {
    ::close(fd);
    if (wake_fd >= 0) ::close(wake_fd);
    ::unlink(path.c_str());
    error = !event ? event.error : !claim ? claim.error : kErrorGenFailure;
    return false;
  }
  listen_fd_ = fd;
  wake_fd_ = wake_fd;
  wake_event_ = std::move(event.object);
  reader_claim_ = std::move(claim.object);
  started_ = true;
  // Both run for the rest of the process; the reader gives its claim up whenever the process has
  // no hooks.
  std::thread([this] { agent_main(); }).detach();
  std::thread([this] { reader_main(); }).detach();
  return true;
}

Installed Service::install(int kind, HookProc proc) {
  if (kind != WH_KEYBOARD && kind != WH_KEYBOARD_LL && kind != WH_JOURNALRECORD) return {0, kErrorInvalidHookFilter};
  OsVersionInfo v;
  if (kind == WH_KEYBOARD_LL && get_version_ex(v) && v.platform_id != VER_PLATFORM_WIN32_NT)
    return {0, kErrorInvalidHookFilter};
  if (!proc) return {0, kErrorInvalidParameter};
  {
    std::lock_guard lk(mu_);
    uint32_t error = 0;
    if (!start_threads(error)) return {0, error};
  }
  auto hook = std::make_shared<LocalHook>();
  hook->kind = kind;
  hook->proc = std::move(proc);
  hook->id = key_state().next_hook();
  const Hhook id = hook->id;
  const pw::Created w = pw::create_window([this, id](uint32_t m, pw::WParam wp, pw::LParam) -> uint32_t {
    return m == kHookCallMessage ? run_window_call(id, wp) : 0;
  });
  if (!w) return {0, w.error};
  hook->hwnd = w.hwnd;
  const std::string path = entry_path({id, kind, ::getpid()});
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    pw::destroy_window(w.hwnd);
    return {0, kErrorAccessDenied};
  }
  ::close(fd);
  bool first = false;
  {
    std::lock_guard lk(mu_);
    first = hooks_.empty();
    if (first) reader_elsewhere_ = false;  // the reader looks again
    hooks_.emplace(id, hook);
  }
  wake();
  // A hook takes effect when it is installed, as the system's do: unless another process reads
  // the keyboard for its hooks, this process's reader starts to, and a key typed before the
  // keyboard has it as its reader would reach the applications unhooked.
  if (first) {
    std::unique_lock lk(mu_);
    settled_cv_.wait_for(lk, std::chrono::milliseconds(kHookTimeoutMs),
                         [&] { return settled_ || reader_elsewhere_ || hooks_.empty(); });
  }
  return {id, 0};
}

void Service::set_settled(bool settled) {
  {
    std::lock_guard lk(mu_);
    settled_ = settled;
  }
  settled_cv_.notify_all();
}

void Service::set_reader_elsewhere(bool elsewhere) {
  {
    std::lock_guard lk(mu_);
    reader_elsewhere_ = elsewhere;
  }
  settled_cv_.notify_all();
}

bool Service::remove(Hhook id) {
  std::shared_ptr<LocalHook> hook;
  {
    std::lock_guard lk(mu_);
    auto it = hooks_.find(id);
    if (it == hooks_.end()) return false;
    hook = std::move(it->second);
    hooks_.erase(it);
  }
  ::unlink(entry_path({hook->id, hook->kind, ::getpid()}).c_str());
  pw::destroy_window(hook->hwnd);
  wake();
  return true;
}

uint32_t Service::run_window_call(Hhook id, WParam call_id) {
  std::shared_ptr<HookCall> call;
  std::shared_ptr<LocalHook> hook;
  {
    std::lock_guard lk(mu_);
    auto c = calls_.find(call_id);
    auto h = hooks_.find(id);
    if (c == calls_.end() || h == hooks_.end()) return 0;  // withdrawn, or removed meanwhile
    call = c->second;
    hook = h->second;
  }
  call->result = hook->proc(HC_ACTION, call->wparam, call->lparam);
  return 0;
}

CallStatus Service::call_local(const std::shared_ptr<LocalHook>& hook, const detail::KeyEvent& e, LResult& result) {
  auto call = std::make_shared<HookCall>();
  call->kind = hook->kind;
  fill_call(*call, e);
  uint64_t id;
  {
    std::lock_guard lk(mu_);
    id = ++next_call_;
    calls_.emplace(id, call);
  }
  const pw::SendResult r = pw::send_pumped(hook->hwnd, kHookCallMessage, id, 0, kHookTimeoutMs);
  {
    std::lock_guard lk(mu_);
    calls_.erase(id);
  }
  if (r.error == pw::kErrorInvalidWindowHandle) {
    remove(hook->id);  // its thread has ended, and its hooks with it
    return CallStatus::Gone;
  }
  if (!r.ok()) return CallStatus::Skipped;
  result = call->result;
  return CallStatus::Answered;
}

CallStatus Service::call_remote(const ChainEntry& entry, const detail::KeyEvent& e, LResult& result) {
  const std::string path = agent_path(entry.pid);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return CallStatus::Skipped;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == ENOENT || err == ECONNREFUSED) {
      prune_process(entry.pid);
      return CallStatus::Gone;
    }
    return CallStatus::Skipped;
  }
  WireEvent w{entry.id,         static_cast<uint32_t>(entry.kind),
              e.stroke.scan,    e.stroke.prefix,
              e.stroke.release, e.vk,
              e.ll_vk,          e.injected,
              e.previous,       e.alt,
              e.time,           e.extra_info};
  WireAnswer a{};
  bool ok = detail::write_all(fd, std::string_view(reinterpret_cast<const char*>(&w), sizeof w));
  std::size_t got = 0;
  while (ok && got < sizeof a) {
    if (!detail::wait_readable(fd, static_cast<int>(kHookTimeoutMs) + kAgentMarginMs)) {
      ok = false;
      break;
    }
    const ssize_t n = ::recv(fd, reinterpret_cast<char*>(&a) + got, sizeof a - got, 0);
    if (n <= 0) ok = false;
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!ok) return CallStatus::Skipped;
  if (a.status == static_cast<uint32_t>(CallStatus::Gone)) {
    ::unlink(entry_path(entry).c_str());
    return CallStatus::Gone;
  }
  if (a.status != static_cast<uint32_t>(CallStatus::Answered)) return CallStatus::Skipped;
  result = static_cast<LResult>(a.result);
  return CallStatus::Answered;
}

bool Service::walk(const detail::KeyEvent& e, int kind) {
  const long me = ::getpid();
  for (const ChainEntry& entry : read_chain()) {
    if (entry.kind != kind) continue;
    LResult result = 0;
    CallStatus status;
    if (entry.pid == me) {
      std::shared_ptr<LocalHook> hook;
      {
        std::lock_guard lk(mu_);
        auto it = hooks_.find(entry.id);
        if (it != hooks_.end()) hook = it->second;
      }
      if (!hook) {
        ::unlink(entry_path(entry).c_str());  // a hook this process no longer has
        continue;
      }
      status = call_local(hook, e, result);
    } else {
      status = call_remote(entry, e, result);
    }
    if (status == CallStatus::Answered && result != 0 && kind != WH_JOURNALRECORD) return false;
  }
  return true;
}

// ---- The agent: calls from other processes --------------------------------------------------

void Service::agent_main() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      platform::clock::sleep_ms(100);  // out of descriptors: let them come back
      continue;
    }
    serve_agent(fd);
    ::close(fd);
  }
}

void Service::serve_agent(int fd) {
  WireEvent w{};
  std::size_t got = 0;
  while (got < sizeof w) {
    if (!detail::wait_readable(fd, kAgentReadMs)) return;
    const ssize_t n = ::recv(fd, reinterpret_cast<char*>(&w) + got, sizeof w - got, 0);
    if (n <= 0) return;
    got += static_cast<std::size_t>(n);
  }
  std::shared_ptr<LocalHook> hook;
  {
    std::lock_guard lk(mu_);
    auto it = hooks_.find(w.hook);
    if (it != hooks_.end() && it->second->kind == static_cast<int>(w.kind)) hook = it->second;
  }
  WireAnswer a{static_cast<uint32_t>(CallStatus::Gone), 0};
  if (hook) {
    detail::KeyEvent e;
    e.stroke = {w.scan, w.prefix, w.release != 0};
    e.vk = w.vk;
    e.ll_vk = w.ll_vk;
    e.injected = w.injected != 0;
    e.previous = w.previous != 0;
    e.alt = w.alt != 0;
    e.time = w.time;
    e.extra_info = static_cast<uintptr_t>(w.extra);
    LResult result = 0;
    a.status = static_cast<uint32_t>(call_local(hook, e, result));
    a.result = result;
  }
  detail::write_all(fd, std::string_view(reinterpret_cast<const char*>(&a), sizeof a));
}

// ---- The reader: the keyboard back end for the chain ------------------------------------

void Service::reader_main() {
  for (;;) {
    if (local_count() == 0) {
      // Any wake-up means: look at the hooks again.
      (void)wake_event_->wait(psync::kInfinite);
      continue;
    }
    psync::Waitable* also[] = {wake_event_.get()};
    psync::WaitResult r = reader_claim_->wait(kReaderTryMs, also);
    if (r.status == psync::WaitStatus::Timeout) {
      set_reader_elsewhere(true);  // a live process reads, for this process's hooks too
      r = reader_claim_->wait(psync::kInfinite, also);
    }
    if (!r.acquired() || r.index != 0) continue;
    set_reader_elsewhere(false);
    read_input();
    reader_claim_->release();
  }
}

// Watches a folder for one name to appear in it, so that a back end that is not there yet can
// be waited for without polling.
class FolderWatch {
 public:
  FolderWatch(const std::string& folder, std::string name) : name_(std::move(name)) {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  // Reads the events that came; true when one was about the name.
  bool appeared() {
    alignas(inotify_event) char buf[4096];
    bool seen = false;
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return seen;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        if (ev->len > 0 && name_ == ev->name) seen = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

 private:
  std::string name_;
  int fd_ = -1;
};

void drain(int fd) {
  char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

void Service::read_input() {
  while (local_count() > 0) {
    std::string device;
    const detail::BackendKind kind = detail::current_backend(device);
    std::string path = detail::injected_socket_path();
    if (kind == detail::BackendKind::Evdev) path = device;
    const std::size_t slash = path.rfind('/');
    // Watched before the attempt, so that nothing that appears after it is missed.
    FolderWatch watch(slash == std::string::npos ? "." : path.substr(0, std::max<std::size_t>(slash, 1)),
                      path.substr(slash + 1));
    std::unique_ptr<detail::InputSource> source;
    if (kind == detail::BackendKind::Injected) source = detail::open_injected_input();
    if (kind == detail::BackendKind::Evdev) source = detail::open_evdev_input(device);
    if (!source) {
      set_settled(true);  // nothing to read now
      for (;;) {
        pollfd p[2] = {{wake_fd_, POLLIN, 0}, {watch.fd(), POLLIN, 0}};
        // Without a watch (no such folder) look again now and then.
        if (::poll(p, watch.fd() >= 0 ? 2 : 1, watch.fd() >= 0 ? -1 : 1000) <= 0) break;
        if (p[0].revents) {
          drain(wake_fd_);
          break;
        }
        if (watch.appeared()) break;
      }
      continue;
    }
    if (source->numlock() >= 0) {
      KeyState& st = key_state();
      st.set_vk(VK_NUMLOCK, static_cast<uint8_t>((st.vk(VK_NUMLOCK) & 0x80) | (source->numlock() ? 1 : 0)));
    }
    set_settled(true);
    for (;;) {
      pollfd p[2] = {{wake_fd_, POLLIN, 0}, {source->fd(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[0].revents) {
        drain(wake_fd_);
        if (local_count() == 0) {
          set_settled(false);
          return;
        }
      }
      if (!p[1].revents) continue;
      std::vector<Stroke> strokes;
      const bool ok = source->read(strokes);
      for (const Stroke& s : strokes) source->pass_on(detail::process_key(s));
      if (!ok) break;
    }
  }
  set_settled(false);
}

}  // namespace

// ---- The route of one key -------------------------------------------------------------------

namespace detail {

namespace {

Verdict route(const KeyEvent& e, bool hooks) {
  Verdict v{e, false};
  Service& s = service();
  if (hooks && !s.walk(e, WH_KEYBOARD_LL)) return v;  // swallowed before the system saw it
  apply_event(e);
  if (hooks) {
    s.walk(e, WH_JOURNALRECORD);
    if (!s.walk(e, WH_KEYBOARD)) return v;
  }
  v.passed = true;
  return v;
}

}  // namespace

Verdict process_key(const Stroke& stroke) { return route(make_event(stroke, false, 0, 0), true); }

Verdict deliver_unhooked(const Stroke& stroke) { return route(make_event(stroke, false, 0, 0), false); }

BackendKind current_backend(std::string& device) {
  struct stat st {};
  if (::stat(injected_socket_path().c_str(), &st) == 0) return BackendKind::Injected;
  auto key =
      platform::registry::local_machine().open("SOFTWARE\\OPOS\\Platform\\Keyboard", platform::registry::kKeyRead);
  if (key) {
    const platform::registry::Value v = key.key.query_value("Device");
    if (v && (v.type == platform::registry::kRegSz || v.type == platform::registry::kRegExpandSz)) {
      device = v.data.substr(0, v.data.find('\0'));
      if (!device.empty()) return BackendKind::Evdev;
    }
  }
  return BackendKind::None;
}

}  // namespace detail

// ---- The interface ----------------------------------------------------------------------------

Installed set_windows_hook_ex(int kind, HookProc proc) { return service().install(kind, std::move(proc)); }

bool unhook_windows_hook_ex(Hhook hook) { return service().remove(hook); }

LResult call_next_hook_ex(Hhook, int, WParam, LParam) { return 0; }

std::vector<Hhook> hook_chain(int kind) {
  std::vector<Hhook> out;
  const long me = ::getpid();
  for (const ChainEntry& e : read_chain()) {
    if (e.kind != kind) continue;
    if (e.pid != me) {
      // A process that ended answers no more: its hooks are gone.
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      agent_path(e.pid).copy(addr.sun_path, sizeof addr.sun_path - 1);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const bool alive = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      const int err = errno;
      if (fd >= 0) ::close(fd);
      if (!alive && (err == ENOENT || err == ECONNREFUSED)) {
        prune_process(e.pid);
        continue;
      }
    }
    out.push_back(e.id);
  }
  return out;
}

bool get_keyboard_state(KeyboardState& state) {
  KeyState& st = key_state();
  for (std::size_t i = 0; i < state.size(); ++i) state[i] = st.vk(static_cast<uint8_t>(i));
  return true;
}

bool set_keyboard_state(const KeyboardState& state) {
  KeyState& st = key_state();
  for (std::size_t i = 0; i < state.size(); ++i) st.set_vk(static_cast<uint8_t>(i), state[i]);
  return true;
}

int16_t get_key_state(uint8_t vk) {
  const uint8_t v = key_state().vk(vk);
  return static_cast<int16_t>(((v & 0x80) ? 0x8000 : 0) | (v & 0x01));
}

void keybd_event(uint8_t vk, uint8_t scan, uint32_t flags, uintptr_t extra_info) {
  const Stroke s{static_cast<uint8_t>(scan & 0x7F), static_cast<uint8_t>((flags & KEYEVENTF_EXTENDEDKEY) ? 0xE0 : 0),
                 (flags & KEYEVENTF_KEYUP) != 0};
  const detail::Verdict v = detail::route(make_event(s, true, vk, extra_info), true);
  if (!v.passed) return;
  std::string device;
  switch (detail::current_backend(device)) {
    case detail::BackendKind::Injected:
      detail::pass_injected_synthesized(v);
      break;
    case detail::BackendKind::Evdev:
      detail::pass_evdev_synthesized(device, v);
      break;
    case detail::BackendKind::None:
      break;
  }
}

KeyboardDevice::Opened KeyboardDevice::open() {
  std::string device;
  Opened out;
  switch (detail::current_backend(device)) {
    case detail::BackendKind::Injected:
      out.device = detail::open_injected_device(out.error);
      break;
    case detail::BackendKind::Evdev:
      out.device = detail::open_evdev_device(device, out.error);
      break;
    case detail::BackendKind::None:
      out.error = kErrorFileNotFound;
      break;
  }
  return out;
}

}  // namespace platform::keyboard
