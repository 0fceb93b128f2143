// TqPKbdPO: the keyboard Port Object program.
//   TqPKbdPO [-RegServer | -Register]       writes its registration
//   TqPKbdPO -UnregServer | -Unregister     removes it
//   TqPKbdPO -Embedding                     serves (as COM starts it)
#include "po/TqPKbdPO/kbd_program.h"

int main(int argc, char** argv) { return opos::tqpkbdpo::KbdApp().Run(argc, argv); }
