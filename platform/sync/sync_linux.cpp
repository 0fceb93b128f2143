#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/sync/object_file.h"
#include "platform/sync/sync.h"

namespace platform::sync {

using detail::Kind;
using detail::ObjectFile;

namespace {

// Futex words live in shared mappings, so every futex call here is a shared (not private) one.
void futex_wake(uint32_t* word, int count) { syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0); }

int current_tid() {
  static thread_local const int tid = static_cast<int>(gettid());
  return tid;
}

uint32_t load(const uint32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }

// Turns what the object store opened into the caller's result.
template <class T, class Make>
Opened<T> adopt(detail::OpenResult r, Make make) {
  Opened<T> out;
  out.error = r.error;
  out.already_existed = r.existed;
  if (r.file) out.object.reset(make(std::move(r.file)));
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Mutex
//
// The lock itself is a robust, process-shared pthread mutex: the kernel keeps a list of the
// robust locks each thread holds and, when the thread or its process dies, marks a held lock
// "owner died" and wakes one waiter, who then gets it with EOWNERDEAD. Its lock word holds the
// owner's thread id, which is also how a recursive acquire is recognised. A wait for several
// objects sleeps on that word directly, flagging itself as a waiter first the way the pthread
// code does, so that an unlock or an owner's death wakes it.

struct Mutex::Shared {
  pthread_mutex_t lock;
  uint32_t recursion;  // touched only by the owner
};

namespace {

static_assert(offsetof(pthread_mutex_t, __data.__lock) == 0, "the robust lock word leads the pthread mutex");

uint32_t* lock_word(pthread_mutex_t* m) { return reinterpret_cast<uint32_t*>(m); }

}  // namespace

Mutex::Mutex(std::unique_ptr<ObjectFile> file, std::string name) : file_(std::move(file)), name_(std::move(name)) {}

Mutex::Shared* Mutex::shared() const { return reinterpret_cast<Shared*>(file_->payload()); }

Opened<Mutex> Mutex::create(std::string_view name) {
  auto init = [](std::byte* payload, std::size_t, const void*) {
    auto* s = new (payload) Shared();
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&s->lock, &attr);
    pthread_mutexattr_destroy(&attr);
  };
  return adopt<Mutex>(ObjectFile::open(Kind::Mutex, name, true, sizeof(Shared), false, init, nullptr),
                      [&](auto file) { return new Mutex(std::move(file), std::string(name)); });
}

Opened<Mutex> Mutex::open(std::string_view name) {
  return adopt<Mutex>(ObjectFile::open(Kind::Mutex, name, false, sizeof(Shared), false, nullptr, nullptr),
                      [&](auto file) { return new Mutex(std::move(file), std::string(name)); });
}

Mutex::~Mutex() {
  Shared* s = shared();
  const uint32_t owner = load(lock_word(&s->lock)) & FUTEX_TID_MASK;
  if (owner == static_cast<uint32_t>(current_tid())) {
    s->recursion = 0;
    pthread_mutex_unlock(&s->lock);
  } else if (owner != 0 && static_cast<pid_t>(syscall(SYS_tgkill, getpid(), owner, 0)) == 0) {
    // Another thread of this process owns it: the kernel's list of its robust locks still
    // points into this mapping, which must therefore stay for the life of the process.
    static std::mutex kept_mu;
    static std::vector<std::unique_ptr<ObjectFile>> kept;
    file_->leak();
    std::lock_guard lk(kept_mu);
    kept.push_back(std::move(file_));
  }
}

WaitResult Mutex::wait(uint32_t timeout_ms) {
  Waitable* self = this;
  return wait_any({&self, 1}, timeout_ms);
}

bool Mutex::release() {
  Shared* s = shared();
  if ((load(lock_word(&s->lock)) & FUTEX_TID_MASK) != static_cast<uint32_t>(current_tid())) {
    errno = static_cast<int>(kErrorNotOwner);
    return false;
  }
  if (--s->recursion == 0) pthread_mutex_unlock(&s->lock);
  return true;
}

Acquired Mutex::try_acquire(WaitSlot& slot) {
  Shared* s = shared();
  uint32_t* word = lock_word(&s->lock);
  if ((load(word) & FUTEX_TID_MASK) == static_cast<uint32_t>(current_tid())) {
    ++s->recursion;
    return Acquired::Yes;
  }
  Acquired got;
  switch (pthread_mutex_trylock(&s->lock)) {
    case 0:
      got = Acquired::Yes;
      break;
    case EOWNERDEAD:
      pthread_mutex_consistent(&s->lock);
      got = Acquired::Abandoned;
      break;
    case EBUSY:
      return Acquired::No;
    default:
      return Acquired::Broken;
  }
  s->recursion = 1;
  // A wait that slept here cannot know whether others still sleep: the kernel woke only it, and
  // the trylock cleared the waiters flag. Keep the flag, so that the unlock wakes the next one.
  if (slot.start) __atomic_fetch_or(word, static_cast<uint32_t>(FUTEX_WAITERS), __ATOMIC_ACQ_REL);
  return got;
}

uint32_t* Mutex::arm(WaitSlot& slot, uint32_t& expected) {
  slot.start = 1;  // this wait has slept, or is about to
  uint32_t* word = lock_word(&shared()->lock);
  uint32_t v = load(word);
  if ((v & FUTEX_TID_MASK) == 0) return nullptr;  // free again, or its owner just died
  if ((v & FUTEX_WAITERS) == 0) {
    const uint32_t flagged = v | FUTEX_WAITERS;
    if (!__atomic_compare_exchange_n(word, &v, flagged, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return nullptr;
    v = flagged;
  }
  expected = v;
  return word;
}

void Mutex::pass_wake() { futex_wake(lock_word(&shared()->lock), 1); }

// ---------------------------------------------------------------------------------------------
// Event
//
// `seq` is the futex word: every set, pulse and reset of a set event bumps it and wakes all
// sleepers, who then look at the state again. A pulse releases only waits that began before it: each wait notes the
// pulse count when it begins; a manual-reset pulse releases every such wait, an auto-reset pulse leaves one token,
// stamped with its pulse number, for the first of them to take.

struct Event::Shared {
  uint32_t seq;
  uint32_t signaled;
  uint32_t pulses;
  uint32_t pulse_token;  // auto-reset: the pulse whose one release is still unclaimed, 0 for none
  uint32_t manual_reset;
};

namespace {

template <class T>
T atomic_load(const T& v) {
  return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
template <class T>
void atomic_store(T& v, T x) {
  __atomic_store_n(&v, x, __ATOMIC_RELEASE);
}

}  // namespace

Event::Event(std::unique_ptr<ObjectFile> file, std::string name) : file_(std::move(file)), name_(std::move(name)) {}
Event::Event(std::unique_ptr<Shared> local) : local_(std::move(local)) {}
Event::~Event() = default;

Event::Shared* Event::shared() const { return local_ ? local_.get() : reinterpret_cast<Shared*>(file_->payload()); }

Opened<Event> Event::create(std::string_view name, bool manual_reset, bool initially_set) {
  Opened<Event> out;
  if (name.empty()) {
    auto s = std::make_unique<Shared>();
    s->manual_reset = manual_reset ? 1 : 0;
    s->signaled = initially_set ? 1 : 0;
    out.object.reset(new Event(std::move(s)));
    return out;
  }
  const Shared initial{0, initially_set ? 1u : 0u, 0, 0, manual_reset ? 1u : 0u};
  auto init = [](std::byte* payload, std::size_t, const void* arg) {
    new (payload) Shared(*static_cast<const Shared*>(arg));
  };
  return adopt<Event>(ObjectFile::open(Kind::Event, name, true, sizeof(Shared), false, init, &initial),
                      [&](auto file) { return new Event(std::move(file), std::string(name)); });
}

Opened<Event> Event::open(std::string_view name) {
  return adopt<Event>(ObjectFile::open(Kind::Event, name, false, sizeof(Shared), false, nullptr, nullptr),
                      [&](auto file) { return new Event(std::move(file), std::string(name)); });
}

bool Event::manual_reset() const { return atomic_load(shared()->manual_reset) != 0; }

void Event::set() {
  Shared* s = shared();
  atomic_store(s->signaled, 1u);
  __atomic_add_fetch(&s->seq, 1u, __ATOMIC_ACQ_REL);
  futex_wake(&s->seq, INT_MAX);
}

void Event::reset() {
  Shared* s = shared();
  // Only a reset that ends a set state is news to those waiting for the reset.
  if (__atomic_exchange_n(&s->signaled, 0u, __ATOMIC_ACQ_REL) == 0) return;
  __atomic_add_fetch(&s->seq, 1u, __ATOMIC_ACQ_REL);
  futex_wake(&s->seq, INT_MAX);
}

void Event::pulse() {
  Shared* s = shared();
  atomic_store(s->signaled, 0u);
  uint32_t n = __atomic_add_fetch(&s->pulses, 1u, __ATOMIC_ACQ_REL);
  if (n == 0) n = __atomic_add_fetch(&s->pulses, 1u, __ATOMIC_ACQ_REL);  // 0 means "no token"
  if (!atomic_load(s->manual_reset)) atomic_store(s->pulse_token, n);
  __atomic_add_fetch(&s->seq, 1u, __ATOMIC_ACQ_REL);
  futex_wake(&s->seq, INT_MAX);
}

WaitResult Event::wait(uint32_t timeout_ms) {
  Waitable* self = this;
  return wait_any({&self, 1}, timeout_ms);
}

void Event::begin(WaitSlot& slot) { slot.start = atomic_load(shared()->pulses); }

Acquired Event::try_acquire(WaitSlot& slot) {
  Shared* s = shared();
  slot.seen = atomic_load(s->seq);
  if (atomic_load(s->manual_reset)) {
    if (atomic_load(s->signaled) || atomic_load(s->pulses) != slot.start) return Acquired::Yes;
    return Acquired::No;
  }
  uint32_t one = 1;
  if (__atomic_compare_exchange_n(&s->signaled, &one, 0u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return Acquired::Yes;
  uint32_t token = atomic_load(s->pulse_token);
  // Only a pulse that came after this wait began may release it.
  if (token != 0 && static_cast<int32_t>(token - slot.start) > 0 &&
      __atomic_compare_exchange_n(&s->pulse_token, &token, 0u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return Acquired::Yes;
  return Acquired::No;
}

uint32_t* Event::arm(WaitSlot& slot, uint32_t& expected) {
  expected = slot.seen;
  return &shared()->seq;
}

uint32_t Event::change_count() const { return atomic_load(shared()->seq); }

Event::Change Event::changed_since(uint32_t count) { return Change(*this, count); }

Acquired Event::Change::try_acquire(WaitSlot& slot) {
  slot.seen = atomic_load(event_.shared()->seq);
  return slot.seen != count_ ? Acquired::Yes : Acquired::No;
}

uint32_t* Event::Change::arm(WaitSlot& slot, uint32_t& expected) {
  expected = slot.seen;
  return &event_.shared()->seq;
}

Acquired Event::Cleared::try_acquire(WaitSlot& slot) {
  Shared* s = event_.shared();
  slot.seen = atomic_load(s->seq);
  return atomic_load(s->signaled) ? Acquired::No : Acquired::Yes;
}

uint32_t* Event::Cleared::arm(WaitSlot& slot, uint32_t& expected) {
  expected = slot.seen;
  return &event_.shared()->seq;
}

// ---------------------------------------------------------------------------------------------
// Waiting

namespace detail {

class WaitEngine {
 public:
  static WaitResult run(Waitable* const* objects, std::size_t count, uint32_t timeout_ms) {
    WaitResult result;
    if (count == 0 || count > kMaxWaitObjects) {
      result.error = kErrorInvalidParameter;
      return result;
    }
    timespec deadline{};
    if (timeout_ms != kInfinite) {
      clock_gettime(CLOCK_MONOTONIC, &deadline);
      const auto real = platform::clock::clock().real_duration(timeout_ms).count();
      const long long ns = deadline.tv_nsec + real % 1000000000LL;
      deadline.tv_sec += static_cast<time_t>(real / 1000000000LL + ns / 1000000000LL);
      deadline.tv_nsec = static_cast<long>(ns % 1000000000LL);
    }
    WaitSlot slots[kMaxWaitObjects];
    futex_waitv words[kMaxWaitObjects];
    for (std::size_t i = 0; i < count; ++i) objects[i]->begin(slots[i]);

    std::size_t woken_by = count;  // the object whose word the kernel woke us through
    for (;;) {
      for (std::size_t i = 0; i < count; ++i) {
        const Acquired a = objects[i]->try_acquire(slots[i]);
        if (a == Acquired::No) continue;
        if (woken_by < count && woken_by != i) objects[woken_by]->pass_wake();
        result.index = i;
        result.status = a == Acquired::Yes         ? WaitStatus::Signaled
                        : a == Acquired::Abandoned ? WaitStatus::Abandoned
                                                   : WaitStatus::Failed;
        if (a == Acquired::Broken) result.error = kErrorInvalidHandle;
        return result;
      }
      woken_by = count;
      if (timeout_ms == 0) {
        result.status = WaitStatus::Timeout;
        return result;
      }
      bool armed = true;
      for (std::size_t i = 0; i < count && armed; ++i) {
        uint32_t expected = 0;
        uint32_t* word = objects[i]->arm(slots[i], expected);
        armed = word != nullptr;
        words[i] = futex_waitv{expected, reinterpret_cast<uintptr_t>(word), FUTEX_32, 0};
      }
      if (!armed) continue;
      const long r = syscall(SYS_futex_waitv, words, static_cast<unsigned>(count), 0u,
                             timeout_ms == kInfinite ? nullptr : &deadline, CLOCK_MONOTONIC);
      if (r >= 0) {
        woken_by = static_cast<std::size_t>(r);
      } else if (errno == ETIMEDOUT) {
        result.status = WaitStatus::Timeout;
        return result;
      } else if (errno != EAGAIN && errno != EINTR) {
        result.error = kErrorInvalidParameter;
        return result;
      }
    }
  }
};

}  // namespace detail

WaitResult wait_any(std::span<Waitable* const> objects, uint32_t timeout_ms) {
  return detail::WaitEngine::run(objects.data(), objects.size(), timeout_ms);
}

// ---------------------------------------------------------------------------------------------
// Shared memory

SharedMemory::SharedMemory(std::unique_ptr<ObjectFile> file, bool read_only)
    : file_(std::move(file)), data_(file_->payload()), size_(file_->payload_size()), read_only_(read_only) {}

SharedMemory::~SharedMemory() = default;

namespace {

struct MemoryInit {
  void (*fn)(std::span<std::byte>, const void*);
  const void* arg;
};

void init_memory(std::byte* payload, std::size_t size, const void* arg) {
  const auto* m = static_cast<const MemoryInit*>(arg);
  if (m->fn) m->fn({payload, size}, m->arg);
}

}  // namespace

Opened<SharedMemory> SharedMemory::create(std::string_view name, std::size_t size, View view,
                                          void (*init)(std::span<std::byte>, const void*), const void* init_arg) {
  Opened<SharedMemory> out;
  if (size == 0) {
    out.error = kErrorInvalidParameter;
    return out;
  }
  const MemoryInit m{init, init_arg};
  const bool ro = view == View::ReadOnly;
  return adopt<SharedMemory>(ObjectFile::open(Kind::Memory, name, true, size, ro, init_memory, &m),
                             [&](auto file) { return new SharedMemory(std::move(file), ro); });
}

Opened<SharedMemory> SharedMemory::open(std::string_view name, View view) {
  const bool ro = view == View::ReadOnly;
  return adopt<SharedMemory>(ObjectFile::open(Kind::Memory, name, false, 0, ro, nullptr, nullptr),
                             [&](auto file) { return new SharedMemory(std::move(file), ro); });
}

namespace {

void copy_initial(std::byte* payload, std::size_t size, const void* arg) {
  const auto* initial = static_cast<const std::span<const std::byte>*>(arg);
  std::memcpy(payload, initial->data(), std::min(size, initial->size()));
}

}  // namespace

Opened<SharedMemory> open_module_section(std::string_view module, std::string_view section,
                                         std::span<const std::byte> initial) {
  Opened<SharedMemory> out;
  if (initial.empty()) {
    out.error = kErrorInvalidParameter;
    return out;
  }
  std::string name(module);
  name += '/';
  name += section;
  return adopt<SharedMemory>(
      ObjectFile::open(Kind::ModuleSection, name, true, initial.size(), false, copy_initial, &initial),
      [](auto file) { return new SharedMemory(std::move(file), false); });
}

}  // namespace platform::sync
