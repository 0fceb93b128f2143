// Must not build: a deliverable sees its own headers, the shared pieces' (so/common), the
// framework's and the platform's, never another deliverable's. PROBE_HEADER names the header
// the probe reaches for.
#include PROBE_HEADER
