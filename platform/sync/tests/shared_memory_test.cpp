#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>

#include "platform/sync/sync.h"
#include "platform/sync/tests/sync_test_support.h"
#include "tests/support/child_process.h"

namespace psync = platform::sync;
using opos::test::Child;
using sync_test::unique_name;
using namespace std::chrono_literals;

namespace {

// A module's section as it stands in the module: all zero but one byte.
constexpr std::array<std::byte, 406> kInitialSection = [] {
  std::array<std::byte, 406> a{};
  a[389] = std::byte{1};
  return a;
}();

void fill_with_ab(std::span<std::byte> block, const void*) { std::memset(block.data(), 0xAB, block.size()); }

}  // namespace

// args: block name. Exit 0 when the block already existed and held the parent's bytes; then
// writes its own mark at offset 100.
OPOS_CHILD_ROLE(check_shared_block) {
  auto block = psync::SharedMemory::create(args.at(0), 432, psync::SharedMemory::View::ReadWrite, fill_with_ab);
  if (!block) return 90;
  if (!block.already_existed) return 1;
  if (std::memcmp(block->data(), "RAS", 3) != 0) return 2;
  std::memcpy(block->data() + 100, "child", 5);
  return 0;
}

// args: module, section. Increments the 32-bit count at offset 0 and returns what it found at
// offset 389 (the board kind) plus 10 when the section already existed.
OPOS_CHILD_ROLE(bump_module_section) {
  auto s = psync::open_module_section(args.at(0), args.at(1), kInitialSection);
  if (!s) return 90;
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(s->data())).fetch_add(1);
  return static_cast<int>(s->data()[389]) + (s.already_existed ? 10 : 0);
}

TEST(SharedMemory, CreatedOnceAndSeenByBothProcesses) {
  const std::string name = unique_name("TqOPOS_RASData_Scanner_Demo");
  auto block = psync::SharedMemory::create(name, 432, psync::SharedMemory::View::ReadWrite, fill_with_ab);
  ASSERT_TRUE(block);
  EXPECT_FALSE(block.already_existed);
  EXPECT_EQ(block->size(), 432u);
  EXPECT_EQ(block->data()[431], std::byte{0xAB}) << "the creator's initialiser ran";
  std::memcpy(block->data(), "RAS", 3);

  Child c = Child::spawn("check_shared_block", {name});
  EXPECT_EQ(c.wait(30s), 0);
  EXPECT_EQ(std::memcmp(block->data() + 100, "child", 5), 0);
  EXPECT_EQ(block->data()[3], std::byte{0xAB}) << "the opener's initialiser did not run";
}

TEST(SharedMemory, ReadOnlyViewsOpenAndSizeRules) {
  const std::string name = unique_name("RurIvuPO_QueueCount_COM1");
  auto writer = psync::SharedMemory::create(name, 4);
  ASSERT_TRUE(writer);
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(writer->data())).store(42);

  auto reader = psync::SharedMemory::create(name, 4, psync::SharedMemory::View::ReadOnly);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->read_only());
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(reader->data()), 42u);
  auto opened = psync::SharedMemory::open(name, psync::SharedMemory::View::ReadOnly);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size(), 4u);

  EXPECT_EQ(psync::SharedMemory::create(name, 8).error, psync::kErrorInvalidParameter) << "larger than the block";
  EXPECT_EQ(psync::SharedMemory::create(unique_name("empty"), 0).error, psync::kErrorInvalidParameter);
  EXPECT_EQ(psync::SharedMemory::open(unique_name("absent"), psync::SharedMemory::View::ReadWrite).error,
            psync::kErrorFileNotFound);
}

TEST(ModuleSection, InitialisedOnceWhileAnyProcessHoldsIt) {
  const std::string module = unique_name("TQKCBSO");
  {
    auto mine = psync::open_module_section(module, ".TQKCBDT", kInitialSection);
    ASSERT_TRUE(mine);
    EXPECT_FALSE(mine.already_existed);
    EXPECT_EQ(mine->size(), kInitialSection.size());
    EXPECT_EQ(mine->data()[389], std::byte{1});
    mine->data()[389] = std::byte{3};  // a three-fan board, found by this process

    Child a = Child::spawn("bump_module_section", {module, ".TQKCBDT"});
    EXPECT_EQ(a.wait(30s), 13) << "the child saw this process's write, not the initial contents";
    Child b = Child::spawn("bump_module_section", {module, ".TQKCBDT"});
    EXPECT_EQ(b.wait(30s), 13);
    EXPECT_EQ(std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(mine->data())).load(), 2u);
  }
  // Once no process holds the module, the next one starts from the initial contents.
  Child fresh = Child::spawn("bump_module_section", {module, ".TQKCBDT"});
  EXPECT_EQ(fresh.wait(30s), 1);
}

TEST(ObjectDirectory, OnlyThisUserCanEnterIt) {
  auto m = psync::Mutex::create(unique_name("private"));
  ASSERT_TRUE(m);
  struct stat st {};
  ASSERT_EQ(stat(psync::object_directory().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& entry : std::filesystem::directory_iterator(psync::object_directory())) {
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << entry.path();
  }
}
