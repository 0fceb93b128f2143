// The window, scroll and descriptor methods, the six methods this display does not support, and
// the window collector that frees a destroyed window once later windows cover its viewport.
#include <algorithm>

#include "platform/codepage/codepage.h"
#include "so/TqEVFDSO/line_display.h"

namespace opos::tqevfdso {

namespace psync = platform::sync;

namespace {

int32_t Pack(int32_t low, int32_t high) {
  return static_cast<int32_t>((static_cast<uint32_t>(low) & 0xFFFF) | (static_cast<uint32_t>(high) << 16));
}

}  // namespace

int32_t CLineDisplay::DisplayMethodStart(bool) {
  extended_ = 0;
  NoteActivity();
  return CheckReady() ? opos::kSuccess : static_cast<int32_t>(result_);
}

int32_t CLineDisplay::CreateWindow(int32_t vp_row, int32_t vp_column, int32_t vp_height, int32_t vp_width, int32_t rows,
                                   int32_t columns) {
  Trace("MCrt", 3, Pack(vp_row, vp_column), Pack(vp_height, vp_width), Pack(rows, columns));
  auto done = [&](int32_t rc) {
    Trace("mCrt", 3, rc, extended_, rc == 0 && current_ ? current_->number : 0);
    return SetResultCode(rc);
  };
  if (const int32_t rc = DisplayMethodStart(true); rc != 0) return done(rc);
  const int32_t limit = settings_.MaxWindows;
  if (limit == 0) return done(opos::kIllegal);
  auto too_many = [&] {
    std::lock_guard lock(window_lock_);
    return limit > 0 && windows_.size() >= static_cast<std::size_t>(limit) + 1;
  };
  if (too_many()) {
    // The collector may free a destroyed window that later ones cover: it resets its wake event
    // when its pass is over.
    WaitOutputIdle();
    collector_wake_->set();
    psync::Waitable* cleared[] = {&collector_wake_->cleared()};
    (void)psync::wait_any(cleared, 1000);
    if (too_many()) return done(opos::kIllegal);
  }
  const int32_t device_rows = settings_.DeviceRows, device_columns = settings_.DeviceColumns;
  const bool ok = vp_row >= 0 && vp_row < device_rows && vp_column >= 0 && vp_column < device_columns &&
                  vp_height >= 1 && vp_height <= device_rows && vp_width >= 1 && vp_width <= device_columns &&
                  vp_height <= rows && vp_width <= columns && !(rows > vp_height && columns > vp_width) &&
                  vp_row + vp_height <= device_rows && vp_column + vp_width <= device_columns;
  if (!ok) return done(opos::kIllegal);
  WaitOutputIdle();
  int32_t number = 0;
  NewWindow(&number, vp_row, vp_column, vp_height, vp_width, rows, columns);
  return done(opos::kSuccess);
}

int32_t CLineDisplay::DestroyWindow() {
  Trace("MDst", 1, current_ ? current_->number : 0);
  auto done = [&](int32_t rc) {
    Trace("mDst", 2, rc, extended_);
    return SetResultCode(rc);
  };
  if (const int32_t rc = DisplayMethodStart(true); rc != 0) return done(rc);
  WaitOutputIdle();
  std::lock_guard lock(window_lock_);
  if (!current_ || current_->number == 0) return done(opos::kIllegal);
  DisplayWindow* w = nullptr;
  if (!FindWindow(current_->number, &w, nullptr)) return done(opos::kFailure);
  w->destroyed = 1;
  if (w->MarqueeType >= 1 && w->MarqueeType <= 4) active_marquees_ = std::max(active_marquees_ - 1, 0);
  w->MarqueeType = 0;
  if (SelectWindow(0, true) != 0) return done(opos::kFailure);
  return done(opos::kSuccess);
}

int32_t CLineDisplay::RefreshWindow(int32_t window) {
  Trace("MRef", 2, window, current_ ? current_->number : 0);
  auto done = [&](int32_t rc) {
    Trace("mRef", 2, rc, extended_);
    return SetResultCode(rc);
  };
  if (const int32_t rc = DisplayMethodStart(true); rc != 0) return done(rc);
  WaitOutputIdle();
  {
    std::lock_guard lock(window_lock_);
    DisplayWindow* w = nullptr;
    std::size_t position = 0;
    if (!FindWindow(window, &w, &position)) return done(opos::kIllegal);
    if (w->MarqueeType >= 1 && w->MarqueeType <= 4) return done(opos::kIllegal);
    SelectWindow(window, false);
    // On top of all others.
    std::unique_ptr<DisplayWindow> record = std::move(windows_[position]);
    windows_.erase(windows_.begin() + static_cast<std::ptrdiff_t>(position));
    windows_.push_back(std::move(record));
    RefreshSoon();
  }
  collector_wake_->set();
  return done(opos::kSuccess);
}

int32_t CLineDisplay::ScrollText(int32_t direction, int32_t units) {
  Trace("MScl", 3, direction, units, current_ ? current_->number : 0);
  auto done = [&](int32_t rc) {
    Trace("mScl", 2, rc, extended_);
    return SetResultCode(rc);
  };
  if (const int32_t rc = DisplayMethodStart(true); rc != 0) return done(rc);
  {
    std::lock_guard lock(window_lock_);
    if (!current_ || (current_->MarqueeType >= 1 && current_->MarqueeType <= 4) || current_->InterCharacterWait != 0)
      return done(opos::kIllegal);
  }
  if (direction < 1 || direction > 4 || units < 0) return done(opos::kIllegal);
  WaitOutputIdle();
  std::lock_guard lock(window_lock_);
  DisplayWindow& w = *current_;
  if (w.MarqueeType == 0 && w.previous_type != 0) {
    w.origin_row = w.origin_column = 0;
    w.previous_type = 0;
  }
  const int32_t rows = w.window_rows, cols = w.window_columns;
  auto cell = [&](int32_t r, int32_t c) { return static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + c; };
  switch (direction) {
    case 1:  // up
      if (rows == w.viewport_height) {
        for (int32_t n = 0; n < std::min(units, rows); ++n) {
          std::copy(w.text.begin() + cols, w.text.end(), w.text.begin());
          std::copy(w.attributes.begin() + cols, w.attributes.end(), w.attributes.begin());
          std::fill(w.text.end() - cols, w.text.end(), kBlank);
          std::fill(w.attributes.end() - cols, w.attributes.end(), 0);
        }
      } else {
        w.origin_row = static_cast<int32_t>(std::min<int64_t>(int64_t{w.origin_row} + units, rows - w.viewport_height));
      }
      break;
    case 2:  // down
      if (rows == w.viewport_height) {
        for (int32_t n = 0; n < std::min(units, rows); ++n) {
          std::copy_backward(w.text.begin(), w.text.end() - cols, w.text.end());
          std::copy_backward(w.attributes.begin(), w.attributes.end() - cols, w.attributes.end());
          std::fill(w.text.begin(), w.text.begin() + cols, kBlank);
          std::fill(w.attributes.begin(), w.attributes.begin() + cols, 0);
        }
      } else {
        w.origin_row = std::max(w.origin_row - units, 0);
      }
      break;
    case 3:  // left
      if (cols == w.viewport_width) {
        const int32_t k = std::min(units, cols);
        for (int32_t r = 0; r < rows; ++r) {
          // In double-byte mode a trail that loses its lead shows as a blank.
          const bool lost_lead = DoubleByte() && k > 0 && k < cols && (w.attributes[cell(r, k - 1)] & kLeadFlag);
          for (int32_t c = 0; c < cols; ++c) {
            const bool inside = c + k < cols;
            w.text[cell(r, c)] = inside ? w.text[cell(r, c + k)] : kBlank;
            w.attributes[cell(r, c)] = inside ? w.attributes[cell(r, c + k)] : 0;
          }
          if (lost_lead) w.text[cell(r, 0)] = kBlank;
        }
      } else {
        w.origin_column =
            static_cast<int32_t>(std::min<int64_t>(int64_t{w.origin_column} + units, cols - w.viewport_width));
      }
      break;
    case 4:  // right
      if (cols == w.viewport_width) {
        const int32_t k = std::min(units, cols);
        for (int32_t r = 0; r < rows; ++r) {
          for (int32_t c = cols - 1; c >= 0; --c) {
            const bool inside = c - k >= 0;
            w.text[cell(r, c)] = inside ? w.text[cell(r, c - k)] : kBlank;
            w.attributes[cell(r, c)] = inside ? w.attributes[cell(r, c - k)] : 0;
          }
        }
      } else {
        w.origin_column = std::max(w.origin_column - units, 0);
      }
      break;
  }
  RepaintLocked(w);
  return done(opos::kSuccess);
}

int32_t CLineDisplay::ClearText() {
  Trace("MClr", 1, current_ ? current_->number : 0);
  auto done = [&](int32_t rc) {
    Trace("mClr", 2, rc, extended_);
    return SetResultCode(rc);
  };
  if (const int32_t rc = DisplayMethodStart(true); rc != 0) return done(rc);
  {
    std::lock_guard lock(window_lock_);
    if (!current_ || (current_->MarqueeType >= 1 && current_->MarqueeType <= 4)) return done(opos::kIllegal);
  }
  WaitOutputIdle();
  std::lock_guard lock(window_lock_);
  DisplayWindow& w = *current_;
  std::fill(w.text.begin(), w.text.end(), kBlank);
  std::fill(w.attributes.begin(), w.attributes.end(), 0);
  w.origin_row = w.origin_column = 0;
  w.CursorColumn = w.CursorRow = 0;
  RepaintLocked(w);
  return done(opos::kSuccess);
}

int32_t CLineDisplay::SetDescriptorBits(int32_t descriptor, int32_t attribute) {
  if (descriptor < 0 || descriptor >= settings_.DeviceDescriptors || attribute < 0 || attribute > 2)
    return opos::kIllegal;
  const auto byte = static_cast<std::size_t>(descriptor / 8);
  const auto bit = static_cast<uint8_t>(0x80 >> (descriptor % 8));
  descriptor_on_[byte] =
      static_cast<uint8_t>(attribute == 0 ? descriptor_on_[byte] & ~bit : descriptor_on_[byte] | bit);
  descriptor_blink_[byte] =
      static_cast<uint8_t>(attribute == 2 ? descriptor_blink_[byte] | bit : descriptor_blink_[byte] & ~bit);
  return opos::kSuccess;
}

int32_t CLineDisplay::ClearDescriptors() {
  Trace("MCDs", 0);
  auto done = [&](int32_t rc) {
    Trace("mCDs", 2, rc, extended_);
    return SetResultCode(rc);
  };
  if (const int32_t rc = DisplayMethodStart(true); rc != 0) return done(rc);
  if (!cap_descriptors_) return done(opos::kIllegal);
  WaitOutputIdle();
  std::lock_guard lock(window_lock_);
  std::fill(std::begin(descriptor_on_), std::end(descriptor_on_), 0);
  std::fill(std::begin(descriptor_blink_), std::end(descriptor_blink_), 0);
  WriteDevice(DescriptorCommand(descriptor_on_), false);
  std::fill(descriptor_values_.begin(), descriptor_values_.end(), 0);
  return done(opos::kSuccess);
}

int32_t CLineDisplay::SetDescriptor(int32_t descriptor, int32_t attribute) {
  Trace("MSDs", 2, descriptor, attribute);
  auto done = [&](int32_t rc) {
    Trace("mSDs", 2, rc, extended_);
    return SetResultCode(rc);
  };
  if (const int32_t rc = DisplayMethodStart(true); rc != 0) return done(rc);
  if (!cap_descriptors_ || descriptor < 0 || descriptor >= settings_.DeviceDescriptors || attribute < 0 ||
      attribute > 1)
    return done(opos::kIllegal);
  WaitOutputIdle();
  std::lock_guard lock(window_lock_);
  SetDescriptorBits(descriptor, attribute);
  WriteDevice(DescriptorCommand(descriptor_on_), false);
  descriptor_values_[static_cast<std::size_t>(descriptor)] = attribute;
  return done(opos::kSuccess);
}

// ---------------------------------------------------------------------------------------------
// Not supported by this display: after the readiness check, 106.

int32_t CLineDisplay::Unsupported() {
  extended_ = 0;
  if (!CheckReady()) return result_;
  return SetResultCode(opos::kIllegal);
}

int32_t CLineDisplay::CompareFirmwareVersion(const BStr& file, int32_t* result) {
  extended_ = 0;
  if (result) *result = 5;  // cannot be compared
  trace_.TraceStr(trace_handle_, "MCfv", platform::codepage::bstr_to_bytes(file));
  const int32_t rc = Unsupported();
  Trace("mCfv", 3, rc, extended_, result ? *result : 0);
  return rc;
}

int32_t CLineDisplay::UpdateFirmware(const BStr& file) {
  trace_.TraceStr(trace_handle_, "MUfw", platform::codepage::bstr_to_bytes(file));
  const int32_t rc = Unsupported();
  Trace("mUfw", 2, rc, extended_);
  return rc;
}

int32_t CLineDisplay::ReadCharacterAtCursor(int32_t) {
  Trace("MRCC", 0);
  const int32_t rc = Unsupported();
  Trace("mRCC", 2, rc, extended_);
  return rc;
}

int32_t CLineDisplay::DefineGlyph(int32_t code, const BStr& glyph) {
  trace_.TraceStr(trace_handle_, "MDfG", platform::codepage::bstr_to_bytes(glyph), 1, code);
  const int32_t rc = Unsupported();
  Trace("mDfG", 2, rc, extended_);
  return rc;
}

int32_t CLineDisplay::DisplayBitmap(const BStr& file, int32_t width, int32_t align_x, int32_t) {
  trace_.TraceStr(trace_handle_, "MDBm", platform::codepage::bstr_to_bytes(file), 2, width, align_x);
  const int32_t rc = Unsupported();
  Trace("mDBm", 2, rc, extended_);
  return rc;
}

int32_t CLineDisplay::SetBitmap(int32_t number, const BStr& file, int32_t width, int32_t, int32_t) {
  trace_.TraceStr(trace_handle_, "MSBm", platform::codepage::bstr_to_bytes(file), 2, number, width);
  const int32_t rc = Unsupported();
  Trace("mSBm", 2, rc, extended_);
  return rc;
}

// ---------------------------------------------------------------------------------------------
// The window collector

uint32_t CLineDisplay::WindowCollector() {
  std::vector<uint8_t> map(static_cast<std::size_t>(settings_.DeviceRows) *
                           static_cast<std::size_t>(settings_.DeviceColumns));
  constexpr uint8_t kFree = 0x20, kCovered = 0x11;
  while (!collector_stop_) {
    if (!collector_wake_->wait(psync::kInfinite).acquired() || collector_stop_) break;
    {
      std::lock_guard lock(window_lock_);
      std::fill(map.begin(), map.end(), kFree);
      for (std::size_t k = windows_.size(); k-- > 0;) {
        DisplayWindow& w = *windows_[k];
        bool any_free = false;
        for (int32_t r = w.viewport_row; r < w.viewport_row + w.viewport_height && r < settings_.DeviceRows; ++r) {
          for (int32_t c = w.viewport_column; c < w.viewport_column + w.viewport_width && c < settings_.DeviceColumns;
               ++c) {
            uint8_t& cell = map[static_cast<std::size_t>(r) * static_cast<std::size_t>(settings_.DeviceColumns) + c];
            if (cell == kFree) any_free = true;
            cell = kCovered;
          }
        }
        if (w.destroyed && !any_free && &w != current_) {
          if (w.MarqueeType >= 1 && w.MarqueeType <= 4) active_marquees_ = std::max(active_marquees_ - 1, 0);
          windows_.erase(windows_.begin() + static_cast<std::ptrdiff_t>(k));
        }
      }
    }
    collector_wake_->reset();
  }
  collector_wake_->reset();
  return 0;
}

}  // namespace opos::tqevfdso
