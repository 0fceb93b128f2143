// The registry operations of the DKL setup programs, each on one device key at a time: the keys
// HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\<device class>\<device name> that the DKL
// Service Objects read at OpenService. Keys are opened with full access.
//
// The programs' texts are UTF-8 (what their windows show and the user types); the registry's are
// in the ANSI code page, so names and values are converted on the way in and out.
//
// Registry failures are not reported (a call answers false), apart from the message box
// "REG_ERR: 0x16" of ReadValueText for a value of a type it does not read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "tools/ui/host.h"

namespace dkl::setup {

// HKLM's key of the device classes, with its trailing separator.
inline constexpr std::string_view kServiceOposKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\";

class DeviceEntry {
 public:
  // Texts longer than this are cut to it.
  static constexpr std::size_t kMaxText = 1023;

  explicit DeviceEntry(opos::ui::Host& host) : host_(host) {}

  // Creates (or opens) "<class>\<name>" below the device classes' key, class text "REG_SZ", and
  // keeps it open.
  bool CreateDeviceEntry(std::string_view class_and_name);
  // Opens an existing device key and keeps it open.
  bool OpenDeviceEntry(std::string_view class_and_name);
  void Close();
  bool IsOpen() const { return static_cast<bool>(key_); }

  // A REG_SZ value with its terminating zero.
  bool WriteTextValue(std::string_view name, std::string_view text);
  // A REG_DWORD value.
  bool WriteNumberValue(std::string_view name, uint32_t number);
  // Reads up to 1024 bytes: REG_SZ as it is, REG_DWORD in decimal (signed, "%ld"); any other
  // type gives "?" and shows the message box "REG_ERR: 0x16" ("DKL OPOS Install"). A missing
  // value (or one too large to read) answers false and leaves `text` as it was.
  bool ReadValueText(std::string_view name, std::string& text);

  // Whose key the open key is, by its default value, read without any message.
  enum class Owner { kNobody, kThis, kOther };
  Owner OwnerOf(std::string_view prog_id) const;

  // Deletes the subkey `name` of the class key; a key with subkeys of its own stays.
  bool DeleteDeviceEntry(std::string_view device_class, std::string_view name);
  // The subkeys of the class key, in registry order.
  std::vector<std::string> ListDeviceEntries(std::string_view device_class);

 private:
  opos::ui::Host& host_;
  platform::registry::Key key_;
};

// Between the programs' UTF-8 and the registry's ANSI code page.
std::string ToRegistryText(std::string_view utf8);
std::string FromRegistryText(std::string_view ansi);

// A text's leading decimal number the way the programs read their numbers: leading blanks, a
// sign and the digits that follow; 0 without digits.
int32_t LeadingNumber(std::string_view text);

}  // namespace dkl::setup
