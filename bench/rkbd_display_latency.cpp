// How long a text takes from the remote keyboard's LineDisplay to its Port Object: from
// DisplayText returning to the WritePort of the row it changed, over many texts, without windows
// (the command thread sends the row) and with them (the refresh thread does). The Port Object
// simulator is served in this process; the time includes its note that the call was recorded.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/latency.h"
#include "co/line_display.h"
#include "opos/rkbd_port_object.h"
#include "platform/com/client.h"
#include "sim/rkbdpo/rkbd_po_control.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTexts = 1000;

void TextToWritePort(benchmark::State& state, bool windows) {
  const std::string name = windows ? "BenchDisplayWindows" : "BenchDisplay";
  const std::string key = std::string(opos::kServiceOposKey) + "\\LineDisplay\\" + name;
  if (platform::com::failed(platform::com::register_server(TQRKBDSO_PATH, false)) ||
      platform::com::failed(sim::RKbdPOControl::RegisterModule(RKBD_PO_SIM_PATH)) ||
      !bench::install("LineDisplay", name, "OPOS.LineDisplay.TqRKbdSO.LineDisplay.1", "COM7") ||
      !bench::set_text(key, "MaxWindows", windows ? "2" : "0")) {
    state.SkipWithError("cannot install the display");
    return;
  }
  sim::RKbdPOControl po;
  if (platform::com::failed(po.Connect())) {
    state.SkipWithError("cannot reach the Port Object simulator");
    return;
  }
  po.Reset();
  po.SetPropertyNumber(opos::rkbdpo::kKeyboardReady, 1);
  po.SetNamedEvent("RurIvuPO_CTS_COM7", true);
  opos::co::LineDisplay display;
  if (display.Open(name) != opos::kSuccess || display.ClaimDevice(3000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the display");
    return;
  }
  display.SetDeviceEnabled(true);
  (void)display.CursorColumn();  // the claim's own rows are out
  std::vector<double> latencies_us;
  for (auto _ : state) {
    for (int i = 0; i < kTexts; ++i) {
      const std::size_t before = po.CountCalls("WritePort");
      // A text that differs from the one before, so that its row goes out.
      const std::string text = std::to_string(i);
      if (display.DisplayTextAt(0, 0, opos::co::BStr(text.begin(), text.end()), 0) != opos::kSuccess) {
        state.SkipWithError("DisplayTextAt failed");
        return;
      }
      const Clock::time_point returned = Clock::now();
      if (!po.WaitForCalls("WritePort", before + 1, 5000)) {
        state.SkipWithError("a row did not reach the Port Object");
        return;
      }
      latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - returned).count());
    }
  }
  bench::report_latencies(state, latencies_us);
  state.SetLabel("reference: none (the row goes to the Port Object at once)");
  display.Close();
  po.Reset();
}

void BM_TextToWritePort(benchmark::State& state) { TextToWritePort(state, false); }
void BM_TextToWritePortWithRefreshThread(benchmark::State& state) { TextToWritePort(state, true); }

BENCHMARK(BM_TextToWritePort)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextToWritePortWithRefreshThread)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_main(argc, argv); }
