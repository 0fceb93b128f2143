// Arrival and removal of virtual ports, told to every process of the sync name space.
//
// A device end (vport_device.h) announces its port when it is created or plugged in again and
// when it is unplugged or goes. Whoever wants to hear of it (the Plug-and-Play watcher of
// platform/pnp) opens a VportWatch: a datagram socket of its own in the name space's vport
// folder, whose descriptor it adds to its blocking wait. Announcing sends one datagram to every
// watch socket there; a socket nobody reads any more (its process died) is removed on the way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::serial {

struct VportNotice {
  std::string name;  // the virtual port's name, without "vport:"
  bool present = false;
  bool operator==(const VportNotice&) const = default;
};

// Tells every watch of the name space that `name` came (present) or went.
void announce_vport(std::string_view name, bool present);

class VportWatch {
 public:
  // A watch that hears every announcement made from now on; nullptr with `error` set when its
  // socket cannot be made.
  static std::unique_ptr<VportWatch> open(uint32_t& error);
  ~VportWatch();
  VportWatch(const VportWatch&) = delete;
  VportWatch& operator=(const VportWatch&) = delete;

  // Readable while notices wait: for the owner's poll.
  int fd() const { return fd_; }
  // The notices that wait, in the order they were announced; never blocks.
  std::vector<VportNotice> take();

 private:
  VportWatch(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace platform::serial
