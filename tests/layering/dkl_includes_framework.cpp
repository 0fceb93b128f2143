// Must not build: the DKL Service Objects are made of their own shared pieces and the platform,
// never of the first family's framework (nor of the Control Objects that call them).
#include "framework/gen1/core/event_queue.h"
