#include "so/TqPKbdSO/msr.h"

#include <algorithm>
#include <cctype>

#include "framework/gen1/core/so_module.h"
#include "opos/msr.h"
#include "opos/opos.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "so/TqPKbdSO/messages.h"
#include "so/TqPKbdSO/msr_statistics.h"
#include "so/TqPKbdSO/msr_tracks.h"
#include "so/TqPKbdSO/pkbd_common.h"

namespace opos::tqpkbdso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace reg = platform::registry;
namespace g1 = opos::gen1;
namespace mp = opos::pidx::msr;

namespace {

constexpr const char* kDescription = "OPOS MSR Service Object for the Talmaro POS keyboard's card reader";
constexpr const char* kDeviceDescription = "Orvanta 3000 Talmaro POSKeyboard MSR";
constexpr const char* kDeviceName = "Talmaro MSR";
constexpr const char* kDeviceDescription128 = "Orvanta 5000 VRX 61R POSKeyboard MSR";
constexpr const char* kDeviceName128 = "VRX 61R POSKeyboard MSR";
// OpenResult values.
constexpr int32_t kOpenNoKey = 403;
constexpr int32_t kOpenAlreadyOpen = 451;
constexpr int32_t kOpenNoCallback = 452;
constexpr int32_t kOpenThreadFailed = 453;
constexpr int32_t kOpenRasFailed = 454;
constexpr int32_t kOpenStatFailed = 455;
constexpr int32_t kOpenNoPortObject = 457;
constexpr int32_t kOpenPortObjectFailed = 458;
// The Port Object's slot kind of the reader.
constexpr int32_t kPoReaderKind = 102;
constexpr int32_t kNoReader = 255;

// The reliability counters, in this order: the reads, then the errors of each track.
constexpr std::string_view kCounterNames[] = {
    "MSRReadCount                ", "ISO1ErrorCount              ", "ISO2ErrorCount              ",
    "ISO3ErrorCount              ", "JIS2ErrorCount              ",
};

std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// The reader track set the Port Object's slot kind names.
int32_t TrackSetOfSlotKind(int32_t kind) {
  switch (kind) {
    case 1:
      return 3;
    case 2:
      return 6;
    case 3:
      return 10;
    case 4:
      return 7;
    default:
      return kNoReader;
  }
}

}  // namespace

int32_t VersionBehavior(std::string_view text) {
  const int32_t v = text.size() > 3 ? reg::CRegUty::ParseVersion(text) : 0;
  return v < 1000 ? 1001 : v;
}

CMSR::CMSR()
    : CDevice(
          {kServiceObjectVersion, kClaimable | kDataEvents | kStandardProperties | kDeliverWhileClaimed, kDescription},
          g1::CDllToCO::CloseRule::kInsideHandler, g1::TraceStreams::kNamed) {
  device_description_ = kDeviceDescription;
  device_name_text_ = kDeviceName;
}

CMSR::~CMSR() {
  if (opened_) CloseService();
}

const pc::DispatchMap& CMSR::dispatch_map() const {
  static const pc::DispatchMap map{
      pc::method<&CMSR::GetPropertyNumber>("GetPropertyNumber"),
      pc::method<&CMSR::SetPropertyNumber>("SetPropertyNumber"),
      pc::method<&CMSR::GetPropertyString>("GetPropertyString"),
      pc::method<&CMSR::SetPropertyString>("SetPropertyString"),
      pc::method<&CMSR::OpenService>("OpenService"),
      pc::method<&CMSR::CloseService>("CloseService"),
      pc::method<&CMSR::CloseService>("Close"),
      pc::method<&CMSR::ClaimDevice>("ClaimDevice"),
      pc::method<&CMSR::ClaimDevice>("Claim"),
      pc::method<&CMSR::ReleaseDevice>("ReleaseDevice"),
      pc::method<&CMSR::ReleaseDevice>("Release"),
      pc::method<&CMSR::CheckHealth>("CheckHealth"),
      pc::method<&CMSR::ClearInput>("ClearInput"),
      pc::method<&CMSR::ClearInputProperties>("ClearInputProperties"),
      pc::method<&CDevice::DirectIO>("DirectIO"),
      pc::method<&CDevice::COFreezeEvents>("COFreezeEvents"),
      pc::method<&CMSR::WriteTracks>("WriteTracks"),
      pc::method<&CMSR::GetOpenResult>("GetOpenResult"),
      pc::method<&CMSR::ResetStatistics>("ResetStatistics"),
      pc::method<&CMSR::RetrieveStatistics>("RetrieveStatistics"),
      pc::method<&CMSR::UpdateStatistics>("UpdateStatistics"),
      pc::method<&CMSR::CompareFirmwareVersion>("CompareFirmwareVersion"),
      pc::method<&CMSR::UpdateFirmware>("UpdateFirmware"),
  };
  return map;
}

