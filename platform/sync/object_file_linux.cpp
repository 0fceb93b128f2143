#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/sync/object_file.h"
#include "platform/sync/sync.h"

namespace platform::sync {

namespace {

std::string sanitized(std::string_view s) {
  std::string out;
  for (char c : s) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out += plain ? c : '_';
  }
  return out;
}

std::string compute_directory() {
  const char* base = std::getenv("OPOS_SYNC_DIR");
  std::string dir = base && *base ? base : "/dev/shm";
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) dir = "/tmp";
  dir += "/opos-sync-" + std::to_string(geteuid());
  if (const char* ns = std::getenv("OPOS_SYNC_NAMESPACE"); ns && *ns) dir += "-" + sanitized(ns);
  return dir;
}

}  // namespace

std::string object_directory() {
  // Never destroyed: detached threads (the keyboard service's) still ask for it while the
  // process's statics are being torn down at exit.
  static const std::string* const dir = new std::string(compute_directory());
  return *dir;
}

namespace detail {

namespace {

constexpr uint32_t kMagic = 0x5953504Fu;  // "OPSY"
constexpr std::size_t kHeaderSize = 1024;
constexpr std::size_t kMaxName = kHeaderSize - 32;

struct Header {
  uint32_t magic;
  uint32_t kind;
  uint64_t payload_size;
  uint32_t name_length;
  char name[kMaxName];
};
static_assert(sizeof(Header) <= kHeaderSize);

// Serialises create, open and close of every named object: across processes by a lock on a
// file, across this process's threads by a mutex (a file lock belongs to the process, not to a thread).
class DirectoryLock {
 public:
  DirectoryLock() : guard_(mutex()) {
    fd_ = lock_fd();
    if (fd_ >= 0)
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~DirectoryLock() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static int lock_fd() {
    static const int fd = [] {
      const std::string dir = object_directory();
      if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -1;
      struct stat st {};
      // The folder must be ours alone: never follow a link or share a folder another user made.
      if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return -1;
      return ::open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }();
    return fd;
  }
  std::lock_guard<std::mutex> guard_;
  int fd_;
};

uint64_t fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// A file name that stands for exactly one object name: plain characters as they are, every other
// byte as %XX (so case and every character survive), long names shortened with a hash (the full
// name in the header then tells two names apart).
std::string file_name(Kind kind, std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string enc = kind == Kind::ModuleSection ? "m_" : kind == Kind::Presence ? "p_" : "o_";
  for (unsigned char c : name) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (plain) {
      enc += static_cast<char>(c);
    } else {
      enc += '%';
      enc += kHex[c >> 4];
      enc += kHex[c & 15];
    }
  }
  if (enc.size() > 200) {
    const uint64_t h = fnv1a(name);
    enc.resize(150);
    enc += '~';
    for (int i = 60; i >= 0; i -= 4) enc += kHex[(h >> i) & 15];
  }
  return enc;
}

}  // namespace

OpenResult ObjectFile::open(Kind kind, std::string_view name, bool create, std::size_t payload_size, bool read_only,
                            Init init, const void* init_arg) {
  OpenResult r;
  if (name.empty() || name.size() > kMaxName) {
    r.error = kErrorInvalidParameter;
    return r;
  }
  DirectoryLock dir_lock;
  if (!dir_lock.ok()) {
    r.error = kErrorAccessDenied;
    return r;
  }
  const std::string path = object_directory() + "/" + file_name(kind, name);
  const int fd = ::open(path.c_str(), O_RDWR | (create ? O_CREAT : 0) | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    r.error = errno == ENOENT ? kErrorFileNotFound : kErrorAccessDenied;
    return r;
  }
  auto fail = [&](uint32_t error) {
    ::close(fd);
    r.error = error;
    return std::move(r);
  };
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return fail(kErrorAccessDenied);

  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds the object: it does not exist (a file left by a dead process is stale).
    if (!create) {
      unlink(path.c_str());
      return fail(kErrorFileNotFound);
    }
    const std::size_t map_size = kHeaderSize + payload_size;
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(map_size)) != 0) return fail(kErrorNotEnoughMemory);
    void* map = mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return fail(kErrorNotEnoughMemory);
    auto* header = static_cast<Header*>(map);
    header->kind = static_cast<uint32_t>(kind);
    header->payload_size = payload_size;
    header->name_length = static_cast<uint32_t>(name.size());
    std::memcpy(header->name, name.data(), name.size());
    auto* payload = static_cast<std::byte*>(map) + kHeaderSize;
    if (init) init(payload, payload_size, init_arg);
    header->magic = kMagic;
    if (read_only) mprotect(map, map_size, PROT_READ);
    flock(fd, LOCK_SH);
    r.file.reset(new ObjectFile(fd, map, map_size, payload, payload_size));
    r.file->path_ = path;
    return r;
  }

  flock(fd, LOCK_SH);
  Header header{};
  if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) || header.magic != kMagic)
    return fail(kErrorInvalidHandle);
  const auto found = static_cast<Kind>(header.kind);
  // Mutexes, events and memory blocks share one name space, as the system's kernel objects do.
  if (found != kind || std::string_view(header.name, header.name_length) != name) return fail(kErrorInvalidHandle);
  if (header.payload_size < payload_size) return fail(kErrorInvalidParameter);
  const std::size_t map_size = kHeaderSize + header.payload_size;
  void* map = mmap(nullptr, map_size, read_only ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return fail(kErrorNotEnoughMemory);
  r.file.reset(new ObjectFile(fd, map, map_size, static_cast<std::byte*>(map) + kHeaderSize, header.payload_size));
  r.file->path_ = path;
  r.existed = true;
  return r;
}

