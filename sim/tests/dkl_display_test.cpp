// The DKL customer display: its commands, the characters at the cursor, and the display as a
// process of its own that prints its rows.
#include "sim/dkl_display.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/serial/port_map.h"
#include "platform/serial/serial.h"
#include "sim/testing/sim_process.h"
#include "sim/tests/sim_test_support.h"

namespace {

namespace ps = platform::serial;
using sim::testing::unique_vport;

class DklDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sim_.sim().error(), 0u);
    map_.set("COM8", "vport:" + vport_);
    ps::OpenResult r = ps::open_port("COM8", ps::kGenericRead | ps::kGenericWrite, 0, &map_);
    ASSERT_TRUE(r) << r.error;
    port_ = std::move(r.port);
  }
  void Send(const std::string& bytes) { ASSERT_TRUE(port_->write(bytes).ok()); }
  bool Shows(const std::string& row1, const std::string& row2) {
    return display().wait_screen([&](const sim::DklScreen& s) { return s.rows[0] == row1 && s.rows[1] == row2; });
  }
  sim::DklDisplayDevice& display() { return sim_.display(); }

  std::string vport_ = unique_vport();
  sim::DklDisplaySimulator sim_{vport_};
  ps::MemoryPortMap map_;
  std::unique_ptr<ps::Port> port_;
};

std::string Pad(const std::string& s) { return s + std::string(20 - s.size(), ' '); }

TEST_F(DklDisplay, WritesCharactersAtTheCursorItsCommandsPlace) {
  Send("\x1B@\x0C\x1B\x11");
  Send("\x1Bl\x01\x01Hello");
  Send("\x1Bl\x05\x02World");
  ASSERT_TRUE(Shows(Pad("Hello"), Pad("    World")));
  Send("\x1B_");
  Send(std::string(1, '\0'));  // the cursor type's byte may come on its own
  EXPECT_TRUE(display().wait_screen([](const sim::DklScreen& s) { return s.cursor_type == 0; }));
  const sim::DklScreen s = display().screen();
  EXPECT_EQ(s.resets, 1);
  EXPECT_EQ(s.clears, 1);
  EXPECT_EQ(s.cursor_column, 9);
  EXPECT_EQ(s.cursor_row, 1);
  Send("\x0C");
  EXPECT_TRUE(Shows(Pad(""), Pad("")));
  const auto history = display().row_history();
  ASSERT_GE(history.size(), 2u);
  EXPECT_EQ(history.front(), std::make_pair(0, Pad("Hello")));
}

TEST_F(DklDisplay, TheCursorMovesOnPastTheLastColumnAndRow) {
  Send(
      "\x1Bl\x13\x02"
      "ABC");
  EXPECT_TRUE(Shows(Pad("C"), Pad("                  AB")));
}

TEST_F(DklDisplay, KeepsTheLineSettings) {
  ps::Dcb dcb;
  ASSERT_EQ(port_->get_comm_state(dcb), 0u);
  ASSERT_EQ(ps::build_comm_dcb("19200,n,8,1", dcb), 0u);
  ASSERT_EQ(port_->set_comm_state(dcb), 0u);
  EXPECT_TRUE(sim_.recorder().wait_for([](const std::vector<sim::Record>& records) {
    for (const auto& r : records)
      if (r.kind == sim::Record::Kind::Settings && r.settings.baud == 19200 && r.settings.byte_size == 8) return true;
    return false;
  }));
}

TEST(DklDisplayProcess, ShowsItsRowsAsTheyChange) {
  const std::string vport = unique_vport() + "p";
  auto display = sim::testing::SimProcess::opos_sim({"dkl-display", "vport:" + vport, "--show"});
  ASSERT_TRUE(display.wait_ready(vport));
  ps::MemoryPortMap map;
  map.set("COM8", "vport:" + vport);
  ps::OpenResult r = ps::open_port("COM8", ps::kGenericRead | ps::kGenericWrite, 0, &map);
  ASSERT_TRUE(r) << r.error;
  ASSERT_TRUE(r.port
                  ->write("\x1Bl\x01\x02"
                          "Total 9.99")
                  .ok());
  EXPECT_EQ(display.next_line(), "row 2 |Total 9.99          |");
  EXPECT_EQ(display.stop(), 0);
}

}  // namespace