bool CMSR::Newer() const { return settings_.Behavior >= kBehaviorNewer; }

LinkEvents CMSR::Link() const { return {power_fail_.get(), not_exist_.get(), cts_.get(), busy_.get(), settings_.Usb}; }

// ------------------------------------------------------------------------------------------
// Properties

int32_t CMSR::GetPropertyNumber(int32_t index) {
  trace_.TraceLong(Trace(), "MGpN", 1, index);
  const int32_t value = CDevice::GetPropertyNumber(index);
  trace_.TraceLong(Trace(), "mGpN", 1, value);
  return value;
}

void CMSR::SetPropertyNumber(int32_t index, int32_t value) {
  trace_.TraceLong(Trace(), "MSpN", 2, index, value);
  CDevice::SetPropertyNumber(index, value);
  trace_.TraceLong(Trace(), "mSpN", 2, result_code_.load(), result_code_extended_.load());
}

BStr CMSR::GetPropertyString(int32_t index) {
  trace_.TraceLong(Trace(), "MGpS", 1, index);
  BStr value = CDevice::GetPropertyString(index);
  trace_.TraceLong(Trace(), "mGpS", 0);
  return value;
}

std::optional<int32_t> CMSR::ClassPropertyNumber(int32_t index) {
  std::lock_guard lk(card_mu_);
  switch (index) {
    case mp::DecodeData:
      return decode_data_ ? 1 : 0;
    case mp::ParseDecodeData:
      return parse_decode_data_ ? 1 : 0;
    case mp::TracksToRead:
      return tracks_to_read_;
    case mp::ErrorReportingType:
      return error_reporting_type_.load();
    case mp::TransmitSentinels:
      return transmit_sentinels_;
    case mp::CapTransmitSentinels:
    case pidx::CapUpdateStatistics:
      return 1;
    case mp::CapISO:
      return cap_iso_;
    case mp::CapJISOne:
      return cap_jis_one_;
    case mp::CapJISTwo:
      return cap_jis_two_;
    case mp::EncodingMaxLength:
    case mp::TracksToWrite:
    case mp::CapWritableTracks:
    case pidx::CapCompareFirmwareVersion:
    case pidx::CapUpdateFirmware:
      return 0;
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> CMSR::SetClassPropertyNumber(int32_t index, int32_t value) {
  switch (index) {
    case mp::DecodeData: {
      std::lock_guard lk(card_mu_);
      decode_data_ = value != 0;
      if (!decode_data_) {
        parse_decode_data_ = false;
        fields_ = {};
      }
      return kSuccess;
    }
    case mp::ParseDecodeData: {
      std::lock_guard lk(card_mu_);
      parse_decode_data_ = value != 0;
      fields_ = {};
      if (parse_decode_data_) decode_data_ = true;
      return kSuccess;
    }
    case mp::TracksToRead:
      return SetTracksToRead(value);
    case mp::ErrorReportingType: {
      if (value != kMsrErrorCard && value != kMsrErrorTrack) return kIllegal;
      std::lock_guard lk(ert_mu_);
      error_reporting_type_ = value;
      return kSuccess;
    }
    case mp::TransmitSentinels: {
      // CapTransmitSentinels is always 1.
      std::lock_guard lk(card_mu_);
      transmit_sentinels_ = value;
      return kSuccess;
    }
    default:
      return kIllegal;
  }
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
    fields_ = {};
    for (std::string& t : track_data_) t.clear();
  }
  return SetResultCode(kSuccess);
}

// ------------------------------------------------------------------------------------------
// TracksToRead

void CMSR::ReportInvalidTracks() {
  ras_.ReportRaw(2, static_cast<uint16_t>(platform::eventlog::EventType::information), MSG_INVALID_TRACKS, {}, {});
}

int32_t CMSR::SetTracksToRead(int32_t value) {
  trace_.TraceLong(Trace(), "MTrk", 1, value);
  const int32_t set = reader_tracks_;
  // Tracks the reader cannot read alone, or in these pairs.
  const bool refused = value < 1 || value > 15 || (value == 1 && set == 6) || (value == 4 && (set == 10 || set == 3)) ||
                       (value == 8 && set != 10) || (value == 9 && set == 6) || (value == 12 && set == 3) ||
                       ((value == 5 || value == 13) && set == 7);
  if (refused) {
    ReportInvalidTracks();
    trace_.TraceLong(Trace(), "mTrk", 1, kIllegal);
    return kIllegal;
  }
  {
    std::lock_guard lk(card_mu_);
    tracks_to_read_ = value;
  }
  const int32_t rc = po_.SetPropertyNumber(mp::TracksToRead, value);
  ReportIfRaised(po_, "TracksToRead");
  if (rc == kIllegal) ReportInvalidTracks();
  trace_.TraceLong(Trace(), "mTrk", 1, rc);
  return rc;
}

// ------------------------------------------------------------------------------------------
// OpenService / CloseService

int32_t CMSR::FailOpen(int32_t open_result, int32_t result) {
  open_result_ = open_result;
  trace_.TraceLong(Trace(), "mOpn", 2, result, open_result);
  return SetResultCode(result);
}

bool CMSR::CreateObjects() {
  record_event_ = g1::NewUnnamedEvent();
  ready_event_ = g1::NewUnnamedEvent();
  const std::string suffix = g1::PortObjectSuffix(settings_.Port);
  const auto event = [](const std::string& name) { return std::move(psync::Event::create(name, true, false).object); };
  power_fail_ = event(g1::kPowerFailEventName);
  not_exist_ = event("RurIvuPO_NotExist_" + suffix);
  busy_ = event("RurIvuPO_Busy_" + suffix);
  cts_ = event("RurIvuPO_CTS_" + suffix);
  ras_event_ = event("KestaPosPO_RAS_" + suffix);
  set_ras_ = event("KestaPosPO_SetRAS_" + suffix);
  data_event_ = event("KestaPosPO_Data_" + suffix);
  get_set_ras_ = std::move(psync::Mutex::create("KestaPosPO_GetSetRAS_" + suffix).object);
  can_invoke_ = std::move(psync::Mutex::create("KestaPosPO_CanInvoke_" + suffix).object);
  return record_event_ && ready_event_ && power_fail_ && not_exist_ && busy_ && cts_ && ras_event_ && set_ras_ &&
         data_event_ && get_set_ras_ && can_invoke_;
}

void CMSR::CloseObjects() {
  get_set_ras_.reset();
  can_invoke_.reset();
  power_fail_.reset();
  not_exist_.reset();
  busy_.reset();
  cts_.reset();
  ras_event_.reset();
  set_ras_.reset();
  data_event_.reset();
  record_event_.reset();
  ready_event_.reset();
}

void CMSR::StopDelivery() {
  queue_.Stop();
  queue_.SetClosing(false);
  std::lock_guard lk(records_mu_);
  records_.clear();
}

void CMSR::ReportIfRaised(const gen2::CPODriver& po, const char* operation) {
  if (po.ExceptionKind() != 0) ReportComError(ras_, language_, operation, po.ExceptionKind(), po.ExceptionCode());
}

int32_t CMSR::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (opened_) return FailOpen(kOpenAlreadyOpen, kIllegal);
  device_class_ = g1::BstrToAnsi(device_class);
  device_name_ = g1::BstrToAnsi(device_name);
  device_key_ = std::string(kServiceOposKey) + "\\MSR\\" + device_name_;
  {
    reg::CRegUty key;
    if (key.Open(reg::local_machine(), device_key_, reg::kKeyRead) != 0) return FailOpen(kOpenNoKey, kNoExist);
    MsrSettings s;
    if (std::optional<std::string> port = key.ReadString("Port"); port && !port->empty()) s.Port = *port;
    if (std::optional<std::string> type = key.ReadString("PortType")) s.Usb = EqualNoCase(Trim(*type), "USB_VCOM");
    const int32_t peek = key.ReadLong("PeekInterval");
    s.PeekInterval = peek < 10 || peek > 1000 ? 100 : peek;
    if (std::optional<std::string> model = key.ReadString("Model"); model && !model->empty()) s.Model = *model;
    s.Reader = common::ReaderOf(key.ReadString("MSRType").value_or(""), false);
    s.Behavior = VersionBehavior(key.ReadString("Version_Behavior").value_or(""));
    s.TraceEnable = key.ReadBoolDefTrue("Trace_Enable");
    s.TraceSeparate = key.ReadBool("Trace_Separate");
    s.TraceTick = key.ReadBool("Trace_Tick");
    settings_ = s;
  }
  language_ = LanguageIndex();
  model_code_ = ModelCode(settings_.Model);
  reader_tracks_ = settings_.Reader.Tracks;
  device_description_ = model_code_ == kModelVrx61r ? kDeviceDescription128 : kDeviceDescription;
  device_name_text_ = model_code_ == kModelVrx61r ? kDeviceName128 : kDeviceName;

  // Shift JIS "magnetic stripe reader" under code page 932.
  const std::string_view description = language_ == 0 ? "\x8e\xa5\x8b\x43\x83\x58\x83\x67\x83\x89\x83\x43\x83\x76"
                                                        "\x83\x8a\x81\x5b\x83\x5f"
                                                      : "Magnetic Stripe Reader";
  if (const int32_t rc = ras_.Open(device_class_, device_name_, description, settings_.Port, kEventSource, "",
                                   static_cast<int32_t>(std::size(kCounterNames)), kCounterNames, kEventSource);
      rc != kSuccess)
    return FailOpen(kOpenRasFailed, rc);
  if (const int32_t rc = stat_.Open(device_class_, device_name_, kMsrEquipment, kMsrStatistics, kMsrManufacturer);
      rc != kSuccess) {
    ras_.Close();
    return FailOpen(kOpenStatFailed, rc);
  }
  if (!co_.Open(control, g1::CDllToCO::kInputMask, device_name_)) {
    co_.DestroyWindow();
    ras_.Close();
    stat_.Close();
    return FailOpen(kOpenNoCallback, kNoService);
  }
  OpenTrace("MSR", settings_.TraceEnable, settings_.TraceTick, settings_.TraceSeparate ? "ME" : "M");
  trace_.TraceStr(Trace(), "MOpn", device_name_);
  const auto undo = [&] {
    StopDelivery();
    co_.Detach();
    CloseDelivery();
    CloseObjects();
    CloseTrace();
    ras_.Close();
    stat_.Close();
  };
  queue_.SetClosing(false);
  if (!CreateObjects() || !queue_.Start()) {
    undo();
    return FailOpen(kOpenThreadFailed, kFailure);
  }

  sink_ = pc::Ref<g1::CDllFromPO>::adopt(new g1::CDllFromPO(&g1::ThisModuleLock()));
  sink_->SetOwner(record_event_.get(), &records_, &records_mu_);
  const auto drop_sink = [&] {
    sink_->SetOwner(nullptr, nullptr, nullptr);
    sink_ = {};
  };
  if (const int32_t created = po_.Create(kPortObjectProgId); created != kSuccess) {
    drop_sink();
    undo();
    return FailOpen(kOpenNoPortObject, created);
  }
  int32_t opened = po_.OpenService(device_class, device_name, sink_.get(), kKindMsr, model_code_);
  if (opened == kSuccess && model_code_ != kModelVrx61r &&
      TrackSetOfSlotKind(po_.GetPropertyNumber(kPoReaderKind)) != reader_tracks_) {
    po_.Close();
    opened = kNoHardware;
  }
  if (opened != kSuccess) {
    const int32_t raised = po_.ExceptionKind(), code = po_.ExceptionCode();
    po_.Destroy();
    if (opened == kNoHardware)
      ras_.Report(1, static_cast<uint16_t>(platform::eventlog::EventType::error), MSG_NOT_CONNECTED, {}, {});
    else if (raised != 0)
      ReportComError(ras_, language_, "OpenService", raised, code);
    drop_sink();
    undo();
    return FailOpen(kOpenPortObjectFailed, opened);
  }

  ResetCommonProperties();
  {
    std::lock_guard lk(card_mu_);
    cap_iso_ = settings_.Reader.CapISO;
    cap_jis_one_ = settings_.Reader.CapJISOne;
    cap_jis_two_ = settings_.Reader.CapJISTwo;
    transmit_sentinels_ = 0;
    decode_data_ = true;
    parse_decode_data_ = true;
    tracks_to_read_ = 7;
  }
  {
    std::lock_guard lk(ert_mu_);
    error_reporting_type_ = kMsrErrorCard;
  }
  co_.ResetDataCount();
  (void)po_.SetPropertyNumber(mp::TracksToRead, 7);
  opened_ = true;
  open_result_ = 0;
  trace_.TraceLong(Trace(), "mOpn", 2, kSuccess, 0);
  BindTraceToDelivery();

  std::string installed;
  if (stat_.GetString(gen2::kStatEquipment, gen2::kStatInstallationDate, &installed) == kSuccess && installed.empty())
    stat_.SetString(gen2::kStatEquipment, gen2::kStatInstallationDate, "");
  return SetResultCode(kSuccess);
}

