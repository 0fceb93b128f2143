// The single cable's Scanner as an application meets it: through the Scanner Control Object,
// against the Port Object program and the line simulator, each a process of its own. Labels and
// their decoding, the properties and their rules, DirectIO's two-label programming and status
// request, enabling against the line's state, and the scanning time.
#include "co/scanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "opos/scanner.h"
#include "so/TqCadnoSO/tests/cadno_fixture.h"

namespace cadno_test {
namespace {

// The data properties after a label.
struct Seen {
  std::string data, label;
  int32_t type;
  bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& seen, std::ostream* os) {
  *os << "{" << seen.data << ", " << seen.label << ", " << seen.type << "}";
}

class CadnoScanner : public CadnoTest<opos::co::Scanner> {
 protected:
  CadnoScanner() : CadnoTest("Scanner", "OPOS.Scanner.TqCadnoSO.Scanner.1") {}

  opos::co::Scanner& s() { return *device_; }
  // Scans `line` and waits for its data event; the handler asks for the next one.
  bool Scan(const std::string& line) {
    const std::size_t before = data_.size();
    s().SetDataEventEnabled(true);
    Sim("label " + line);
    return pump_until([&] { return data_.size() > before; }, 5000);
  }
  Seen Properties() { return {Text(s().ScanData()), Text(s().ScanDataLabel()), s().ScanDataType()}; }
  int32_t DirectIO(int32_t command, const std::string& text, int32_t data = 0) {
    BStr t = Wide(text);
    return s().DirectIO(command, &data, &t);
  }
};

TEST_F(CadnoScanner, LabelsReachScanDataDecodedByTheirType) {
  OpenEnabled();
  s().SetDecodeData(true);
  struct Row {
    const char* line;
    const char* label;
    int32_t type;
  } rows[] = {
      {"A012345678905", "012345678905", 101},
      {"E0425261", "4252614", 102},
      {"E042526112", "42526112", 112},
      {"FF12345670", "12345670", 103},
      {"F4901234567894", "4901234567894", 104},
      {"D3ABC", "ABC", 115},
      {"D9ABC", "9ABC", 0},
      {"RX0123", "0123", 132},
      {"R0123", "0123", 131},
      {"L12345", "12345", 108},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(Scan(r.line)) << r.line;
    EXPECT_EQ(Properties(), (Seen{r.line, r.label, r.type})) << r.line;
  }
  EXPECT_EQ(data_, std::vector<int32_t>(std::size(rows), 0)) << "every data event has status 0";
}

TEST_F(CadnoScanner, DecodeDataOffEmptiesLabelAndTypeAndLaterLabelsLeaveThem) {
  OpenEnabled();
  s().SetDecodeData(true);
  ASSERT_TRUE(Scan("A012345678905"));
  EXPECT_EQ(Properties(), (Seen{"A012345678905", "012345678905", 101}));
  s().SetDecodeData(false);
  EXPECT_EQ(s().ResultCode(), opos::kSuccess);
  EXPECT_EQ(Properties(), (Seen{"A012345678905", "", 0})) << "ScanData stays";
  ASSERT_TRUE(Scan("E0425261"));
  EXPECT_EQ(Properties(), (Seen{"E0425261", "", 0})) << "no decoding while DecodeData is 0";
  EXPECT_EQ(s().ClearInputProperties(), opos::kSuccess);
  EXPECT_EQ(Properties(), (Seen{"", "", 0}));
}

TEST_F(CadnoScanner, BinaryConversionShowsScanDataAsNibblesOrDecimals) {
  OpenEnabled();
  s().SetDecodeData(true);
  ASSERT_TRUE(Scan("A1"));
  s().SetBinaryConversion(1);
  EXPECT_EQ(Text(s().ScanData()), "4131");
  EXPECT_EQ(Text(s().ScanDataLabel()), "31");
  s().SetBinaryConversion(2);
  EXPECT_EQ(Text(s().ScanData()), "065049");
  s().SetBinaryConversion(3);
  EXPECT_EQ(s().ResultCode(), opos::kIllegal);
  EXPECT_EQ(s().BinaryConversion(), 2);
  s().SetBinaryConversion(0);
  EXPECT_EQ(Text(s().ScanData()), "A1");
}

TEST_F(CadnoScanner, ATwoLabelLineGivesTwoDataEvents) {
  OpenEnabled();
  s().SetDecodeData(true);
  std::vector<std::string> labels;
  on_data_ = [&](int32_t) {
    labels.push_back(Text(s().ScanDataLabel()));
    s().SetDataEventEnabled(true);
  };
  s().SetDataEventEnabled(true);
  Sim("label C49012345678944901234567894");
  ASSERT_TRUE(pump_until([&] { return labels.size() >= 2; }, 5000));
  EXPECT_EQ(labels, (std::vector<std::string>{"4901234567894", "4901234567894"}));
  EXPECT_EQ(s().ScanDataType(), 104);
  EXPECT_EQ(s().DataCount(), 0);
}

TEST_F(CadnoScanner, TwoLabelProgrammingSendsThePairCommandThenItsData) {
  OpenEnabled();
  struct Row {
    const char* name;
    int32_t conversion;
    const char* text;
    const char* lines;  // as the simulator prints them
  } rows[] = {
      {"pair B", 0, "T138,U,12,345,D,6789", "lines 0^pBd 0^`12FF345Fdb6789d"},
      {"no prefix", 0, "U,13,D,13", "lines 0^pAd 0^`13FFdb13FFd"},
      {"nibble text", 1, "552<312<442<31", "lines 0^pAd 0^`1FFFdb1FFFd"},
  };
  (void)Lines();
  for (const Row& r : rows) {
    s().SetBinaryConversion(r.conversion);
    EXPECT_EQ(DirectIO(1, r.text), opos::kSuccess) << r.name;
    EXPECT_EQ(Lines(), r.lines) << r.name;
  }
}

TEST_F(CadnoScanner, TwoLabelTextsThatBreakARuleAreRefusedAndNothingIsSent) {
  OpenEnabled();
  struct Row {
    const char* name;
    int32_t conversion;
    const char* text;
  } rows[] = {
      {"five digits", 0, "U,12345,D,1"},
      {"empty number", 0, "U,,D,1"},
      {"ends with a comma", 0, "U,1,D,1,"},
      {"U without comma", 0, "U1,D,1"},
      {"eleven before D", 0, "U,1,2,3,4,5,6,7,8,9,10,11,D,1"},
      {"nibble text that converts to nothing", 1, "X52<312<442<31"},
  };
  (void)Lines();
  for (const Row& r : rows) {
    s().SetBinaryConversion(r.conversion);
    EXPECT_EQ(DirectIO(1, r.text), opos::kIllegal) << r.name;
  }
  s().SetBinaryConversion(0);
  EXPECT_EQ(Lines(), "lines") << "nothing reached the line";
}

TEST_F(CadnoScanner, ARefusedPairCommandFailsAndItsDataIsNotSent) {
  OpenEnabled();
  Sim("ack refused");
  (void)Lines();
  EXPECT_EQ(DirectIO(1, "T138,U,12,345,D,6789"), opos::kFailure);
  EXPECT_EQ(Lines(), "lines 0^pBd");
}

TEST_F(CadnoScanner, DirectIOOnAnOpenedDeviceThatIsNotClaimed) {
  ASSERT_EQ(Open(), opos::kSuccess);
  (void)Lines();
  EXPECT_EQ(DirectIO(501, ""), opos::kSuccess);
  EXPECT_TRUE(SawLine("334"));
  int32_t level = 0;
  BStr none;
  EXPECT_EQ(s().DirectIO(111, &level, &none), opos::kSuccess) << "the event-log level";
  EXPECT_EQ(level, 2) << "Verbose1";
  EXPECT_EQ(DirectIO(2, ""), opos::kIllegal);
  EXPECT_EQ(DirectIO(1, "U,1,D,1"), opos::kSuccess) << "kept by the Port Object while disabled";
}

TEST_F(CadnoScanner, PropertyRules) {
  ASSERT_EQ(Open(), opos::kSuccess);
  s().SetDeviceEnabled(true);
  EXPECT_EQ(s().ResultCode(), opos::kNotClaimed);
  ASSERT_EQ(s().ClaimDevice(3000), opos::kSuccess);
  EXPECT_EQ(s().CheckHealth(1), opos::kDisabled);
  EXPECT_EQ(Text(s().CheckHealthText()), "") << "unchanged";
  s().SetPowerNotify(1);
  EXPECT_EQ(s().ResultCode(), opos::kSuccess);
  s().SetPropertyNumber(77, 1);
  EXPECT_EQ(s().ResultCode(), opos::kSuccess);
  Enable();
  s().SetDeviceEnabled(true);
  EXPECT_EQ(s().ResultCode(), opos::kSuccess) << "enabled already";
  s().SetPowerNotify(0);
  EXPECT_EQ(s().ResultCode(), opos::kIllegal) << "not while enabled";
  EXPECT_EQ(s().PowerState(), opos::kPowerOnline);
  EXPECT_EQ(s().GetPropertyNumber(5), 0);
  EXPECT_EQ(s().GetPropertyNumber(9999), 0);
  EXPECT_EQ(Text(s().GetPropertyString(999)), "");
  EXPECT_EQ(s().ServiceObjectVersion(), 1010001);
  EXPECT_EQ(s().CapPowerReporting(), 1);
  EXPECT_TRUE(s().CapStatisticsReporting());
  EXPECT_EQ(Text(s().DeviceDescription()), "Orvanta Talmaro Cadnova Scanner");
  EXPECT_EQ(Text(s().DeviceName()), "Talmaro Cadnova Scanner");
  EXPECT_EQ(Text(s().ServiceObjectDescription()).rfind("OPOS Scanner Service Object", 0), 0u);
  EXPECT_EQ(s().CheckHealth(1), opos::kSuccess);
  EXPECT_EQ(Text(s().CheckHealthText()), "Internal HCheck:Complete") << "the Port Object's text";
  EXPECT_EQ(s().CheckHealth(2), opos::kIllegal);
  EXPECT_EQ(Text(s().CheckHealthText()), "External HCheck: Not Supported");
  EXPECT_EQ(s().CheckHealth(3), opos::kIllegal);
  EXPECT_EQ(Text(s().CheckHealthText()), "Interactive HCheck: Not Supported");
  EXPECT_EQ(s().ResetStatistics(u""), opos::kIllegal);
  EXPECT_EQ(s().UpdateStatistics(u""), opos::kIllegal);
}

TEST_F(CadnoScanner, EnablingWaitsForTheLineToComeBack) {
  OpenClaimed();
  CutLine();
  std::thread line_back([&] {
    std::this_thread::sleep_for(200ms);  // the line's fault, not a wait for the device
    line_cut_ = false;
    Sim("cts on");
  });
  const auto start = std::chrono::steady_clock::now();
  s().SetDeviceEnabled(true);
  const auto took = std::chrono::steady_clock::now() - start;
  line_back.join();
  EXPECT_EQ(s().ResultCode(), opos::kSuccess);
  EXPECT_TRUE(s().DeviceEnabled());
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 5s);
}

TEST_F(CadnoScanner, EnablingWhileTheLineStaysDownFailsAfterItsWait) {
  OpenClaimed();
  CutLine();
  FastClock(20);  // the 7000 ms wait in 350 ms
  const auto start = std::chrono::steady_clock::now();
  s().SetDeviceEnabled(true);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(s().ResultCode(), opos::kNoHardware);
  EXPECT_FALSE(s().DeviceEnabled());
  EXPECT_EQ(s().PowerState(), opos::kPowerUnknown);
  EXPECT_EQ(Ask("enabled?"), "enabled no");
}

TEST_F(CadnoScanner, TotalScanningTimeCountsTheWholeSecondsEnabled) {
  OpenClaimed();
  FastClock(50);
  // The enabling and the disabling call the Port Object, which takes real time, and so time of
  // this fast clock: the seconds counted lie between what passed from the end of the enabling to
  // the start of the disabling and what passed from the start of the one to the end of the other.
  const uint32_t before_enabling = platform::clock::tick_count();
  Enable();
  const uint32_t enabled = platform::clock::tick_count();
  pump_until([] { return false; }, 2400);  // 2.4 s of the device's time
  const uint32_t disabling = platform::clock::tick_count();
  s().SetDeviceEnabled(false);
  const uint32_t disabled = platform::clock::tick_count();
  ASSERT_EQ(s().ResultCode(), opos::kSuccess);
  const long at_least = static_cast<long>(platform::clock::ticks_between(enabled, disabling) / 1000);
  const long at_most = static_cast<long>(platform::clock::ticks_between(before_enabling, disabled) / 1000);
  int32_t data = 1;
  BStr counters;
  ASSERT_EQ(s().DirectIO(115, &data, &counters), opos::kSuccess);
  const std::string text = Text(counters);
  const std::size_t at = text.find("TotalScanningTime");
  ASSERT_NE(at, std::string::npos) << text;
  const long seconds = std::stol(text.substr(at + 28, 10));
  EXPECT_GE(at_least, 2);
  EXPECT_GE(seconds, at_least) << text;
  EXPECT_LE(seconds, at_most) << text;
}

TEST_F(CadnoScanner, CloseServiceDisablesReleasesAndCloses) {
  OpenEnabled();
  ASSERT_EQ(Ask("enabled?"), "enabled yes");
  EXPECT_EQ(s().Close(), opos::kSuccess);
  EXPECT_EQ(Ask("enabled?"), "enabled no");
  EXPECT_EQ(Open(), opos::kSuccess) << "and opens again";
  EXPECT_EQ(s().ClaimDevice(0), opos::kSuccess) << "the claim was given back";
}

TEST_F(CadnoScanner, APortObjectThatFindsNoUnitFailsTheOpenWithItsEntry) {
  Sim("cts off");  // the unit never raises CTS
  EXPECT_EQ(Open(), opos::kNoHardware);
  std::size_t entries = 0;
  for (const auto& e : LogEntries())
    if (e.id == 0xC000006B && e.source == "TqCadnoSO") ++entries;
  EXPECT_EQ(entries, 1u) << "0xC000006B";
  Sim("cts on");
  EXPECT_EQ(Open(), opos::kSuccess) << "and opens once the unit is there";
}

}  // namespace
}  // namespace cadno_test
