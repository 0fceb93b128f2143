// What the printing tests share: the text helpers and a fixture that opens, claims and enables
// the printer with its stations' subkeys, and keeps the output events it got.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "co/pos_printer.h"
#include "opos/pos_printer.h"
#include "so/TqPrtSO/tests/printer_bench.h"

namespace printer_test {

namespace ptr = opos::ptr;

inline const std::string kEsc = "\x1b|";

inline BStr Wide(const std::string& bytes) {
  BStr s;
  for (char c : bytes) s.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return s;
}

inline std::string Hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (char c : bytes) {
    s += kHex[static_cast<unsigned char>(c) >> 4];
    s += kHex[static_cast<unsigned char>(c) & 0x0F];
  }
  return s;
}

// A text frame as describe_frame shows it: the command, its length byte and the text.
inline std::string TextFrame(const char* command, const std::string& text) {
  return std::string(command) + ":" + Hex(std::string(1, static_cast<char>(text.size())) + text);
}

// Whether `done` holds within `timeout_ms`, looked at every millisecond: for a state no event
// reports.
inline bool Eventually(const std::function<bool()>& done, int timeout_ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class Printing : public ::testing::Test {
 protected:
  virtual sim::PrinterSetup Setup() const { return {}; }
  // The simulator's line (paced or not).
  virtual sim::SimulatorOptions LineOptions() const { return {}; }
  void SetUp() override {
    bench_ = std::make_unique<Bench>(Setup(), LineOptions());
    printer_->events().output_complete = [this](int32_t id) { completed_.push_back(id); };
    printer_->events().error = [this](int32_t rc, int32_t ext, int32_t, int32_t* response) {
      errors_.push_back({rc, ext});
      if (on_error_) on_error_(response);
    };
  }
  void TearDown() override {
    (void)printer_->Close();
    bench_.reset();
  }
  // Opened, claimed and enabled with the device key's `values` and the receipt subkey's
  // `receipt`; the frames of the enabling are forgotten.
  void Start(const Values& values = {}, const Values& receipt = {}, const Values& journal = {},
             const Values& slip = {}) {
    WriteDeviceKey(values);
    Values r{{"Line_Chars_List", "30,40"}, {"Line_Chars", "40"}, {"Print_PaperCut", "True"}, {"Line_PaperCut", "5"}};
    r.insert(r.end(), receipt.begin(), receipt.end());
    WriteSubkey("Receipt", r);
    Values j{{"Line_Chars_List", "30,40"}, {"Line_Chars", "40"}};
    j.insert(j.end(), journal.begin(), journal.end());
    WriteSubkey("Journal", j);
    if (!slip.empty()) WriteSubkey("Slip", slip);
    ASSERT_EQ(printer_.Start(), opos::kSuccess);
    printer_->SetDeviceEnabled(true);
    ASSERT_EQ(printer_->ResultCode(), opos::kSuccess);
    device().clear();
  }
  sim::PrinterDevice& device() { return bench_->printer(); }
  // The frames since the enabling, as describe_frame shows them.
  std::vector<std::string> Frames() {
    std::vector<std::string> out;
    for (const sim::PrinterFrame& f : device().frames()) {
      EXPECT_EQ(f.fault, sim::PrinterFrame::Fault::None) << describe_frame(f);
      out.push_back(describe_frame(f));
    }
    return out;
  }
  std::vector<std::string> Receipt() { return device().paper().receipt.lines; }
  std::vector<std::string> Journal() { return device().paper().journal.lines; }
  std::vector<std::string> Slip() { return device().paper().slip.lines; }
  int32_t Print(int32_t station, const std::string& data) { return printer_->PrintNormal(station, Wide(data)); }

  std::unique_ptr<Bench> bench_;
  Printer printer_;
  std::vector<int32_t> completed_;
  std::vector<std::pair<int32_t, int32_t>> errors_;
  std::function<void(int32_t*)> on_error_;
};

}  // namespace printer_test
