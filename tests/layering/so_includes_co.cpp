// Must not build: a Service Object sees the framework and the platform, never the Control
// Objects that call it.
#include "co/control_object.h"
