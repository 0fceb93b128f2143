// opos-sim-rkbdpo: the remote-keyboard Port Object simulator as a local server program.
//   opos-sim-rkbdpo [-RegServer]   registers the program as the server of its classes
//   opos-sim-rkbdpo -UnregServer   removes that registration
//   opos-sim-rkbdpo -Embedding     serves (how the first client that creates one starts it)
#include "platform/com/local_server.h"
#include "sim/rkbdpo/rkbd_po_served.h"

int main(int argc, char** argv) {
  platform::com::LocalServer server(sim::rkbd_po_classes());
  return server.main(argc, argv);
}
