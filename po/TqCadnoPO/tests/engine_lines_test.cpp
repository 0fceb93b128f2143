// The line protocol as the engine reads it: received bytes cut into lines wherever the reads cut
// them, each line classified and routed to the connections of its slot. The bytes are handed to
// the engine as its I/O thread hands them on after a read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "po/TqCadnoPO/tests/engine_test_support.h"

namespace opos::tqcadnopo::test {
namespace {

struct Routed {
  int32_t type;
  std::string bytes;
  bool operator==(const Routed&) const = default;
};

std::vector<Routed> Simple(const std::vector<CadnoMessage>& messages) {
  std::vector<Routed> out;
  for (const CadnoMessage& m : messages) {
    EXPECT_EQ(m.length, m.bytes.size());
    out.push_back({m.label_type, m.bytes});
  }
  return out;
}

void PrintTo(const Routed& r, std::ostream* os) { *os << "{" << r.type << ", \"" << r.bytes << "\"}"; }

class EngineLines : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(engine_.CreateSlots(), 0);
    for (auto* c : {&scanner_, &scanner2_}) {
      ASSERT_EQ(engine_.RegisterConnection(kSlotScanner, c->queue(), c->event(), c->lock(), &c->id), 0);
    }
    ASSERT_EQ(engine_.RegisterConnection(kSlotScale, scale_.queue(), scale_.event(), scale_.lock(), &scale_.id), 0);
    engine_.MarkSlotPresent(kSlotScanner);
    engine_.MarkSlotPresent(kSlotScale);
    // The port is closed, so enabling only sets the flags.
    ASSERT_EQ(engine_.SetSlotEnabled(scanner_.id, true), 0);
    ASSERT_EQ(engine_.SetSlotEnabled(scanner2_.id, true), 0);
    ASSERT_EQ(engine_.SetSlotEnabled(scale_.id, true), 0);
  }

  TestConnection scanner_, scanner2_, scale_;  // registered: they outlive the engine
  CCadnoComm engine_{"COM9", "9600,E,7,2"};
};

struct LineCase {
  const char* name;
  std::string received;
  std::vector<Routed> scanner;
  std::vector<Routed> scale;
};

const std::string k13 = "4901234567894";
const std::string k8 = "49012348";

