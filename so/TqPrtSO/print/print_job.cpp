// What every print method combines around the converters: the checks of the station argument
// and of the paper and cover, the conversion for one station or for two at once, the finishing
// of the built list (the closing line feed, joined double-height lines, merged short lines, the
// command of an empty job) and its submission to the link.
//
// No packet grows beyond its 256 bytes: every step that lengthens a packet first checks that the
// result stays within the data a packet carries, and a conversion whose lines cannot be carried
// fails with 106 before anything is queued.
#include <algorithm>

#include "opos/pos_printer.h"
#include "so/TqPrtSO/print/print_context.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

namespace {

constexpr uint8_t kCmdEndOfJob = 0xF0;
constexpr uint8_t kCmdEndOfJobVrx = 0xE8;

using Packet = std::vector<uint8_t>;

uint8_t Command(const Packet& p) { return p.size() > 2 && p[0] != 0 ? p[2] : 0; }
// The text of a one-station text packet (byte 3 is its length).
std::size_t TextLength(const Packet& p) { return p.size() > 4 ? p[3] : 0; }
bool IsText(const Packet& p, uint8_t station_byte) { return Command(p) == station_byte && p.size() >= 5; }

// Sets byte 3 and byte 0 from the text between them and the check byte.
void FixLengths(Packet& p) {
  const std::size_t text = p.size() - 5;
  p[3] = static_cast<uint8_t>(text);
  p[0] = static_cast<uint8_t>(text + 4);
}

// Inserts `bytes` at the start of the text.
void PrependText(Packet& p, std::initializer_list<uint8_t> bytes) {
  p.insert(p.begin() + 4, bytes);
  FixLengths(p);
}

// Appends the text of `from` (a one-station packet) to `to`.
void AppendText(Packet& to, const Packet& from) {
  to.pop_back();
  to.insert(to.end(), from.begin() + 4, from.begin() + 4 + static_cast<std::ptrdiff_t>(TextLength(from)));
  to.push_back(0);
  FixLengths(to);
}

// Appends a length byte and the text of `from` behind the text of a two-station packet `to`.
void AppendSecondBlock(Packet& to, const Packet& from) {
  const std::size_t n = TextLength(from);
  to.pop_back();
  to.push_back(static_cast<uint8_t>(n));
  to.insert(to.end(), from.begin() + 4, from.begin() + 4 + static_cast<std::ptrdiff_t>(n));
  to.push_back(0);
  to[0] = static_cast<uint8_t>(to.size() - 1);
}

uint8_t LineCount(uint8_t flags) { return flags & kFlagLineCount; }

}  // namespace

uint8_t CPOSPrinter::StationByteOf(int32_t station) {
  return station == ptr::kJournal ? kStationJournal : station == ptr::kSlip ? kStationSlip : kStationReceipt;
}

int CPOSPrinter::StationIndex(int32_t station) {
  return station == ptr::kJournal ? kJrn : station == ptr::kSlip ? kSlp : kRec;
}

// ------------------------------------------------------------------------------------------
// Checks

int32_t CPOSPrinter::CheckPrintStation(int32_t station) {
  const bool slip_in = settings_.Slip.Present && sensors_.slp_empty == 0;
  switch (station) {
    case ptr::kJournal:
      if (!settings_.Journal.Present) return kIllegal;
      if (slip_in && settings_.SlipMaxLineChars == 70) return kIllegal;
      break;
    case ptr::kReceipt:
      if (!settings_.Receipt.Present) return kIllegal;
      if (slip_in) return kIllegal;
      break;
    case ptr::kSlip:
      if (!settings_.Slip.Present) return kIllegal;
      if (sensors_.slp_empty != 0) {
        result_code_extended_ = ptr::kExtSlpEmpty;
        return kExtended;
      }
      break;
    default:
      return kIllegal;
  }
  if (const int32_t rc = CheckPowerFail(); rc != kSuccess) return rc;
  if (printer_reset_seen_) {
    if (settings_.ResultExpand) result_code_extended_ = ptr::kExtPrinterReset;
    return kFailure;
  }
  return kSuccess;
}

int32_t CPOSPrinter::CheckStationPresent(int32_t station) {
  switch (station) {
    case ptr::kJournal:
      return settings_.Journal.Present ? kSuccess : kIllegal;
    case ptr::kReceipt:
      return settings_.Receipt.Present ? kSuccess : kIllegal;
    case ptr::kSlip:
      return settings_.Slip.Present ? kSuccess : kIllegal;
    default:
      return kIllegal;
  }
}

