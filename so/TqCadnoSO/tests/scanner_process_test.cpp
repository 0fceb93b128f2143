// The single cable's Scanner across processes and its statistics: the claim held, failed and
// left by another process, the statistics from the unit's remote messages, their groups and
// their refresh, and remote-message requests kept apart on the line by the named request mutex.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>

#include "co/scanner.h"
#include "so/TqCadnoSO/tests/cadno_fixture.h"
#include "tests/support/child_process.h"

namespace cadno_test {
namespace {

constexpr const char* kRequestMutex = "7384 Scanner-Scale TCO Request";

// Another process holding the scanner: it claims, says so through args[0], and keeps the claim
// until args[1] is set (or it is killed).
OPOS_CHILD_ROLE(cadno_scanner_holder) {
  opos::co::Scanner scanner;
  if (scanner.Open("TestScanner") != opos::kSuccess) return 100;
  if (scanner.ClaimDevice(5000) != opos::kSuccess) return 101;
  auto ready = psync::Event::create(args.at(0), true, false);
  auto release = psync::Event::create(args.at(1), true, false);
  if (!ready || !release) return 102;
  ready->set();
  (void)release->wait(30000);
  return scanner.Close() == opos::kSuccess ? 0 : 103;
}

// Another process that claims (saying so through args[0]), then on args[1] retrieves the
// statistics: 0 when the document names the model.
OPOS_CHILD_ROLE(cadno_scanner_statistics) {
  opos::co::Scanner scanner;
  if (scanner.Open("TestScanner") != opos::kSuccess) return 100;
  if (scanner.ClaimDevice(5000) != opos::kSuccess) return 101;
  auto claimed = psync::Event::create(args.at(0), true, false);
  auto go = psync::Event::create(args.at(1), true, false);
  if (!claimed || !go) return 102;
  claimed->set();
  if (!go->wait(30000).acquired()) return 103;
  BStr statistics;
  if (scanner.RetrieveStatistics(&statistics) != opos::kSuccess) return 104;
  return Text(statistics).find("<ModelName>") != std::string::npos ? 0 : 105;
}

class CadnoScannerProcess : public CadnoTest<opos::co::Scanner> {
 protected:
  CadnoScannerProcess() : CadnoTest("Scanner", "OPOS.Scanner.TqCadnoSO.Scanner.1") {}
  opos::co::Scanner& s() { return *device_; }

