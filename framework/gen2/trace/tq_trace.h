// CTqTrace of the second generation: the framework's trace object (framework/gen1/trace) with
// named streams. Open opens the device's streams under its name ("CashDrawer10M" and
// "CashDrawer10E" for CashDrawer1 with the letters "ME"), and every record carries the time
// stamp wherever it has room, so the trace library keeps each device's method and event records
// apart and in time. Everything else (where the library comes from, masking of run-time data,
// Close, Unload, FileSave) is the shared class's.
#pragma once

#include <span>
#include <string>

#include "framework/gen1/trace/tq_trace.h"

namespace opos::gen2 {

using gen1::kTraceFolderSetting;
using gen1::kTraceNone;
using gen1::TraceLibraryFolders;
using gen1::TraceTag;
using gen1::TraceText;

class CTqTrace : public gen1::CTqTrace {
 public:
  // Loads the library from TraceLibraryFolders().
  CTqTrace();
  // Loads the library from `folders` only (absolute folders).
  explicit CTqTrace(std::span<const std::string> folders);
};

}  // namespace opos::gen2
