#include "tools/regtool/reg_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"

namespace reg = platform::registry;
namespace rt = opos::regtool;

namespace {

const std::string kHead = "Windows Registry Editor Version 5.00\n\n";
const std::string kDevice = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scanner\\Demo";

std::string text(const char* s) { return std::string(s) + '\0'; }

// The value as stored, or nothing when it (or its key) is missing.
std::optional<reg::Value> stored(const reg::Key& root, const std::string& key, const std::string& name) {
  auto k = root.open(key, reg::kKeyRead);
  if (!k) return std::nullopt;
  auto v = k.key.query_value(name);
  if (!v) return std::nullopt;
  return v;
}

std::string export_all() {
  std::string out;
  const rt::Status st = rt::export_text("", out);
  EXPECT_TRUE(st) << st.message;
  return out;
}

// A file that uses every kind of line, written loosely the way people write them.
const std::string kLooseFile =
    "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; a device of the scanner class\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scanner]\r\n"
    "@=\"Demo\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scanner\\Demo]\r\n"
    "@=\"TqScanSO.Scanner\"\r\n"
    "\"Port\" = \"COM4\"\r\n"
    "\"Quoted \\\"name\\\"\"=\"C:\\\\Program Files\\\\x\"\r\n"
    "\"Baud\"=dword:00002580\r\n"
    "\"Small\"=DWORD:a\r\n"
    "\"Blob\"=hex:00,ff, 10 ,\\\r\n"
    "      80\r\n"
    "\"Empty blob\"=hex:\r\n"
    "\"EventMessageFile\"=hex(2):25,00,78,00,25,00,00,00\r\n"
    "\"List\"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00\r\n"
    "\"Bare text\"=hex(1):72,00,61,00,77,00\r\n"
    "\"Nothing\"=hex(0):\r\n"
    "\"Short dword\"=hex(4):34,12\r\n"
    "\"Japanese\"=\"\x83\x58\x83\x4c\x83\x83\x83\x69\"\r\n"
    "\"Removed\"=\"soon\"\r\n"
    "\"Removed\"=-\r\n"
    "\"Never there\"=-\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scanner\\Demo\\Stat]\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old\\Tree]\r\n"
    "\"x\"=dword:1\r\n"
    "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n"
    "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Never\\There]\r\n"
    "\r\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{12345678-1234-1234-1234-1234567890AB}\\InProcServer32]\r\n"
    "\"ThreadingModel\"=\"Apartment\"\r\n";

struct StoredCase {
  const char* row;
  bool classes_root;
  std::string key;
  std::string name;
  uint32_t type;
  std::string data;
};

class RegFileTest : public ::testing::Test {
 protected:
  reg::TempRegistry temp_;
};

TEST_F(RegFileTest, ImportStoresEveryKindOfLine) {
  const rt::Status st = rt::import_text(kLooseFile);
  ASSERT_TRUE(st) << st.message;
  const StoredCase cases[] = {
      {"default value", false, "SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scanner", "", reg::kRegSz, text("Demo")},
      {"text", false, kDevice, "Port", reg::kRegSz, text("COM4")},
      {"escapes in name and text", false, kDevice, "Quoted \"name\"", reg::kRegSz, text("C:\\Program Files\\x")},
      {"dword", false, kDevice, "Baud", reg::kRegDword, std::string("\x80\x25\0\0", 4)},
      {"short dword digits", false, kDevice, "Small", reg::kRegDword, std::string("\x0a\0\0\0", 4)},
      {"hex over two lines", false, kDevice, "Blob", reg::kRegBinary, std::string("\x00\xff\x10\x80", 4)},
      {"empty hex", false, kDevice, "Empty blob", reg::kRegBinary, ""},
      {"expandable text from UTF-16", false, kDevice, "EventMessageFile", reg::kRegExpandSz, text("%x%")},
      {"list from UTF-16", false, kDevice, "List", reg::kRegMultiSz, std::string("a\0bc\0\0", 6)},
      {"text without its zero", false, kDevice, "Bare text", reg::kRegSz, "raw"},
      {"type 0", false, kDevice, "Nothing", reg::kRegNone, ""},
      {"dword of two bytes", false, kDevice, "Short dword", reg::kRegDword, "\x34\x12"},
      {"bytes of the ANSI code page", false, kDevice, "Japanese", reg::kRegSz,
       text("\x83\x58\x83\x4c\x83\x83\x83\x69")},
      {"HKEY_CLASSES_ROOT", true, "CLSID\\{12345678-1234-1234-1234-1234567890AB}\\InProcServer32", "ThreadingModel",
       reg::kRegSz, text("Apartment")},
  };
  for (const auto& c : cases) {
    const auto v = stored(c.classes_root ? reg::classes_root() : reg::local_machine(), c.key, c.name);
    ASSERT_TRUE(v) << c.row;
    EXPECT_EQ(v->type, c.type) << c.row;
    EXPECT_EQ(v->data, c.data) << c.row;
  }
  EXPECT_FALSE(stored(reg::local_machine(), kDevice, "Removed"));
  EXPECT_EQ(reg::local_machine().open("SOFTWARE\\Old", reg::kKeyRead).error, reg::kErrorFileNotFound);
  EXPECT_EQ(reg::local_machine().open(kDevice + "\\Stat", reg::kKeyRead).error, 0u) << "an empty key is made";
}

TEST_F(RegFileTest, ExportAndImportRoundTrip) {
  ASSERT_TRUE(rt::import_text(kLooseFile));
  auto k = reg::local_machine().create(kDevice, reg::kKeyAllAccess);
  ASSERT_EQ(k.key.set_value("Text with a line break", reg::kRegSz, text("a\r\nb")), 0u);
  ASSERT_EQ(k.key.set_value("Text with a zero inside", reg::kRegSz, std::string("a\0b\0", 4)), 0u);
  ASSERT_EQ(k.key.set_value("Long", reg::kRegBinary, std::string(100, '\x5a')), 0u);
  ASSERT_EQ(k.key.set_value("Type 11", 11, std::string("\1\2\3\4\5\6\7\x08", 8)), 0u);
  const std::string first = export_all();

  reg::TempRegistry fresh;
  const rt::Status st = rt::import_text(first);
  ASSERT_TRUE(st) << st.message;
  EXPECT_EQ(export_all(), first);
  EXPECT_EQ(stored(reg::local_machine(), kDevice, "Text with a line break")->data, text("a\r\nb"));
  EXPECT_EQ(stored(reg::local_machine(), kDevice, "Text with a zero inside")->data, std::string("a\0b\0", 4));
}

TEST_F(RegFileTest, ExportWritesTheRegistryEditorsFormat) {
  auto k = reg::local_machine().create(kDevice, reg::kKeyAllAccess);
  ASSERT_EQ(k.key.set_string("", "TqScanSO.Scanner"), 0u);
  ASSERT_EQ(k.key.set_string("Port", "C:\\x \"q\""), 0u);
  ASSERT_EQ(k.key.set_dword("Baud", 9600), 0u);
  ASSERT_EQ(k.key.set_string("Path", "%SystemRoot%\\system32\\TqScanSO.dll", reg::kRegExpandSz), 0u);
  ASSERT_EQ(k.key.set_value("List", reg::kRegMultiSz, std::string("a\0bc\0\0", 6)), 0u);
  ASSERT_EQ(k.key.create("Sub", reg::kKeyRead).error, 0u);
  std::string out;
  ASSERT_TRUE(rt::export_text("HKEY_LOCAL_MACHINE\\" + kDevice, out));
  EXPECT_EQ(out, kHead +
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scanner\\Demo]\n"
                     "@=\"TqScanSO.Scanner\"\n"
                     "\"Port\"=\"C:\\\\x \\\"q\\\"\"\n"
                     "\"Baud\"=dword:00002580\n"
                     "\"Path\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,\\\n"
                     "  00,25,00,5c,00,73,00,79,00,73,00,74,00,65,00,6d,00,33,00,32,00,5c,00,54,00,\\\n"
                     "  71,00,53,00,63,00,61,00,6e,00,53,00,4f,00,2e,00,64,00,6c,00,6c,00,00,00\n"
                     "\"List\"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00\n"
                     "\n"
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scanner\\Demo\\Sub]\n"
                     "\n");
}

