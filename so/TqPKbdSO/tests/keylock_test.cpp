// The Keylock through its Control Object, against the keyboard Port Object program and the
// keyboard simulator: opening, key turns, WaitForKeylockChange, power and sharing.
#include <thread>

#include "so/TqPKbdSO/tests/pkbd_fixture.h"

namespace pkbd_test {
namespace {

using namespace std::chrono_literals;

TEST_F(KeylockTest, EachTurnGivesAStatusUpdateWithThePosition) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  EXPECT_EQ(device().KeyPosition(), 1) << "the position the keyboard reported at enabling";
  Turn(2);
  Turn(3);
  ASSERT_TRUE(WaitStatuses(2));
  EXPECT_EQ(statuses(), (std::vector<int32_t>{2, 3}));
}

}  // namespace
}  // namespace pkbd_test
