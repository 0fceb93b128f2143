// The single cable as a host sees it: the unit, the scanner and the scale answering the host's
// lines through one router, in the test's process and as `opos-sim cadno`.
#include "sim/cadno/cadno_line.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial/port_map.h"
#include "platform/serial/serial.h"
#include "sim/testing/sim_process.h"

namespace sim {
namespace {

namespace ps = platform::serial;
using namespace std::chrono_literals;

std::string UniqueVport() {
  static std::atomic<int> n{0};
  return "cadno-sim-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

// The host's end of a cadno line.
class Host {
 public:
  explicit Host(const std::string& vport) {
    map_.set("COM7", "vport:" + vport);
    port_ = ps::open_port("COM7", ps::kGenericRead | ps::kGenericWrite, 0, &map_);
  }
  // Drops RTS and raises it again, as a host does that sets its line up after opening it.
  void BringUp() {
    EXPECT_EQ(port_->escape_comm_function(ps::kClrRts), 0u);
    EXPECT_EQ(port_->escape_comm_function(ps::kSetRts), 0u);
  }
  bool open() const { return static_cast<bool>(port_); }
  void Send(const std::string& bytes) { ASSERT_TRUE(port_->write(bytes).ok()); }
  // What arrives until the line has been quiet for `quiet_ms`.
  std::string Read(uint32_t quiet_ms = 200) {
    EXPECT_EQ(port_->set_comm_timeouts({quiet_ms, 0, 2 * quiet_ms, 0, 0}), 0u);
    return port_->read(4096).data;
  }
  uint32_t Modem() const { return port_->get_comm_modem_status().status; }
  // Waits for the next change of CTS.
  bool WaitCts() { return (port_->wait_comm_event().event_mask & ps::kEvCts) != 0; }
  void WatchCts() { EXPECT_EQ(port_->set_comm_mask(ps::kEvCts), 0u); }
  void Close() { port_ = {}; }

 private:
  ps::MemoryPortMap map_;
  ps::OpenResult port_;
};

class CadnoLineTest : public ::testing::Test {
 protected:
  CadnoLineTest() : cadno_(UniqueVport()) {}
  void SetUp() override {
    ASSERT_EQ(cadno_.sim().error(), 0u);
    host_ = std::make_unique<Host>(cadno_.sim().vport_name());
    ASSERT_TRUE(host_->open());
    EXPECT_EQ(host_->Read(), "") << "nothing before the host brings the line up";
    host_->BringUp();
    ASSERT_EQ(host_->Read(), "[K8317E5-A01]\r") << "the unit identifies itself when the host brings the line up";
    host_->BringUp();
    ASSERT_EQ(host_->Read(), "[K8317E5-A01]\r") << "and each time again";
  }
  CadnoSimulator cadno_;
  std::unique_ptr<Host> host_;
};

struct Exchange {
  const char* name;
  std::string sent;
  std::string answer;
};

TEST_F(CadnoLineTest, EachPartAnswersItsLines) {
  cadno_.unit().set_remote_text(4, "V1.23X");
  cadno_.scale().set_weight("001500");
  cadno_.scale().set_status('0', '5');
  const Exchange rows[] = {
      {"the status request gives the identification line", "00\r", "[K8317E5-A01]\r"},
      {"enable is acknowledged", "01\r", "00\r"},
      {"a pair command is acknowledged", "0^pBd\r", "00\r"},
      {"the reset is not answered", "f\r", ""},
      {"a remote-message request", "3z4\r", "rm04V1.23X\r"},
      {"a remote-message request without a text of its own", "3z7\r", "rm07REMOTE7X\r"},
      {"the scale status", "13\r", "1300005\r"},
      {"the scale weight, six digits", "11\r", "11001500\r"},
      {"the scale zero", "1Z\r", "110\r"},
      {"the command 334", "334\r", ""},
      {"a line nobody takes", "B12\r", ""},
  };
  for (const Exchange& row : rows) {
    host_->Send(row.sent);
    EXPECT_EQ(host_->Read(), row.answer) << row.name;
  }
  EXPECT_EQ(cadno_.host_lines(),
            (std::vector<std::string>{"00", "01", "0^pBd", "f", "3z4", "3z7", "13", "11", "1Z", "334", "B12"}));
  EXPECT_EQ(cadno_.unit().resets(), 1);
  EXPECT_EQ(cadno_.unit().status_334(), 1);
  EXPECT_EQ(cadno_.scanner().configuration(), (std::vector<std::string>{"0^pBd"}));
}

TEST_F(CadnoLineTest, TheAcknowledgementIsAsSetAndTheScannerFollowsEnableDisableAndReset) {
  const std::pair<CadnoAck, std::string> acks[] = {
      {CadnoAck::Ok, "00\r"}, {CadnoAck::OkZero, "000\r"}, {CadnoAck::Refused, "001\r"}, {CadnoAck::None, ""}};
  for (const auto& [ack, text] : acks) {
    cadno_.unit().set_ack(ack);
    host_->Send("01\r");
    EXPECT_EQ(host_->Read(), text);
    EXPECT_TRUE(cadno_.scanner().wait_enabled(true));
    host_->Send("06\r");
    EXPECT_EQ(host_->Read(), text);
    EXPECT_TRUE(cadno_.scanner().wait_enabled(false));
  }
  cadno_.unit().set_ack(CadnoAck::Ok);
  host_->Send("01\r");
  EXPECT_EQ(host_->Read(), "00\r");
  host_->Send("f\r");
  EXPECT_TRUE(cadno_.scanner().wait_enabled(false)) << "a reset disables the scanner";
}

TEST_F(CadnoLineTest, HostLinesAreCutAtTheirCrWhateverTheWritesCut) {
  host_->Send("0");
  host_->Send("1\r1");
  host_->Send("3\r3z");
  host_->Send("2\r");
  EXPECT_EQ(host_->Read(), "00\r1310004\rrm02REMOTE2X\r");
  EXPECT_EQ(cadno_.host_lines(), (std::vector<std::string>{"01", "13", "3z2"}));
}

TEST_F(CadnoLineTest, TheScaleCanBeSilentAndTheScannerSendsLabelsAndTwoLabelLines) {
  cadno_.scale().set_silent(true);
  host_->Send("11\r");
  EXPECT_EQ(host_->Read(), "");
  ASSERT_TRUE(cadno_.send_label("A012345678905"));
  ASSERT_TRUE(cadno_.send_label("C12345678901231234567890123"));
  EXPECT_EQ(host_->Read(), "A012345678905\rC12345678901231234567890123\r");
}

TEST_F(CadnoLineTest, FaultsOfTheSimulatorApplyToTheLine) {
  cadno_.sim().split_answers(3, 50);
  ASSERT_TRUE(cadno_.send_label("A012345678905"));
  EXPECT_EQ(host_->Read(300), "A012345678905\r") << "a split answer still arrives whole";
  cadno_.sim().split_answers(0, 0);
  cadno_.sim().set_line(ps::kMsCtsOn, false);
  EXPECT_EQ(cadno_.sim().line().modem_lines() & ps::kMsCtsOn, 0u);
}

TEST(CadnoLineOpen, WithoutIdentificationOnBringUpTheUnitWaitsForTheStatusRequest) {
  CadnoSimulator cadno(UniqueVport());
  cadno.unit().set_identify_on_open(false);
  cadno.unit().set_identification("[k8317e5-b02]");
  Host host(cadno.sim().vport_name());
  ASSERT_TRUE(host.open());
  host.BringUp();
  EXPECT_EQ(host.Read(), "");
  host.Send("00\r");
  EXPECT_EQ(host.Read(), "[k8317e5-b02]\r");
}

TEST(CadnoLineText, EscapedLinesComeBackAsTheyWere) {
  const std::string line = std::string("0^`12FF d,\\") + '\x01' + "\r";
  EXPECT_EQ(escape_line(line), "0^`12FF\\x20d\\x2C\\x5C\\x01\\x0D");
  EXPECT_EQ(unescape_line(escape_line(line)), line);
}

TEST(CadnoLineProgram, TakesCommandsAndReportsTheHostLines) {
  const std::string vport = UniqueVport();
  testing::SimProcess proc = testing::SimProcess::opos_sim({"cadno", "vport:" + vport});
  ASSERT_TRUE(proc.wait_ready(vport));
  ASSERT_TRUE(proc.say("ident-on-open off"));
  ASSERT_TRUE(proc.say("ack refused"));
  ASSERT_TRUE(proc.say("enabled?"));
  ASSERT_EQ(proc.next_line(), "enabled no") << "every command before it has been taken";
  Host host(vport);
  ASSERT_TRUE(host.open());
  host.Send("01\r0^pAd\r");
  ASSERT_TRUE(proc.say("wait 0^pAd 5000"));
  EXPECT_EQ(proc.next_line(), "seen yes");
  EXPECT_EQ(host.Read(), "001\r001\r");
  ASSERT_TRUE(proc.say("enabled?"));
  EXPECT_EQ(proc.next_line(), "enabled yes");
  ASSERT_TRUE(proc.say("label F4901234567894"));
  ASSERT_TRUE(proc.say("line 00"));
  EXPECT_EQ(host.Read(), "F4901234567894\r00\r");
  ASSERT_TRUE(proc.say("lines?"));
  EXPECT_EQ(proc.next_line(), "lines 01 0^pAd");
  ASSERT_TRUE(proc.say("clear"));
  ASSERT_TRUE(proc.say("lines?"));
  EXPECT_EQ(proc.next_line(), "lines");
  ASSERT_TRUE(proc.say("wait f 50"));
  EXPECT_EQ(proc.next_line(), "seen no");
  host.WatchCts();
  ASSERT_TRUE(proc.say("cts off"));
  ASSERT_TRUE(host.WaitCts());
  EXPECT_EQ(host.Modem() & ps::kMsCtsOn, 0u);
  ASSERT_TRUE(proc.say("settings?"));
  EXPECT_EQ(proc.next_line().rfind("settings ", 0), 0u);
  ASSERT_TRUE(proc.say("wait-host open 0"));
  EXPECT_EQ(proc.next_line(), "host open");
  host.Close();
  ASSERT_TRUE(proc.say("wait-host closed 5000"));
  EXPECT_EQ(proc.next_line(), "host closed");
  EXPECT_EQ(proc.stop(), 0);
}

}  // namespace
}  // namespace sim
