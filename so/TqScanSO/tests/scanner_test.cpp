// The Scanner Service Object as an application meets it: registered from its module, opened
// through the Scanner Control Object, against the scanner simulator on a virtual port, with the
// registry and event log of the test.
#include "co/scanner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/port_map.h"
#include "platform/sync/sync.h"
#include "sim/scanner_device.h"
#include "so/TqScanSO/tests/random_stream.h"
#include "tests/support/child_process.h"

namespace {

namespace reg = platform::registry;
namespace ps = platform::serial;
using opos::co::BStr;
using opos::co::pump_until;
using sim::ScannerKind;
using sim::Symbology;
using namespace std::chrono_literals;

constexpr const char* kProgId = "OPOS.SCANNER.TQSCANSO.HALVERN.1";
constexpr const char* kDevice = "TestScanner";
constexpr const char* kPortName = "COM7";

std::string Text(const BStr& s) { return std::string(s.begin(), s.end()); }

std::string UniqueVport() {
  static int n = 0;
  return "scanso" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

// The port map lives in the registry, so a child process finds the same port.
void MapPort(const std::string& vport) {
  reg::Opened k = reg::local_machine().create(std::string(ps::RegistryPortMap::kKey), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_string(kPortName, "vport:" + vport), 0u);
}

reg::Opened DeviceKey() {
  return reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\Scanner\\" + kDevice, reg::kKeyAllAccess);
}

void WriteDeviceKey(ScannerKind kind) {
  reg::Opened k = DeviceKey();
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_string("", kProgId), 0u);
  EXPECT_EQ(k.key.set_string("Port", kPortName), 0u);
  EXPECT_EQ(k.key.set_string("InstallDate", "2026/12/01"), 0u);
  EXPECT_EQ(k.key.set_string("EventLog", "Enable"), 0u);
  EXPECT_EQ(k.key.set_string("Statistics", "Memory"), 0u);
  const std::string type(sim::scanner_type_text(kind));
  if (!type.empty()) {
    EXPECT_EQ(k.key.set_string("ScannerType", type), 0u);
  }
}

struct Seen {
  std::string data, label;
  int32_t type = 0;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.data << ", " << s.label << ", " << s.type << "}";
}

class TqScanSO : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    ASSERT_EQ(platform::com::register_server(TQSCANSO_PATH, false), platform::com::kOk);
  }
  void TearDown() override {
    scanner_.reset();
    unsetenv("OPOS_EVENTLOG");
  }

  // Plugs in a scanner of `kind` and opens the device (not claimed).
  void Plug(ScannerKind kind, const sim::SimulatorOptions& options = {}, char sentinel = '\r') {
    Connect(kind, options, sentinel);
    if (HasFailure()) return;
    ASSERT_EQ(scanner_->Open(kDevice), opos::kSuccess);
  }

  // The simulator on its port, the device key and a Control Object, not opened yet.
  void Connect(ScannerKind kind, const sim::SimulatorOptions& options = {}, char sentinel = '\r') {
    kind_ = kind;
    const std::string vport = UniqueVport();
    sim_ = std::make_unique<sim::ScannerSimulator>(kind, vport, sentinel, options);
    ASSERT_EQ(sim_->sim().error(), 0u);
    sim_->scanner().set_identification("[9124X6789ABC7F]");
    MapPort(vport);
    WriteDeviceKey(kind);
    scanner_ = std::make_unique<opos::co::Scanner>();
    scanner_->events().data = [this](int32_t) {
      seen_.push_back({Text(scanner_->ScanData()), Text(scanner_->ScanDataLabel()), scanner_->ScanDataType()});
      scanner_->SetDataEventEnabled(true);
    };
    scanner_->events().error = [this](int32_t rc, int32_t ext, int32_t locus, int32_t* response) {
      errors_.push_back({rc, ext, locus, *response});
      *response = 12;
    };
    scanner_->events().status_update = [this](int32_t s) { statuses_.push_back(s); };
  }

  // Plugged, opened, claimed, enabled, data events on, decoding on.
  void Start(ScannerKind kind, const sim::SimulatorOptions& options = {}, char sentinel = '\r') {
    Plug(kind, options, sentinel);
    if (HasFailure()) return;
    ASSERT_EQ(scanner_->ClaimDevice(3000), opos::kSuccess);
    scanner_->SetDecodeData(true);
    scanner_->SetDeviceEnabled(true);
    ASSERT_EQ(scanner_->ResultCode(), opos::kSuccess);
    scanner_->SetDataEventEnabled(true);
    ASSERT_TRUE(scanner().wait_enabled(true));
  }

  sim::ScannerDevice& scanner() { return sim_->scanner(); }

  bool WaitLabels(std::size_t n) {
    return pump_until([&] { return seen_.size() >= n; }, 5000);
  }
  // For a state that no event announces: looked at between short pumps, up to 5 s.
  static bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 250; ++i)
      if (pump_until(done, 20)) return true;
    return false;
  }

  std::vector<platform::eventlog::Entry> LogEntries() { return platform::eventlog::read_log(log_path_).entries; }

  struct Error {
    int32_t rc, ext, locus, response;
  };

  reg::TempRegistry registry_;
  std::string log_path_;
  ScannerKind kind_ = ScannerKind::Default;
  std::unique_ptr<sim::ScannerSimulator> sim_;
  std::unique_ptr<opos::co::Scanner> scanner_;
  std::vector<Seen> seen_;
  std::vector<Error> errors_;
  std::vector<int32_t> statuses_;
};

// ---------------------------------------------------------------------------------------------
// Labels per kind

struct LabelRow {
  const char* name;
  ScannerKind kind;
  Symbology symbology;
  std::string data;
  int32_t type;
  std::string label;  // ScanDataLabel
};

