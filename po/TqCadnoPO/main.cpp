// TqCadnoPO: the single-cable Port Object program.
//   TqCadnoPO [-RegServer | -Register | -UnregServer | -Unregister]   writes its registration
//   TqCadnoPO -Embedding                                              serves (as COM starts it)
#include "po/TqCadnoPO/cadno_program.h"

int main(int argc, char** argv) { return opos::tqcadnopo::CadnoApp().Run(argc, argv); }