int32_t CMSR::CloseService() {
  trace_.TraceLong(Trace(), "MCls", 0);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  closing_ = true;
  if (device_enabled_) SetDeviceEnabled(false);
  if (claimed_) ReleaseClaim();
  co_.SetEventsEnabled(false);
  queue_.SetClosing(true);
  po_.Close();
  ReportIfRaised(po_, "Close");
  po_.Destroy();
  if (sink_) {
    // The Port Object may still hold the sink: it drops what comes from now on.
    sink_->SetOwner(nullptr, nullptr, nullptr);
    sink_ = {};
  }
  co_.Detach();
  StopDelivery();
  CloseDelivery();
  CloseObjects();
  device_enabled_ = false;
  state_ = kStateClosed;
  opened_ = false;
  closing_ = false;
  SetResultCode(kSuccess);
  trace_.TraceLong(Trace(), "mCls", 2, result_code_.load(), result_code_extended_.load());
  CloseTrace();
  ras_.Close();
  stat_.Close();
  return kSuccess;
}

// ------------------------------------------------------------------------------------------
// The claim

int32_t CMSR::ClaimDevice(int32_t timeout) {
  trace_.TraceLong(Trace(), "MClm", 1, timeout);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (claimed_) return SetResultCode(kSuccess);
  // The claim is this object's (not its thread's) and a holder that died leaves it to the next.
  if (!claim_) claim_ = std::move(psync::Claim::create(g1::ClaimName(settings_.Port) + "_MSR").object);
  if (!claim_) return SetResultCode(kFailure);
  if (IsSet(power_fail_.get())) return SetResultCode(kNoHardware);
  psync::Waitable* also[] = {power_fail_.get()};
  const psync::WaitResult w = claim_->wait(timeout < 0 ? psync::kInfinite : static_cast<uint32_t>(timeout), also);
  if (!w.acquired() || w.index != 0) {
    if (claim_->held()) claim_->release();
    return SetResultCode(w.acquired() && w.index == 1 ? kNoHardware : kTimeout);
  }
  if (const int32_t rc = po_.Claim(); rc != kSuccess) {
    claim_->release();
    ReportIfRaised(po_, "Claim");
    return SetResultCode(rc);
  }
  claimed_ = true;
  co_.SetEventsEnabled(true);
  co_.ResetDataCount();
  (void)po_.SetPropertyNumber(kPoResponseEnabled, 0);
  if (!StartPortObjectThread()) {
    claimed_ = false;
    co_.SetEventsEnabled(false);
    po_.Release();
    claim_->release();
    return SetResultCode(kFailure);
  }
  if (model_code_ == kModelStatistics) RefreshHardwareStatistics(1);
  trace_.TraceLong(Trace(), "mClm", 1, kSuccess);
  return SetResultCode(kSuccess);
}

