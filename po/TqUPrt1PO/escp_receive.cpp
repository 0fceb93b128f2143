// What the printer sends, taken apart: ASB blocks, real-time status replies, information
// replies and notices, status bytes and completion replies; the printer's status and conditions;
// the information requests.
//
// The receive buffer is taken from its front; a block that is still incomplete stays there until
// more bytes come. By the leading byte b:
//   (b & 0x93) == 0x10          an ASB block: four bytes, XOFF skipped, each later byte with
//                               (byte & 0x90) == 0; a byte that breaks the pattern ends it
//   0x11, 0x13                  XON, XOFF: skipped
//   (b & 0x93) == 0x12, query   a real-time status reply, counted down from 4
//   0x37, 0x3B, 0x5F            a reply block up to its 0x00, XOFF skipped; one that has not
//                               ended within the longest reply of its kind, or within 500 ms of
//                               its lead byte, is noise: the lead byte goes, what follows is
//                               parsed again (a lone stray lead byte must not swallow the
//                               completion replies behind it); a lead byte followed by a byte
//                               a completion reply can be (0x00..0x03) is noise at once, but for
//                               0x5F while an identification or counter request waits
//   bit 7, 4, 3 or 2 set        an unsolicited status byte (after the first ASB)
//   anything else               a completion reply
#include <algorithm>
#include <cstdlib>

#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "po/TqUPrt1PO/escp_comm.h"

