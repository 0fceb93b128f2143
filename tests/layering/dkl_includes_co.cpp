// Must not build: a DKL Service Object never sees the Control Objects that call it.
#include "co/control_object.h"