TEST_F(RegFileTest, ARegedit4FileCarriesTextBytesUnconverted) {
  const rt::Status st = rt::import_text(
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"Path\"=hex(2):25,78,25,00\n\"List\"=hex(7):61,00,00\n");
  ASSERT_TRUE(st) << st.message;
  EXPECT_EQ(stored(reg::local_machine(), "SOFTWARE\\A", "Path")->data, text("%x%"));
  EXPECT_EQ(stored(reg::local_machine(), "SOFTWARE\\A", "List")->data, std::string("a\0\0", 3));
}

TEST_F(RegFileTest, AUtf16FileWithByteOrderMarkIsRead) {
  const std::string plain = kHead + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n\"Port\"=\"COM\xe9\"\r\n";
  std::string utf16 = "\xFF\xFE";
  for (char c : plain) {
    utf16 += c;
    utf16 += '\0';
  }
  const rt::Status st = rt::import_text(utf16);
  ASSERT_TRUE(st) << st.message;
  EXPECT_EQ(stored(reg::local_machine(), "SOFTWARE\\A", "Port")->data, text("COM\xe9"));

  std::string wide = "\xFF\xFE";
  for (const unsigned unit : {0x52u, 0x45u, 0x47u, 0x45u, 0x44u, 0x49u, 0x54u, 0x34u, 0x0Au, 0x3042u, 0x0Au}) {
    wide += static_cast<char>(unit & 0xFF);
    wide += static_cast<char>(unit >> 8);
  }
  const rt::Status refused = rt::import_text(wide);
  EXPECT_FALSE(refused);
  EXPECT_NE(refused.message.find("line 2"), std::string::npos) << refused.message;
  EXPECT_NE(refused.message.find("U+3042"), std::string::npos) << refused.message;
}

