#include "so/common/msr_card/msr_card.h"

#include <algorithm>
#include <cctype>

#include "opos/msr.h"
#include "opos/opos.h"

namespace opos::common {

namespace g1 = opos::gen1;
namespace mp = opos::pidx::msr;

namespace {

uint8_t Byte(char c) { return static_cast<uint8_t>(c); }

// A text read by position: past its end every character reads as 0, so no scan leaves it.
class Scan {
 public:
  explicit Scan(std::string_view text) : text_(text) {}
  char At(std::size_t p) const { return p < text_.size() ? text_[p] : '\0'; }
  std::size_t Size() const { return text_.size(); }
  std::size_t Remaining(std::size_t p) const { return p < text_.size() ? text_.size() - p : 0; }
  std::string Take(std::size_t p, std::size_t n) const {
    return p < text_.size() ? std::string(text_.substr(p, n)) : std::string();
  }
  // The characters from `p` up to the first of `stops` (or `limit` of them, or the end); `p`
  // moves past them.
  std::string Until(std::size_t& p, std::string_view stops, std::size_t limit = std::string_view::npos) const {
    const std::size_t start = p;
    if (start >= text_.size()) return {};
    while (p < text_.size() && p - start < limit && stops.find(text_[p]) == std::string_view::npos) ++p;
    return std::string(text_.substr(start, p - start));
  }
  // The first of `chars` at positions `from` to `to`; npos when there is none.
  std::size_t FindIn(std::string_view chars, std::size_t from, std::size_t to) const {
    for (std::size_t p = from; p <= to && p < text_.size(); ++p)
      if (chars.find(text_[p]) != std::string_view::npos) return p;
    return std::string_view::npos;
  }

 private:
  std::string_view text_;
};

// Expiration date, service code and discretionary data, from `p` on.
void ParseTail(const Scan& t, std::size_t p, std::string& expiration, std::string& service,
               std::string& discretionary) {
  if (t.Remaining(p) > 4) {
    expiration = t.Take(p, 4);
    p += 4;
  }
  if (t.Remaining(p) > 3) {
    service = t.Take(p, 3);
    p += 3;
  }
  // All but the last, the end sentinel.
  if (t.Remaining(p) >= 2) discretionary = t.Take(p, t.Remaining(p) - 1);
}

}  // namespace

int32_t TrackByte(int32_t word, int track) {
  return static_cast<int32_t>((static_cast<uint32_t>(word) >> (8 * (track - 1))) & 0xFF);
}

int32_t OrTrackByte(int32_t word, int track, int32_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(word) |
                              ((static_cast<uint32_t>(value) & 0xFF) << (8 * (track - 1))));
}

int32_t SetTrackByte(int32_t word, int track, std::size_t value) {
  const uint32_t shift = 8u * static_cast<uint32_t>(track - 1);
  const uint32_t kept = static_cast<uint32_t>(word) & ~(0xFFu << shift);
  return static_cast<int32_t>(kept | (static_cast<uint32_t>(std::min<std::size_t>(value, 0xFF)) << shift));
}

std::string ReadErrorData(int32_t extended) {
  const auto u = static_cast<uint32_t>(extended);
  return {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF), static_cast<char>((u >> 16) & 0xFF),
          static_cast<char>((u >> 24) & 0xFF)};
}

bool ReaderHasIsoTrack1(int32_t reader_tracks) {
  return reader_tracks == 3 || reader_tracks == 7 || reader_tracks == 11;
}

MsrReader ReaderOf(std::string_view type, bool knows_iso12jis2) {
  const auto starts = [&](std::string_view prefix) {
    if (type.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(type[i])) != prefix[i]) return false;
    return true;
  };
  // Without the JIS-II track the reader does not claim to read JIS-II cards.
  if (knows_iso12jis2 && starts("ISO12JIS2")) return {11, 1, 1, 1};
  if (starts("ISO123")) return {7, 1, 1, 0};
  if (starts("ISO12")) return {3, 1, 1, 0};
  if (starts("ISO23")) return {6, 1, 1, 0};
  return {10, 1, 1, 1};  // ISO track 2 and the JIS-II track
}

