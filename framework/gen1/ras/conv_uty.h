// CConvUty: the device's BinaryConversion between raw bytes and the strings of the dispatch
// interface. Mode 0 passes each byte as one character, mode 1 (nibble) writes a byte as two
// characters 0x30 + high nibble and 0x30 + low nibble ("0123456789:;<=>?"), mode 2 (decimal) as
// the three digits of its value, 000 to 255.
//
// Every operation takes a mode; -1 means the object's own `mode`, which the device object keeps
// equal to its BinaryConversion property. Any other value outside 0 to 2 converts as mode 0.
//
// A result with no bytes (or no characters) is the "nothing converted" answer: the callers treat
// an empty result as a missing string. Zero bytes are data like any other and are kept in every
// mode, so binary data survives the trip to a string and back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/variant.h"

namespace opos::gen1 {

class CConvUty {
 public:
  static constexpr int32_t kNone = 0;
  static constexpr int32_t kNibble = 1;
  static constexpr int32_t kDecimal = 2;
  static constexpr int32_t kDefault = -1;

  CConvUty() = default;
  virtual ~CConvUty() = default;

  // Single-byte text to bytes. Nibble: the leading run of "0123456789:;<=>?" in pairs, an odd
  // last character ignored. Decimal: the leading run of digits and blanks (a blank counts as 0)
  // in groups of three, each giving 100 a + 10 b + c kept to 8 bits; a last short group is
  // ignored. None: the text's bytes.
  std::string StringToBytes(std::string_view text, int32_t mode = kDefault) const;
  // Bytes to single-byte text: 2 (nibble), 3 (decimal) or 1 (none) characters per byte.
  std::string BytesToString(std::string_view bytes, int32_t mode = kDefault) const;
  // A wide string to bytes by the rule for strings handed to a device object (a unit up to 0xFF
  // is the byte of that value, any other character its bytes in the ANSI code page, one '?' when
  // it has none), then StringToBytes unless the mode is none. A missing string gives nothing.
  std::string BstrToBytes(const platform::com::BStr* text, int32_t mode = kDefault) const;
  // BytesToString, then to a wide string through the ANSI code page.
  platform::com::BStr BytesToBstr(std::string_view bytes, int32_t mode = kDefault) const;

  // The device's BinaryConversion; 0 after construction.
  int32_t mode = kNone;

 private:
  int32_t Resolve(int32_t requested) const;
};

}  // namespace opos::gen1
