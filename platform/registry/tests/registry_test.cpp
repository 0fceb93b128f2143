#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry/temp_registry.h"

namespace reg = platform::registry;

namespace {

const char* kDevice = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scanner\\Demo";

class RegistryTest : public ::testing::Test {
 protected:
  reg::TempRegistry temp_;

  reg::Key create(std::string_view path, uint32_t access = reg::kKeyAllAccess) {
    auto r = reg::local_machine().create(path, access);
    EXPECT_EQ(r.error, 0u) << path;
    return std::move(r.key);
  }
  static std::vector<std::string> subkeys(const reg::Key& k) {
    std::vector<std::string> names;
    for (uint32_t i = 0;; ++i) {
      auto r = k.enum_key(i);
      if (!r) {
        EXPECT_EQ(r.error, reg::kErrorNoMoreItems);
        return names;
      }
      names.push_back(r.name);
    }
  }
  static std::vector<std::string> value_names(const reg::Key& k) {
    std::vector<std::string> names;
    for (uint32_t i = 0;; ++i) {
      auto r = k.enum_value(i);
      if (!r) {
        EXPECT_EQ(r.error, reg::kErrorNoMoreItems);
        return names;
      }
      names.push_back(r.name);
    }
  }
};

unsigned mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) {
      had_ = true;
      value_ = v;
    }
  }
  ~EnvGuard() {
    if (had_)
      setenv(name_, value_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string value_;
};

TEST_F(RegistryTest, PathComesFromTheEnvironmentWithADefaultUnderTheDataFolder) {
  EnvGuard registry("OPOS_REGISTRY"), xdg("XDG_DATA_HOME"), home("HOME");
  EXPECT_EQ(reg::registry_path(), temp_.path());
  unsetenv("OPOS_REGISTRY");
  setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(reg::registry_path(), "/data/home/opos/registry.db");
  setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(reg::registry_path(), "/home/someone/.local/share/opos/registry.db");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(reg::registry_path(), "/home/someone/.local/share/opos/registry.db");
}

TEST_F(RegistryTest, DatabaseAndItsFoldersAreCreatedForTheOwnerOnlyInWalMode) {
  EnvGuard registry("OPOS_REGISTRY");
  const std::string folder = temp_.folder() + "/a/b";
  const std::string file = folder + "/registry.db";
  setenv("OPOS_REGISTRY", file.c_str(), 1);
  ASSERT_EQ(reg::local_machine().create(kDevice, reg::kKeyAllAccess).error, 0u);
  EXPECT_EQ(mode_of(temp_.folder() + "/a"), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file + "-lock"), 0600u);
  EXPECT_EQ(mode_of(file + "-wal"), 0600u);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
  sqlite3_finalize(s);
  sqlite3_close(db);
}

TEST_F(RegistryTest, CreateMakesTheWholeMissingPathAndSaysWhetherItCreated) {
  auto first = reg::local_machine().create(kDevice, reg::kKeyAllAccess, "REG_SZ");
  ASSERT_EQ(first.error, 0u);
  EXPECT_TRUE(first.created);
  auto again = reg::local_machine().create(kDevice, reg::kKeyAllAccess, "Other");
  ASSERT_EQ(again.error, 0u);
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.key.query_key().class_name, "REG_SZ") << "an existing key keeps its class";
  auto middle = reg::local_machine().open("SOFTWARE\\OLEforRetail", reg::kKeyRead);
  ASSERT_EQ(middle.error, 0u);
  EXPECT_EQ(middle.key.query_key().class_name, "");
  EXPECT_EQ(subkeys(middle.key), std::vector<std::string>{"ServiceOPOS"});
}

