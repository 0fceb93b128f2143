// The single-cable line protocol as the engine reads it, and the route of a line from the
// receive buffer to the connections:
//
//  1. The I/O thread reads at most 124 bytes a line event and hands them to Receive, which
//     appends them to the receive buffer; SplitLines cuts the buffer at each CR, wherever the
//     reads cut the lines, and keeps what follows the last CR for the next read.
//  2. Acknowledgements of the lines in hand are noted first: a command that waits for one holds
//     the slot lock, and routing the lines before it would wait for that lock.
//  3. HandleLine takes each other line in order: a remote reply is stored (and the lines after it
//     in the same read go on as usual); any other line is classified by its first bytes
//     (ClassifyLine) and the identification line also asks for a device reset.
//  4. Dispatch copies the message into the queue of every connection of its slot that is in use
//     and enabled (while a reset is asked for, enabled or not) and sets the connection's queue
//     event; a two-label line becomes two messages. The connection's delivery thread takes it
//     from there.
//
// Lines that cannot be routed whole are dropped: a line of more than 255 bytes (a message's length
// is one byte) and a line that grows to the size of the receive buffer without a CR, after which
// the engine resynchronises at the next CR.
#include <algorithm>
#include <cctype>
#include <new>

#include "po/TqCadnoPO/cadno_comm.h"

namespace opos::tqcadnopo {

namespace {

constexpr std::string_view kIdentificationPrefix = "[K8317E5-";
constexpr std::size_t kIdentificationMax = 14;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// The label type of a line beginning with a label letter, and the line as it is routed; nullopt
// when the first byte is no label letter.
std::optional<LabelPart> LabelOf(std::string_view line) {
  const std::size_t n = line.size();
  LabelPart p{0, std::string(line)};
  switch (line[0]) {
    case 'A':
      p.label_type = 101;
      break;
    case 'C':
      // The table-top scanner's two labels in one: rewritten as the two F labels they are.
      if (n == 27) {
        p.label_type = 901;
        p.bytes = "F" + std::string(line.substr(1, 13)) + "F" + std::string(line.substr(14, 13));
      } else if (n == 17) {
        p.label_type = 904;
        p.bytes = "FF" + std::string(line.substr(1, 8)) + "FF" + std::string(line.substr(9, 8));
      }
      // Other lengths (22 bytes among them) carry no label type, so nothing splits them.
      break;
    case 'D':
      p.label_type = 113;
      break;
    case 'E':
      p.label_type = 102;
      break;
    case 'F':
      if (line[1] == 'F') {  // EAN-8, maybe followed by a second label from byte 10
        if (n <= 10)
          p.label_type = 103;
        else if (n >= 12 && line[10] == 'F')
          p.label_type = line[11] == 'F' ? 904 : 903;
      } else {  // EAN-13, maybe followed by a second label from byte 14
        if (n <= 14)
          p.label_type = 104;
        else if (n >= 16 && line[14] == 'F')
          p.label_type = line[15] == 'F' ? 902 : 901;
      }
      // A longer line whose second label does not begin where it should carries type 0.
      break;
    case 'L':
    case 'M':
      p.label_type = 108;
      break;
    case 'N':
    case 'S':
      p.label_type = 107;
      break;
    case 'P':
    case 'T':
      p.label_type = 106;
      break;
    case 'Q':
      p.label_type = 110;
      break;
    case 'R':
      p.label_type = 131;
      break;
    case 'r':
      p.label_type = 905;
      break;
    default:
      return std::nullopt;
  }
  return p;
}

}  // namespace

LineClass ClassifyLine(std::string_view line) {
  LineClass c;
  const std::size_t n = line.size();
  if (n >= 4 && line.substr(0, 3) == "rm0" && line[3] >= '2' && line[3] <= '8') {
    c.kind = LineKind::RemoteReply;
    c.remote_digit = line[3] - '0';
    c.bytes = std::string(line);
    return c;
  }
  if (n < 2) return c;
  if (n <= kIdentificationMax && StartsWithNoCase(line, kIdentificationPrefix)) {
    c.kind = LineKind::Identification;
    c.bytes = std::string(line);
  } else if ((n == 2 || n == 3) && line[0] == '0' && line[1] == '0') {
    c.kind = LineKind::Acknowledgement;
    c.ack_character = n == 3 ? line[2] : 0;
  } else if (line[0] == '1') {
    c.kind = LineKind::ScaleReply;
    c.bytes = std::string(line) + "\r";
  } else if (auto label = LabelOf(line)) {
    c.kind = LineKind::Label;
    c.label_type = label->label_type;
    c.bytes = std::move(label->bytes);
  }
  return c;
}

std::optional<std::pair<LabelPart, LabelPart>> SplitTwoLabels(int32_t label_type, std::string_view line) {
  std::size_t at = 0;
  int32_t first = 0, second = 0;
  switch (label_type) {
    case 901:
      at = 14, first = 104, second = 104;
      break;
    case 902:
      at = 14, first = 104, second = 103;
      break;
    case 903:
      at = 10, first = 103, second = 104;
      break;
    case 904:
      at = 10, first = 103, second = 103;
      break;
    default:
      return std::nullopt;
  }
  if (line.size() <= at) return std::nullopt;
  return std::make_pair(LabelPart{first, std::string(line.substr(0, at))},
                        LabelPart{second, std::string(line.substr(at))});
}

void CCadnoComm::Receive(std::string_view bytes) {
  if (discarding_) {
    const std::size_t cr = bytes.find('\r');
    if (cr == std::string_view::npos) return;
    bytes.remove_prefix(cr + 1);
    discarding_ = false;
  }
  receive_.append(bytes);
  SplitLines();
}

void CCadnoComm::SplitLines() {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t cr; (cr = receive_.find('\r', start)) != std::string::npos; start = cr + 1)
    lines.push_back(std::string_view(receive_).substr(start, cr - start));
  for (std::string_view line : lines) {
    const LineClass c = line.size() < kReceiveBufferSize ? ClassifyLine(line) : LineClass{};
    if (c.kind == LineKind::Acknowledgement) NoteAcknowledgement(c.ack_character);
  }
  for (std::string_view line : lines)
    if (line.size() < kReceiveBufferSize) HandleLine(line);
  receive_.erase(0, start);
  if (receive_.size() >= kReceiveBufferSize) {
    receive_.clear();
    discarding_ = true;
  }
}

