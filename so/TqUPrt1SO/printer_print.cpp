// CPOSPrinter: the print methods, the translation of print data with its escape sequences into
// printer commands, and the transaction and pending lists that collect output into one job.
#include <algorithm>
#include <charconv>
#include <limits>

#include "opos/opos.h"
#include "opos/pos_printer.h"
#include "so/TqUPrt1SO/messages.h"
#include "so/TqUPrt1SO/printer.h"

namespace opos::tquprt1so {

using namespace opos::ptr;

namespace {

// The command buffer: no job is longer.
constexpr std::size_t kCommandBufferSize = 262144;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

bool Upper(char c) { return c >= 'A' && c <= 'Z'; }
bool Lower(char c) { return c >= 'a' && c <= 'z'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---- Double-byte characters ----------------------------------------------------------------------

bool CPOSPrinter::IsLeadByte(uint8_t b) const {
  switch (character_set_) {
    case 932:
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 54936:
      return b >= 0x81 && b <= 0xFE;
    case 949:
      return b >= 0xA1 && b <= 0xFE;
    case 874:
      return (b >= 0x9A && b <= 0xD0) || (b >= 0xD2 && b <= 0xD3) || (b >= 0xDB && b <= 0xE6) || b >= 0xEF;
    default:
      return false;
  }
}

bool CPOSPrinter::IsTrailByte(uint8_t b) const {
  switch (character_set_) {
    case 932:
      return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
    case 936:
      return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE);
    case 949:
      return b >= 0xA1 && b <= 0xFE;
    case 54936:
      return (b >= 0x30 && b <= 0x39) || (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE);
    case 874:
      return (b >= 0x80 && b <= 0x99) || b == 0xD1 || (b >= 0xD4 && b <= 0xDA) || (b >= 0xE7 && b <= 0xEE);
    default:
      return false;
  }
}

bool CPOSPrinter::IsDoubleByteAllowed() const {
  if (model_.find("_CHINA") == std::string::npos && model_.find("_KOREA") == std::string::npos) return true;
  return character_set_ != 932;
}

std::string CPOSPrinter::Substitute() const {
  switch (character_set_) {
    case 932:
      return Bytes({0x81, 0x40});
    case 936:
    case 949:
    case 54936:
      return Bytes({0xA1, 0xA1});
    default:
      return " ";
  }
}

// ---- Print data ----------------------------------------------------------------------------------

int32_t CPOSPrinter::ParsePrintData(std::string_view in, std::string& out, bool check) {
  out.clear();
  bool overflow = false, flag = false, error = false;
  const auto put = [&](std::string_view bytes) {
    if (out.size() + bytes.size() > kCommandBufferSize) {
      overflow = true;
      return;
    }
    out.append(bytes);
  };
  const bool sideways = rotation_ == kRotateRight90 || rotation_ == kRotateLeft90;
  std::size_t i = 0;
  while (i < in.size() && !(check && error)) {
    const uint8_t c = static_cast<uint8_t>(in[i]);
    if (c == 0x1B && i + 1 < in.size() && in[i + 1] == '|') {
      // ESC | [digits] [lower-case letters] upper-case letter.
      std::size_t j = i + 2;
      int64_t n = 0;
      bool digits = false;
      while (j < in.size() && Digit(in[j])) {
        digits = true;
        n = std::min<int64_t>(n * 10 + (in[j] - '0'), std::numeric_limits<int32_t>::max());  // saturates
        ++j;
      }
      std::string lower;
      while (j < in.size() && Lower(in[j])) lower += in[j++];
      const char kind = j < in.size() ? in[j] : '\0';
      const char first = lower.empty() ? '\0' : lower[0];
      const int32_t number = static_cast<int32_t>(n);
      bool known = Upper(kind) && kind <= 'T';
      std::string bytes;
      bool seq_error = false;
      if (known) {
        switch (kind) {
          case 'A':
            if (!lower.empty() && (first == 'c' || first == 'r')) {
              if (!sideways) bytes = Bytes({0x1B, 0x61, first == 'c' ? 1 : 2});
            } else {
              known = false;
            }
            break;
          case 'B':
            if (!lower.empty() || !digits) {
              known = false;
            } else if (number < 1 || number > 20) {
              seq_error = true;
            } else if (!validating_) {
              const BitmapSlot& slot = bitmaps_[number];
              if (slot.length == 0) {
                seq_error = true;
              } else {
                const int32_t pos = sideways ? slot.position * 2 : slot.position;
                bytes = Bytes({0x1B, sideways ? 0x5C : 0x24, pos & 0xFF, (pos >> 8) & 0xFF});
                const int xy = slot.letter_quality ? 1 : 2;
                bytes += Bytes({0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x45, 0x4C, 0x30 + number, xy, xy});
                stat_.IncrementCounter(gen2::kStatUnifiedPos, 22);  // StampFiredCount
              }
            }
            break;
          case 'C':
            if (lower.empty()) {
              static constexpr int kSizes[] = {0x00, 0x10, 0x01, 0x11};
              if (number >= 1 && number <= 4) {
                character_size_state_ = kSizes[number - 1];
                bytes = Bytes({0x1D, 0x21, kSizes[number - 1]});
              } else {
                known = false;
              }
            } else if (lower == "rv") {
              bytes = Bytes({0x1D, 0x42, 0x01});
            } else if (first == 'b') {
              bytes = Bytes({0x1B, 0x45, 0x01});
            } else if (first == 'f' || first == 'i' || first == 's' || first == 't') {
              seq_error = true;
            } else if (first == 'h' || first == 'v') {
              int32_t m = number;
              if (m < 1 || m > 8) {
                m = std::clamp(m, 1, 8);
                flag = true;
              }
              int32_t state = character_size_state_;
              if (first == 'h')
                state = (state & 0x0F) | ((m - 1) << 4);
              else
                state = (state & 0xF0) | (m - 1);
              if (!check) character_size_state_ = state;
              bytes = Bytes({0x1D, 0x21, state});
            } else if (first == 'r') {
              if (caps_[pidx::ptr::CapRec2Color - 8501])
                bytes = Bytes({0x1D, 0x28, 0x4E, 0x02, 0x00, 0x30, 0x32});
              else
                seq_error = true;
            } else if (first == 'u') {
              int32_t m = number;
              if (m < 1 || m > 2) {
                m = std::clamp(m, 1, 2);
                flag = true;
              }
              bytes = Bytes({0x1B, 0x2D, m, 0x1C, 0x2D, m});
            } else {
              known = false;
            }
            break;
          case 'E':
            if (!lower.empty()) {
              known = false;
            } else if (number < 1 || static_cast<std::size_t>(number) > in.size() - (j + 1)) {
              seq_error = true;
            } else {
              bytes = std::string(in.substr(j + 1, static_cast<std::size_t>(number)));
              j += static_cast<std::size_t>(number);
            }
            break;
          case 'F':
            if (first == 'l') {
              int32_t m = number;
              if (m < 1 || m > 255) {
                m = std::clamp(m, 1, 255);
                flag = true;
              }
              bytes = Bytes({0x1B, 0x64, m});
            } else if (first == 'u') {
              int32_t m = number;
              if (m < 1) {
                m = 1;
                flag = true;
              }
              int32_t dots = UnitsToDots(map_mode_, m);
              if (dots > 127) {
                dots = 127;
                flag = true;
              }
              bytes = Bytes({0x1B, 0x4A, (dots * 2) & 0xFF});
            } else if (first == 'r') {
              seq_error = true;
            } else {
              known = false;
            }
            break;
          case 'L':
            if (first == 't' || first == 'b') {
              if (!validating_) {
                std::lock_guard lk(logo_mu_);
                const std::string& logo = first == 't' ? top_logo_ : bottom_logo_;
                if (logo.empty())
                  flag = true;
                else
                  bytes = logo;
              }
            } else if (first == 's') {
              seq_error = true;
            } else {
              known = false;
            }
            break;
          case 'N':
            if (lower.empty()) {
              if (!check) ResetNormalState();
              bytes = NormalState();
            } else {
              known = false;
            }
            break;
          case 'P':
            if (lower.empty() || first == 'f') {
              if (number != 90) flag = true;
              if (!sideways) {
                if (first == 'f') bytes = Bytes({0x1B, 0x64, rec_lines_to_paper_cut_ & 0xFF});
                bytes += Bytes({0x1D, 0x56, 0x01});
              }
            } else if (first == 's') {
              seq_error = true;
            } else {
              known = false;
            }
            break;
          case 'T':
            seq_error = true;
            break;
          default:
            known = false;
        }
      }
      if (!known) {
        put(in.substr(i, 2));
        i += 2;
        continue;
      }
      if (seq_error) {
        error = true;
      } else {
        put(bytes);
      }
      i = j + 1;
      continue;
    }
    if (c == 0x0D) {
      if (i + 1 < in.size() && in[i + 1] == 0x0A) {
        ++i;
        continue;
      }
      put("\n");
      ++i;
      continue;
    }
    if (c == 0x1C && i + 3 < in.size() && in[i + 1] == '(' && in[i + 2] == 'A' && in[i + 3] == 0x02 &&
        in.size() - i >= 7) {
      std::string seven(in.substr(i, 7));
      if (static_cast<uint8_t>(seven[4]) == 0xFF) seven[4] = 0;
      put(seven);
      i += 7;
      continue;
    }
    if (c == 0x1C && i + 1 < in.size() && in[i + 1] == 'S' && in.size() - i >= 4) {
      std::string four(in.substr(i, 4));
      for (int k = 2; k < 4; ++k)
        if (static_cast<uint8_t>(four[k]) == 0xFF) four[k] = 0;
      put(four);
      i += 4;
      continue;
    }
    if (c == 0x1B && i + 1 < in.size() && in[i + 1] == ' ' && in.size() - i >= 3) {
      std::string three(in.substr(i, 3));
      if (static_cast<uint8_t>(three[2]) == 0xFF) three[2] = 0;
      put(three);
      i += 3;
      continue;
    }
    if (character_set_ != 874 && IsLeadByte(c)) {
      if (i + 1 >= in.size()) {
        // A lead byte without its trail at the very end: not printed.
        i = in.size();
        continue;
      }
      const uint8_t trail = static_cast<uint8_t>(in[i + 1]);
      if (!IsDoubleByteAllowed()) {
        put(" ");
      } else if (IsTrailByte(trail)) {
        put(Bytes({character_set_ == 932 && c == 0xF0 ? 0xEC : c, trail}));
      } else {
        put(Substitute());
      }
      i += 2;
      continue;
    }
    put(in.substr(i, 1));
    ++i;
  }
  if (check && error) return kFailure;
  if (overflow) return kIllegal;
  if (!check) return kSuccess;
  return flag ? kIllegal : kSuccess;
}

int32_t CPOSPrinter::Decode(const BStr& text, std::string& bytes) {
  if (text.empty()) return kIllegal;
  bytes = conv_.BstrToBytes(&text);
  return bytes.empty() ? kIllegal : kSuccess;
}

// ---- Output lists --------------------------------------------------------------------------------

int32_t CPOSPrinter::PrintKind() const {
  if (rotation_ == kRotateRight90 || rotation_ == kRotateLeft90) return kModeSideways;
  if (transaction_state_ == kTransaction) return kModeTransaction;
  return async_mode_ ? kModeAsync : kModeSync;
}

int32_t CPOSPrinter::QueueOrSend(int32_t station, const std::string& data, int32_t mode, bool queue) {
  if (!queue) return SendToPort(station == kReceipt ? kReceipt : -1, mode, data, true, false);
  ResetNormalState();
  CommandRecord record{data, 0, mode, station};
  if (mode & kModeSideways) {
    std::lock_guard lk(rotation_mu_);
    rotation_list_.push_back(std::move(record));
  } else {
    std::lock_guard lk(transaction_mu_);
    transaction_list_.push_back(std::move(record));
  }
  return kSuccess;
}

int32_t CPOSPrinter::FlushCommandLists(int32_t station) {
  {
    std::scoped_lock lists(rotation_mu_, transaction_mu_);
    if (transaction_state_ == kTransaction) {
      for (CommandRecord& r : rotation_list_) transaction_list_.push_back(std::move(r));
      rotation_list_.clear();
      return kSuccess;
    }
    std::lock_guard pending(pending_mu_);
    if (!transaction_list_.empty() || !rotation_list_.empty()) {
      const int32_t m = async_mode_ ? kModeAsync : kModeSync;
      const int32_t id = m == kModeAsync ? NextOutputID() : 0;
      for (CommandRecord& r : transaction_list_) {
        r.output_id = id;
        r.mode = (r.mode & ~(kModeSync | kModeAsync)) | m | kModeTransaction;
        pending_list_.push_back(std::move(r));
      }
      for (CommandRecord& r : rotation_list_) {
        r.output_id = id;
        r.mode = (r.mode & ~(kModeSync | kModeAsync)) | m;
        pending_list_.push_back(std::move(r));
      }
      transaction_list_.clear();
      rotation_list_.clear();
      if (!pending_list_.empty()) pending_list_.back().mode |= kModeJobEnd;
    }
  }
  if (reinit_pending_ || restore_pending_) send_state_prefix_ = true;
  for (;;) {
    CommandRecord record;
    {
      std::lock_guard lk(pending_mu_);
      if (pending_list_.empty()) return kSuccess;
      record = pending_list_.front();
    }
    current_record_id_ = record.output_id;
    const int32_t rc = QueueOrSend(station, record.data, record.mode, false);
    send_state_prefix_ = false;
    std::lock_guard lk(pending_mu_);
    if (rc == kSuccess) {
      if (!pending_list_.empty()) pending_list_.pop_front();
      continue;
    }
    // A failed record takes the rest of its job with it; later jobs stay.
    while (!pending_list_.empty()) {
      const bool last = (pending_list_.front().mode & kModeJobEnd) != 0;
      pending_list_.pop_front();
      if (last) break;
    }
    return rc;
  }
}

// ---- The print methods ---------------------------------------------------------------------------

int32_t CPOSPrinter::PrintNormal(int32_t station, const BStr& data) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MPnm", 1, station);
  if (!CheckOutputState()) return Finish(result_code_, "mPnm");
  if (const int32_t rc = CheckReceiptReady(station); rc != kSuccess) return Finish(rc, "mPnm");
  if (!async_mode_)
    if (const int32_t rc = CheckPrinterStatus(station, kModeSync); rc != kSuccess) return Finish(rc, "mPnm");
  std::string bytes;
  if (const int32_t rc = Decode(data, bytes); rc != kSuccess) return Finish(rc, "mPnm");
  const int32_t kind = PrintKind();
  std::string out;
  // Output that does not fit the command buffer is refused whole rather than cut.
  if (ParsePrintData(bytes, out, false) == kIllegal) return Finish(kIllegal, "mPnm");
  if (reinit_pending_ || restore_pending_) send_state_prefix_ = true;
  const int32_t rc = QueueOrSend(station, out, kind, kind == kModeSideways || kind == kModeTransaction);
  send_state_prefix_ = false;
  return Finish(rc, "mPnm");
}

int32_t CPOSPrinter::PrintImmediate(int32_t station, const BStr& data) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MImm", 1, station);
  if (!CheckOutputState()) return Finish(result_code_, "mImm");
  if (const int32_t rc = CheckReceiptReady(station); rc != kSuccess) return Finish(rc, "mImm");
  if (const int32_t rc = CheckPrinterStatus(station, kModeImmediate); rc != kSuccess) return Finish(rc, "mImm");
  std::string bytes;
  if (const int32_t rc = Decode(data, bytes); rc != kSuccess) return Finish(rc, "mImm");
  std::string out;
  if (ParsePrintData(bytes, out, false) == kIllegal) return Finish(kIllegal, "mImm");
  if (reinit_pending_ || restore_pending_) send_state_prefix_ = true;
  const int32_t rc = SendToPort(station, kModeImmediate, out, true, false);
  send_state_prefix_ = false;
  return Finish(rc, "mImm");
}