TEST_F(RegistryTest, MissingKeysAndValuesGiveFileNotFound) {
  auto device = create(kDevice);
  EXPECT_EQ(reg::local_machine().open("SOFTWARE\\Nobody", reg::kKeyRead).error, reg::kErrorFileNotFound);
  EXPECT_FALSE(reg::local_machine().open("SOFTWARE\\Nobody", reg::kKeyRead).key);
  EXPECT_EQ(device.query_info("Port").error, reg::kErrorFileNotFound);
  EXPECT_EQ(device.query_value("Port").error, reg::kErrorFileNotFound);
  EXPECT_EQ(device.delete_value("Port"), reg::kErrorFileNotFound);
  EXPECT_EQ(device.query_info("").error, reg::kErrorFileNotFound) << "no default value until one is set";
  EXPECT_EQ(reg::local_machine().delete_key("SOFTWARE\\Nobody"), reg::kErrorFileNotFound);
  EXPECT_EQ(reg::local_machine().delete_tree("SOFTWARE\\Nobody"), reg::kErrorFileNotFound);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheCaseTheyWereCreatedWith) {
  create("SOFTWARE\\OLEforRetail\\ServiceOPOS\\Keylock\\Demo");
  auto opened = reg::local_machine().open("software\\oleforretail\\SERVICEOPOS\\KeyLock\\DEMO", reg::kKeyAllAccess);
  ASSERT_EQ(opened.error, 0u);
  EXPECT_FALSE(reg::local_machine().create("SOFTWARE\\OLEforRetail\\ServiceOPOS\\KEYLOCK", reg::kKeyRead).created);
  auto cls = reg::local_machine().open("SOFTWARE\\OLEforRetail\\ServiceOPOS", reg::kKeyRead);
  EXPECT_EQ(subkeys(cls.key), std::vector<std::string>{"Keylock"});

  const auto& k = opened.key;
  ASSERT_EQ(k.set_string("Port", "COM1"), 0u);
  ASSERT_EQ(k.set_string("Baud", "9600"), 0u);
  ASSERT_EQ(k.set_string("PORT", "COM2"), 0u);
  EXPECT_EQ(k.query_value("port").data, std::string("COM2\0", 5));
  EXPECT_EQ(value_names(k), (std::vector<std::string>{"Port", "Baud"})) << "replaced in place, first spelling kept";
}

TEST_F(RegistryTest, EnumerationFollowsCreationOrder) {
  auto k = create("SOFTWARE\\Order");
  for (const char* name : {"Zeta", "alpha", "Mid"}) ASSERT_EQ(k.create(name, reg::kKeyRead).error, 0u);
  EXPECT_EQ(subkeys(k), (std::vector<std::string>{"Zeta", "alpha", "Mid"}));

  for (const char* name : {"z", "", "a", "m"}) ASSERT_EQ(k.set_dword(name, 1), 0u);
  ASSERT_EQ(k.set_dword("A", 2), 0u);
  ASSERT_EQ(k.delete_value("z"), 0u);
  ASSERT_EQ(k.set_dword("z", 3), 0u);
  EXPECT_EQ(value_names(k), (std::vector<std::string>{"", "a", "m", "z"}));
  EXPECT_EQ(k.enum_key(3).error, reg::kErrorNoMoreItems);
  EXPECT_EQ(k.enum_value(4).error, reg::kErrorNoMoreItems);
  EXPECT_EQ(k.enum_value(1000).error, reg::kErrorNoMoreItems);

  auto info = k.query_key();
  ASSERT_EQ(info.error, 0u);
  EXPECT_EQ(info.subkeys, 3u);
  EXPECT_EQ(info.values, 4u);
}

struct TypeCase {
  const char* row;
  const char* name;
  uint32_t type;
  std::string data;
};

