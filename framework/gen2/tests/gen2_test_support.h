// What the second-generation tests share: a registry and an event log of their own, device keys
// of the test device's class with their Stat subkeys, and a view of a device's statistics block
// as another process sees it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/variant.h"
#include "platform/registry/temp_registry.h"

namespace opos::gen2::test {

// One registry value: text (REG_SZ) or a number (REG_DWORD).
struct KeyValue {
  std::string name;
  std::optional<std::string> text;
  std::optional<uint32_t> number;
};
KeyValue Text(std::string name, std::string value);
KeyValue Number(std::string name, uint32_t value);

std::string DeviceKeyPath(const std::string& device);
std::string StatKeyPath(const std::string& device);

// Makes the device key afresh with `values` and, unless `stat` is nothing, its Stat subkey with
// those values.
void MakeDeviceKey(const std::string& device, const std::vector<KeyValue>& values,
                   std::optional<std::vector<KeyValue>> stat = std::vector<KeyValue>{});
void DeleteStatKey(const std::string& device);
// A text value of the Stat subkey, or nothing.
std::optional<std::string> StatValue(const std::string& device, const std::string& name);
// The names of the Stat subkey's values.
std::vector<std::string> StatValueNames(const std::string& device);

// The names of the device's statistics objects.
std::string StatMutexName(const std::string& device);
std::string StatBlockName(const std::string& device);
// The device's statistics block as another view of the named memory sees it, or nothing.
std::optional<std::string> ReadStatBlock(const std::string& device);

// Wide and narrow forms of ASCII text.
platform::com::BStr W(std::string_view text);
std::string N(const platform::com::BStr& text);

class Gen2Test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A device name of this test alone.
  const std::string& Device() const { return device_; }
  const std::string& LogPath() const { return log_; }

  std::unique_ptr<platform::registry::TempRegistry> registry_;
  std::string device_;
  std::string log_;
};

}  // namespace opos::gen2::test