TEST_F(TqScanSO, LabelsArriveAsDataEventsPerKind) {
  const LabelRow rows[] = {
      {"default UPC-A", ScannerKind::Default, Symbology::UpcA, "012345678905", 101, "012345678905"},
      {"default UPC-E", ScannerKind::Default, Symbology::UpcE, "123456", 102, "1234565"},
      {"default EAN-8", ScannerKind::Default, Symbology::Ean8, "49012345", 103, "49012345"},
      {"default EAN-13", ScannerKind::Default, Symbology::Ean13, "4901234567894", 104, "4901234567894"},
      {"default Code 39", ScannerKind::Default, Symbology::Code39, "*ABC123*", 108, "*ABC123*"},
      {"default RSS Expanded", ScannerKind::Default, Symbology::RssExpanded, "0101234", 132, "0101234"},
      {"default EAN-128", ScannerKind::Default, Symbology::Ean128, "0104912345", 120, "0104912345"},
      {"table-top EAN-13", ScannerKind::TableTop, Symbology::Ean13, "4901234567894", 104, "4901234567894"},
      {"table-top Codabar", ScannerKind::TableTop, Symbology::Codabar, "A1234A", 107, "A1234A"},
      {"OEM Code 39", ScannerKind::Oem, Symbology::Code39, "*OEM*", 108, "*OEM*"},
      {"OEM ITF", ScannerKind::Oem, Symbology::Itf, "123456", 106, "123456"},
      {"VRX hand UPC-E", ScannerKind::VrxHand, Symbology::UpcE, "123456", 102, "123456"},
      {"VRX table-top Code 93", ScannerKind::VrxTableTop, Symbology::Code93, "ABC93", 109, "ABC93"},
      {"VRX table-top TF", ScannerKind::VrxTableTop, Symbology::Tf, "1234", 105, "1234"},
      {"VRX presentation Code 128", ScannerKind::VrxPresentation, Symbology::Code128, "abc128", 110, "abc128"},
      {"multi EAN-13", ScannerKind::MultiReader, Symbology::Ean13, "4901234567894", 104, "4901234567894"},
      {"multi OCR-B", ScannerKind::MultiReader, Symbology::OcrB, "OCRLINE", 122, "OCRLINE"},
      {"custom UPC-A", ScannerKind::Custom, Symbology::UpcA, "012345678905", 101, "012345678905"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    seen_.clear();
    Start(r.kind);
    ASSERT_FALSE(HasFailure());
    const auto frame = scanner().label_frame(r.symbology, r.data);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(scanner().send_raw(*frame));
    ASSERT_TRUE(WaitLabels(1));
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0], (Seen{frame->substr(0, frame->size() - 1), r.label, r.type}));
    EXPECT_EQ(scanner_->Close(), opos::kSuccess);
    scanner_.reset();
    sim_.reset();
  }
}

TEST_F(TqScanSO, DecodeDataOffLeavesTheLabelUndecoded) {
  Start(ScannerKind::Default);
  scanner_->SetDecodeData(false);
  scanner().send_label(Symbology::UpcA, "012345678905");
  ASSERT_TRUE(WaitLabels(1));
  EXPECT_EQ(seen_[0], (Seen{"A012345678905", "", 0}));
  scanner_->SetBinaryConversion(2);
  EXPECT_EQ(Text(scanner_->ScanData()).substr(0, 6), "065048");
}

TEST_F(TqScanSO, SplitReadsAndCarriesLoseMergeOrDuplicateNothing) {
  Start(ScannerKind::TableTop);
  std::vector<std::string> frames;
  std::vector<Seen> expected;
  for (int i = 0; i < 12; ++i) {
    const std::string digits = "49012345678" + std::to_string(10 + i);
    frames.push_back(*scanner().label_frame(Symbology::Ean13, digits));
    expected.push_back({"F" + digits, digits, 104});
  }
  // Two labels in one frame, rewritten next to the carried bytes of the following label.
  frames.push_back(*scanner().composite_frame({Symbology::Ean13, "4901234567894"}, {Symbology::Ean8, "49012345"}));
  expected.push_back({"F4901234567894", "4901234567894", 104});
  expected.push_back({"FF49012345", "49012345", 103});
  frames.push_back(*scanner().label_frame(Symbology::UpcA, "012345678905"));
  expected.push_back({"A012345678905", "012345678905", 101});
  std::size_t total = 0;
  for (const auto& f : frames) total += f.size();
  // Cuts inside labels, on sentinels, right after the composite, several labels per piece.
  sim::Split split{{3, 14, 15, 40, 41, 77, 150, 170, 200, total - 20, total - 14, total - 1}, 30};
  ASSERT_TRUE(scanner().send_frames(frames, split));
  ASSERT_TRUE(WaitLabels(expected.size()));
  pump_until([] { return false; }, 100);
  EXPECT_EQ(seen_, expected);
}

// Bursts that reach the port faster than the reader takes them (a USB scanner, a loaded
// machine): the port's small input queue fills, and what does not fit waits for room, so the
// reader's read sizes and its 200-byte rule see every byte that came.
TEST_F(TqScanSO, BurstsBeyondTheInputQueueLoseNothing) {
  std::string noise;
  for (int i = 0; i < 200; ++i) noise += "0123456789-+.nz"[i % 15];
  std::string long_label = "Q";
  for (int i = 0; i < 149; ++i) long_label += static_cast<char>('a' + i % 26);
  struct Row {
    const char* name;
    std::vector<std::string> bursts;
    std::vector<std::string> data;
  } rows[] = {
      {"200 bytes without a sentinel are dropped, the label behind them arrives",
       {noise.substr(0, 100), noise.substr(100), "A9\r"},
       {"A9"}},
      {"150 bytes and a sentinel arrive whole", {long_label + "\r"}, {long_label}},
      {"150 bytes, a sentinel and a label in one burst",
       {long_label + "\rA012345678905\r"},
       {long_label, "A012345678905"}},
  };
  Start(ScannerKind::Default);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    seen_.clear();
    std::string burst;
    for (const auto& b : r.bursts) burst += b;
    ASSERT_TRUE(scanner().send_raw(burst));
    ASSERT_TRUE(WaitLabels(r.data.size()));
    pump_until([] { return false; }, 100);
    std::vector<std::string> data;
    for (const auto& seen : seen_) data.push_back(seen.data);
    EXPECT_EQ(data, r.data);
  }
}

TEST_F(TqScanSO, LabelWhileDisabledIsDropped) {
  Start(ScannerKind::Default);
  scanner_->SetDeviceEnabled(false);
  ASSERT_TRUE(scanner().wait_enabled(false));
  scanner().send_raw("A000000000000\r");  // a scanner that sends anyway
  // The identification reply comes after the label on the line: once it is in, the label was handled.
  BStr stats;
  ASSERT_EQ(scanner_->RetrieveStatistics(&stats), opos::kSuccess);
  scanner_->SetDeviceEnabled(true);
  scanner().send_label(Symbology::UpcA, "012345678905");
  ASSERT_TRUE(WaitLabels(1));
  pump_until([] { return false; }, 100);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].data, "A012345678905");
}

