// Hostile input through the POSPrinter Control Object against the printer simulator: files that
// are no files, print data that makes the escape parser look far, and numbers that do not fit the
// method's trace. Each call must answer soon, with the result code the input deserves, and leave
// the printer as it was (the sanitizer build runs these rows too).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "co/pos_printer.h"
#include "opos/pos_printer.h"
#include "platform/codepage/codepage.h"
#include "sim/testing/bmp_files.h"
#include "so/TqPrtSO/tests/print_fixture.h"

namespace printer_test {
namespace {

namespace cp = platform::codepage;
using Clock = std::chrono::steady_clock;

// A named pipe that nobody writes: an open of it for reading waits for a writer. While the test
// runs, a helper comes along after a few seconds and opens it for writing once, so that a reader
// held in its open is let go (and the row fails on its result and its time, not on a hang).
class Pipe {
 public:
  explicit Pipe(std::string path) : path_(std::move(path)) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    helper_ = std::thread([this] {
      std::unique_lock lk(mu_);
      if (cv_.wait_for(lk, std::chrono::seconds(3), [&] { return done_; })) return;
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    });
  }
  ~Pipe() {
    {
      std::lock_guard lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    helper_.join();
    ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread helper_;
};

struct InputCase {
  const char* name;
  Values values, receipt;
  // The call, given the test's folder; its result.
  std::function<int32_t(opos::co::POSPrinter&, const std::string& folder)> call;
  int32_t result;
  int32_t extended = 0;
  std::chrono::milliseconds within = std::chrono::milliseconds(3000);
};
std::ostream& operator<<(std::ostream& o, const InputCase& c) { return o << c.name; }

class HostileInput : public Printing, public ::testing::WithParamInterface<InputCase> {};

TEST_P(HostileInput, IsAnsweredSoonWithItsCode) {
  const InputCase& c = GetParam();
  Start(c.values, c.receipt);
  const auto start = Clock::now();
  EXPECT_EQ(c.call(*printer_, bench_->folder()), c.result);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_LT(took.count(), c.within.count()) << "took " << took.count() << " ms";
  EXPECT_EQ(printer_->ResultCodeExtended(), c.extended);
  EXPECT_EQ(printer_->State(), opos::kStateIdle);
  // The printer still prints.
  device().clear();
  ASSERT_EQ(Print(ptr::kReceipt, "AFTER\n"), opos::kSuccess);
  EXPECT_EQ(Receipt(), std::vector<std::string>{"AFTER"});
}

int32_t DirectIOFile(opos::co::POSPrinter& p, int32_t command, int32_t data, const std::string& path) {
  BStr s = cp::utf8_to_utf16(path);
  return p.DirectIO(command, &data, &s);
}

std::string WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// `n` sequence starts without their command letter, then `tail`.
std::string BareEscapes(std::size_t n, const std::string& tail = {}) {
  std::string s;
  s.reserve(2 * n + tail.size());
  for (std::size_t i = 0; i < n; ++i) s += kEsc;
  return s + tail;
}

const Values kBarcodes = {{"Print_Barcode", "True"}, {"Line_Width", "512"}};
const Values kBitmaps = {{"Print_Bitmap", "True"}, {"Line_Width", "360"}};

std::string SmallBitmap(const std::string& folder) {
  return WriteFile(folder + "/small.bmp",
                   sim::testing::MonochromeBmp(sim::testing::Drawn(8, 8, [](int x, int y) { return x == y; }), false));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostileInput,
    ::testing::Values(
        // ---- Files ----
        InputCase{"DefinitionsFromTheZeroDevice",
                  {},
                  {},
                  [](opos::co::POSPrinter& p, const std::string&) { return DirectIOFile(p, 14, 2, "/dev/zero"); },
                  opos::kFailure},
        InputCase{"DefinitionsFromAPipe",
                  {},
                  {},
                  [](opos::co::POSPrinter& p, const std::string& folder) {
                    Pipe pipe(folder + "/definitions.fifo");
                    return DirectIOFile(p, 14, 2, pipe.path());
                  },
                  opos::kFailure},
        InputCase{"DefinitionsFromAFolder",
                  {},
                  {},
                  [](opos::co::POSPrinter& p, const std::string& folder) { return DirectIOFile(p, 14, 2, folder); },
                  opos::kFailure},
        InputCase{"DefinitionsTooLargeToBeOnes",
                  {},
                  {},
                  [](opos::co::POSPrinter& p, const std::string& folder) {
                    std::string big;
                    for (int i = 0; i < 600000; ++i) big += "0x41=0x42,\n";
                    return DirectIOFile(p, 14, 2, WriteFile(folder + "/big.txt", big));
                  },
                  opos::kFailure},
        InputCase{"UserCharactersFromAPipe",
                  {},
                  {},
                  [](opos::co::POSPrinter& p, const std::string& folder) {
                    Pipe pipe(folder + "/characters.fifo");
                    return DirectIOFile(p, 12, 0, pipe.path());
                  },
                  opos::kFailure},
        InputCase{"UserCharactersFromTheZeroDevice",
                  {},
                  {},
                  [](opos::co::POSPrinter& p, const std::string&) { return DirectIOFile(p, 12, 0, "/dev/zero"); },
                  opos::kFailure},
        // ---- Print data: the escape parser looks through a run of sequence starts once ----
        InputCase{"ManyBareSequenceStarts",
                  {},
                  {},
                  [](opos::co::POSPrinter& p, const std::string&) {
                    return p.PrintNormal(ptr::kReceipt, Wide(BareEscapes(256 * 1024, "\n")));
                  },
                  opos::kSuccess},
        InputCase{"ManyBareSequenceStartsBeforeALetterNoSequenceTakes",
                  {},
                  {},
                  [](opos::co::POSPrinter& p, const std::string&) {
                    return p.PrintNormal(ptr::kReceipt, Wide(BareEscapes(256 * 1024, "Z\n")));
                  },
                  opos::kSuccess},
        InputCase{"ManyBareSequenceStartsValidated",
                  {},
                  {},
                  [](opos::co::POSPrinter& p, const std::string&) {
                    return p.ValidateData(ptr::kReceipt, Wide(BareEscapes(256 * 1024)));
                  },
                  opos::kFailure},
        // ---- Numbers beyond the trace's packing: refused, with the trace worked out in 64 bits ----
        InputCase{"BarcodeWidthBeyondAnyLine",
                  {},
                  kBarcodes,
                  [](opos::co::POSPrinter& p, const std::string&) {
                    return p.PrintBarCode(ptr::kReceipt, Wide("12345670"), ptr::kBcsEan8, 50, 100000, ptr::kAlignLeft,
                                          ptr::kBcTextBelow);
                  },
                  opos::kIllegal},
        InputCase{"BarcodeSymbologyBeyondAny",
                  {},
                  kBarcodes,
                  [](opos::co::POSPrinter& p, const std::string&) {
                    return p.PrintBarCode(ptr::kReceipt, Wide("12345670"), 99999, 50, 201, ptr::kAlignLeft,
                                          ptr::kBcTextBelow);
                  },
                  opos::kIllegal},
        InputCase{"BarcodeHeightAtTheLargestNumber",
                  {},
                  kBarcodes,
                  [](opos::co::POSPrinter& p, const std::string&) {
                    return p.PrintBarCode(ptr::kReceipt, Wide("12345670"), ptr::kBcsEan8, INT_MAX, 201, ptr::kAlignLeft,
                                          ptr::kBcTextBelow);
                  },
                  opos::kIllegal},
        InputCase{"BarcodeTextPositionAtTheLowestNumber",
                  {},
                  kBarcodes,
                  [](opos::co::POSPrinter& p, const std::string&) {
                    return p.PrintBarCode(ptr::kReceipt, Wide("12345670"), ptr::kBcsEan8, 50, 201, INT_MAX, INT_MIN);
                  },
                  opos::kIllegal},
        InputCase{"BitmapNumberAtTheLargestNumber",
                  {},
                  kBitmaps,
                  [](opos::co::POSPrinter& p, const std::string& folder) {
                    return p.SetBitmap(INT_MAX, ptr::kReceipt, cp::utf8_to_utf16(SmallBitmap(folder)), ptr::kBmAsIs,
                                       ptr::kAlignLeft);
                  },
                  opos::kIllegal},
        InputCase{"BitmapStationAtTheLargestNumber",
                  {},
                  kBitmaps,
                  [](opos::co::POSPrinter& p, const std::string& folder) {
                    return p.SetBitmap(1, INT_MAX, cp::utf8_to_utf16(SmallBitmap(folder)), INT_MIN, INT_MIN);
                  },
                  opos::kIllegal}),
    [](const ::testing::TestParamInfo<InputCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace printer_test
