// The MSR's card reads from the Port Object's record to the application's event.
//
// Port Object thread (PortObjectThread -> TakeRecord -> ParseTrackFrame): the merged frame of a
// card is cut into its track blocks, checked and mapped (ParseTrackBlocks, msr_tracks.h), and
// becomes one record: a data record when every track asked for was read, an error record
// (announced in front of the reads still waiting, and logged) when one was not. With AutoDisable
// a read that counts as input disables the device and the Port Object's connection before it is
// queued: the application's handler then finds the device disabled, and an enable it makes
// there stays.
//
// Delivery thread (DeliverRecord): the track properties from the record (FillTrackProperties)
// and, with ParseDecodeData, the card fields (ParseCardData), then the data event; an error is
// reported for the card as a whole (ErrorReportingType card: 111) or track by track, and
// recovered by its locus and the application's answer.
#include <algorithm>

#include "framework/gen1/core/so_module.h"
#include "opos/msr.h"
#include "opos/opos.h"
#include "platform/eventlog/eventlog.h"
#include "platform/window/window.h"
#include "so/TqPKbdSO/messages.h"
#include "so/TqPKbdSO/msr.h"
#include "so/TqPKbdSO/msr_statistics.h"
#include "so/TqPKbdSO/msr_tracks.h"
#include "so/TqPKbdSO/pkbd_common.h"

namespace opos::tqpkbdso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace pw = platform::window;
namespace g1 = opos::gen1;

namespace {

// The reliability counters after MSRReadCount, and the statistics of the same errors.
constexpr int32_t kRasIso1 = 1, kRasIso2 = 2, kRasIso3 = 3, kRasJis2 = 4;

bool HasIsoTrack1(int32_t reader_tracks) { return reader_tracks == 3 || reader_tracks == 7; }

}  // namespace

// ------------------------------------------------------------------------------------------
// The Port Object thread

bool CMSR::StartPortObjectThread() {
  ready_event_->reset();
  thread_po_.CopyBindings(po_);
  po_stream_ = pc::marshal_inter_thread(po_.GetDispatch());
  if (!po_stream_) return false;
  po_stop_ = false;
  po_thread_ = std::make_unique<platform::thread::Thread>([this] { return PortObjectThread(); });
  po_thread_->resume();
  (void)ready_event_->wait(psync::kInfinite);
  return true;
}

void CMSR::StopPortObjectThread() {
  if (!po_thread_) return;
  {
    std::lock_guard run(po_run_mu_);
    po_stop_ = true;
  }
  record_event_->set();
  g1::StopWorkerThread(po_thread_);
  po_stream_.reset();
}

uint32_t CMSR::PortObjectThread() {
  pc::Ref<pc::Dispatch> po = pc::unmarshal_and_release(std::move(po_stream_));
  thread_po_.AttachDispatch(po.get(), false);
  ready_event_->set();
  std::unique_lock run(po_run_mu_);
  while (!po_stop_) {
    const bool failed = IsSet(power_fail_.get()), absent = IsSet(not_exist_.get());
    run.unlock();
    // The power-fail and NotExist events stay set: the thread waits for their next change.
    psync::Waitable* objects[] = {record_event_.get(), &power_fail_->change_from(failed),
                                  &not_exist_->change_from(absent)};
    const psync::WaitResult w = pw::msg_wait_any(objects, static_cast<uint32_t>(settings_.PeekInterval));
    run.lock();
    if (po_stop_) break;
    if (w.acquired() && w.index == std::size(objects)) {
      pw::Message m;
      while (pw::peek_message(m, pw::Remove::Yes)) pw::dispatch_message(m);
      continue;
    }
    WatchPower();
    TakeRecord();
    if (w.acquired() && (w.index == 1 || w.index == 2)) {
      run.unlock();
      platform::thread::sleep_ms(10);
      run.lock();
    }
  }
  run.unlock();
  thread_po_.DetachDispatch();
  po = {};
  std::lock_guard lk(records_mu_);
  records_.clear();
  return 0;
}

void CMSR::WatchPower() {
  if (!device_enabled_) return;
  if (const std::optional<int32_t> next = PowerChange(power_state_, Link())) {
    power_state_ = *next;
    if (power_notify_ == kPowerNotifyEnabled) QueueStatusUpdate(*next);
  }
}

