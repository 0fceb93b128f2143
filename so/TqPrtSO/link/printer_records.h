// The printer's records: its event records on their way to the Control Object, and its command
// records on their way to the printer.
//
// A command record carries one frame (or one unframed raster block) and says whose work it is:
// the OPOS station, the OutputID of an asynchronous job (0 for synchronous work), the kind of its
// waiter, whether it is its job's last record, and the hold flags of the retry queue. The three
// command queues hold the records waiting to be written, those written and not yet answered, and
// those held back (an unfinished transaction, or asynchronous output behind an error that the
// application has not answered yet); when more than one queue is locked they are locked in that
// order: send, answer, retry.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/gen1/core/event_rec.h"

namespace opos::tqprtso {

// --- Event records.

// Type 4: Value is the OutputID of the completed job.
struct COutputCompleteEventRec : gen1::CEventRec {};

// Type 3: an output error; Value is the result code. The device copies the error's level,
// station and text into its properties as the event goes out.
struct CPrinterErrorRec : gen1::CErrorEventRec {
  int32_t ErrorLevel = 0;
  int32_t ErrorStation = 0;
  std::optional<std::string> ErrorString;
};

// --- Command records.

// Who waits for a record, as the byte the record stores.
enum class CommandKind : char {
  Async = 'A',        // asynchronous output: its completion queues an OutputComplete event
  Transaction = 'T',  // asynchronous transaction output
  Sync = 'S',         // a synchronous method
  Immediate = 'I',    // PrintImmediate
  Config = 'P',       // property and configuration commands
  Recovery = 'R',     // resynchronisation
  Poll = 'N',         // the status monitor's poll
};

// Asynchronous output (A, T): no caller waits; completions and failures become events.
inline bool IsAsync(CommandKind kind) { return kind == CommandKind::Async || kind == CommandKind::Transaction; }

// The command bytes that the link and its senders name.
namespace cmd {
inline constexpr uint8_t kFeedReceipt = 0xA1;
inline constexpr uint8_t kStationMode = 0xA4;  // with a byte: a station's font, quality and spacing
inline constexpr uint8_t kPrintMode = 0xA6;    // with a byte: PrintModeByte
inline constexpr uint8_t kCharacterSet = 0xA7;
inline constexpr uint8_t kSlipClose = 0xC4;
inline constexpr uint8_t kStripImage = 0xD0;
inline constexpr uint8_t kLinkReset = 0xE1;
inline constexpr uint8_t kSelfCheck = 0xE2;
inline constexpr uint8_t kStatusRequest = 0xE4;
inline constexpr uint8_t kCounters = 0xE8;
}  // namespace cmd

// WaitingKinds: the kinds whose last record has been written and whose caller waits.
inline constexpr uint32_t kWaitSync = 1;
inline constexpr uint32_t kWaitImmediate = 2;
inline constexpr uint32_t kWaitConfig = 4;
inline constexpr uint32_t kWaitRecovery = 8;
inline constexpr uint32_t kWaitPoll = 16;
inline constexpr uint32_t kWaitWindowDeadline = 0x08000000;
// The bit of a waiting kind; 0 for the asynchronous kinds.
uint32_t WaitBit(CommandKind kind);

// Flag bits of a record.
inline constexpr uint32_t kKeepAfterAnswer = 0x80000000u;     // stays in the retry queue once answered
inline constexpr uint32_t kFlushRetryOnAnswer = 0x40000000u;  // its answer empties the retry queue

struct CCommandRec {
  int32_t Station = 0;          // OPOS station of the work
  std::vector<uint8_t> Buffer;  // the frame, or an unframed block (first byte 0)
  int32_t Length = 0;           // bytes to write; 0 marks a completion that is never written
  int32_t OutputId = 0;         // of an asynchronous job; 0 for synchronous work
  CommandKind Kind = CommandKind::Sync;
  bool Last = false;  // the last record of its job: only it completes the job
  uint32_t Flags = 0;
  // The waited-for job the record belongs to (0 for the asynchronous kinds): a completion reaches
  // only the caller of that job, never a later caller of the same kind.
  uint64_t Job = 0;
  // Its place in the order in which the work was queued (stamped when it is first queued): held
  // records are kept in this order, whenever each was found to need writing again.
  uint64_t Order = 0;
  // Asynchronous work written before an earlier asynchronous failure and not answered then: its
  // answer decides whether it is complete or held with the failed job, without an event of its own.
  bool Settling = false;

  bool IsFrame() const { return !Buffer.empty() && Buffer[0] != 0; }
  // The command byte of a frame; 0 for an unframed block.
  uint8_t Command() const { return IsFrame() && Buffer.size() > 2 ? Buffer[2] : 0; }
};

// A waited-for job whose last record left the queues: its kind and number.
struct JobRef {
  CommandKind Kind = CommandKind::Sync;
  uint64_t Job = 0;
};
using JobRefs = std::vector<JobRef>;
// The wait bits of the kinds among `jobs`.
uint32_t WaitBits(const JobRefs& jobs);

// One of the three command queues with its lock.
struct CommandQueue {
  std::recursive_mutex Lock;
  std::deque<std::unique_ptr<CCommandRec>> Records;

  // Deletes every record; the waited-for jobs whose last record was among them.
  JobRefs Flush();
  std::size_t Count();
};

}  // namespace opos::tqprtso