// ---------------------------------------------------------------------------------------------
// Noise, long labels and what the reader finds queued

// Bytes at the line's own pace, as a scanner sends them: the port's small input queue then fills
// only as fast as a real line would fill it.
sim::SimulatorOptions Paced() {
  sim::SimulatorOptions o;
  o.vport.pace = true;
  return o;
}

TEST_F(TqScanSO, NoiseWithoutSentinelLeavesTheScannerListening) {
  Start(ScannerKind::Default, Paced());
  // More than the input queue holds, without a sentinel: the first 200 bytes are dropped, the
  // rest waits for the next sentinel and comes in front of the next label.
  std::string noise;
  for (int i = 0; i < 300; ++i) noise += "0123456789-+.nz"[i % 15];
  ASSERT_TRUE(scanner().send_raw(noise));
  ASSERT_TRUE(scanner().send_label(Symbology::UpcA, "012345678905"));
  ASSERT_TRUE(scanner().send_label(Symbology::UpcA, "012345678912"));
  ASSERT_TRUE(scanner().send_label(Symbology::Ean13, "4901234567894"));
  ASSERT_TRUE(WaitLabels(3));
  pump_until([] { return false; }, 100);
  ASSERT_EQ(seen_.size(), 3u);
  EXPECT_EQ(seen_[0].data, noise.substr(200) + "A012345678905");
  EXPECT_EQ(seen_[1], (Seen{"A012345678912", "012345678912", 101}));
  EXPECT_EQ(seen_[2], (Seen{"F4901234567894", "4901234567894", 104}));
}

TEST_F(TqScanSO, LabelLongerThanTheInputQueueArrivesWhole) {
  Start(ScannerKind::Default, Paced());
  std::string data;
  for (int i = 0; i < 139; ++i) data += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(scanner().send_label(Symbology::Code128, data));
  ASSERT_TRUE(scanner().send_label(Symbology::UpcA, "012345678905"));
  ASSERT_TRUE(WaitLabels(2));
  EXPECT_EQ(seen_[0], (Seen{"Q" + data, data, 110}));
  EXPECT_EQ(seen_[1].data, "A012345678905");
}

// Two labels in one burst: the first wake-up finds both queued, and the second sentinel's event
// then wakes the reader with nothing left to read.
TEST_F(TqScanSO, LabelsQueuedTogetherAndAWakeUpWithNothingQueued) {
  Start(ScannerKind::Default);
  ASSERT_TRUE(scanner().send_raw("A012345678905\rA012345678912\r"));
  ASSERT_TRUE(WaitLabels(2));
  // At once, while that empty wake-up may still wait for a byte; then after it has timed out.
  ASSERT_TRUE(scanner().send_label(Symbology::UpcA, "012345678929"));
  ASSERT_TRUE(WaitLabels(3));
  pump_until([] { return false; }, 200);
  ASSERT_TRUE(scanner().send_label(Symbology::UpcA, "012345678936"));
  ASSERT_TRUE(WaitLabels(4));
  pump_until([] { return false; }, 100);
  std::vector<std::string> data;
  for (const auto& s : seen_) data.push_back(s.data);
  EXPECT_EQ(data, (std::vector<std::string>{"A012345678905", "A012345678912", "A012345678929", "A012345678936"}));
}

// A seeded stream of good labels, noise lines, 200-byte noise blocks, empty lines and damaged
// labels at the line's pace, in pieces with pauses: every good label arrives once, in order.
// OPOS_STREAM_SECONDS runs streams for that long, OPOS_STREAM_SEED picks where the seeds start.
TEST_F(TqScanSO, RandomStreamDeliversEveryGoodLabelOnce) {
  const opos::tqscanso::testing::StreamBudget budget =
      opos::tqscanso::testing::StreamBudgetFromEnvironment(std::chrono::seconds(0), 7);
  Start(ScannerKind::Default, Paced());
  const auto end = std::chrono::steady_clock::now() + budget.duration;
  uint32_t seed = budget.seed;
  do {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const auto stream = opos::tqscanso::testing::MakeRandomStream(rng, 2500, uint64_t{seed} * 100000);
    sim::Split split;
    for (int i = 0; i < 12; ++i) split.at.push_back(rng() % stream.bytes.size());
    std::sort(split.at.begin(), split.at.end());
    split.gap_ms = static_cast<uint32_t>(5 + rng() % 40);
    seen_.clear();
    ASSERT_TRUE(scanner().send_frames({stream.bytes}, split));
    const std::string& last = stream.good.back();
    ASSERT_TRUE(pump_until([&] { return !seen_.empty() && seen_.back().data == last; }, 30000));
    pump_until([] { return false; }, 100);
    std::vector<std::string> good;
    for (const auto& s : seen_)
      if (s.data.size() == 13 && s.data[0] == 'A') good.push_back(s.data);
    ASSERT_EQ(good, stream.good);
    ++seed;
  } while (std::chrono::steady_clock::now() < end);
}

// ---------------------------------------------------------------------------------------------
// Labels behind announcements