TEST_F(EngineLines, EachLineReachesTheConnectionsItsKindSays) {
  const LineCase rows[] = {
      {"a UPC-A label", "A012345678905\r", {{101, "A012345678905"}}, {}},
      {"UPC-E", "E0123456\r", {{102, "E0123456"}}, {}},
      {"UPC-D", "D1234\r", {{113, "D1234"}}, {}},
      {"EAN-13", "F" + k13 + "\r", {{104, "F" + k13}}, {}},
      {"EAN-8", "FF" + k8 + "\r", {{103, "FF" + k8}}, {}},
      {"Code 39 (L and M)", "L123\rM456\r", {{108, "L123"}, {108, "M456"}}, {}},
      {"Codabar (N and S)", "N12\rS34\r", {{107, "N12"}, {107, "S34"}}, {}},
      {"ITF (P and T)", "P12\rT34\r", {{106, "P12"}, {106, "T34"}}, {}},
      {"Code 128", "Q12\r", {{110, "Q12"}}, {}},
      {"RSS-14", "R12\r", {{131, "R12"}}, {}},
      {"a line beginning with r", "rz12\r", {{905, "rz12"}}, {}},
      {"C, 27 bytes: two EAN-13", "C" + k13 + k13 + "\r", {{104, "F" + k13}, {104, "F" + k13}}, {}},
      {"C, 17 bytes: two EAN-8", "C" + k8 + k8 + "\r", {{103, "FF" + k8}, {103, "FF" + k8}}, {}},
      {"C, 22 bytes: no label type, not split", "C" + k13 + k8 + "\r", {{0, "C" + k13 + k8}}, {}},
      {"C of another length: no label type", "C123\r", {{0, "C123"}}, {}},
      {"901: EAN-13 then EAN-13", "F" + k13 + "F" + k13 + "\r", {{104, "F" + k13}, {104, "F" + k13}}, {}},
      {"902: EAN-13 then EAN-8", "F" + k13 + "FF" + k8 + "\r", {{104, "F" + k13}, {103, "FF" + k8}}, {}},
      {"903: EAN-8 then EAN-13", "FF" + k8 + "F" + k13 + "\r", {{103, "FF" + k8}, {104, "F" + k13}}, {}},
      {"904: EAN-8 then EAN-8", "FF" + k8 + "FF" + k8 + "\r", {{103, "FF" + k8}, {103, "FF" + k8}}, {}},
      {"an F line whose second label is not where it should be", "F" + k13 + "12\r", {{0, "F" + k13 + "12"}}, {}},
      {"a scale reply keeps its CR", "130004\r", {}, {{0, "130004\r"}}},
      {"acknowledgements reach nobody", "00\r000\r001\r", {}, {}},
      {"one byte 0, a bare CR, one byte", "0\r\rA\r", {}, {}},
      {"a B line", "B1234\r", {}, {}},
      {"the first characters of the identification prefix only", "[K8317\r", {}, {}},
      {"15 bytes beginning like the identification", "[K8317E5-A0123]\r", {}, {}},
      {"a remote reply reaches nobody, the label after it in the same read is routed",
       "rm04ABC\rA1\r",
       {{101, "A1"}},
       {}},
      {"a line of 300 bytes is dropped, the next one is not",
       "A" + std::string(299, '1') + "\rA2\r",
       {{101, "A2"}},
       {}},
  };
  for (const LineCase& row : rows) {
    engine_.Receive(row.received);
    EXPECT_EQ(Simple(scanner_.Take()), row.scanner) << row.name;
    EXPECT_EQ(Simple(scanner2_.Take()), row.scanner) << row.name << " (the second scanner connection)";
    EXPECT_EQ(Simple(scale_.Take()), row.scale) << row.name;
    EXPECT_FALSE(engine_.reset_request) << row.name;
  }
  EXPECT_EQ(engine_.RemoteReply(4), "rm04ABC");
}

TEST_F(EngineLines, RemoteRepliesAreKeptPerDigit) {
  engine_.Receive("rm02MODEL123456789X\rrm07RS232X\rrm09NOT\r");
  EXPECT_EQ(engine_.RemoteReply(2), "rm02MODEL123456789X");
  EXPECT_EQ(engine_.RemoteReply(7), "rm07RS232X");
  EXPECT_EQ(Simple(scanner_.Take()), (std::vector<Routed>{{905, "rm09NOT"}})) << "digit 9 is no remote reply";
  engine_.Receive("rm07USB\r");
  EXPECT_EQ(engine_.RemoteReply(7), "rm07USB") << "the last reply of a digit stands";
}

TEST_F(EngineLines, TheIdentificationLineAsksForAResetAndReachesTheScannerEvenDisabled) {
  ASSERT_EQ(engine_.SetSlotEnabled(scanner_.id, false), 0);
  ASSERT_EQ(engine_.SetSlotEnabled(scanner2_.id, false), 0);
  engine_.Receive("[k8317e5-a01]\r");  // 13 bytes, lower case
  EXPECT_TRUE(engine_.reset_request);
  EXPECT_EQ(Simple(scanner_.Take()), (std::vector<Routed>{{0, "[k8317e5-a01]"}}));
  EXPECT_EQ(Simple(scanner2_.Take()), (std::vector<Routed>{{0, "[k8317e5-a01]"}}));
  EXPECT_TRUE(Simple(scale_.Take()).empty());
  // While the reset is asked for, a disabled slot's lines go through too.
  engine_.Receive("A1\r");
  EXPECT_EQ(Simple(scanner_.Take()), (std::vector<Routed>{{101, "A1"}}));
  engine_.reset_request = false;
  engine_.Receive("A2\r");
  EXPECT_TRUE(Simple(scanner_.Take()).empty()) << "a disabled slot drops its lines";
}

