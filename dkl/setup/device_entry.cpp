#include "dkl/setup/device_entry.h"

#include <cstdlib>
#include <limits>

#include "platform/codepage/codepage.h"

namespace dkl::setup {

namespace reg = platform::registry;
namespace cp = platform::codepage;

namespace {

// The size of the programs' value buffer.
constexpr uint32_t kValueBuffer = 1024;

std::string KeyPath(std::string_view class_and_name) {
  return std::string(kServiceOposKey) + ToRegistryText(class_and_name);
}

}  // namespace

std::string ToRegistryText(std::string_view utf8) { return cp::from_utf16(cp::utf8_to_utf16(utf8)).bytes; }

std::string FromRegistryText(std::string_view ansi) { return cp::utf16_to_utf8(cp::to_utf16(ansi).text); }

int32_t LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + (text[i] - '0');
    if (n > int64_t{std::numeric_limits<int32_t>::max()} + 1) break;
  }
  if (negative) n = -n;
  if (n > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (n < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(n);
}

bool DeviceEntry::CreateDeviceEntry(std::string_view class_and_name) {
  Close();
  reg::Opened k = reg::local_machine().create(KeyPath(class_and_name), reg::kKeyAllAccess, "REG_SZ");
  if (!k) return false;
  key_ = std::move(k.key);
  return true;
}

bool DeviceEntry::OpenDeviceEntry(std::string_view class_and_name) {
  Close();
  reg::Opened k = reg::local_machine().open(KeyPath(class_and_name), reg::kKeyAllAccess);
  if (!k) return false;
  key_ = std::move(k.key);
  return true;
}

void DeviceEntry::Close() {
  if (key_) key_.close();
}

bool DeviceEntry::WriteTextValue(std::string_view name, std::string_view text) {
  std::string bytes = ToRegistryText(text);
  if (bytes.size() > kMaxText) bytes.resize(kMaxText);
  return key_.set_string(ToRegistryText(name), bytes) == reg::kErrorSuccess;
}

bool DeviceEntry::WriteNumberValue(std::string_view name, uint32_t number) {
  return key_.set_dword(ToRegistryText(name), number) == reg::kErrorSuccess;
}

bool DeviceEntry::ReadValueText(std::string_view name, std::string& text) {
  const reg::Value v = key_.query_value(ToRegistryText(name), kValueBuffer);
  if (!v) return false;
  switch (v.type) {
    case reg::kRegSz:
      text = FromRegistryText(v.data.substr(0, v.data.find('\0')));
      return true;
    case reg::kRegDword: {
      uint32_t n = 0;
      for (std::size_t i = 0; i < 4 && i < v.data.size(); ++i)
        n |= uint32_t{static_cast<uint8_t>(v.data[i])} << (8 * i);
      text = std::to_string(static_cast<int32_t>(n));
      return true;
    }
    default:
      text = "?";
      host_.MessageBox("REG_ERR: 0x16", "DKL OPOS Install");
      return true;
  }
}

DeviceEntry::Owner DeviceEntry::OwnerOf(std::string_view prog_id) const {
  const reg::Value v = key_.query_value("", kValueBuffer);
  if (v.error == reg::kErrorFileNotFound) return Owner::kNobody;
  if (!v || v.type != reg::kRegSz) return Owner::kOther;
  return FromRegistryText(v.data.substr(0, v.data.find('\0'))) == prog_id ? Owner::kThis : Owner::kOther;
}

bool DeviceEntry::DeleteDeviceEntry(std::string_view device_class, std::string_view name) {
  reg::Opened k = reg::local_machine().open(KeyPath(device_class), reg::kKeyAllAccess);
  return k && k.key.delete_key(ToRegistryText(name)) == reg::kErrorSuccess;
}

std::vector<std::string> DeviceEntry::ListDeviceEntries(std::string_view device_class) {
  std::vector<std::string> names;
  reg::Opened k = reg::local_machine().open(KeyPath(device_class), reg::kKeyAllAccess);
  if (!k) return names;
  for (uint32_t i = 0;; ++i) {
    const reg::SubkeyName n = k.key.enum_key(i);
    if (n.error == reg::kErrorNoMoreItems) break;
    if (n)
      names.push_back(FromRegistryText(n.name));
    else if (n.error != reg::kErrorMoreData)
      break;
  }
  return names;
}

}  // namespace dkl::setup