TEST_F(TqScanSO, LabelInTheSameReadAsAnAnnouncementIsDelivered) {
  struct Row {
    const char* name;
    ScannerKind kind;
    std::string announcement;
    std::vector<std::string> setup;
  } rows[] = {
      {"default", ScannerKind::Default, "[48261", {"\xB6\r", "\x88\r"}},
      {"table-top", ScannerKind::TableTop, sim::tabletop_announcement("N]"), {"f\r", "\xB6\r", "\x88\r"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    seen_.clear();
    Start(r.kind);
    ASSERT_FALSE(HasFailure());
    scanner().clear_commands();
    ASSERT_TRUE(scanner().send_raw(scanner().frame(r.announcement) + "F4901234567894\r"));
    ASSERT_TRUE(WaitLabels(1));
    EXPECT_EQ(seen_[0], (Seen{"F4901234567894", "4901234567894", 104}));
    ASSERT_TRUE(scanner().wait_commands(r.setup.size()));
    EXPECT_EQ(scanner().command_bytes(), r.setup);
    if (r.kind == ScannerKind::TableTop) {
      // The announcement itself was read: its "N]" model answer refuses "J".
      BStr none;
      int32_t data = 0;
      EXPECT_EQ(scanner_->DirectIO(4, &data, &none), opos::kIllegal);
    }
    EXPECT_EQ(scanner_->Close(), opos::kSuccess);
    scanner_.reset();
    sim_.reset();
  }
}

// ---------------------------------------------------------------------------------------------
// Settings

// EndSentinel keeps its low byte; a low byte of 0 is the default carriage return.
TEST_F(TqScanSO, EndSentinelKeepsItsLowByte) {
  struct Row {
    const char* name;
    uint32_t value;
    char sentinel;
  } rows[] = {
      {"low byte a carriage return", 269, '\r'},
      {"low byte 0", 256, '\r'},
      {"low byte a line feed", 0x1000A, '\n'},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    seen_.clear();
    Connect(ScannerKind::Default, {}, r.sentinel);
    ASSERT_FALSE(HasFailure());
    reg::Opened k = DeviceKey();
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_dword("EndSentinel", r.value), 0u);
    ASSERT_EQ(scanner_->Open(kDevice), opos::kSuccess);
    ASSERT_EQ(scanner_->ClaimDevice(3000), opos::kSuccess);
    scanner_->SetDeviceEnabled(true);
    scanner_->SetDataEventEnabled(true);
    ASSERT_TRUE(scanner().wait_enabled(true));
    ASSERT_TRUE(scanner().send_label(Symbology::UpcA, "012345678905"));
    ASSERT_TRUE(WaitLabels(1));
    EXPECT_EQ(seen_[0].data, "A012345678905");
    EXPECT_TRUE(LogEntries().empty());
    EXPECT_EQ(scanner_->Close(), opos::kSuccess);
    scanner_.reset();
    sim_.reset();
  }
}

TEST_F(TqScanSO, EndSentinelLineFeedEndsLabels) {
  Connect(ScannerKind::Default, {}, '\n');
  ASSERT_FALSE(HasFailure());
  reg::Opened k = DeviceKey();
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_dword("EndSentinel", 10), 0u);
  ASSERT_EQ(scanner_->Open(kDevice), opos::kSuccess);
  ASSERT_EQ(scanner_->ClaimDevice(3000), opos::kSuccess);
  scanner_->SetDeviceEnabled(true);
  scanner_->SetDataEventEnabled(true);
  ASSERT_TRUE(scanner().wait_enabled(true));
  ASSERT_TRUE(scanner().send_label(Symbology::UpcA, "012345678905"));
  ASSERT_TRUE(WaitLabels(1));
  EXPECT_EQ(seen_[0].data, "A012345678905");
}

// ---------------------------------------------------------------------------------------------
// Claiming

TEST_F(TqScanSO, CtsAbsentAtClaimGives107AndAMessage) {
  Plug(ScannerKind::Default);
  scanner().set_cts(false);
  EXPECT_EQ(scanner_->ClaimDevice(1000), opos::kNoHardware);
  EXPECT_FALSE(scanner_->Claimed());
  bool found = false;
  for (const auto& e : LogEntries())
    if (e.id == 0xC000006B) {
      found = true;
      EXPECT_EQ(e.source, "TqScanSO");
      EXPECT_NE(e.message.find("may not connected to COM7"), std::string::npos) << e.message;
    }
  EXPECT_TRUE(found);
  // The claim was given back: with CTS on the claim succeeds.
  scanner().set_cts(true);
  EXPECT_EQ(scanner_->ClaimDevice(1000), opos::kSuccess);
}

TEST_F(TqScanSO, MultiReaderClaimsWithoutCts) {
  Plug(ScannerKind::MultiReader);
  scanner().set_cts(false);
  EXPECT_EQ(scanner_->ClaimDevice(1000), opos::kSuccess);
}

TEST_F(TqScanSO, SecondObjectWaitsForTheClaim) {
  Start(ScannerKind::Default);
  opos::co::Scanner other;
  ASSERT_EQ(other.Open(kDevice), opos::kSuccess);
  EXPECT_EQ(other.ClaimDevice(100), opos::kTimeout);
  EXPECT_EQ(scanner_->ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(other.ClaimDevice(1000), opos::kSuccess);
  EXPECT_EQ(other.Close(), opos::kSuccess);
}

TEST_F(TqScanSO, PowerFailWhileThePortIsHeldGives107AtOnce) {
  Start(ScannerKind::Default);
  auto power = std::move(platform::sync::Event::create("Orvanta PowerFail Event", true, false).object);
  ASSERT_TRUE(power);
  power->set();
  opos::co::Scanner other;
  ASSERT_EQ(other.Open(kDevice), opos::kSuccess);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(other.ClaimDevice(20000), opos::kNoHardware);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  power->reset();
  // Given back before the other object goes, so that no mutex of this process is closed while
  // another of its threads owns it.
  EXPECT_EQ(scanner_->ReleaseDevice(), opos::kSuccess);
}

// args: ready event, and optionally how many files the holder opens after the port.
OPOS_CHILD_ROLE(claim_and_hang) {
  opos::co::Scanner s;
  if (s.Open(kDevice) != opos::kSuccess) return 2;
  if (s.ClaimDevice(5000) != opos::kSuccess) return 3;
  if (args.size() > 1) opos::test::hold_open_files(std::stoul(args[1]));
  auto ready = std::move(platform::sync::Event::open(args.at(0)).object);
  if (!ready) return 4;
  ready->set();
  pump_until([] { return false; }, 30000);
  return 0;
}

TEST_F(TqScanSO, ClaimHeldByAnotherProcessAndAbandonedWhenItDies) {
  Plug(ScannerKind::Default);
  auto ready = std::move(platform::sync::Event::create("scanso child ready", true, false).object);
  ASSERT_TRUE(ready);
  auto child = opos::test::Child::spawn("claim_and_hang", {"scanso child ready"});
  ASSERT_TRUE(ready->wait(20000).acquired());
  EXPECT_EQ(scanner_->ClaimDevice(200), opos::kTimeout);
  child.kill();
  child.wait();
  // The dead holder's claim is abandoned to us: the claim counts as obtained.
  EXPECT_EQ(scanner_->ClaimDevice(5000), opos::kSuccess);
  EXPECT_TRUE(scanner_->Claimed());
}

TEST_F(TqScanSO, AClaimWaitingWhenTheHolderIsKilledGetsThePortAtOnce) {
  Plug(ScannerKind::Default);
  auto ready = std::move(platform::sync::Event::create("scanso child ready", true, false).object);
  ASSERT_TRUE(ready);
  // A holder with many open files: killed, it gives up its claim well before its port.
  auto child = opos::test::Child::spawn("claim_and_hang", {"scanso child ready", "10000"});
  ASSERT_TRUE(ready->wait(20000).acquired());
  EXPECT_EQ(scanner_->ClaimDevice(200), opos::kTimeout);
  // Killed while this claim waits (or just before it starts: the holder is dying either way).
  std::thread killer([&] { child.kill(); });
  EXPECT_EQ(scanner_->ClaimDevice(20000), opos::kSuccess) << "the first claim after the holder died";
  killer.join();
  EXPECT_TRUE(scanner_->Claimed());
  const std::vector<std::string> commands = scanner().command_bytes();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "?\r"), commands.end()) << "the claim asked the scanner";
  child.wait();
}

