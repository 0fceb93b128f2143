#include "sim/rkbdpo/rkbd_po_display.h"

#include "opos/rkbd_port_object.h"

namespace sim {

namespace {

constexpr uint8_t kText = 5;
constexpr uint8_t kAttributes = 8;
constexpr int32_t kDescriptors = 4;

std::string Find(const std::map<int32_t, std::string>& rows, int32_t row) {
  auto it = rows.find(row);
  return it == rows.end() ? std::string() : it->second;
}

}  // namespace

std::string RKbdDisplay::Text(int32_t row) const { return Find(text, row); }
std::string RKbdDisplay::Attributes(int32_t row) const { return Find(attributes, row); }

RKbdDisplay ReadDisplay(const std::vector<RKbdPOCall>& calls, int32_t slot) {
  RKbdDisplay d;
  const bool shifted = slot == opos::rkbdpo::kKindLineDisplayOperator;
  for (const RKbdPOCall& c : calls) {
    if (c.name != "WritePort" || c.numbers.empty() || c.numbers[0] != slot) continue;
    const std::string& p = c.bytes;
    d.packets.push_back(p);
    if (p.size() < 8 || p[0] != '\x02' || static_cast<uint8_t>(p[1]) != p.size() || p[2] != '\x05' || p[3] != 0 ||
        p.back() != 0) {
      ++d.malformed;
      continue;
    }
    const auto command = static_cast<uint8_t>(p[4]);
    const int32_t parameter = shifted ? static_cast<uint8_t>(p[5]) >> 4 : static_cast<uint8_t>(p[5]);
    const std::string payload = p.substr(6, p.size() - 7);
    if (parameter == kDescriptors) {
      ++d.descriptor_packets;
      (command == kText ? d.descriptors_on : d.descriptors_blink) = payload;
    } else if (command == kText && parameter >= 1) {
      ++d.text_packets;
      d.text[parameter - 1] = payload;
    } else if (command == kAttributes && parameter >= 1) {
      ++d.attribute_packets;
      d.attributes[parameter - 1] = payload;
    } else {
      ++d.malformed;
    }
  }
  return d;
}

}  // namespace sim
