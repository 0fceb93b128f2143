// What the testers show: Control Object texts (UTF-16) as the forms' UTF-8 and back, booleans as
// "True" and "False", characters by their code in the system's ANSI code page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "co/control_object.h"

namespace opos::testers {

std::string Text(const co::BStr& text);
co::BStr Wide(std::string_view utf8);
inline std::string YesNo(bool value) { return value ? "True" : "False"; }
// The characters with these codes of the ANSI code page, as the Control Object takes text.
co::BStr AnsiText(std::string_view bytes);
// The codes of `text` in the ANSI code page (a character without one as '?').
std::string AnsiBytes(const co::BStr& text);

}  // namespace opos::testers