int32_t CPOSPrinter::CheckStationReady(int32_t station) {
  const bool slip_station = settings_.Slip.Present;
  const bool form_in = slip_station && sensors_.slp_empty == 0;
  int32_t code = kSuccess;
  if (sensors_.cover_open) {
    code = ptr::kExtCoverOpen;
  } else {
    switch (station) {
      case ptr::kJournal:
        if (sensors_.jrn_empty)
          code = ptr::kExtJrnEmpty;
        else if (form_in && settings_.SlipMaxLineChars == 70)
          code = kIllegal;
        break;
      case ptr::kReceipt:
        if (sensors_.rec_empty)
          code = ptr::kExtRecEmpty;
        else if (form_in)
          code = kIllegal;
        break;
      case ptr::kJournalReceipt:
      case 0x8003:
        if (sensors_.jrn_empty)
          code = ptr::kExtJrnEmpty;
        else if (sensors_.rec_empty)
          code = ptr::kExtRecEmpty;
        else if (form_in)
          code = kIllegal;
        break;
      case ptr::kSlip:
        if (sensors_.slp_empty) code = ptr::kExtSlpEmpty;
        break;
      case ptr::kJournalSlip:
      case 0x8005:
        if (sensors_.jrn_empty)
          code = ptr::kExtJrnEmpty;
        else if (sensors_.slp_empty)
          code = ptr::kExtSlpEmpty;
        else if (slip_station && settings_.SlipMaxLineChars == 70)
          code = kIllegal;
        break;
      case ptr::kReceiptSlip:
      case 0x8006:
        if (sensors_.rec_empty)
          code = ptr::kExtRecEmpty;
        else if (sensors_.slp_empty)
          code = ptr::kExtSlpEmpty;
        break;
      default:
        break;
    }
  }
  if (error_pending_) return kBusy;
  if (code >= 200) {
    result_code_extended_ = code;
    return kExtended;
  }
  return code;
}

int32_t CPOSPrinter::CheckTwoStationArgs(int32_t station) {
  const bool form_in = settings_.Slip.Present && sensors_.slp_empty == 0;
  int32_t rc = kIllegal;
  switch (station) {
    case ptr::kJournalReceipt:
    case 0x8003:
      rc =
          settings_.CapConcurrentJrnRec && settings_.Journal.Present && settings_.Receipt.Present ? kSuccess : kIllegal;
      if (form_in) rc = kIllegal;
      break;
    case ptr::kJournalSlip:
    case 0x8005:
      if (settings_.VersionBehavior >= 1002) {
        rc = settings_.Journal.Present && settings_.Slip.Present ? kSuccess : kIllegal;
        if (form_in && settings_.SlipMaxLineChars == 70) rc = kIllegal;
      } else {
        rc = settings_.CapConcurrentJrnSlp && settings_.Journal.Present && settings_.Slip.Present ? kSuccess : kIllegal;
      }
      if (rc == kSuccess && sensors_.slp_empty != 0) {
        result_code_extended_ = ptr::kExtSlpEmpty;
        rc = kExtended;
      }
      break;
    case ptr::kReceiptSlip:
    case 0x8006:
      rc = settings_.CapConcurrentRecSlp && settings_.Receipt.Present && settings_.Slip.Present ? kSuccess : kIllegal;
      break;
    default:
      break;
  }
  if (rc != kSuccess) return rc;
  if (printer_reset_seen_) {
    if (settings_.ResultExpand) result_code_extended_ = ptr::kExtPrinterReset;
    return kFailure;
  }
  return kSuccess;
}

int32_t CPOSPrinter::MapBitmapNumber(int32_t number, int32_t kind) const {
  if (settings_.PrinterKind != kThermal) return number;
  if (settings_.BitmapShift) {
    const int32_t top = kind == 0 ? 3 : 6;
    return number >= 1 && number <= top ? number - 1 : kIllegal;
  }
  const int32_t top = kind == 0 ? 2 : 5;
  return number >= 0 && number <= top ? number : kIllegal;
}