// ---------------------------------------------------------------------------------------------
// Commands

struct CommandRow {
  const char* name;
  ScannerKind kind;
  std::vector<std::string> at_claim;  // after the identification query
  std::vector<std::string> enable, disable;
};

TEST_F(TqScanSO, EnableAndDisableBytesPerKind) {
  const CommandRow rows[] = {
      {"default", ScannerKind::Default, {}, {"\x88\r"}, {"\x86\r"}},
      {"table-top", ScannerKind::TableTop, {}, {"\xB6\r", "\x88\r"}, {"\x86\r", "e\r", "U\r"}},
      {"OEM", ScannerKind::Oem, {}, {"\x88\r"}, {"\x86\r"}},
      {"VRX hand", ScannerKind::VrxHand, {"Z\r"}, {"R\r"}, {"Z\r"}},
      {"VRX table-top", ScannerKind::VrxTableTop, {"\x86\r"}, {"j\r", "\xB6\r", "\x88\r"}, {"\x86\r"}},
      {"VRX presentation", ScannerKind::VrxPresentation, {}, {}, {}},
      {"multi", ScannerKind::MultiReader, {}, {}, {}},
      {"custom", ScannerKind::Custom, {}, {}, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Plug(r.kind);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(scanner_->ClaimDevice(3000), opos::kSuccess);
    std::vector<std::string> claim = scanner().command_bytes();
    std::vector<std::string> expected_claim = r.at_claim;
    expected_claim.push_back("?\r");
    EXPECT_EQ(claim, expected_claim);
    scanner().clear_commands();
    scanner_->SetDeviceEnabled(true);
    EXPECT_EQ(scanner_->ResultCode(), opos::kSuccess);
    EXPECT_TRUE(scanner().wait_enabled(true));
    scanner().wait_commands(r.enable.size());
    EXPECT_EQ(scanner().command_bytes(), r.enable);
    scanner().clear_commands();
    scanner_->SetDeviceEnabled(false);
    if (r.kind != ScannerKind::MultiReader && r.kind != ScannerKind::Custom) {
      EXPECT_TRUE(scanner().wait_enabled(false));
    }
    scanner().wait_commands(r.disable.size());
    EXPECT_EQ(scanner().command_bytes(), r.disable);
    EXPECT_EQ(scanner_->Close(), opos::kSuccess);
    scanner_.reset();
    sim_.reset();
  }
}

TEST_F(TqScanSO, DualBarcodeAndModeCommandsAreSentAndResentAtClaim) {
  Start(ScannerKind::TableTop);
  scanner().clear_commands();
  BStr text = u"T138,U,49,D,20,21,S,5";
  int32_t data = 0;
  EXPECT_EQ(scanner_->DirectIO(1, &data, &text), opos::kSuccess);
  const std::string dual = std::string(
      "pB\xE4\x60"
      "49FF\xE4\xE2"
      "20FF21FF\xE4\xE8"
      "5FFF\xE4\r");
  ASSERT_TRUE(scanner().wait_command(dual));
  data = 3;
  EXPECT_EQ(scanner_->DirectIO(2, &data, &text), opos::kSuccess);
  ASSERT_TRUE(scanner().wait_command("M\r"));
  BStr bad = u"U,49,D,491";
  EXPECT_EQ(scanner_->DirectIO(1, &data, &bad), opos::kIllegal);
  data = 9;
  EXPECT_EQ(scanner_->DirectIO(2, &data, &text), opos::kIllegal);

  EXPECT_EQ(scanner_->ReleaseDevice(), opos::kSuccess);
  ASSERT_TRUE(scanner().wait_enabled(false));  // the disable command of the release has come
  scanner().clear_commands();
  ASSERT_EQ(scanner_->ClaimDevice(3000), opos::kSuccess);
  EXPECT_EQ(scanner().command_bytes(), (std::vector<std::string>{dual, "M\r", "?\r"}));
}

TEST_F(TqScanSO, ExtraCommandListHoldsThirtyTwoPairs) {
  Start(ScannerKind::Default);
  BStr none;
  int32_t data = -1;
  EXPECT_EQ(scanner_->DirectIO(3, &data, &none), opos::kSuccess);
  for (int i = 0; i < 32; ++i) {
    data = 'a' + (i % 20);
    EXPECT_EQ(scanner_->DirectIO(3, &data, &none), opos::kSuccess) << i;
  }
  data = 'z';
  EXPECT_EQ(scanner_->DirectIO(3, &data, &none), opos::kIllegal);
  data = 99;
  EXPECT_EQ(scanner_->DirectIO(77, &data, &none), opos::kIllegal);
}

// ---------------------------------------------------------------------------------------------
// Replies, power and health

TEST_F(TqScanSO, StatusRepliesBecomeErrorEventsWithCountersAndMessages) {
  Start(ScannerKind::TableTop);
  struct Row {
    sim::StatusReply reply;
    int32_t ext;
    uint32_t id;
  } rows[] = {
      {sim::StatusReply::MotorAlarm, 320, 0xC0000140}, {sim::StatusReply::LaserAlarm, 321, 0xC0000141},
      {sim::StatusReply::RomError, 322, 0xC0000142},   {sim::StatusReply::RamError, 323, 0xC0000143},
      {sim::StatusReply::AsicError, 324, 0xC0000144},  {sim::StatusReply::MotorAlarm, 320, 0xC0000140},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    ASSERT_TRUE(scanner().send_status(rows[i].reply));
    ASSERT_TRUE(pump_until([&] { return errors_.size() > i; }, 5000)) << i;
    EXPECT_EQ(errors_[i].rc, opos::kFailure);
    EXPECT_EQ(errors_[i].ext, rows[i].ext);
    EXPECT_EQ(errors_[i].locus, 2);
    EXPECT_EQ(errors_[i].response, 12);
  }
  std::vector<uint32_t> ids;
  for (const auto& e : LogEntries()) ids.push_back(e.id);
  std::vector<uint32_t> expected;
  for (const auto& r : rows) expected.push_back(r.id);
  EXPECT_EQ(ids, expected);
  // The counters as the direct-I/O command gives them: MotorAlarmCount 2, the others 1.
  int32_t data = 1;  // statistics in memory
  BStr counters;
  ASSERT_EQ(scanner_->DirectIO(112, &data, &counters), opos::kSuccess);
  data = 1;
  ASSERT_EQ(scanner_->DirectIO(115, &data, &counters), opos::kSuccess);
  const std::string text = Text(counters);
  const auto row = [](const char* name, unsigned value) {
    char line[64];
    std::snprintf(line, sizeof line, "%-28s%10u", name, value);
    return std::string(line);
  };
  EXPECT_NE(text.find(row("MotorAlarmCount", 2)), std::string::npos) << text;
  EXPECT_NE(text.find(row("ASICAlarmCount", 1)), std::string::npos) << text;
  EXPECT_NE(text.find(row("LaserAlarmCount", 1)), std::string::npos) << text;
}

// A reply that comes in the same read as a label is still a reply, and the label still arrives.
TEST_F(TqScanSO, AReplyReadWithALabelStaysAReply) {
  struct Row {
    const char* name;
    ScannerKind kind;
    std::string bytes;
    std::vector<int32_t> extended;  // of the error events
  } rows[] = {
      {"status reply of the default kind, then a label", ScannerKind::Default, "[0]\rA012345678905\r", {0}},
      {"motor alarm, then a label", ScannerKind::TableTop, "[0]\rA012345678905\r", {320}},
      {"a label, then a laser alarm", ScannerKind::TableTop, "A012345678905\r[2]\r", {321}},
      {"identification, then a label", ScannerKind::TableTop, "[9611-01020300A]\rA012345678905\r", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    seen_.clear();
    errors_.clear();
    Start(r.kind);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(scanner().send_raw(r.bytes));
    const auto input_errors = [&] {
      return std::count_if(errors_.begin(), errors_.end(), [](const Error& e) { return e.locus == opos::kLocusInput; });
    };
    ASSERT_TRUE(pump_until(
        [&] { return !seen_.empty() && input_errors() >= static_cast<std::ptrdiff_t>(r.extended.size()); }, 5000));
    pump_until([] { return false; }, 200);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0], (Seen{"A012345678905", "012345678905", 101}));
    // An error that finds the label's data event still queued is announced first by an
    // input-data notice; whether it does depends on when the application took the label.
    std::vector<int32_t> extended;
    for (const auto& e : errors_) {
      if (e.locus == opos::kLocusInputData) {
        EXPECT_EQ(e.rc, opos::kExtended);
        EXPECT_EQ(&e, &errors_.front()) << "the notice comes ahead of the error";
        continue;
      }
      EXPECT_EQ(e.locus, opos::kLocusInput);
      extended.push_back(e.ext);
    }
    EXPECT_EQ(extended, r.extended);
    EXPECT_EQ(scanner_->Close(), opos::kSuccess);
    scanner_.reset();
    sim_.reset();
  }
}

