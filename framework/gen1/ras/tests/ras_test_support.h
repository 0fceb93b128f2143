// What the CTqRAS tests share: a registry, an event log and a folder of their own, a module
// folder the loader reports for the test's deliverable, and devices with their keys.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gen1/ras/tq_ras.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/temp_registry.h"

namespace opos::gen1::test {

inline constexpr const char* kClass = "RasTest";
inline constexpr const char* kSource = "TqRasTestSO";
inline constexpr const char* kModule = "TqRasTestSO";

inline constexpr uint32_t kMessageOne = 0xC0000101;
inline constexpr uint32_t kMessageRaw = 0x40000102;

// A counter name padded with blanks to 28 characters.
std::string Name28(std::string_view name);

// The two counters most tests use, and their names as Open takes them.
extern const std::string kCounterA;
extern const std::string kCounterB;
extern const std::vector<std::string_view> kTwoCounters;

std::string DeviceKeyPath(const std::string& device);

// One registry value of a device key: text (REG_SZ) or a number (REG_DWORD).
struct KeyValue {
  std::string name;
  std::optional<std::string> text;
  std::optional<uint32_t> number;
};
KeyValue Text(std::string name, std::string value);
KeyValue Number(std::string name, uint32_t value);

// Creates the device key with `values`, replacing what it held.
void MakeDeviceKey(const std::string& device, const std::vector<KeyValue>& values);
// A text value of the device key, or nothing.
std::optional<std::string> ReadDeviceValue(const std::string& device, const std::string& name);

// The block's words and fields as another view of the named memory sees them.
struct BlockView {
  std::string bytes;  // all 432
  uint32_t word(std::size_t offset) const;
  std::string path() const;
};
std::optional<BlockView> ReadBlock(const std::string& device);

// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> FileContent(const std::string& path);
void WriteContent(const std::string& path, std::string_view content);

// A counter text row.
std::string Row(std::string_view name28, std::string_view value_field);

class RasTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A device name of this test alone.
  std::string Device() const;
  // Opens `ras` on the test's device with the test's module and source.
  int32_t OpenDevice(CTqRAS& ras, const std::vector<std::string_view>& names = kTwoCounters,
                     std::string_view port = "COM4", std::string_view description = " Test Device") const;
  std::vector<platform::eventlog::Entry> LogEntries() const;
  // The folder the loader gives as the module's own.
  const std::string& ModuleDir() const { return module_dir_; }
  const std::string& Folder() const { return folder_; }

  std::unique_ptr<platform::registry::TempRegistry> registry_;
  std::string folder_;
  std::string module_dir_;
  std::string log_;
  std::filesystem::path previous_dir_;
};

}  // namespace opos::gen1::test
