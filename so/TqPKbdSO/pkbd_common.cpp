#include "so/TqPKbdSO/pkbd_common.h"

#include "platform/codepage/codepage.h"
#include "platform/eventlog/eventlog.h"
#include "so/TqPKbdSO/messages.h"

namespace opos::tqpkbdso {

int32_t ModelCode(std::string_view model) {
  struct Row {
    std::string_view text;
    int32_t code;
  };
  static constexpr Row kRows[] = {{"VRX61R", 128}, {"K6175KB11", 12}, {"KTP-POSKB_U", 32}, {"KTP-EKB_U", 48}};
  for (const Row& row : kRows)
    if (model.find(row.text) != std::string_view::npos) return row.code;
  return 13;
}

std::string BuildKeyboardFrame(int32_t length, uint8_t slot, uint8_t command, uint8_t d0, uint8_t d1, uint8_t d2,
                               uint8_t d3, uint8_t d4) {
  if (length < 6 || length > 255) return {};
  std::string frame(static_cast<std::size_t>(length), '\0');
  frame[0] = 0x02;
  frame[1] = static_cast<char>(length);
  frame[2] = static_cast<char>(slot);
  frame[4] = static_cast<char>(command);
  if (length > 6) frame[5] = static_cast<char>(d0);
  if (length > 7) frame[6] = static_cast<char>(d1);
  if (length > 8) frame[7] = static_cast<char>(d2);
  if (length > 10) {
    frame[8] = static_cast<char>(d3);
    frame[9] = static_cast<char>(d4);
  }
  return frame;
}

int32_t LanguageIndex() { return platform::codepage::ansi_code_page() == 932 ? 0 : 1; }

std::string_view ExceptionKindText(int32_t language, int32_t kind) {
  static constexpr std::string_view kEnglish[] = {"OLE Exception", "OLE Dispatch Exception", "Memory Exception",
                                                  "MFC Exception", "Exception"};
  // Shift JIS: the insertion strings are in the ANSI code page.
  static constexpr std::string_view kJapanese[] = {
      "OLE\x97\xe1\x8a\x4f", "OLE\x83\x66\x83\x42\x83\x58\x83\x70\x83\x62\x83\x60\x97\xe1\x8a\x4f",
      "\x83\x81\x83\x82\x83\x8a\x97\xe1\x8a\x4f", "MFC\x97\xe1\x8a\x4f", "\x97\xe1\x8a\x4f"};
  if (kind < 1 || kind > 5) return {};
  return language == 0 ? kJapanese[kind - 1] : kEnglish[kind - 1];
}

void ReportComError(gen1::CTqRAS& ras, int32_t language, std::string_view operation, int32_t kind, int32_t code) {
  if (!ras.IsOpen() || kind == 0) return;
  std::string data;
  if (code != 0) {
    const auto u = static_cast<uint32_t>(code);
    data = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF), static_cast<char>((u >> 16) & 0xFF),
            static_cast<char>((u >> 24) & 0xFF)};
  }
  ras.Report(1, static_cast<uint16_t>(platform::eventlog::EventType::error), MSG_COM_EXCEPTION, data,
             {std::string(operation), std::string(ExceptionKindText(language, kind))});
}

}  // namespace opos::tqpkbdso
