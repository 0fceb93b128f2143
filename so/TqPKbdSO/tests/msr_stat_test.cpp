// The MSR's statistics on the keyboard of model 32, whose reader answers the statistics requests:
// what the reader reports, its resettable counters written back with command 23 (acknowledged
// through "KestaPosPO_SetRAS_"), and the values the reader does not take.
#include "so/TqPKbdSO/tests/msr_fixture.h"

namespace pkbd_test {
namespace {

class MsrStatistics : public MsrTest {
 protected:
  MsrStatistics() : MsrTest(32) {}
  std::string Retrieve(const std::string& names = "") {
    BStr xml = Wide(names);
    EXPECT_EQ(co().RetrieveStatistics(&xml), opos::kSuccess);
    return Text(xml);
  }
  static std::string Equipment(const std::string& xml, const std::string& name) {
    const std::size_t at = xml.find("<" + name + ">");
    if (at == std::string::npos) return "(none)";
    const std::size_t e = xml.find("</" + name + ">", at);
    return e == std::string::npos ? "(no end)" : xml.substr(at + name.size() + 2, e - at - name.size() - 2);
  }
  static std::string Value(const std::string& xml, const std::string& name) {
    const std::size_t at = xml.find("<Name>" + name + "</Name>");
    if (at == std::string::npos) return "(none)";
    const std::size_t v = xml.find("<Value>", at);
    const std::size_t e = xml.find("</Value>", v);
    if (v == std::string::npos || e == std::string::npos) return "(no value)";
    return xml.substr(v + 7, e - v - 7);
  }
  // The host's frames of command 23 (0x17), in hex.
  std::vector<std::string> CounterWrites() {
    std::vector<std::string> out;
    for (const std::string& f : Frames())
      if (f.size() >= 14 && f.substr(0, 5) == "02 0B" && f.substr(12, 2) == "17") out.push_back(f);
    return out;
  }
};

TEST_F(MsrStatistics, TheReadersAnswersFillTheDeviceEntries) {
  ASSERT_NO_FATAL_FAILURE(Ready());
  const std::string xml = Retrieve();
  EXPECT_EQ(co().ResultCodeExtended(), 0);
  EXPECT_EQ(Equipment(xml, "ModelName"), sim::kKbdMsrModelName);
  EXPECT_EQ(Equipment(xml, "SerialNumber"), sim::kKbdSerialNumber);
  EXPECT_NE(xml.find("<DeviceCategory UPOS=\"MSR\"/>"), std::string::npos);
  EXPECT_EQ(Value(xml, "M_Configuration"), "ISO 1/2/3");
  EXPECT_EQ(Value(xml, "M_MSRReadTotalNonResettable"), std::to_string(sim::kKbdMsrReadTotal));
  EXPECT_EQ(Value(xml, "FailedReadCount"), std::to_string(sim::kKbdMsrFailedReads));
  EXPECT_EQ(Value(xml, "GoodReadCount"), std::to_string(sim::kKbdMsrReadTotal - sim::kKbdMsrFailedReads))
      << "the total less the failed";
  EXPECT_EQ(Value(xml, "M_MSRReadTotalResettable"), std::to_string(sim::kKbdMsrReadsResettable));
  EXPECT_EQ(Value(xml, "M_MSRMissreadResettable"), std::to_string(sim::kKbdMsrMissreadsResettable));
}

TEST_F(MsrStatistics, TheResettableCountersAreWrittenToTheReader) {
  ASSERT_NO_FATAL_FAILURE(Ready());
  ClearFrames();
  EXPECT_EQ(co().UpdateStatistics(Wide("M_MSRReadTotalResettable=300000")), opos::kSuccess);
  // The keyboard keeps a frame once it has answered it: the answer can come first.
  std::vector<std::string> writes;
  ASSERT_TRUE(Eventually([&] { return (writes = CounterWrites()).size() == 1; }));
  // Data byte 1 names the counter (1 reads), bytes 2-5 the value little-endian: 300000 = 0x493E0.
  EXPECT_EQ(writes[0].substr(15, 14), "01 E0 93 04 00");
  EXPECT_EQ(Value(Retrieve("M_MSRReadTotalResettable"), "M_MSRReadTotalResettable"), "300000");
  EXPECT_EQ(co().ResetStatistics(Wide("M_MSRMissreadResettable")), opos::kSuccess);
  ASSERT_TRUE(Eventually([&] { return (writes = CounterWrites()).size() == 2; }));
  EXPECT_EQ(writes[1].substr(15, 14), "02 00 00 00 00");
  EXPECT_EQ(Value(Retrieve("M_MSRMissreadResettable"), "M_MSRMissreadResettable"), "0");
}

TEST_F(MsrStatistics, ANegativeValueAndAnUnacknowledgedWriteAre106) {
  ASSERT_NO_FATAL_FAILURE(Ready());
  ClearFrames();
  EXPECT_EQ(co().UpdateStatistics(Wide("M_MSRReadTotalResettable=-1")), opos::kIllegal);
  EXPECT_TRUE(CounterWrites().empty());
  // A keyboard that answers nothing: the write waits its second for the acknowledgement.
  Sim("silent on");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(co().UpdateStatistics(Wide("M_MSRReadTotalResettable=5")), opos::kIllegal);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  Sim("silent off");
}

TEST_F(MsrStatistics, TheTrackErrorCountersAreThisObjects) {
  ASSERT_NO_FATAL_FAILURE(Ready());
  EXPECT_EQ(co().UpdateStatistics(Wide("M_ISO2ErrorCount=9,CommunicationErrorCount=4")), opos::kSuccess);
  const std::string xml = Retrieve("M_ISO2ErrorCount,CommunicationErrorCount");
  EXPECT_EQ(Value(xml, "M_ISO2ErrorCount"), "9");
  EXPECT_EQ(Value(xml, "CommunicationErrorCount"), "4") << "handed to the Port Object and read back";
  EXPECT_EQ(co().ResetStatistics(Wide("GoodReadCount")), opos::kIllegal) << "the reader's own";
}

}  // namespace
}  // namespace pkbd_test