std::string ConvertTrack(std::string_view stored, int track, int32_t reader_tracks, TrackForm form) {
  if (form == TrackForm::kStored) return std::string(stored);
  const bool iso1 = track == 1 && ReaderHasIsoTrack1(reader_tracks);
  const bool iso23 = track == 2 || (track == 3 && reader_tracks != 11);
  const auto decoded = [&](uint8_t b) -> char {
    if (iso1) return static_cast<char>((b & 0x3F) + 0x20);
    if (iso23) return static_cast<char>((b & 0x0F) + 0x30);
    return static_cast<char>(b & 0x7F);
  };
  std::string out;
  if (form == TrackForm::kSentinels) {
    if (stored.empty()) return out;
    const std::string_view kept = stored.substr(0, stored.size() - 1);  // the LRC goes
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const uint8_t b = Byte(kept[i]);
      // The JIS-II track keeps its start and end codes as they are.
      if (!iso1 && !iso23 && (i == 0 || i + 1 == kept.size()))
        out += static_cast<char>(b);
      else
        out += decoded(b);
    }
    return out;
  }
  if (stored.size() < 4) return out;
  for (uint8_t b : stored.substr(1, stored.size() - 3)) {
    if (form == TrackForm::kDecoded)
      out += decoded(b);
    else
      out += static_cast<char>(iso1 ? b & 0x3F : iso23 ? b & 0x0F : b & 0x7F);
  }
  return out;
}

CardFields DecodeCard(std::optional<std::string_view> track1, std::optional<std::string_view> track2, bool wrap,
                      const DecodeRules& rules) {
  CardFields f;
  std::size_t account_length = 0;  // what track 1 gave
  if (track1) {
    const std::string text = wrap ? "E" + std::string(*track1) + '\x1F' : std::string(*track1);
    const Scan t(text);
    if (!text.empty() && t.At(1) == 'B') {
      const std::size_t caret = t.FindIn("^", 2, rules.Track1CaretLast);
      if (caret != std::string_view::npos && text.size() - (caret - 2) > 11) {
        const std::size_t i = caret - 2;
        f.AccountNumber = t.Take(2, i);
        account_length = i;
        std::size_t p = 3 + i;
        f.Surname = t.Until(p, "/^?");
        if (t.At(p) != '^' && t.At(p) != '?') {
          ++p;  // past the '/'
          f.FirstName = t.Until(p, "^ .", 26);
          if (t.At(p) == ' ') {
            while (t.At(p) == ' ') ++p;
            if (t.At(p) >= 'A' && t.At(p) <= 'Z') f.MiddleInitial = std::string(1, t.At(p++));
          }
          if (t.At(p) == '.') {
            ++p;
            f.Title = t.Until(p, "^ ", 26);
          }
          while (t.At(p) != '^' && p < 50) ++p;
        }
        ParseTail(t, p + 1, f.ExpirationDate, f.ServiceCode, f.Track1DiscretionaryData);
      }
    }
  }
  if (track2) {
    const std::string text = wrap ? '\x0B' + std::string(*track2) + '\x1F' : std::string(*track2);
    const Scan t(text);
    const std::size_t separator =
        text.empty() ? std::string_view::npos : t.FindIn(rules.Track2Separators, 1, rules.Track2SeparatorLast);
    if (separator != std::string_view::npos && text.size() - (separator - 1) > 8) {
      const std::size_t i = separator - 1;
      if (account_length == 0 || rules.Track2AccountReplaces) f.AccountNumber = t.Take(1, i);
      std::string expiration, service;
      ParseTail(t, i + 2, expiration, service, f.Track2DiscretionaryData);
      // What track 2 gives replaces what track 1 gave.
      if (!expiration.empty()) f.ExpirationDate = expiration;
      if (!service.empty()) f.ServiceCode = service;
    }
  }
  return f;
}

// ------------------------------------------------------------------------------------------
// CMsrCard: the properties

void CMsrCard::Open(const MsrReader& reader, bool sentinel_mode) {
  reader_tracks_ = reader.Tracks;
  cap_iso_ = reader.CapISO;
  cap_jis_one_ = reader.CapJISOne;
  cap_jis_two_ = reader.CapJISTwo;
  cap_transmit_sentinels_ = 1;
  sentinel_mode_ = sentinel_mode;
  transmit_sentinels_ = 0;
  {
    std::lock_guard lk(mu_);
    decode_data_ = true;
    parse_decode_data_ = 1;
    tracks_to_read_ = 7;
  }
  std::lock_guard lk(ert_mu_);
  error_reporting_type_ = kMsrErrorCard;
}

