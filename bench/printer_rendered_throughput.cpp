// The dot-impact printers' images on a line paced at 19200 baud: the AsianDot printer in
// double-byte mode under a 100-line Japanese receipt, as an application prints it in one
// synchronous PrintNormal (every line is drawn with a font and sent as four image strips), and a
// full-width PrintBitmap on the VRXDot printer (sent as raster rows). Reported: how busy the wire
// to the printer is (the link should keep it at least 98% busy), and the time the call took to
// render a line or the bitmap (the call's time before its first byte reached the printer) beside
// the wire time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench/printer_bench.h"
#include "sim/testing/bmp_files.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLines = 100;

// A line of Shift-JIS text: the number, "商品" (goods) and a price.
std::string Line(int i) {
  char line[64];
  std::snprintf(line, sizeof line, "%3d \x8f\xa4\x95\x69 %-12s %7.2f\n", i + 1, "item", (i + 1) * 1.25);
  return line;
}

// Sets the counters of one call from `called` to `done` that sent `frames`: the line's busy
// share, and per one of `units` (lines, or the bitmap) the time before the first byte, the wire
// time and the bytes.
void ReportWire(benchmark::State& state, const std::vector<sim::PrinterFrame>& frames, Clock::time_point called,
                Clock::time_point done, int units, const std::string& unit) {
  if (frames.empty()) return;
  const bench::WireUse use = bench::wire_use(frames, done);
  state.counters["wire_busy_pct"] = use.busy_pct();
  state.counters["render_ms_per_" + unit] =
      std::chrono::duration<double, std::milli>(use.first_byte - called).count() / units;
  state.counters["wire_ms_per_" + unit] = use.busy_s * 1000 / units;
  state.counters["bytes_per_" + unit] = use.bytes / units;
  state.counters["frames"] = static_cast<double>(use.frames);
}

void BM_JapaneseReceiptRendered(benchmark::State& state) {
  // Double-byte mode needs the system's code page to be the printer's.
  ::setenv("OPOS_CODEPAGE", "932", 1);
  {
    bench::PrinterBench printer(state, "BenchAsianPrinter", sim::PrinterSetup::for_model(sim::PrinterModel::AsianDot),
                                {{"CharacterSetList", "932"}, {"CharacterSet", "932"}},
                                {{"Line_Chars_List", "40"}, {"Line_Chars", "40"}, {"Line_Width", "400"}});
    std::string receipt;
    for (int i = 0; i < kLines; ++i) receipt += Line(i);
    for (auto _ : state) {
      if (!printer.ready()) break;
      printer.device().clear();
      const Clock::time_point called = Clock::now();
      if (printer.printer().PrintNormal(opos::ptr::kReceipt, bench::printer_text(receipt)) != opos::kSuccess) {
        state.SkipWithError("PrintNormal failed");
        break;
      }
      ReportWire(state, printer.device().frames(), called, Clock::now(), kLines, "line");
    }
  }
  ::unsetenv("OPOS_CODEPAGE");
}

// A bitmap as wide as the VRXDot receipt (300 dots, sent as rows of 400) and 240 rows high:
// diagonal stripes, so that every band has dots to fire.
void BM_FullWidthBitmap(benchmark::State& state) {
  char folder[] = "/tmp/opos-bench-bmp-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("cannot make a folder for the bitmap");
    return;
  }
  const std::string file = std::string(folder) + "/stripes.bmp";
  sim::testing::WriteBytes(
      file, sim::testing::MonochromeBmp(sim::testing::Drawn(300, 240, [](int x, int y) { return (x + y) % 8 < 3; })));
  {
    bench::PrinterBench printer(state, "BenchVrxPrinter", sim::PrinterSetup::for_model(sim::PrinterModel::VrxDot), {},
                                {{"Print_Bitmap", "True"}, {"Line_Width", "300"}});
    for (auto _ : state) {
      if (!printer.ready()) break;
      printer.device().clear();
      const Clock::time_point called = Clock::now();
      if (printer.printer().PrintBitmap(opos::ptr::kReceipt, bench::printer_text(file), opos::ptr::kBmAsIs,
                                        opos::ptr::kAlignLeft) != opos::kSuccess) {
        state.SkipWithError("PrintBitmap failed");
        break;
      }
      ReportWire(state, printer.device().frames(), called, Clock::now(), 1, "bitmap");
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

BENCHMARK(BM_JapaneseReceiptRendered)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullWidthBitmap)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_main(argc, argv); }