TEST_F(TqScanSO, StatusReplyOfAnotherKindQueuesAnErrorOnly) {
  Start(ScannerKind::VrxHand);
  ASSERT_TRUE(scanner().send_status(sim::StatusReply::MotorAlarm));
  ASSERT_TRUE(pump_until([&] { return !errors_.empty(); }, 5000));
  EXPECT_EQ(errors_[0].rc, opos::kFailure);
  EXPECT_TRUE(LogEntries().empty());
}

TEST_F(TqScanSO, PowerFailEventReportsOffAndBackOnce) {
  Plug(ScannerKind::Default);
  ASSERT_EQ(scanner_->ClaimDevice(3000), opos::kSuccess);
  scanner_->SetPowerNotify(1);
  ASSERT_EQ(scanner_->ResultCode(), opos::kSuccess);
  scanner_->SetDeviceEnabled(true);
  ASSERT_TRUE(pump_until([&] { return statuses_.size() >= 1; }, 5000));
  EXPECT_EQ(statuses_, std::vector<int32_t>{2001});
  auto power = std::move(platform::sync::Event::create("Orvanta PowerFail Event", true, false).object);
  ASSERT_TRUE(power);
  power->set();
  ASSERT_TRUE(pump_until([&] { return statuses_.size() >= 2; }, 5000));
  pump_until([] { return false; }, 300);
  EXPECT_EQ(statuses_, (std::vector<int32_t>{2001, 2004}));
  EXPECT_EQ(scanner_->PowerState(), 2004);
  power->reset();
  ASSERT_TRUE(pump_until([&] { return statuses_.size() >= 3; }, 5000));
  EXPECT_EQ(statuses_, (std::vector<int32_t>{2001, 2004, 2001}));
}

TEST_F(TqScanSO, DeviceEnabledDuringPowerFailureGives107) {
  Start(ScannerKind::VrxHand);
  auto power = std::move(platform::sync::Event::create("Orvanta PowerFail Event", true, false).object);
  power->set();
  scanner_->SetDeviceEnabled(true);
  EXPECT_EQ(scanner_->ResultCode(), opos::kNoHardware);
  EXPECT_FALSE(scanner_->DeviceEnabled());
  power->reset();
  scanner_->SetDeviceEnabled(true);
  EXPECT_EQ(scanner_->ResultCode(), opos::kSuccess);
  EXPECT_TRUE(scanner_->DeviceEnabled());
}

