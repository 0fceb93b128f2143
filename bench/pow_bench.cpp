// The power board's link (TqPowSO): how often the process that owns the board's port wakes while
// the board is quiet. The board runs in a process of its own (opos-sim powerboard), so only the
// owner's threads are counted: its owner, writer, timer and input threads, and the end-of-session
// watcher's window on the measuring thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "bench/idle.h"
#include "bench/latency.h"
#include "platform/registry/registry.h"
#include "sim/testing/sim_process.h"
#include "so/TqPowSO/power_comm.h"

namespace {

namespace tp = opos::tqpowso;

// The link as a device object binds it, without event log or statistics.
class Device final : public tp::CPowerComm::Device {
 public:
  void QueueStatusRecord(int32_t) override {}
};

// The owner of the port, opened and asked for its status, then left alone.
void BM_PowOwnerIdle(benchmark::State& state) {
  const std::string vport = "bench-pow-idle-" + std::to_string(getpid());
  if (!bench::set_text(std::string(platform::serial::RegistryPortMap::kKey), "COM30", "vport:" + vport)) {
    state.SkipWithError("cannot map the port");
    return;
  }
  sim::testing::SimProcess board = sim::testing::SimProcess::opos_sim({"powerboard", vport});
  if (!board.wait_ready(vport)) {
    state.SkipWithError("the simulator did not start");
    return;
  }
  Device device;
  tp::CPowerComm link;
  link.EventTarget = &device;
  link.PortName = "COM30";
  if (link.Open() != 0 || link.RequestOpenStatus(nullptr) != tp::CPowerComm::OpenReply::kDone) {
    state.SkipWithError("the link did not open");
    return;
  }
  link.Enabled = true;
  bench::MeasureIdle(state, "the input round's wait of 100 ms (10/s) and the timer thread's 10 ms rounds (100/s)");
  link.Close();
  (void)board.stop();
}

BENCHMARK(BM_PowOwnerIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_main(argc, argv); }
