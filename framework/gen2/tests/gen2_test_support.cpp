#include "framework/gen2/tests/gen2_test_support.h"

#include <stdlib.h>

#include <atomic>
#include <filesystem>

#include "framework/gen2/tests/test_device.h"
#include "opos/opos.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"

namespace opos::gen2::test {

namespace reg = platform::registry;
namespace psync = platform::sync;

KeyValue Text(std::string name, std::string value) { return {std::move(name), std::move(value), std::nullopt}; }
KeyValue Number(std::string name, uint32_t value) { return {std::move(name), std::nullopt, value}; }

std::string DeviceKeyPath(const std::string& device) {
  return std::string(opos::kServiceOposKey) + "\\" + kDeviceClass + "\\" + device;
}
std::string StatKeyPath(const std::string& device) { return DeviceKeyPath(device) + "\\Stat"; }

namespace {

void Fill(const reg::Key& key, const std::vector<KeyValue>& values) {
  for (const KeyValue& v : values) {
    if (v.text) {
      ASSERT_EQ(key.set_string(v.name, *v.text), 0u) << v.name;
    }
    if (v.number) {
      ASSERT_EQ(key.set_dword(v.name, *v.number), 0u) << v.name;
    }
  }
}

}  // namespace

void MakeDeviceKey(const std::string& device, const std::vector<KeyValue>& values,
                   std::optional<std::vector<KeyValue>> stat) {
  const reg::Key root = reg::local_machine();
  (void)root.delete_tree(DeviceKeyPath(device));  // nothing to remove is as good
  reg::Opened key = root.create(DeviceKeyPath(device), reg::kKeyAllAccess);
  ASSERT_TRUE(key) << key.error;
  ASSERT_EQ(key.key.set_string("", kProgId), 0u);
  Fill(key.key, values);
  if (!stat) return;
  reg::Opened sub = root.create(StatKeyPath(device), reg::kKeyAllAccess);
  ASSERT_TRUE(sub) << sub.error;
  Fill(sub.key, *stat);
}

void DeleteStatKey(const std::string& device) {
  (void)reg::local_machine().delete_tree(StatKeyPath(device));  // nothing to remove is as good
}

std::optional<std::string> StatValue(const std::string& device, const std::string& name) {
  reg::CRegUty key;
  if (key.Open(reg::local_machine(), StatKeyPath(device), reg::kKeyRead) != 0) return std::nullopt;
  return key.ReadString(name);
}

std::vector<std::string> StatValueNames(const std::string& device) {
  reg::Opened key = reg::local_machine().open(StatKeyPath(device), reg::kKeyRead);
  std::vector<std::string> names;
  if (!key) return names;
  for (uint32_t i = 0;; ++i) {
    const reg::Value v = key.key.enum_value(i);
    if (!v) return names;
    names.push_back(v.name);
  }
}

std::string StatMutexName(const std::string& device) {
  return std::string("TqOPOS_STATMutex_") + kDeviceClass + "_" + device;
}
std::string StatBlockName(const std::string& device) {
  return std::string("TqOPOS_STATUser_") + kDeviceClass + "_" + device;
}

std::optional<std::string> ReadStatBlock(const std::string& device) {
  auto block = psync::SharedMemory::open(StatBlockName(device), psync::SharedMemory::View::ReadOnly);
  if (!block) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(block->data()), block->size());
}

platform::com::BStr W(std::string_view text) { return platform::com::BStr(text.begin(), text.end()); }

std::string N(const platform::com::BStr& text) {
  std::string out;
  for (char16_t c : text) out.push_back(static_cast<char>(c));
  return out;
}

void Gen2Test::SetUp() {
  registry_ = std::make_unique<reg::TempRegistry>();
  log_ = registry_->folder() + "/eventlog.jsonl";
  setenv("OPOS_EVENTLOG", log_.c_str(), 1);
  static std::atomic<int> next{0};
  device_ = "Gen2Dev" + std::to_string(++next);
}

void Gen2Test::TearDown() {
  unsetenv("OPOS_EVENTLOG");
  registry_.reset();
}

}  // namespace opos::gen2::test
