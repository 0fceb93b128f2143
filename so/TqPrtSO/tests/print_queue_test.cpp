// PrintImmediate against queued asynchronous output, with the device object in the test's
// process so that the test can see its frames wait at the head of the send queue.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opos/pos_printer.h"
#include "so/TqPrtSO/tests/device_bench.h"

namespace opos::tqprtso::testing {
namespace {

namespace px = opos::pidx::ptr;

class PrintQueue : public DeviceBench {
 protected:
  std::vector<std::pair<std::string, Values>> Subkeys() const override {
    return {{"Receipt", {{"Line_Chars_List", "40"}, {"Line_Chars", "40"}}}};
  }
  bool ImmediateAtTheHead() {
    std::lock_guard lk(p().SendQueue.Lock);
    const auto& q = p().SendQueue.Records;
    return !q.empty() && q.front()->Kind == CommandKind::Immediate;
  }
};

TEST_F(PrintQueue, PrintImmediateGoesAheadOfQueuedAsynchronousOutput) {
  Enable();
  device().clear();
  Set(px::AsyncMode, 1);
  device().withhold_answers(true);
  // One line and twenty feeds: sixteen frames go out, five wait in the queue.
  std::u16string data = u"queued\n";
  for (int i = 0; i < 20; ++i) data += u"\x1b|1lF";
  ASSERT_EQ(p().PrintNormal(ptr::kReceipt, BStr(data.begin(), data.end())), kSuccess);
  ASSERT_TRUE(device().wait_frames(16));
  int32_t rc = -1;
  std::thread immediate([&] { rc = p().PrintImmediate(ptr::kReceipt, u"now\n"); });
  ASSERT_TRUE(WaitFor([&] { return ImmediateAtTheHead(); }));
  device().withhold_answers(false);
  device().release_answers();
  immediate.join();
  EXPECT_EQ(rc, kSuccess);
  ASSERT_TRUE(WaitDelivered(1)) << "the queued job completes";
  const std::vector<std::string> frames = Frames();
  ASSERT_EQ(frames.size(), 22u);
  EXPECT_EQ(frames[0],
            "81:07717565756564"
            "0A");
  EXPECT_EQ(frames[16], "81:046E6F770A") << "ahead of the five queued feeds";
  for (std::size_t i = 17; i < frames.size(); ++i) EXPECT_EQ(frames[i], "A1:01");
  // What the receipt shows: the line, fifteen fed lines, the immediate line, the other five.
  const std::vector<std::string> lines = sim_->printer().paper().receipt.lines;
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[0], "queued");
  EXPECT_EQ(lines[16], "now");
}

}  // namespace
}  // namespace opos::tqprtso::testing
