// The MSR's card reads from the Port Object's record to the application's event.
//
// Input thread (TakePOData -> RecordStep, then QueueInput once AutoDisable had its turn): the
// message is cut into its track blocks, the blocks of tracks that were not asked for are dropped,
// and what is left becomes one record: a data record when every track was read, an error record
// (logged, and announced in front of the reads still waiting when it is queued) when one was not.
// Data records count in DataCount, and so do error records that carry a track while SentinelMode
// is on.
//
// Delivery thread (DeliverRecord): the data and error steps of the card rules shared with the
// keyboard wedge's MSR (CMsrCard, msr_card.h): the data step sets the track properties from the
// record and, with ParseDecodeData, the card fields, and delivers the data event; a read that has
// lost all its tracks meanwhile (TracksToRead changed) is not delivered. The error step reports
// the card as a whole (ErrorReportingType card: 111) or track by track (the good tracks in the
// track properties), delivers the error event, and recovers by the locus and the application's
// answer.
#include "opos/msr.h"
#include "opos/opos.h"
#include "platform/eventlog/eventlog.h"
#include "so/TqRKbdSO/messages.h"
#include "so/TqRKbdSO/msr.h"

namespace opos::tqrkbdso {

namespace g1 = opos::gen1;

CRKbdInputDevice::TakenInput CMSR::TakePOData(const g1::CPODataEventRec& record) {
  // The tracks lie between the 5-byte header and the trailer.
  const std::string_view message = record.PortBytes;
  const std::string_view content = message.size() >= 6 ? message.substr(5, message.size() - 6) : std::string_view();
  TakenInput taken;
  std::unique_ptr<common::CMsrEventRec> card;
  taken.Counted = RecordStep(content, card) == kSuccess;
  if (card) taken.Records.push_back(std::move(card));
  return taken;
}

int32_t CMSR::RecordStep(std::string_view content, std::unique_ptr<common::CMsrEventRec>& card) {
  ras_.IncCounter(0);
  if (!device_enabled_) return kDisabled;
  const std::vector<TrackBlock> blocks = SplitTrackBlocks(content);
  // Ids and lengths only: card data never goes into the trace.
  int32_t lengths[3] = {};
  for (std::size_t i = 0; i < blocks.size(); ++i)
    lengths[i] = (blocks[i].Id << 8) | static_cast<int32_t>(blocks[i].Data.size());
  trace_.TraceLong(trace_ids_[0], "ILen", static_cast<int>(blocks.size()), lengths[0], lengths[1], lengths[2]);

  const int32_t tracks = card_.TracksToRead();
  std::vector<TrackBlock> kept;
  for (const TrackBlock& b : blocks)
    if (const auto slot = SlotOf(b.Id); slot && (tracks & slot->Bit) != 0) kept.push_back(b);
  if (kept.empty()) {
    ReportReadError(common::kNoTrackRead);
    return kFailure;
  }

  int32_t codes[3] = {};
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const TrackBlock& b = kept[i];
    if (!b.Data.empty()) continue;
    if (version_behavior_ < 1003) {
      codes[i] = kFailure;  // an empty track counts as an error
      continue;
    }
    switch (b.Status) {
      case 1:
        codes[i] = 0;  // an empty track
        break;
      case 2:
        codes[i] = kExtendedMsrLrc;
        break;
      case 3:
        codes[i] = kExtendedMsrParity;
        break;
      case 4:
        codes[i] = kExtendedMsrEnd;
        break;
      default:
        codes[i] = b.Status;  // the Port Object's own code
        break;
    }
  }
  trace_.TraceLong(trace_ids_[0], "IErr", 3, codes[0], codes[1], codes[2]);

  auto record = std::make_unique<common::CMsrEventRec>();
  record->ResultCode = kExtended;
  record->ErrorLocus = kLocusInput;
  record->ErrorResponse = kResponseClear;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const TrackSlot slot = *SlotOf(kept[i].Id);
    if (codes[i] == 0) {
      std::string& text = record->Tracks[static_cast<std::size_t>(slot.Slot - 1)];
      text = FrameTrack(slot.Slot, kept[i].Data);
      record->Value =
          common::OrTrackByte(record->Value, slot.Slot, static_cast<int32_t>(std::min<std::size_t>(text.size(), 0xFF)));
    } else {
      record->ResultCodeExtended =
          common::OrTrackByte(record->ResultCodeExtended, slot.Slot, version_behavior_ < 1003 ? kFailure : codes[i]);
      ras_.IncCounter(slot.Counter);
    }
  }
  if (record->ResultCodeExtended == 0) {
    record->Type = g1::kDataEvent;
  } else {
    record->Type = g1::kErrorEvent;
    ReportReadError(record->ResultCodeExtended);
  }
  const bool counted = card_.Count(*record);
  card = std::move(record);
  return counted ? kSuccess : kNoExist;
}

void CMSR::ReportReadError(int32_t extended) {
  ras_.Report(1, static_cast<uint16_t>(platform::eventlog::EventType::error), MSG_READ_ERROR,
              common::ReadErrorData(extended), {});
}

void CMSR::QueueInput(std::unique_ptr<g1::CEventRec> record) {
  // The records of TakePOData are card records, counted or not by RecordStep.
  std::unique_ptr<common::CMsrEventRec> card(static_cast<common::CMsrEventRec*>(record.release()));
  // Every queueing waits for an error step that prepares its record.
  card_.WaitForErrorStep();
  if (card->Type == g1::kErrorEvent) {
    queue_.QueueInputDataNotice(common::CMsrCard::InputDataNotice());
    card_.WaitForErrorStep();
  }
  // The queue counts data records itself.
  if (card->Counted && card->Type != g1::kDataEvent) co_.IncDataCount();
  queue_.Queue(std::move(card));
}

// ------------------------------------------------------------------------------------------
// Delivery

common::CMsrCard::Delivery CMSR::Delivery() {
  return {co_, queue_, state_, [this] { ClearInput(); }};
}

bool CMSR::DeliverRecord(g1::CEventRec& record) {
  const common::CMsrCard::Delivery d = Delivery();
  if (card_.Deliver(record, d)) return true;
  // An error of the Port Object's own: its codes as they came, recovered like a read error.
  if (auto* error = dynamic_cast<g1::CErrorEventRec*>(&record); error && record.Type == g1::kErrorEvent) {
    common::CMsrCard::DeliverError(*error, d);
    return true;
  }
  return false;
}

}  // namespace opos::tqrkbdso
