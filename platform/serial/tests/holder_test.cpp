// A port held by another process: refused while that process lives, and given to the next open
// as soon as it is killed, although a dying process lets go of its port only after its claims.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/serial/port_map.h"
#include "platform/serial/serial.h"
#include "platform/serial/tests/fake_device.h"
#include "platform/sync/sync.h"
#include "tests/support/child_process.h"

// args: the device ("vport:<name>" or a terminal's path), ready event. Holds the port alone,
// opens many files after it, tells the test and waits to be killed.
OPOS_CHILD_ROLE(hold_port) {
  platform::serial::MemoryPortMap map;
  map.set("COM3", args.at(0));
  auto held =
      platform::serial::open_port("COM3", platform::serial::kGenericRead | platform::serial::kGenericWrite, 0, &map);
  if (!held) return 2;
  opos::test::hold_open_files(10000);
  auto ready = platform::sync::Event::open(args.at(1));
  if (!ready) return 3;
  ready->set();
  for (;;) ::pause();
}

namespace platform::serial {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct HolderCase {
  const char* name;
  bool terminal;  // a pseudo-terminal; else a virtual port
};

class SerialHolder : public ::testing::TestWithParam<HolderCase> {
 protected:
  void SetUp() override {
    if (GetParam().terminal) {
      char name[128] = {};
      ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
      device_ = name;
    } else {
      vport_ = std::make_unique<testing::FakeDevice>();
      device_ = "vport:" + vport_->name();
    }
    map_.set("COM3", device_);
  }
  void TearDown() override {
    for (int fd : {master_, slave_})
      if (fd >= 0) ::close(fd);
  }

  OpenResult open() { return open_port("COM3", kGenericRead | kGenericWrite, 0, &map_); }

  std::unique_ptr<testing::FakeDevice> vport_;
  int master_ = -1;
  int slave_ = -1;
  std::string device_;
  MemoryPortMap map_;
};

TEST_P(SerialHolder, ALiveHolderIsRefusedAndAKilledOneGivesThePortToTheNextOpen) {
  // The killed holder's exclusive mode stays on a pseudo-terminal that this test keeps open
  // (a serial port's goes with its last handle); only root opens past it.
  if (GetParam().terminal && ::geteuid() != 0) GTEST_SKIP() << "needs root";
  auto ready = std::move(sync::Event::create("serial holder ready", true, false).object);
  ASSERT_TRUE(ready);
  auto child = opos::test::Child::spawn("hold_port", {device_, "serial holder ready"});
  ASSERT_TRUE(ready->wait(20000).acquired());

  const auto asked = SteadyClock::now();
  EXPECT_EQ(open().error, kErrorSharingViolation) << "the holder lives";
  // Well inside the time an open may wait for a dying holder: a live one is refused at once.
  EXPECT_LT(SteadyClock::now() - asked, std::chrono::milliseconds(1500));

  child.kill();
  const OpenResult next = open();
  EXPECT_TRUE(next) << "refused with " << next.error << " by a holder that was killed";
  child.wait();
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialHolder,
                         ::testing::Values(HolderCase{"VirtualPort", false}, HolderCase{"Terminal", true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace platform::serial
