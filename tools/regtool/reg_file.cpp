#include "tools/regtool/reg_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>

namespace reg = platform::registry;

namespace opos::regtool {

namespace {

constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";

Status fail(uint32_t error, std::string message) { return Status{error, std::move(message)}; }
Status bad(std::string message) { return fail(reg::kErrorInvalidParameter, std::move(message)); }
Status at_line(std::size_t line, const std::string& message) {
  return bad("line " + std::to_string(line) + ": " + message);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool starts_with_text(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && same_text(s.substr(0, prefix.size()), prefix);
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && (is_space(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<uint32_t> parse_hex_number(std::string_view s, std::size_t max_digits) {
  if (s.empty() || s.size() > max_digits) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

const char* kRootNames[] = {"HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT"};

// 0 for HKEY_LOCAL_MACHINE, 1 for HKEY_CLASSES_ROOT.
std::optional<int> root_index(std::string_view name) {
  if (same_text(name, "HKEY_LOCAL_MACHINE") || same_text(name, "HKLM")) return 0;
  if (same_text(name, "HKEY_CLASSES_ROOT") || same_text(name, "HKCR")) return 1;
  return std::nullopt;
}

reg::Key root_key(int index) { return index == 0 ? reg::local_machine() : reg::classes_root(); }

Status split(std::string_view key_path, int& root, std::string& subkey) {
  const std::size_t sep = key_path.find('\\');
  const auto index = root_index(key_path.substr(0, sep));
  if (!index)
    return bad("unknown root key in \"" + std::string(key_path) + "\" (HKEY_LOCAL_MACHINE or HKEY_CLASSES_ROOT)");
  root = *index;
  subkey = sep == std::string_view::npos ? std::string() : std::string(key_path.substr(sep + 1));
  return {};
}

std::string full_path(int root, std::string_view subkey) {
  std::string p = kRootNames[root];
  if (!subkey.empty()) p += "\\" + std::string(subkey);
  return p;
}

bool holds_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Text that the quoted form can carry: its one terminating zero and no line break.
bool plain_text(std::string_view data) {
  return !data.empty() && data.back() == '\0' && data.find('\0') == data.size() - 1 && !holds_line_break(data);
}

bool unicode_in_file(uint32_t type) {
  return type == reg::kRegSz || type == reg::kRegExpandSz || type == reg::kRegMultiSz;
}

// One registry operation of a parsed file.
struct Op {
  enum Kind { OpenKey, DeleteKey, SetValue, DeleteValue } kind;
  std::size_t line;
  int root = 0;
  std::string subkey;
  std::string name;
  uint32_t type = 0;
  std::string data;
};

// The file as lines of bytes, whatever its encoding.
Status file_lines(std::string_view text, std::vector<std::string>& lines) {
  std::string bytes;
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) {
    std::size_t line = 1;
    for (std::size_t i = 2; i < text.size(); i += 2) {
      if (i + 1 >= text.size()) return at_line(line, "the UTF-16 text ends in half a character");
      const unsigned unit = static_cast<unsigned char>(text[i]) | (static_cast<unsigned char>(text[i + 1]) << 8);
      if (unit > 0xFF) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", unit);
        return at_line(line, std::string("character U+") + hex + " cannot be stored in the registry's byte text");
      }
      if (unit == '\n') ++line;
      bytes += static_cast<char>(unit);
    }
  } else {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    bytes = text;
  }
  lines.clear();
  std::size_t start = 0;
  while (start <= bytes.size()) {
    const std::size_t end = bytes.find('\n', start);
    std::string line = bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// A quoted string starting at s[pos] == '"'; pos ends after the closing quote.
bool parse_quoted(std::string_view s, std::size_t& pos, std::string& out) {
  out.clear();
  for (++pos; pos < s.size(); ++pos) {
    const char c = s[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\') {
      if (pos + 1 >= s.size() || (s[pos + 1] != '\\' && s[pos + 1] != '"')) return false;
      out += s[++pos];
    } else {
      out += c;
    }
  }
  return false;
}

Status parse_hex_bytes(std::string_view list, std::size_t line, std::string& out) {
  out.clear();
  list = trim(list);
  if (list.empty()) return {};
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    const std::string_view token =
        trim(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    const bool last = comma == std::string_view::npos;
    if (token.empty() && last && !out.empty()) return {};  // a trailing comma
    const auto b = parse_hex_number(token, 2);
    if (!b) return at_line(line, "\"" + std::string(token) + "\" is not a hex byte");
    out += static_cast<char>(*b);
    if (last) return {};
    start = comma + 1;
  }
}

// Bytes of a version 5 file's UTF-16LE text data, one byte per unit.
Status from_utf16(std::string_view units, std::size_t line, std::string& out) {
  if (units.size() % 2) return at_line(line, "UTF-16 data has an odd number of bytes");
  out.clear();
  for (std::size_t i = 0; i < units.size(); i += 2) {
    if (units[i + 1] != '\0') return at_line(line, "a character of the data is outside the byte range");
    out += units[i];
  }
  return {};
}

Status parse_value(const std::vector<std::string>& lines, std::size_t& i, bool unicode, Op& op) {
  const std::size_t line_no = i + 1;
  std::string_view s = trim(lines[i]);
  std::size_t pos = 0;
  if (s[0] == '@') {
    op.name.clear();
    pos = 1;
  } else if (s[0] == '"') {
    if (!parse_quoted(s, pos, op.name)) return at_line(line_no, "the value name is not a complete quoted text");
  } else {
    return at_line(line_no, "expected a key in [brackets], a \"name\"=value or @=value");
  }
  while (pos < s.size() && is_space(s[pos])) ++pos;
  if (pos >= s.size() || s[pos] != '=') return at_line(line_no, "expected '=' after the value name");
  ++pos;
  while (pos < s.size() && is_space(s[pos])) ++pos;
  std::string_view rest = s.substr(pos);

  if (rest == "-") {
    op.kind = Op::DeleteValue;
    return {};
  }
  op.kind = Op::SetValue;
  if (!rest.empty() && rest[0] == '"') {
    std::size_t p = 0;
    std::string text;
    if (!parse_quoted(rest, p, text)) return at_line(line_no, "the string is not a complete quoted text");
    if (!trim(rest.substr(p)).empty()) return at_line(line_no, "unexpected text after the string");
    op.type = reg::kRegSz;
    op.data = text + '\0';
    return {};
  }
  if (starts_with_text(rest, "dword:")) {
    const auto v = parse_hex_number(trim(rest.substr(6)), 8);
    if (!v) return at_line(line_no, "dword: needs up to 8 hex digits");
    op.type = reg::kRegDword;
    op.data = std::string{static_cast<char>(*v & 0xFF), static_cast<char>((*v >> 8) & 0xFF),
                          static_cast<char>((*v >> 16) & 0xFF), static_cast<char>(*v >> 24)};
    return {};
  }
  if (starts_with_text(rest, "hex")) {
    std::size_t p = 3;
    op.type = reg::kRegBinary;
    if (p < rest.size() && rest[p] == '(') {
      const std::size_t close = rest.find(')', p);
      const auto t =
          close == std::string_view::npos ? std::nullopt : parse_hex_number(rest.substr(p + 1, close - p - 1), 8);
      if (!t) return at_line(line_no, "hex(type) needs the type as up to 8 hex digits");
      op.type = *t;
      p = close + 1;
    }
    if (p >= rest.size() || rest[p] != ':') return at_line(line_no, "expected ':' after hex");
    // Long data continues on the following lines after a trailing backslash.
    std::string list(rest.substr(p + 1));
    while (!trim(list).empty() && trim(list).back() == '\\') {
      list = std::string(trim(list));
      list.pop_back();
      if (++i >= lines.size()) return at_line(line_no, "the hex data continues past the end of the file");
      list += trim(lines[i]);
    }
    std::string bytes;
    if (Status st = parse_hex_bytes(list, line_no, bytes); !st) return st;
    if (unicode && unicode_in_file(op.type)) return from_utf16(bytes, line_no, op.data);
    op.data = std::move(bytes);
    return {};
  }
  return at_line(line_no, "expected \"text\", dword:, hex: or hex(type): after '='");
}

Status parse_file(std::string_view text, std::vector<Op>& ops) {
  std::vector<std::string> lines;
  if (Status st = file_lines(text, lines); !st) return st;
  std::size_t i = 0;
  while (i < lines.size() && trim(lines[i]).empty()) ++i;
  if (i == lines.size()) return bad("the file is empty");
  const std::string_view header = trim(lines[i]);
  const bool unicode = header == kHeader5;
  if (!unicode && header != kHeader4)
    return at_line(i + 1, "not a registry file: the first line must be \"" + std::string(kHeader5) + "\" or \"" +
                              std::string(kHeader4) + "\"");
  enum { None, Open, Deleted } section = None;
  for (++i; i < lines.size(); ++i) {
    const std::string_view s = trim(lines[i]);
    if (s.empty() || s[0] == ';') continue;
    Op op{};
    op.line = i + 1;
    if (s[0] == '[') {
      if (s.back() != ']') return at_line(op.line, "a key line must end with ']'");
      std::string_view inner = s.substr(1, s.size() - 2);
      op.kind = Op::OpenKey;
      if (!inner.empty() && inner[0] == '-') {
        op.kind = Op::DeleteKey;
        inner.remove_prefix(1);
      }
      if (Status st = split(inner, op.root, op.subkey); !st) return at_line(op.line, st.message);
      if (op.kind == Op::DeleteKey && op.subkey.empty()) return at_line(op.line, "a root key cannot be deleted");
      section = op.kind == Op::OpenKey ? Open : Deleted;
      ops.push_back(std::move(op));
      continue;
    }
    if (section == None) return at_line(op.line, "a value before the first [key]");
    if (section == Deleted) return at_line(op.line, "a value under a key that is being deleted");
    if (Status st = parse_value(lines, i, unicode, op); !st) return st;
    ops.push_back(std::move(op));
  }
  return {};
}

Status registry_error(uint32_t error, const std::string& what) {
  const char* why = error == reg::kErrorFileNotFound   ? "not found"
                    : error == reg::kErrorAccessDenied ? "access denied"
                                                       : "failed";
  return fail(error, what + ": " + why + " (error " + std::to_string(error) + ")");
}

void hex_list(std::string& out, std::size_t prefix_length, std::string_view bytes) {
  std::size_t column = prefix_length;
  for (std::size_t j = 0; j < bytes.size(); ++j) {
    if (j > 0 && column + 3 > 78) {
      out += "\\\n  ";
      column = 2;
    }
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[j]));
    out += hex;
    column += 2;
    if (j + 1 < bytes.size()) {
      out += ',';
      ++column;
    }
  }
}

Status export_key(const reg::Key& key, const std::string& path, std::string& out) {
  if (holds_line_break(path)) return bad("the key \"" + path + "\" has a line break in its name");
  out += "[" + path + "]\n";
  for (uint32_t i = 0;; ++i) {
    const reg::Value v = key.enum_value(i);
    if (v.error == reg::kErrorNoMoreItems) break;
    if (!v) return registry_error(v.error, "reading the values of " + path);
    if (holds_line_break(v.name)) return bad("a value of \"" + path + "\" has a line break in its name");
    out += format_value(v.name, v.type, v.data) + "\n";
  }
  out += "\n";
  for (uint32_t i = 0;; ++i) {
    const reg::SubkeyName sub = key.enum_key(i);
    if (sub.error == reg::kErrorNoMoreItems) break;
    if (!sub) return registry_error(sub.error, "listing the subkeys of " + path);
    reg::Opened child = key.open(sub.name, reg::kKeyRead);
    if (!child) return registry_error(child.error, "opening " + path + "\\" + sub.name);
    if (Status st = export_key(child.key, path + "\\" + sub.name, out); !st) return st;
  }
  return {};
}

Status open_key(std::string_view key_path, uint32_t access, reg::Key& key, std::string& path) {
  int root = 0;
  std::string subkey;
  if (Status st = split(key_path, root, subkey); !st) return st;
  path = full_path(root, subkey);
  reg::Opened opened = root_key(root).open(subkey, access);
  if (!opened) return registry_error(opened.error, path);
  key = std::move(opened.key);
  return {};
}

}  // namespace

std::string format_value(std::string_view name, uint32_t type, std::string_view data) {
  std::string out = name.empty() ? "@" : quoted(name);
  out += '=';
  if (type == reg::kRegSz && plain_text(data)) return out + quoted(data.substr(0, data.size() - 1));
  if (type == reg::kRegDword && data.size() == 4) {
    const uint32_t v = static_cast<unsigned char>(data[0]) | (static_cast<unsigned char>(data[1]) << 8) |
                       (static_cast<unsigned char>(data[2]) << 16) |
                       (static_cast<uint32_t>(static_cast<unsigned char>(data[3])) << 24);
    char hex[16];
    std::snprintf(hex, sizeof hex, "dword:%08x", v);
    return out + hex;
  }
  if (type == reg::kRegBinary) {
    out += "hex:";
  } else {
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", type);
    out += prefix;
  }
  std::string bytes;
  if (unicode_in_file(type)) {
    for (char c : data) {
      bytes += c;
      bytes += '\0';
    }
  } else {
    bytes = data;
  }
  hex_list(out, out.size(), bytes);
  return out;
}

Status split_key_path(std::string_view key_path, reg::Key& root, std::string& subkey) {
  int index = 0;
  if (Status st = split(key_path, index, subkey); !st) return st;
  root = root_key(index);
  return {};
}

Status import_text(std::string_view text) {
  std::vector<Op> ops;
  if (Status st = parse_file(text, ops); !st) return st;
  reg::Key current;
  std::string current_path;
  for (const Op& op : ops) {
    const std::string where = "line " + std::to_string(op.line) + ": ";
    switch (op.kind) {
      case Op::OpenKey: {
        current_path = full_path(op.root, op.subkey);
        reg::Opened k = root_key(op.root).create(op.subkey, reg::kKeyAllAccess);
        if (!k) return registry_error(k.error, where + "creating " + current_path);
        current = std::move(k.key);
        break;
      }
      case Op::DeleteKey: {
        const uint32_t e = root_key(op.root).delete_tree(op.subkey);
        if (e != 0 && e != reg::kErrorFileNotFound)
          return registry_error(e, where + "deleting " + full_path(op.root, op.subkey));
        break;
      }
      case Op::SetValue:
        if (const uint32_t e = current.set_value(op.name, op.type, op.data))
          return registry_error(e, where + "setting a value of " + current_path);
        break;
      case Op::DeleteValue: {
        const uint32_t e = current.delete_value(op.name);
        if (e != 0 && e != reg::kErrorFileNotFound)
          return registry_error(e, where + "deleting a value of " + current_path);
        break;
      }
    }
  }
  return {};
}

namespace {

Status too_large(const std::string& name) {
  return bad(name + ": larger than " + std::to_string(kMaxRegFileSize >> 20) + " MiB, which no registry export is");
}

// All that `fd` gives, up to kMaxRegFileSize bytes.
Status read_all(int fd, const std::string& name, std::string& text) {
  text.clear();
  std::string buf(64 * 1024, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(reg::kErrorRegistryIoFailed, "cannot read " + name + ": " + std::strerror(errno));
    if (n == 0) return {};
    if (text.size() + static_cast<std::size_t>(n) > kMaxRegFileSize) return too_large(name);
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
}

Status import_read(int fd, const std::string& name) {
  std::string text;
  if (Status st = read_all(fd, name, text); !st) return st;
  Status st = import_text(text);
  if (!st) st.message = name + ": " + st.message;
  return st;
}

}  // namespace

Status import_file(const std::string& path) {
  // Non-blocking, so that a named pipe without a writer does not hold the open; the type is
  // checked on what was opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(reg::kErrorFileNotFound, "cannot read " + path + ": " + std::strerror(errno));
  struct stat st {};
  Status result;
  if (::fstat(fd, &st) != 0)
    result = fail(reg::kErrorRegistryIoFailed, "cannot read " + path + ": " + std::strerror(errno));
  else if (!S_ISREG(st.st_mode))
    result = bad(path + ": not a regular file");
  else if (static_cast<uint64_t>(st.st_size) > kMaxRegFileSize)
    result = too_large(path);
  else
    result = import_read(fd, path);
  ::close(fd);
  return result;
}

Status import_descriptor(int fd, const std::string& name) { return import_read(fd, name); }

Status export_text(std::string_view key_path, std::string& out) {
  out = std::string(kHeader5) + "\n\n";
  if (key_path.empty()) {
    for (int root = 0; root < 2; ++root)
      if (Status st = export_key(root_key(root), kRootNames[root], out); !st) return st;
    return {};
  }
  reg::Key key;
  std::string path;
  if (Status st = open_key(key_path, reg::kKeyRead, key, path); !st) return st;
  return export_key(key, path, out);
}

Status export_file(std::string_view key_path, const std::string& path) {
  std::string text;
  if (Status st = export_text(key_path, text); !st) return st;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(reg::kErrorAccessDenied, "cannot write " + path + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = std::strerror(errno);
      ::close(fd);
      return fail(reg::kErrorRegistryIoFailed, "cannot write " + path + ": " + why);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(reg::kErrorRegistryIoFailed, "cannot write " + path + ": " + std::strerror(errno));
  return {};
}

Status query(std::string_view key_path, const std::string* name, std::string& out) {
  reg::Key key;
  std::string path;
  if (Status st = open_key(key_path, reg::kKeyRead, key, path); !st) return st;
  out.clear();
  if (name) {
    const reg::Value v = key.query_value(*name);
    if (!v) return registry_error(v.error, path + " value " + quoted(*name));
    out = format_value(*name, v.type, v.data) + "\n";
    return {};
  }
  out = "[" + path + "]\n";
  for (uint32_t i = 0;; ++i) {
    const reg::Value v = key.enum_value(i);
    if (v.error == reg::kErrorNoMoreItems) break;
    if (!v) return registry_error(v.error, "reading the values of " + path);
    out += format_value(v.name, v.type, v.data) + "\n";
  }
  for (uint32_t i = 0;; ++i) {
    const reg::SubkeyName sub = key.enum_key(i);
    if (sub.error == reg::kErrorNoMoreItems) break;
    if (!sub) return registry_error(sub.error, "listing the subkeys of " + path);
    out += "[" + path + "\\" + sub.name + "]\n";
  }
  return {};
}

Status set_value(std::string_view key_path, std::string_view name, uint32_t type, std::string_view data) {
  int root = 0;
  std::string subkey;
  if (Status st = split(key_path, root, subkey); !st) return st;
  const std::string path = full_path(root, subkey);
  reg::Opened k = root_key(root).create(subkey, reg::kKeyAllAccess);
  if (!k) return registry_error(k.error, "creating " + path);
  if (const uint32_t e = k.key.set_value(name, type, data))
    return registry_error(e, "setting " + path + " value " + quoted(name));
  return {};
}

Status delete_value(std::string_view key_path, std::string_view name) {
  reg::Key key;
  std::string path;
  if (Status st = open_key(key_path, reg::kKeyAllAccess, key, path); !st) return st;
  if (const uint32_t e = key.delete_value(name)) return registry_error(e, path + " value " + quoted(name));
  return {};
}

Status delete_key(std::string_view key_path) {
  int root = 0;
  std::string subkey;
  if (Status st = split(key_path, root, subkey); !st) return st;
  if (subkey.empty()) return fail(reg::kErrorAccessDenied, "a root key cannot be deleted");
  if (const uint32_t e = root_key(root).delete_tree(subkey)) return registry_error(e, full_path(root, subkey));
  return {};
}

Status parse_type(std::string_view name, uint32_t& type) {
  static const std::pair<const char*, uint32_t> kTypes[] = {{"REG_SZ", reg::kRegSz},
                                                            {"REG_EXPAND_SZ", reg::kRegExpandSz},
                                                            {"REG_BINARY", reg::kRegBinary},
                                                            {"REG_DWORD", reg::kRegDword},
                                                            {"REG_MULTI_SZ", reg::kRegMultiSz}};
  for (const auto& [n, t] : kTypes)
    if (same_text(name, n)) {
      type = t;
      return {};
    }
  return bad("unknown type \"" + std::string(name) + "\" (REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ)");
}

Status parse_data(uint32_t type, const std::vector<std::string>& args, std::string& data) {
  data.clear();
  switch (type) {
    case reg::kRegSz:
    case reg::kRegExpandSz:
      if (args.size() != 1) return bad("a text value needs exactly one text");
      if (args[0].find('\0') != std::string::npos) return bad("a text cannot hold a zero byte");
      data = args[0] + '\0';
      return {};
    case reg::kRegDword: {
      if (args.size() != 1) return bad("a REG_DWORD value needs one number");
      std::string_view s = args[0];
      uint64_t v = 0;
      const bool hex = s.size() > 2 && s[0] == '0' && lower(s[1]) == 'x';
      if (hex) s.remove_prefix(2);
      if (s.empty() || s.size() > 20) return bad("\"" + args[0] + "\" is not a 32-bit number");
      for (char c : s) {
        const int d = hex ? hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0) return bad("\"" + args[0] + "\" is not a 32-bit number");
        v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        if (v > 0xFFFFFFFFu) return bad("\"" + args[0] + "\" is larger than 32 bits");
      }
      data = std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                         static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
      return {};
    }
    case reg::kRegBinary: {
      if (args.size() > 1) return bad("REG_BINARY data is one argument of hex bytes");
      if (args.empty()) return {};
      const std::string& s = args[0];
      if (s.find(',') != std::string::npos)
        return parse_hex_bytes(s, 1, data).error ? bad("\"" + s + "\" is not a list of hex bytes") : Status{};
      if (s.size() % 2) return bad("\"" + s + "\" has an odd number of hex digits");
      for (std::size_t i = 0; i < s.size(); i += 2) {
        const auto b = parse_hex_number(std::string_view(s).substr(i, 2), 2);
        if (!b) return bad("\"" + s + "\" is not a list of hex bytes");
        data += static_cast<char>(*b);
      }
      return {};
    }
    case reg::kRegMultiSz:
      for (const auto& a : args) {
        if (a.empty() || a.find('\0') != std::string::npos) return bad("a text of a REG_MULTI_SZ list cannot be empty");
        data += a + '\0';
      }
      data += '\0';
      return {};
    default:
      return bad("values of type " + std::to_string(type) + " cannot be given on the command line");
  }
}

}  // namespace opos::regtool
