#include "tools/testers/common/registry.h"

#include "platform/codepage/codepage.h"
#include "tools/testers/common/numbers.h"

namespace opos::testers::mreg {

namespace reg = platform::registry;
namespace cp = platform::codepage;

namespace {

std::string Ansi(std::string_view utf8) { return cp::from_utf16(cp::utf8_to_utf16(utf8), cp::kCpAcp).bytes; }
std::u16string Wide(std::string_view ansi) { return cp::to_utf16(ansi, cp::kCpAcp).text; }

// A name as the module keeps it: leading blanks gone; "" when shorter than two characters.
std::string Kept(std::string_view ansi) {
  while (!ansi.empty() && ansi.front() == ' ') ansi.remove_prefix(1);
  const std::u16string wide = Wide(ansi);
  return wide.size() < 2 ? std::string() : cp::utf16_to_utf8(wide);
}

int32_t Store(std::span<std::string> names, int32_t count, std::string name) {
  if (name.empty() || static_cast<std::size_t>(count) >= names.size()) return count;
  names[static_cast<std::size_t>(count)] = std::move(name);
  return count + 1;
}

reg::Opened Writable(const reg::Key& root, std::string_view key_path) {
  return root.create(Ansi(key_path), reg::kKeyAllAccess, "REG_SZ");
}

}  // namespace

std::string QueryValue(const reg::Key& root, std::string_view key_path, std::string_view name) {
  reg::Opened key = root.open(Ansi(key_path), reg::kKeyQueryValue);
  if (!key) return {};
  const reg::Value v = key.key.query_value(Ansi(name), kBufferSize);
  if (!v) return {};
  if (v.type == reg::kRegDword) {
    uint32_t n = 0;
    for (std::size_t i = 0; i < 4 && i < v.data.size(); ++i)
      n |= static_cast<uint32_t>(static_cast<unsigned char>(v.data[i])) << (8 * i);
    std::string text = std::to_string(n);
    if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
    return text;
  }
  if (v.data.empty()) return {};
  return cp::utf16_to_utf8(Wide(std::string_view(v.data).substr(0, v.data.size() - 1)));
}

int32_t EnumSubKeys(const reg::Key& root, std::string_view key_path, std::span<std::string> names) {
  reg::Opened key = root.open(Ansi(key_path), reg::kKeyRead);
  if (!key) return 0;
  int32_t count = 0;
  for (uint32_t i = 0;; ++i) {
    const reg::SubkeyName s = key.key.enum_key(i, kBufferSize);
    if (!s) break;
    count = Store(names, count, Kept(s.name));
  }
  return count;
}

int32_t EnumValueNames(const reg::Key& root, std::string_view key_path, std::span<std::string> names) {
  reg::Opened key = root.open(Ansi(key_path), reg::kKeyRead);
  if (!key) return 0;
  int32_t count = 0;
  for (uint32_t i = 0;; ++i) {
    const reg::Value v = key.key.enum_value(i, kBufferSize, kBufferSize);
    if (!v) break;
    count = Store(names, count, Kept(v.name));
  }
  return count;
}

void SetValue(const reg::Key& root, std::string_view key_path, std::string_view name, int type,
              std::string_view value) {
  reg::Opened key = Writable(root, key_path);
  if (!key) return;
  if (type == kRegDword) {
    if (const Number n = WholeNumber(value); n.ok())
      (void)key.key.set_dword(Ansi(name), static_cast<uint32_t>(n.value));
  } else {
    (void)key.key.set_string(Ansi(name), Ansi(value));
  }
  (void)key.key.flush();
}

void DeleteValue(const reg::Key& root, std::string_view key_path, std::string_view name) {
  reg::Opened key = Writable(root, key_path);
  if (!key) return;
  (void)key.key.delete_value(Ansi(name));
  (void)key.key.flush();
}

}  // namespace opos::testers::mreg
