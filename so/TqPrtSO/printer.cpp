// The class's shape, its property tables and the setters that send nothing to the printer.
#include "so/TqPrtSO/printer.h"

#include "opos/pos_printer.h"
#include "so/TqPrtSO/settings/map_mode.h"

namespace opos::tqprtso {

namespace pc = platform::com;
namespace px = opos::pidx::ptr;

namespace {

constexpr const char* kServiceObjectDescription =
    "OPOS POSPrinter Service Object for the Talmaro thermal and dot-impact printers";

bool Guarded(int32_t index) {
  switch (index) {
    case px::CharacterSet:
    case px::JrnLetterQuality:
    case px::JrnLineChars:
    case px::JrnLineHeight:
    case px::JrnLineSpacing:
    case px::RecLetterQuality:
    case px::RecLineChars:
    case px::RecLineHeight:
    case px::RecLineSpacing:
    case px::SlpLetterQuality:
    case px::SlpLineChars:
    case px::SlpLineHeight:
    case px::SlpLineSpacing:
      return true;
    default:
      return false;
  }
}

}  // namespace

CPOSPrinter::CPOSPrinter()
    : CDevice({kServiceObjectVersion,
               kClaimable | kDeliverWhileClaimed | kStandardProperties | kOutputEvents | kSetPropertyClearsResults |
                   kDeliverWhileDisabled,
               kServiceObjectDescription}) {
  device_description_ = "Orvanta K6172TR/RT30, K6172PR, KTP-TP Talmaro POS Printer";
  device_name_text_ = "Talmaro POS Printer";
}

CPOSPrinter::~CPOSPrinter() {
  if (opened_) Close();
  // A Close refused by a delivery in progress cannot stand when the object goes.
  if (opened_) {
    co_.SetEventsEnabled(false);
    SetStopping(true);
    if (claimed_) {
      device_enabled_ = false;
      StopSlipThreads();
      StopCommThread();
      slip_timer_.Stop();
      ReleaseWaiters(DrainQueues(), ptr::kExtDiscarded);
      ClosePort();
      GiveBackClaim();
      claimed_ = false;
    }
    co_.Detach();
    queue_.Stop();
    CloseOpenedObjects();
  }
}

const pc::DispatchMap& CPOSPrinter::dispatch_map() const {
  // The printer's method names are the older ones: Close, Claim and Release.
  static const pc::DispatchMap map = [] {
    std::vector<pc::Member> members = PropertyMembers();
    members.insert(members.end(), {
                                      pc::method<&CPOSPrinter::OpenService>("OpenService"),
                                      pc::method<&CPOSPrinter::Close>("Close"),
                                      pc::method<&CPOSPrinter::Claim>("Claim"),
                                      pc::method<&CPOSPrinter::Release>("Release"),
                                      pc::method<&CPOSPrinter::CheckHealth>("CheckHealth"),
                                      pc::method<&CPOSPrinter::DirectIO>("DirectIO"),
                                      pc::method<&CDevice::COFreezeEvents>("COFreezeEvents"),
                                      pc::method<&CPOSPrinter::ClearOutput>("ClearOutput"),
                                      pc::method<&CPOSPrinter::BeginInsertion>("BeginInsertion"),
                                      pc::method<&CPOSPrinter::BeginRemoval>("BeginRemoval"),
                                      pc::method<&CPOSPrinter::EndInsertion>("EndInsertion"),
                                      pc::method<&CPOSPrinter::EndRemoval>("EndRemoval"),
                                      pc::method<&CPOSPrinter::CutPaper>("CutPaper"),
                                      pc::method<&CPOSPrinter::PrintBarCode>("PrintBarCode"),
                                      pc::method<&CPOSPrinter::PrintBitmap>("PrintBitmap"),
                                      pc::method<&CPOSPrinter::PrintImmediate>("PrintImmediate"),
                                      pc::method<&CPOSPrinter::PrintNormal>("PrintNormal"),
                                      pc::method<&CPOSPrinter::PrintTwoNormal>("PrintTwoNormal"),
                                      pc::method<&CPOSPrinter::RotatePrint>("RotatePrint"),
                                      pc::method<&CPOSPrinter::SetBitmap>("SetBitmap"),
                                      pc::method<&CPOSPrinter::SetLogo>("SetLogo"),
                                      pc::method<&CPOSPrinter::TransactionPrint>("TransactionPrint"),
                                      pc::method<&CPOSPrinter::ValidateData>("ValidateData"),
                                  });
    return pc::DispatchMap(std::move(members));
  }();
  return map;
}

// ------------------------------------------------------------------------------------------
// Result codes and state checks

void CPOSPrinter::ClearResultCodes() {
  result_code_ = kSuccess;
  result_code_extended_ = 0;
}

bool CPOSPrinter::CheckClaimedEnabled() {
  if (!claimed_) {
    SetResultCode(kNotClaimed);
    return false;
  }
  if (!device_enabled_) {
    SetResultCode(kDisabled);
    return false;
  }
  return true;
}

bool CPOSPrinter::CheckOpenClaimedEnabled() {
  if (!opened_) {
    SetResultCode(kClosed);
    return false;
  }
  return CheckClaimedEnabled();
}

// ------------------------------------------------------------------------------------------
// Properties

int32_t CPOSPrinter::Vertical(int32_t dots) const {
  return DotsToMapUnits(map_mode_, settings_.PrinterKind, true, dots);
}

int32_t CPOSPrinter::Horizontal(int32_t dots) const {
  return DotsToMapUnits(map_mode_, settings_.PrinterKind, false, dots);
}

std::string CPOSPrinter::ErrorStringText() const {
  std::lock_guard lk(error_string_lock_);
  return error_string_;
}

std::optional<int32_t> CPOSPrinter::ClassPropertyNumber(int32_t index) {
  const StationCapabilities& jc = settings_.Journal;
  const StationCapabilities& rc = settings_.Receipt;
  const StationCapabilities& sc = settings_.Slip;
  switch (index) {
    // --- Printer properties.
    case px::AsyncMode:
      return async_mode_;
    case px::CharacterSet:
      return character_set_;
    case px::CoverOpen:
      return sensors_.cover_open;
    case px::ErrorStation:
      return error_station_;
    case px::FlagWhenIdle:
      return flag_when_idle_;
    case px::JrnEmpty:
      return sensors_.jrn_empty;
    case px::JrnLetterQuality:
      return journal_.LetterQuality;
    case px::JrnLineChars:
      return journal_.LineChars;
    case px::JrnLineHeight:
      return Vertical(journal_.LineHeight);
    case px::JrnLineSpacing:
      return Vertical(journal_.LineSpacing);
    case px::JrnLineWidth:
      return Horizontal(journal_.LineWidth);
    case px::JrnNearEnd:
      return sensors_.jrn_near_end;
    case px::MapMode:
      return map_mode_;
    case px::RecEmpty:
      return sensors_.rec_empty;
    case px::RecLetterQuality:
      return receipt_.LetterQuality;
    case px::RecLineChars:
      return receipt_.LineChars;
    case px::RecLineHeight:
      return Vertical(receipt_.LineHeight);
    case px::RecLineSpacing:
      return Vertical(receipt_.LineSpacing);
    case px::RecLinesToPaperCut:
      return receipt_.LinesToPaperCut;
    case px::RecLineWidth:
      return Horizontal(receipt_.LineWidth);
    case px::RecNearEnd:
      return sensors_.rec_near_end;
    case px::RecSidewaysMaxChars:
      return receipt_.SidewaysMaxChars;
    case px::RecSidewaysMaxLines:
      return receipt_.SidewaysMaxLines;
    case px::SlpEmpty:
      return sensors_.slp_empty;
    case px::SlpLetterQuality:
      return slip_.LetterQuality;
    case px::SlpLineChars:
      return slip_.LineChars;
    case px::SlpLineHeight:
      return Vertical(slip_.LineHeight);
    case px::SlpLinesNearEndToEnd:
      return slip_.LinesNearEndToEnd;
    case px::SlpLineSpacing:
      return Vertical(slip_.LineSpacing);
    case px::SlpLineWidth:
      return Horizontal(slip_.LineWidth);
    case px::SlpMaxLines:
      return slip_.MaxLines;
    case px::SlpNearEnd:
      return sensors_.slp_near_end;
    case px::SlpSidewaysMaxChars:
      return slip_.SidewaysMaxChars;
    case px::SlpSidewaysMaxLines:
      return slip_.SidewaysMaxLines;
    case px::ErrorLevel:
      return error_level_;
    case px::RotateSpecial:
      return rotate_special_;
    // --- Capabilities.
    case px::CapConcurrentJrnRec:
      return settings_.CapConcurrentJrnRec;
    case px::CapConcurrentJrnSlp:
      return settings_.CapConcurrentJrnSlp;
    case px::CapConcurrentRecSlp:
      return settings_.CapConcurrentRecSlp;
    case px::CapCoverSensor:
      return settings_.CapCoverSensor;
    case px::CapJrn2Color:
      return jc.TwoColor;
    case px::CapJrnBold:
      return jc.Bold;
    case px::CapJrnDhigh:
      return jc.Dhigh;
    case px::CapJrnDwide:
      return jc.Dwide;
    case px::CapJrnDwideDhigh:
      return jc.DwideDhigh;
    case px::CapJrnEmptySensor:
      return jc.EmptySensor;
    case px::CapJrnItalic:
      return jc.Italic;
    case px::CapJrnNearEndSensor:
      return jc.NearEndSensor;
    case px::CapJrnPresent:
      return jc.Present;
    case px::CapJrnUnderline:
      return jc.Underline;
    case px::CapRec2Color:
      return rc.TwoColor;
    case px::CapRecBarCode:
      return rc.BarCode;
    case px::CapRecBitmap:
      return rc.Bitmap;
    case px::CapRecBold:
      return rc.Bold;
    case px::CapRecDhigh:
      return rc.Dhigh;
    case px::CapRecDwide:
      return rc.Dwide;
    case px::CapRecDwideDhigh:
      return rc.DwideDhigh;
    case px::CapRecEmptySensor:
      return rc.EmptySensor;
    case px::CapRecItalic:
      return rc.Italic;
    case px::CapRecLeft90:
      return rc.Left90;
    case px::CapRecNearEndSensor:
      return rc.NearEndSensor;
    case px::CapRecPapercut:
      return rc.Papercut;
    case px::CapRecPresent:
      return rc.Present;
    case px::CapRecRight90:
      return rc.Right90;
    case px::CapRecRotate180:
      return rc.Rotate180;
    case px::CapRecStamp:
      return rc.Stamp;
    case px::CapRecUnderline:
      return rc.Underline;
    case px::CapSlp2Color:
      return sc.TwoColor;
    case px::CapSlpBarCode:
      return sc.BarCode;
    case px::CapSlpBitmap:
      return sc.Bitmap;
    case px::CapSlpBold:
      return sc.Bold;
    case px::CapSlpDhigh:
      return sc.Dhigh;
    case px::CapSlpDwide:
      return sc.Dwide;
    case px::CapSlpDwideDhigh:
      return sc.DwideDhigh;
    case px::CapSlpEmptySensor:
      return sc.EmptySensor;
    case px::CapSlpFullslip:
      return sc.Fullslip;
    case px::CapSlpItalic:
      return sc.Italic;
    case px::CapSlpLeft90:
      return sc.Left90;
    case px::CapSlpNearEndSensor:
      return sc.NearEndSensor;
    case px::CapSlpPresent:
      return sc.Present;
    case px::CapSlpRight90:
      return sc.Right90;
    case px::CapSlpRotate180:
      return sc.Rotate180;
    case px::CapSlpUnderline:
      return sc.Underline;
    case px::CapCharacterSet:
      return settings_.CapCharacterSet;
    case px::CapTransaction:
      return cap_transaction_;
    default:
      break;
  }
  // The printer has none of the other indexes above the common properties (the statistics
  // capabilities among them): they read 0.
  if (index > pidx::CapPowerReporting && index < px::AsyncMode) return 0;
  if (index > px::RotateSpecial) return 0;
  return std::nullopt;
}

std::optional<int32_t> CPOSPrinter::SetClassPropertyNumber(int32_t index, int32_t value) {
  if (Guarded(index)) {
    if (!claimed_) return kNotClaimed;
    if (!device_enabled_) return kDisabled;
  }
  switch (index) {
    case px::AsyncMode:
      async_mode_ = value != 0 ? 1 : 0;
      return kSuccess;
    case px::FlagWhenIdle:
      return SetFlagWhenIdle(value);
    case px::MapMode:
      if (value < ptr::kMapDots || value > ptr::kMapMetric) return kIllegal;
      map_mode_ = value;
      return kSuccess;
    case px::RotateSpecial:
      if (value != ptr::kRotateNormal) return kIllegal;
      rotate_special_ = value;
      return kSuccess;
    case px::CharacterSet:
      return SetCharacterSet(value);
    case px::JrnLetterQuality:
      return SetLetterQuality(Station::Journal, value);
    case px::RecLetterQuality:
      return SetLetterQuality(Station::Receipt, value);
    case px::JrnLineChars:
      return SetLineChars(Station::Journal, value);
    case px::RecLineChars:
      return SetLineChars(Station::Receipt, value);
    case px::SlpLineChars:
      return SetSlpLineChars(value);
    case px::JrnLineHeight:
      return SetLineHeight(Station::Journal, value);
    case px::RecLineHeight:
      return SetLineHeight(Station::Receipt, value);
    case px::JrnLineSpacing:
      return SetLineSpacing(Station::Journal, value);
    case px::RecLineSpacing:
      return SetLineSpacing(Station::Receipt, value);
    // The slip's quality, height and spacing are fixed: a value is taken and ignored.
    case px::SlpLetterQuality:
    case px::SlpLineHeight:
    case px::SlpLineSpacing:
      return kSuccess;
    default:
      // Read-only and unknown.
      return kIllegal;
  }
}

int32_t CPOSPrinter::SetFlagWhenIdle(int32_t value) {
  if (value != 0 && state_ == kStateIdle && device_enabled_ && CountQueuedOutput() == 0) {
    // Idle already: the application hears of it at once, and the flag needs no clearing later.
    QueueStatusEvent(ptr::kSueIdle);
    flag_when_idle_ = 0;
  } else {
    flag_when_idle_ = value != 0 ? 1 : 0;
  }
  return kSuccess;
}

std::optional<BStr> CPOSPrinter::ClassPropertyString(int32_t index) {
  switch (index) {
    case px::CharacterSetList:
      return gen1::AnsiToBstr(settings_.CharacterSetList);
    case px::JrnLineCharsList:
      return gen1::AnsiToBstr(settings_.Journal.LineCharsList);
    case px::RecLineCharsList:
      return gen1::AnsiToBstr(settings_.Receipt.LineCharsList);
    case px::SlpLineCharsList:
      return gen1::AnsiToBstr(settings_.Slip.LineCharsList);
    case px::ErrorString:
      return gen1::AnsiToBstr(ErrorStringText());
    case px::FontTypefaceList:
      return gen1::AnsiToBstr(settings_.FontTypefaceList);
    case px::RecBarCodeRotationList:
      return gen1::AnsiToBstr(settings_.Receipt.BarCodeRotationList);
    case px::SlpBarCodeRotationList:
      return gen1::AnsiToBstr(settings_.Slip.BarCodeRotationList);
    default:
      return std::nullopt;
  }
}

}  // namespace opos::tqprtso
