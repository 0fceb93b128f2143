#include "framework/gen2/trace/tq_trace.h"

namespace opos::gen2 {

CTqTrace::CTqTrace() : gen1::CTqTrace(gen1::TraceStreams::kNamed) {}

CTqTrace::CTqTrace(std::span<const std::string> folders) : gen1::CTqTrace(folders, gen1::TraceStreams::kNamed) {}

}  // namespace opos::gen2