int32_t CPOSPrinter::CheckRotateArgs(int32_t station, int32_t rotation) const {
  if (rotation == ptr::kRotateNormal) return kSuccess;
  const int which = rotation == ptr::kRotateRight90  ? 1
                    : rotation == ptr::kRotateLeft90 ? 0
                    : rotation == ptr::kRotate180    ? 2
                                                     : -1;
  if (which < 0) return kIllegal;
  switch (station) {
    case ptr::kJournal:
      return journal_rotation_[static_cast<std::size_t>(which)] ? kSuccess : kIllegal;
    case ptr::kReceipt: {
      const StationCapabilities& r = settings_.Receipt;
      const bool cap = which == 0 ? r.Left90 : which == 1 ? r.Right90 : r.Rotate180;
      if (!cap) return kIllegal;
      if (receipt_.LineChars != 30 && receipt_.LineChars != 32) return kIllegal;
      return character_set_ != 874 ? kSuccess : kIllegal;
    }
    case ptr::kSlip: {
      const StationCapabilities& s = settings_.Slip;
      const bool cap = which == 0 ? s.Left90 : which == 1 ? s.Right90 : s.Rotate180;
      return cap ? kSuccess : kIllegal;
    }
    default:
      return kIllegal;
  }
}

// ------------------------------------------------------------------------------------------
// Conversion

void CPOSPrinter::FillStationContext(CPrintContext& c, int32_t station) {
  StationSettings& s = station == ptr::kJournal ? journal_ : station == ptr::kSlip ? slip_ : receipt_;
  const StationCapabilities& caps = settings_.Caps(station == ptr::kJournal ? Station::Journal
                                                   : station == ptr::kSlip  ? Station::Slip
                                                                            : Station::Receipt);
  c.LineChars = s.LineChars;
  c.DefaultFont = s.FontType;
  c.OwnFont = s.FontType;
  c.FontRef = settings_.FontTypeSequence ? &s.FontTypeCopy : nullptr;
  c.BoldCapable = caps.Bold;
}

int32_t CPOSPrinter::ConvertPrintData(int32_t station, const std::string& data) {
  std::vector<uint8_t> line, overstrike;
  line.reserve(512);
  overstrike.reserve(512);
  CPrintContext c;
  c.Station = station;
  c.StationByte = StationByteOf(station);
  c.Line = &line;
  c.Overstrike = &overstrike;
  c.Input = data.c_str();
  FillStationContext(c, station);
  int32_t rc = kSuccess;
  if (settings_.PrinterKind == kThermal) {
    rc = ConvertTextThermal(c);
    if (rc == kSuccess) JoinDoubleHeightLines(c.StationByte);
  } else {
    rc = ConvertTextDot(c);
  }
  if (rc != kSuccess) print_state_.build_list.clear();
  return rc;
}

int32_t CPOSPrinter::ConvertTwoStationData(int32_t station, const std::string& data1, const std::string& data2) {
  std::vector<uint8_t> line, overstrike;
  line.reserve(512);
  overstrike.reserve(512);
  CPrintContext c;
  c.Station = station;
  c.Line = &line;
  c.Overstrike = &overstrike;
  int32_t second = 0;
  if (station == ptr::kJournalReceipt || station == 0x8003) {
    c.StationByte = kStationJournalReceipt;
    second = ptr::kReceipt;
  } else if (station == ptr::kJournalSlip || station == 0x8005) {
    c.StationByte = kStationJournalSlip;
    second = ptr::kSlip;
  } else {
    return kIllegal;
  }
  FillStationContext(c, ptr::kJournal);
  c.BoldCapable =
      settings_.Journal.Bold && settings_.Caps(second == ptr::kReceipt ? Station::Receipt : Station::Slip).Bold;
  int32_t rc = kSuccess;
  if (data2.empty() && !(c.StationByte == kStationJournalSlip && slp_chars_surplus_ > 0)) {
    c.Input = data1.c_str();
    rc = ConvertTextDot(c);
    if (rc == kSuccess && !print_state_.dbcs_mode) rc = DuplicateTwoStationLines(c.StationByte);
    if (rc != kSuccess) print_state_.build_list.clear();
    return rc;
  }
  if (print_state_.dbcs_mode) return kIllegal;
  // The journal's pass, parked in the second list.
  CPrintContext journal = c;
  journal.PassStation = ptr::kJournal;
  journal.BoldCapable = settings_.Journal.Bold;
  journal.Input = data2.empty() ? data1.c_str() : data2.c_str();
  rc = ConvertTextDot(journal);
  if (rc != kSuccess) {
    print_state_.build_list.clear();
    return rc;
  }
  print_state_.second_list = std::move(print_state_.build_list);
  print_state_.build_list.clear();
  line.clear();
  overstrike.clear();
  CPrintContext other = c;
  other.PassStation = second;
  FillStationContext(other, second);
  other.Input = data1.c_str();
  rc = ConvertTextDot(other);
  if (rc == kSuccess) rc = MergeTwoStationLists(c.StationByte);
  if (rc != kSuccess) {
    print_state_.build_list.clear();
    print_state_.second_list.clear();
  }
  return rc;
}

