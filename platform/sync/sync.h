// Synchronisation across threads and processes: named mutexes, named and unnamed events, waits
// for one or any of several objects, named shared memory and per-module shared sections.
//
// Named objects are real cross-process objects: two applications on one terminal that open the
// same name share one object, which lives while any process holds a handle to it. A mutex whose
// owner thread or process dies is handed to the next waiter as abandoned. Waits block in the
// kernel; an idle wait costs nothing.
//
// Names are case-sensitive and may hold any character ('/', blanks, mixed case); callers that
// build a name from a port normalise the port part themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/sync/waitable.h"

namespace platform::sync {

// The system error numbers that callers test and pass on.
inline constexpr uint32_t kErrorFileNotFound = 2;  // open of a name that does not exist
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;  // the name belongs to another kind of object
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorNotOwner = 288;

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// What a create or open call gives: the object, or the error that prevented it. A create that
// found the object already there says so and leaves its state alone.
template <class T>
struct Opened {
  std::unique_ptr<T> object;
  bool already_existed = false;
  uint32_t error = 0;
  explicit operator bool() const { return object != nullptr; }
  T* operator->() const { return object.get(); }
};

namespace detail {
class ObjectFile;
}

// A named mutex owned by a thread: recursive for its owner, released by its owner only.
class Mutex final : public Waitable {
 public:
  // Creates the mutex (not owned) or opens the one of that name.
  [[nodiscard]] static Opened<Mutex> create(std::string_view name);
  // Opens an existing mutex; kErrorFileNotFound when there is none.
  [[nodiscard]] static Opened<Mutex> open(std::string_view name);
  // Closing a handle that the calling thread owns gives the ownership back first.
  ~Mutex() override;

  [[nodiscard]] WaitResult wait(uint32_t timeout_ms);
  // False (kErrorNotOwner) when the calling thread does not own the mutex.
  bool release();
  const std::string& name() const { return name_; }

 protected:
  Acquired try_acquire(WaitSlot& slot) override;
  uint32_t* arm(WaitSlot& slot, uint32_t& expected) override;
  void pass_wake() override;

 private:
  Mutex(std::unique_ptr<detail::ObjectFile> file, std::string name);
  struct Shared;
  Shared* shared() const;
  std::unique_ptr<detail::ObjectFile> file_;
  std::string name_;
};

// Holds a mutex for a scope, waiting without limit. A mutex whose holder died counts as
// obtained: the waiter owns it, and what it guards is put right by its users, who write it
// whole. A missing mutex (nullptr) is not held.
class MutexLock {
 public:
  explicit MutexLock(Mutex& m) : MutexLock(&m) {}
  explicit MutexLock(Mutex* m) : m_(m), held_(m != nullptr && m->wait(kInfinite).acquired()) {}
  ~MutexLock() {
    if (held_) m_->release();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  bool held() const { return held_; }

 private:
  Mutex* m_;
  bool held_;
};

// A manual- or auto-reset event, named (shared by all processes) or unnamed (this process).
class Event final : public Waitable {
 public:
  // An empty name makes an unnamed event. A named event that exists keeps its reset kind and state.
  [[nodiscard]] static Opened<Event> create(std::string_view name, bool manual_reset, bool initially_set);
  [[nodiscard]] static Opened<Event> open(std::string_view name);
  ~Event() override;

  void set();
  void reset();
  // Releases the threads waiting now (all of them for a manual-reset event, one for an
  // auto-reset event) and leaves the event reset; a thread that starts waiting later is not released.
  void pulse();
  [[nodiscard]] WaitResult wait(uint32_t timeout_ms);
  bool manual_reset() const;
  const std::string& name() const { return name_; }

  // The event's reset as something to wait for: ready while the event is not set, and waking
  // every wait on it when a set event is reset or pulsed, in whichever process. Waiting takes
  // nothing. A watcher of a manual-reset event (the power-fail event) waits for `cleared()` while
  // the event is set and for the event itself while it is not, and so never polls for either.
  Waitable& cleared() { return cleared_; }
  // A change of a manual-reset event from the state a watcher last read (`seen_set`): the event
  // itself when it read reset, cleared() when it read set. Ready at once when the event changed
  // since that reading, so a watcher that reads, acts and then waits on it sees every change
  // without a time-out.
  Waitable& change_from(bool seen_set) {
    if (seen_set) return cleared_;
    return *this;
  }

  // A count of the event's changes (every set, pulse and reset of a set event), for a reader
  // that must not miss a pulse: it notes the count, looks at what the event announces, then
  // waits for `changed_since(count)`, which is ready at once when a change came after the note.
  // Any number of readers in any process can watch one event so, none resetting it for another.
  class Change;
  uint32_t change_count() const;
  Change changed_since(uint32_t count);