int32_t CPOSPrinter::PrintTwoNormal(int32_t, const BStr&, const BStr&) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MP2n", 0);
  return Finish(CheckOutputState() ? kIllegal : result_code_.load(), "mP2n");
}
int32_t CPOSPrinter::BeginInsertion(int32_t) {
  result_code_extended_ = 0;
  return Finish(CheckOutputState() ? kIllegal : result_code_.load(), "mBIn");
}
int32_t CPOSPrinter::EndInsertion() {
  result_code_extended_ = 0;
  return Finish(CheckOutputState() ? kIllegal : result_code_.load(), "mEIn");
}
int32_t CPOSPrinter::BeginRemoval(int32_t) {
  result_code_extended_ = 0;
  return Finish(CheckOutputState() ? kIllegal : result_code_.load(), "mBRm");
}
int32_t CPOSPrinter::EndRemoval() {
  result_code_extended_ = 0;
  return Finish(CheckOutputState() ? kIllegal : result_code_.load(), "mERm");
}

int32_t CPOSPrinter::CutPaper(int32_t percentage) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MCtp", 1, percentage);
  if (!CheckOutputState()) return Finish(result_code_, "mCtp");
  if (const int32_t rc = CheckReceiptReady(kReceipt); rc != kSuccess) return Finish(rc, "mCtp");
  if (caps_[pidx::ptr::CapRecPapercut - 8501] != 1) return Finish(kIllegal, "mCtp");
  if (!async_mode_)
    if (const int32_t rc = CheckPrinterStatus(kReceipt, kModeSync); rc != kSuccess) return Finish(rc, "mCtp");
  const bool queue = transaction_state_ == kTransaction;
  const int32_t kind = queue ? kModeTransaction : (async_mode_ ? kModeAsync : kModeSync);
  return Finish(QueueOrSend(kReceipt, Bytes({0x1D, 0x56, 0x01}), kind, queue), "mCtp");
}