struct SyntaxCase {
  const char* row;
  std::string body;  // from line 3, after the header and a blank line
  const char* message_part;
};

TEST_F(RegFileTest, ASyntaxErrorNamesItsLineAndChangesNothing) {
  const SyntaxCase cases[] = {
      {"value before any key", "\"a\"=\"b\"\n", "line 3"},
      {"unknown root", "[HKEY_CURRENT_USER\\x]\n", "unknown root"},
      {"key line without bracket", "[HKEY_LOCAL_MACHINE\\x\n", "line 3"},
      {"dword too long", "[HKEY_LOCAL_MACHINE\\x]\n\"a\"=dword:123456789\n", "line 4"},
      {"dword not hex", "[HKEY_LOCAL_MACHINE\\x]\n\"a\"=dword:zz\n", "dword"},
      {"bad hex byte", "[HKEY_LOCAL_MACHINE\\x]\n\"a\"=hex:01,2g\n", "2g"},
      {"hex byte of three digits", "[HKEY_LOCAL_MACHINE\\x]\n\"a\"=hex:123\n", "123"},
      {"unterminated string", "[HKEY_LOCAL_MACHINE\\x]\n\"a\"=\"b\n", "line 4"},
      {"unknown escape", "[HKEY_LOCAL_MACHINE\\x]\n\"a\"=\"b\\n\"\n", "line 4"},
      {"text after a string", "[HKEY_LOCAL_MACHINE\\x]\n\"a\"=\"b\" c\n", "after the string"},
      {"missing equals", "[HKEY_LOCAL_MACHINE\\x]\n\"a\" \"b\"\n", "'='"},
      {"unknown data", "[HKEY_LOCAL_MACHINE\\x]\n\"a\"=qword:1\n", "line 4"},
      {"bare word", "[HKEY_LOCAL_MACHINE\\x]\nname=1\n", "line 4"},
      {"deleting a root", "[-HKEY_LOCAL_MACHINE]\n", "root"},
      {"value under a deleted key", "[-HKEY_LOCAL_MACHINE\\x]\n\"a\"=\"b\"\n", "deleted"},
      {"continuation past the end", "[HKEY_LOCAL_MACHINE\\x]\n\"a\"=hex:01,\\", "end of the file"},
      {"odd UTF-16 data", "[HKEY_LOCAL_MACHINE\\x]\n\"a\"=hex(2):41,00,00\n", "odd"},
      {"wide character in text data", "[HKEY_LOCAL_MACHINE\\x]\n\"a\"=hex(7):42,30,00,00\n", "byte range"},
      {"bad hex type", "[HKEY_LOCAL_MACHINE\\x]\n\"a\"=hex(zz):00\n", "hex(type)"},
  };
  ASSERT_TRUE(rt::import_text(kHead + "[HKEY_LOCAL_MACHINE\\Before]\n\"kept\"=dword:00000001\n"));
  const std::string before = export_all();
  for (const auto& c : cases) {
    const rt::Status st = rt::import_text(kHead + c.body);
    EXPECT_FALSE(st) << c.row;
    EXPECT_EQ(st.error, reg::kErrorInvalidParameter) << c.row;
    EXPECT_NE(st.message.find(c.message_part), std::string::npos) << c.row << ": " << st.message;
  }
  EXPECT_EQ(export_all(), before);

  EXPECT_FALSE(rt::import_text("")) << "empty";
  EXPECT_FALSE(rt::import_text("[HKEY_LOCAL_MACHINE\\x]\n")) << "no header";
  EXPECT_EQ(export_all(), before);
}

