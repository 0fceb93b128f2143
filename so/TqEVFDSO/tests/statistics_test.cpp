// The statistics through the Control Object: what the Service Object keeps and what the display
// keeps, stale values, the powered-time clear, the reset and update lists, and counters raised in
// one process read in another.
#include "so/TqEVFDSO/tests/evfd_fixture.h"
#include "tests/support/child_process.h"

namespace opos::tqevfdso::testing {

namespace {

// The value of `name` in a statistics document; "" when it is left out.
std::string ValueOf(const std::string& document, const std::string& name) {
  const std::size_t at = document.find("<Name>" + name + "</Name>");
  if (at == std::string::npos) return "";
  const std::size_t open = document.find("<Value>", at);
  const std::size_t close = document.find("</Value>", open);
  return document.substr(open + 7, close - open - 7);
}

// Another process: reads the statistic named in args[0] and exits with its value.
OPOS_CHILD_ROLE(evfd_read_statistic) {
  (void)platform::com::register_server(TQEVFDSO_PATH, false);
  opos::co::LineDisplay display;
  if (display.Open(kDevice) != 0) return 100;
  BStr list = Wide(args.at(0));
  if (display.RetrieveStatistics(&list) != 0) return 101;
  return std::stoi(ValueOf(Text(list), args.at(0)));
}

struct StatCase {
  const char* name;
  std::function<void(Evfd&)> run;
  friend void PrintTo(const StatCase& c, std::ostream* os) { *os << c.name; }
};

class Statistics : public Evfd, public ::testing::WithParamInterface<StatCase> {};

TEST_P(Statistics, AreKeptWhereTheyBelong) {
  Configure({});
  StartSim();
  GetParam().run(*this);
}

void RetrieveWhileOpenButNotClaimed(Evfd& f) {
  ASSERT_EQ(f.ld().Open(kDevice), opos::kSuccess);
  BStr list = u"HoursPoweredCount,CommunicationErrorCount";
  EXPECT_EQ(f.ld().RetrieveStatistics(&list), opos::kSuccess);
  EXPECT_EQ(f.ld().ResultCodeExtended(), 400);  // stale: nobody asked the display
  EXPECT_EQ(ValueOf(Text(list), "CommunicationErrorCount"), "0");
  EXPECT_NE(Text(list).find("<ManufacturerName>Talmaro</ManufacturerName>"), std::string::npos) << Text(list);
}

void RetrieveWhileEnabledAsksTheDisplay(Evfd& f) {
  f.Start();
  ASSERT_EQ(f.Sim("info F 3.1.4"), "info F 3.1.4");
  BStr list = u"";
  EXPECT_EQ(f.ld().RetrieveStatistics(&list), opos::kSuccess);
  EXPECT_EQ(f.ld().ResultCodeExtended(), 0);
  EXPECT_NE(Text(list).find("<FirmwareRevision>3.1.4</FirmwareRevision>"), std::string::npos) << Text(list);
  EXPECT_EQ(ValueOf(Text(list), "HoursPoweredCount"), "123");
  ASSERT_EQ(f.Sim("silent on"), "silent on");
  list = u"";
  EXPECT_EQ(f.ld().RetrieveStatistics(&list), opos::kSuccess);
  EXPECT_EQ(f.ld().ResultCodeExtended(), 400);  // no answer this time: the stored values, stale
  EXPECT_NE(Text(list).find("<FirmwareRevision>3.1.4</FirmwareRevision>"), std::string::npos);
}

void ResetOfThePoweredTimeClearsItOnTheDisplay(Evfd& f) {
  f.Start();
  EXPECT_EQ(f.ld().ResetStatistics(u"HoursPoweredCount"), opos::kSuccess);
  EXPECT_EQ(f.Sim("requests").find("C=1"), std::string("requests F=1 S=1 M=1 T=1 E=1 P=1 ").size());
  BStr list = u"HoursPoweredCount";
  f.ld().RetrieveStatistics(&list);
  EXPECT_EQ(ValueOf(Text(list), "HoursPoweredCount"), "0");
  ASSERT_EQ(f.Sim("clear-answer -"), "clear-answer -");
  EXPECT_EQ(f.ld().ResetStatistics(u"HoursPoweredCount"), opos::kIllegal);  // its only item failed
}

void ResetListsDropWhatCannotBeReset(Evfd& f) {
  f.Start();
  EXPECT_EQ(f.ld().UpdateStatistics(u"ModelName=EV-20"), opos::kSuccess);
  EXPECT_EQ(f.ld().ResetStatistics(u"ModelName,SerialNumber"), opos::kExtended);
  EXPECT_EQ(f.ld().ResultCodeExtended(), opos::kExtendedStatisticsError);
  BStr list = u"ModelName";
  f.ld().RetrieveStatistics(&list);
  EXPECT_NE(Text(list).find("<ModelName></ModelName>"), std::string::npos) << Text(list);
  EXPECT_EQ(f.ld().ResetStatistics(u"InstallationDate"), opos::kSuccess);
}

void UpdatesOfWhatTheServiceObjectKeeps(Evfd& f) {
  f.Start();
  EXPECT_EQ(f.ld().UpdateStatistics(u"M_TotalDisplayTime=100"), opos::kSuccess);
  BStr list = u"M_TotalDisplayTime";
  f.ld().RetrieveStatistics(&list);
  EXPECT_EQ(ValueOf(Text(list), "M_TotalDisplayTime"), "100");
  EXPECT_EQ(f.ld().UpdateStatistics(u"HoursPoweredCount=5"), opos::kIllegal);  // not updatable: nothing left
  f.ld().SetDeviceEnabled(false);
  EXPECT_EQ(f.ld().UpdateStatistics(u"M_TotalDisplayTime=1"), opos::kDisabled);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Statistics,
    ::testing::Values(StatCase{"retrieve_while_open_but_not_claimed_is_stale", RetrieveWhileOpenButNotClaimed},
                      StatCase{"retrieve_while_enabled_asks_the_display", RetrieveWhileEnabledAsksTheDisplay},
                      StatCase{"reset_of_the_powered_time_clears_it_on_the_display",
                               ResetOfThePoweredTimeClearsItOnTheDisplay},
                      StatCase{"reset_lists_drop_what_cannot_be_reset", ResetListsDropWhatCannotBeReset},
                      StatCase{"updates_of_what_the_service_object_keeps", UpdatesOfWhatTheServiceObjectKeeps}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Evfd, CountersRaisedInOneProcessAreReadInAnother) {
  Configure({});
  StartSim();
  Start();
  for (int i = 0; i < 3; ++i) ld().DisplayText(Wide("x"), 0);
  opos::test::Child reader = opos::test::Child::spawn("evfd_read_statistic", {"OnlineTransitionCount"});
  EXPECT_EQ(reader.wait(), 3);
}

}  // namespace

}  // namespace opos::tqevfdso::testing