TEST_F(TqScanSO, CheckHealthReadsCts) {
  Start(ScannerKind::Default);
  EXPECT_EQ(scanner_->CheckHealth(1), opos::kSuccess);
  EXPECT_EQ(Text(scanner_->GetPropertyString(opos::pidx::CheckHealthText)), "Internal HCheck:Complete");
  scanner().set_cts(false);
  // CTS lost while enabled is an input error.
  ASSERT_TRUE(pump_until([&] { return !errors_.empty(); }, 5000));
  EXPECT_EQ(errors_[0].rc, opos::kFailure);
  EXPECT_EQ(errors_[0].ext, 0);
  EXPECT_EQ(errors_[0].locus, 2);
  EXPECT_EQ(scanner_->CheckHealth(1), opos::kSuccess);
  EXPECT_EQ(Text(scanner_->GetPropertyString(opos::pidx::CheckHealthText)), "Internal HCheck: No CTS");
  EXPECT_EQ(scanner_->CheckHealth(2), opos::kIllegal);
  EXPECT_EQ(Text(scanner_->GetPropertyString(opos::pidx::CheckHealthText)), "External HCheck: Not Supported");
}

// ---------------------------------------------------------------------------------------------
// Statistics and direct I/O of the reliability block

TEST_F(TqScanSO, RetrieveStatisticsShowsTheIdentification) {
  Start(ScannerKind::Default);
  BStr stats;
  ASSERT_EQ(scanner_->RetrieveStatistics(&stats), opos::kSuccess);
  const std::string doc = Text(stats);
  for (const char* part : {"<ModelName>9124</ModelName>", "<SerialNumber>[9124X6789ABC7F]</SerialNumber>",
                           "<FirmwareRevision>6789ABC</FirmwareRevision>", "<Interface>MDL</Interface>",
                           "<InstallationDate>2026/12/01</InstallationDate>", "<DeviceCategory UPOS=\"Scanner\"/>",
                           "<ManufacturerName>Talmaro</ManufacturerName>", "7f"})
    EXPECT_NE(doc.find(part), std::string::npos) << part << "\n" << doc;
  EXPECT_EQ(scanner_->ResetStatistics(u""), opos::kIllegal);
}

TEST_F(TqScanSO, RetrieveStatisticsWithoutReplyGivesNA) {
  Plug(ScannerKind::Custom);
  scanner().set_identification("");
  ASSERT_EQ(scanner_->ClaimDevice(5000), opos::kSuccess);
  BStr stats;
  ASSERT_EQ(scanner_->RetrieveStatistics(&stats), opos::kSuccess);
  EXPECT_EQ(Text(stats).find("<ModelName>"), std::string::npos) << Text(stats);
}

TEST_F(TqScanSO, DirectIoOfTheReliabilityBlock) {
  Start(ScannerKind::Default);
  BStr none;
  int32_t data = 0;
  ASSERT_EQ(scanner_->DirectIO(111, &data, &none), opos::kSuccess);
  const int32_t level = data;
  data = level == 1 ? 2 : 1;
  ASSERT_EQ(scanner_->DirectIO(110, &data, &none), opos::kSuccess);
  data = -5;
  ASSERT_EQ(scanner_->DirectIO(111, &data, &none), opos::kSuccess);
  EXPECT_EQ(data, level == 1 ? 2 : 1);
  data = 0;
  EXPECT_EQ(scanner_->DirectIO(113, &data, &none), opos::kSuccess);
}

TEST_F(TqScanSO, DirectIo110IsADeviceCommandWithoutReliabilityBlock) {
  Start(ScannerKind::Oem);
  BStr none;
  int32_t data = 0;
  EXPECT_EQ(scanner_->DirectIO(111, &data, &none), opos::kIllegal);
}

// ---------------------------------------------------------------------------------------------
// Properties

TEST_F(TqScanSO, PropertiesBeforeAndAfterClaim) {
  Plug(ScannerKind::VrxHand);
  scanner_->SetDeviceEnabled(true);
  EXPECT_EQ(scanner_->ResultCode(), opos::kNotClaimed);
  EXPECT_EQ(scanner_->CapPowerReporting(), 0);
  scanner_->SetPowerNotify(1);
  EXPECT_EQ(scanner_->ResultCode(), opos::kIllegal);
  EXPECT_EQ(Text(scanner_->GetPropertyString(999)), "[Error]");
  EXPECT_EQ(scanner_->ServiceObjectVersion(), 1010001);
  EXPECT_EQ(
      Text(scanner_->GetPropertyString(opos::pidx::ServiceObjectDescription)).rfind("OPOS Scanner Service Object", 0),
      0u);
  EXPECT_EQ(scanner_->ClearInput(), opos::kNotClaimed);
  ASSERT_EQ(scanner_->ClaimDevice(3000), opos::kSuccess);
  EXPECT_EQ(scanner_->ClaimDevice(3000), opos::kSuccess);
  EXPECT_EQ(scanner_->ClearInput(), opos::kSuccess);
}

