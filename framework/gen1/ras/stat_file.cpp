#include "framework/gen1/ras/stat_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "opos/opos.h"

namespace opos::gen1::stat_file {

namespace {

// A counter text holds at most 32 rows of 40 bytes; a file far beyond that is not one, and
// reading it whole must not exhaust memory.
constexpr off_t kMaxFileSize = 1 << 20;

// Missing file or folder, a path that cannot name a file, a failing device: 109; the rest
// (access, sharing, space, a folder where a file should be) 111.
int32_t ClassOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
    case EIO:
    case ENXIO:
    case ENODEV:
      return kNoExist;
    default:
      return kFailure;
  }
}

// A zero byte would cut the name short and name another file.
bool Usable(const std::string& path) { return path.find('\0') == std::string::npos; }

// Opening a FIFO or a device must not block the caller, hence O_NONBLOCK.
int OpenFile(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and says whether the system accepted the last writes.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 || errno == EINTR;
  }

 private:
  int fd_;
};

// Readers share the file and keep writers out; a writer keeps everyone out. A conflict is a
// sharing violation, answered at once rather than waited for.
bool Lock(int fd, int how) {
  int rc;
  do {
    rc = flock(fd, how | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

int32_t Check(const std::string& path) {
  if (!Usable(path)) return kNoExist;
  const int fd = OpenFile(path, O_RDONLY);
  if (fd >= 0) {
    Fd file(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0) return kFailure;
    // A folder is no file to keep counters in.
    return S_ISDIR(st.st_mode) ? kFailure : 0;
  }
  if (errno != ENOENT) return ClassOf(errno);
  const int created = OpenFile(path, O_RDWR | O_CREAT | O_EXCL);
  if (created < 0) {
    // Someone made it in the meantime: it exists, which is all the test asks.
    if (errno == EEXIST) return 0;
    return ClassOf(errno);
  }
  ::close(created);
  ::unlink(path.c_str());
  return 0;
}

int32_t Read(const std::string& path, std::string& text) {
  text.clear();
  if (!Usable(path)) return kNoExist;
  const int fd = OpenFile(path, O_RDONLY);
  if (fd < 0) return ClassOf(errno);
  Fd file(fd);
  if (!Lock(fd, LOCK_SH)) return kFailure;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return kFailure;
  if (st.st_size == 0) return kIllegal;
  if (st.st_size > kMaxFileSize) return kFailure;
  std::string content(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::read(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kFailure;  // an error, or the file ended before its length
    done += static_cast<std::size_t>(n);
  }
  text = std::move(content);
  return 0;
}

int32_t Write(const std::string& path, std::string_view text) {
  if (!Usable(path)) return kNoExist;
  // Not truncated at open: that would destroy the content under a reader's lock.
  const int fd = OpenFile(path, O_WRONLY | O_CREAT);
  if (fd < 0) return ClassOf(errno);
  Fd file(fd);
  if (!Lock(fd, LOCK_EX)) return kFailure;
  struct stat st {};
  if (fstat(fd, &st) != 0) return kFailure;
  if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) return kFailure;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kFailure;
    done += static_cast<std::size_t>(n);
  }
  return file.Close() ? 0 : kFailure;
}

}  // namespace opos::gen1::stat_file
