// The thermal printer's own maintenance counters, mirrored in counters 15 to 19 of the device's
// counter block (paper feed mechanism, receipt head lines, journal head lines, receipt cuts,
// power-on time). They are read at the first enabling that gets an answer and at Release; what
// the application changes through the counter commands is written back to the printer, and the
// counter block's device word keeps the set of changed counters until that has succeeded.
#include <algorithm>

#include "opos/pos_printer.h"
#include "platform/clock/clock.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

namespace {

constexpr uint8_t kRequestCounters = 0x01;
constexpr uint8_t kWriteCounters = 0x40;
constexpr int32_t kFirstHwCounter = kHWPaperFeedMechanismCount;
constexpr uint32_t kMaxHwValue = 0xFFFFFF;  // three bytes on the wire
constexpr uint32_t kReadPauseMs = 55;

}  // namespace

int32_t CPOSPrinter::ReceiveHwCounters(uint8_t status) {
  const std::size_t need = ((status & 0x01) ? 15u : 0u) + ((status & 0x02) ? 16u : 0u);
  if (need == 0) return kSuccess;
  std::vector<uint8_t> bytes(need);
  int32_t rc = kFailure;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The bytes behind the header may still be on their way.
    if (attempt > 0) platform::clock::sleep_ms(kReadPauseMs);
    rc = ReadPortBytes(bytes.data(), need);
    if (rc == kSuccess || rc == kNoHardware) break;
  }
  if (rc != kSuccess) return rc;
  std::size_t at = 0;
  if (status & 0x01) {
    for (std::size_t i = 0; i < 5; ++i)
      hw_counter_values_[i] = (uint32_t{bytes[3 * i]} << 16) | (uint32_t{bytes[3 * i + 1]} << 8) | bytes[3 * i + 2];
    if (!settings_.Journal.Present) hw_counter_values_[2] = 0;
    at = 15;
  }
  if (status & 0x02) {
    std::lock_guard lk(hw_text_lock_);
    hw_counter_text_.assign(reinterpret_cast<const char*>(bytes.data() + at), 16);
  }
  return kSuccess;
}

std::string CPOSPrinter::HwCounterText() const {
  std::lock_guard lk(hw_text_lock_);
  return hw_counter_text_;
}

int32_t CPOSPrinter::ReadHwCounters() {
  if (!claimed_) return kNotClaimed;
  const int32_t rc = SendCommandParam(0, cmd::kCounters, CommandKind::Sync, kRequestCounters);
  if (rc == kSuccess)
    for (int32_t i = 0; i < 5; ++i)
      (void)ras_.SetCounter(kFirstHwCounter + i, static_cast<int32_t>(hw_counter_values_[static_cast<std::size_t>(i)]));
  return rc;
}

int32_t CPOSPrinter::ProbeHwCounters(int32_t result) {
  if (result != kSuccess || hw_counters_probed_ || settings_.PrinterModel != kModelThermal) return result;
  suppress_error_log_ = true;
  const int32_t rc = ReadHwCounters();
  suppress_error_log_ = false;
  if (rc == kSuccess) {
    hw_counters_probed_ = true;
    hw_counters_supported_ = true;
    return WritePendingHwCounters(kSuccess);
  }
  // Busy, silent, unclaimed or without power: the next enabling asks again.
  if (rc == kBusy || rc == kTimeout || rc == kNotClaimed || rc == kNoHardware) return rc;
  if (rc == kFailure && result_code_extended_ == ptr::kExtDiscarded) return rc;
  // The printer has no counters of its own; it works all the same.
  hw_counters_probed_ = true;
  hw_counters_supported_ = false;
  ras_.SetDeviceWord(0);
  result_code_extended_ = 0;
  for (int32_t i = 0; i < 5; ++i) (void)ras_.SetCounter(kFirstHwCounter + i, 0);
  return kSuccess;
}

int32_t CPOSPrinter::SnapshotHwCounters() {
  const int32_t rc = ReadHwCounters();
  for (std::size_t i = 0; i < 5; ++i)
    hw_counter_snapshot_[i] = rc == kSuccess
                                  ? hw_counter_values_[i]
                                  : static_cast<uint32_t>(ras_.GetCounter(kFirstHwCounter + static_cast<int32_t>(i)));
  if (rc != kSuccess && !settings_.Journal.Present) hw_counter_snapshot_[2] = 0;
  return rc;
}

