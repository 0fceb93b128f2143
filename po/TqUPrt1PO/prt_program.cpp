#include "po/TqUPrt1PO/prt_program.h"

#include "po/TqUPrt1PO/prt_doc.h"

namespace opos::tquprt1po {

namespace pc = platform::com;

std::span<const pc::ClassEntry> PrtClasses() {
  static const pc::ClassEntry classes[] = {
      {kPrtPOClsid, kPrtPOProgId, kPrtPOProgId, &CTqUPrt1PODoc::Create},
  };
  return classes;
}

po::CPortObjectApp<CEscpComm>& PrtApp() {
  static po::CPortObjectApp<CEscpComm> app(PrtClasses(), po::POAppOptions{.unregister_removes_registration = true});
  return app;
}

std::span<const platform::eventlog::Message> PrtMessages() {
  static const platform::eventlog::Message kMessages[] = {
      {CEscpComm::MSG_OFFLINE, "The offline error occurred on %2 connected to %1.\r\n", ""},
      {0x400003EA, "It is assumed that %2 is connected and continues processing though the %1 device can not open.\r\n",
       ""},
      {CTqUPrt1PODoc::MSG_CALL_FAILED, "The %4 in the execution of %3 occurred on %2 connected to %1.\r\n", ""},
  };
  return kMessages;
}

}  // namespace opos::tquprt1po
