// The Super-I/O drawer board as the port-I/O kit meets it on the name space's bus: its models'
// pulses, the GPIO sequence, the status mask, and the board as a process of its own.
#include "sim/superio_drawer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/portio/portio.h"
#include "platform/registry/temp_registry.h"
#include "sim/testing/sim_process.h"

namespace {

namespace pp = platform::portio;
using sim::PortWrite;

void Pulse(pp::PortIo& io, const sim::SuperIoModel& m, int drawer) {
  if (m.gpio)
    for (const auto& [port, byte] : m.init_pairs()) io.write_port(port, byte);
  io.write_port(m.open_addr, drawer == 2 ? m.open2 : m.open1);
  io.write_port(m.open_addr, m.close);
}

class SuperIoBoard : public ::testing::TestWithParam<sim::SuperIoModel> {
 protected:
  platform::registry::TempRegistry registry_;
};

TEST_P(SuperIoBoard, APulseOpensTheDrawerAndTheStatusShowsTheMask) {
  const sim::SuperIoModel& m = GetParam();
  sim::SuperIoDrawerSimulator simulator(m);
  ASSERT_EQ(simulator.error(), 0u);
  pp::Opened io = pp::open_port_io();
  ASSERT_TRUE(io);
  EXPECT_EQ(io.io->read_port(m.status_addr) & m.status_mask, 0);
  Pulse(*io.io, m, 1);
  EXPECT_TRUE(simulator.board().drawer_open(1));
  EXPECT_EQ(io.io->read_port(m.status_addr) & m.status_mask, m.status_mask);
  simulator.board().close_drawer(1);
  EXPECT_EQ(io.io->read_port(m.status_addr) & m.status_mask, 0);
  EXPECT_EQ(simulator.board().openings(), 1u);
  EXPECT_EQ(simulator.board().writes().size(), m.init_pairs().size() + 2);
}

std::string ModelName(const ::testing::TestParamInfo<sim::SuperIoModel>& model) {
  std::string n;
  for (char c : model.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Models, SuperIoBoard, ::testing::ValuesIn(sim::superio_models()), ModelName);

TEST(SuperIoDrawer, AGpioModelOpensOnlyAfterTheWholeSequence) {
  platform::registry::TempRegistry registry;
  for (const sim::SuperIoModel& m : sim::superio_models()) {
    if (!m.gpio) continue;
    SCOPED_TRACE(m.name);
    sim::SuperIoDrawerSimulator simulator(m);
    pp::Opened io = pp::open_port_io();
    io.io->write_port(m.open_addr, m.open1);
    io.io->write_port(m.open_addr, m.close);
    EXPECT_FALSE(simulator.board().drawer_open(1));
    const auto pairs = m.init_pairs();
    for (std::size_t i = 0; i + 1 < pairs.size(); ++i) io.io->write_port(pairs[i].first, pairs[i].second);
    io.io->write_port(m.open_addr, m.open1);  // the last pair is missing
    EXPECT_FALSE(simulator.board().drawer_open(1));
    Pulse(*io.io, m, 1);
    EXPECT_TRUE(simulator.board().drawer_open(1));
  }
}

TEST(SuperIoDrawer, StuckDrawersStayAsTheyAreAndASetStatusByteReadsAsItIs) {
  platform::registry::TempRegistry registry;
  sim::SuperIoDrawerSimulator simulator(*sim::find_superio_model("vrq"));
  pp::Opened io = pp::open_port_io();
  simulator.board().set_stuck(true);
  io.io->write_port(0x280, 0x02);
  EXPECT_FALSE(simulator.board().drawer_open(2));
  simulator.board().set_stuck(false);
  io.io->write_port(0x280, 0x02);
  EXPECT_TRUE(simulator.board().drawer_open(2));
  simulator.board().set_stuck(true);
  simulator.board().close_drawer(2);
  EXPECT_TRUE(simulator.board().drawer_open(2));
  simulator.board().set_status_byte(0x30);
  EXPECT_EQ(io.io->read_port(0x280), 0x30);
  EXPECT_EQ(simulator.board().reads(), 1u);
}

TEST(SuperIoDrawer, PlaysTheBoardAsAProcessOfItsOwn) {
  platform::registry::TempRegistry registry;
  auto board = sim::testing::SimProcess::opos_sim({"superio-drawer:PNM2240"});
  ASSERT_EQ(board.first_line(), "ready superio-drawer PNM2240");
  pp::Opened io = pp::open_port_io();
  const sim::SuperIoModel m = *sim::find_superio_model("PNM2240");
  Pulse(*io.io, m, 2);
  EXPECT_EQ(io.io->read_port(0x2F) & 0x10, 0x10);
  ASSERT_TRUE(board.say("drawers?"));
  EXPECT_EQ(board.next_line(), "drawers 0 1");
  ASSERT_TRUE(board.say("close 2"));
  EXPECT_EQ(board.next_line(), "close 2");
  EXPECT_EQ(io.io->read_port(0x2F) & 0x10, 0);
  ASSERT_TRUE(board.say("writes?"));
  EXPECT_EQ(board.next_line(), "writes 7");
  std::vector<std::string> lines;
  for (int i = 0; i < 7; ++i) {
    const std::string line = board.next_line();
    lines.push_back(line.substr(line.find(' ') + 1));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"2e 87", "2e 87", "2e 07", "2f 07", "2e f1", "2f 02", "2f 00"}));
  EXPECT_EQ(board.stop(), 0);
  EXPECT_EQ(io.io->read_port(0x2F), 0xFF);  // gone with its process
}

TEST(SuperIoDrawer, AnUnknownModelIsRefused) {
  auto board = sim::testing::SimProcess::opos_sim({"superio-drawer:NoSuchBoard"});
  EXPECT_EQ(board.wait(), 2);
}

}  // namespace
