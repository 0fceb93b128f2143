#include "tools/testers/common/texts.h"

#include "platform/codepage/codepage.h"

namespace opos::testers {

namespace cp = platform::codepage;

std::string Text(const co::BStr& text) { return cp::utf16_to_utf8(text); }
co::BStr Wide(std::string_view utf8) { return cp::utf8_to_utf16(utf8); }
co::BStr AnsiText(std::string_view bytes) { return cp::to_utf16(bytes, cp::kCpAcp).text; }
std::string AnsiBytes(const co::BStr& text) { return cp::from_utf16(text, cp::kCpAcp).bytes; }

}  // namespace opos::testers