int32_t CMsrCard::TracksToRead() const {
  std::lock_guard lk(mu_);
  return tracks_to_read_;
}

void CMsrCard::StoreTracksToRead(int32_t value) {
  std::lock_guard lk(mu_);
  tracks_to_read_ = value;
}

std::optional<int32_t> CMsrCard::PropertyNumber(int32_t index) {
  switch (index) {
    case mp::DecodeData: {
      std::lock_guard lk(mu_);
      return decode_data_;
    }
    case mp::ParseDecodeData: {
      std::lock_guard lk(mu_);
      return parse_decode_data_;
    }
    case mp::TracksToRead:
      return TracksToRead();
    case mp::ErrorReportingType:
      return error_reporting_type_.load();
    case mp::TransmitSentinels:
    case mp::CapTransmitSentinels:
      // Reading either puts SentinelMode back in line with TransmitSentinels.
      sentinel_mode_ = transmit_sentinels_ != 0;
      return index == mp::TransmitSentinels ? transmit_sentinels_.load() : cap_transmit_sentinels_;
    case mp::EncodingMaxLength:
    case mp::TracksToWrite:
    case mp::CapWritableTracks:
      return 0;
    case mp::CapISO:
      return cap_iso_;
    case mp::CapJISOne:
      return cap_jis_one_;
    case mp::CapJISTwo:
      return cap_jis_two_;
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> CMsrCard::SetPropertyNumber(int32_t index, int32_t value, bool claimed, bool enabled,
                                                   const std::function<int32_t(int32_t)>& set_tracks_to_read) {
  switch (index) {
    case mp::DecodeData:
    case mp::ParseDecodeData:
    case mp::TracksToRead:
      if (!claimed) return kNotClaimed;
      if (!enabled) return kDisabled;
      if (index == mp::TracksToRead) return set_tracks_to_read(value);
      {
        std::lock_guard lk(mu_);
        if (index == mp::DecodeData) {
          decode_data_ = value != 0;
          if (!decode_data_) {
            parse_decode_data_ = 0;
            EmptyParsedLocked();
          }
        } else {
          parse_decode_data_ = value != 0 ? 1 : 0;
          EmptyParsedLocked();
          if (value == 1 || (rules_.ParseOnAnyNonzero && value != 0)) decode_data_ = true;
        }
      }
      return kSuccess;
    case mp::ErrorReportingType:
      if (value != kMsrErrorCard && value != kMsrErrorTrack) return kIllegal;
      {
        std::lock_guard lk(ert_mu_);
        error_reporting_type_ = value;
      }
      return kSuccess;
    case mp::TransmitSentinels:
      transmit_sentinels_ = value;
      sentinel_mode_ = value != 0;
      if (rules_.TransmitSentinelsKeepsResult) return std::nullopt;
      return kSuccess;
    default:
      return kIllegal;
  }
}

std::optional<std::string> CMsrCard::PropertyString(int32_t index) const {
  std::lock_guard lk(mu_);
  switch (index) {
    case mp::AccountNumber:
      return fields_.AccountNumber;
    case mp::ExpirationDate:
      return fields_.ExpirationDate;
    case mp::FirstName:
      return fields_.FirstName;
    case mp::MiddleInitial:
      return fields_.MiddleInitial;
    case mp::ServiceCode:
      return fields_.ServiceCode;
    case mp::Suffix:
      return fields_.Suffix;
    case mp::Surname:
      return fields_.Surname;
    case mp::Title:
      return fields_.Title;
    case mp::Track1Data:
      return track_data_[0];
    case mp::Track1DiscretionaryData:
      return fields_.Track1DiscretionaryData;
    case mp::Track2Data:
      return track_data_[1];
    case mp::Track2DiscretionaryData:
      return fields_.Track2DiscretionaryData;
    case mp::Track3Data:
      return track_data_[2];
    case mp::Track4Data:
      return track_data_[3];
    default:
      return std::nullopt;
  }
}

void CMsrCard::ClearInputProperties() {
  std::lock_guard lk(mu_);
  EmptyParsedLocked();
  for (std::string& t : track_data_) t.clear();
}

// ------------------------------------------------------------------------------------------
// Queueing

void CMsrCard::WaitForErrorStep() { std::lock_guard wait(ert_mu_); }

bool CMsrCard::Count(CMsrEventRec& record) const {
  record.Counted = record.Type == g1::kDataEvent || (record.Value != 0 && sentinel_mode_);
  return record.Counted;
}

std::unique_ptr<CMsrEventRec> CMsrCard::InputDataNotice() {
  auto notice = std::make_unique<CMsrEventRec>();
  notice->Type = g1::kErrorEvent;
  notice->ResultCode = kExtended;
  notice->ErrorLocus = kLocusInputData;
  notice->ErrorResponse = kResponseContinueInput;
  return notice;
}

// ------------------------------------------------------------------------------------------
// Delivery

bool CMsrCard::Deliver(g1::CEventRec& record, const Delivery& d) {
  auto* card = dynamic_cast<CMsrEventRec*>(&record);
  if (!card) return false;
  if (card->Type == g1::kDataEvent)
    DataStep(*card, d);
  else if (card->Type == g1::kErrorEvent)
    ErrorStep(*card, d);
  return true;
}

void CMsrCard::TrackStepLocked(CMsrEventRec& record) {
  TrackForm form;
  if (decode_data_)
    form = sentinel_mode_ ? TrackForm::kSentinels : TrackForm::kDecoded;
  else
    form = sentinel_mode_ ? TrackForm::kStored : TrackForm::kRaw;
  for (int k = 1; k <= 4; ++k) {
    std::string& property = track_data_[static_cast<std::size_t>(k - 1)];
    if ((tracks_to_read_ & (1 << (k - 1))) != 0 && TrackByte(record.Value, k) != 0)
      property = ConvertTrack(record.Tracks[static_cast<std::size_t>(k - 1)], k, reader_tracks_, form);
    else
      property.clear();
    record.Value = SetTrackByte(record.Value, k, property.size());
  }
}

void CMsrCard::DecodeLocked(const CMsrEventRec& record) {
  std::optional<std::string_view> track1, track2;
  if (ReaderHasIsoTrack1(reader_tracks_) && TrackByte(record.Value, 1) != 0) track1 = track_data_[0];
  if (TrackByte(record.Value, 2) != 0) track2 = track_data_[1];
  fields_ = DecodeCard(track1, track2, !sentinel_mode_, rules_.Decode);
}

void CMsrCard::DataStep(CMsrEventRec& record, const Delivery& d) {
  {
    std::lock_guard lk(mu_);
    TrackStepLocked(record);
    if (record.Value == 0) {
      // Every track it carried is no longer asked for: nothing to deliver, and nothing waits.
      d.co.DecDataCount();
      return;
    }
    if (parse_decode_data_ == 1) DecodeLocked(record);
  }
  d.queue.SetDataEventEnabled(false);
  d.co.FireEvent(record);
}

void CMsrCard::ErrorStep(CMsrEventRec& record, const Delivery& d) {
  {
    std::lock_guard ert(ert_mu_);
    // Counted when it was queued, whichever way it is reported now.
    if (record.Counted) d.co.DecDataCount();
    if (error_reporting_type_ == kMsrErrorCard) {
      record.ResultCode = kFailure;
      record.ResultCodeExtended = 0;
    } else {
      std::lock_guard lk(mu_);
      TrackStepLocked(record);
      if (record.Value != 0 && parse_decode_data_ == 1) DecodeLocked(record);
    }
  }
  g1::CErrorEventRec error;
  error.Type = g1::kErrorEvent;
  error.Value = record.ResultCode;
  error.ResultCodeExtended = record.ResultCodeExtended;
  error.ErrorLocus = record.ErrorLocus;
  error.ErrorResponse = record.ErrorResponse;
  DeliverError(error, d);
  record.ErrorResponse = error.ErrorResponse;
}

void CMsrCard::DeliverError(g1::CErrorEventRec& error, const Delivery& d) {
  d.state = kStateError;
  d.co.FireEvent(error);
  if (error.ErrorLocus == kLocusInputData) {
    // Continue input: the reads that wait come next, and the read error after them.
    if (error.ErrorResponse == kResponseContinueInput) return;
    if (error.ErrorResponse == kResponseClear) d.clear_input();
  } else {
    d.clear_input();
  }
  d.state = kStateIdle;
}

}  // namespace opos::common
