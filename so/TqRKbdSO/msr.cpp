#include "so/TqRKbdSO/msr.h"

#include <string_view>

#include "opos/msr.h"
#include "opos/opos.h"
#include "opos/rkbd_port_object.h"
#include "platform/eventlog/eventlog.h"
#include "so/TqRKbdSO/messages.h"

namespace opos::tqrkbdso {

namespace pc = platform::com;
namespace g1 = opos::gen1;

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

}  // namespace

// A raised exception of the AutoDisable step is reported with the name it has always carried.
CMSR::CMSR()
    : CMsrDevice("OPOS MSR Service Object for the Talmaro remote POS keyboard", kTraits, "DeviceEanbled"),
      card_(common::MsrCardRules{}) {}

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
  reader_ = common::ReaderOf(key.ReadString("MSRType").value_or(""), false);
  version_behavior_ = 1009;
  bool sentinels = false;
  if (const auto text = key.ReadString("Version_Behavior"); text && text->size() > 3) {
    version_behavior_ = platform::registry::CRegUty::ParseVersion(*text);
    if (version_behavior_ < 1000) {
      version_behavior_ = 1001;
      sentinels = true;
    }
  }
  sentinels_from_settings_ = sentinels;
}

int32_t CMSR::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (const int32_t rc = OpenInputDevice(device_class, device_name, control); rc != kSuccess) return SetResultCode(rc);
  ResetCommonProperties();
  co_.ResetDataCount();
  card_.Open(reader_, sentinels_from_settings_);
  po_.SetPropertyNumber(rkbdpo::kTracksToRead, 7);
  BindTraceToDelivery();
  opened_ = true;
  return SetResultCode(kSuccess);
}

// ------------------------------------------------------------------------------------------
// Properties

std::optional<int32_t> CMSR::SetClassPropertyNumber(int32_t index, int32_t value) {
  return card_.SetPropertyNumber(index, value, claimed_, device_enabled_,
                                 [this](int32_t tracks) { return SetTracksToRead(tracks); });
}

int32_t CMSR::SetTracksToRead(int32_t value) {
  // A reader without track 3 cannot read it alone, nor one without ISO track 1 that.
  const int32_t reader = card_.ReaderTracks();
  const bool refused = value < 1 || value > 7 || (value == kMsrTrack3 && (reader == 10 || reader == 3)) ||
                       (value == kMsrTrack1 && reader == 6);
  int32_t rc = kIllegal;
  if (!refused) {
    card_.StoreTracksToRead(value);
    rc = po_.SetPropertyNumber(rkbdpo::kTracksToRead, value);
    ReportIfRaised("TracksToRead");
  }
  if (rc == kIllegal)
    ras_.ReportRaw(2, static_cast<uint16_t>(platform::eventlog::EventType::information), MSG_INVALID_TRACKS, {}, {});
  return rc;
}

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
