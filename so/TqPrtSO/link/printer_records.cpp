#include "so/TqPrtSO/link/printer_records.h"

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

uint32_t WaitBits(const JobRefs& jobs) {
  uint32_t bits = 0;
  for (const JobRef& j : jobs) bits |= WaitBit(j.Kind);
  return bits;
}

JobRefs CommandQueue::Flush() {
  std::lock_guard lk(Lock);
  JobRefs dropped;
  for (const auto& r : Records)
    if (r->Last && WaitBit(r->Kind) != 0) dropped.push_back({r->Kind, r->Job});
  Records.clear();
  return dropped;
}

std::size_t CommandQueue::Count() {
  std::lock_guard lk(Lock);
  return Records.size();
}

}  // namespace opos::tqprtso
