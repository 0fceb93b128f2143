// Readable text-renderer results in the graphics tests' failure reports.
#pragma once

#include <ostream>

#include "platform/gdi/text_renderer.h"

namespace platform::gdi {

inline void PrintTo(TextResult result, std::ostream* os) {
  switch (result) {
    case TextResult::kOk:
      *os << "kOk";
      return;
    case TextResult::kUnsupportedCodePage:
      *os << "kUnsupportedCodePage";
      return;
    case TextResult::kNoFontConfiguration:
      *os << "kNoFontConfiguration";
      return;
    case TextResult::kNoFace:
      *os << "kNoFace";
      return;
    case TextResult::kNoMemory:
      *os << "kNoMemory";
      return;
  }
  *os << static_cast<int>(result);
}

}  // namespace platform::gdi
