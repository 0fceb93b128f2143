#include "framework/gen1/trace/statistics_xml.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/gen1/trace/statistics_writer.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry.h"

namespace opos::gen1 {

namespace reg = platform::registry;
using platform::com::BStr;

namespace {

// Internal linkage: each library that links the framework has its own.
std::mutex g_statistics_lock;

constexpr std::string_view kRootStart =
    "<?xml version='1.0' ?>"
    "<UPOSStat version=\"1.10.0\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns=\"http://www.nrf-arts.org/UnifiedPOS/namespace/\" "
    "xsi:schemaLocation=\"http://www.nrf-arts.org/UnifiedPOS/namespace/ UPOSStat.xsd\">\r\n";

using Pair = std::pair<std::string_view, std::string_view>;

// The inputs are C texts: nothing after a zero byte counts.
std::string_view c_text(std::string_view text) { return text.substr(0, text.find('\0')); }

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t comma = text.find(',');
    parts.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return parts;
    text.remove_prefix(comma + 1);
  }
}

std::vector<Pair> parse_pairs(std::string_view list) {
  const std::vector<std::string_view> items = split(list);
  std::vector<Pair> pairs;
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) pairs.emplace_back(items[i], items[i + 1]);
  return pairs;
}

const Pair* find(const std::vector<Pair>& pairs, std::string_view name) {
  for (const Pair& p : pairs) {
    if (p.first == name) return &p;
  }
  return nullptr;
}

// The gen-1 document: the shared writer, plus the copy of every value under the Stat key.
class Document : public StatisticsWriter {
 public:
  explicit Document(const reg::Key* stat) : stat_(stat) {}

  void remember(std::string_view name, std::string_view value) {
    // The copy is a convenience of the device key; the document does not depend on it.
    if (stat_ != nullptr) (void)stat_->set_string(name, value);
  }

  // One Parameter or ManufacturerSpecific block.
  void block(std::string_view element, const std::vector<Pair>& pairs) {
    markup("\t\t<");
    markup(element);
    markup(">\r\n");
    for (const Pair& p : pairs) {
      markup("\t\t\t<Name>");
      content(p.first);
      markup("</Name>\r\n\t\t\t<Value>");
      content(p.second);
      markup("</Value>\r\n");
      remember(p.first, p.second);
    }
    markup("\t\t</");
    markup(element);
    markup(">\r\n");
  }

 private:
  const reg::Key* stat_;
};

std::string date_retrieved() {
  const platform::clock::LocalTime t = platform::clock::clock().local_time();
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", t.month, t.day, t.year % 100, t.hour, t.minute,
                t.second);
  return text;
}

void statistics(Document& doc, std::string_view request, std::string_view unified_list,
                std::string_view manufacturer_list) {
  const std::vector<Pair> unified = parse_pairs(unified_list);
  const std::vector<Pair> manufacturer = parse_pairs(manufacturer_list);
  if (request.empty()) {
    if (!unified_list.empty()) doc.block("Parameter", unified);
    if (!manufacturer_list.empty()) doc.block("ManufacturerSpecific", manufacturer);
    return;
  }
  if (request == "U_") return doc.block("Parameter", unified);
  if (request == "M_") return doc.block("ManufacturerSpecific", manufacturer);

  std::vector<std::string_view> names = split(request);
  if (request.back() == ',') names.pop_back();  // a comma at the end adds nothing
  for (std::string_view name : names) {
    if (const Pair* p = find(unified, name)) {
      doc.block("Parameter", {*p});
    } else if (const Pair* m = find(manufacturer, name)) {
      doc.block("ManufacturerSpecific", {*m});
    } else {
      doc.block("Parameter", {});  // unknown: an empty block
    }
  }
}

void equipment_section(Document& doc, std::string_view equipment) {
  const std::vector<std::string_view> fields = split(equipment);
  doc.markup("\t<Equipment>\r\n");
  for (std::size_t i = 0; i < std::size(kEquipmentFields) && i < fields.size(); ++i) {
    const std::string_view name = kEquipmentFields[i];
    const std::string_view value = fields[i];
    if (value == "N/A") continue;
    doc.equipment(name, value);
    doc.remember(name, value);
  }
  doc.markup("\t</Equipment>\r\n");
}

}  // namespace

BStr BuildStatisticsXml(std::string_view request, std::string_view unifiedPosPairs, std::string_view manufacturerPairs,
                        std::string_view equipment, std::string_view deviceKey) {
  std::lock_guard lock(g_statistics_lock);

  // Without the Stat key the document is still built; only the copy is lost.
  reg::Opened stat = reg::local_machine().create(std::string(c_text(deviceKey)) + "\\Stat", reg::kKeyWrite);
  const reg::Key* stat_key = stat ? &stat.key : nullptr;
  if (stat_key != nullptr) (void)stat_key->set_string("_DateRetrieved", date_retrieved());

  Document doc(stat_key);
  doc.markup(kRootStart);
  doc.markup("\t<Event>\r\n");
  statistics(doc, c_text(request), c_text(unifiedPosPairs), c_text(manufacturerPairs));
  doc.markup("\t</Event>\r\n");
  equipment_section(doc, c_text(equipment));
  doc.markup("</UPOSStat>\r\n");
  return doc.take();
}

}  // namespace opos::gen1