int32_t CMSR::ReleaseDevice() {
  trace_.TraceLong(Trace(), "MRls", 0);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kIllegal);
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  return SetResultCode(ReleaseClaim());
}

int32_t CMSR::ReleaseClaim() {
  co_.SetEventsEnabled(false);
  const bool was_closing = closing_;
  closing_ = true;
  queue_.SetClosing(true);
  if (device_enabled_) SetDeviceEnabled(false);
  if (model_code_ == kModelStatistics) RefreshHardwareStatistics(3);
  po_.ClearInput();
  ReportIfRaised(po_, "ClearInput");
  StopPortObjectThread();
  if (claim_) claim_->release();
  queue_.Clear();
  po_.Release();
  ReportIfRaised(po_, "Release");
  claimed_ = false;
  co_.ResetDataCount();
  closing_ = was_closing;
  queue_.SetClosing(was_closing);
  trace_.TraceLong(Trace(), "mRls", 1, kSuccess);
  return kSuccess;
}

// ------------------------------------------------------------------------------------------
// DeviceEnabled, ClearInput, CheckHealth

int32_t CMSR::SetDeviceEnabled(bool on) {
  if (!opened_) return kClosed;
  if (!claimed_) return kNotClaimed;
  if (on == device_enabled_) {
    queue_.Wake();
    return kSuccess;
  }
  if (on && DeviceCheckFails(Link()) && !WaitForKeyboard(Link())) {
    power_state_ = kPowerUnknown;
    return kNoHardware;
  }
  if (on && po_.GetPropertyNumber(kPoSlotPresent) == 0 && !settings_.Usb) return kNoHardware;
  const int32_t rc = po_.SetPropertyNumber(pidx::DeviceEnabled, on ? 1 : 0);
  ReportIfRaised(po_, "DeviceEnabled");
  queue_.Wake();
  device_enabled_ = on && rc == kSuccess && reader_tracks_ != kNoReader;
  if (device_enabled_ && cap_power_reporting_ != kPowerReportingNone && power_notify_ == kPowerNotifyEnabled) {
    power_state_ = PowerAfterEnable(Link());
    QueueStatusUpdate(power_state_);
  } else {
    power_state_ = kPowerUnknown;
  }
  return rc;
}

