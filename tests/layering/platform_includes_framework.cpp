// Must not build: the platform layer knows nothing of the framework above it.
#include "framework/gen1/core/event_queue.h"
