#include "so/TqPrtSO/directio/print_download.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "opos/opos.h"
#include "opos/pos_printer.h"
#include "so/TqPrtSO/settings/printer_settings.h"

namespace opos::tqprtso {

namespace {

constexpr uint8_t kCmdUserChars = 0xC2;
constexpr uint8_t kCmdUserCharsLast = 0xC4;
constexpr uint8_t kCmdDotFont = 0xE8;

constexpr long kSmallestUserFile = 50;
constexpr long kLargestUserFile = 13928;
constexpr std::size_t kUserHeader = 16;
constexpr int kMostRecords = 188;

constexpr long kLongFontFile = 2530;
constexpr long kShortFontFile = 2194;
constexpr std::size_t kFontHeader = 512;
constexpr std::size_t kFontRecords = 56;
constexpr std::size_t kSlot = 36;
constexpr std::size_t kSlotsPerPacket = 6;
constexpr uint8_t kLongSignature[] = {0x4D, 0x5A, 0xE2, 0x01, 0x05};
constexpr uint8_t kShortSignature[] = {0x4D, 0x5A, 0x92, 0x00, 0x05};

struct CharSize {
  uint8_t dots;        // 24 or 16
  uint8_t size_byte;   // 0x24 or 0x16
  std::size_t record;  // 74 or 34
  std::size_t per_packet;
};
constexpr CharSize k24{24, 0x24, 74, 3};
constexpr CharSize k16{16, 0x16, 34, 7};

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint8_t FirstLead(int32_t printer_model) { return printer_model == kModelAsianThermal ? 0xAD : 0x29; }

bool CodeTaken(int32_t printer_model, uint8_t lead, uint8_t trail) {
  const uint8_t first = FirstLead(printer_model);
  if (lead != first && lead != first + 1) return false;
  return first > 0x80 ? trail >= 0xA1 && trail <= 0xFE : trail >= 0x21 && trail <= 0x7E;
}

// One packet of `records` (whole records, back to back).
std::vector<uint8_t> UserCharPacket(const CharSize& size, const uint8_t* records, std::size_t count) {
  const std::size_t bytes = count * size.record;
  std::vector<uint8_t> p;
  p.reserve(bytes + 6);
  p.push_back(static_cast<uint8_t>(5 + bytes));
  p.push_back(0);
  p.push_back(kCmdUserChars);
  p.push_back(size.size_byte);
  p.push_back(static_cast<uint8_t>(bytes));
  p.insert(p.end(), records, records + bytes);
  p.push_back(0);
  return p;
}

// The records of `records` in packets of the size's count; the last one is the set's end.
void AppendUserCharSet(const CharSize& size, const std::vector<uint8_t>& records, DownloadPackets& list) {
  const std::size_t n = records.size() / size.record;
  for (std::size_t i = 0; i < n; i += size.per_packet)
    list.push_back(UserCharPacket(size, records.data() + i * size.record, std::min(size.per_packet, n - i)));
  if (n > 0) list.back()[2] = kCmdUserCharsLast;
}

void AppendFontPackets(const std::vector<std::vector<uint8_t>>& slots, DownloadPackets& list) {
  for (std::size_t first = 0; first < slots.size(); first += kSlotsPerPacket) {
    const std::size_t count = std::min(kSlotsPerPacket, slots.size() - first);
    const std::size_t bytes = count * kSlot;
    std::vector<uint8_t> p;
    p.reserve(bytes + 5);
    p.push_back(static_cast<uint8_t>(4 + bytes));
    p.push_back(0);
    p.push_back(kCmdDotFont);
    p.push_back(static_cast<uint8_t>(bytes));
    for (std::size_t i = first; i < first + count; ++i) p.insert(p.end(), slots[i].begin(), slots[i].end());
    p.push_back(0);
    list.push_back(std::move(p));
  }
}

bool ReadExactly(std::FILE* f, uint8_t* into, std::size_t n) { return std::fread(into, 1, n, f) == n; }

DownloadLoad LoadDotFont(std::FILE* f, long size, std::vector<uint8_t>& data) {
  if (size != kLongFontFile && size != kShortFontFile) return {ptr::kExtBadFormat};
  const bool long_file = size == kLongFontFile;
  std::vector<uint8_t> head(kFontHeader + 2);
  if (!ReadExactly(f, head.data(), head.size())) return {kFailure};
  const uint8_t* signature = long_file ? kLongSignature : kShortSignature;
  const uint16_t length = long_file ? 2016 : 1680;
  if (!std::equal(signature, signature + 5, head.begin()) || Word(head.data() + kFontHeader) != length)
    return {ptr::kExtBadFormat};
  if (std::fseek(f, static_cast<long>(kFontHeader), SEEK_SET) != 0) return {kFailure};
  data.assign(2u + length, 0);
  if (!ReadExactly(f, data.data(), data.size())) return {kFailure};
  return {kSuccess};
}

DownloadLoad LoadUserChars(std::FILE* f, long size, int32_t printer_model, std::vector<uint8_t>& data) {
  if (size < kSmallestUserFile || size > kLargestUserFile) return {ptr::kExtBadFormat};
  data.assign(static_cast<std::size_t>(size), 0);
  if (!ReadExactly(f, data.data(), data.size())) return {kFailure};
  const uint8_t dots = data[3];
  const bool size_ok = dots == 24 || (dots == 16 && printer_model != kModelAsianThermal);
  const int n = data[2];
  if (Word(data.data()) != size || n < 1 || n > kMostRecords || !size_ok || data[4] != dots)
    return {ptr::kExtBadFormat};
  const std::size_t record = dots == 24 ? k24.record : k16.record;
  if (static_cast<std::size_t>(size) < kUserHeader + static_cast<std::size_t>(n) * record) return {ptr::kExtBadFormat};
  return {kSuccess};
}

}  // namespace

std::vector<uint8_t> ThinFontSlot(const uint8_t* record, std::size_t size) {
  std::vector<uint8_t> slot(kSlot, 0);
  std::copy(record, record + std::min(size, kSlot), slot.begin());
  uint16_t before = Word(slot.data());
  for (std::size_t i = 2; i < kSlot; i += 2) {
    // Two neighbouring dots in one needle's column would be struck twice in a row.
    const uint16_t w = static_cast<uint16_t>(Word(slot.data() + i) & ~before);
    slot[i] = static_cast<uint8_t>(w);
    slot[i + 1] = static_cast<uint8_t>(w >> 8);
    before = w;
  }
  return slot;
}

int32_t CheckDataFile(const std::string& path, std::uintmax_t largest) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) return kNoExist;
  if (ec) {
    const bool missing = ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
                         ec == std::errc::io_error || ec == std::errc::filename_too_long;
    return missing ? kNoExist : kFailure;
  }
  if (st.type() != fs::file_type::regular) return kFailure;
  const std::uintmax_t size = fs::file_size(path, ec);
  return ec || size > largest ? kFailure : kSuccess;
}