int32_t CPOSPrinter::DuplicateTwoStationLines(uint8_t station_byte) {
  if (print_state_.build_list.empty()) return kIllegal;
  // Both copies must fit one packet: a line that cannot fails the call before anything is sent.
  for (const Packet& p : print_state_.build_list)
    if (IsText(p, station_byte) && 2 * TextLength(p) + 1 > kMaxPacketData) return kIllegal;
  for (Packet& p : print_state_.build_list) {
    if (!IsText(p, station_byte)) continue;
    const Packet copy = p;
    AppendSecondBlock(p, copy);
  }
  return kSuccess;
}

int32_t CPOSPrinter::MergeTwoStationLists(uint8_t s) {
  PacketList& a = print_state_.build_list;
  PacketList& b = print_state_.second_list;
  if (a.empty() && b.empty()) return kIllegal;
  const uint8_t f = static_cast<uint8_t>(s | kFeedBit);
  // First see that every pair of texts fits one packet.
  {
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
      const uint8_t c1 = i < a.size() ? Command(a[i]) : 0;
      const uint8_t c2 = j < b.size() ? Command(b[j]) : 0;
      if (c1 == c2) {
        if (c1 == s && TextLength(a[i]) + 1 + TextLength(b[j]) > kMaxPacketData) return kIllegal;
        ++i;
        ++j;
      } else if (c1 != s && c1 != f && c1 != 0) {
        if (c1 == cmd::kFeedReceipt && c2 == f) ++j;
        ++i;
      } else if (c2 != s && c2 != f && c2 != 0) {
        ++j;
      } else if (c1 == s) {
        ++i;
      } else if (c2 == s) {
        ++j;
      } else if (c1 == f && j >= b.size()) {
        ++i;
      } else {
        ++j;
      }
    }
  }
  PacketList out;
  out.reserve(a.size() + b.size());
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    const uint8_t c1 = i < a.size() ? Command(a[i]) : 0;
    const uint8_t c2 = j < b.size() ? Command(b[j]) : 0;
    if (c1 == c2) {
      if (c1 == s) AppendSecondBlock(a[i], b[j]);
      out.push_back(std::move(a[i]));
      ++i;
      ++j;
    } else if (c1 != s && c1 != f && c1 != 0) {
      if (c1 == cmd::kFeedReceipt && c2 == f) {
        a[i][2] = f;
        ++j;
      }
      out.push_back(std::move(a[i]));
      ++i;
    } else if (c2 != s && c2 != f && c2 != 0) {
      out.push_back(std::move(b[j]));
      ++j;
    } else if (c1 == s) {
      a[i][2] = static_cast<uint8_t>(s & 0xFD);
      out.push_back(std::move(a[i]));
      ++i;
    } else if (c2 == s) {
      b[j][2] = static_cast<uint8_t>(s & 0xFA);
      out.push_back(std::move(b[j]));
      ++j;
    } else if (c1 == f && j >= b.size()) {
      a[i][2] = static_cast<uint8_t>(f & 0xFD);
      out.push_back(std::move(a[i]));
      ++i;
    } else {
      b[j][2] = static_cast<uint8_t>(f & 0xFA);
      out.push_back(std::move(b[j]));
      ++j;
    }
  }
  a = std::move(out);
  b.clear();
  return kSuccess;
}

// ------------------------------------------------------------------------------------------
// Finishing

void CPOSPrinter::AppendFinalLineFeed(PacketList& list, uint8_t station_byte) {
  auto it = std::find_if(list.rbegin(), list.rend(), [&](const Packet& p) { return IsText(p, station_byte); });
  if (it == list.rend()) return;
  Packet& p = *it;
  if (p[1] & kFlagEndsLf) return;
  if ((p[1] & kFlagEndsCr) && TextLength(p) > 0 && p[p.size() - 2] == '\r') {
    // The line's CR becomes its LF: the lengths stay as they were.
    p[1] = static_cast<uint8_t>((p[1] & ~kFlagEndsCr) | kFlagEndsLf);
    p[p.size() - 2] = '\n';
    return;
  }
  if (TextLength(p) + 1 > kMaxPacketData) {
    // A full packet keeps its text; the feed follows in a packet of its own.
    list.insert(it.base(), Packet{5, static_cast<uint8_t>(kFlagEndsLf | 1), station_byte, 1, '\n', 0});
    return;
  }
  p[1] = static_cast<uint8_t>((p[1] & ~kFlagEndsCr) | kFlagEndsLf);
  p.insert(p.end() - 1, '\n');
  FixLengths(p);
}

