// The single cable's Scale across processes and its statistics: the claim held and failed by
// another process, the Scanner and the Scale of one line in two processes, the Scale's remote
// messages, and remote-message requests kept apart on the line by the named request mutex.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "co/scale.h"
#include "co/scanner.h"
#include "so/TqCadnoSO/tests/cadno_fixture.h"
#include "tests/support/child_process.h"

namespace cadno_test {
namespace {

constexpr const char* kRequestMutex = "7384 Scanner-Scale TCO Request";

// Another process holding the scale: it claims, says so through args[0], and keeps the claim
// until args[1] is set.
OPOS_CHILD_ROLE(cadno_scale_holder) {
  opos::co::Scale scale;
  if (scale.Open("TestScale") != opos::kSuccess) return 100;
  if (scale.ClaimDevice(5000) != opos::kSuccess) return 101;
  auto ready = psync::Event::create(args.at(0), true, false);
  auto release = psync::Event::create(args.at(1), true, false);
  if (!ready || !release) return 102;
  ready->set();
  (void)release->wait(30000);
  return scale.Close() == opos::kSuccess ? 0 : 103;
}

// Another process weighing: it claims and enables the scale (saying so through args[0]), then on
// args[1] reads a weight and the statistics: 0 when the weight is 1500 and the document is the
// Scale's.
OPOS_CHILD_ROLE(cadno_scale_weigher) {
  opos::co::Scale scale;
  if (scale.Open("TestScale") != opos::kSuccess) return 100;
  if (scale.ClaimDevice(5000) != opos::kSuccess) return 101;
  scale.SetDeviceEnabled(true);
  if (!scale.DeviceEnabled()) return 102;
  auto ready = psync::Event::create(args.at(0), true, false);
  auto go = psync::Event::create(args.at(1), true, false);
  if (!ready || !go) return 103;
  ready->set();
  if (!go->wait(30000).acquired()) return 104;
  for (int i = 0; i < 5; ++i) {
    int32_t weight = 0;
    if (scale.ReadWeight(&weight, 2000) != opos::kSuccess || weight != 1500) return 105;
  }
  BStr statistics;
  if (scale.RetrieveStatistics(&statistics) != opos::kSuccess) return 106;
  const std::string doc = Text(statistics);
  if (doc.find("<DeviceCategory UPOS=\"Scale\"/>") == std::string::npos) return 107;
  if (doc.find("<Name>Operational Status</Name>") == std::string::npos) return 108;
  return scale.Close() == opos::kSuccess ? 0 : 109;
}

class CadnoScaleProcess : public CadnoTest<opos::co::Scale> {
 protected:
  CadnoScaleProcess() : CadnoTest("Scale", "OPOS.Scale.TqCadnoSO.Scale.1") {}
  void SetUp() override {
    CadnoTest::SetUp();
    if (HasFatalFailure()) return;
    Sim("status 0 4");
    Sim("weight 00150");
  }
  opos::co::Scale& s() { return *device_; }
  opos::test::Child Spawn(const char* role) {
    ready_ = UniqueName("ready");
    go_ = UniqueName("go");
    auto ready = psync::Event::create(ready_, true, false);
    opos::test::Child child = opos::test::Child::spawn(role, {ready_, go_});
    EXPECT_TRUE(ready && ready->wait(20000).acquired()) << "the other process is ready";
    return child;
  }
  void Go() { SetNamedEvent(go_, true); }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  std::string ready_, go_;
};

TEST_F(CadnoScaleProcess, AClaimHeldElsewhereTimesOutAtOnce) {
  opos::test::Child other = Spawn("cadno_scale_holder");
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(s().ClaimDevice(0), opos::kTimeout);
  Go();
  EXPECT_EQ(other.wait(), 0);
  EXPECT_EQ(s().ClaimDevice(3000), opos::kSuccess);
}

TEST_F(CadnoScaleProcess, APowerFailureEndsAClaimWaitingForAnotherHolder) {
  opos::test::Child other = Spawn("cadno_scale_holder");
  ASSERT_EQ(Open(), opos::kSuccess);
  std::thread power([] {
    std::this_thread::sleep_for(200ms);  // the power fails while the claim waits
    SetNamedEvent(kPowerFail, true);
  });
  EXPECT_EQ(s().ClaimDevice(10000), opos::kNoHardware);
  power.join();
  SetNamedEvent(kPowerFail, false);
  Go();
  EXPECT_EQ(other.wait(), 0);
}

TEST_F(CadnoScaleProcess, TheScaleAsksItsOwnRemoteMessages) {
  Sim("remote 2 :K6183ES987654321;");
  Sim("remote 4 :SCALEFW9;");
  Sim("remote 5 :CONF05;");
  Sim("remote 7 :RS232C;");
  Sim("remote 8 :OPER08;");
  ASSERT_EQ(Open(), opos::kSuccess);
  BStr names = u"M_";
  EXPECT_EQ(s().RetrieveStatistics(&names), opos::kNotClaimed);
  EXPECT_EQ(Text(names), "M_");
  (void)Lines();
  ASSERT_EQ(s().ClaimDevice(3000), opos::kSuccess);
  EXPECT_EQ(Lines(), "lines 3z2 3z4 3z5 3z7 3z8") << "the claim's collection, in order";
  BStr all;
  ASSERT_EQ(s().RetrieveStatistics(&all), opos::kSuccess);
  const std::string doc = Text(all);
  EXPECT_TRUE(Has(doc, "<DeviceCategory UPOS=\"Scale\"/>")) << doc;
  EXPECT_TRUE(Has(doc, "<ModelName>K6183ES</ModelName>")) << doc;
  EXPECT_TRUE(Has(doc, "<SerialNumber>987654321</SerialNumber>")) << doc;
  EXPECT_TRUE(Has(doc, "<FirmwareRevision>SCALEFW9</FirmwareRevision>")) << doc;
  EXPECT_TRUE(Has(doc, "<Interface>RS232C</Interface>")) << doc;
  EXPECT_TRUE(Has(doc, "<Name>Operational Status</Name>\r\n\t\t\t<Value>OPER08</Value>")) << doc;
  EXPECT_TRUE(Has(doc, "<Name>Configuration</Name>\r\n\t\t\t<Value>CONF05</Value>")) << doc;
  EXPECT_FALSE(Has(doc, "LaserNearEnd")) << "the Scanner's only";
  names = u"U_";
  ASSERT_EQ(s().RetrieveStatistics(&names), opos::kSuccess);
  EXPECT_TRUE(Has(Text(names), "CommunicationErrorCount"));
  EXPECT_FALSE(Has(Text(names), "Configuration"));
}

TEST_F(CadnoScaleProcess, ScannerAndScaleOfOneLineInTwoProcesses) {
  InstallDevice("Scanner", "TestScanner", "OPOS.Scanner.TqCadnoSO.Scanner.1");
  opos::test::Child weigher = Spawn("cadno_scale_weigher");
  opos::co::Scanner scanner;
  int labels = 0;
  scanner.events().data = [&](int32_t) {
    ++labels;
    scanner.SetDataEventEnabled(true);
  };
  ASSERT_EQ(scanner.Open("TestScanner"), opos::kSuccess);
  ASSERT_EQ(scanner.ClaimDevice(3000), opos::kSuccess);
  scanner.SetDeviceEnabled(true);
  ASSERT_TRUE(scanner.DeviceEnabled());
  scanner.SetDataEventEnabled(true);
  Go();
  for (int i = 0; i < 5; ++i) Sim("label A01234567890" + std::to_string(i));
  EXPECT_TRUE(pump_until([&] { return labels >= 5; }, 10000)) << labels;
  BStr statistics;
  ASSERT_EQ(scanner.RetrieveStatistics(&statistics), opos::kSuccess);
  EXPECT_TRUE(Has(Text(statistics), "<DeviceCategory UPOS=\"Scanner\"/>"));
  EXPECT_EQ(weigher.wait(), 0) << "the weights and the Scale's statistics";
  EXPECT_EQ(scanner.Close(), opos::kSuccess);
}

TEST_F(CadnoScaleProcess, TheScalesRequestsWaitForTheRequestMutex) {
  OpenClaimed();
  (void)Lines();
  // The named mutex of every process: held here as another device object would hold it.
  auto request = psync::Mutex::create(kRequestMutex);
  ASSERT_TRUE(request && request->wait(5000).acquired());
  int32_t rc = -1;
  std::thread retrieving([&] {
    BStr statistics;
    rc = s().RetrieveStatistics(&statistics);
  });
  EXPECT_FALSE(SawLine("3z2", 500)) << "the Scale waits its turn";
  EXPECT_TRUE(request->release());
  EXPECT_TRUE(SawLine("3z8", 10000));
  retrieving.join();
  EXPECT_EQ(rc, opos::kSuccess);
  EXPECT_EQ(Lines(), "lines 3z2 3z4 3z5 3z7 3z8");
}

// Counts the waits of one length that any thread of this process asks the clock for; the time
// itself is the machine's, so it can take over from the system clock while threads run. Static:
// a thread that has just read the clock may still call it after the test has put the system
// clock back.
class WaitCounter final : public platform::clock::Clock {
 public:
  static WaitCounter& Of(uint32_t ms) {
    static WaitCounter counter;
    counter.ms_ = ms;
    counter.count_ = 0;
    return counter;
  }
  uint32_t tick_count() override { return base_.tick_count(); }
  platform::clock::LocalTime local_time() override { return base_.local_time(); }
  std::chrono::nanoseconds real_duration(uint32_t ms) override {
    if (ms == ms_) ++count_;
    return base_.real_duration(ms);
  }
  int count() const { return count_; }

