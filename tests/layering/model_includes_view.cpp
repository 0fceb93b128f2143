// Must not build: a form's model is plain C++ that tests drive without a display, out of the Qt view's reach.
#include "tools/ui/qt/form_view.h"