void CMSR::TakeRecord() {
  std::unique_ptr<g1::CEventRec> record;
  {
    std::lock_guard lk(records_mu_);
    if (!records_.empty()) {
      record = std::move(records_.front());
      records_.erase(records_.begin());
    }
    if (records_.empty()) record_event_->reset();
  }
  if (!record) return;
  auto* data = dynamic_cast<g1::CPODataEventRec*>(record.get());
  if (!data) {
    (void)QueueEvent(std::move(record));
    return;
  }
  // The track blocks lie between the frame's 5-byte head and its check byte; only what arrived
  // is read, whatever the length claims.
  const std::size_t length =
      std::min<std::size_t>(data->PortBytes.size(), static_cast<std::size_t>(std::max(data->Length, 0)));
  const std::string_view blocks =
      length >= 6 ? std::string_view(data->PortBytes).substr(5, length - 6) : std::string_view();
  std::unique_ptr<common::CMsrEventRec> card;
  (void)ParseTrackFrame(blocks, &card);
  const bool auto_disable = queue_.AutoDisable() && device_enabled_;
  const bool counted = card && CountsAsInput(*card);
  if (auto_disable && counted) {
    device_enabled_ = false;
    power_state_ = kPowerUnknown;
    (void)thread_po_.SetPropertyNumber(pidx::DeviceEnabled, 0);
    // The name is the event's own text.
    ReportIfRaised(thread_po_, "DeviceEanbled");
  }
  if (card) (void)QueueEvent(std::move(card));
  if (auto_disable && !counted) {
    (void)thread_po_.SetPropertyNumber(pidx::DeviceEnabled, 1);
    ReportIfRaised(thread_po_, "DeviceEanbled");
  }
}

// ------------------------------------------------------------------------------------------
// The track frame

void CMSR::ReportReadError(int32_t extended) {
  ras_.Report(1, static_cast<uint16_t>(platform::eventlog::EventType::error), MSG_READ_ERROR,
              common::ReadErrorData(extended), {});
}

int32_t CMSR::ParseTrackFrame(std::string_view bytes, std::unique_ptr<common::CMsrEventRec>* card) {
  ras_.IncCounter(0);
  if (!device_enabled_) return kDisabled;
  TrackSettings settings;
  settings.ModelCode = model_code_;
  settings.ReaderTracks = reader_tracks_;
  settings.Behavior = settings_.Behavior;
  {
    std::lock_guard lk(card_mu_);
    settings.TracksToRead = tracks_to_read_;
  }
  const TrackRead read = ParseTrackBlocks(bytes, settings);
  // Lengths and codes only: card data never goes into the trace.
  trace_.TraceLong(Trace(), "ILen", 2, read.Value, static_cast<int32_t>(bytes.size()));
  if (!read.Any) {
    ReportReadError(common::kNoTrackRead);
    return kFailure;
  }
  trace_.TraceLong(Trace(), "IErr", 1, read.Extended);
  const std::pair<uint32_t, int32_t> counters[] = {
      {kCountIso1, kRasIso1}, {kCountIso2, kRasIso2}, {kCountIso3, kRasIso3}, {kCountJis2, kRasJis2}};
  for (const auto& [bit, ras] : counters) {
    if ((read.Counters & bit) == 0) continue;
    ras_.IncCounter(ras);
    stat_.IncrementCounter(gen2::kStatManufacturer, kMsrMfIso1Errors + ras - kRasIso1);
  }
  auto record = std::make_unique<common::CMsrEventRec>();
  record->Type = read.Error() ? g1::kErrorEvent : g1::kDataEvent;
  record->Value = read.Value;
  record->Tracks = read.Tracks;
  record->ResultCode = kExtended;
  record->ResultCodeExtended = read.Extended;
  record->ErrorLocus = kLocusInput;
  record->ErrorResponse = kResponseClear;
  if (read.Error()) ReportReadError(read.Extended);
  *card = std::move(record);
  return kSuccess;
}

bool CMSR::CountsAsInput(const g1::CEventRec& record) const {
  // Below 1003 an error that carries a track counts as input too.
  return record.Type == g1::kDataEvent || (dynamic_cast<const common::CMsrEventRec*>(&record) &&
                                           record.Type == g1::kErrorEvent && !Newer() && record.Value != 0);
}

int32_t CMSR::QueueEvent(std::unique_ptr<g1::CEventRec> record) {
  if (!record) return kNoExist;
  auto* card = dynamic_cast<common::CMsrEventRec*>(record.get());
  const bool counted = CountsAsInput(*record);
  if (record->Type == g1::kErrorEvent) {
    // An error while reads wait: the application learns of it before it reads them.
    std::lock_guard wait(ert_mu_);
    (void)queue_.QueueInputDataNotice(common::CMsrCard::InputDataNotice());
  }
  if (card) card->Counted = counted;
  if (counted) co_.IncDataCount();
  queue_.QueueEvent(std::move(record));
  return counted ? kSuccess : kNoExist;
}

