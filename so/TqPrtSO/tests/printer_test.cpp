// The POSPrinter as an application meets it: registered from the module, opened through the
// POSPrinter Control Object, against the printer simulator on a virtual port, with the registry
// and event log of the test.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "co/pos_printer.h"
#include "opos/pos_printer.h"
#include "platform/clock/clock.h"
#include "platform/serial/serial.h"
#include "platform/sync/sync.h"
#include "so/TqPrtSO/tests/printer_bench.h"

namespace printer_test {
namespace {

namespace px = opos::pidx::ptr;
namespace ptr = opos::ptr;
namespace ps = platform::serial;
namespace psync = platform::sync;

class TqPrtSO : public ::testing::Test {
 protected:
  void SetUp() override { bench_ = std::make_unique<Bench>(); }
  void TearDown() override { bench_.reset(); }
  // Opened and claimed with the device key's `values`.
  void Start(const Values& values = {}) {
    WriteDeviceKey(values);
    ASSERT_EQ(printer_.Start(), opos::kSuccess);
  }
  void Enable() {
    printer_->SetDeviceEnabled(true);
    ASSERT_EQ(printer_->ResultCode(), opos::kSuccess);
  }
  sim::PrinterDevice& device() { return bench_->printer(); }

  std::unique_ptr<Bench> bench_;
  Printer printer_;
};

// ---- Identity and the index tables ---------------------------------------------------------------

TEST_F(TqPrtSO, OpensWithItsIdentityAndTheValuesOpenServiceSets) {
  WriteDeviceKey({});
  ASSERT_EQ(printer_->Open(kDevice), opos::kSuccess);
  EXPECT_EQ(printer_->ServiceObjectVersion(), 1003010);
  EXPECT_EQ(Text(printer_->ServiceObjectDescription()).rfind("OPOS POSPrinter Service Object", 0), 0u);
  EXPECT_EQ(Text(printer_->DeviceDescription()), "Orvanta K6172TR/RT30, K6172PR, KTP-TP Talmaro POS Printer");
  EXPECT_EQ(Text(printer_->DeviceName()), "Talmaro POS Printer");
  EXPECT_EQ(printer_->State(), opos::kStateIdle);
  EXPECT_EQ(printer_->OutputID(), 1);
  EXPECT_EQ(printer_->CapPowerReporting(), opos::kPowerReportingStandard);
  EXPECT_EQ(printer_->PowerState(), opos::kPowerUnknown);
  EXPECT_EQ(printer_->MapMode(), ptr::kMapDots);
  EXPECT_EQ(printer_->RotateSpecial(), ptr::kRotateNormal);
  EXPECT_EQ(printer_->ErrorLevel(), ptr::kErrorLevelNone);
  EXPECT_TRUE(printer_->CapTransaction());
  EXPECT_FALSE(printer_->Claimed());
  EXPECT_TRUE(device().frames().empty()) << "opening talks to no printer";
}

TEST_F(TqPrtSO, TheVrxDotModelNamesItself) {
  WriteDeviceKey({{"Model", "VRXDot"}});
  ASSERT_EQ(printer_->Open(kDevice), opos::kSuccess);
  EXPECT_EQ(Text(printer_->DeviceDescription()), "Orvanta RD20, RD21 POS Printer");
  EXPECT_EQ(Text(printer_->DeviceName()), "RD20 POS Printer");
}

TEST_F(TqPrtSO, IndexesItDoesNotHoldReadZeroAndLeaveTheResultCode) {
  WriteDeviceKey({});
  ASSERT_EQ(printer_->Open(kDevice), opos::kSuccess);
  printer_->SetPropertyNumber(px::CoverOpen, 1);
  ASSERT_EQ(printer_->ResultCode(), opos::kIllegal);
  for (int32_t index : {2, 10, 12, 15, 500, 502, 503, 505, 4000, 8000, 8037, 8500, 8550, 9000, 1008001}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(printer_->GetPropertyNumber(index), 0);
    EXPECT_EQ(printer_->ResultCode(), opos::kIllegal);
  }
  for (int32_t index : {0, 1000005, 1008000, 1008009, 8001}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(Text(printer_->GetPropertyString(index)), "[Error]");
  }
  printer_->SetPropertyString(px::CharacterSetList, u"437");
  printer_->SetPropertyString(12345, u"x");
  EXPECT_EQ(printer_->ResultCode(), opos::kIllegal) << "SetPropertyString changes nothing";
  EXPECT_EQ(Text(printer_->CharacterSetList()), "998");
}

TEST_F(TqPrtSO, ReadOnlyIndexesAnswer106AndSettersClearTheResults) {
  Start();
  Enable();
  const int32_t read_only[] = {opos::pidx::Claimed,
                               opos::pidx::DataEventEnabled,
                               opos::pidx::OutputID,
                               opos::pidx::ResultCode,
                               opos::pidx::ResultCodeExtended,
                               opos::pidx::ServiceObjectVersion,
                               opos::pidx::State,
                               opos::pidx::AutoDisable,
                               opos::pidx::DataCount,
                               opos::pidx::PowerState,
                               opos::pidx::CapPowerReporting,
                               502,
                               4000,
                               px::CoverOpen,
                               px::ErrorStation,
                               px::JrnEmpty,
                               px::JrnLineWidth,
                               px::JrnNearEnd,
                               px::RecEmpty,
                               px::RecLinesToPaperCut,
                               px::RecLineWidth,
                               px::RecNearEnd,
                               px::RecSidewaysMaxChars,
                               px::RecSidewaysMaxLines,
                               px::SlpEmpty,
                               px::SlpLinesNearEndToEnd,
                               px::SlpLineWidth,
                               px::SlpMaxLines,
                               px::SlpNearEnd,
                               px::SlpSidewaysMaxChars,
                               px::SlpSidewaysMaxLines,
                               px::ErrorLevel,
                               8037,
                               8500,
                               px::CapConcurrentJrnRec,
                               px::CapCharacterSet,
                               px::CapTransaction,
                               8550,
                               1008001};
  for (int32_t index : read_only) {
    SCOPED_TRACE(index);
    printer_->SetPropertyNumber(index, 1);
    EXPECT_EQ(printer_->ResultCode(), opos::kIllegal);
  }
  EXPECT_EQ(printer_->Claimed(), true);
  printer_->SetMapMode(ptr::kMapDots);
  EXPECT_EQ(printer_->ResultCode(), opos::kSuccess);
}

// ---- The setters that send nothing ---------------------------------------------------------------

TEST_F(TqPrtSO, TheGuardedSettersNeedTheClaimAndTheEnabledDevice) {
  WriteDeviceKey({});
  ASSERT_EQ(printer_->Open(kDevice), opos::kSuccess);
  printer_->SetDeviceEnabled(true);
  EXPECT_EQ(printer_->ResultCode(), opos::kNotClaimed);
  printer_->SetRecLineChars(42);
  EXPECT_EQ(printer_->ResultCode(), opos::kNotClaimed);
  ASSERT_EQ(printer_->ClaimDevice(1000), opos::kSuccess);
  printer_->SetCharacterSet(998);
  EXPECT_EQ(printer_->ResultCode(), opos::kDisabled);
  Enable();
  device().clear();
  for (int32_t index : {px::SlpLetterQuality, px::SlpLineHeight, px::SlpLineSpacing}) {
    SCOPED_TRACE(index);
    printer_->SetPropertyNumber(index, 99);
    EXPECT_EQ(printer_->ResultCode(), opos::kSuccess) << "taken and ignored";
    EXPECT_EQ(printer_->GetPropertyNumber(index), 0);
  }
  EXPECT_TRUE(device().frames().empty()) << "the slip's fixed settings send nothing";
}

struct SetterCase {
  const char* name;
  int32_t index;
  int32_t value;
  int32_t result;
  int32_t reads;
};
std::ostream& operator<<(std::ostream& o, const SetterCase& c) { return o << c.name; }

class TqPrtSOSetters : public TqPrtSO, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(TqPrtSOSetters, StoreValidValuesAndRefuseOthersUnchanged) {
  Start();
  const SetterCase& c = GetParam();
  printer_->SetPropertyNumber(c.index, c.value);
  EXPECT_EQ(printer_->ResultCode(), c.result);
  EXPECT_EQ(printer_->GetPropertyNumber(c.index), c.reads);
  EXPECT_TRUE(device().frames().empty()) << "these setters send nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TqPrtSOSetters,
    ::testing::Values(SetterCase{"AsyncModeAnyNonZeroIsOne", px::AsyncMode, 5, opos::kSuccess, 1},
                      SetterCase{"AsyncModeOff", px::AsyncMode, 0, opos::kSuccess, 0},
                      SetterCase{"MapModeMetric", px::MapMode, ptr::kMapMetric, opos::kSuccess, ptr::kMapMetric},
                      SetterCase{"MapModeZero", px::MapMode, 0, opos::kIllegal, ptr::kMapDots},
                      SetterCase{"MapModeFive", px::MapMode, 5, opos::kIllegal, ptr::kMapDots},
                      SetterCase{"RotateSpecialNormal", px::RotateSpecial, ptr::kRotateNormal, opos::kSuccess, 1},
                      SetterCase{"RotateSpecialRight90", px::RotateSpecial, ptr::kRotateRight90, opos::kIllegal, 1},
                      SetterCase{"FlagWhenIdleWhileDisabled", px::FlagWhenIdle, 3, opos::kSuccess, 1},
                      SetterCase{"BinaryConversionDecimal", opos::pidx::BinaryConversion, 2, opos::kSuccess, 2},
                      SetterCase{"BinaryConversionThree", opos::pidx::BinaryConversion, 3, opos::kIllegal, 0},
                      SetterCase{"PowerNotifyOn", opos::pidx::PowerNotify, 1, opos::kSuccess, 1},
                      SetterCase{"PowerNotifyTwo", opos::pidx::PowerNotify, 2, opos::kIllegal, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(TqPrtSO, FlagWhenIdleOnAnIdleEnabledPrinterReportsAtOnceAndStaysOff) {
  Start();
  Enable();
  printer_->SetFlagWhenIdle(true);
  EXPECT_EQ(printer_->ResultCode(), opos::kSuccess);
  EXPECT_FALSE(printer_->FlagWhenIdle());
  ASSERT_TRUE(printer_.WaitStatus(ptr::kSueIdle));
}

TEST_F(TqPrtSO, PowerNotifyIsRefusedWhileEnabledAndEnablingReportsTheOnlineState) {
  Start();
  printer_->SetPowerNotify(opos::kPowerNotifyEnabled);
  Enable();
  ASSERT_TRUE(printer_.WaitStatus(opos::kPowerOnline));
  EXPECT_EQ(printer_->PowerState(), opos::kPowerOnline);
  printer_->SetPowerNotify(opos::kPowerNotifyDisabled);
  EXPECT_EQ(printer_->ResultCode(), opos::kIllegal);
  EXPECT_EQ(printer_->PowerNotify(), opos::kPowerNotifyEnabled);
  printer_->SetDeviceEnabled(false);
  EXPECT_EQ(printer_->ResultCode(), opos::kSuccess);
  EXPECT_EQ(printer_->PowerState(), opos::kPowerUnknown);
  printer_->SetDeviceEnabled(false);
  EXPECT_EQ(printer_->ResultCode(), opos::kSuccess) << "disabling a disabled device";
}

TEST_F(TqPrtSO, HeightsSpacingsAndWidthsReadInTheMapMode) {
  WriteSubkey("Receipt",
              {{"Line_Chars_List", "30,40"}, {"Line_Chars", "30"}, {"Line_Spacing", "0"}, {"Line_Width", "406"}});
  Start();
  Enable();
  EXPECT_EQ(printer_->RecLineHeight(), 24);
  EXPECT_EQ(printer_->RecLineWidth(), 406);
  printer_->SetMapMode(ptr::kMapTwips);
  EXPECT_EQ(printer_->RecLineHeight(), 170) << "24 dots";
  printer_->SetMapMode(ptr::kMapEnglish);
  EXPECT_EQ(printer_->RecLineWidth(), 1997) << "406 dots are two inches";
}

// ---- Settings through the properties -------------------------------------------------------------

TEST_F(TqPrtSO, CapabilitiesComeFromTheDeviceKeyAndItsSubkeys) {
  WriteSubkey("Receipt", {{"Print_Bold", "True"},
                          {"Print_PaperCut", "True"},
                          {"Rotate_Right90", "True"},
                          {"Line_Chars_List", "30,42"},
                          {"RotateList_BarCode", "0,1"}});
  WriteSubkey("Journal", {{"Sensor_Paper_Empty", "True"}});
  WriteDeviceKey({{"Sensor_CoverOpen", "True"}, {"Concurrent_Jrn_Rec", "True"}});
  ASSERT_EQ(printer_->Open(kDevice), opos::kSuccess);
  EXPECT_TRUE(printer_->CapRecPresent());
  EXPECT_TRUE(printer_->CapJrnPresent());
  EXPECT_FALSE(printer_->CapSlpPresent());
  EXPECT_TRUE(printer_->CapRecBold());
  EXPECT_TRUE(printer_->CapRecPapercut());
  EXPECT_TRUE(printer_->CapRecRight90());
  EXPECT_FALSE(printer_->CapRecLeft90());
  EXPECT_TRUE(printer_->CapJrnEmptySensor());
  EXPECT_TRUE(printer_->CapCoverSensor());
  EXPECT_TRUE(printer_->CapConcurrentJrnRec());
  EXPECT_EQ(printer_->CapCharacterSet(), ptr::kCcsKanji);
  EXPECT_EQ(Text(printer_->RecLineCharsList()), "30,42");
  EXPECT_EQ(Text(printer_->JrnLineCharsList()), "30");
  EXPECT_EQ(Text(printer_->SlpLineCharsList()), "") << "no slip subkey";
  EXPECT_EQ(Text(printer_->RecBarCodeRotationList()), "0,1");
  EXPECT_EQ(Text(printer_->FontTypefaceList()), "Mincho,Gothic");
  EXPECT_EQ(Text(printer_->CharacterSetList()), "998");
}

TEST_F(TqPrtSO, TheFirstEnablingReadsTheStationsAndLaterOnesKeepWhatTheApplicationSet) {
  WriteDeviceKey({{"CharacterSetList", "998,1252"}, {"CharacterSet", "1252"}});
  WriteSubkey("Journal", {{"Line_Chars_List", "30,40"}, {"Line_Chars", "35"}, {"Line_Width", "300"}});
  WriteSubkey("Receipt", {{"Line_Chars_List", "30,42"},
                          {"Line_Chars", "42"},
                          {"Line_Spacing", "2"},
                          {"Sideways_MaxChars", "33"},
                          {"Line_PaperCut", "4"},
                          {"Line_Width", "406"}});
  ASSERT_EQ(printer_.Start(), opos::kSuccess);
  EXPECT_EQ(printer_->RecLineChars(), 0) << "read at the first enabling";
  Enable();
  EXPECT_EQ(printer_->JrnLineChars(), 35) << "not in the list: kept, and the journal's reading stops";
  EXPECT_EQ(printer_->JrnLineWidth(), 0);
  EXPECT_EQ(printer_->RecLineChars(), 42);
  EXPECT_EQ(printer_->RecLineHeight(), 26);
  EXPECT_EQ(printer_->RecLineSpacing(), 2);
  EXPECT_EQ(printer_->RecSidewaysMaxChars(), 34);
  EXPECT_EQ(printer_->RecSidewaysMaxLines(), 13);
  EXPECT_EQ(printer_->RecLinesToPaperCut(), 4);
  EXPECT_EQ(printer_->CharacterSet(), 1252);
  EXPECT_FALSE(printer_->CoverOpen());
  EXPECT_FALSE(printer_->SlpEmpty()) << "a thermal printer";

  WriteSubkey("Receipt", {{"Line_Chars", "30"}});
  printer_->SetDeviceEnabled(false);
  Enable();
  EXPECT_EQ(printer_->RecLineChars(), 42) << "only the first enabling reads the key";
}

TEST_F(TqPrtSO, ADotImpactPrinterStartsWithoutASlip) {
  WriteDeviceKey({{"Model", "JapaneseDot"}, {"Present_Slip", "True"}});
  WriteSubkey("Slip", {{"Line_Chars_List", "40,45"}});
  ASSERT_EQ(printer_.Start(), opos::kSuccess);
  Enable();
  EXPECT_TRUE(printer_->SlpEmpty());
  EXPECT_EQ(printer_->SlpLineChars(), 40);
  EXPECT_EQ(printer_->CapCharacterSet(), ptr::kCcsKanji);
  EXPECT_EQ(Text(printer_->FontTypefaceList()), "");
}

// ---- Claim and Release ---------------------------------------------------------------------------

TEST_F(TqPrtSO, ClaimSetsThePortForThePrinter) {
  Start({{"Port_Initialize_String", "9600,E,7,2"}});
  ASSERT_TRUE(bench_->recorder().wait_for([](const std::vector<sim::Record>& rs) {
    for (auto it = rs.rbegin(); it != rs.rend(); ++it)
      if (it->kind == sim::Record::Kind::Settings)
        return it->settings == ps::LineSettings{9600, 7, ps::kEvenParity, ps::kTwoStopBits};
    return false;
  }));
  EXPECT_TRUE(bench_->recorder().wait_host_lines(false, false)) << "DTR and RTS low";
  EXPECT_EQ(printer_->ReleaseDevice(), opos::kSuccess);
}

TEST_F(TqPrtSO, ClaimWithTheDefaultSettingsGivesNineteenThousandTwoHundredNoParity) {
  Start();
  EXPECT_TRUE(bench_->recorder().wait_for([](const std::vector<sim::Record>& rs) {
    for (auto it = rs.rbegin(); it != rs.rend(); ++it)
      if (it->kind == sim::Record::Kind::Settings)
        return it->settings == ps::LineSettings{19200, 8, ps::kNoParity, ps::kOneStopBit};
    return false;
  }));
  EXPECT_TRUE(bench_->recorder().wait_host_lines(false, false));
  EXPECT_EQ(printer_->ClaimDevice(0), opos::kSuccess) << "claimed already";
}

TEST_F(TqPrtSO, AFailingClaimLeavesNoClaimNorPortBehind) {
  // A virtual port that no device serves.
  {
    reg::Opened k =
        reg::local_machine().create(std::string(platform::serial::RegistryPortMap::kKey), reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_string("COM11", "vport:" + UniqueVport() + "-absent"), 0u);
  }
  WriteDeviceKey({{"Port", "COM11"}});
  ASSERT_EQ(printer_->Open(kDevice), opos::kSuccess);
  EXPECT_EQ(printer_->ClaimDevice(1000), opos::kFailure);
  EXPECT_FALSE(printer_->Claimed());
  auto claim = psync::Mutex::create("RurIvuSO_COM11");
  ASSERT_TRUE(claim);
  EXPECT_TRUE(claim.object->wait(0).acquired()) << "the claim was given back";
  claim.object->release();

  // The port exists but another holds it open.
  bench_->Map("COM11");
  ps::OpenResult held = ps::open_port("COM11", ps::kGenericRead | ps::kGenericWrite, 0);
  ASSERT_TRUE(held);
  EXPECT_EQ(printer_->ClaimDevice(1000), opos::kFailure);
  held.port.reset();
  EXPECT_EQ(printer_->ClaimDevice(1000), opos::kSuccess) << "nothing was left behind";
  EXPECT_EQ(printer_->ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(printer_->ReleaseDevice(), opos::kIllegal);
  EXPECT_EQ(printer_->ClearOutput(), opos::kNotClaimed);
}

TEST_F(TqPrtSO, ASecondObjectOnThePortWaitsForTheClaimOrGivesUpOnPowerFailure) {
  Start();
  WriteDeviceKey({}, "OtherPrinter");
  Printer other;
  ASSERT_EQ(other->Open("OtherPrinter"), opos::kSuccess);
  EXPECT_EQ(other->ClaimDevice(0), opos::kTimeout);
  auto power_fail = psync::Event::create(kPowerFailEventName, true, false);
  ASSERT_TRUE(power_fail);
  power_fail.object->set();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(other->ClaimDevice(20000), opos::kNoHardware);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "at once";
  EXPECT_EQ(printer_->ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(other->ClaimDevice(0), opos::kSuccess) << "a free claim wins over the power failure";
  power_fail.object->reset();
  EXPECT_EQ(other->Close(), opos::kSuccess);
}

TEST_F(TqPrtSO, CloseReleasesAClaimedPrinter) {
  Start();
  EXPECT_EQ(printer_->Close(), opos::kSuccess);
  auto claim = psync::Mutex::create(std::string("RurIvuSO_") + "//./ZMRPTR");
  ASSERT_TRUE(claim);
  EXPECT_TRUE(claim.object->wait(0).acquired());
  claim.object->release();
}

TEST_F(TqPrtSO, ReleaseAndCloseFromInsideAHandlerAreBusy) {
  Start();
  int32_t release = -1, close = -1;
  printer_.OnStatus([&](int32_t) {
    release = printer_->ReleaseDevice();
    close = printer_->Close();
  });
  printer_->SetPowerNotify(opos::kPowerNotifyEnabled);
  Enable();
  ASSERT_TRUE(printer_.WaitStatus(opos::kPowerOnline));
  EXPECT_EQ(release, opos::kBusy);
  EXPECT_EQ(close, opos::kBusy);
  EXPECT_TRUE(printer_->Claimed());
  printer_.OnStatus(nullptr);
  EXPECT_EQ(printer_->ReleaseDevice(), opos::kSuccess);
}

// ---- Start-up window ---------------------------------------------------------------------------

class TqPrtSOFastClock : public TqPrtSO {
 protected:
  void SetUp() override {
    platform::clock::set_clock(&clock_);
    TqPrtSO::SetUp();
  }
  void TearDown() override {
    TqPrtSO::TearDown();
    platform::clock::set_clock(nullptr);
  }
  platform::clock::ScaledClock clock_{40.0, 1000};
};

TEST_F(TqPrtSOFastClock, APortWhoseDtrWasOnMakesTheFirstEnablingWaitForThePrintersStartUp) {
  const uint32_t before = platform::clock::tick_count();
  Start({{"Port", "COM10"}});
  Enable();
  EXPECT_GE(platform::clock::ticks_between(before, platform::clock::tick_count()), 4000u);
  printer_->SetDeviceEnabled(false);
  const uint32_t again = platform::clock::tick_count();
  Enable();
  EXPECT_LT(platform::clock::ticks_between(again, platform::clock::tick_count()), 4000u) << "once per claim";
}

TEST_F(TqPrtSOFastClock, TheAlwaysOnPortDoesNotWaitWhateverItsLetterCase) {
  bench_->Map("ZMRPTR");
  Start({{"Port", "\\\\.\\zmrPtr"}});
  const uint32_t claimed = platform::clock::tick_count();
  Enable();
  EXPECT_LT(platform::clock::ticks_between(claimed, platform::clock::tick_count()), 4000u);
}

// ---- CheckHealth, ClearOutput, counters ----------------------------------------------------------

TEST_F(TqPrtSO, CheckHealthLevels) {
  Start();
  EXPECT_EQ(printer_->CheckHealth(opos::kHealthInternal), opos::kDisabled);
  Enable();
  EXPECT_EQ(printer_->CheckHealth(opos::kHealthExternal), opos::kIllegal);
  EXPECT_EQ(Text(printer_->CheckHealthText()), "External HCheck: Not Supported");
  EXPECT_EQ(printer_->CheckHealth(opos::kHealthInteractive), opos::kIllegal);
  EXPECT_EQ(Text(printer_->CheckHealthText()), "Interactive HCheck: Not Supported");
  EXPECT_EQ(printer_->CheckHealth(7), opos::kIllegal);
  EXPECT_EQ(Text(printer_->CheckHealthText()), "Interactive HCheck: Not Supported");
}

TEST_F(TqPrtSO, ClearOutputOnAnIdlePrinterSucceeds) {
  Start();
  Enable();
  EXPECT_EQ(printer_->ClearOutput(), opos::kSuccess);
  EXPECT_EQ(printer_->State(), opos::kStateIdle);
  EXPECT_EQ(printer_->ResultCodeExtended(), 0);
}

TEST_F(TqPrtSO, TheCounterBlockHoldsTheTwentyPrinterCounters) {
  Start();
  int32_t data = 1;
  BStr text;
  ASSERT_EQ(printer_->DirectIO(115, &data, &text), opos::kSuccess);
  const std::string counters = Text(text);
  ASSERT_EQ(counters.size(), 20u * 40u);
  EXPECT_EQ(counters.substr(0, 28), "ReceiptPrintLineCount       ");
  EXPECT_EQ(counters.substr(5 * 40, 28), "ResponceTimeoutErrorCount   ");
  EXPECT_EQ(counters.substr(19 * 40, 28), "HWTotalPowerONTime          ");
}

}  // namespace
}  // namespace printer_test