 protected:
  void begin(WaitSlot& slot) override;
  Acquired try_acquire(WaitSlot& slot) override;
  uint32_t* arm(WaitSlot& slot, uint32_t& expected) override;

 private:
  struct Shared;
  class Cleared final : public Waitable {
   public:
    explicit Cleared(Event& event) : event_(event) {}

   protected:
    Acquired try_acquire(WaitSlot& slot) override;
    uint32_t* arm(WaitSlot& slot, uint32_t& expected) override;

   private:
    Event& event_;
  };
  Event(std::unique_ptr<detail::ObjectFile> file, std::string name);
  Event(std::unique_ptr<Shared> local);
  Shared* shared() const;
  std::unique_ptr<detail::ObjectFile> file_;  // named
  std::unique_ptr<Shared> local_;             // unnamed
  std::string name_;
  Cleared cleared_{*this};
};

// Ready once the event has changed after a noted change count (Event::changed_since).
class Event::Change final : public Waitable {
 public:
  Change(Event& event, uint32_t count) : event_(event), count_(count) {}

 protected:
  Acquired try_acquire(WaitSlot& slot) override;
  uint32_t* arm(WaitSlot& slot, uint32_t& expected) override;

 private:
  Event& event_;
  uint32_t count_;
};

// A claim on a named mutex that belongs to this object, not to the thread that took it: two
// claims of one name on one thread exclude each other, and any thread may give a claim back (a
// device object's destructor may run elsewhere). A keeper thread of the claim owns the mutex,
// so a process that dies holding a claim still abandons it to the next waiter.
class Claim {
 public:
  [[nodiscard]] static Opened<Claim> create(std::string_view name);
  ~Claim();  // gives the claim back when held
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  // Waits for the claim or for one of `also` (events only), the claim first: index 0 is the
  // claim, index i + 1 is also[i]. Taking a held claim again succeeds at once.
  [[nodiscard]] WaitResult wait(uint32_t timeout_ms, std::span<Waitable* const> also = {});
  // False when the claim is not held.
  bool release();
  bool held() const;

  struct Keeper;

 private:
  explicit Claim(std::unique_ptr<Keeper> keeper);
  std::unique_ptr<Keeper> keeper_;
};

// Waits until one of `objects` can be had, or `timeout_ms` (kInfinite: no limit) has passed on
// the process clock. When several are ready the lowest index wins; only that object is taken
// (an auto-reset event reset, a mutex owned). At most kMaxWaitObjects objects.
inline constexpr std::size_t kMaxWaitObjects = 64;
[[nodiscard]] WaitResult wait_any(std::span<Waitable* const> objects, uint32_t timeout_ms);

// Membership of a named group, held by the object: a member counts for as long as the object
// lives and its process runs, so a count never includes a process that died (a counter kept in
// shared memory would keep a crashed process's members for good).
class Presence {
 public:
  [[nodiscard]] static Opened<Presence> join(std::string_view group);
  ~Presence();  // leaves the group
  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;
  // The members alive now, in every process (0 for a group nobody joined).
  static uint32_t count(std::string_view group);

 private:
  Presence(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// A named block of memory of a fixed size, zero-filled when first created.
class SharedMemory {
 public:
  enum class View { ReadWrite, ReadOnly };
  // Creates the block or opens the one of that name (whose size then stands, and must be at least
  // `size`). `init`, when given, fills a block that this call created before anyone else sees it.
  static Opened<SharedMemory> create(std::string_view name, std::size_t size, View view = View::ReadWrite,
                                     void (*init)(std::span<std::byte>, const void*) = nullptr,
                                     const void* init_arg = nullptr);
  [[nodiscard]] static Opened<SharedMemory> open(std::string_view name, View view);
  ~SharedMemory();

  std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool read_only() const { return read_only_; }

 private:
  SharedMemory(std::unique_ptr<detail::ObjectFile> file, bool read_only);
  friend Opened<SharedMemory> open_module_section(std::string_view, std::string_view, std::span<const std::byte>);
  std::unique_ptr<detail::ObjectFile> file_;
  std::byte* data_;
  std::size_t size_;
  bool read_only_;
};

// The data section `section` of the module `module`, shared by every process that has the
// module loaded: the first one fills it with `initial`, later ones see what was written since.
// Fields that one process writes and others read without a lock must use atomic access
// (std::atomic_ref) so that no update is torn or lost.
Opened<SharedMemory> open_module_section(std::string_view module, std::string_view section,
                                         std::span<const std::byte> initial);

// Where this process keeps its named objects: a folder only this user can enter. Tests give
// each run its own folder by setting OPOS_SYNC_NAMESPACE, which child processes inherit.
std::string object_directory();

}  // namespace platform::sync
