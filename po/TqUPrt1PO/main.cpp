// TqUPrt1PO: the printer Port Object program.
//   TqUPrt1PO [-RegServer | -Register]     writes its registration and ends
//   TqUPrt1PO -UnregServer | -Unregister   removes its registration and ends
//   TqUPrt1PO -Embedding                   serves (as COM starts it)
#include "po/TqUPrt1PO/prt_program.h"

int main(int argc, char** argv) {
  const platform::eventlog::MessageTableRegistration messages("TqUPrt1SO", opos::tquprt1po::PrtMessages());
  return opos::tquprt1po::PrtApp().Run(argc, argv);
}