TEST_F(RegistryTest, EveryTypeKeepsItsBytesTypeAndSize) {
  const TypeCase cases[] = {
      {"text", "Port", reg::kRegSz, std::string("COM4\0", 5)},
      {"empty text", "Empty", reg::kRegSz, std::string("\0", 1)},
      {"text without zero", "Bare", reg::kRegSz, "raw"},
      {"expandable", "EventMessageFile", reg::kRegExpandSz, std::string("%SystemRoot%\\x.dll\0", 19)},
      {"binary", "Blob", reg::kRegBinary, std::string("\x00\xff\x10\x80", 4)},
      {"empty binary", "Nothing", reg::kRegBinary, ""},
      {"dword", "TypesSupported", reg::kRegDword, std::string("\x07\x00\x00\x00", 4)},
      {"multi text", "List", reg::kRegMultiSz, std::string("a\0bc\0\0", 6)},
      {"default value", "", reg::kRegSz, std::string("TqScanSO.Scanner\0", 17)},
      {"other type", "Odd", 11, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
  };
  auto k = create(kDevice);
  for (const auto& c : cases) ASSERT_EQ(k.set_value(c.name, c.type, c.data), 0u) << c.row;
  for (const auto& c : cases) {
    const auto info = k.query_info(c.name);
    EXPECT_EQ(info.error, 0u) << c.row;
    EXPECT_EQ(info.type, c.type) << c.row;
    EXPECT_EQ(info.size, c.data.size()) << c.row;
    EXPECT_TRUE(info.data.empty()) << c.row;
    const auto v = k.query_value(c.name);
    EXPECT_EQ(v.type, c.type) << c.row;
    EXPECT_EQ(v.data, c.data) << c.row;
  }
}

TEST_F(RegistryTest, StringAndDwordHelpersStoreWhatTheSystemStores) {
  auto k = create(kDevice);
  ASSERT_EQ(k.set_string("Port", "COM4"), 0u);
  ASSERT_EQ(k.set_string("Path", "%ProgramFiles%", reg::kRegExpandSz), 0u);
  ASSERT_EQ(k.set_dword("Baud", 0x12345678), 0u);
  EXPECT_EQ(k.query_info("Port").size, 5u) << "the terminating zero is counted";
  EXPECT_EQ(k.query_value("Path").type, reg::kRegExpandSz);
  EXPECT_EQ(k.query_value("Baud").data, std::string("\x78\x56\x34\x12", 4)) << "low byte first";
}

TEST_F(RegistryTest, ABufferTooSmallGivesMoreDataAndTheSizeItNeeds) {
  auto k = create(kDevice);
  ASSERT_EQ(k.set_value("Ten", reg::kRegBinary, "0123456789"), 0u);
  auto small = k.query_value("Ten", 9);
  EXPECT_EQ(small.error, reg::kErrorMoreData);
  EXPECT_EQ(small.size, 10u);
  EXPECT_EQ(small.type, reg::kRegBinary);
  EXPECT_TRUE(small.data.empty());
  EXPECT_EQ(k.query_value("Ten", 10).data, "0123456789");
  EXPECT_EQ(k.query_value("Ten", 0).error, reg::kErrorMoreData);

  auto v = k.enum_value(0, reg::kAnySize, 9);
  EXPECT_EQ(v.error, reg::kErrorMoreData);
  EXPECT_EQ(v.name, "Ten");
  EXPECT_EQ(v.size, 10u);
  EXPECT_EQ(k.enum_value(0, 3).error, reg::kErrorMoreData) << "a name of 3 needs room for its zero";
  EXPECT_EQ(k.enum_value(0, 4).name, "Ten");

  ASSERT_EQ(k.create("Long", reg::kKeyRead).error, 0u);
  EXPECT_EQ(k.enum_key(0, 4).error, reg::kErrorMoreData);
  EXPECT_EQ(k.enum_key(0, 4).name, "");
  EXPECT_EQ(k.enum_key(0, 5).name, "Long");
}

struct AccessCase {
  const char* row;
  uint32_t access;
  bool can_read, can_write, can_list, can_create;
};

TEST_F(RegistryTest, AccessMaskDecidesWhatAnOpenKeyMayDo) {
  const AccessCase cases[] = {
      {"read 0x20019", reg::kKeyRead, true, false, true, false},
      {"read-write 0x2001F", reg::kKeyReadWrite, true, true, true, true},
      {"all access", reg::kKeyAllAccess, true, true, true, true},
      {"write only 0x20006", reg::kKeyWrite, false, true, false, true},
      {"query value only", reg::kKeyQueryValue, true, false, false, false},
      {"nothing", 0, false, false, false, false},
  };
  auto setup = create(kDevice);
  ASSERT_EQ(setup.set_string("Port", "COM4"), 0u);
  ASSERT_EQ(setup.create("Existing", reg::kKeyRead).error, 0u);
  auto expect = [](bool allowed, uint32_t error, const char* row, const char* what) {
    if (allowed)
      EXPECT_EQ(error, 0u) << row << ": " << what;
    else
      EXPECT_EQ(error, reg::kErrorAccessDenied) << row << ": " << what;
  };
  int n = 0;
  for (const auto& c : cases) {
    auto opened = reg::local_machine().open(kDevice, c.access);
    ASSERT_EQ(opened.error, 0u) << c.row;
    const auto& k = opened.key;
    EXPECT_EQ(k.access(), c.access);
    expect(c.can_read, k.query_value("Port").error, c.row, "query");
    expect(c.can_read, k.enum_value(0).error, c.row, "enumerate values");
    expect(c.can_list, k.enum_key(0).error, c.row, "enumerate keys");
    const std::string name = "Written" + std::to_string(n++);
    expect(c.can_write, k.set_string(name, "x"), c.row, "set");
    expect(c.can_write, k.delete_value(name), c.row, "delete value");
    expect(c.can_create, k.create("New" + name, reg::kKeyRead).error, c.row, "create subkey");
    EXPECT_EQ(k.create("Existing", reg::kKeyRead).error, 0u) << c.row << ": opening through create";
  }
  EXPECT_EQ(setup.query_value("Port").data, std::string("COM4\0", 5));
}

TEST_F(RegistryTest, DeleteKeyRefusesAKeyWithSubkeysAndNeedsNoRightOfTheParent) {
  create("SOFTWARE\\Tree\\Child\\Grandchild");
  auto parent = reg::local_machine().open("SOFTWARE\\Tree", reg::kKeyRead);
  ASSERT_EQ(parent.error, 0u);
  EXPECT_EQ(parent.key.delete_key("Child"), reg::kErrorAccessDenied);
  EXPECT_EQ(subkeys(parent.key), std::vector<std::string>{"Child"});
  EXPECT_EQ(parent.key.delete_key("child\\GRANDCHILD"), 0u);
  EXPECT_EQ(parent.key.delete_key("Child"), 0u);
  EXPECT_EQ(subkeys(parent.key), std::vector<std::string>{});
  EXPECT_EQ(reg::local_machine().delete_key(""), reg::kErrorAccessDenied) << "the predefined keys stay";
}

TEST_F(RegistryTest, DeleteTreeRemovesAKeyWithEverythingBelowItAtOnce) {
  auto clsid = create("CLSID\\{12345678-1234-1234-1234-1234567890AB}");
  ASSERT_EQ(clsid.set_string("", "Scanner"), 0u);
  auto inproc = create("CLSID\\{12345678-1234-1234-1234-1234567890AB}\\InProcServer32");
  ASSERT_EQ(inproc.set_string("ThreadingModel", "Apartment"), 0u);
  create("CLSID\\{12345678-1234-1234-1234-1234567890AB}\\ProgID\\Deeper");
  create("CLSID\\Sibling");

  EXPECT_EQ(reg::local_machine().delete_tree("clsid\\{12345678-1234-1234-1234-1234567890ab}"), 0u);
  EXPECT_EQ(reg::local_machine().open("CLSID\\{12345678-1234-1234-1234-1234567890AB}", reg::kKeyRead).error,
            reg::kErrorFileNotFound);
  auto root = reg::local_machine().open("CLSID", reg::kKeyRead);
  EXPECT_EQ(subkeys(root.key), std::vector<std::string>{"Sibling"});
  EXPECT_EQ(reg::local_machine().delete_tree("CLSID\\{12345678-1234-1234-1234-1234567890AB}"), reg::kErrorFileNotFound);

  auto again =
      reg::local_machine().create("CLSID\\{12345678-1234-1234-1234-1234567890AB}\\InProcServer32", reg::kKeyAllAccess);
  EXPECT_TRUE(again.created);
  EXPECT_EQ(value_names(again.key), std::vector<std::string>{}) << "no value survives";
}

TEST_F(RegistryTest, DeleteTreeOfNoSubkeyEmptiesTheKeyButKeepsIt) {
  auto k = create("SOFTWARE\\Box");
  ASSERT_EQ(k.set_dword("v", 1), 0u);
  create("SOFTWARE\\Box\\A\\B");
  auto read_only = reg::local_machine().open("SOFTWARE\\Box", reg::kKeyRead);
  EXPECT_EQ(read_only.key.delete_tree(""), reg::kErrorAccessDenied);
  EXPECT_EQ(k.delete_tree(""), 0u);
  EXPECT_EQ(subkeys(k), std::vector<std::string>{});
  EXPECT_EQ(value_names(k), std::vector<std::string>{});
  EXPECT_EQ(k.set_dword("still", 1), 0u);
  EXPECT_EQ(reg::local_machine().delete_tree(""), reg::kErrorAccessDenied);
  EXPECT_EQ(reg::classes_root().delete_tree(""), reg::kErrorAccessDenied);
}

TEST_F(RegistryTest, AKeyDeletedWhileOpenSaysSoAndNeverReachesANewKeyOfItsName) {
  auto k = create("SOFTWARE\\Gone");
  ASSERT_EQ(reg::local_machine().delete_tree("SOFTWARE\\Gone"), 0u);
  EXPECT_EQ(k.set_dword("v", 1), reg::kErrorKeyDeleted);
  EXPECT_EQ(k.query_value("v").error, reg::kErrorKeyDeleted);
  EXPECT_EQ(k.enum_key(0).error, reg::kErrorKeyDeleted);
  EXPECT_EQ(k.create("Sub", reg::kKeyRead).error, reg::kErrorKeyDeleted);
  auto fresh = create("SOFTWARE\\Gone");
  ASSERT_EQ(fresh.set_dword("v", 2), 0u);
  EXPECT_EQ(k.query_value("v").error, reg::kErrorKeyDeleted);
}

TEST_F(RegistryTest, ClosedKeysGiveInvalidHandleAndThePredefinedKeysStayOpen) {
  auto k = create(kDevice);
  EXPECT_TRUE(k);
  EXPECT_EQ(k.close(), 0u);
  EXPECT_FALSE(k);
  EXPECT_EQ(k.close(), reg::kErrorInvalidHandle);
  EXPECT_EQ(k.query_value("x").error, reg::kErrorInvalidHandle);
  EXPECT_EQ(k.set_dword("x", 1), reg::kErrorInvalidHandle);
  reg::Key none;
  EXPECT_EQ(none.open("x", reg::kKeyRead).error, reg::kErrorInvalidHandle);

  auto moved_from = create(kDevice);
  reg::Key moved_to = std::move(moved_from);
  EXPECT_FALSE(moved_from);
  EXPECT_TRUE(moved_to);

  auto hklm = reg::local_machine();
  EXPECT_EQ(hklm.close(), 0u);
  EXPECT_EQ(hklm.open(kDevice, reg::kKeyRead).error, 0u);
}

struct PathCase {
  const char* row;
  std::string path;
  uint32_t error;
};

TEST_F(RegistryTest, KeyPathsAreCheckedBeforeUse) {
  const PathCase cases[] = {
      {"ordinary", "SOFTWARE\\A", 0},
      {"one trailing separator", "SOFTWARE\\B\\", 0},
      {"leading separator", "\\SOFTWARE\\C", reg::kErrorBadPathname},
      {"empty element", "SOFTWARE\\\\D", reg::kErrorBadPathname},
      {"only a separator", "\\", reg::kErrorBadPathname},
      {"longest name", "SOFTWARE\\" + std::string(255, 'n'), 0},
      {"name too long", "SOFTWARE\\" + std::string(256, 'n'), reg::kErrorInvalidParameter},
      {"zero byte", std::string("SOFTWARE\\E\0F", 12), reg::kErrorInvalidParameter},
      {"forward slash is a character", "SOFTWARE\\G/H", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reg::local_machine().create(c.path, reg::kKeyAllAccess).error, c.error) << c.row;
    EXPECT_EQ(reg::local_machine().open(c.path, reg::kKeyRead).error, c.error) << c.row;
  }
  auto sw = reg::local_machine().open("SOFTWARE", reg::kKeyRead);
  EXPECT_EQ(subkeys(sw.key), (std::vector<std::string>{"A", "B", std::string(255, 'n'), "G/H"}));
  EXPECT_EQ(sw.key.open("", reg::kKeyRead).error, 0u) << "an empty path opens the key again";
}

TEST_F(RegistryTest, NamesThatLookLikeSqlAreStoredAsTheyAre) {
  const std::string key_name = "x'); DROP TABLE keys; --";
  const std::string value_name = "\"; DELETE FROM vals; --";
  auto k = create("SOFTWARE\\" + key_name);
  ASSERT_EQ(k.set_string(value_name, "' OR 1=1 --"), 0u);
  ASSERT_EQ(k.set_string("other", "kept"), 0u);
  auto again = reg::local_machine().open("SOFTWARE\\" + key_name, reg::kKeyRead);
  ASSERT_EQ(again.error, 0u);
  EXPECT_EQ(again.key.query_value(value_name).data, std::string("' OR 1=1 --\0", 12));
  EXPECT_EQ(value_names(again.key), (std::vector<std::string>{value_name, "other"}));
}

TEST_F(RegistryTest, TheTwoRootsAreSeparateTrees) {
  ASSERT_EQ(reg::local_machine().create("Same", reg::kKeyAllAccess).key.set_dword("v", 1), 0u);
  auto hkcr = reg::classes_root().create("Same", reg::kKeyAllAccess);
  EXPECT_TRUE(hkcr.created);
  EXPECT_EQ(hkcr.key.query_value("v").error, reg::kErrorFileNotFound);
}

TEST_F(RegistryTest, FlushSucceedsAndWhatWasWrittenStays) {
  auto k = create(kDevice);
  ASSERT_EQ(k.set_string("Port", "COM4"), 0u);
  EXPECT_EQ(k.flush(), 0u);
  EXPECT_EQ(reg::local_machine().flush(), 0u);
  EXPECT_EQ(k.query_value("Port").data, std::string("COM4\0", 5));
}

TEST_F(RegistryTest, ThePredefinedKeysFollowTheRegistryTheEnvironmentNames) {
  EXPECT_EQ(create(kDevice).set_dword("where", 1), 0u);
  {
    reg::TempRegistry other;
    EXPECT_EQ(reg::local_machine().open(kDevice, reg::kKeyRead).error, reg::kErrorFileNotFound);
    EXPECT_EQ(create(kDevice).set_dword("where", 2), 0u);
  }
  auto k = reg::local_machine().open(kDevice, reg::kKeyRead);
  ASSERT_EQ(k.error, 0u);
  EXPECT_EQ(k.key.query_value("where").data, std::string("\x01\0\0\0", 4));
}

TEST_F(RegistryTest, AnUnusableLocationGivesAnErrorNotACrash) {
  EnvGuard registry("OPOS_REGISTRY");
  const std::string file = temp_.folder() + "/plain-file";
  std::ofstream(file) << "not a folder";
  const std::string inside = file + "/registry.db";
  setenv("OPOS_REGISTRY", inside.c_str(), 1);
  EXPECT_NE(reg::local_machine().open("SOFTWARE", reg::kKeyRead).error, 0u);
  EXPECT_NE(reg::local_machine().set_dword("x", 1), 0u);
}

}  // namespace
