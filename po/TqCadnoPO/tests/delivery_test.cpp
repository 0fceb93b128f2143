// Delivery over the program: labels as POData to every enabled scanner connection of every client,
// a lost line as one POError, scale replies waiting for ReadPort, the device reset on the unit's
// identification, ClearInput's flush and auto-disable.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "po/TqCadnoPO/tests/program_test_support.h"
#include "tests/support/child_process.h"

namespace opos::tqcadnopo::test {
namespace {

class CadnoDelivery : public CadnoProgram {
 protected:
  void SetUp() override {
    CadnoProgram::SetUp();
    InstallScanner();
    InstallScale();
  }
};

// Another client with an enabled scanner connection: says it is ready, then ends with the number
// of labels it got within 10 s, once it has `args[1]` of them.
OPOS_CHILD_ROLE(cadno_label_counter) {
  Connection c;
  if (c.Open(u"Scanner", u"CadnoScanner", kScanner) != 0 || c.driver.SetPropertyNumber(3, 1) != 0) return 100;
  auto ready = psync::Event::create(args.at(0), true, false);
  if (!ready) return 101;
  ready->set();
  const std::size_t wanted = std::stoul(args.at(1));
  (void)c.sink->Wait(wanted, 10s);
  return static_cast<int>(c.sink->Labels().size());
}

TEST_F(CadnoDelivery, EveryEnabledScannerConnectionOfEveryClientGetsEachLabel) {
  Connection enabled, disabled;
  ASSERT_EQ(enabled.Open(u"Scanner", u"CadnoScanner", kScanner), 0);
  ASSERT_EQ(disabled.Open(u"Scanner", u"CadnoScanner", kScanner), 0);
  ASSERT_EQ(enabled.driver.SetPropertyNumber(3, 1), 0);
  const std::string ready_name = UniqueName("ready");
  auto ready = psync::Event::create(ready_name, true, false);
  ASSERT_TRUE(ready);
  opos::test::Child other = opos::test::Child::spawn("cadno_label_counter", {ready_name, "3"});
  ASSERT_TRUE(ready->wait(15000).acquired());

  Sim("label A012345678905");
  Sim("label C49012345678944901234567894");
  ASSERT_TRUE(enabled.sink->Wait(3));
  const std::vector<SinkCall> calls = enabled.sink->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, "POData");
  EXPECT_EQ(calls[0].a, 0) << "status";
  EXPECT_EQ(calls[0].b, kScanner) << "slot";
  EXPECT_EQ(calls[0].c, 13) << "length";
  EXPECT_EQ(enabled.sink->Labels(), (std::vector<std::string>{"A012345678905", "F4901234567894", "F4901234567894"}))
      << "a two-label line comes as its two labels";
  EXPECT_EQ(other.wait(), 3) << "the other client's connection got them too";
  EXPECT_FALSE(disabled.sink->Wait(1, 300ms)) << "a disabled connection gets nothing";
}

TEST_F(CadnoDelivery, APoifWithoutPODirectIOGetsNothingWhileTheConnectionWorks) {
  Connection lacking(false), full;
  ASSERT_EQ(lacking.Open(u"Scanner", u"CadnoScanner", kScanner), 0);
  ASSERT_EQ(full.Open(u"Scanner", u"CadnoScanner", kScanner), 0);
  ASSERT_EQ(lacking.driver.SetPropertyNumber(3, 1), 0);
  ASSERT_EQ(full.driver.SetPropertyNumber(3, 1), 0);
  Sim("label A1");
  ASSERT_TRUE(full.sink->Wait(1));
  EXPECT_EQ(lacking.driver.GetPropertyNumber(3), 1) << "the connection is enabled";
  EXPECT_FALSE(lacking.sink->Wait(1, 300ms)) << "but no record reaches its Service Object";
}

TEST_F(CadnoDelivery, ALostLineIsOnePOErrorAndAnEmptyScaleReply) {
  Connection scanner, scale;
  ASSERT_EQ(scanner.Open(u"Scanner", u"CadnoScanner", kScanner), 0);
  ASSERT_EQ(scale.Open(u"Scale", u"CadnoScale", kScale), 0);
  ASSERT_EQ(scanner.driver.SetPropertyNumber(3, 1), 0);
  ASSERT_EQ(scale.driver.SetPropertyNumber(3, 1), 0);
  auto scale_event = scale.Event("SCL_COM5");
  ASSERT_TRUE(scale_event);
  Sim("cts off");
  ASSERT_TRUE(scanner.sink->Wait(1));
  ASSERT_TRUE(scale_event->wait(5000).acquired()) << "the scale hears of it through its reply list";
  const SinkCall error = scanner.sink->Calls().at(0);
  EXPECT_EQ(error.name, "POError");
  EXPECT_EQ(error.a, 111);
  EXPECT_EQ(error.b, 0);
  EXPECT_EQ(error.c, 2) << "input";
  EXPECT_EQ(error.d, 12) << "clear";
  const auto [result, bytes] = scale.Read();
  EXPECT_EQ(result, 111) << "CTS was off when the line went";
  EXPECT_EQ(bytes, "");
  EXPECT_FALSE(scale_event->wait(0).acquired()) << "the list is empty again";
  EXPECT_FALSE(scanner.sink->Wait(2, 300ms)) << "one report per loss";

  Sim("cts on");
  Sim("label A2");
  ASSERT_TRUE(scanner.sink->Wait(2));
  EXPECT_EQ(scanner.sink->Labels(), std::vector<std::string>{"A2"});
}

TEST_F(CadnoDelivery, ScaleRepliesWaitForReadPortWithTheirEvent) {
  Connection scale;
  ASSERT_EQ(scale.Open(u"Scale", u"CadnoScale", kScale), 0);
  ASSERT_EQ(scale.driver.SetPropertyNumber(3, 1), 0);
  auto event = scale.Event("SCL_COM5");
  ASSERT_TRUE(event);
  EXPECT_FALSE(event->wait(0).acquired());
  Sim("weight 001500");
  ASSERT_EQ(scale.Write("11\r"), 0);
  ASSERT_TRUE(event->wait(5000).acquired());
  EXPECT_EQ(scale.Read(), std::make_pair(0, std::string("11001500\r"))) << "with the CR";
  EXPECT_FALSE(event->wait(0).acquired());
  EXPECT_EQ(scale.Read(), std::make_pair(0, std::string())) << "nothing waits";
  EXPECT_TRUE(scale.sink->Calls().empty()) << "scale replies are no callbacks";
}

TEST_F(CadnoDelivery, ClearInputFlushesTheQueueAndTheReplyList) {
  Connection scale;
  ASSERT_EQ(scale.Open(u"Scale", u"CadnoScale", kScale), 0);
  ASSERT_EQ(scale.driver.SetPropertyNumber(3, 1), 0);
  auto event = scale.Event("SCL_COM5");
  ASSERT_TRUE(event);
  ASSERT_EQ(scale.Write("13\r"), 0);
  ASSERT_TRUE(event->wait(5000).acquired());
  EXPECT_EQ(scale.driver.ClearInput(), 0);
  EXPECT_FALSE(event->wait(0).acquired());
  EXPECT_EQ(scale.Read(), std::make_pair(0, std::string()));
}

TEST_F(CadnoDelivery, AScaleReplyWithAutoDisableDisablesTheConnection) {
  Connection scale;
  ASSERT_EQ(scale.Open(u"Scale", u"CadnoScale", kScale), 0);
  ASSERT_EQ(scale.driver.SetPropertyNumber(10, 1), 0);
  ASSERT_EQ(scale.driver.SetPropertyNumber(3, 1), 0);
  auto event = scale.Event("SCL_COM5");
  ASSERT_TRUE(event);
  ASSERT_EQ(scale.Write("13\r"), 0);
  ASSERT_TRUE(event->wait(5000).acquired());
  EXPECT_EQ(scale.Read(), std::make_pair(0, std::string("1310004\r"))) << "the reply is kept first";
  EXPECT_EQ(scale.driver.GetPropertyNumber(3), 0);
}

TEST_F(CadnoDelivery, TheIdentificationWhileEnabledResetsReenablesAndReplaysThePairs) {
  Connection scanner;
  ASSERT_EQ(scanner.Open(u"Scanner", u"CadnoScanner", kScanner), 0);
  ASSERT_EQ(scanner.driver.SetPropertyNumber(3, 1), 0);
  std::u16string command = u"0^pBd\r", data = u"0^`12FF345Fdb6789d\r";
  int32_t count = 6;
  ASSERT_EQ(scanner.driver.DirectIO(1, &count, &command), 0);
  count = static_cast<int32_t>(data.size());
  ASSERT_EQ(scanner.driver.DirectIO(1, &count, &data), 0);
  EXPECT_EQ(Lines(), "lines f 01 0^pBd 0^`12FF345Fdb6789d");
  Sim("ident");
  ASSERT_TRUE(SawLine("0^`12FF345Fdb6789d"));
  EXPECT_EQ(Lines(), "lines f 01 0^pBd 0^`12FF345Fdb6789d");
  Sim("label A3");
  ASSERT_TRUE(scanner.sink->Wait(1));
  EXPECT_EQ(scanner.sink->Labels(), std::vector<std::string>{"A3"}) << "the identification line is not passed on";
  EXPECT_EQ(Ask("enabled?"), "enabled yes");
}

TEST_F(CadnoDelivery, ClearInputGivesUpAfterTenSecondsWhenTheDeliveryThreadIsStuck) {
  Connection scanner;
  ASSERT_EQ(scanner.Open(u"Scanner", u"CadnoScanner", kScanner), 0);
  ASSERT_EQ(scanner.driver.SetPropertyNumber(3, 1), 0);
  scanner.sink->Block(true);
  Sim("label A4");
  ASSERT_TRUE(scanner.sink->Wait(1)) << "the delivery thread is inside POData";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(scanner.driver.ClearInput(), 111);
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_GE(spent, 9500ms);
  EXPECT_LT(spent, 15s);
  scanner.sink->Block(false);
  EXPECT_EQ(scanner.driver.ClearInput(), 0) << "once the thread is free again";
}

}  // namespace
}  // namespace opos::tqcadnopo::test
