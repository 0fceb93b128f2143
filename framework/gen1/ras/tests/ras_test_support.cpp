#include "framework/gen1/ras/tests/ras_test_support.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/eventlog/eventlog.h"
#include "platform/module/module.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"

namespace opos::gen1::test {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace el = platform::eventlog;
namespace pm = platform::module;

namespace {

constexpr el::Message kMessages[] = {
    {kMessageOne, "%2 on %1 reports %3.", ""},
    {kMessageRaw, "Raw %1 and %2.", ""},
};

// Reports the module folder of the test's deliverable; every other name as the system does.
class ModuleLoader final : public pm::Loader {
 public:
  explicit ModuleLoader(std::string path) : path_(std::move(path)) {}
  pm::LoadResult load(std::string_view name, std::span<const std::string> folders) override {
    return system_.load(name, folders);
  }
  pm::LoadResult find_loaded(std::string_view name) override {
    if (name != kModule) return system_.find_loaded(name);
    struct NoSymbols final : pm::Library::Backend {
      void* symbol(const std::string&) override { return nullptr; }
    };
    return {pm::Library(path_, std::make_unique<NoSymbols>()), 0, {}};
  }

 private:
  std::string path_;
  pm::SystemLoader system_;
};

std::unique_ptr<ModuleLoader> g_loader;

}  // namespace

std::string Name28(std::string_view name) {
  std::string s(name);
  s.resize(28, ' ');
  return s;
}

const std::string kCounterA = Name28("GoodReadCount");
const std::string kCounterB = Name28("FailedReadCount");
const std::vector<std::string_view> kTwoCounters = {kCounterA, kCounterB};

std::string DeviceKeyPath(const std::string& device) {
  return std::string("SOFTWARE\\OLEforRetail\\ServiceOPOS\\") + kClass + "\\" + device;
}

KeyValue Text(std::string name, std::string value) { return {std::move(name), std::move(value), std::nullopt}; }
KeyValue Number(std::string name, uint32_t value) { return {std::move(name), std::nullopt, value}; }

void MakeDeviceKey(const std::string& device, const std::vector<KeyValue>& values) {
  const reg::Key root = reg::local_machine();
  (void)root.delete_tree(DeviceKeyPath(device));  // nothing to remove is as good
  (void)root.delete_key(DeviceKeyPath(device));   // nothing to remove is as good
  reg::Opened key = root.create(DeviceKeyPath(device), reg::kKeyAllAccess);
  ASSERT_TRUE(key) << key.error;
  for (const KeyValue& v : values) {
    if (v.text) {
      ASSERT_EQ(key.key.set_string(v.name, *v.text), 0u);
    }
    if (v.number) {
      ASSERT_EQ(key.key.set_dword(v.name, *v.number), 0u);
    }
  }
}

std::optional<std::string> ReadDeviceValue(const std::string& device, const std::string& name) {
  reg::Opened key = reg::local_machine().open(DeviceKeyPath(device), reg::kKeyRead);
  if (!key) return std::nullopt;
  reg::Value v = key.key.query_value(name);
  if (!v || v.type != reg::kRegSz) return std::nullopt;
  std::string text = v.data;
  if (const auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return text;
}

uint32_t BlockView::word(std::size_t offset) const {
  const auto b = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes.at(offset + i))); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

std::string BlockView::path() const {
  const std::string field = bytes.substr(32, 272);
  return field.substr(0, field.find('\0'));
}

std::optional<BlockView> ReadBlock(const std::string& device) {
  auto view = platform::sync::SharedMemory::open(std::string("TqOPOS_RASData_") + kClass + "_" + device,
                                                 platform::sync::SharedMemory::View::ReadOnly);
  if (!view) return std::nullopt;
  if (view->size() < 432) return std::nullopt;
  return BlockView{std::string(reinterpret_cast<const char*>(view->data()), 432)};
}

std::optional<std::string> FileContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteContent(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string Row(std::string_view name28, std::string_view value_field) {
  return std::string(name28) + std::string(value_field) + "\r\n";
}

void RasTest::SetUp() {
  registry_ = std::make_unique<reg::TempRegistry>();
  std::string pattern = (fs::temp_directory_path() / "opos-ras-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  folder_ = pattern;
  module_dir_ = folder_ + "/so/";
  fs::create_directories(module_dir_);
  log_ = folder_ + "/events.jsonl";
  setenv("OPOS_EVENTLOG", log_.c_str(), 1);
  setenv("OPOS_CODEPAGE", "1252", 1);
  el::register_message_table(kSource, kMessages);
  g_loader = std::make_unique<ModuleLoader>(module_dir_ + "TqRasTestSO.so");
  pm::set_loader(g_loader.get());
  // Relative file names land in the test's folder, never where the tests were started.
  previous_dir_ = fs::current_path();
  fs::current_path(folder_);
}

void RasTest::TearDown() {
  std::error_code ec;
  fs::current_path(previous_dir_, ec);
  pm::set_loader(nullptr);
  g_loader.reset();
  el::unregister_message_table(kSource);
  unsetenv("OPOS_EVENTLOG");
  unsetenv("OPOS_CODEPAGE");
  registry_.reset();
  fs::remove_all(folder_, ec);
}

std::string RasTest::Device() const {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '.';
  return name;
}

int32_t RasTest::OpenDevice(CTqRAS& ras, const std::vector<std::string_view>& names, std::string_view port,
                            std::string_view description) const {
  return ras.Open(kClass, Device(), description, port, kSource, {}, static_cast<int32_t>(names.size()), names, kModule);
}

std::vector<el::Entry> RasTest::LogEntries() const {
  const el::LogContents contents = el::read_log(log_);
  EXPECT_EQ(contents.bad_lines, 0u);
  return contents.entries;
}

}  // namespace opos::gen1::test
