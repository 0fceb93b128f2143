// The printer's configuration as the device key gives it: the device values and the model (read
// by OpenService), the capabilities of the printer and of its three stations (from the device key
// and its "Journal", "Receipt" and "Slip" subkeys, also by OpenService), and the station settings
// that the first enabling reads (line characters, height, spacing, width, sideways limits, font).
//
// Value types as CRegUty reads them: text (an empty text counts as missing), number (missing 0),
// number or -1 (missing -1), flag (true for text beginning with "T" or "t"; missing false) and
// flag with default true. Every reader keeps going on a missing key or value; only a station's
// Line_Chars that its Line_Chars_List does not hold stops that station's reading (111).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/reg_uty.h"

namespace opos::tqprtso {

// PrinterModel, by the Model text.
inline constexpr int32_t kModelThermal = 0;  // "Thermal", "JapaneseThermal", anything else
inline constexpr int32_t kModelAsianThermal = 1;
inline constexpr int32_t kModelVrxDot = 16;
inline constexpr int32_t kModelAsianDot = 17;
inline constexpr int32_t kModelJapaneseDot = 18;
inline constexpr int32_t kModelHangulDot = 19;

// Bits of PrintModeByte (the data byte of the print-mode command).
inline constexpr int32_t kPrintModeUpsideDown = 0x01;   // the journal printed rotated by 180 degrees
inline constexpr int32_t kPrintModeNarrowPitch = 0x02;  // PitchMode: 32, 42 and 48 characters a line
inline constexpr int32_t kPrintModeAltAnkFont = 0x04;

enum class Station { Journal, Receipt, Slip };

// "Journal", "Receipt" or "Slip".
std::string_view SubkeyName(Station station);

struct Model {
  int32_t PrinterKind = 0;  // kThermal or kDotImpact
  int32_t PrinterModel = kModelThermal;
};
// The Model text compared, letter case ignored, with each model name over the name's length;
// the first match decides, no match (or no text) is the thermal printer.
Model ModelFromText(std::string_view text);

// One station's capabilities and list texts. A value that a station does not have stays 0.
struct StationCapabilities {
  bool Present = false;
  bool TwoColor = false, BarCode = false, Bitmap = false, Bold = false, Dhigh = false, Dwide = false,
       DwideDhigh = false, Italic = false, EmptySensor = false, NearEndSensor = false, Underline = false;
  bool Rotate180 = false, Left90 = false, Right90 = false;  // receipt and slip
  bool Papercut = false, Stamp = false;                     // receipt
  bool Fullslip = false;                                    // slip
  std::string LineCharsList;                                // Line_Chars_List
  std::vector<uint32_t> LineCharsValues;                    // parsed from it, ascending
  std::string BarCodeRotationList;                          // RotateList_BarCode
};

struct PrinterSettings {
  // --- Device values.
  std::string PortName = "COM3";
  std::string PortSettings = "19200,N,8,1";
  int32_t CommandTimeout = 12000;  // ms
  int32_t PrinterKind = 0;
  int32_t PrinterModel = kModelThermal;
  bool JournalInvert = false, WrapRound = false, AltAnkFont = false;
  int32_t DefaultStamp = 1;
  bool BitmapShift = false, FontTypeSequence = false, ResultExpand = false;
  int32_t VersionBehavior = 1001;
  std::string FontName;  // kept from an earlier OpenService when the new one is too long
  bool TraceEnable = true, TraceSeparate = false, TraceTick = false;

  // --- Common capabilities.
  bool CapConcurrentJrnRec = false, CapConcurrentJrnSlp = false, CapConcurrentRecSlp = false;
  bool CapCoverSensor = false;
  std::string CharacterSetList = "998";
  std::vector<uint32_t> CharacterSetValues;
  int32_t DefaultCharacterSet = 998;
  int32_t AsianDotCodePage = 0;  // the ANSI code page the AsianDot model adds, or 0

  // --- Stations.
  StationCapabilities Journal, Receipt, Slip;
  int32_t SlipMaxLineChars = 0;  // the largest slip line length when the slip has two or more

  // --- Derived from the model.
  int32_t CapCharacterSet = 998;
  std::string FontTypefaceList;
  int32_t TypefaceCount = 0;

  StationCapabilities& Caps(Station s) {
    return s == Station::Journal ? Journal : s == Station::Receipt ? Receipt : Slip;
  }
  const StationCapabilities& Caps(Station s) const {
    return s == Station::Journal ? Journal : s == Station::Receipt ? Receipt : Slip;
  }
};

// The print-mode state that the settings feed: PrintModeByte and PitchMode (0: 30, 40 and 45
// characters a line; 1: 32, 42 and 48).
struct PrintMode {
  int32_t PrintModeByte = 0;
  int32_t PitchMode = 0;
};

// The device values, read from the opened device key in their order.
void ReadDeviceValues(const platform::registry::CRegUty& key, PrinterSettings& s, PrintMode& mode);
// CharacterSetList, the character sets, the sensors and the concurrency flags, from the device
// key opened again (every value counts as missing when it cannot be). `ansi_code_page` is the
// system's. 0.
int32_t ReadCommonCapabilities(std::string_view device_key, uint32_t ansi_code_page, PrinterSettings& s);
// One station's capabilities and lists from its subkey; a missing subkey leaves the station
// without any. 0.
int32_t ReadStationCapabilities(std::string_view device_key, Station station, PrinterSettings& s);
// CapCharacterSet, FontTypefaceList and the number of typefaces, by the model.
void DeriveFromModel(uint32_t ansi_code_page, PrinterSettings& s);

// One station's settings as the properties hold them, in dots.
struct StationSettings {
  int32_t LineChars = 0, LineHeight = 0, LineSpacing = 0, LineWidth = 0, LetterQuality = 0;
  int32_t LinesToPaperCut = 0;                         // receipt
  int32_t LinesNearEndToEnd = 0, MaxLines = 0;         // slip
  int32_t SidewaysMaxLines = 0, SidewaysMaxChars = 0;  // receipt and slip
  int32_t Font = 0;                                    // journal and receipt: the thermal font 0..3
  int32_t FontType = 0, FontTypeCopy = 0;              // journal and receipt: Font_Type and its working copy
};

// The station's settings from its subkey (the first enabling): 0, or 111 when Line_Chars is not
// 0 and its decimal text occurs nowhere in the station's list text; the station then keeps that
// Line_Chars value and the rest as it was. The occurrence is a plain substring test ("3" passes
// with a list of "30,40"), as stored keys may rely on it. `slip_surplus` is the slip's
// SlpCharsSurplus, written by the slip's reading only.
int32_t ReadStationSettings(std::string_view device_key, Station station, const PrinterSettings& s,
                            StationSettings& out, PrintMode& mode, int32_t& slip_surplus);

}  // namespace opos::tqprtso
