#include "so/TqRKbdSO/msr.h"

#include <cctype>
#include <string_view>

#include "opos/msr.h"
#include "opos/opos.h"
#include "opos/rkbd_port_object.h"
#include "platform/eventlog/eventlog.h"
#include "so/TqRKbdSO/messages.h"

namespace opos::tqrkbdso {

namespace pc = platform::com;
namespace g1 = opos::gen1;
namespace mp = opos::pidx::msr;

namespace {

// The reliability counters, in this order: the reads, then the errors of each track.
constexpr std::string_view kCounterNames[] = {
    "MSRReadCount                ", "ISO1ErrorCount              ", "ISO2ErrorCount              ",
    "ISO3ErrorCount              ", "JIS2ErrorCount              ",
};

const CRKbdDevice::ClassTraits kTraits{
    .DeviceClass = "MSR",
    .ModelDefault = "VRX61RMSR",
    .Peek = {10, 1000, 100},
    // The reader always works with the one model code; Model does not change it.
    .ModelCodeOf = [](std::string_view) { return 128; },
    .Description = "Magnetic Stripe Reader",
    // Shift JIS "magnetic card reader".
    .DescriptionJapanese = "\x8e\xa5\x8b\x43\x83\x4a\x81\x5b\x83\x68\x83\x8a\x81\x5b\x83\x5f",
    .Counters = kCounterNames,
    .EventMask = g1::CDllToCO::kInputMask,
    .Kind = rkbdpo::kKindMSR,
    .DeviceDescription = "Orvanta 7300 Talmaro Remote POSKeyboard MSR",
    .DeviceName = "Talmaro Remote POSKeyboard MSR",
    .DeviceDescription128 = "Orvanta 61R/M/U POSKeyboard MSR",
    .DeviceName128 = "61R/M/U POSKeyboard MSR",
    .ClaimSuffix = "_MSR",
};

// The tracks a reader has, from the prefix of MSRType (case does not matter).
int32_t ReaderTracksOf(const std::string& type) {
  const auto starts = [&](std::string_view prefix) {
    if (type.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(type[i])) != prefix[i]) return false;
    return true;
  };
  if (starts("ISO123")) return 7;
  if (starts("ISO12")) return 3;
  if (starts("ISO23")) return 6;
  return 10;  // ISO track 2 and the JIS-II track
}

}  // namespace

// A raised exception of the AutoDisable step is reported with the name it has always carried.
CMSR::CMSR()
    : CRKbdInputDevice("OPOS MSR Service Object for the Talmaro remote POS keyboard", kTraits, "DeviceEanbled") {}

CMSR::~CMSR() {
  if (opened_) CloseService();
}

const pc::DispatchMap& CMSR::dispatch_map() const {
  static const pc::DispatchMap map = StandardDispatchMap<CMSR>({
      pc::method<&CMSR::ClearInput>("ClearInput"),
      pc::method<&CMSR::ClearInputProperties>("ClearInputProperties"),
      pc::method<&CMSR::WriteTracks>("WriteTracks"),
  });
  return map;
}

// ------------------------------------------------------------------------------------------
// OpenService

void CMSR::ReadClassSettings(const platform::registry::CRegUty& key) {
  inter_track_timeout_ = key.ReadLong("InterTrack_Timeout");
  if (inter_track_timeout_ < 50) inter_track_timeout_ = 250;
  reader_tracks_ = ReaderTracksOf(key.ReadString("MSRType").value_or(""));
  cap_iso_ = 1;
  cap_jis_one_ = 1;
  if (reader_tracks_ == 10) cap_jis_two_ = 1;
  version_behavior_ = 1009;
  bool sentinels = false;
  if (const auto text = key.ReadString("Version_Behavior"); text && text->size() > 3) {
    version_behavior_ = platform::registry::CRegUty::ParseVersion(*text);
    if (version_behavior_ < 1000) {
      version_behavior_ = 1001;
      sentinels = true;
    }
  }
  sentinel_mode_ = sentinels;
}

int32_t CMSR::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (const int32_t rc = OpenInputDevice(device_class, device_name, control); rc != kSuccess) return SetResultCode(rc);
  ResetCommonProperties();
  co_.ResetDataCount();
  {
    std::lock_guard lk(card_mu_);
    decode_data_ = true;
    parse_decode_data_ = 1;
    tracks_to_read_ = 7;
  }
  error_reporting_type_ = kMsrErrorCard;
  po_.SetPropertyNumber(rkbdpo::kTracksToRead, 7);
  transmit_sentinels_ = 0;
  cap_transmit_sentinels_ = 1;
  BindTraceToDelivery();
  opened_ = true;
  return SetResultCode(kSuccess);
}

// ------------------------------------------------------------------------------------------
// Properties