int32_t CPOSPrinter::SyncHwCountersAfterChange(int32_t result) {
  if (result != kSuccess || settings_.PrinterModel != kModelThermal) return result;
  std::array<uint32_t, 5> values{};
  for (std::size_t i = 0; i < 5; ++i) {
    const int32_t counter = kFirstHwCounter + static_cast<int32_t>(i);
    values[i] = static_cast<uint32_t>(ras_.GetCounter(counter));
    uint32_t kept = values[i];
    if (i == 2 && !settings_.Journal.Present) kept = 0;
    kept = std::min(kept, kMaxHwValue);
    if (kept != values[i]) {
      values[i] = kept;
      (void)ras_.SetCounter(counter, static_cast<int32_t>(kept));
    }
  }
  uint32_t changed = static_cast<uint32_t>(ras_.GetDeviceWord());
  for (std::size_t i = 0; i < 4; ++i) {
    if (values[i] != hw_counter_snapshot_[i]) changed |= 1u << i;
    hw_counter_pending_[i] = values[i];
  }
  ras_.SetDeviceWord(static_cast<int32_t>(changed));
  // The power-on time is the printer's own.
  if (!hw_counters_probed_ || hw_counters_supported_) {
    values[4] = hw_counter_snapshot_[4];
    (void)ras_.SetCounter(kHWTotalPowerONTime, static_cast<int32_t>(values[4]));
  }
  if (changed != 0 && claimed_ && hw_counters_supported_) return WriteHwCounters(values);
  return kSuccess;
}

int32_t CPOSPrinter::WritePendingHwCounters(int32_t result) {
  if (result != kSuccess || !claimed_ || !hw_counters_supported_ || settings_.PrinterModel != kModelThermal)
    return result;
  const uint32_t word = static_cast<uint32_t>(ras_.GetDeviceWord());
  if (word == 0) return result;
  std::array<uint32_t, 5> values{};
  for (std::size_t i = 0; i < 5; ++i)
    values[i] = static_cast<uint32_t>(ras_.GetCounter(kFirstHwCounter + static_cast<int32_t>(i)));
  for (std::size_t i = 0; i < 4; ++i)
    if (word & (1u << i)) values[i] = hw_counter_pending_[i];
  return WriteHwCounters(values);
}

int32_t CPOSPrinter::WriteHwCounters(const std::array<uint32_t, 5>& values) {
  const bool journal = settings_.Journal.Present;
  uint32_t cleared = 0;
  std::array<uint8_t, 12> block{};
  for (std::size_t i = 0; i < 4; ++i) {
    uint32_t v = std::min(values[i], kMaxHwValue);
    if (i == 2 && !journal) {
      v = 0;
    } else if (v == 0) {
      // The printer takes no zero in the block: the clear command sets it.
      v = 1;
      cleared |= 1u << i;
    }
    block[3 * i] = static_cast<uint8_t>(v >> 16);
    block[3 * i + 1] = static_cast<uint8_t>(v >> 8);
    block[3 * i + 2] = static_cast<uint8_t>(v);
  }
  const uint32_t all = journal ? 0x0F : 0x0B;
  int32_t rc = kSuccess;
  if (cleared != all) rc = SendHwCounterBlock(block);
  if (rc == kSuccess && cleared != 0)
    rc = SendCommandParam(0, cmd::kCounters, CommandKind::Sync, static_cast<uint8_t>(cleared * 4));
  if (rc == kSuccess) ras_.SetDeviceWord(0);
  return rc;
}

int32_t CPOSPrinter::SendHwCounterBlock(const std::array<uint8_t, 12>& block) {
  std::unique_lock held(KindMutex(CommandKind::Sync), std::try_to_lock);
  if (!held) return kBusy;
  SetState(kStateBusy);
  auto record = std::make_unique<CCommandRec>();
  record->Station = 0;
  // N 16, the number, the command, the write mark, twelve counter bytes, the check byte.
  record->Buffer.assign(17, 0);
  record->Buffer[0] = 16;
  record->Buffer[2] = cmd::kCounters;
  record->Buffer[3] = kWriteCounters;
  std::copy(block.begin(), block.end(), record->Buffer.begin() + 4);
  record->Length = 17;
  record->Kind = CommandKind::Sync;
  record->Last = true;
  const uint64_t job = BeginJob(CommandKind::Sync);
  record->Job = job;
  int32_t rc = kSuccess;
  {
    std::lock_guard lk(SendQueue.Lock);
    rc = QueueCommand(std::move(record));
  }
  return WaitForCompletion(false, rc, CommandKind::Sync, job, settings_.CommandTimeout);
}

}  // namespace opos::tqprtso