int32_t CPOSPrinter::RotatePrint(int32_t station, int32_t rotation) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MRPr", 2, station, rotation);
  if (!CheckOutputState()) return Finish(result_code_, "mRPr");
  if (const int32_t rc = CheckReceiptReady(station); rc != kSuccess) return Finish(rc, "mRPr");
  // The sideways rotations collect a page mode job, which this build does not make yet.
  if (rotation != kRotateNormal &&
      !(station == kReceipt && rotation == kRotate180 && caps_[pidx::ptr::CapRecRotate180 - 8501]))
    return Finish(kIllegal, "mRPr");
  if (!async_mode_)
    if (const int32_t rc = CheckPrinterStatus(station, kModeSync); rc != kSuccess) return Finish(rc, "mRPr");
  if (rotation == rotation_) return Finish(kSuccess, "mRPr");
  const bool queue = transaction_state_ == kTransaction;
  const int32_t kind = queue ? kModeTransaction : (async_mode_ ? kModeAsync : kModeSync);
  if (rotation_ == kRotate180)
    if (const int32_t rc = QueueOrSend(kReceipt, Bytes({0x1B, 0x7B, 0x00}), kind, queue); rc != kSuccess)
      return Finish(rc, "mRPr");
  if (rotation == kRotate180)
    if (const int32_t rc = QueueOrSend(kReceipt, Bytes({0x1B, 0x7B, 0x01}), kind, queue); rc != kSuccess)
      return Finish(rc, "mRPr");
  rotation_ = rotation;
  return Finish(kSuccess, "mRPr");
}