struct FormatCase {
  const char* row;
  std::string name;
  uint32_t type;
  std::string data;
  std::string line;
};

TEST(FormatValue, EachTypeHasItsUsualForm) {
  const FormatCase cases[] = {
      {"text", "Port", reg::kRegSz, text("COM4"), "\"Port\"=\"COM4\""},
      {"default value", "", reg::kRegSz, text("x"), "@=\"x\""},
      {"empty text", "e", reg::kRegSz, text(""), "\"e\"=\"\""},
      {"escapes", "a\\\"b", reg::kRegSz, text("\\\""), "\"a\\\\\\\"b\"=\"\\\\\\\"\""},
      {"text without zero", "t", reg::kRegSz, "ab", "\"t\"=hex(1):61,00,62,00"},
      {"text with a line break", "t", reg::kRegSz, text("a\nb"), "\"t\"=hex(1):61,00,0a,00,62,00,00,00"},
      {"dword", "d", reg::kRegDword, std::string("\x0a\0\0\0", 4), "\"d\"=dword:0000000a"},
      {"dword of other size", "d", reg::kRegDword, "\x01", "\"d\"=hex(4):01"},
      {"binary", "b", reg::kRegBinary, "\x01\xff", "\"b\"=hex:01,ff"},
      {"empty binary", "b", reg::kRegBinary, "", "\"b\"=hex:"},
      {"expandable", "p", reg::kRegExpandSz, text("%"), "\"p\"=hex(2):25,00,00,00"},
      {"other type", "q", 11, "\x01\x02", "\"q\"=hex(b):01,02"},
  };
  for (const auto& c : cases) EXPECT_EQ(rt::format_value(c.name, c.type, c.data), c.line) << c.row;
}

struct DataCase {
  const char* row;
  const char* type;
  std::vector<std::string> args;
  bool ok;
  std::string data;
};

