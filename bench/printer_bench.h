// What the printer benchmarks share: a printer installed and claimed against its simulator on a
// line paced at 19200 baud, and how busy that line was kept.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/latency.h"
#include "co/pos_printer.h"
#include "opos/pos_printer.h"
#include "platform/com/client.h"
#include "sim/printer_device.h"

namespace bench {

inline constexpr double kPrinterBitsPerByte = 10;  // "19200,N,8,1": start, 8 data, stop
inline constexpr double kPrinterBaud = 19200;

// Print data as the Control Object takes it: one character a byte.
inline opos::co::BStr printer_text(const std::string& bytes) {
  opos::co::BStr text;
  for (char c : bytes) text.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return text;
}

using Values = std::vector<std::pair<std::string, std::string>>;

// The printer installed as `name`, its model that of `setup`, with `device` values in its key and
// `receipt` values in its Receipt subkey, opened, claimed and enabled against a simulator of
// `setup` on a paced line.
class PrinterBench {
 public:
  PrinterBench(benchmark::State& state, const std::string& name, const sim::PrinterSetup& setup, const Values& device,
               const Values& receipt)
      : vport_("bench-" + name + "-" + std::to_string(getpid())) {
    const std::string key = std::string(opos::kServiceOposKey) + "\\POSPrinter\\" + name;
    bool installed = !platform::com::failed(platform::com::register_server(TQPRTSO_PATH, false)) &&
                     install("POSPrinter", name, "OPOS.POSPrinter.TqPrtSO.Thermal.1", "\\\\.\\ZMRPTR") &&
                     set_text(std::string(platform::serial::RegistryPortMap::kKey), "ZMRPTR", "vport:" + vport_) &&
                     set_text(key, "Model", std::string(sim::printer_model_text(setup.model))) &&
                     set_text(key, "Present_Receipt", "True");
    for (const auto& [value, text] : device) installed = installed && set_text(key, value, text);
    for (const auto& [value, text] : receipt) installed = installed && set_text(key + "\\Receipt", value, text);
    if (!installed) {
      state.SkipWithError("cannot install the printer");
      return;
    }
    sim::SimulatorOptions paced;
    paced.vport.pace = true;
    simulator_ = std::make_unique<sim::PrinterSimulator>(vport_, setup, paced);
    printer_.events().output_complete = [this](int32_t) { ++completed_; };
    if (printer_.Open(name) != opos::kSuccess || printer_.ClaimDevice(3000) != opos::kSuccess) {
      state.SkipWithError("cannot open and claim the printer");
      return;
    }
    printer_.SetDeviceEnabled(true);
    ready_ = printer_.DeviceEnabled();
    if (!ready_) state.SkipWithError("cannot enable the printer");
  }
  ~PrinterBench() {
    printer_.Close();
    simulator_.reset();
  }
  PrinterBench(const PrinterBench&) = delete;
  PrinterBench& operator=(const PrinterBench&) = delete;

  bool ready() const { return ready_; }
  opos::co::POSPrinter& printer() { return printer_; }
  sim::PrinterDevice& device() { return simulator_->printer(); }
  int completed() const { return completed_; }

 private:
  std::string vport_;
  std::unique_ptr<sim::PrinterSimulator> simulator_;
  opos::co::POSPrinter printer_;
  int completed_ = 0;
  bool ready_ = false;
};

// How the paced line was used by the frames the printer took up to `end`: their bytes, the
// moment the first byte went out, the time from then to `end` and the share of it the bytes
// kept the line busy.
struct WireUse {
  double bytes = 0;
  std::chrono::steady_clock::time_point first_byte;
  double span_s = 0;
  double busy_s = 0;
  std::size_t frames = 0;
  double busy_pct() const { return span_s > 0 ? 100.0 * busy_s / span_s : 0; }
};

inline WireUse wire_use(const std::vector<sim::PrinterFrame>& frames, std::chrono::steady_clock::time_point end) {
  WireUse use;
  if (frames.empty()) return use;
  for (const sim::PrinterFrame& f : frames) use.bytes += static_cast<double>(f.bytes.size());
  const double first_frame_s = static_cast<double>(frames.front().bytes.size()) * kPrinterBitsPerByte / kPrinterBaud;
  use.first_byte = frames.front().time - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(first_frame_s));
  use.span_s = std::chrono::duration<double>(end - use.first_byte).count();
  use.busy_s = use.bytes * kPrinterBitsPerByte / kPrinterBaud;
  use.frames = frames.size();
  return use;
}

}  // namespace bench