void CPOSPrinter::JoinDoubleHeightLines(uint8_t s) {
  PacketList& list = print_state_.build_list;
  const auto double_high = [&](const Packet& p) { return IsText(p, s) && (p[1] & kFlagDoubleHigh); };
  const auto lead_with_cr = [&](Packet& p) {
    if (TextLength(p) < kMaxPacketData) {
      PrependText(p, {'\r'});
      p[1] = static_cast<uint8_t>((p[1] & ~kFlagLineCount) | std::min(LineCount(p[1]) + 1, 7));
    }
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!double_high(list[i])) continue;
    if (i == 0) {
      lead_with_cr(list[i]);
      continue;
    }
    Packet& prev = list[i - 1];
    Packet& cur = list[i];
    if (IsText(prev, s) && !(prev[1] & kFlagDoubleHigh)) {
      const int prev_len = static_cast<int>(TextLength(prev));
      const uint8_t pf = prev[1];
      int change = 0;
      if ((pf & kFlagEndsCr) && (pf & kFlagEndsLf))
        change = -1;
      else if (!(pf & kFlagEndsCr) && !(pf & kFlagEndsLf))
        change = 1;
      if (prev_len + change >= 0 &&
          prev_len + change + static_cast<int>(TextLength(cur)) <= static_cast<int>(kMaxPacketData)) {
        if (change < 0)
          prev.erase(prev.end() - 2);
        else if (change > 0)
          prev.insert(prev.end() - 1, '\r');
        else if ((pf & kFlagEndsLf) && prev_len > 0)
          prev[prev.size() - 2] = '\r';
        FixLengths(prev);
        const uint8_t count = static_cast<uint8_t>(std::min(LineCount(pf) + LineCount(cur[1]), 7));
        prev[1] = static_cast<uint8_t>(
            ((pf & ~(kFlagEndsCr | kFlagEndsLf | kFlagLineCount)) | (cur[1] & ~kFlagLineCount)) | count);
        AppendText(prev, cur);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        --i;  // joining goes on from the combined packet
        continue;
      }
    }
    lead_with_cr(cur);
  }
}

void CPOSPrinter::MergeLinePackets(PacketList& list, uint8_t s) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!IsText(list[i], s)) continue;
    Packet& p = list[i];
    while (i + 1 < list.size() && IsText(list[i + 1], s)) {
      const Packet& next = list[i + 1];
      const unsigned lines = LineCount(p[1]) + LineCount(next[1]);
      if (TextLength(p) + TextLength(next) > kMaxPacketData || lines > 5) break;
      p[1] = static_cast<uint8_t>(((p[1] & ~(kFlagEndsCr | kFlagEndsLf | kFlagLineCount)) | next[1]) & ~kFlagLineCount);
      p[1] = static_cast<uint8_t>(p[1] | (next[1] & (kFlagEndsCr | kFlagEndsLf)) | lines);
      AppendText(p, next);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i + 1));
    }
  }
}

void CPOSPrinter::AddEmptyJobCommand(PacketList& list) {
  if (!list.empty()) return;
  list.push_back(MakeCommandPacket(settings_.PrinterModel == kModelVrxDot ? kCmdEndOfJobVrx : kCmdEndOfJob, 0, false));
}

// ------------------------------------------------------------------------------------------
// Submission

int32_t CPOSPrinter::SubmitPacketList(int32_t station, PacketList& list, CommandKind async_kind) {
  if (async_mode_ == 0) {
    std::unique_lock held(KindMutex(CommandKind::Sync), std::try_to_lock);
    if (!held) {
      list.clear();
      return kBusy;
    }
    SetState(kStateBusy);
    uint64_t job = 0;
    const int32_t rc = SendPacketList(station, list, 0, CommandKind::Sync, -1, &job);
    return WaitForCompletion(false, rc, CommandKind::Sync, job, settings_.CommandTimeout);
  }
  const int32_t id = NextOutputId();
  SetState(kStateBusy);
  return SendPacketList(station, list, id, async_kind, -1);
}

}  // namespace opos::tqprtso
