#include "po/TqPKbdPO/kbd_program.h"

#include "po/TqPKbdPO/kbd_doc.h"

namespace opos::tqpkbdpo {

namespace pc = platform::com;

std::span<const pc::ClassEntry> KbdClasses() {
  static const pc::ClassEntry classes[] = {
      {kKbdPOClsid, kKbdPOProgId, kKbdPOProgId, &CTqPOSKbPODoc::Create},
  };
  return classes;
}

po::CPortObjectApp<CRKbdComm>& KbdApp() {
  static po::CPortObjectApp<CRKbdComm> app(KbdClasses(), po::POAppOptions{.unregister_removes_registration = true});
  return app;
}

}  // namespace opos::tqpkbdpo
