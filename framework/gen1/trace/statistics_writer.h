// The text of a UnifiedPOS statistics document, shared by the statistics of both framework
// generations: the document's own markup goes in as it is, and every name and value that a
// device, its table or the registry supplies goes in converted from the ANSI code page with the
// XML special characters escaped (& < > " ' as entities) and every control character that XML
// cannot carry at all replaced by U+FFFD. So no statistic can change the document's structure,
// and clean input gives exactly the text the tools expect.
#pragma once

#include <string_view>

#include "platform/com/variant.h"

namespace opos::gen1 {

class StatisticsWriter {
 public:
  // Markup of the document itself (ASCII).
  void markup(std::string_view text);
  // A name or value in the ANSI code page.
  void content(std::string_view bytes);
  // One line of the Equipment element: "\t\t<name>value</name>", or for DeviceCategory
  // "\t\t<DeviceCategory UPOS="value"/>", with CR LF.
  void equipment(std::string_view name, std::string_view value);
  // The document so far, handed over; the writer starts empty again.
  platform::com::BStr take();

 private:
  platform::com::BStr text_;
};

}  // namespace opos::gen1
