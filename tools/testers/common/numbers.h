// How the testers read numbers from typed text.
//
// Leading-number rule: the text becomes the number it begins with (leading blanks skipped; a sign,
// digits, a decimal point with digits, an exponent), 0 when it begins with none. Whole-number
// rule: the whole text, blanks around it aside, must be such a number; anything else is no
// number. Either way the number is rounded to the nearest whole number, a half going to the even
// neighbour (2.5 gives 2, 3.5 gives 4), and held in 16 or 32 bits; a number beyond the width is
// no number either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace opos::testers {

enum class Bits { k16, k32 };

struct Number {
  enum class Kind {
    kNumber,    // `value` holds it
    kNone,      // the whole-number rule found no number
    kTooLarge,  // a number, beyond the width
  };
  Kind kind = Kind::kNone;
  int32_t value = 0;
  bool ok() const { return kind == Kind::kNumber; }
};

Number LeadingNumber(std::string_view text, Bits bits = Bits::k32);
Number WholeNumber(std::string_view text, Bits bits = Bits::k32);

// The standard conversion of a number to text: a blank before a value that is not negative.
std::string SignedText(int32_t value);

}  // namespace opos::testers
