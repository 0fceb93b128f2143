// The scanner's wire protocol and label rules, apart from any port or thread: the scanner kinds
// and their settings, the command bytes of each kind, cutting received bytes into frames and
// labels, composite-label rewriting, label decoding (symbology identifiers, UPC-E check digit),
// the BinaryConversion forms, the dual bar-code command and the identification reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "so/common/upc/upc.h"

namespace opos::tqscanso {

enum class ScannerKind { Default, TableTop, Oem, VrxHand, VrxTableTop, VrxKorven, SeiMulti, Custom };

// ScannerType: a whole-text match, letter case ignored; anything else is the default kind.
ScannerKind ParseScannerType(const std::optional<std::string>& text);
// Only the default and table-top kinds have a reliability block (counters, event log, 110-115).
bool HasReliabilityBlock(ScannerKind kind);
int32_t CounterCount(ScannerKind kind);
bool ChecksCtsAtClaim(ScannerKind kind);
bool IsVrx(ScannerKind kind);

struct ModelTexts {
  std::string_view DeviceDescription;
  std::string_view DeviceName;
};
// Model: a whole-text match, letter case ignored; the first row when nothing matches.
ModelTexts ModelTextsFor(const std::optional<std::string>& model);

// Commands (CR ends each).
inline constexpr char kCR = '\r';
std::string EnableCommand(ScannerKind kind);   // empty: the kind has none
std::string DisableCommand(ScannerKind kind);  // empty: the kind has none
inline const std::string kPowerReturnCommand("\x00\r", 2);
inline const std::string kPreEnableCommand("\xB6\r", 2);
inline constexpr std::string_view kSmallJCommand = "j\r";
inline constexpr std::string_view kSmallFCommand = "f\r";
inline constexpr std::string_view kScanTimeRequest = "e\r";
inline constexpr std::string_view kScanTimeReset = "U\r";
inline constexpr std::string_view kIdentQuery = "?\r";
inline constexpr std::string_view kJCommand = "J\r";
inline constexpr std::string_view kLCommand = "L\r";

// Cuts received bytes into frames that end with the sentinel. The bytes after the last sentinel
// of a read are carried to the next one; a frame is handed out whole, and the carry is kept
// apart from it, so nothing done to a frame can reach the carried bytes.
class CFrameCutter {
 public:
  static constexpr std::size_t kBufferSize = 200;
  static constexpr std::size_t kMaxRead = 100;

  explicit CFrameCutter(char sentinel = kCR) : sentinel_(sentinel) {}
  void SetSentinel(char sentinel) { sentinel_ = sentinel; }
  char Sentinel() const { return sentinel_; }
  // How many bytes the next read may ask for.
  uint32_t ReadSize() const;
  // Takes the bytes of one read; the frame they complete (up to and including the last
  // sentinel), or an empty text. A full buffer without a sentinel is dropped.
  std::string Feed(std::string_view bytes);
  const std::string& Carry() const { return carry_; }
  void DropCarry() { carry_.clear(); }

 private:
  char sentinel_;
  std::string carry_;
};

// The pieces of a frame as the reader takes them. A table-top scanner's answer to a pending
// scanning-time request is a whole 3-byte frame whose two count bytes may be anything, the
// sentinel too; any other frame is cut at each sentinel, and each piece is a reply or label data
// of its own, so that a reply read together with a label stays a reply.
enum class PartKind { ScanningTime, Identification, Announcement, StatusReply, LabelData };
struct FramePart {
  PartKind Kind = PartKind::LabelData;
  std::string Bytes;  // with its sentinel
  bool operator==(const FramePart&) const = default;
};
std::vector<FramePart> SortFrame(ScannerKind kind, std::string_view frame, char sentinel, bool scan_time_pending);

// Two labels sent as one frame, rewritten so that each carries its identifier and sentinel. The
// bytes of the frame behind the rewritten part are kept after it.
std::string RewriteComposite(ScannerKind kind, std::string_view frame, char sentinel);
// The non-empty labels of a frame, in order; a byte whose low 7 bits equal the sentinel ends one.
std::vector<std::string> SplitLabels(std::string_view frame, char sentinel);

// The frame's place in the reply protocol.
struct StatusReply {
  int32_t Counter = -1;    // reliability counter raised, -1 none
  uint32_t MessageId = 0;  // event-log message, 0 none
  int32_t Extended = 0;    // ResultCodeExtended of the error event
  bool ResendDualBarcode = false;
};
// A short bracket reply ("[0]" + sentinel) of the table-top kind; the other kinds report every
// short bracket reply without a counter or message, extended code 0.
StatusReply StatusReplyFor(ScannerKind kind, std::string_view frame_without_sentinel);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// OPOS ScanDataType codes.
inline constexpr int32_t kUnknownType = 0;
struct DecodedLabel {
  int32_t ScanDataType = kUnknownType;
  std::string ScanDataLabel;
};
// The label without its identifier characters, with the UPC-E check digit where the kind adds it.
DecodedLabel DecodeLabel(ScannerKind kind, std::string_view label);
// The check digit of the UPC-A number that six UPC-E digits stand for (so/common/upc).
using common::UpcECheckDigit;

// BinaryConversion of the string properties: 0 as is, 1 nibble, 2 decimal.
std::string ToBinaryForm(std::string_view bytes, int32_t mode);
// The reverse forms; an empty result for a text that does not fit the form.
std::string FromBinaryForm(std::string_view text, int32_t mode);

// The dual bar-code command built from its text, or none when the text is refused.
std::optional<std::string> BuildDualBarcode(std::string_view text);

// The identification reply: 16 characters of a 17-byte "[9" frame.
struct Identification {
  std::string ModelName, SerialNumber, FirmwareRevision, Interface, Status;
};
Identification ParseIdentification(const std::string& reply);

}  // namespace opos::tqscanso
