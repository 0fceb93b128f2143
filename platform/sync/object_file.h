// Private to the sync service: one named object as a file in the object directory, mapped into
// the process. Every handle holds a shared lock on its file; the kernel drops it when the process
// dies, so a file that nobody holds is a dead object and the next create starts it afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform::sync::detail {

enum class Kind : uint32_t { Mutex = 1, Event = 2, Memory = 3, ModuleSection = 4, Presence = 5 };

struct OpenResult;

class ObjectFile {
 public:
  // Creates (when `create`) or opens the object. `payload_size` is the size a new object gets;
  // `init` fills a new object's payload while no other process can see it.
  using Init = void (*)(std::byte* payload, std::size_t size, const void* arg);
  static OpenResult open(Kind kind, std::string_view name, bool create, std::size_t payload_size, bool read_only,
                         Init init, const void* init_arg);
  ~ObjectFile();
  ObjectFile(const ObjectFile&) = delete;
  ObjectFile& operator=(const ObjectFile&) = delete;

  std::byte* payload() const { return payload_; }
  std::size_t payload_size() const { return payload_size_; }
  // Keeps the mapping and the lock for the life of the process (a mutex that another thread of
  // this process still owns must not be unmapped under the kernel's robust-lock list).
  void leak();

 private:
  ObjectFile(int fd, void* map, std::size_t map_size, std::byte* payload, std::size_t payload_size);
  int fd_;
  void* map_;
  std::size_t map_size_;
  std::byte* payload_;
  std::size_t payload_size_;
  bool leaked_ = false;
  std::string path_;
};

struct OpenResult {
  std::unique_ptr<ObjectFile> file;
  bool existed = false;
  uint32_t error = 0;
};

}  // namespace platform::sync::detail
