#include "framework/gen1/trace/statistics_writer.h"

#include <utility>

#include "platform/codepage/codepage.h"

namespace opos::gen1 {

namespace {

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

void StatisticsWriter::markup(std::string_view text) {
  for (char c : text) text_.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

void StatisticsWriter::content(std::string_view bytes) {
  const std::u16string wide = platform::codepage::to_utf16(bytes).text;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    switch (c) {
      case u'&':
        text_ += u"&amp;";
        continue;
      case u'<':
        text_ += u"&lt;";
        continue;
      case u'>':
        text_ += u"&gt;";
        continue;
      case u'"':
        text_ += u"&quot;";
        continue;
      case u'\'':
        text_ += u"&apos;";
        continue;
      default:
        break;
    }
    if (is_high_surrogate(c) && i + 1 < wide.size() && is_low_surrogate(wide[i + 1])) {
      text_.push_back(c);
      text_.push_back(wide[++i]);
      continue;
    }
    const bool allowed = (c >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r') && !is_high_surrogate(c) &&
                         !is_low_surrogate(c) && c != 0xFFFE && c != 0xFFFF;
    text_.push_back(allowed ? c : u'\uFFFD');
  }
}

void StatisticsWriter::equipment(std::string_view name, std::string_view value) {
  if (name == "DeviceCategory") {
    markup("\t\t<DeviceCategory UPOS=\"");
    content(value);
    markup("\"/>\r\n");
    return;
  }
  markup("\t\t<");
  content(name);
  markup(">");
  content(value);
  markup("</");
  content(name);
  markup(">\r\n");
}

platform::com::BStr StatisticsWriter::take() { return std::exchange(text_, {}); }

}  // namespace opos::gen1
