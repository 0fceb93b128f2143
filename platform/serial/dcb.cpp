// The settings text of the system's device-control-block builder.
#include <string>
#include <vector>

#include "platform/serial/serial.h"
#include "platform/serial/serial_backend.h"

namespace platform::serial {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The mode command's two-digit abbreviations of the common rates.
uint32_t expand_baud(uint32_t value) {
  switch (value) {
    case 11:
      return 110;
    case 15:
      return 150;
    case 30:
      return 300;
    case 60:
      return 600;
    case 12:
      return 1200;
    case 24:
      return 2400;
    case 48:
      return 4800;
    case 96:
      return 9600;
    case 19:
      return 19200;
    default:
      return value;
  }
}

bool parse_number(std::string_view s, uint32_t& out) {
  if (s.empty() || s.size() > 9) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  out = v;
  return true;
}

}  // namespace

uint32_t build_comm_dcb(std::string_view text, Dcb& dcb) {
  std::string_view s = trim(text);
  // An optional device prefix, as the mode command takes it: "COM1:".
  if (s.size() > 3 && lower(s[0]) == 'c' && lower(s[1]) == 'o' && lower(s[2]) == 'm') {
    const std::size_t colon = s.find(':');
    if (colon == std::string_view::npos) return kErrorInvalidParameter;
    uint32_t n = 0;
    if (!parse_number(s.substr(3, colon - 3), n) || n == 0) return kErrorInvalidParameter;
    s = trim(s.substr(colon + 1));
  }
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t comma = s.find(',');
    fields.push_back(trim(s.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    s = s.substr(comma + 1);
  }
  if (fields.size() > 5) return kErrorInvalidParameter;

  Dcb out = dcb;
  uint32_t baud = 0;
  if (!parse_number(fields[0], baud) || baud == 0) return kErrorInvalidParameter;
  out.BaudRate = expand_baud(baud);
  out.set_flag(kDcbBinary, true);

  if (fields.size() > 1 && !fields[1].empty()) {
    if (fields[1].size() != 1) return kErrorInvalidParameter;
    switch (lower(fields[1][0])) {
      case 'n':
        out.Parity = kNoParity;
        break;
      case 'o':
        out.Parity = kOddParity;
        break;
      case 'e':
        out.Parity = kEvenParity;
        break;
      case 'm':
        out.Parity = kMarkParity;
        break;
      case 's':
        out.Parity = kSpaceParity;
        break;
      default:
        return kErrorInvalidParameter;
    }
    out.set_flag(kDcbParity, out.Parity != kNoParity);
  }
  if (fields.size() > 2 && !fields[2].empty()) {
    if (fields[2].size() != 1 || fields[2][0] < '5' || fields[2][0] > '8') return kErrorInvalidParameter;
    out.ByteSize = static_cast<uint8_t>(fields[2][0] - '0');
  }
  const bool stop_given = fields.size() > 3 && !fields[3].empty();
  if (stop_given) {
    if (fields[3] == "1")
      out.StopBits = kOneStopBit;
    else if (fields[3] == "1.5")
      out.StopBits = kOne5StopBits;
    else if (fields[3] == "2")
      out.StopBits = kTwoStopBits;
    else
      return kErrorInvalidParameter;
  } else if (out.BaudRate == 110) {
    out.StopBits = kTwoStopBits;
  }
  char flow = 0;
  if (fields.size() > 4 && !fields[4].empty()) {
    if (fields[4].size() != 1) return kErrorInvalidParameter;
    flow = lower(fields[4][0]);
    if (flow != 'x' && flow != 'p') return kErrorInvalidParameter;
  }
  // Flow control is always set: off unless the text asks for XON/XOFF or hardware handshaking.
  out.set_flag(kDcbOutX, flow == 'x');
  out.set_flag(kDcbInX, flow == 'x');
  out.set_flag(kDcbOutxCtsFlow, flow == 'p');
  out.set_flag(kDcbOutxDsrFlow, flow == 'p');
  out.set_dtr_control(flow == 'p' ? kDtrControlHandshake : kDtrControlEnable);
  out.set_rts_control(flow == 'p' ? kRtsControlHandshake : kRtsControlEnable);
  dcb = out;
  return kErrorSuccess;
}

namespace detail {

Dcb default_dcb() {
  Dcb d;
  d.BaudRate = 9600;
  d.set_flag(kDcbBinary, true);
  d.set_dtr_control(kDtrControlEnable);
  d.set_rts_control(kRtsControlEnable);
  d.ByteSize = 8;
  d.Parity = kNoParity;
  d.StopBits = kOneStopBit;
  d.XonChar = 0x11;
  d.XoffChar = 0x13;
  d.XonLim = static_cast<uint16_t>(kDefaultInputQueue / 2);
  d.XoffLim = static_cast<uint16_t>(kDefaultInputQueue / 8);
  return d;
}

uint32_t validate_dcb(const Dcb& d) {
  if (d.BaudRate == 0) return kErrorInvalidParameter;
  if (d.ByteSize < 5 || d.ByteSize > 8) return kErrorInvalidParameter;
  if (d.Parity > kSpaceParity || d.StopBits > kTwoStopBits) return kErrorInvalidParameter;
  // One and a half stop bits go with 5 data bits only; two stop bits never do.
  if (d.StopBits == kOne5StopBits && d.ByteSize != 5) return kErrorInvalidParameter;
  if (d.StopBits == kTwoStopBits && d.ByteSize == 5) return kErrorInvalidParameter;
  if (d.dtr_control() > kDtrControlHandshake) return kErrorInvalidParameter;
  if ((d.flag(kDcbOutX) || d.flag(kDcbInX)) && d.XonChar == d.XoffChar) return kErrorInvalidParameter;
  return kErrorSuccess;
}

std::chrono::nanoseconds character_time(const Dcb& d) {
  // Start bit, data bits, parity bit, stop bits, in half bits so that 1.5 stop bits count.
  uint64_t half_bits = 2 + 2ull * d.ByteSize + (d.Parity != kNoParity ? 2 : 0);
  half_bits += d.StopBits == kOneStopBit ? 2 : d.StopBits == kOne5StopBits ? 3 : 4;
  const uint64_t baud = d.BaudRate ? d.BaudRate : 9600;
  return std::chrono::nanoseconds(half_bits * 500'000'000ull / baud);
}

}  // namespace detail

}  // namespace platform::serial
