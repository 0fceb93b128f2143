// opos-regsvr: registers the classes of an object module, or with -u unregisters them, by calling
// the module's own registration entry point.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com/client.h"

int main(int argc, char** argv) {
  bool unregister = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-u") == 0)
      unregister = true;
    else if (!path)
      path = argv[i];
  }
  if (!path || path[0] != '/') {
    std::fprintf(stderr, "usage: opos-regsvr [-u] /absolute/path/to/module.so\n");
    return 2;
  }
  const platform::com::HResult hr = platform::com::register_server(path, unregister);
  if (platform::com::failed(hr)) {
    std::fprintf(stderr, "%s of %s failed: 0x%08X\n", unregister ? "unregistration" : "registration", path,
                 static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("%s %s\n", unregister ? "unregistered" : "registered", path);
  return 0;
}
