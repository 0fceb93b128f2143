#include "so/TqVFDSO/vfd_protocol.h"

#include <cctype>
#include <vector>

namespace opos::tqvfdso {

namespace {

char Byte(unsigned v) { return static_cast<char>(static_cast<uint8_t>(v)); }

// As atoi: blanks, a sign, then the digits up to the first other character. The text is at most
// seven characters, so the value always fits.
int32_t DecimalPrefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int32_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
  return negative ? -v : v;
}

}  // namespace

uint8_t Checksum(std::string_view bytes) {
  unsigned sum = 0;
  for (char c : bytes) sum += static_cast<uint8_t>(c);
  return static_cast<uint8_t>(0x100u - (sum & 0xFFu));
}

void FinishPacket(std::string& packet, uint8_t sequence) {
  if (packet.size() < 6) return;
  packet[1] = Byte(static_cast<unsigned>(packet.size()));
  packet[3] = static_cast<char>(sequence);
  packet.back() = static_cast<char>(Checksum(std::string_view(packet).substr(0, packet.size() - 1)));
}

std::string ControlPacket(uint8_t command) {
  return {'\x02', '\x06', static_cast<char>(kUnitControl), '\x00', static_cast<char>(command), '\x00'};
}

std::string AnsweringModePacket(bool on) {
  return {'\x02',
          '\x07',
          static_cast<char>(kUnitDisplay),
          '\x00',
          static_cast<char>(kCmdAnsweringMode),
          on ? '\x01' : '\x00',
          '\x00'};
}

uint8_t PacketSequence::Next() {
  const uint8_t n = next_;
  next_ = next_ == 255 ? 1 : static_cast<uint8_t>(next_ + 1);
  return n;
}

std::optional<std::string> VfdReply::Text() const {
  if (!answered) return std::nullopt;
  const std::size_t length = static_cast<uint8_t>(bytes[1]);
  if (length <= 6) return std::nullopt;
  std::string text = bytes.substr(5, length - 6);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  return text;
}

VfdReply ParseReply(std::string_view got, uint8_t sequence) {
  VfdReply r;
  r.bytes = std::string(got.substr(0, kReplySize));
  if (r.bytes.size() < 5) return r;
  r.status = static_cast<uint8_t>(r.bytes[4]);
  const std::size_t length = static_cast<uint8_t>(r.bytes[1]);
  // A length beyond what arrived would take its text from bytes this read never got.
  r.answered = static_cast<uint8_t>(r.bytes[3]) == sequence && length <= r.bytes.size();
  return r;
}

GlyphPattern PackGlyph(std::string_view rows) {
  unsigned r[kGlyphRows] = {};
  for (std::size_t i = 0; i < kGlyphRows && i < rows.size(); ++i) r[i] = static_cast<uint8_t>(rows[i]) & 0x1Fu;
  const auto b = [](unsigned v) { return static_cast<uint8_t>(v & 0xFFu); };
  return {0,
          b(r[0] >> 3),
          b((r[0] << 5) | r[1]),
          b((r[2] << 3) | (r[3] >> 2)),
          b((r[3] << 6) | (r[4] << 1) | (r[5] >> 4)),
          b((r[5] << 4) | (r[6] >> 1)),
          b((r[6] << 7) | (r[7] << 2) | (r[8] >> 3)),
          b(r[8] << 5)};
}

std::string GlyphPacket(uint8_t code, const GlyphPattern& pattern) {
  std::string p = {
      '\x02', '\x10', static_cast<char>(kUnitControl), '\x00', static_cast<char>(kCmdDownload), static_cast<char>(code),
      '\x01'};
  for (uint8_t v : pattern) p += static_cast<char>(v);
  p += '\x00';
  return p;
}

std::optional<DownloadList> ParseDownloadList(std::string_view text) {
  std::vector<int32_t> numbers;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ' ' && text[i] != ',') continue;
    const std::string_view number = text.substr(start, i - start);
    if (number.size() > kMaxDownloadNumberLength) return std::nullopt;
    numbers.push_back(DecimalPrefix(number));
    start = i + 1;
  }
  if (numbers.size() < 2) return std::nullopt;
  const int32_t first = numbers[0];
  const int32_t count = numbers[1] & 0x0F;
  if (first < 0 || first > 255 || count < 1 || count > kMaxDownloadCount || first + count > 256) return std::nullopt;
  const std::size_t bytes = 8 * static_cast<std::size_t>(count);
  if (numbers.size() - 2 < bytes) return std::nullopt;
  DownloadList list;
  list.first = static_cast<uint8_t>(first);
  list.count = static_cast<uint8_t>(count);
  for (std::size_t i = 0; i < bytes; ++i) list.patterns += Byte(static_cast<unsigned>(numbers[2 + i]));
  return list;
}

std::string DownloadPacket(const DownloadList& list) {
  std::string p = {'\x02',
                   Byte(8u * list.count + 8u),
                   static_cast<char>(kUnitControl),
                   '\x00',
                   static_cast<char>(kCmdDownload),
                   static_cast<char>(list.first),
                   static_cast<char>(list.count)};
  p += list.patterns;
  p += '\x00';
  return p;
}

}  // namespace opos::tqvfdso
