// What a LineDisplay built on the display model does between its dispatch methods and the model:
// the display commands, their queue, the executor's step for the commands that change windows,
// and the window properties that follow the current window. The serial VFD and the remote
// keyboard's display both host the model this way:
//
//   1. a text method checks the device, then PrepareText builds its command (or refuses it);
//   2. VfdCommandQueue::Queue appends it (State busy) and the host wakes its executor thread;
//   3. the executor's RunBatch carries the commands out in order: ExecuteWindowCommand for text,
//      clearing and scrolling, the host's own step for the rest (descriptors, its DirectIO);
//   4. once the queue is empty State is idle again, and the waits (property reads, window
//      methods) go on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "so/common/vfd_display/vfd_display.h"

namespace opos::common {

// One display command on its way from the method that queued it to the executor.
struct VfdCommand {
  enum Type : int32_t {
    kDisplayText = 1,
    kDisplayTextAt = 2,
    kClearText = 3,
    kScrollText = 4,
    kSetDescriptor = 5,
    kClearDescriptors = 6,
    kDirectIO = 11,  // the serial VFD's: sub-command 1 download, 2 answering mode on, 3 off
    kDescriptorRefresh = 12,
  };
  int32_t type = 0;
  std::string data;  // text bytes or the download
  uint16_t tag = 0;
  int32_t attribute = 0;
  int32_t row = 0, column = 0;
  int32_t sub_command = 0;
  int32_t direction = 0, units = 0;
  int32_t descriptor = 0;
  uint64_t pauses = 0;  // text: the display model's PauseEpoch when the command was made
};

// The queue: appended at the tail, carried out from the head; the executor holds the lock while
// it works through a batch. `state` is the device's State, busy while commands wait.
class VfdCommandQueue {
 public:
  explicit VfdCommandQueue(std::atomic<int32_t>& state) : state_(state) {}

  // 0, or 111 without memory.
  int32_t Queue(VfdCommand command);
  // Every command dropped; State idle.
  void Flush();
  // Returns once the commands queued before are done (or, as `how` allows, only a text that
  // pauses between its characters is left).
  void Wait(VfdDisplayHost::Wait how, const VfdDisplay& display);
  // The waiters look again (the executor began to pause, say).
  void Changed();
  // The executor's batch: each command in turn, until the queue is empty.
  void RunBatch(const std::function<void(VfdCommand&)>& execute);
  // `run` alone, ahead of what is queued (which is dropped), with the executor kept off.
  void RunAlone(const std::function<void()>& run);

 private:
  std::atomic<int32_t>& state_;
  std::mutex lock_;
  std::deque<VfdCommand> commands_;
  // The commands not yet done, for the waits that must not take the lock: a window switch waits
  // while the executor holds it for a whole batch.
  std::atomic<std::size_t> queued_{0};
  std::mutex wait_lock_;
  std::condition_variable changed_;
};

// DisplayText's (kDisplayText) or DisplayTextAt's (kDisplayTextAt) command for `bytes`, once the
// display model took its arguments: 0, or the model's code (106).
int32_t PrepareTextCommand(const VfdDisplay& display, int32_t type, std::string_view bytes, int32_t attribute,
                           int32_t row, int32_t column, uint32_t map_from_code_page, VfdCommand& out);
// ScrollText's command: 0, or 106.
int32_t PrepareScrollCommand(const VfdDisplay& display, int32_t direction, int32_t units, VfdCommand& out);
// The executor's step for text, clearing and scrolling; false for another command.
bool ExecuteWindowCommand(VfdDisplay& display, const VfdCommand& command);

// The window properties that follow the current window: their values, and their setters'
// result codes; nullopt for another index.
std::optional<int32_t> WindowPropertyNumber(const VfdDisplay& display, int32_t index);
std::optional<int32_t> SetWindowPropertyNumber(VfdDisplay& display, int32_t index, int32_t value);

}  // namespace opos::common
