// The single-cable Scanner's label rules, apart from any device: decoding a label line as the
// Port Object hands it over (a label-type letter, then the label) into ScanDataLabel and
// ScanDataType, and the two scanner command lines of DirectIO 1 (two-label reading).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace opos::tqcadnoso {

// What DecodeData makes of a label line.
struct DecodedLabel {
  int32_t ScanDataType = 0;
  std::string ScanDataLabel;
};
// The label-type letter and the label after it, with the UPC-E check digit added.
DecodedLabel DecodeLabel(std::string_view line);
// The check digit of a UPC-E label of exactly six digits; -1 for anything else.
int32_t UpcECheckDigit(std::string_view label);

// DirectIO 1: the two scanner command lines of two-label reading.
struct PairProgramming {
  std::string Command;  // 0 ^ p <pair letter> d CR
  std::string Data;     // 0 ^ ` <U fields> d b <D fields> d CR
};
// The pair command from the text's prefix ("T1313," A, "T138," B, "T813," C, "T88," D, else A),
// and the prefix taken off the text.
std::string BuildPairCommand(std::string& text);
// The pair data of a text of the form U,n,...,D,n,...; none when the text breaks a rule.
std::optional<std::string> BuildPairData(std::string_view text);

}  // namespace opos::tqcadnoso