TEST(ParseData, CommandLineDataBecomesTheStoredBytes) {
  const DataCase cases[] = {
      {"text", "REG_SZ", {"COM4"}, true, text("COM4")},
      {"empty text", "reg_sz", {""}, true, text("")},
      {"text needs one argument", "REG_SZ", {}, false, ""},
      {"expandable", "REG_EXPAND_SZ", {"%x%"}, true, text("%x%")},
      {"decimal", "REG_DWORD", {"9600"}, true, std::string("\x80\x25\0\0", 4)},
      {"hex number", "REG_DWORD", {"0xFFFFFFFF"}, true, "\xff\xff\xff\xff"},
      {"number too large", "REG_DWORD", {"4294967296"}, false, ""},
      {"negative number", "REG_DWORD", {"-1"}, false, ""},
      {"not a number", "REG_DWORD", {"12a"}, false, ""},
      {"bytes with commas", "REG_BINARY", {"01,2,ff"}, true, "\x01\x02\xff"},
      {"bytes together", "REG_BINARY", {"0102ff"}, true, "\x01\x02\xff"},
      {"no bytes", "REG_BINARY", {}, true, ""},
      {"odd digits", "REG_BINARY", {"012"}, false, ""},
      {"list", "REG_MULTI_SZ", {"a", "bc"}, true, std::string("a\0bc\0\0", 6)},
      {"empty list", "REG_MULTI_SZ", {}, true, std::string("\0", 1)},
      {"empty text in a list", "REG_MULTI_SZ", {"a", ""}, false, ""},
  };
  for (const auto& c : cases) {
    uint32_t type = 0;
    ASSERT_TRUE(rt::parse_type(c.type, type)) << c.row;
    std::string data;
    EXPECT_EQ(static_cast<bool>(rt::parse_data(type, c.args, data)), c.ok) << c.row;
    if (c.ok) {
      EXPECT_EQ(data, c.data) << c.row;
    }
  }
  uint32_t type = 0;
  EXPECT_FALSE(rt::parse_type("REG_QWORD", type));
}

TEST_F(RegFileTest, SingleValueOperations) {
  const std::string key = "HKLM\\" + kDevice;
  ASSERT_TRUE(rt::set_value(key, "Port", reg::kRegSz, text("COM4")));
  ASSERT_TRUE(rt::set_value("hkey_local_machine\\" + kDevice, "Baud", reg::kRegDword, std::string("\x80\x25\0\0", 4)));
  ASSERT_TRUE(rt::set_value(key + "\\Sub", "", reg::kRegSz, text("x")));
  std::string out;
  const std::string port = "Port";
  ASSERT_TRUE(rt::query(key, &port, out));
  EXPECT_EQ(out, "\"Port\"=\"COM4\"\n");
  ASSERT_TRUE(rt::query(key, nullptr, out));
  EXPECT_EQ(out, "[HKEY_LOCAL_MACHINE\\" + kDevice +
                     "]\n\"Port\"=\"COM4\"\n\"Baud\"=dword:00002580\n[HKEY_LOCAL_MACHINE\\" + kDevice + "\\Sub]\n");

  ASSERT_TRUE(rt::delete_value(key, "Port"));
  EXPECT_EQ(rt::delete_value(key, "Port").error, reg::kErrorFileNotFound);
  EXPECT_EQ(rt::query(key, &port, out).error, reg::kErrorFileNotFound);
  ASSERT_TRUE(rt::delete_key("HKLM\\SOFTWARE\\OLEforRetail"));
  EXPECT_EQ(rt::query(key, nullptr, out).error, reg::kErrorFileNotFound);
  EXPECT_EQ(rt::delete_key("HKLM").error, reg::kErrorAccessDenied);
  EXPECT_FALSE(rt::set_value("HKCU\\x", "a", reg::kRegSz, text("b")));
}

TEST_F(RegFileTest, ExportFileIsForTheOwnerOnlyAndImportsBack) {
  ASSERT_TRUE(rt::set_value("HKLM\\" + kDevice, "Port", reg::kRegSz, text("COM4")));
  const std::string file = temp_.folder() + "/devices.reg";
  ASSERT_TRUE(rt::export_file("", file));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string first = export_all();
  reg::TempRegistry fresh;
  const rt::Status imported = rt::import_file(file);
  ASSERT_TRUE(imported) << imported.message;
  EXPECT_EQ(export_all(), first);
  EXPECT_EQ(rt::import_file(temp_.folder() + "/missing.reg").error, reg::kErrorFileNotFound);
}

