#include "po/TqCadnoPO/cadno_program.h"

#include "po/TqCadnoPO/cadno_doc.h"

namespace opos::tqcadnopo {

namespace pc = platform::com;

std::span<const pc::ClassEntry> CadnoClasses() {
  static const pc::ClassEntry classes[] = {
      {kCadnoPOClsid, kCadnoPOProgId, kCadnoPOUserTypeName, &CTqCadnoPODoc::Create},
  };
  return classes;
}

po::CPortObjectApp<CCadnoComm>& CadnoApp() {
  static po::CPortObjectApp<CCadnoComm> app(CadnoClasses(), po::POAppOptions{.unregister_removes_registration = false});
  return app;
}

}  // namespace opos::tqcadnopo