DownloadLoad LoadDownloadFile(const std::string& path, bool dot_impact, int32_t printer_model,
                              std::vector<uint8_t>& data) {
  data.clear();
  // The size itself is the format's to judge (207); the kind of file is checked before the open.
  if (const int32_t rc = CheckDataFile(path, UINTMAX_MAX); rc != kSuccess) return {rc, true};
  errno = 0;
  File f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    const bool missing = errno == ENOENT || errno == ENOTDIR || errno == EIO || errno == ENAMETOOLONG;
    return {missing ? kNoExist : kFailure, true};
  }
  try {
    if (std::fseek(f.get(), 0, SEEK_END) != 0) return {kFailure};
    const long size = std::ftell(f.get());
    if (size < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) return {kFailure};
    const DownloadLoad r =
        dot_impact ? LoadDotFont(f.get(), size, data) : LoadUserChars(f.get(), size, printer_model, data);
    if (r.Code != kSuccess) data.clear();
    return r;
  } catch (const std::bad_alloc&) {
    data.clear();
    return {kFailure};
  }
}

int32_t BuildUserCharPackets(const std::vector<uint8_t>& file, int32_t printer_model, DownloadPackets& list) {
  if (file.size() < kUserHeader) return ptr::kExtBadFormat;
  const CharSize& size = file[3] == 24 ? k24 : k16;
  const std::size_t n = std::min<std::size_t>(file[2], (file.size() - kUserHeader) / size.record);
  try {
    std::vector<uint8_t> taken;
    for (std::size_t i = 0; i < n; ++i) {
      const uint8_t* r = file.data() + kUserHeader + i * size.record;
      if (CodeTaken(printer_model, r[0], r[1])) taken.insert(taken.end(), r, r + size.record);
    }
    if (taken.empty()) return ptr::kExtBadFormat;
    AppendUserCharSet(size, taken, list);
  } catch (const std::bad_alloc&) {
    list.clear();
    return kFailure;
  }
  return kSuccess;
}

int32_t BuildDotFontPackets(const std::vector<uint8_t>& block, DownloadPackets& list) {
  if (block.size() < 2) return ptr::kExtBadFormat;
  const uint16_t length = Word(block.data());
  const std::size_t record = length == 2016 ? 36 : length == 1680 ? 30 : 0;
  if (record == 0 || block.size() < 2u + length) return ptr::kExtBadFormat;
  try {
    std::vector<std::vector<uint8_t>> slots;
    slots.reserve(kFontRecords);
    for (std::size_t i = 0; i < kFontRecords; ++i) slots.push_back(ThinFontSlot(block.data() + 2 + i * record, record));
    AppendFontPackets(slots, list);
  } catch (const std::bad_alloc&) {
    list.clear();
    return kFailure;
  }
  return kSuccess;
}

int32_t BuildClearUserCharPackets(int32_t which, int32_t printer_model, DownloadPackets& list) {
  const uint8_t first = FirstLead(printer_model);
  const uint8_t first_trail = first > 0x80 ? 0xA1 : 0x21;
  try {
    for (const CharSize* size : {&k24, &k16}) {
      if (!(which & (size == &k24 ? 1 : 2))) continue;
      for (uint8_t lead : {first, static_cast<uint8_t>(first + 1)}) {
        // Each lead byte's records go in packets of their own.
        std::vector<uint8_t> one;
        one.reserve(94 * size->record);
        for (int t = 0; t < 94; ++t) {
          one.push_back(lead);
          one.push_back(static_cast<uint8_t>(first_trail + t));
          one.insert(one.end(), size->record - 2, 0);
        }
        AppendUserCharSet(*size, one, list);
        list.back()[2] = kCmdUserChars;
      }
      // One end for the set of both lead bytes.
      list.back()[2] = kCmdUserCharsLast;
    }
  } catch (const std::bad_alloc&) {
    list.clear();
    return kFailure;
  }
  return kSuccess;
}

int32_t BuildClearDotFontPackets(DownloadPackets& list) {
  try {
    const std::vector<std::vector<uint8_t>> slots(kFontRecords, std::vector<uint8_t>(kSlot, 0));
    AppendFontPackets(slots, list);
  } catch (const std::bad_alloc&) {
    list.clear();
    return kFailure;
  }
  return kSuccess;
}

}  // namespace opos::tqprtso