void CCadnoComm::HandleLine(std::string_view line) {
  if (StoreRemoteReply(line)) return;
  LineClass c = ClassifyLine(line);
  CadnoMessage m;
  switch (c.kind) {
    case LineKind::Identification:
      reset_request = true;
      m.slot = static_cast<uint8_t>(IdentifySlot());
      break;
    case LineKind::ScaleReply:
      m.slot = kSlotScale;
      break;
    case LineKind::Label:
      m.slot = kSlotScanner;
      m.label_type = c.label_type;
      break;
    default:
      return;  // acknowledgements are noted already; other lines reach nobody
  }
  if (c.bytes.size() > kMaxLine) return;
  m.length = static_cast<uint8_t>(c.bytes.size());
  m.bytes = std::move(c.bytes);
  Dispatch(m);
}

void CCadnoComm::NoteAcknowledgement(char character) {
  {
    std::lock_guard lk(ack_mu_);
    ack_sequence_ = written_sequence_.load();
    ack_character_ = character;
  }
  ack_cv_.notify_all();
}

bool CCadnoComm::StoreRemoteReply(std::string_view line) {
  if (line.size() < 4 || line.substr(0, 3) != "rm0" || line[3] < '2' || line[3] > '8') return false;
  {
    std::lock_guard lk(remote_mu_);
    remote_replies_[line[3] - '2'] = std::string(line);
  }
  if (remote_message_) remote_message_->set();
  return true;
}

std::string CCadnoComm::RemoteReply(int digit) const {
  if (digit < 2 || digit > 8) return {};
  std::lock_guard lk(remote_mu_);
  return remote_replies_[digit - 2];
}

int32_t CCadnoComm::IdentifySlot() {
  std::lock_guard lk(slot_lock_);
  const auto has_connection = [&](int32_t slot) {
    if (slots_.size() <= static_cast<std::size_t>(slot) || !slots_[slot].present) return false;
    const auto& list = slots_[slot].connections;
    return std::any_of(list.begin(), list.end(), [](const CadnoConnection& c) { return c.in_use && c.queue; });
  };
  if (has_connection(kSlotScanner)) return kSlotScanner;
  if (has_connection(kSlotScale)) return kSlotScale;
  return kSlotScanner;
}

void CCadnoComm::Dispatch(const CadnoMessage& message) {
  if (message.slot != kSlotScanner && message.slot != kSlotScale) return;
  std::lock_guard lk(slot_lock_);
  if (slots_.size() <= message.slot) return;
  CadnoSlotRecord& slot = slots_[message.slot];
  const bool reset = reset_request.load();
  if (!((slot.present && slot.enabled) || reset)) return;
  const auto append = [](CadnoConnection& c, int32_t type, const std::string& bytes, uint8_t slot_number) {
    auto copy = std::make_unique<CadnoMessage>();
    copy->label_type = type;
    copy->length = static_cast<uint8_t>(bytes.size());
    copy->slot = slot_number;
    copy->bytes = bytes;
    std::lock_guard q(*c.queue_lock);
    c.queue->push_back(std::move(copy));
  };
  try {
    if (auto parts = SplitTwoLabels(message.label_type, message.bytes)) {
      for (CadnoConnection& c : slot.connections)
        if (c.in_use && c.enabled && c.queue) append(c, parts->first.label_type, parts->first.bytes, message.slot);
      for (CadnoConnection& c : slot.connections) {
        if (!(c.in_use && c.enabled && c.queue)) continue;
        append(c, parts->second.label_type, parts->second.bytes, message.slot);
        if (c.queue_event) c.queue_event->set();
      }
      return;
    }
    for (CadnoConnection& c : slot.connections) {
      if (!(c.in_use && c.queue && (c.enabled || reset))) continue;
      append(c, message.label_type, message.bytes, message.slot);
      if (c.queue_event) c.queue_event->set();
    }
  } catch (const std::bad_alloc&) {
    // Out of memory: the rest of this line's routing is given up.
  }
}

}  // namespace opos::tqcadnopo