// ------------------------------------------------------------------------------------------
// Delivery

void CMSR::FillTrackProperties(common::CMsrEventRec& record) {
  std::lock_guard lk(card_mu_);
  const bool newer = Newer();
  const bool sentinels = transmit_sentinels_ != 0;
  for (int t = 1; t <= 4; ++t) {
    const std::size_t k = static_cast<std::size_t>(t - 1);
    std::string& property = track_data_[k];
    const std::string& raw = record.Tracks[k];
    if ((tracks_to_read_ & (1 << k)) == 0 || common::TrackByte(record.Value, t) == 0) {
      property.clear();
    } else if (t == 4) {
      property = newer ? DecodeTrack(4, raw, reader_tracks_, sentinels, false) : raw;
    } else if (decode_data_) {
      property = newer ? DecodeTrack(t, raw, reader_tracks_, sentinels, true) : DecodeTrackOld(t, raw, reader_tracks_);
    } else {
      property = newer ? DecodeTrack(t, raw, reader_tracks_, sentinels, false) : raw;
    }
    record.Value = common::SetTrackByte(record.Value, t, property.size());
  }
  // A reader without ISO track 1 gives its JIS-II data in the track-1 place.
  if (!HasIsoTrack1(reader_tracks_) && track_data_[0].empty() && (tracks_to_read_ & 1) != 0) {
    track_data_[0] = track_data_[3];
    record.Value = common::SetTrackByte(record.Value, 1, track_data_[0].size());
  }
}

void CMSR::ParseCardData(const common::CMsrEventRec& record, bool wrap) {
  std::lock_guard lk(card_mu_);
  std::optional<std::string_view> track1, track2;
  if (HasIsoTrack1(reader_tracks_) && common::TrackByte(record.Value, 1) != 0) track1 = track_data_[0];
  if (common::TrackByte(record.Value, 2) != 0) track2 = track_data_[1];
  common::DecodeRules rules;
  rules.Track1CaretLast = 22;      // at most 20 account characters from position 2
  rules.Track2SeparatorLast = 21;  // and from position 1
  rules.Track2Separators = "=";
  // Model 128's track 2 fills the account number only when track 1 gave none.
  rules.Track2AccountReplaces = model_code_ != kModelVrx61r;
  fields_ = common::DecodeCard(track1, track2, wrap, rules);
}

bool CMSR::DeliverRecord(g1::CEventRec& record) {
  const common::CMsrCard::Delivery d{co_, queue_, state_, [this] { ClearInput(); }};
  auto* card = dynamic_cast<common::CMsrEventRec*>(&record);
  if (!card) {
    // An error of the Port Object's own: its codes as they came, recovered like a read error.
    if (auto* error = dynamic_cast<g1::CErrorEventRec*>(&record); error && record.Type == g1::kErrorEvent) {
      common::CMsrCard::DeliverError(*error, d);
      return true;
    }
    return false;
  }
  bool parse = false;
  {
    std::lock_guard lk(card_mu_);
    parse = parse_decode_data_;
  }
  const bool wrap = Newer() && [&] {
    std::lock_guard lk(card_mu_);
    return transmit_sentinels_ == 0;
  }();
  if (card->Type == g1::kDataEvent) {
    FillTrackProperties(*card);
    if (parse) ParseCardData(*card, wrap);
    queue_.SetDataEventEnabled(false);
    co_.FireEvent(*card);
    return true;
  }
  if (card->Type != g1::kErrorEvent) return false;
  {
    std::lock_guard ert(ert_mu_);
    // Counted when it was queued, whichever way it is reported now.
    if (card->Counted) co_.DecDataCount();
    if (error_reporting_type_ == kMsrErrorTrack) {
      FillTrackProperties(*card);
      if (card->Value != 0 && parse) ParseCardData(*card, wrap);
    } else {
      card->ResultCode = kFailure;
      card->ResultCodeExtended = 0;
    }
  }
  g1::CErrorEventRec error;
  error.Type = g1::kErrorEvent;
  error.Value = card->ResultCode;
  error.ResultCodeExtended = card->ResultCodeExtended;
  error.ErrorLocus = card->ErrorLocus;
  error.ErrorResponse = card->ErrorResponse;
  common::CMsrCard::DeliverError(error, d);
  return true;
}

}  // namespace opos::tqpkbdso