ObjectFile::ObjectFile(int fd, void* map, std::size_t map_size, std::byte* payload, std::size_t payload_size)
    : fd_(fd), map_(map), map_size_(map_size), payload_(payload), payload_size_(payload_size) {}

ObjectFile::~ObjectFile() {
  if (leaked_) return;
  DirectoryLock dir_lock;
  munmap(map_, map_size_);
  // The last holder removes the file, so that the folder holds only live objects.
  if (dir_lock.ok() && flock(fd_, LOCK_EX | LOCK_NB) == 0) unlink(path_.c_str());
  ::close(fd_);
}

void ObjectFile::leak() { leaked_ = true; }

}  // namespace detail

// ---- Presence: one file per member, locked by its member for the member's life ----

namespace {

// Member files are "<group's file name>#<pid>.<n>": '#' never appears in an encoded name.
std::string presence_prefix(std::string_view group) { return detail::file_name(detail::Kind::Presence, group) + "#"; }

}  // namespace

Opened<Presence> Presence::join(std::string_view group) {
  Opened<Presence> r;
  if (group.empty() || group.size() > 512) {
    r.error = kErrorInvalidParameter;
    return r;
  }
  static std::atomic<uint64_t> next{0};
  detail::DirectoryLock dir_lock;
  if (!dir_lock.ok()) {
    r.error = kErrorAccessDenied;
    return r;
  }
  // Created and locked under the directory lock, so that a count never sees it unlocked.
  const std::string path =
      object_directory() + "/" + presence_prefix(group) + std::to_string(getpid()) + "." + std::to_string(++next);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    r.error = kErrorAccessDenied;
    return r;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    unlink(path.c_str());
    r.error = kErrorAccessDenied;
    return r;
  }
  r.object.reset(new Presence(fd, path));
  return r;
}

Presence::~Presence() {
  detail::DirectoryLock dir_lock;
  unlink(path_.c_str());
  ::close(fd_);
}

uint32_t Presence::count(std::string_view group) {
  detail::DirectoryLock dir_lock;
  if (!dir_lock.ok()) return 0;
  const std::string dir = object_directory();
  const std::string prefix = presence_prefix(group);
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  uint32_t live = 0;
  while (dirent* e = readdir(d)) {
    const std::string_view name(e->d_name);
    if (name.substr(0, prefix.size()) != prefix) continue;
    const std::string path = dir + "/" + std::string(name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // A member holds its file locked; a file nobody holds was left by a process that died.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlink(path.c_str());
    } else {
      ++live;
    }
    ::close(fd);
  }
  closedir(d);
  return live;
}

}  // namespace platform::sync
