// CRegUty: one open registry key and typed readers with fixed defaults, so that every device
// class reads its settings from its device key the same way and a missing or malformed value
// never stops a device from opening.
//
// Value conventions: numbers are REG_DWORD values or REG_SZ text read like atol; booleans are
// REG_SZ text that is true when it begins with 'T' or 't'; strings are REG_SZ text. Any other
// type counts as missing, and so does a value that holds no bytes at all. A text that holds only
// its terminating zero is not missing: it reads FALSE, 0 or an empty string.
//
// Used by one thread at a time; callers keep their objects local to one operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "opos/opos.h"
#include "platform/registry/registry.h"

namespace platform::registry {

class CRegUty {
 public:
  // Result codes of WriteString: the OPOS codes of its callers.
  static constexpr int32_t kClosed = opos::kClosed;
  static constexpr int32_t kFailure = opos::kFailure;

  CRegUty() = default;
  virtual ~CRegUty() = default;  // closes the key
  CRegUty(const CRegUty&) = delete;
  CRegUty& operator=(const CRegUty&) = delete;

  // Opens `sub_key` below `root` with `access` (0x20019 to read, 0x2001F to write back); a key
  // held before is closed first. The system's result: 0, or the error with no key held.
  int32_t Open(const Key& root, std::string_view sub_key, uint32_t access);
  // Closes the key if one is open; 0 when none was.
  int32_t Close();
  bool IsOpen() const { return static_cast<bool>(key_); }

  // TRUE for text beginning with 'T' or 't', FALSE for any other text; FALSE in the default cases.
  bool ReadBool(std::string_view name) const;
  // As ReadBool, but TRUE in the default cases.
  bool ReadBoolDefTrue(std::string_view name) const;
  // A DWORD value unchanged, or text converted as a decimal number (leading blanks and a sign
  // allowed, stopping at the first non-digit, 0 without digits, held to the 32-bit range);
  // 0 in the default cases.
  int32_t ReadLong(std::string_view name) const;
  // As ReadLong, but -1 in the default cases (text that is not a number still gives 0).
  int32_t ReadLongDefNeg(std::string_view name) const;
  // A copy of the text up to its first zero byte; nothing in the default cases.
  std::optional<std::string> ReadString(std::string_view name) const;
  // Writes `text` (up to any zero byte in it) as REG_SZ with its terminating zero: 0; kClosed
  // without a key; kFailure when the value exists with another type, asking for it fails for
  // any reason other than its absence, or the write fails.
  int32_t WriteString(std::string_view name, std::string_view text);

  // Adds each run of decimal digits in `text` to `list` as a number, keeping the list ascending
  // and free of duplicates; signs and separators are ignored, and a run too large for a signed
  // 32-bit number is skipped.
  static void ParseNumberList(std::string_view text, std::vector<uint32_t>& list);
  // First number * 1000 + second number when `text` holds at least three runs of digits, else 0.
  static int32_t ParseVersion(std::string_view text);

  const Key& key() const { return key_; }

 private:
  std::optional<std::string> ReadText(std::string_view name) const;
  std::optional<int32_t> ReadNumber(std::string_view name) const;
  Key key_;
};

}  // namespace platform::registry