TEST_F(TqScanSO, ClearInputDropsQueuedLabels) {
  Start(ScannerKind::Default);
  scanner_->SetDataEventEnabled(false);
  scanner().send_label(Symbology::UpcA, "012345678905");
  scanner().send_label(Symbology::UpcA, "012345678912");
  ASSERT_TRUE(WaitFor([&] { return scanner_->DataCount() == 2; }));
  EXPECT_EQ(scanner_->ClearInput(), opos::kSuccess);
  EXPECT_EQ(scanner_->DataCount(), 0);
  scanner_->SetDataEventEnabled(true);
  pump_until([] { return false; }, 200);
  EXPECT_TRUE(seen_.empty());
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Announcements, power return and scanning time

std::unique_ptr<platform::sync::Event> PowerFailEvent() {
  return std::move(platform::sync::Event::create("Orvanta PowerFail Event", true, false).object);
}

TEST_F(TqScanSO, AnnouncementSetsTheScannerUpAgain) {
  Start(ScannerKind::TableTop);
  scanner().clear_commands();
  ASSERT_TRUE(scanner().send_frame(sim::tabletop_announcement("N]")));
  ASSERT_TRUE(scanner().wait_commands(3));
  EXPECT_EQ(scanner().command_bytes(), (std::vector<std::string>{"f\r", "\xB6\r", "\x88\r"}));
  // The "N]" model answer refuses "J", "L" and mode "O".
  BStr none;
  int32_t data = 0;
  EXPECT_EQ(scanner_->DirectIO(4, &data, &none), opos::kIllegal);
  EXPECT_EQ(scanner_->DirectIO(5, &data, &none), opos::kIllegal);
  data = 5;
  EXPECT_EQ(scanner_->DirectIO(2, &data, &none), opos::kIllegal);
  data = 4;
  EXPECT_EQ(scanner_->DirectIO(2, &data, &none), opos::kSuccess);
}

TEST_F(TqScanSO, DefaultKindRecoversAfterPowerReturn) {
  Start(ScannerKind::Default);
  auto power = PowerFailEvent();
  ASSERT_TRUE(power);
  power->set();
  scanner_->SetDeviceEnabled(false);
  ASSERT_TRUE(scanner().wait_enabled(false));
  scanner_->SetDeviceEnabled(true);
  EXPECT_EQ(scanner_->ResultCode(), opos::kNoHardware);
  EXPECT_FALSE(scanner_->DeviceEnabled());
  power->reset();
  scanner().clear_commands();
  scanner_->SetDeviceEnabled(true);
  EXPECT_EQ(scanner_->ResultCode(), opos::kSuccess);
  ASSERT_TRUE(scanner().wait_commands(2));
  EXPECT_EQ(scanner().command_bytes(), (std::vector<std::string>{std::string("\0\r", 2), "\x88\r"}));
  scanner().send_label(Symbology::UpcA, "012345678905");
  ASSERT_TRUE(WaitLabels(1));
}

TEST_F(TqScanSO, TableTopRecoveryTakesTheAnnouncementWhileStillDisabled) {
  Start(ScannerKind::TableTop);
  scanner_->SetDeviceEnabled(false);
  auto power = PowerFailEvent();
  ASSERT_TRUE(power);
  power->set();
  scanner().power_off();
  scanner_->SetDeviceEnabled(true);
  EXPECT_EQ(scanner_->ResultCode(), opos::kNoHardware);
  power->reset();
  scanner().power_on();
  // The power-on announcement is taken (and dropped, the device being disabled) before the
  // recovery starts: the identification reply that follows it on the line shows it was read.
  BStr stats;
  ASSERT_EQ(scanner_->RetrieveStatistics(&stats), opos::kSuccess);
  // This scanner announces itself again after the "j" command.
  sim_->sim().add_response("j\r", scanner().frame(sim::tabletop_announcement("P]")));
  scanner().clear_commands();
  const auto t0 = std::chrono::steady_clock::now();
  scanner_->SetDeviceEnabled(true);
  EXPECT_EQ(scanner_->ResultCode(), opos::kSuccess);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s) << "the announcement ended the wait";
  ASSERT_TRUE(scanner().wait_commands(4));
  EXPECT_EQ(scanner().command_bytes(), (std::vector<std::string>{"j\r", "f\r", "\xB6\r", "\x88\r"}));
}

TEST_F(TqScanSO, SettingErrorReplyResendsTheDualBarcodeCommand) {
  Start(ScannerKind::TableTop);
  BStr text = u"S,1,2";
  int32_t data = 0;
  ASSERT_EQ(scanner_->DirectIO(1, &data, &text), opos::kSuccess);
  const std::string dual = std::string(
      "pA\xE4\xE8"
      "1FFF2FFF\xE4\r");
  ASSERT_TRUE(scanner().wait_command(dual));
  scanner().clear_commands();
  ASSERT_TRUE(scanner().send_status(sim::StatusReply::DualBarcodeSettingError));
  ASSERT_TRUE(pump_until([&] { return !errors_.empty(); }, 5000));
  EXPECT_EQ(errors_[0].ext, 325);
  ASSERT_TRUE(scanner().wait_command(dual));
  bool logged = false;
  for (const auto& e : LogEntries()) logged = logged || e.id == 0x40000145;
  EXPECT_TRUE(logged);
}

TEST_F(TqScanSO, TableTopScanningTimeAddsTheScannersCount) {
  Start(ScannerKind::TableTop);
  scanner().set_scanning_time(65);
  scanner_->SetDeviceEnabled(false);
  ASSERT_TRUE(scanner().wait_command("U\r"));
  EXPECT_EQ(scanner().scanning_time(), 0);
  int32_t data = 1;
  BStr counters;
  ASSERT_EQ(scanner_->DirectIO(115, &data, &counters), opos::kSuccess);
  char row[64];
  std::snprintf(row, sizeof row, "%-28s%10u", "TotalScanningTime", 65u);
  EXPECT_NE(Text(counters).find(row), std::string::npos) << Text(counters);
}

}  // namespace

namespace {

TEST_F(TqScanSO, ReleaseFromInsideAnEventHandlerIsBusy) {
  Start(ScannerKind::Default);
  int32_t inside = -1;
  scanner_->events().data = [&](int32_t) { inside = scanner_->ReleaseDevice(); };
  scanner().send_label(Symbology::UpcA, "012345678905");
  ASSERT_TRUE(pump_until([&] { return inside != -1; }, 5000));
  EXPECT_EQ(inside, opos::kBusy);
  EXPECT_TRUE(scanner_->Claimed());
  EXPECT_EQ(scanner_->ReleaseDevice(), opos::kSuccess);
}

TEST_F(TqScanSO, MultiReaderHealthIgnoresCts) {
  Start(ScannerKind::MultiReader);
  scanner().set_cts(false);
  EXPECT_EQ(scanner_->CheckHealth(1), opos::kSuccess);
  EXPECT_EQ(Text(scanner_->GetPropertyString(opos::pidx::CheckHealthText)), "Internal HCheck:Complete");
}

}  // namespace

namespace {

TEST_F(TqScanSO, FailedWriteWhileEnabledIsAnOutputError) {
  Start(ScannerKind::Default);
  ASSERT_EQ(sim_->sim().unplug(), 0u);
  const auto output_error = [&] {
    for (const auto& e : errors_)
      if (e.locus == 1) return true;
    return false;
  };
  // The host end learns of the removal on its own time: a write may still go out before it does.
  BStr none;
  int32_t data = 0;
  for (int i = 0; i < 20 && !output_error(); ++i) {
    EXPECT_EQ(scanner_->DirectIO(4, &data, &none), opos::kSuccess);  // the outcome reaches only the error event
    pump_until(output_error, 250);
  }
  ASSERT_TRUE(output_error());
  for (const auto& e : errors_)
    if (e.locus == 1) {
      EXPECT_EQ(e.rc, opos::kFailure);
      EXPECT_EQ(e.ext, 0);
    }
}

}  // namespace
