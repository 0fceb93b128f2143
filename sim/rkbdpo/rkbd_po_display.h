// The keyboard's display as the remote-keyboard Port Object simulator received it: the display
// packets of one connection (WritePort on slot 5 or 6) applied in order, so that a test reads
// what the display shows from what crossed the Port Object.
//
//   const sim::RKbdDisplay d = sim::ReadDisplay(po.Calls(), opos::rkbdpo::kKindLineDisplayOperator);
//   EXPECT_EQ(d.Text(0), "Hello               ");
//
// A packet: 0x02, its length, 0x05, 0x00, the command (5 text, 8 attributes), the parameter (the
// row counted from 1, or 4 for the descriptors; in the high four bits on the operator display,
// slot 6), the payload, 0x00. A packet that is not of that form counts as malformed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/rkbdpo/rkbd_po.h"

namespace sim {

struct RKbdDisplay {
  std::map<int32_t, std::string> text, attributes;  // by row, counted from 0
  std::string descriptors_on, descriptors_blink;
  std::vector<std::string> packets;  // every packet of the slot, in order
  int text_packets = 0, attribute_packets = 0, descriptor_packets = 0, malformed = 0;

  // The row's text or attributes as last sent; empty when none came.
  std::string Text(int32_t row) const;
  std::string Attributes(int32_t row) const;
};

RKbdDisplay ReadDisplay(const std::vector<RKbdPOCall>& calls, int32_t slot);

}  // namespace sim
