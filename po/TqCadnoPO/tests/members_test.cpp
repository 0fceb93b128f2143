// The SOIF members of a connection over the program: properties, enabling, the claim, the health
// check, the scanner's programming, the scale's commands and replies, and what each refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "po/TqCadnoPO/tests/program_test_support.h"

namespace opos::tqcadnopo::test {
namespace {

const std::u16string kPairB = u"0^pBd\r";
const std::u16string kPairBData = u"0^`12FF345Fdb6789d\r";

class CadnoMembers : public CadnoProgram {
 protected:
  void SetUp() override {
    CadnoProgram::SetUp();
    InstallScanner();
    InstallScale();
    ASSERT_EQ(scanner_.Open(u"Scanner", u"CadnoScanner", kScanner), 0);
    ASSERT_EQ(scale_.Open(u"Scale", u"CadnoScale", kScale), 0);
    EXPECT_EQ(Lines(), "lines f");
  }
  int32_t DirectIO(int32_t command, const std::u16string& text) {
    return DirectIOCount(command, text, static_cast<int32_t>(text.size()));
  }
  int32_t DirectIOCount(int32_t command, const std::u16string& text, int32_t count) {
    std::u16string t = text;
    return scanner_.driver.DirectIO(command, &count, &t);
  }

  Connection scanner_, scale_;
};

TEST_F(CadnoMembers, PropertiesAndSettersAsTheTablesSay) {
  gen1::CPODriver& po = scanner_.driver;
  struct Get {
    int32_t index;
    int32_t value;
  };
  for (const Get& g : {Get{1, 0}, Get{2, 0}, Get{3, 0}, Get{4, 0}, Get{9, 2}, Get{10, 0}, Get{11, 0}, Get{12, 0},
                       Get{13, 0}, Get{14, 2000}, Get{101, 1003001}, Get{102, 255}, Get{103, 1}, Get{104, 0},
                       Get{106, 0}, Get{501, 1}, Get{10001, 0}, Get{10002, 0}, Get{77, 0}})
    EXPECT_EQ(po.GetPropertyNumber(g.index), g.value) << g.index;
  EXPECT_EQ(po.GetPropertyNumber(105) & 0x10, 0x10) << "CTS in the modem status";

  struct Set {
    const char* name;
    int32_t index, value, result, reads_back;
  };
  const Set rows[] = {
      {"DataEventEnabled", 2, 5, 0, 1},      {"FreezeEvents", 4, 1, 0, 1},
      {"AutoDisable", 10, 7, 0, 1},          {"BinaryConversion 2", 11, 2, 0, 2},
      {"BinaryConversion 3", 11, 3, 106, 2}, {"PowerNotify 1", 13, 1, 0, 1},
      {"PowerNotify 2", 13, 2, 106, 1},      {"10001", 10001, 9, 0, 1},
      {"an unknown index", 5, 1, 106, 0},
  };
  for (const Set& row : rows) {
    EXPECT_EQ(po.SetPropertyNumber(row.index, row.value), row.result) << row.name;
    EXPECT_EQ(po.GetPropertyNumber(6), row.result) << row.name << ": ResultCode";
    EXPECT_EQ(po.GetPropertyNumber(row.index), row.reads_back) << row.name;
  }
  ASSERT_EQ(po.SetPropertyNumber(3, 1), 0);
  EXPECT_EQ(po.SetPropertyNumber(13, 0), 106) << "PowerNotify while enabled";
  EXPECT_EQ(po.GetPropertyString(999), "[Error]");
  EXPECT_EQ(po.GetPropertyString(1000002), "");
  EXPECT_EQ(po.SetPropertyString(1, u"x"), 106) << "the current ResultCode";
  EXPECT_EQ(scale_.driver.GetPropertyNumber(106), 0) << "the first connection of its slot";
  EXPECT_EQ(scale_.driver.GetPropertyNumber(102), 255);
}

TEST_F(CadnoMembers, EnablingTwiceSendsOnceAndCloseDisables) {
  ASSERT_EQ(scanner_.driver.SetPropertyNumber(3, 1), 0);
  EXPECT_EQ(scanner_.driver.SetPropertyNumber(3, 1), 0);
  ASSERT_TRUE(SawLine("01"));
  EXPECT_EQ(Lines(), "lines 01") << "the second enable sent nothing";
  EXPECT_EQ(scale_.driver.SetPropertyNumber(3, 1), 0);
  EXPECT_EQ(scanner_.driver.Claim(), 0);
  EXPECT_EQ(scanner_.driver.Claim(), 0);
  EXPECT_EQ(scale_.driver.Claim(), 0) << "claims exclude nobody";
  EXPECT_EQ(scanner_.driver.Release(), 0);
  EXPECT_EQ(scanner_.driver.Release(), 106);
  EXPECT_EQ(scanner_.driver.GetPropertyNumber(3), 1) << "Release leaves the scanner enabled";
  EXPECT_EQ(Lines(), "lines") << "nor does the scale's enable send anything";
  EXPECT_EQ(scanner_.driver.Close(), 0);
  EXPECT_TRUE(SawLine("06")) << "Close disables";
}

TEST_F(CadnoMembers, EnablingAfterAPowerFailureAsksForTheStatusAndWaitsForTheReset) {
  auto power = psync::Event::create("Orvanta PowerFail Event", true, false);
  auto not_exist = psync::Event::open("RurIvuPO_NotExist_COM5");
  ASSERT_TRUE(power);
  ASSERT_TRUE(not_exist);
  power->set();
  ASSERT_TRUE(not_exist->wait(5000).acquired()) << "the engine has seen the power go";
  // During the failure the enable and disable lines wait for no acknowledgement.
  EXPECT_EQ(scanner_.driver.SetPropertyNumber(3, 1), 0);
  EXPECT_EQ(scanner_.driver.SetPropertyNumber(3, 0), 0);
  ASSERT_TRUE(SawLine("06"));
  Sim("clear");
  power->reset();
  ASSERT_TRUE(psync::wait_any(std::array<psync::Waitable*, 1>{&not_exist->cleared()}, 5000).acquired());
  EXPECT_EQ(scanner_.driver.SetPropertyNumber(3, 1), 0);
  EXPECT_EQ(Lines(), "lines 00 f 01") << "the status request, the reset its answer set off, then the enable";
  EXPECT_EQ(scanner_.driver.SetPropertyNumber(3, 0), 0);
  EXPECT_EQ(scanner_.driver.SetPropertyNumber(3, 1), 0);
  EXPECT_EQ(Lines(), "lines 06 01") << "recovered once";
}

TEST_F(CadnoMembers, CheckHealthNeedsAClaimedEnabledConnection) {
  gen1::CPODriver& po = scanner_.driver;
  EXPECT_EQ(po.CheckHealth(1), 103);
  ASSERT_EQ(po.Claim(), 0);
  EXPECT_EQ(po.CheckHealth(1), 105);
  ASSERT_EQ(po.SetPropertyNumber(3, 1), 0);
  EXPECT_EQ(po.CheckHealth(1), 0);
  EXPECT_EQ(po.GetPropertyString(1000001), "Internal HCheck:Complete");
  EXPECT_EQ(po.CheckHealth(2), 106);
  EXPECT_EQ(po.GetPropertyString(1000001), "External HCheck: Not Supported");
  EXPECT_EQ(po.CheckHealth(3), 106);
  EXPECT_EQ(po.GetPropertyString(1000001), "Interactive HCheck: Not Supported");
  EXPECT_EQ(po.CheckHealth(4), 106);
  EXPECT_EQ(po.GetPropertyString(1000001), "Interactive HCheck: Not Supported") << "unchanged";
  Sim("cts off");
  ASSERT_TRUE(scanner_.sink->Wait(1)) << "the Port Object has seen CTS go";
  EXPECT_EQ(po.CheckHealth(1), 0);
  EXPECT_EQ(po.GetPropertyString(1000001), "Internal HCheck: No CTS");
}

TEST_F(CadnoMembers, DirectIOSendsWhileEnabledAndKeepsTheConfigurationPairs) {
  EXPECT_EQ(DirectIO(1, kPairB), 0) << "disabled: kept, not sent";
  EXPECT_EQ(DirectIO(3, kPairB), 106);
  EXPECT_EQ(DirectIOCount(2, kPairB, 7), 106) << "a count beyond the text";
  EXPECT_EQ(DirectIOCount(1, kPairB, -2), 106) << "a negative count";
  std::u16string text = kPairB;
  EXPECT_EQ(scale_.driver.DirectIO(1, nullptr, &text), 106) << "a scale connection";
  EXPECT_EQ(Lines(), "lines");
  ASSERT_EQ(scanner_.driver.SetPropertyNumber(3, 1), 0);
  ASSERT_TRUE(SawLine("01"));
  EXPECT_EQ(Lines(), "lines 01") << "pair B without data is not replayed";
  EXPECT_EQ(DirectIO(2, kPairBData), 0);
  EXPECT_EQ(Lines(), "lines 0^`12FF345Fdb6789d");
  Sim("ack refused");
  EXPECT_EQ(DirectIO(1, u"0^J\r"), 111);
  Sim("ack none");
  EXPECT_EQ(DirectIO(1, u"0^K\r"), 112);
  Sim("ack ok");
  ASSERT_EQ(scanner_.driver.SetPropertyNumber(3, 0), 0);
  ASSERT_EQ(scanner_.driver.SetPropertyNumber(3, 1), 0);
  ASSERT_TRUE(SawLine("0^`12FF345Fdb6789d"));
  EXPECT_EQ(Lines(), "lines 0^J 0^K 06 01 0^pBd 0^`12FF345Fdb6789d") << "pair B, stored while disabled, replayed";
}

TEST_F(CadnoMembers, WritePortQueuesUnderTheConnectionsOwnIdAndRefusesWhatIsNotThere) {
  Sim("remote 7 RS232X");
  auto remote = psync::Event::create("TqCadno Remote Message Event", true, false);
  ASSERT_TRUE(remote);
  remote->reset();
  EXPECT_EQ(scale_.Write("3z7\r", 0), 0) << "slot 0 on a scale connection";
  ASSERT_TRUE(remote->wait(5000).acquired());
  EXPECT_EQ(scanner_.driver.GetPropertyString(1000105), "rm07RS232X") << "the reply of digit 7 with its prefix";
  EXPECT_EQ(scale_.driver.GetPropertyString(1000102), "");
  EXPECT_EQ(Lines(), "lines 3z7");

  EXPECT_EQ(scale_.Raw("WritePort", {pc::Variant(2), pc::Variant(10), pc::Variant(pc::Bytes{'1', '3', '\r'}),
                                     pc::Variant(0), pc::Variant(0), pc::Variant(0)}),
            106)
      << "a length beyond the array";
  EXPECT_EQ(scale_.Raw("WritePort", {pc::Variant(2), pc::Variant(3), pc::Variant(13), pc::Variant(0), pc::Variant(0),
                                     pc::Variant(0)}),
            106)
      << "no byte array";
  EXPECT_EQ(scale_.Write("13\r", 3), 106) << "slot 3";
  EXPECT_EQ(scale_.Write("1", kScale), 106) << "one byte";
  EXPECT_EQ(scale_.Write(std::string(126, '1'), kScale), 106) << "126 bytes";
  EXPECT_EQ(Lines(), "lines") << "nothing was queued";
}

TEST_F(CadnoMembers, ReadPortGivesAtMostItsMaximumAndLosesTheRest) {
  ASSERT_EQ(scale_.driver.SetPropertyNumber(3, 1), 0);
  auto event = scale_.Event("SCL_COM5");
  ASSERT_TRUE(event);
  Sim("weight 000000001");  // a reply of 12 bytes
  ASSERT_EQ(scale_.Write("11\r"), 0);
  ASSERT_TRUE(event->wait(5000).acquired());
  EXPECT_EQ(scale_.Read(10), std::make_pair(0, std::string("1100000000")));
  EXPECT_EQ(scale_.Read(10), std::make_pair(0, std::string())) << "the other two bytes are gone";
  EXPECT_EQ(scale_.Read(10, kScanner), std::make_pair(0, std::string())) << "only the scale has replies";
}

TEST_F(CadnoMembers, TheOtherMembersAnswerAsTheyShould) {
  gen1::CPODriver& po = scale_.driver;
  int32_t v[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(po.GetOutputResult(&v[0], &v[1], &v[2], &v[3], &v[4]), 0);
  EXPECT_EQ(std::vector<int32_t>(v, v + 5), std::vector<int32_t>(5, 0));
  EXPECT_EQ(po.SOErrorResponse(12, 0), 0);
  EXPECT_EQ(po.LogicalReset(), 0);
  EXPECT_EQ(po.ClearOutput(), 0);
  EXPECT_EQ(po.ClearInput(), 0);
  ASSERT_EQ(po.Close(), 0);
  for (const char* member : {"Claim", "Release", "ClearInput", "ClearOutput", "LogicalReset", "Close"})
    EXPECT_EQ(scale_.Raw(member, {}), 101) << member;
  EXPECT_EQ(scale_.Raw("SetPropertyNumber", {pc::Variant(3), pc::Variant(1)}), 101);
  EXPECT_EQ(scale_.Raw("SetPropertyNumber", {pc::Variant(4), pc::Variant(1)}), 0) << "FreezeEvents needs no connection";
  EXPECT_EQ(scale_.Raw("SOErrorResponse", {pc::Variant(12), pc::Variant(0)}), 101);
}

}  // namespace
}  // namespace opos::tqcadnopo::test
