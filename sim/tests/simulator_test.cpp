// The simulator base: scripted responses, fault injection and the record.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "sim/tests/sim_test_support.h"

namespace sim::testing {
namespace {

// A device that only answers what its script says.
class QuietDevice final : public Device {
 public:
  const char* name() const override { return "quiet"; }
  void on_host_bytes(Simulator&, std::string_view) override {}
};

class ScriptBench {
 public:
  ScriptBench() : sim_(std::make_unique<QuietDevice>(), unique_vport()) {
    map_.set("COM4", "vport:" + sim_.vport_name());
  }
  Simulator& sim() { return sim_; }
  ps::OpenResult open() const { return ps::open_port("COM4", ps::kGenericRead | ps::kGenericWrite, 0, &map_); }

 private:
  Simulator sim_;
  ps::MemoryPortMap map_;
};

struct ScriptCase {
  const char* name = "";
  std::vector<std::pair<std::string, std::string>> rules{};
  std::string host{};
  std::string answers{};
};
void PrintTo(const ScriptCase& row, std::ostream* os) { *os << row.name; }

class SimScript : public ::testing::TestWithParam<ScriptCase> {};

// The host's bytes arrive in one, two and three writes cut at every position; the answers must
// not depend on the cuts. A final "!" asks for an end marker, so that no answer can be missed.
TEST_P(SimScript, MatchWhateverTheSplit) {
  const ScriptCase& c = GetParam();
  const std::string& in = c.host;
  std::vector<std::vector<std::string>> splits = {{in}};
  for (std::size_t a = 0; a <= in.size(); ++a) {
    splits.push_back({in.substr(0, a), in.substr(a)});
    for (std::size_t b = a; b <= in.size(); ++b) splits.push_back({in.substr(0, a), in.substr(a, b - a), in.substr(b)});
  }
  ScriptBench bench;
  for (const auto& [request, reply] : c.rules) bench.sim().add_response(request, reply);
  bench.sim().add_response("!", "<end>");
  auto port = bench.open();
  ASSERT_TRUE(port);
  for (const auto& pieces : splits) {
    for (const auto& p : pieces) {
      if (!p.empty()) {
        ASSERT_TRUE(port->write(p).ok());
      }
    }
    EXPECT_TRUE(port->write("!").ok());
    const std::string want = c.answers + "<end>";
    EXPECT_EQ(read_n(*port.port, static_cast<uint32_t>(want.size())), want) << pieces.size() << " pieces";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sim, SimScript,
    ::testing::Values(ScriptCase{"OneRequest", {{"?\r", "OK\r"}}, "?\r", "OK\r"},
                      ScriptCase{"TwoRequestsInARow", {{"?\r", "OK\r"}}, "?\r?\r", "OK\rOK\r"},
                      ScriptCase{"NoiseAround", {{"?\r", "OK\r"}}, "xx?\ryy", "OK\r"},
                      ScriptCase{"TwoRules", {{"\x1B\x02", "S"}, {"\x1B\x03", "V"}}, "\x1B\x03\x1B\x02", "VS"},
                      ScriptCase{"EarliestMatchFirst", {{"bc", "2"}, {"ab", "1"}}, "abc", "1"},
                      ScriptCase{"PartialRequestNoAnswer", {{"?\r", "OK\r"}}, "?", ""}),
    [](const auto& row) { return std::string(row.param.name); });

struct FaultCase {
  const char* name = "";
  std::function<void(Simulator&)> fault{};
  std::string sent{};
  std::string received{};  // what the host reads
  std::string dropped{};   // what the record shows as kept off the line
  long long min_ms = 0;
};
void PrintTo(const FaultCase& row, std::ostream* os) { *os << row.name; }

class SimFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SimFaults, ShapeTheAnswers) {
  const FaultCase& c = GetParam();
  EchoBench bench;
  c.fault(bench.sim());
  auto port = bench.open();
  EXPECT_EQ(port->set_comm_timeouts({0, 0, 1500, 0, 0}), 0u);
  const auto start = SteadyClock::now();
  ASSERT_TRUE(port->write(c.sent).ok());
  const ps::IoResult r = port->read(static_cast<uint32_t>(c.received.size() ? c.received.size() : 1));
  EXPECT_EQ(r.data, c.received);
  EXPECT_GE(ms_since(start), c.min_ms);
  EXPECT_EQ(bench.rec().bytes(Record::Kind::Dropped), c.dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, SimFaults,
    ::testing::Values(FaultCase{"Garbage", [](Simulator& s) { s.inject_garbage("\xFF\xFE"); }, "ab",
                                "\xFF\xFE"
                                "ab",
                                "", 0},
                      FaultCase{"DroppedBytes", [](Simulator& s) { s.drop_next(2); }, "abcd", "cd", "ab", 0},
                      FaultCase{"Silence", [](Simulator& s) { s.set_silent(true); }, "abc", "", "abc", 1400},
                      FaultCase{"SlowAnswer", [](Simulator& s) { s.set_answer_delay(200); }, "slow", "slow", "", 190},
                      FaultCase{"SplitAnswer", [](Simulator& s) { s.split_answers(2, 60); }, "abcdef", "abcdef", "",
                                110}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SimBase, SplitAnswersLeaveInPiecesWithPauses) {
  EchoBench bench;
  bench.sim().split_answers(3, 50);
  auto port = bench.open();
  EXPECT_TRUE(port->write("123456789").ok());
  EXPECT_EQ(read_n(*port.port, 9), "123456789");
  std::vector<Record> pieces;
  for (const Record& r : bench.rec().records())
    if (r.kind == Record::Kind::DeviceData) pieces.push_back(r);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].bytes, "123");
  EXPECT_EQ(pieces[2].bytes, "789");
  EXPECT_GE(pieces[1].time - pieces[0].time, 45ms);
  EXPECT_GE(pieces[2].time - pieces[1].time, 45ms);
}

TEST(SimBase, CtsDropHoldsFlowControlledOutput) {
  EchoBench bench;
  auto port = bench.open();
  ps::Dcb dcb;
  EXPECT_EQ(port->get_comm_state(dcb), 0u);
  dcb.flags = (dcb.flags & ~0x1B60u) | 0x201Du;  // CTS and DSR output flow, RTS handshake
  ASSERT_EQ(port->set_comm_state(dcb), 0u);
  EXPECT_EQ(port->set_comm_mask(ps::kEvCts), 0u);
  bench.sim().set_line(ps::kMsCtsOn, false);
  ASSERT_EQ(port->wait_comm_event().event_mask, ps::kEvCts);
  auto event = make_event();
  ps::Overlapped ov(event.get());
  ASSERT_EQ(port->write("wait", &ov).error, ps::kErrorIoPending);
  EXPECT_NE(port->clear_comm_error().stat.flags & ps::kComStatCtsHold, 0u);
  bench.sim().set_line(ps::kMsCtsOn, true);
  ASSERT_TRUE(signalled(*event));
  EXPECT_EQ(read_n(*port.port, 4), "wait");
}

TEST(SimBase, DsrDropIsSeenByTheHost) {
  EchoBench bench;
  auto port = bench.open();
  EXPECT_EQ(port->set_comm_mask(ps::kEvDsr), 0u);
  bench.sim().set_line(ps::kMsDsrOn, false);
  EXPECT_EQ(port->wait_comm_event().event_mask, ps::kEvDsr);
  EXPECT_EQ(port->get_comm_modem_status().status & ps::kMsDsrOn, 0u);
}

TEST(SimBase, RecordsSettingsBreaksAndPlugging) {
  EchoBench bench;
  auto port = bench.open();
  ps::Dcb dcb;
  EXPECT_EQ(port->get_comm_state(dcb), 0u);
  EXPECT_EQ(ps::build_comm_dcb("19200,N,8,1", dcb), 0u);
  EXPECT_EQ(port->set_comm_state(dcb), 0u);
  EXPECT_EQ(port->escape_comm_function(ps::kSetBreak), 0u);
  EXPECT_EQ(port->escape_comm_function(ps::kClrBreak), 0u);
  auto has = [](Record::Kind k, uint32_t lines = 0xFFFF) {
    return [k, lines](const std::vector<Record>& rs) {
      for (const Record& r : rs)
        if (r.kind == k && (lines == 0xFFFF || r.lines == lines)) return true;
      return false;
    };
  };
  EXPECT_TRUE(bench.rec().wait_for([](const std::vector<Record>& rs) {
    for (const Record& r : rs)
      if (r.kind == Record::Kind::Settings && r.settings.baud == 19200) return true;
    return false;
  }));
  EXPECT_TRUE(bench.rec().wait_for(has(Record::Kind::HostBreak, 1)));
  EXPECT_TRUE(bench.rec().wait_for(has(Record::Kind::HostBreak, 0)));
  EXPECT_EQ(port->set_comm_mask(ps::kEvBreak), 0u);
  bench.sim().send_break();
  EXPECT_EQ(port->wait_comm_event().event_mask, ps::kEvBreak);
  bench.sim().unplug();
  bench.sim().replug();
  EXPECT_TRUE(bench.rec().wait_for(has(Record::Kind::Unplug)));
  EXPECT_TRUE(bench.rec().wait_for(has(Record::Kind::Replug)));
  EXPECT_TRUE(bench.rec().wait_for(has(Record::Kind::HostClose)));
}

TEST(SimBase, UnknownDeviceName) { EXPECT_EQ(make_device("no such device"), nullptr); }

}  // namespace
}  // namespace sim::testing
