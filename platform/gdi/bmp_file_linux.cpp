#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/gdi/bmp_reader.h"

namespace platform::gdi {

BmpFile read_bmp_file(const std::string& path) {
  // O_NONBLOCK: a FIFO or a device named as the file must not hold the caller in open(); only a
  // regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {BmpResult::kCannotOpen, std::nullopt};
  std::unique_ptr<FILE, int (*)(FILE*)> file(::fdopen(fd, "rb"), &std::fclose);
  if (!file) {
    ::close(fd);
    return {BmpResult::kCannotOpen, std::nullopt};
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {BmpResult::kCannotOpen, std::nullopt};

  std::vector<uint8_t> data;
  try {
    data.resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    return {BmpResult::kNoMemory, std::nullopt};
  } catch (const std::length_error&) {
    return {BmpResult::kNoMemory, std::nullopt};
  }
  if (std::fread(data.data(), 1, data.size(), file.get()) != data.size()) return {BmpResult::kShortRead, std::nullopt};
  return read_bmp(data);
}

}  // namespace platform::gdi