int32_t CPOSPrinter::PrintBarCode(int32_t, const BStr&, int32_t, int32_t, int32_t, int32_t, int32_t) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MBCD", 0);
  return Finish(CheckOutputState() ? kIllegal : result_code_.load(), "mBCD");
}

int32_t CPOSPrinter::PrintBitmap(int32_t, const BStr&, int32_t, int32_t) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MPBm", 0);
  return Finish(CheckOutputState() ? kIllegal : result_code_.load(), "mPBm");
}

int32_t CPOSPrinter::SetBitmap(int32_t, int32_t, const BStr&, int32_t, int32_t) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MSBm", 0);
  return Finish(CheckOutputState() ? kIllegal : result_code_.load(), "mSBm");
}

int32_t CPOSPrinter::SetLogo(int32_t location, const BStr& data) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MSLG", 1, location);
  if (!CheckOutputState()) return Finish(result_code_, "mSLG");
  std::string bytes;
  if (const int32_t rc = Decode(data, bytes); rc != kSuccess) return Finish(rc, "mSLG");
  if (location != 1 && location != 2) return Finish(kIllegal, "mSLG");
  std::lock_guard lk(logo_mu_);
  (location == 1 ? top_logo_ : bottom_logo_) = std::move(bytes);
  return Finish(kSuccess, "mSLG");
}

