// opos-reg: the registry from the command line, for setting up devices and looking at them.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tools/regtool/reg_file.h"

namespace rt = opos::regtool;

namespace {

constexpr const char* kUsage =
    "usage: opos-reg import FILE          apply a .reg file (- reads standard input)\n"
    "       opos-reg export FILE [KEY]    write KEY and everything below it, or the whole\n"
    "                                     registry, as a .reg file (- writes standard output)\n"
    "       opos-reg query KEY [NAME]     show a key's values and subkeys, or one value\n"
    "       opos-reg set KEY NAME TYPE [DATA...]\n"
    "                                     set a value, creating the key when it is missing;\n"
    "                                     TYPE is REG_SZ, REG_EXPAND_SZ, REG_DWORD (decimal\n"
    "                                     or 0x-hex), REG_BINARY (hex bytes such as 01,02,ff)\n"
    "                                     or REG_MULTI_SZ (one DATA per text)\n"
    "       opos-reg delete KEY [NAME]    delete a value, or a key with everything below it\n"
    "KEY is HKEY_LOCAL_MACHINE\\... or HKEY_CLASSES_ROOT\\... (or HKLM\\..., HKCR\\...);\n"
    "NAME \"\" is the key's default value. The registry is the database that OPOS_REGISTRY\n"
    "names, by default ~/.local/share/opos/registry.db.\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int finish(const rt::Status& st) {
  if (st) return 0;
  std::fprintf(stderr, "opos-reg: %s\n", st.message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") return usage();
  const std::string& command = args[0];
  const std::size_t n = args.size();

  if (command == "import" && n == 2) {
    if (args[1] != "-") return finish(rt::import_file(args[1]));
    return finish(rt::import_descriptor(STDIN_FILENO, "standard input"));
  }
  if (command == "export" && (n == 2 || n == 3)) {
    const std::string key = n == 3 ? args[2] : std::string();
    if (args[1] != "-") return finish(rt::export_file(key, args[1]));
    std::string text;
    const rt::Status st = rt::export_text(key, text);
    if (st) std::fwrite(text.data(), 1, text.size(), stdout);
    return finish(st);
  }
  if (command == "query" && (n == 2 || n == 3)) {
    std::string out;
    const rt::Status st = rt::query(args[1], n == 3 ? &args[2] : nullptr, out);
    if (st) std::fwrite(out.data(), 1, out.size(), stdout);
    return finish(st);
  }
  if (command == "set" && n >= 4) {
    uint32_t type = 0;
    if (rt::Status st = rt::parse_type(args[3], type); !st) return finish(st);
    std::string data;
    if (rt::Status st = rt::parse_data(type, std::vector<std::string>(args.begin() + 4, args.end()), data); !st)
      return finish(st);
    return finish(rt::set_value(args[1], args[2], type, data));
  }
  if (command == "delete" && (n == 2 || n == 3)) {
    return finish(n == 3 ? rt::delete_value(args[1], args[2]) : rt::delete_key(args[1]));
  }
  return usage();
}