TEST(EngineIdentification, GoesToTheScaleWhenOnlyTheScaleHasAConnection) {
  TestConnection scale;
  CCadnoComm engine("COM9", "9600,E,7,2");
  ASSERT_EQ(engine.CreateSlots(), 0);
  ASSERT_EQ(engine.RegisterConnection(kSlotScale, scale.queue(), scale.event(), scale.lock(), &scale.id), 0);
  engine.MarkSlotPresent(kSlotScale);
  engine.Receive("[K8317E5-0123]\r");  // 14 bytes
  EXPECT_TRUE(engine.reset_request);
  EXPECT_EQ(Simple(scale.Take()), (std::vector<Routed>{{0, "[K8317E5-0123]"}}));
}

TEST_F(EngineLines, ALineThatReachesTheBufferSizeWithoutCrIsDroppedUpToItsCr) {
  const std::string long_line(600, '7');
  for (std::size_t at = 0; at < long_line.size(); at += 124) engine_.Receive(long_line.substr(at, 124));
  engine_.Receive("77\rA1\r");
  EXPECT_EQ(Simple(scanner_.Take()), (std::vector<Routed>{{101, "A1"}}));
  engine_.Receive(std::string(511, 'A') + "\rA3\r");
  EXPECT_EQ(Simple(scanner_.Take()), (std::vector<Routed>{{101, "A3"}})) << "511 bytes fit, but not one message";
}

TEST_F(EngineLines, TwoLinesAreRoutedOnceWhereverTheReadsCutThem) {
  const std::string bytes = "A012345678905\rFF" + k8 + "\r";
  const std::vector<Routed> expected = {{101, "A012345678905"}, {103, "FF" + k8}};
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    engine_.Receive(bytes.substr(0, i));
    engine_.Receive(bytes.substr(i));
    EXPECT_EQ(Simple(scanner_.Take()), expected) << "one cut at " << i;
    for (std::size_t j = i + 1; j < bytes.size(); ++j) {
      engine_.Receive(bytes.substr(0, i));
      engine_.Receive(bytes.substr(i, j - i));
      engine_.Receive(bytes.substr(j));
      EXPECT_EQ(Simple(scanner_.Take()), expected) << "cuts at " << i << " and " << j;
    }
  }
}

TEST_F(EngineLines, ALabelLineIsRoutedOnlyWithTheReadThatBringsItsCr) {
  engine_.Receive("A0123");
  EXPECT_TRUE(scanner_.Take().empty());
  engine_.Receive("45678905");
  EXPECT_TRUE(scanner_.Take().empty());
  engine_.Receive("\r");
  EXPECT_EQ(Simple(scanner_.Take()), (std::vector<Routed>{{101, "A012345678905"}}));
}

TEST(EngineClassify, TheKindsByTheirFirstBytes) {
  EXPECT_EQ(ClassifyLine("00").kind, LineKind::Acknowledgement);
  EXPECT_EQ(ClassifyLine("001").ack_character, '1');
  EXPECT_EQ(ClassifyLine("000").ack_character, '0');
  EXPECT_EQ(ClassifyLine("00").ack_character, 0);
  EXPECT_EQ(ClassifyLine("0000").kind, LineKind::Other);
  EXPECT_EQ(ClassifyLine("0").kind, LineKind::Other);
  EXPECT_EQ(ClassifyLine("rm08X").kind, LineKind::RemoteReply);
  EXPECT_EQ(ClassifyLine("rm08X").remote_digit, 8);
  EXPECT_EQ(ClassifyLine("rm01X").kind, LineKind::Label);
  EXPECT_EQ(ClassifyLine("[K8317E5-").kind, LineKind::Identification);
  EXPECT_EQ(ClassifyLine("[K8317E").kind, LineKind::Other);
  EXPECT_EQ(ClassifyLine("11").bytes, "11\r");
}

}  // namespace
}  // namespace opos::tqcadnopo::test