std::optional<int32_t> CMSR::ClassPropertyNumber(int32_t index) {
  switch (index) {
    case mp::DecodeData: {
      std::lock_guard lk(card_mu_);
      return decode_data_;
    }
    case mp::ParseDecodeData: {
      std::lock_guard lk(card_mu_);
      return parse_decode_data_;
    }
    case mp::TracksToRead: {
      std::lock_guard lk(card_mu_);
      return tracks_to_read_;
    }
    case mp::ErrorReportingType:
      return error_reporting_type_;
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

std::optional<int32_t> CMSR::SetClassPropertyNumber(int32_t index, int32_t value) {
  switch (index) {
    case mp::DecodeData:
    case mp::ParseDecodeData:
    case mp::TracksToRead:
      if (!claimed_) return kNotClaimed;
      if (!device_enabled_) return kDisabled;
      if (index == mp::DecodeData) return SetDecodeData(value != 0);
      if (index == mp::ParseDecodeData) return SetParseDecodeData(value);
      return SetTracksToRead(value);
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
      return kSuccess;
    default:
      return kIllegal;
  }
}

int32_t CMSR::SetDecodeData(bool on) {
  std::lock_guard lk(card_mu_);
  decode_data_ = on;
  if (!on) {
    parse_decode_data_ = 0;
    EmptyParsedLocked();
  }
  return kSuccess;
}

int32_t CMSR::SetParseDecodeData(int32_t value) {
  std::lock_guard lk(card_mu_);
  parse_decode_data_ = value != 0 ? 1 : 0;
  EmptyParsedLocked();
  if (value == 1) decode_data_ = true;
  return kSuccess;
}

int32_t CMSR::SetTracksToRead(int32_t value) {
  // A reader without track 3 cannot read it alone, nor one without ISO track 1 that.
  const bool refused = value < 1 || value > 7 ||
                       (value == kMsrTrack3 && (reader_tracks_ == 10 || reader_tracks_ == 3)) ||
                       (value == kMsrTrack1 && reader_tracks_ == 6);
  int32_t rc = kIllegal;
  if (!refused) {
    {
      std::lock_guard lk(card_mu_);
      tracks_to_read_ = value;
    }
    rc = po_.SetPropertyNumber(rkbdpo::kTracksToRead, value);
    ReportIfRaised("TracksToRead");
  }
  if (rc == kIllegal)
    ras_.ReportRaw(2, static_cast<uint16_t>(platform::eventlog::EventType::information), MSG_INVALID_TRACKS, {}, {});
  return rc;
}

std::optional<BStr> CMSR::ClassPropertyString(int32_t index) {
  std::lock_guard lk(card_mu_);
  const std::string* text = nullptr;
  switch (index) {
    case mp::AccountNumber:
      text = &fields_.AccountNumber;
      break;
    case mp::ExpirationDate:
      text = &fields_.ExpirationDate;
      break;
    case mp::FirstName:
      text = &fields_.FirstName;
      break;
    case mp::MiddleInitial:
      text = &fields_.MiddleInitial;
      break;
    case mp::ServiceCode:
      text = &fields_.ServiceCode;
      break;
    case mp::Suffix:
      text = &fields_.Suffix;
      break;
    case mp::Surname:
      text = &fields_.Surname;
      break;
    case mp::Title:
      text = &fields_.Title;
      break;
    case mp::Track1Data:
      text = &track_data_[0];
      break;
    case mp::Track1DiscretionaryData:
      text = &fields_.Track1DiscretionaryData;
      break;
    case mp::Track2Data:
      text = &track_data_[1];
      break;
    case mp::Track2DiscretionaryData:
      text = &fields_.Track2DiscretionaryData;
      break;
    case mp::Track3Data:
      text = &track_data_[2];
      break;
    case mp::Track4Data:
      text = &track_data_[3];
      break;
    default:
      return std::nullopt;
  }
  return g1::AnsiToBstr(*text);
}

int32_t CMSR::ClearInputProperties() {
  {
    std::lock_guard lk(card_mu_);
    EmptyParsedLocked();
    for (std::string& t : track_data_) t.clear();
  }
  return SetResultCode(kSuccess);
}

int32_t CMSR::WriteTracks(const BStr&, int32_t) { return SetResultCode(kIllegal); }

// ------------------------------------------------------------------------------------------
// Statistics

void CMSR::ClassStatistics(g1::CPODriver& po, StatisticsInput& in) {
  in.ClassPairs = "GoodReadCount," + GetPortObjectNumberText(po, rkbdpo::kGoodReadCount) + ",FailedReadCount," +
                  GetPortObjectNumberText(po, rkbdpo::kFailedReadCount) + ",";
  in.LeadingManufacturerPairs = [](g1::CPODriver& p, RKbdObjects& o) {
    std::string cadl = RequestHardwareText(p, o, 9, 0x0E90, 16, rkbdpo::kHardwareAnswerText);
    if (cadl != "N/A") cadl = cadl[0] == '1' ? "Yes" : "No";
    return "TotalReadCount," + GetPortObjectNumberText(p, rkbdpo::kTotalReadCount) + ",CADL," + cadl + ",";
  };
  in.NoInformationDate = "N/A";
}

}  // namespace opos::tqrkbdso