namespace opos::tquprt1po {

namespace psync = platform::sync;

namespace {

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
// A completion reply (the answer to GS r 1) carries the paper sensor's bits 0 and 1 only.
constexpr uint8_t kLastCompletionByte = 0x03;

struct ConditionMask {
  uint32_t condition;
  uint32_t mask;
  uint32_t value;
};
constexpr ConditionMask kAsbConditions[] = {
    {kCondUnrecoverable, 0x9090B39B, 0x2018}, {kCondRecoverable, 0x9090D39B, 0x4018},
    {kCondCutter, 0x90909B9B, 0x0818},        {kCondCoverOpen, 0x909093BB, 0x0038},
    {kCondReceiptEmpty, 0x909893BB, 0x80018}, {kCondNearEnd, 0x9092939B, 0x20010},
};

// Real-time replies, by the query they answer: the reply's bit, the ASB word's bit, the condition.
struct ReplyBit {
  uint8_t reply;
  uint32_t asb;
  uint32_t condition;
};
constexpr ReplyBit kPrinterStatus[] = {{0x04, kAsbDrawer, 0}, {0x08, kAsbOffline, kCondOffline}};
constexpr ReplyBit kOfflineCause[] = {{0x04, 0x00020, kCondCoverOpen}, {0x08, 0x00040, kCondFeeding}};
constexpr ReplyBit kErrorCause[] = {
    {0x20, 0x02000, kCondUnrecoverable}, {0x40, 0x04000, kCondRecoverable}, {0x08, 0x00800, kCondCutter}};
constexpr ReplyBit kPaperSensor[] = {{0x40, 0x80000, kCondReceiptEmpty}, {0x08, 0x20000, kCondNearEnd}};

// The information requests: the bits of the request mask and their codes, in bit order.
struct InfoCode {
  uint32_t bit;
  const char* code;
  int32_t index;  // 1008101.. for strings, 8103.. or 8113.. for numbers
};
constexpr InfoCode kSetupCodes[] = {{0x1, "1", 1008101},     {0x2, "2", 1008102},  {0x4, "3", 1008103},
                                    {0x8, "4", 1008104},     {0x10, "5", 1008105}, {0x80, "8", 1008106},
                                    {0x1000, "127", 1008107}};
constexpr InfoCode kCustomCodes[] = {{0x1, "1", 1008108},      {0x2, "2", 1008109},       {0x4, "3", 1008110},
                                     {0x10, "5", 1008111},     {0x20, "6", 1008112},      {0x800, "97", 1008113},
                                     {0x1000, "116", 1008114}, {0x10000, "201", 1008115}, {0x20000, "202", 1008116}};
constexpr InfoCode kIdCodes[] = {{0x1, "ID 1", 8103},      {0x2, "ID 2", 8104},      {0x4, "ID 3", 8105},
                                 {0x8, "ID 4", 8106},      {0x10, "ID A", 1008117},  {0x20, "ID B", 1008118},
                                 {0x40, "ID C", 1008119},  {0x80, "ID D", 1008120},  {0x100, "ID E", 1008121},
                                 {0x200, "ID p", 1008122}, {0x10000, "CT14", 8113},  {0x20000, "CT15", 8114},
                                 {0x40000, "CT32", 8115},  {0x80000, "CT46", 8116},  {0x100000, "CT94", 8117},
                                 {0x200000, "CT95", 8118}, {0x400000, "CTB2", 8119}, {0x800000, "CTC6", 8120}};

std::span<const InfoCode> CodesOf(int list) {
  switch (list) {
    case 0:
      return kSetupCodes;
    case 1:
      return kCustomCodes;
    default:
      return kIdCodes;
  }
}

// 8107/8108 -> 0, 8109/8110 -> 1, 8111/8112 -> 2, else -1.
int ListOf(int32_t property) {
  if (property == 8107 || property == 8108) return 0;
  if (property == 8109 || property == 8110) return 1;
  if (property == 8111 || property == 8112) return 2;
  return -1;
}

const InfoCode* FindCode(int list, std::string_view code) {
  for (const InfoCode& c : CodesOf(list))
    if (code == c.code) return &c;
  return nullptr;
}

}  // namespace

struct CEscpComm::ReceiveOutcome {
  uint32_t newly = 0;        // conditions newly set by ASB blocks
  bool notice_fail = false;  // a notice: output fails with 107
  bool acknowledge = false;  // a reply that the printer wants acknowledged
};

ConditionResult ConditionToResult(uint32_t c) {
  if (c & kCondUnrecoverable) return {kFailure, 100003};
  if (c & kCondRecoverable) return {kFailure, 100006};
  if (c & kCondCutter) return {kFailure, 100004};
  if (c & kCondCoverOpen) return {kExtended, 201};
  if (c & kCondReceiptEmpty) return {kExtended, 203};
  if (c & kCondOffline) return {kOffline, 0};
  return {};
}

std::size_t CEscpComm::ReceiveFill() const {
  std::lock_guard receive(receive_lock_);
  return receive_.size();
}

uint32_t CEscpComm::Receive(std::string_view bytes) {
  ReceiveOutcome out;
  {
    std::lock_guard receive(receive_lock_);
    const std::size_t room = kReceiveBufferSize - std::min(receive_.size(), kReceiveBufferSize);
    receive_.append(bytes.substr(0, room));
    Parse(out, platform::clock::tick_count());
  }
  if (out.acknowledge) (void)RealTimeWrite(kAcknowledge);
  if (out.notice_fail) FailForNotice();
  HandleConditions(out.newly);
  return out.newly;
}

bool CEscpComm::IdentificationAwaited() const {
  std::lock_guard info(info_lock_);
  return !outstanding_[2].empty();
}

void CEscpComm::ClearReceive() {
  std::lock_guard receive(receive_lock_);
  receive_.clear();
  held_reply_ = false;
}

void CEscpComm::Parse(ReceiveOutcome& out, uint32_t now) {
  std::string& buf = receive_;
  // A reply block held at the front from an earlier read keeps the tick of its lead byte.
  bool front_held = held_reply_;
  held_reply_ = false;
  for (;;) {
    std::size_t pos = 0;
    bool incomplete = false;
    while (pos < buf.size() && !incomplete) {
      const uint8_t b = static_cast<uint8_t>(buf[pos]);
      if ((b & 0x93) == 0x10) {
        uint32_t word = b;
        int got = 1;
        std::size_t i = pos + 1;
        bool broken = false;
        while (got < 4 && i < buf.size()) {
          const uint8_t c = static_cast<uint8_t>(buf[i]);
          if (c == kXoff) {
            ++i;
            continue;
          }
          if (c & 0x90) {
            broken = true;
            break;
          }
          word |= static_cast<uint32_t>(c) << (8 * got);
          ++got;
          ++i;
        }
        if (broken) {
          pos = i;  // the bytes before the one that broke it are dropped; it starts anew
          continue;
        }
        if (got < 4) {
          incomplete = true;
          break;
        }
        pos = i;
        SetWatchdog(false);
        if (not_exist_) not_exist_->reset();
        uint32_t cleared = 0;
        {
          std::lock_guard slots(slot_lock_);
          out.newly |= ApplyStatus(word, &cleared);
          if (!first_asb_) SetDrawerBit(word & kAsbDrawer, false);
        }
        if (!first_asb_ || (cleared & kCondOffline)) {
          first_asb_ = true;
          if (busy_) busy_->reset();
          if (resume_) resume_->pulse();
          WakeWriter();
        }
        continue;
      }
      if (b == kXon || b == kXoff) {
        ++pos;
        continue;
      }
      if ((b & 0x93) == 0x12 && query_) {
        ++pos;
        const ReplyBit* bits = nullptr;
        std::size_t count = 0;
        switch (countdown_.load()) {
          case 4:
            bits = kPrinterStatus, count = std::size(kPrinterStatus);
            break;
          case 3:
            bits = kOfflineCause, count = std::size(kOfflineCause);
            break;
          case 2:
            bits = kErrorCause, count = std::size(kErrorCause);
            break;
          default:
            bits = kPaperSensor, count = std::size(kPaperSensor);
            break;
        }
        {
          std::lock_guard slots(slot_lock_);
          const uint32_t before = asb_;
          uint32_t word = before, conditions = conditions_;
          for (std::size_t k = 0; k < count; ++k) {
            const bool on = (b & bits[k].reply) != 0;
            word = on ? (word | bits[k].asb) : (word & ~bits[k].asb);
            if (bits[k].condition)
              conditions = on ? (conditions | bits[k].condition) : (conditions & ~bits[k].condition);
          }
          asb_ = word;
          conditions_ = conditions;
          // The drawer bit has one meaning whichever way it came: its event follows it.
          if ((before ^ word) & kAsbDrawer) SetDrawerBit(word & kAsbDrawer, true);
        }
        if (--countdown_ <= 0) {
          countdown_ = 0;
          SetWatchdog(false);
          query_ = false;
          printer_answered_ = true;
          if (not_exist_) not_exist_->reset();
        }
        continue;
      }
      if (b == 0x37 || b == 0x3B || b == 0x5F) {
        // The byte behind the lead byte is the reply's kind, the notice's code or the start of
        // the identification, never one a completion reply can be (0x00..0x03), unless it is an
        // identification number or an empty text asked for. A lead byte so followed is noise:
        // the completion reply behind it is taken now, not swallowed by a block.
        std::size_t next = pos + 1;
        while (next < buf.size() && static_cast<uint8_t>(buf[next]) == kXoff) ++next;
        if (next < buf.size() && static_cast<uint8_t>(buf[next]) <= kLastCompletionByte &&
            !(b == 0x5F && IdentificationAwaited())) {
          ++pos;
          continue;
        }
        const std::size_t longest =
            b == 0x37 ? kLongestInfoReply : (b == 0x3B ? kLongestNotice : kLongestIdentification);
        const bool held = pos == 0 && front_held;
        const uint32_t since = held ? held_since_ : now;
        std::string block(1, static_cast<char>(b));
        std::size_t i = pos + 1;
        bool done = false;
        while (i < buf.size() && block.size() < longest) {
          const char c = buf[i++];
          if (static_cast<uint8_t>(c) == kXoff) continue;
          block += c;
          if (c == '\0') {
            done = true;
            break;
          }
        }
        const bool overlong = !done && block.size() >= longest;
        if (overlong || platform::clock::ticks_between(since, now) >= kReplyBlockMs) {
          ++pos;  // noise: what came after the lead byte is taken on its own
          continue;
        }
        if (!done) {
          incomplete = true;
          held_reply_ = true;
          held_since_ = since;
          break;
        }
        pos = i;
        bool ack = false;
        const int32_t result = TakeReplyBlock(block, &ack);
        if (result == 0) {
          SetWatchdog(false);
          if (not_exist_) not_exist_->reset();
          out.acknowledge |= ack;
          PostUnsolicited(kClassReply, 0, block);
        } else if (result == kNoHardware) {
          out.notice_fail = true;
        }
        continue;
      }
      ++pos;
      if (b & 0x9C) {
        if (first_asb_) PostUnsolicited(kClassStatus, b, {});
        continue;
      }
      std::lock_guard pending(pending_lock_);
      std::lock_guard awaiting(awaiting_lock_);
      const bool completed = marker_count_ > 0 && CompleteAwaitedLocked();
      if (!completed && current_) ++stray_count_;
    }
    buf.erase(0, pos);
    // A block that fills the whole buffer without its end never ends: its first byte goes, and
    // what follows is taken again.
    if (incomplete && buf.size() >= kReceiveBufferSize) {
      buf.erase(0, 1);
      front_held = held_reply_ = false;
      continue;
    }
    return;
  }
}

uint32_t CEscpComm::ApplyStatus(uint32_t a, uint32_t* cleared) {
  const uint32_t d = a ^ asb_;
  asb_ = a;
  if (d & kAsbDrawer) SetDrawerBit(a & kAsbDrawer, true);
  uint32_t c = conditions_, newly = 0, gone = 0;
  for (const ConditionMask& m : kAsbConditions) {
    const bool on = (a & m.mask) == m.value;
    if (on && !(c & m.condition)) newly |= m.condition;
    if (!on && (c & m.condition)) gone |= m.condition;
    c = on ? (c | m.condition) : (c & ~m.condition);
  }
  if (d & kAsbOffline) {
    if (a & kAsbOffline) {
      c |= kCondOffline;
      newly |= kCondOffline;
      if (busy_) busy_->set();
    } else {
      c &= ~kCondOffline;
      gone |= kCondOffline;
      if (busy_) busy_->reset();
    }
  }
  if (d & 0x40) {
    if (a & 0x40) {
      c |= kCondFeeding;
      newly |= kCondFeeding;
    } else {
      c &= ~kCondFeeding;
      gone |= kCondFeeding;
    }
  }
  conditions_ = c;
  if (prt_change_) prt_change_->set();
  if (cleared) *cleared = gone;
  return newly;
}

void CEscpComm::SetDrawerBit(uint32_t drawer_bit, bool pulse) {
  // Set while the sensor says open: the bit as it is, or inverted by Status_Mode "Invert".
  const bool set = (drawer_bit != 0) != (drawer_invert_flag_ == 0);
  if (dr1_status_) {
    if (set)
      dr1_status_->set();
    else
      dr1_status_->reset();
  }
  if (pulse && dr1_change_) dr1_change_->pulse();
}

void CEscpComm::SetDrawerInvert(bool invert) {
  const int32_t flag = invert ? 0 : 1;
  if (drawer_invert_flag_.exchange(flag) == flag) return;
  std::lock_guard slots(slot_lock_);
  if (first_asb_) SetDrawerBit(asb_ & kAsbDrawer, true);
}

int32_t CEscpComm::TakeReplyBlock(const std::string& block, bool* ack) {
  constexpr int32_t kRejected = -1;
  const auto u = [&](std::size_t i) -> uint8_t { return i < block.size() ? static_cast<uint8_t>(block[i]) : 0; };
  const std::size_t length = block.size();  // with the 0x00
  if (u(0) == 0x37) {
    const uint8_t second = u(1);
    std::lock_guard info(info_lock_);
    if (second == 0x21) {
      if (length != 11 || outstanding_[0].empty()) return kRejected;
      const InfoCode* code = FindCode(0, outstanding_[0].front());
      outstanding_[0].pop_front();
      if (!code) return kRejected;
      strings_[static_cast<std::size_t>(code->index - 1008101)] = block.substr(2, 8);
      received_mask_[0] |= code->bit;
      return 0;
    }
    if (second == 0x25) return length == 3 ? 0 : kRejected;
    if (second == 0x27) {
      if (length < 6 || length > 12 || outstanding_[1].empty()) return kRejected;
      outstanding_[1].pop_front();
      std::size_t i = 2;
      std::string digits;
      while (i < length - 1 && digits.size() < 3 && u(i) >= '0' && u(i) <= '9') digits += block[i++];
      const InfoCode* code = digits.empty() ? nullptr : FindCode(1, std::to_string(std::atoi(digits.c_str())));
      if (!code) return kRejected;
      const std::size_t text_from = std::min(i + 1, length - 1);  // after the separator
      strings_[static_cast<std::size_t>(code->index - 1008101)] = block.substr(text_from, length - 1 - text_from);
      received_mask_[1] |= code->bit;
      return 0;
    }
    if (second >= 0x70 && second <= 0x72 && u(2) == 'A') *ack = true;
    return 0;
  }
  if (u(0) == 0x3B) {
    if (length != 3 || (u(1) != 0x30 && u(1) != 0x31)) return kRejected;
    if (u(1) == 0x31) {
      first_asb_ = false;
      bool watchdog_running;
      {
        std::lock_guard timers(timer_lock_);
        watchdog_running = watchdog_.running;
      }
      if (!query_ && !PowerFailed() && !awaiting_first_status_ && !printer_answered_ && !watchdog_running)
        fault_latch_ = kNoHardware;
      notice_code_ = kNoticeReset;
    } else {
      notice_code_ = kNoticeRecovered;
    }
    PostUnsolicited(kClassNotice, notice_code_, {});
    return kNoHardware;
  }
  // 0x5F: the oldest identification or counter request.
  std::lock_guard info(info_lock_);
  if (outstanding_[2].empty()) return kRejected;
  const std::string code_text = outstanding_[2].front();
  outstanding_[2].pop_front();
  const InfoCode* code = FindCode(2, code_text);
  if (!code) return kRejected;
  const std::string text = block.substr(1, length - 2);
  if (code->index >= 8103 && code->index <= 8106) {
    id_numbers_[static_cast<std::size_t>(code->index - 8103)] = text.empty() ? 0 : static_cast<uint8_t>(text[0]);
  } else if (code->index >= 8113 && code->index <= 8120) {
    counters_[static_cast<std::size_t>(code->index - 8113)] =
        static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  } else {
    strings_[static_cast<std::size_t>(code->index - 1008101)] = text;
  }
  received_mask_[2] |= code->bit;
  return 0;
}

void CEscpComm::PostUnsolicited(uint32_t record_class, int32_t value, std::string data) {
  std::lock_guard slots(slot_lock_);
  if (receiver_ < 0 || slots_.empty()) return;
  auto record = std::make_unique<CEscpCmd>();
  record->record_class = record_class;
  record->value = value;
  record->kind = kKindPrinter;
  record->connection = receiver_;
  record->data = std::move(data);
  record->remaining = record->length();
  Deliver(std::move(record), 0, 0);
}

void CEscpComm::HandleConditions(uint32_t newly) {
  const ConditionResult r = ConditionToResult(newly);
  if (r.result == kOffline) {
    Trace("pOL3", 1, static_cast<int32_t>(conditions_.load()));
    Report(MSG_OFFLINE, "pOL3", {conditions_.load()}, 8);
    return;
  }
  if (r.result == 0) return;
  std::lock_guard port(port_lock_);
  std::lock_guard pending(pending_lock_);
  if (current_) {
    AbortWriteLocked();
    FinishCurrentLocked(r.result, r.extended);
    WakeWriter();
    return;
  }
  std::lock_guard awaiting(awaiting_lock_);
  if (marker_count_ == 0) return;
  while (!awaiting_.empty()) {
    EscpCmdPtr rec = std::move(awaiting_.front());
    awaiting_.pop_front();
    Deliver(std::move(rec), r.result, r.extended);
  }
  marker_count_ = 0;
}

void CEscpComm::FailForNotice() {
  std::lock_guard port(port_lock_);
  std::lock_guard pending(pending_lock_);
  if (current_) {
    AbortWriteLocked();
    FinishCurrentLocked(kNoHardware, 0);
  } else {
    FailAwaiting(kNoHardware, 0);
  }
  while (!pending_.empty()) {
    EscpCmdPtr r = std::move(pending_.front());
    pending_.pop_front();
    Deliver(std::move(r), kNoHardware, 0);
  }
}

// ---- Information requests -----------------------------------------------------------------------

bool CEscpComm::SetRequestMask(int32_t property, uint32_t mask) {
  if (property != 8107 && property != 8109 && property != 8111) return false;
  const int list = ListOf(property);
  std::lock_guard info(info_lock_);
  request_mask_[list] = mask;
  received_mask_[list] &= ~mask;
  outstanding_[list].clear();
  for (const InfoCode& c : CodesOf(list))
    if (mask & c.bit) outstanding_[list].emplace_back(c.code);
  return true;
}

uint32_t CEscpComm::RequestMask(int32_t property) const {
  const int list = ListOf(property);
  if (list < 0) return 0;
  std::lock_guard info(info_lock_);
  return request_mask_[list];
}

uint32_t CEscpComm::ReceivedMask(int32_t property) const {
  const int list = ListOf(property);
  if (list < 0) return 0;
  std::lock_guard info(info_lock_);
  return received_mask_[list];
}

void CEscpComm::SetReceivedMask(int32_t property, uint32_t mask) {
  const int list = ListOf(property);
  if (list < 0) return;
  std::lock_guard info(info_lock_);
  received_mask_[list] = mask;
}

std::vector<std::string> CEscpComm::OutstandingCodes(int32_t property) const {
  const int list = ListOf(property);
  if (list < 0) return {};
  std::lock_guard info(info_lock_);
  return {outstanding_[list].begin(), outstanding_[list].end()};
}

std::string CEscpComm::ReplyString(int32_t index) const {
  if (index < 1008101 || index > 1008122) return {};
  std::lock_guard info(info_lock_);
  return strings_[static_cast<std::size_t>(index - 1008101)];
}

uint32_t CEscpComm::ReplyNumber(int32_t index) const {
  std::lock_guard info(info_lock_);
  if (index >= 8103 && index <= 8106) return id_numbers_[static_cast<std::size_t>(index - 8103)];
  if (index >= 8113 && index <= 8120) return counters_[static_cast<std::size_t>(index - 8113)];
  return 0;
}

}  // namespace opos::tquprt1po