  // Another process holding the scanner of the same port.
  opos::test::Child Holder() {
    ready_ = UniqueName("ready");
    release_ = UniqueName("release");
    auto ready = psync::Event::create(ready_, true, false);
    opos::test::Child child = opos::test::Child::spawn("cadno_scanner_holder", {ready_, release_});
    EXPECT_TRUE(ready && ready->wait(20000).acquired()) << "the other process claimed";
    return child;
  }
  void LetGo() { SetNamedEvent(release_, true); }
  std::string Statistics(const std::string& names = "") {
    BStr text = Wide(names);
    EXPECT_EQ(s().RetrieveStatistics(&text), opos::kSuccess);
    return Text(text);
  }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  std::string ready_, release_;
};

TEST_F(CadnoScannerProcess, AClaimHeldElsewhereTimesOutAtOnce) {
  opos::test::Child other = Holder();
  ASSERT_EQ(Open(), opos::kSuccess);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s().ClaimDevice(0), opos::kTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(s().Claimed());
  LetGo();
  EXPECT_EQ(other.wait(), 0);
  EXPECT_EQ(s().ClaimDevice(3000), opos::kSuccess);
}

TEST_F(CadnoScannerProcess, APowerFailureEndsAClaimWaitingForAnotherHolder) {
  opos::test::Child other = Holder();
  ASSERT_EQ(Open(), opos::kSuccess);
  std::thread power([] {
    std::this_thread::sleep_for(200ms);  // the power fails while the claim waits
    SetNamedEvent(kPowerFail, true);
  });
  EXPECT_EQ(s().ClaimDevice(10000), opos::kNoHardware);
  power.join();
  SetNamedEvent(kPowerFail, false);
  EXPECT_FALSE(s().Claimed());
  LetGo();
  EXPECT_EQ(other.wait(), 0);
}

TEST_F(CadnoScannerProcess, AHolderThatDiedLeavesTheClaimToTheNext) {
  opos::test::Child other = Holder();
  ASSERT_EQ(Open(), opos::kSuccess);
  other.kill();
  EXPECT_EQ(other.wait(), 128 + SIGKILL);
  EXPECT_EQ(s().ClaimDevice(3000), opos::kSuccess);
  Enable();
  s().SetDataEventEnabled(true);
  Sim("label A1");
  ASSERT_TRUE(WaitHeard(1)) << "the device works";
}

TEST_F(CadnoScannerProcess, StatisticsComeFromTheRemoteMessagesTheScannerAsks) {
  Sim("remote 2 :K6183ES123456789;");
  Sim("remote 3 :FW1.23;");
  Sim("remote 5 :CONF05;");
  Sim("remote 6 :LASER0;");
  Sim("remote 7 :RS232C;");
  Sim("remote 8 :OPER08;");
  ASSERT_EQ(Open(), opos::kSuccess);
  (void)Lines();
  ASSERT_EQ(s().ClaimDevice(3000), opos::kSuccess);
  EXPECT_EQ(Lines(), "lines 3z2 3z3 3z5 3z6 3z7 3z8") << "the claim's collection, in order";
  const std::string doc = Statistics();
  EXPECT_EQ(doc.rfind("<?xml version='1.0' ?>", 0), 0u) << doc;
  EXPECT_TRUE(Has(doc, "1.10.0")) << doc;
  EXPECT_TRUE(Has(doc, "<ModelName>K6183ES</ModelName>")) << doc;
  EXPECT_TRUE(Has(doc, "<SerialNumber>123456789</SerialNumber>")) << doc;
  EXPECT_TRUE(Has(doc, "<FirmwareRevision>FW1.23</FirmwareRevision>")) << doc;
  EXPECT_TRUE(Has(doc, "<Interface>RS232C</Interface>")) << doc;
  EXPECT_TRUE(Has(doc, "<InstallationDate>2026/12/01</InstallationDate>")) << doc;
  EXPECT_TRUE(Has(doc, "<ManufacturerName>Talmaro</ManufacturerName>")) << doc;
  EXPECT_FALSE(Has(doc, "ManufacturerDate")) << "N/A is left out";
  for (const char* pair : {"<Name>Configuration</Name>\r\n\t\t\t<Value>CONF05</Value>",
                           "<Name>LaserNearEnd</Name>\r\n\t\t\t<Value>LASER0</Value>",
                           "<Name>OperationalStatus</Name>\r\n\t\t\t<Value>OPER08</Value>"})
    EXPECT_TRUE(Has(doc, pair)) << pair << "\n" << doc;
  EXPECT_EQ(StatValue("ModelName"), "K6183ES");
  EXPECT_EQ(StatValue("LaserNearEnd"), "LASER0");
  EXPECT_FALSE(StatValue("_DateRetrieved").empty());
}

TEST_F(CadnoScannerProcess, ASilentMessageReadsNoData) {
  Sim("remote-silent 3 on");
  Sim("remote-silent 2 on");
  FastClock(20);  // each unanswered request waits 3000 ms of this clock
  ASSERT_EQ(Open(), opos::kSuccess);
  ASSERT_EQ(s().ClaimDevice(3000), opos::kSuccess);
  const std::string doc = Statistics();
  EXPECT_TRUE(Has(doc, "<FirmwareRevision>No Data</FirmwareRevision>")) << doc;
  EXPECT_TRUE(Has(doc, "<ModelName>No Data</ModelName>")) << doc;
  EXPECT_TRUE(Has(doc, "<SerialNumber>No Data</SerialNumber>")) << doc;
  EXPECT_TRUE(Has(doc, "<Interface>EMOTE7</Interface>")) << "the others answered: " << doc;
}

TEST_F(CadnoScannerProcess, GroupsOfStatisticsAndNoneUnclaimed) {
  ASSERT_EQ(Open(), opos::kSuccess);
  BStr names = u"U_";
  EXPECT_EQ(s().RetrieveStatistics(&names), opos::kNotClaimed);
  EXPECT_EQ(Text(names), "U_") << "the names stay";
  ASSERT_EQ(s().ClaimDevice(3000), opos::kSuccess);
  const std::string unified = Statistics("U_");
  EXPECT_TRUE(Has(unified, "HoursPoweredCount")) << unified;
  EXPECT_FALSE(Has(unified, "LaserNearEnd")) << unified;
  const std::string manufacturer = Statistics("M_");
  EXPECT_TRUE(Has(manufacturer, "LaserNearEnd")) << manufacturer;
  EXPECT_FALSE(Has(manufacturer, "HoursPoweredCount")) << manufacturer;
  const std::string one = Statistics("OperationalStatus");
  EXPECT_TRUE(Has(one, "OperationalStatus")) << one;
  EXPECT_FALSE(Has(one, "Configuration")) << one;
}

TEST_F(CadnoScannerProcess, TheStatisticsThreadRefreshesEveryStatsUpdateMinutesWhileIdle) {
  SetNumber("StatsUpdateMinutes", 1);
  FastClock(200);  // a minute in 300 ms
  ASSERT_EQ(Open(), opos::kSuccess);
  ASSERT_EQ(s().ClaimDevice(3000), opos::kSuccess);
  (void)Lines();
  EXPECT_TRUE(SawLine("3z8", 10000)) << "a refresh without a caller";
  SetNumber("StatsUpdateMinutes", 0);
}

TEST_F(CadnoScannerProcess, RemoteRequestsOfAnotherProcessWaitForTheRequestMutex) {
  const std::string claimed_name = UniqueName("claimed"), go_name = UniqueName("go");
  auto claimed = psync::Event::create(claimed_name, true, false);
  ASSERT_TRUE(claimed);
  opos::test::Child other = opos::test::Child::spawn("cadno_scanner_statistics", {claimed_name, go_name});
  ASSERT_TRUE(claimed->wait(20000).acquired());
  (void)Lines();
  auto request = psync::Mutex::create(kRequestMutex);
  ASSERT_TRUE(request && request->wait(5000).acquired()) << "this process asks the unit now";
  SetNamedEvent(go_name, true);
  EXPECT_FALSE(SawLine("3z2", 500)) << "the other process waits its turn";
  EXPECT_TRUE(request->release());
  EXPECT_TRUE(SawLine("3z8", 10000));
  EXPECT_EQ(other.wait(), 0);
  EXPECT_EQ(Lines().rfind("lines 3z2 3z3 3z5 3z6 3z7 3z8", 0), 0u) << "its requests, whole, after this one's";
}

}  // namespace
}  // namespace cadno_test
