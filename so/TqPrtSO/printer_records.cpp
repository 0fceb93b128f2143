#include "so/TqPrtSO/printer_records.h"

namespace opos::tqprtso {

uint32_t WaitBit(CommandKind kind) {
  switch (kind) {
    case CommandKind::Sync:
      return kWaitSync;
    case CommandKind::Immediate:
      return kWaitImmediate;
    case CommandKind::Config:
      return kWaitConfig;
    case CommandKind::Recovery:
      return kWaitRecovery;
    case CommandKind::Poll:
      return kWaitPoll;
    case CommandKind::Async:
    case CommandKind::Transaction:
      return 0;
  }
  return 0;
}

uint32_t CommandQueue::Flush() {
  std::lock_guard lk(Lock);
  uint32_t waiting = 0;
  for (const auto& r : Records)
    if (r->Last) waiting |= WaitBit(r->Kind);
  Records.clear();
  return waiting;
}

std::size_t CommandQueue::Count() {
  std::lock_guard lk(Lock);
  return Records.size();
}

}  // namespace opos::tqprtso
