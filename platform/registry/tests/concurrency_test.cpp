// Two processes writing the registry at the same moment lose nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/sync/sync.h"
#include "tests/support/child_process.h"

namespace reg = platform::registry;
namespace psync = platform::sync;

namespace {

const char* kShared = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\Race\\Shared";
const char* kStart = "registry race start";
constexpr int kPerWriter = 200;

std::string value_name(const std::string& writer, int i) { return writer + "." + std::to_string(i); }
std::string value_text(const std::string& writer, int i) { return "written by " + writer + " #" + std::to_string(i); }

// Waits for the start signal, creates the shared key (which the other writer may be creating at
// the same time) and writes its values there, one transaction each.
OPOS_CHILD_ROLE(race_writer) {
  const std::string& me = args.at(0);
  auto start = psync::Event::create(kStart, true, false);
  if (!start || !start->wait(30000).acquired()) return 2;
  auto k = reg::local_machine().create(kShared, reg::kKeyAllAccess);
  if (!k) return 3;
  if (k.key.set_dword("created by " + me, k.created ? 1 : 0) != 0) return 4;
  for (int i = 0; i < kPerWriter; ++i)
    if (k.key.set_string(value_name(me, i), value_text(me, i)) != 0) return 5;
  return 0;
}

TEST(RegistryConcurrency, TwoProcessesWritingTheSameKeyAtOnceLoseNothing) {
  reg::TempRegistry temp;
  auto start = psync::Event::create(kStart, true, false);
  ASSERT_TRUE(start);
  auto a = opos::test::Child::spawn("race_writer", {"A"});
  auto b = opos::test::Child::spawn("race_writer", {"B"});
  start->set();
  ASSERT_EQ(a.wait(), 0);
  ASSERT_EQ(b.wait(), 0);

  auto k = reg::local_machine().open(kShared, reg::kKeyRead);
  ASSERT_EQ(k.error, 0u);
  std::map<std::string, std::string> found;
  for (uint32_t i = 0;; ++i) {
    auto v = k.key.enum_value(i);
    if (!v) {
      EXPECT_EQ(v.error, reg::kErrorNoMoreItems);
      break;
    }
    found[v.name] = v.data;
  }
  EXPECT_EQ(found.size(), 2u * kPerWriter + 2);
  for (const std::string writer : {"A", "B"})
    for (int i = 0; i < kPerWriter; ++i)
      EXPECT_EQ(found[value_name(writer, i)], value_text(writer, i) + '\0') << writer << " " << i;
  const std::string one("\x01\0\0\0", 4), zero(4, '\0');
  EXPECT_EQ((found["created by A"] == one ? 1 : 0) + (found["created by B"] == one ? 1 : 0), 1)
      << "exactly one writer created the key, the other opened it";
  EXPECT_TRUE(found["created by A"] == one || found["created by A"] == zero);
  EXPECT_TRUE(found["created by B"] == one || found["created by B"] == zero);
}

TEST(RegistryConcurrency, ThreadsOfOneProcessShareTheRegistrySafely) {
  reg::TempRegistry temp;
  constexpr int kThreads = 4, kEach = 50;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      auto k = reg::local_machine().create(kShared, reg::kKeyAllAccess);
      for (int i = 0; i < kEach; ++i) {
        const std::string me = "T" + std::to_string(t);
        if (!k || k.key.set_string(value_name(me, i), value_text(me, i)) != 0) ++failures;
        if (k.key.query_value(value_name(me, i)).data != value_text(me, i) + '\0') ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  auto k = reg::local_machine().open(kShared, reg::kKeyRead);
  EXPECT_EQ(k.key.query_key().values, static_cast<uint32_t>(kThreads * kEach));
}

}  // namespace
