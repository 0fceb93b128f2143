// The served side of the remote-keyboard Port Object simulator: the Port Object class and the
// control class, for the module (rkbd_po_module.cpp) and the local server program
// (rkbd_po_main.cpp) to serve.
//
// Every object of a process shares one state: what is scripted, the calls recorded, the sinks
// that OpenService passed, the named objects set. The Port Object's callbacks (and the notes to
// the controls that wait for calls) are made on one thread of the simulator's own, in the order
// asked for, never on the thread of the call that asked, so that a callback may reach a client
// that is itself waiting in a call to this process.
#pragma once

#include <span>

#include "platform/com/server.h"

namespace sim {

std::span<const platform::com::ClassEntry> rkbd_po_classes();
// Counts the served objects, for the module's DllCanUnloadNow.
platform::com::ModuleLock& rkbd_po_module_lock();

}  // namespace sim