 private:
  platform::clock::SystemClock base_;
  std::atomic<uint32_t> ms_{0};
  std::atomic<int> count_{0};
};

// The Port Object's program killed under an enabled Scanner and Scale: no remote message can be
// answered any more, so no request waits its 3000 ms for one. The waits of that length are
// counted from the kill on; each of the five (Scale) or six (Scanner) requests of a collection
// would ask for one, and the release and the close each run a collection.
TEST_F(CadnoScaleProcess, AKilledPortObjectIsNotWaitedForByTheRemoteMessages) {
  InstallDevice("Scanner", "TestScanner", "OPOS.Scanner.TqCadnoSO.Scanner.1");
  opos::co::Scanner scanner;
  ASSERT_EQ(scanner.Open("TestScanner"), opos::kSuccess);
  ASSERT_EQ(scanner.ClaimDevice(3000), opos::kSuccess);
  scanner.SetDeviceEnabled(true);
  ASSERT_TRUE(scanner.DeviceEnabled());
  OpenEnabled();
  const pid_t program = FindProgram();
  ASSERT_GT(program, 0);
  WaitCounter& waits = WaitCounter::Of(3000);
  platform::clock::set_clock(&waits);
  ASSERT_TRUE(opos::test::kill_and_wait_gone(program));

  EXPECT_EQ(scanner.ReleaseDevice(), opos::kSuccess);
  EXPECT_FALSE(scanner.Claimed());
  EXPECT_EQ(s().Close(), opos::kSuccess);
  EXPECT_EQ(scanner.Close(), opos::kSuccess);
  const int counted = waits.count();
  platform::clock::set_clock(nullptr);
  EXPECT_EQ(counted, 0) << "remote-message waits after the Port Object had gone";
  // What the release and the close wrote under the device keys: no answer came.
  EXPECT_EQ(StatValue("ModelName"), "No Data");
  EXPECT_EQ(StatValue("FirmwareRevision"), "No Data");
  reg::CRegUty scanner_stat;
  ASSERT_EQ(scanner_stat.Open(reg::local_machine(), std::string(opos::kServiceOposKey) + "\\Scanner\\TestScanner\\Stat",
                              reg::kKeyRead),
            0);
  EXPECT_EQ(scanner_stat.ReadString("ModelName").value_or(""), "No Data");
  EXPECT_EQ(scanner_stat.ReadString("LaserNearEnd").value_or(""), "No Data");
}

}  // namespace
}  // namespace cadno_test