// Runs opos-reg with `args` (single-quoted for the shell) and gives its exit code and output:
// its standard output, or with `errors` its standard error. A run still going after 10 s is
// stopped and gives 124.
int run_program(const std::string& args, std::string& out, bool errors = false) {
  const std::string command =
      std::string("timeout 10 '") + OPOS_REG_PROGRAM + "' " + args + (errors ? " 2>&1 >/dev/null" : " 2>/dev/null");
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  out.clear();
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RegFileTest, TheCommandSetsQueriesExportsImportsAndDeletes) {
  std::string out;
  const std::string key = "'HKLM\\" + kDevice + "'";
  EXPECT_EQ(run_program("set " + key + " '' REG_SZ TqScanSO.Scanner", out), 0);
  EXPECT_EQ(run_program("set " + key + " Baud REG_DWORD 9600", out), 0);
  EXPECT_EQ(run_program("set " + key + " List REG_MULTI_SZ a bc", out), 0);
  EXPECT_EQ(run_program("query " + key + " Baud", out), 0);
  EXPECT_EQ(out, "\"Baud\"=dword:00002580\n");
  EXPECT_EQ(stored(reg::local_machine(), kDevice, "")->data, text("TqScanSO.Scanner")) << "seen by this process";

  const std::string file = temp_.folder() + "/out.reg";
  EXPECT_EQ(run_program("export '" + file + "' " + key, out), 0);
  EXPECT_EQ(run_program("export - " + key, out), 0);
  std::ifstream in(file, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, out);

  EXPECT_EQ(run_program("delete " + key + " Baud", out), 0);
  EXPECT_EQ(run_program("query " + key + " Baud", out), 1);
  EXPECT_EQ(run_program("delete 'HKLM\\SOFTWARE'", out), 0);
  EXPECT_EQ(run_program("query " + key, out), 1);
  EXPECT_EQ(run_program("import '" + file + "'", out), 0);
  EXPECT_EQ(run_program("query " + key + " Baud", out), 0);
  EXPECT_EQ(out, "\"Baud\"=dword:00002580\n");

  EXPECT_EQ(run_program("set " + key + " Baud REG_DWORD lots", out), 1);
  EXPECT_EQ(run_program("", out), 2);
  EXPECT_EQ(run_program("frobnicate", out), 2);
}

TEST_F(RegFileTest, TheCommandImportsOnlyARegularFileOfARegistryExportsSize) {
  ASSERT_TRUE(rt::set_value("HKLM\\" + kDevice, "Port", reg::kRegSz, text("COM4")));
  const std::string before = export_all();
  const std::string fifo = temp_.folder() + "/pipe.reg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Sparse: one byte more than the limit, without the disk space.
  const std::string huge = temp_.folder() + "/huge.reg";
  {
    std::ofstream out(huge, std::ios::binary);
    out << kHead;
  }
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(rt::kMaxRegFileSize + 1)), 0);
  struct Row {
    const char* name;
    std::string args;
    std::string message;
  };
  const Row rows[] = {
      {"a folder", "import '" + temp_.folder() + "'", "not a regular file"},
      {"a device without end", "import /dev/zero", "not a regular file"},
      {"a named pipe nobody writes", "import '" + fifo + "'", "not a regular file"},
      {"a file above the limit", "import '" + huge + "'", "larger than 64 MiB"},
      {"standard input without end", "import - < /dev/zero", "standard input: larger than 64 MiB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string errors;
    EXPECT_EQ(run_program(row.args, errors, true), 1);
    EXPECT_NE(errors.find("opos-reg: "), std::string::npos) << errors;
    EXPECT_NE(errors.find(row.message), std::string::npos) << errors;
    EXPECT_EQ(export_all(), before) << "nothing changed";
  }
  EXPECT_EQ(rt::import_file(temp_.folder()).error, reg::kErrorInvalidParameter);
  EXPECT_EQ(rt::import_file(huge).error, reg::kErrorInvalidParameter);
}

}  // namespace
