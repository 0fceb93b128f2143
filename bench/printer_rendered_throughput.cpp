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
#include <memory>
#include <string>
#include <vector>

#include "bench/latency.h"
#include "co/pos_printer.h"
#include "opos/pos_printer.h"
#include "platform/com/client.h"
#include "sim/printer_device.h"
#include "sim/testing/bmp_files.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLines = 100;
constexpr double kBitsPerByte = 10;  // "19200,N,8,1": start, 8 data, stop
constexpr double kBaud = 19200;

// A line of Shift-JIS text: the number, "商品" (goods) and a price.
std::string Line(int i) {
  char line[64];
  std::snprintf(line, sizeof line, "%3d \x8f\xa4\x95\x69 %-12s %7.2f\n", i + 1, "item", (i + 1) * 1.25);
  return line;
}

opos::co::BStr Wide(const std::string& s) {
  opos::co::BStr w;
  for (char c : s) w.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return w;
}

// Sets the counters of one call from `called` to `done` that sent `frames`, its time before the
// first byte and its wire time per one of `units` (lines, or the bitmap).
void ReportWire(benchmark::State& state, const std::vector<sim::PrinterFrame>& frames, Clock::time_point called,
                Clock::time_point done, int units, const std::string& unit) {
  if (frames.empty()) return;
  double bytes = 0;
  for (const sim::PrinterFrame& f : frames) bytes += static_cast<double>(f.bytes.size());
  const double first_frame_s = static_cast<double>(frames.front().bytes.size()) * kBitsPerByte / kBaud;
  const auto first_byte =
      frames.front().time - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(first_frame_s));
  const double span_s = std::chrono::duration<double>(done - first_byte).count();
  const double busy_s = bytes * kBitsPerByte / kBaud;
  state.counters["wire_busy_pct"] = span_s > 0 ? 100.0 * busy_s / span_s : 0;
  state.counters["render_ms_per_" + unit] =
      std::chrono::duration<double, std::milli>(first_byte - called).count() / units;
  state.counters["wire_ms_per_" + unit] = busy_s * 1000 / units;
  state.counters["bytes_per_" + unit] = bytes / units;
  state.counters["frames"] = static_cast<double>(frames.size());
}

void BM_JapaneseReceiptRendered(benchmark::State& state) {
  // Double-byte mode needs the system's code page to be the printer's.
  ::setenv("OPOS_CODEPAGE", "932", 1);
  const std::string vport = "bench-asian-" + std::to_string(getpid());
  const std::string key = std::string(opos::kServiceOposKey) + "\\POSPrinter\\BenchAsianPrinter";
  if (platform::com::failed(platform::com::register_server(TQPRTSO_PATH, false)) ||
      !bench::install("POSPrinter", "BenchAsianPrinter", "OPOS.POSPrinter.TqPrtSO.Thermal.1", "\\\\.\\ZMRPTR") ||
      !bench::set_text(std::string(platform::serial::RegistryPortMap::kKey), "ZMRPTR", "vport:" + vport) ||
      !bench::set_text(key, "Model", "AsianDot") || !bench::set_text(key, "Present_Receipt", "True") ||
      !bench::set_text(key, "CharacterSetList", "932") || !bench::set_text(key, "CharacterSet", "932") ||
      !bench::set_text(key + "\\Receipt", "Line_Chars_List", "40") ||
      !bench::set_text(key + "\\Receipt", "Line_Chars", "40") ||
      !bench::set_text(key + "\\Receipt", "Line_Width", "400")) {
    state.SkipWithError("cannot install the printer");
    return;
  }
  sim::SimulatorOptions paced;
  paced.vport.pace = true;
  sim::PrinterSimulator simulator(vport, sim::PrinterSetup::for_model(sim::PrinterModel::AsianDot), paced);
  opos::co::POSPrinter printer;
  if (printer.Open("BenchAsianPrinter") != opos::kSuccess || printer.ClaimDevice(3000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the printer");
    return;
  }
  printer.SetDeviceEnabled(true);
  if (!printer.DeviceEnabled()) {
    state.SkipWithError("cannot enable the printer");
    return;
  }
  std::string receipt;
  for (int i = 0; i < kLines; ++i) receipt += Line(i);
  for (auto _ : state) {
    simulator.printer().clear();
    const Clock::time_point called = Clock::now();
    if (printer.PrintNormal(opos::ptr::kReceipt, Wide(receipt)) != opos::kSuccess) {
      state.SkipWithError("PrintNormal failed");
      break;
    }
    const Clock::time_point done = Clock::now();
    ReportWire(state, simulator.printer().frames(), called, done, kLines, "line");
  }
  printer.Close();
  ::unsetenv("OPOS_CODEPAGE");
}

// A bitmap as wide as the VRXDot receipt (300 dots, sent as rows of 400) and 240 rows high:
// diagonal stripes, so that every band has dots to fire.
void BM_FullWidthBitmap(benchmark::State& state) {
  const std::string vport = "bench-vrx-" + std::to_string(getpid());
  const std::string key = std::string(opos::kServiceOposKey) + "\\POSPrinter\\BenchVrxPrinter";
  char folder[] = "/tmp/opos-bench-bmp-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("cannot make a folder for the bitmap");
    return;
  }
  const std::string file = std::string(folder) + "/stripes.bmp";
  sim::testing::WriteBytes(
      file, sim::testing::MonochromeBmp(sim::testing::Drawn(300, 240, [](int x, int y) { return (x + y) % 8 < 3; })));
  if (platform::com::failed(platform::com::register_server(TQPRTSO_PATH, false)) ||
      !bench::install("POSPrinter", "BenchVrxPrinter", "OPOS.POSPrinter.TqPrtSO.Thermal.1", "\\\\.\\ZMRPTR") ||
      !bench::set_text(std::string(platform::serial::RegistryPortMap::kKey), "ZMRPTR", "vport:" + vport) ||
      !bench::set_text(key, "Model", std::string(sim::printer_model_text(sim::PrinterModel::VrxDot))) ||
      !bench::set_text(key, "Present_Receipt", "True") || !bench::set_text(key + "\\Receipt", "Print_Bitmap", "True") ||
      !bench::set_text(key + "\\Receipt", "Line_Width", "300")) {
    state.SkipWithError("cannot install the printer");
    return;
  }
  sim::SimulatorOptions paced;
  paced.vport.pace = true;
  sim::PrinterSimulator simulator(vport, sim::PrinterSetup::for_model(sim::PrinterModel::VrxDot), paced);
  opos::co::POSPrinter printer;
  if (printer.Open("BenchVrxPrinter") != opos::kSuccess || printer.ClaimDevice(3000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the printer");
    return;
  }
  printer.SetDeviceEnabled(true);
  if (!printer.DeviceEnabled()) {
    state.SkipWithError("cannot enable the printer");
    return;
  }
  opos::co::BStr name;
  for (char c : file) name.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  for (auto _ : state) {
    simulator.printer().clear();
    const Clock::time_point called = Clock::now();
    if (printer.PrintBitmap(opos::ptr::kReceipt, name, opos::ptr::kBmAsIs, opos::ptr::kAlignLeft) != opos::kSuccess) {
      state.SkipWithError("PrintBitmap failed");
      break;
    }
    ReportWire(state, simulator.printer().frames(), called, Clock::now(), 1, "bitmap");
  }
  printer.Close();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

BENCHMARK(BM_JapaneseReceiptRendered)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullWidthBitmap)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_main(argc, argv); }