int32_t CMSR::ClearInput() {
  trace_.TraceLong(Trace(), "MCIn", 0);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kNotClaimed);
  po_.ClearInput();
  ReportIfRaised(po_, "ClearInput");
  {
    std::lock_guard lk(records_mu_);
    records_.clear();
  }
  queue_.ClearInput();
  state_ = kStateIdle;
  trace_.TraceLong(Trace(), "mCIn", 1, kSuccess);
  return SetResultCode(kSuccess);
}

int32_t CMSR::CheckHealth(int32_t level) {
  trace_.TraceLong(Trace(), "MChk", 1, level);
  int32_t rc = kSuccess;
  if (!opened_) {
    rc = kClosed;
  } else if (!claimed_) {
    rc = kNotClaimed;
  } else if (!device_enabled_) {
    rc = kDisabled;
  } else if (level == kHealthInternal) {
    SetCheckHealthText("Internal HCheck: Successful");
  } else {
    return HealthCheckNotSupported(level);
  }
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mChk", 1, rc);
  return rc;
}

int32_t CMSR::CompareFirmwareVersion(const BStr&, int32_t* result) {
  if (result != nullptr) *result = 5;
  return SetResultCode(!opened_ ? kClosed : !claimed_ ? kNotClaimed : !device_enabled_ ? kDisabled : kIllegal);
}

int32_t CMSR::UpdateFirmware(const BStr&) {
  return SetResultCode(!opened_ ? kClosed : !claimed_ ? kNotClaimed : !device_enabled_ ? kDisabled : kIllegal);
}

}  // namespace opos::tqpkbdso
