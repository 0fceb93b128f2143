// OpenService and Close over the program: the device key's values, ports shared without regard to
// case, the first connection's wait for the device reset, the named connection event, and what is
// refused.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "po/TqCadnoPO/tests/program_test_support.h"

namespace opos::tqcadnopo::test {
namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class CadnoOpen : public CadnoProgram {};

TEST_F(CadnoOpen, PortsThatDifferInCaseShareOneEngineWithTheFirstLineSettings) {
  Install("Scanner", "Lower", {{"Port", "com5"}});
  Install("Scale", "Upper", {{"Port", "COM5"}, {"Port_Initialize_String", "1200,N,8,1"}});
  Connection scanner, scale;
  ASSERT_EQ(scanner.Open(u"Scanner", u"Lower", kScanner), 0);
  ASSERT_EQ(scale.Open(u"Scale", u"Upper", kScale), 0);
  EXPECT_EQ(Ask("settings?"), "settings 9600 2 7 2") << "the second connection's settings are not applied";
  EXPECT_EQ(Lines(), "lines f") << "one open, one identification, one reset";
  ASSERT_EQ(scanner.driver.SetPropertyNumber(3, 1), 0);
  ASSERT_EQ(scale.driver.SetPropertyNumber(3, 1), 0);
  Sim("label A1");
  ASSERT_EQ(scale.Write("13\r"), 0);
  ASSERT_TRUE(scanner.sink->Wait(1));
  auto event = scale.Event("SCL_COM5");
  ASSERT_TRUE(event) << "the scale's connection event is named with the port in upper case";
  ASSERT_TRUE(event->wait(5000).acquired());
  EXPECT_EQ(scale.Read(), std::make_pair(0, std::string("1310004\r")));
}

TEST_F(CadnoOpen, TheFirstConnectionWaitsForTheResetOrInitialDelayTime) {
  struct Row {
    const char* name;
    std::string delay;  // "" leaves the value out
    bool identify;
    long long at_least_ms, below_ms;
  };
  const Row rows[] = {
      {"missing: up to 7000 ms when the unit does not identify itself", "", false, 6900, 9500},
      {"0: no wait", "0", false, 0, 600},
      {"the identification's reset ends the wait", "5000", true, 550, 3000},
  };
  for (const Row& row : rows) {
    Install("Scale", "Delay", {{"Port", kPort}, {"Initial_DelayTime", row.delay}});
    Sim(std::string("ident-on-open ") + (row.identify ? "on" : "off"));
    ASSERT_EQ(Ask("enabled?").rfind("enabled", 0), 0u);
    Connection scale;
    const auto start = Clock::now();
    ASSERT_EQ(scale.Open(u"Scale", u"Delay", kScale), 0) << row.name;
    const long long spent = MsSince(start);
    EXPECT_GE(spent, row.at_least_ms) << row.name;
    EXPECT_LT(spent, row.below_ms) << row.name;
    EXPECT_EQ(scale.driver.Close(), 0);
    EXPECT_EQ(Ask("wait-host closed 5000"), "host closed");
    auto key = reg::local_machine().open("SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale\\Delay", reg::kKeyAllAccess);
    ASSERT_TRUE(key);
    (void)key.key.delete_value("Initial_DelayTime");
  }
}

TEST_F(CadnoOpen, ASecondConnectionOnAnOpenPortNeverWaits) {
  Install("Scale", "First", {{"Port", kPort}, {"Initial_DelayTime", "0"}});
  Install("Scanner", "Second", {{"Port", kPort}, {"Initial_DelayTime", "5000"}});
  Sim("ident-on-open off");
  Connection first, second;
  ASSERT_EQ(first.Open(u"Scale", u"First", kScale), 0);
  const auto start = Clock::now();
  ASSERT_EQ(second.Open(u"Scanner", u"Second", kScanner), 0);
  EXPECT_LT(MsSince(start), 1000);
}

TEST_F(CadnoOpen, MessageIntervalOfAnyValueLeavesDeliveryAsItIs) {
  for (const char* interval : {"49", "50"}) {
    Install("Scanner", "Interval", {{"Port", kPort}, {"Message_Interval", interval}});
    Connection scanner;
    ASSERT_EQ(scanner.Open(u"Scanner", u"Interval", kScanner), 0) << interval;
    ASSERT_EQ(scanner.driver.SetPropertyNumber(3, 1), 0);
    Sim("label A012345678905");
    ASSERT_TRUE(scanner.sink->Wait(1)) << interval;
    EXPECT_EQ(scanner.driver.Close(), 0);
  }
}

TEST_F(CadnoOpen, RefusalsAndTheirCodes) {
  InstallScanner();
  Map("COM7", vport_ + "-nobody");
  Install("Scanner", "Unplugged", {{"Port", "COM7"}});
  struct Row {
    const char* name;
    std::u16string device_class, device_name;
    int32_t slot;
    int32_t result;
  };
  const Row rows[] = {
      {"slot 0 has no delivery thread", u"Scanner", u"CadnoScanner", 0, 106},
      {"slot 3 has no name", u"Scanner", u"CadnoScanner", 3, 106},
      {"no device key", u"Scanner", u"Missing", kScanner, 109},
      {"a virtual port nobody serves", u"Scanner", u"Unplugged", kScanner, 111},
  };
  for (const Row& row : rows) {
    Connection c;
    const auto start = Clock::now();
    EXPECT_EQ(c.Open(row.device_class, row.device_name, row.slot), row.result) << row.name;
    EXPECT_LT(MsSince(start), 3000) << row.name << ": at once";
    EXPECT_EQ(c.Raw("GetPropertyNumber", {pc::Variant(6)}), row.result) << row.name << ": ResultCode";
    EXPECT_EQ(c.Raw("Claim", {}), 101) << row.name << ": not opened";
  }
  EXPECT_EQ(Ask("wait-host closed 0"), "host closed") << "nothing opened the line";
}

TEST_F(CadnoOpen, CtsThatStaysOffIs107AndThePortIsLetGo) {
  InstallScanner();
  Sim("cts off");
  ASSERT_EQ(Ask("enabled?"), "enabled no");
  Connection c;
  EXPECT_EQ(c.Open(u"Scanner", u"CadnoScanner", kScanner), 107);
  EXPECT_EQ(Ask("wait-host closed 5000"), "host closed");
  Sim("cts on");
  EXPECT_EQ(c.Open(u"Scanner", u"CadnoScanner", kScanner), 0) << "the same document opens once CTS is there";
}

TEST_F(CadnoOpen, OpenServiceTwiceIs106AndChangesNothing) {
  InstallScanner();
  InstallScale();
  Connection c;
  ASSERT_EQ(c.Open(u"Scanner", u"CadnoScanner", kScanner), 0);
  const int32_t number = c.driver.GetPropertyNumber(106);
  EXPECT_EQ(c.driver.OpenService(u"Scale", u"CadnoScale", c.sink.get(), kScale, 0), 106);
  EXPECT_EQ(c.driver.GetPropertyNumber(106), number);
  ASSERT_EQ(c.driver.SetPropertyNumber(3, 1), 0) << "still the scanner connection";
  EXPECT_TRUE(SawLine("01"));
}

TEST_F(CadnoOpen, TheLastCloseClosesThePortAndTheNextOpenStartsAfresh) {
  InstallScanner();
  Connection c;
  ASSERT_EQ(c.Open(u"Scanner", u"CadnoScanner", kScanner), 0);
  EXPECT_EQ(Lines(), "lines f");
  EXPECT_EQ(c.driver.Close(), 0);
  EXPECT_EQ(c.driver.Close(), 101) << "closed already";
  EXPECT_EQ(Ask("wait-host closed 5000"), "host closed");
  ASSERT_EQ(c.Open(u"Scanner", u"CadnoScanner", kScanner), 0);
  EXPECT_EQ(Ask("wait-host open 0"), "host open");
  EXPECT_EQ(Lines(), "lines f") << "the port was opened again, and the unit identified itself again";
  EXPECT_EQ(c.driver.GetPropertyNumber(9), 2) << "State idle";
}

TEST_F(CadnoOpen, APortWrittenWithTheDevicePrefixNamesItsObjectsWithSlashes) {
  Map("COM10", vport_);
  Install("Scale", "Ten", {{"Port", "\\\\.\\com10"}});
  Connection scale;
  ASSERT_EQ(scale.Open(u"Scale", u"Ten", kScale), 0);
  EXPECT_EQ(scale.driver.GetPropertyNumber(106), 0);
  EXPECT_TRUE(psync::Event::open("RurIvuPO_SCL_//./COM10_0")) << "the connection event";
  EXPECT_TRUE(psync::Event::open("RurIvuPO_NotExist_//./COM10")) << "the engine's events";
}

}  // namespace
}  // namespace opos::tqcadnopo::test