int32_t CPOSPrinter::TransactionPrint(int32_t station, int32_t control) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MTPr", 2, station, control);
  if (!CheckOutputState()) return Finish(result_code_, "mTPr");
  const int32_t ready = CheckReceiptReady(station);
  if (!caps_[pidx::ptr::CapTransaction - 8501] || (control != kTransaction && control != kTransactionNormal))
    return Finish(kIllegal, "mTPr");
  if (ready != kSuccess) return Finish(ready, "mTPr");
  if (!async_mode_)
    if (const int32_t rc = CheckPrinterStatus(station, kModeSync); rc != kSuccess) return Finish(rc, "mTPr");
  transaction_state_ = control;
  if (control == kTransaction) return Finish(kSuccess, "mTPr");
  return Finish(FlushCommandLists(station), "mTPr");
}

int32_t CPOSPrinter::ValidateData(int32_t station, const BStr& data) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MVDt", 1, station);
  if (!CheckOutputState()) return Finish(result_code_, "mVDt");
  if (const int32_t rc = CheckReceiptReady(station); rc != kSuccess && rc != kNoHardware) return Finish(rc, "mVDt");
  std::string bytes;
  if (const int32_t rc = Decode(data, bytes); rc != kSuccess) return Finish(rc, "mVDt");
  validating_ = true;
  std::string out;
  const int32_t rc = ParsePrintData(bytes, out, true);
  validating_ = false;
  return Finish(rc, "mVDt");
}

}  // namespace opos::tquprt1so
