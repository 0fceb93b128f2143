// The property setters that change the printer's modes: letter quality, line characters, line
// height and line spacing of the journal and the receipt (command 0xA4, the station mode, and for
// a change of pitch 0xA6, the print mode), the slip's line characters (no command) and the
// character set (0xA7 on the AsianThermal printer).
//
// Only the thermal printer gets commands. Every setter that sends one first checks the power,
// then refuses (113) while an output error waits for the application or another configuration
// holds the configuration lock; it saves the station's fields and the pitch state, changes them,
// sends and waits, and puts back what it saved when a command failed, so that the properties
// always describe what the printer was last told.
#include <algorithm>
#include <mutex>

#include "opos/pos_printer.h"
#include "so/TqPrtSO/printer.h"
#include "so/TqPrtSO/settings/map_mode.h"

namespace opos::tqprtso {

namespace {

bool Narrow(int32_t pitch) { return pitch == 32 || pitch == 42 || pitch == 48; }
bool Wide(int32_t pitch) { return pitch == 30 || pitch == 40 || pitch == 45; }

// A line-characters value against the station's list: one in the list is its own pitch; with
// Version_Behavior 1002 and higher another takes the first larger entry as its pitch and keeps
// that entry (1002) or itself, at least 4 (1003 and higher).
int32_t CheckLineChars(int32_t version_behavior, const std::vector<uint32_t>& list, int32_t& value, int32_t& pitch) {
  if (value < 1) return kIllegal;
  if (std::find(list.begin(), list.end(), static_cast<uint32_t>(value)) != list.end()) {
    pitch = value;
    return kSuccess;
  }
  if (version_behavior <= 1001) return kIllegal;
  const auto it = std::lower_bound(list.begin(), list.end(), static_cast<uint32_t>(value));
  if (it == list.end()) return kIllegal;
  pitch = static_cast<int32_t>(*it);
  value = version_behavior == 1002 ? pitch : std::max(value, 4);
  return kSuccess;
}

// Whether the font with the pitch mode gives another pitch than `pitch`.
bool PitchDiffers(int32_t pitch, int32_t font, int32_t pitch_mode) {
  static constexpr int32_t kPitches[4][2] = {{30, 32}, {30, 32}, {45, 48}, {40, 42}};
  if (font < 0 || font > 3) return false;
  return kPitches[font][pitch_mode != 0 ? 1 : 0] != pitch;
}

}  // namespace

template <class Change>
int32_t CPOSPrinter::ConfigFrame(Station station, Change change) {
  if (const int32_t rc = CheckPowerFail(); rc != kSuccess) return rc;
  std::unique_lock config(config_mutex_, std::defer_lock);
  if (error_pending_ || !config.try_lock()) return kBusy;
  StationSettings& st = Settings(station);
  const StationSettings saved = st;
  const PrintMode saved_mode = print_mode_;
  const int32_t rc = change(st);
  if (rc != kSuccess) {
    // The printer was not told: the properties stay what it was told last.
    st = saved;
    print_mode_ = saved_mode;
  }
  return rc;
}

int32_t CPOSPrinter::SendModeOf(Station station, const StationSettings& st) {
  return SendStationMode(station == Station::Journal ? ptr::kJournal : ptr::kReceipt, st.Font, st.FontTypeCopy,
                         st.LetterQuality != 0, st.LineSpacing);
}

int32_t CPOSPrinter::SetLetterQuality(Station station, int32_t value) {
  const bool on = value != 0;
  StationSettings& st = Settings(station);
  // Letter quality cannot be switched on with font 1.
  if (!settings_.Caps(station).Present || settings_.PrinterKind != kThermal || (st.Font == 1 && on) ||
      on == (st.LetterQuality != 0))
    return kSuccess;
  return ConfigFrame(station, [&](StationSettings& s) {
    s.LetterQuality = on ? 1 : 0;
    return SendModeOf(station, s);
  });
}

int32_t CPOSPrinter::SetLineChars(Station station, int32_t value) {
  const StationCapabilities& caps = settings_.Caps(station);
  if (!caps.Present || caps.LineCharsValues.empty() || value < 1) return kIllegal;
  int32_t pitch = 0;
  if (CheckLineChars(settings_.VersionBehavior, caps.LineCharsValues, value, pitch) != kSuccess) return kIllegal;
  StationSettings& st = Settings(station);
  if (value == st.LineChars) return kSuccess;
  if (settings_.PrinterKind != kThermal || !PitchDiffers(pitch, st.Font, print_mode_.PitchMode)) {
    st.LineChars = value;
    return kSuccess;
  }
  const Station other = station == Station::Journal ? Station::Receipt : Station::Journal;
  StationSettings& y = Settings(other);
  const int32_t y_chars = y.LineChars;
  const int32_t rc = ConfigFrame(station, [&](StationSettings& s) {
    const int32_t vb = settings_.VersionBehavior;
    SelectFont(vb, FontBy::LineChars, pitch, s.Font, s.LineHeight, s.LineSpacing);
    if (station == Station::Receipt) s.SidewaysMaxLines = SidewaysMaxLinesFor(vb, s.LineSpacing);
    int32_t r = SendModeOf(station, s);
    if (r != kSuccess) return r;
    const int32_t old_mode = print_mode_.PitchMode;
    if (Wide(pitch)) {
      print_mode_.PitchMode = 0;
      print_mode_.PrintModeByte &= ~kPrintModeNarrowPitch;
    } else if (Narrow(pitch)) {
      print_mode_.PitchMode = 1;
      print_mode_.PrintModeByte |= kPrintModeNarrowPitch;
    }
    if (print_mode_.PitchMode != old_mode) {
      r = SendCommandParam(0, cmd::kPrintMode, CommandKind::Config, static_cast<uint8_t>(print_mode_.PrintModeByte));
      if (r != kSuccess) return r;
      if (settings_.Caps(other).Present) y.LineChars = FollowPitch(y, old_mode);
    }
    s.LineChars = value;
    return kSuccess;
  });
  if (rc != kSuccess) y.LineChars = y_chars;
  return rc;
}

int32_t CPOSPrinter::FollowPitch(const StationSettings& y, int32_t old_mode) const {
  const int32_t v = y.LineChars;
  if (settings_.VersionBehavior <= 1002) {
    switch (v) {
      case 30:
        return 32;
      case 32:
        return 30;
      case 40:
        return 42;
      case 42:
        return 40;
      case 45:
        return 48;
      case 48:
        return 45;
      default:
        return v;
    }
  }
  // From the narrow to the wide pitch the other station cannot keep more characters than its font
  // now gives; the other way it keeps what it has.
  if (old_mode == 1 && print_mode_.PitchMode == 0) {
    const int32_t most = y.Font == 2 ? 45 : y.Font == 3 ? 40 : 30;
    return std::min(v, most);
  }
  return v;
}

int32_t CPOSPrinter::SetSlpLineChars(int32_t value) {
  const StationCapabilities& caps = settings_.Slip;
  if (!caps.Present || caps.LineCharsValues.empty() || value < 1) return kIllegal;
  int32_t pitch = 0;
  if (CheckLineChars(settings_.VersionBehavior, caps.LineCharsValues, value, pitch) != kSuccess) return kIllegal;
  if (value != slip_.LineChars) {
    slip_.LineChars = value;
    slp_chars_surplus_ = std::max(pitch - value, 0);
  }
  return kSuccess;
}

int32_t CPOSPrinter::SetLineHeight(Station station, int32_t value) {
  if (!settings_.Caps(station).Present) return kSuccess;
  const int32_t dots = MapUnitsToDots(map_mode_, settings_.PrinterKind, true, value);
  if (settings_.PrinterKind != kThermal) return kSuccess;
  return ConfigFrame(station, [&](StationSettings& s) {
    const int32_t vb = settings_.VersionBehavior;
    const int32_t before = s.LineHeight;
    SelectFont(vb, FontBy::Height, dots, s.Font, s.LineHeight, s.LineSpacing);
    if (station == Station::Receipt) s.SidewaysMaxLines = SidewaysMaxLinesFor(vb, s.LineSpacing);
    if (s.LineHeight == before) return kSuccess;
    if (s.Font == 1) s.LetterQuality = 0;
    return SendModeOf(station, s);
  });
}

int32_t CPOSPrinter::SetLineSpacing(Station station, int32_t value) {
  if (!settings_.Caps(station).Present) return kSuccess;
  StationSettings& st = Settings(station);
  int32_t dots = MapUnitsToDots(map_mode_, settings_.PrinterKind, true, value);
  if (settings_.VersionBehavior <= 1001)
    dots = std::clamp(dots, 0, 6);
  else
    dots = std::clamp(dots, st.LineHeight, st.LineHeight + 6);
  if (settings_.PrinterKind != kThermal || dots == st.LineSpacing) return kSuccess;
  return ConfigFrame(station, [&](StationSettings& s) {
    const int32_t vb = settings_.VersionBehavior;
    s.LineSpacing = dots;
    SelectFont(vb, FontBy::Spacing, dots, s.Font, s.LineHeight, s.LineSpacing);
    if (station == Station::Receipt) s.SidewaysMaxLines = SidewaysMaxLinesFor(vb, s.LineSpacing);
    return SendModeOf(station, s);
  });
}

int32_t CPOSPrinter::SetCharacterSet(int32_t value) {
  const auto& list = settings_.CharacterSetValues;
  if (list.empty() || value < 101 || std::find(list.begin(), list.end(), static_cast<uint32_t>(value)) == list.end())
    return kIllegal;
  if (value == character_set_) return kSuccess;
  if (settings_.PrinterModel == kModelAsianThermal) {
    const int32_t rc = ConfigFrame(Station::Receipt, [&](StationSettings&) {
      const int32_t r = SendCommandParam(0, cmd::kCharacterSet, CommandKind::Config, AsianCodePageByte(value));
      // The printer numbers afresh after a character-set command.
      sequence_counter_ = 0;
      return r;
    });
    if (rc != kSuccess) return rc;
  }
  character_set_ = value;
  print_state_.dbcs_mode = value == settings_.AsianDotCodePage && (value == 932 || value == 936 || value == 949) &&
                           settings_.PrinterModel == kModelAsianDot;
  return kSuccess;
}

}  // namespace opos::tqprtso
