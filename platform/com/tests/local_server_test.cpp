// Local servers with real processes: the toy server program (toy_server.cpp) started by ProgID,
// called, called back, shared by client processes, and killed on either side.
#include "platform/com/local_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/com/automation.h"
#include "platform/com/channel.h"
#include "platform/com/client.h"
#include "platform/com/tests/toy_class.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/sync/sync.h"
#include "tests/support/child_process.h"

extern char** environ;

namespace pc = platform::com;
namespace reg = platform::registry;
namespace psync = platform::sync;
using namespace std::chrono_literals;

namespace {

const pc::ClassEntry kToy{toy::kClsid, toy::kProgId, toy::kTypeName, nullptr};

pc::DispId id_of(pc::Dispatch* d, std::string_view name) {
  pc::DispId id = pc::kDispIdUnknown;
  EXPECT_EQ(d->get_ids_of_names(name, pc::kLocaleSystemDefault, &id), pc::kOk) << name;
  return id;
}

// Calls `name` as a method and gives its 32-bit result, or a failure of the test.
int32_t call_i4(pc::Dispatch* d, std::string_view name, std::initializer_list<pc::Variant> args = {}) {
  pc::DispatchDriver driver;
  driver.attach(d, false);
  pc::Variant result;
  const pc::CallError e = driver.invoke(id_of(d, name), pc::InvokeKind::Method, args, &result);
  EXPECT_FALSE(e) << name << " failed: kind " << static_cast<int>(e.kind) << " code " << std::hex << e.code;
  return result.i4() ? *result.i4() : -999;
}

// Waits for the process `pid` (a child or not) to end.
bool wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int r;
  while ((r = poll(&p, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
  }
  close(fd);
  return r > 0;
}

// Runs `program` with `args` and gives its exit code.
int run_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A named event held open by the test, so that a signal from a process that lets go of the event
// at once is not lost (a named object lives only while some process holds it).
class HeldEvent {
 public:
  explicit HeldEvent(const std::string& name) : event_(psync::Event::create(name, true, false)) {}
  bool wait(uint32_t timeout_ms = 20000) { return event_ && event_->wait(timeout_ms).acquired(); }

 private:
  psync::Opened<psync::Event> event_;
};

bool wait_event(const std::string& name, uint32_t timeout_ms = 20000) { return HeldEvent(name).wait(timeout_ms); }

void set_event(const std::string& name) {
  if (auto e = psync::Event::create(name, true, false)) e->set();
}

std::string canonical_toy_path() { return std::filesystem::canonical(TOY_SERVER_PATH).string(); }

// A socket connected to the running server of the toy class, or -1.
int connect_to_toy() {
  const std::string endpoint = pc::local_server_endpoint(toy::kClsid);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  endpoint.copy(addr.sun_path, sizeof addr.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// One more client of the server: a connection of its own, as another client process has (the
// objects of one process share one connection), and the object it asked for.
struct Client {
  std::shared_ptr<pc::detail::Connection> connection;
  pc::Ref<pc::Dispatch> object;
  pc::HResult created = pc::kFail;
  ~Client() {
    object.reset();
    if (connection) connection->close();
  }
};

// Connects and creates a toy. A server that does not answer within 20 s fails the test and is
// killed, which ends the call.
std::unique_ptr<Client> new_client(pid_t server) {
  auto client = std::make_unique<Client>();
  const int fd = connect_to_toy();
  if (fd < 0) {
    ADD_FAILURE() << "cannot connect";
    return client;
  }
  pc::detail::Connection::Options options;
  options.executor = &pc::detail::call_pool();
  options.close_when_idle = true;
  client->connection = pc::detail::Connection::start(fd, std::move(options));
  auto answer =
      std::async(std::launch::async, [&] { return client->connection->create_object(toy::kClsid, &client->object); });
  if (answer.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the server took the client in and never answered it";
    kill(server, SIGKILL);
  }
  client->created = answer.get();
  client->connection->unpin();
  return client;
}

// The processor time process `pid` has used so far.
std::chrono::milliseconds cpu_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stoll(field);  // user and system time
  return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

// An object of the client's own that the server calls back: "Ping"(n) answers n + 1000, after
// calling the server's "Add"(n, 1) when it is given the server's object to call.
class Pinger final : public pc::AutomationObject {
 public:
  int32_t Ping(int32_t n) {
    last_thread_ = std::this_thread::get_id();
    ++calls_;
    if (toy_) {
      pc::DispId add = 0;
      if (pc::failed(toy_->get_ids_of_names("Add", pc::kLocaleSystemDefault, &add))) return -1;
      pc::Variant args[] = {pc::Variant(n), pc::Variant(1)};
      pc::Variant result;
      if (pc::failed(toy_->invoke(add, 0, pc::InvokeKind::Method, args, &result, nullptr))) return -2;
      return *result.i4() + 1000;
    }
    return n + 1000;
  }
  void call_back_into(pc::Dispatch* toy) { toy_ = toy; }
  std::thread::id last_thread() const { return last_thread_; }
  int calls() const { return calls_; }

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    static const pc::DispatchMap map{pc::method<&Pinger::Ping>("Ping")};
    return map;
  }

 private:
  pc::Dispatch* toy_ = nullptr;
  std::atomic<std::thread::id> last_thread_{};
  std::atomic<int> calls_{0};
};

class LocalServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = registry_.folder() + "/toy.log";
    setenv("TOY_LOG", log_path_.c_str(), 1);
    ASSERT_EQ(pc::register_local_server(kToy, canonical_toy_path()), pc::kOk);
  }
  void TearDown() override {
    // No test leaves a server behind: each ends once its clients are gone.
    for (pid_t pid : started())
      if (!wait_exit(pid, 20s)) {
        ADD_FAILURE() << "server " << pid << " still runs";
        kill(pid, SIGKILL);
      }
    unsetenv("TOY_LOG");
  }

  std::vector<std::string> log_lines(std::string_view what) const {
    std::ifstream in(log_path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(std::string(what) + " ")) lines.push_back(line);
    return lines;
  }
  std::vector<pid_t> started() const {
    std::vector<pid_t> pids;
    for (const std::string& line : log_lines("start")) pids.push_back(std::stoi(line.substr(6)));
    return pids;
  }

  reg::TempRegistry registry_;
  std::string log_path_;
};

}  // namespace

TEST_F(LocalServerTest, RegisterSwitchesWriteTheKeysAndUnregisterSwitchesRemoveThem) {
  ASSERT_EQ(pc::unregister_class(kToy), pc::kOk);
  const std::string key = pc::class_key(toy::kClsid);
  auto registered = [&] {
    reg::Opened server = reg::classes_root().open(key + "\\LocalServer32", reg::kKeyRead);
    reg::Opened prog_id = reg::classes_root().open(std::string(toy::kProgId) + "\\CLSID", reg::kKeyRead);
    reg::Opened type_name = reg::classes_root().open(key, reg::kKeyRead);
    reg::Opened back = reg::classes_root().open(key + "\\ProgID", reg::kKeyRead);
    if (!server || !prog_id || !type_name || !back) return false;
    EXPECT_EQ(server.key.query_value("").data, canonical_toy_path() + '\0');
    EXPECT_EQ(prog_id.key.query_value("").data, pc::to_string(toy::kClsid) + '\0');
    EXPECT_EQ(type_name.key.query_value("").data, std::string(toy::kTypeName) + '\0');
    EXPECT_EQ(back.key.query_value("").data, std::string(toy::kProgId) + '\0');
    EXPECT_FALSE(reg::classes_root().open(key + "\\InprocServer32", reg::kKeyRead));
    return true;
  };
  struct Row {
    const char* name;
    std::vector<std::string> args;
    bool registered_after;
  };
  const std::vector<Row> rows = {
      {"RegServer", {"/RegServer"}, true},
      {"UnregServer", {"-UnregServer"}, false},
      {"Register any case", {"-rEgIsTeR"}, true},
      {"Unregister", {"/Unregister"}, false},
      {"started by hand", {}, true},
      {"unregister wins", {"/Register", "/UNREGSERVER"}, false},
      {"not a switch", {"Unregister"}, true},
      {"unregistering twice", {"/UnregServer"}, false},
      {"twice unregistered", {"/UnregServer"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(run_program(TOY_SERVER_PATH, row.args), 0);
    EXPECT_EQ(registered(), row.registered_after);
  }
  EXPECT_TRUE(started().empty()) << "no switch of these serves";

  ASSERT_EQ(pc::register_local_server(kToy, canonical_toy_path()), pc::kOk);
  pc::Ref<pc::Dispatch> d;
  ASSERT_EQ(pc::create_instance(toy::kProgId, &d), pc::kOk);
  EXPECT_EQ(call_i4(d.get(), "Add", {pc::Variant(2), pc::Variant(3)}), 5);
}

TEST_F(LocalServerTest, ACreatedObjectIsCalledLikeAnInProcessOneAndItsServerStartsOnce) {
  pc::Ref<pc::Dispatch> first, second;
  ASSERT_EQ(pc::create_instance(toy::kProgId, &first), pc::kOk);
  ASSERT_EQ(pc::create_instance(toy::kProgId, &second), pc::kOk);
  const int32_t pid = call_i4(first.get(), "Pid");
  EXPECT_NE(pid, getpid());
  EXPECT_EQ(call_i4(second.get(), "Pid"), pid) << "one process serves every object";
  EXPECT_EQ(call_i4(second.get(), "Live"), 2);
  EXPECT_EQ(started(), std::vector<pid_t>{pid});

  pc::DispatchDriver driver;
  driver.attach(first.get(), false);
  EXPECT_EQ(id_of(first.get(), "aDD"), id_of(first.get(), "Add")) << "names are found without regard to case";
  EXPECT_EQ(id_of(first.get(), "Value"), 40);
  pc::DispId missing = 0;
  EXPECT_EQ(first->get_ids_of_names("NoSuchMember", pc::kLocaleSystemDefault, &missing), pc::kUnknownName);
  EXPECT_EQ(missing, pc::kDispIdUnknown);
  EXPECT_FALSE(driver.invoke(40, pc::InvokeKind::PropertyPut, {pc::Variant(7)}));
  pc::Variant value;
  EXPECT_FALSE(driver.invoke(40, pc::InvokeKind::PropertyGet, {}, &value));
  EXPECT_EQ(*value.i4(), 7);

  struct Row {
    const char* name;
    pc::HResult hr;
    pc::ExceptionKind kind;
    int32_t code;
    std::function<pc::HResult(pc::ExcepInfo*)> call;
  };
  const pc::DispId fail_dispatch = id_of(first.get(), "FailDispatch");
  const pc::DispId fail_ole = id_of(first.get(), "FailOle");
  const pc::DispId add = id_of(first.get(), "Add");
  const Row rows[] = {
      {"dispatch exception", pc::kException, pc::ExceptionKind::Dispatch, 9,
       [&](pc::ExcepInfo* e) {
         pc::Variant args[] = {pc::Variant(9)};
         return first->invoke(fail_dispatch, 0, pc::InvokeKind::Method, args, nullptr, e);
       }},
      {"status code", pc::kInvalidArg, pc::ExceptionKind::Ole, pc::kInvalidArg,
       [&](pc::ExcepInfo* e) { return first->invoke(fail_ole, 0, pc::InvokeKind::Method, {}, nullptr, e); }},
      {"unknown member", pc::kMemberNotFound, pc::ExceptionKind::Ole, pc::kMemberNotFound,
       [&](pc::ExcepInfo* e) { return first->invoke(999, 0, pc::InvokeKind::Method, {}, nullptr, e); }},
      {"too few arguments", pc::kBadParamCount, pc::ExceptionKind::Ole, pc::kBadParamCount,
       [&](pc::ExcepInfo* e) {
         pc::Variant args[] = {pc::Variant(1)};
         return first->invoke(add, 0, pc::InvokeKind::Method, args, nullptr, e);
       }},
      {"wrong type", pc::kTypeMismatch, pc::ExceptionKind::Ole, pc::kTypeMismatch,
       [&](pc::ExcepInfo* e) {
         pc::Variant args[] = {pc::Variant(u"x"), pc::Variant(1)};
         return first->invoke(add, 0, pc::InvokeKind::Method, args, nullptr, e);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    pc::ExcepInfo excep;
    const pc::HResult hr = row.call(&excep);
    EXPECT_EQ(hr, row.hr);
    const pc::CallError e = pc::call_error(hr, excep);
    EXPECT_EQ(e.kind, row.kind);
    EXPECT_EQ(e.code, row.code);
    if (hr == pc::kException) {
      EXPECT_EQ(excep.description, u"toy failed");
    }
  }

  // The last release ends the server, which released the objects first.
  driver.release_dispatch();
  first.reset();
  second.reset();
  EXPECT_TRUE(wait_exit(pid, 20s));
  EXPECT_EQ(log_lines("released").size(), 2u);
}

TEST_F(LocalServerTest, EveryValueKindCrossesAndComesBack) {
  pc::Ref<pc::Dispatch> d;
  ASSERT_EQ(pc::create_instance(toy::kProgId, &d), pc::kOk);
  pc::Ref<Pinger> pinger = pc::Ref<Pinger>::adopt(new Pinger());
  const pc::DispId echo = id_of(d.get(), "Echo");
  struct Row {
    const char* name;
    pc::Variant value;
  };
  const std::vector<Row> rows = {
      {"empty", pc::Variant()},
      {"i4", pc::Variant(int32_t{-123456789})},
      {"true", pc::Variant(true)},
      {"false", pc::Variant(false)},
      {"any 16-bit units", pc::Variant(pc::BStr{u'\0', u'\xFF', u'\xD800', u'A'})},
      {"currency", pc::Variant(pc::Currency{123456789012345})},
      {"double", pc::Variant(-1234.75)},
      {"byte array", pc::Variant(pc::Bytes{0, 1, 2, 254, 255})},
      {"empty byte array", pc::Variant(pc::Bytes{})},
      {"no object", pc::Variant(pc::Ref<pc::Dispatch>())},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    pc::Variant args[] = {row.value};
    pc::Variant result(42);
    ASSERT_EQ(d->invoke(echo, 0, pc::InvokeKind::Method, args, &result, nullptr), pc::kOk);
    EXPECT_EQ(result.type(), row.value.type());
    if (row.value.i4()) {
      EXPECT_EQ(*result.i4(), *row.value.i4());
    }
    if (row.value.boolean()) {
      EXPECT_EQ(*result.boolean(), *row.value.boolean());
    }
    if (row.value.bstr()) {
      EXPECT_EQ(*result.bstr(), *row.value.bstr());
    }
    if (row.value.currency()) {
      EXPECT_EQ(*result.currency(), *row.value.currency());
    }
    if (row.value.r8()) {
      EXPECT_EQ(*result.r8(), *row.value.r8());
    }
    if (row.value.bytes()) {
      EXPECT_EQ(*result.bytes(), *row.value.bytes());
    }
    if (row.value.type() == pc::Variant::Type::Object) {
      EXPECT_EQ(result.dispatch(), nullptr);
    }
  }

  // An object that goes to the server and back arrives as itself, not as a proxy of a proxy.
  pc::Variant args[] = {pc::Variant::borrowed(pinger.get())};
  pc::Variant result;
  ASSERT_EQ(d->invoke(echo, 0, pc::InvokeKind::Method, args, &result, nullptr), pc::kOk);
  EXPECT_EQ(result.dispatch(), pinger.get());
  // And the server's object handed back to it is its own.
  pc::Variant self[] = {pc::Variant::borrowed(d.get())};
  ASSERT_EQ(d->invoke(echo, 0, pc::InvokeKind::Method, self, &result, nullptr), pc::kOk);
  EXPECT_EQ(result.dispatch(), d.get()) << "the same proxy";
}

TEST_F(LocalServerTest, ByReferenceArgumentsAndByteArraysComeBackWritten) {
  pc::Ref<pc::Dispatch> d;
  ASSERT_EQ(pc::create_instance(toy::kProgId, &d), pc::kOk);
  pc::DispatchDriver driver;
  driver.attach(d.get(), false);

  int32_t count = 21;
  pc::Variant data(pc::Bytes{1, 2, 3});
  pc::Variant result;
  EXPECT_FALSE(driver.invoke(id_of(d.get(), "Fill"), pc::InvokeKind::Method, {pc::Variant(&count), pc::Variant(&data)},
                             &result));
  EXPECT_EQ(count, 42);
  ASSERT_NE(data.bytes(), nullptr);
  EXPECT_EQ(*data.bytes(), (pc::Bytes{3, 2, 1, 21}));
  EXPECT_EQ(*result.i4(), 4);

  pc::Bytes bytes{9};
  pc::BStr text{u'a', u'\0'};
  EXPECT_FALSE(
      driver.invoke(id_of(d.get(), "Grow"), pc::InvokeKind::Method, {pc::Variant(&bytes), pc::Variant(&text)}));
  EXPECT_EQ(bytes, (pc::Bytes{9, 1, 2, 3}));
  EXPECT_EQ(text, (pc::BStr{u'a', u'\0', u'!'}));

  // A call that fails leaves the caller's result as it was.
  pc::Variant kept(5);
  pc::Variant bad[] = {pc::Variant(&count), pc::Variant(&kept)};
  EXPECT_EQ(d->invoke(id_of(d.get(), "Fill"), 0, pc::InvokeKind::Method, bad, &result, nullptr), pc::kTypeMismatch);
  EXPECT_EQ(*result.i4(), 4);
  EXPECT_EQ(count, 42);
}

TEST_F(LocalServerTest, TheServerCallsBackAClientThatIsBlockedInACallToIt) {
  pc::Ref<pc::Dispatch> d;
  ASSERT_EQ(pc::create_instance(toy::kProgId, &d), pc::kOk);
  pc::Ref<Pinger> pinger = pc::Ref<Pinger>::adopt(new Pinger());
  const auto here = std::this_thread::get_id();

  // Called back from the thread serving the call: served by this thread, which is waiting.
  EXPECT_EQ(call_i4(d.get(), "CallBack", {pc::Variant::borrowed(pinger.get()), pc::Variant(5)}), 1005);
  EXPECT_EQ(pinger->last_thread(), here);
  // Called back from another thread of the server while this thread is blocked in the call.
  EXPECT_EQ(call_i4(d.get(), "CallBackFromThread", {pc::Variant::borrowed(pinger.get()), pc::Variant(6)}), 1006);
  EXPECT_NE(pinger->last_thread(), here);

  // A callback that calls the server again while the server waits for it, both ways.
  pinger->call_back_into(d.get());
  EXPECT_EQ(call_i4(d.get(), "CallBack", {pc::Variant::borrowed(pinger.get()), pc::Variant(7)}), 1008);
  EXPECT_EQ(call_i4(d.get(), "CallBackFromThread", {pc::Variant::borrowed(pinger.get()), pc::Variant(8)}), 1009);
  pinger->call_back_into(nullptr);

  // Many threads at once, each blocked while its callback runs.
  auto stream = pc::marshal_inter_thread(d.get());
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const int32_t n = t * 100 + i;
        pc::Variant args[] = {pc::Variant::borrowed(pinger.get()), pc::Variant(n)};
        pc::Variant result;
        const pc::DispId id = i % 2 ? 7 : 8;  // CallBack and CallBackFromThread by position
        if (d->invoke(id, 0, pc::InvokeKind::Method, args, &result, nullptr) != pc::kOk || !result.i4() ||
            *result.i4() != n + 1000)
          ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(pinger->calls(), 4 + 40);
  EXPECT_EQ(pc::unmarshal_and_release(std::move(stream)).get(), d.get());

  // An object the server keeps is let go of when the server's object goes, before the last
  // release of it returns, as in one process.
  auto count_of = [](pc::Dispatch* p) {
    const uint32_t n = p->add_ref() - 1;
    p->release();
    return n;
  };
  EXPECT_EQ(count_of(pinger.get()), 1u) << "the server let go of every callback";
  pc::DispatchDriver driver;
  driver.attach(d.get(), false);
  EXPECT_FALSE(driver.invoke(id_of(d.get(), "Keep"), pc::InvokeKind::Method, {pc::Variant::borrowed(pinger.get())}));
  EXPECT_EQ(count_of(pinger.get()), 2u) << "the server holds it";
  driver.release_dispatch();
  d.reset();
  EXPECT_EQ(count_of(pinger.get()), 1u);
}

OPOS_CHILD_ROLE(toy_client) {
  // args: the number of this client, the file for the server's process id.
  pc::Ref<pc::Dispatch> d;
  if (pc::create_instance(toy::kProgId, &d) != pc::kOk) return 1;
  pc::DispId pid_id = 0;
  if (d->get_ids_of_names("Pid", 0, &pid_id) != pc::kOk) return 2;
  pc::Variant pid;
  if (d->invoke(pid_id, 0, pc::InvokeKind::Method, {}, &pid, nullptr) != pc::kOk) return 3;
  std::ofstream(args.at(1)) << *pid.i4();
  set_event("client-ready-" + args.at(0));
  if (!wait_event("clients-go")) return 4;
  return 0;
}

TEST_F(LocalServerTest, TwoClientProcessesCreatingAtOnceShareOneServer) {
  const std::string folder = registry_.folder();
  HeldEvent ready1("client-ready-1"), ready2("client-ready-2"), go("clients-go");
  std::vector<opos::test::Child> clients;
  for (const char* n : {"1", "2"}) clients.push_back(opos::test::Child::spawn("toy_client", {n, folder + "/pid" + n}));
  ASSERT_TRUE(ready1.wait());
  ASSERT_TRUE(ready2.wait());
  auto read_pid = [&](const char* n) {
    int pid = 0;
    std::ifstream(folder + "/pid" + n) >> pid;
    return pid;
  };
  const int pid = read_pid("1");
  EXPECT_EQ(read_pid("2"), pid);
  EXPECT_EQ(started(), std::vector<pid_t>{pid}) << "started once";
  set_event("clients-go");
  for (auto& c : clients) EXPECT_EQ(c.wait(), 0);
  EXPECT_TRUE(wait_exit(pid, 20s)) << "the server ends with its last client";
  EXPECT_EQ(log_lines("released").size(), 2u);
}

OPOS_CHILD_ROLE(toy_holder) {
  pc::Ref<pc::Dispatch> d;
  if (pc::create_instance(toy::kProgId, &d) != pc::kOk) return 1;
  // The server keeps an object of this process too, which dies with it.
  pc::Ref<Pinger> pinger = pc::Ref<Pinger>::adopt(new Pinger());
  pc::DispId keep = 0;
  if (d->get_ids_of_names("Keep", 0, &keep) != pc::kOk) return 2;
  pc::Variant keep_args[] = {pc::Variant::borrowed(pinger.get())};
  if (d->invoke(keep, 0, pc::InvokeKind::Method, keep_args, nullptr, nullptr) != pc::kOk) return 3;
  set_event("holder-ready");
  wait_event("never", psync::kInfinite);
  return 0;
}

TEST_F(LocalServerTest, KillingAClientReleasesItsObjectsAndTheServerEnds) {
  HeldEvent ready("holder-ready");
  opos::test::Child holder = opos::test::Child::spawn("toy_holder");
  ASSERT_TRUE(ready.wait());
  ASSERT_EQ(started().size(), 1u);
  const pid_t server = started()[0];
  EXPECT_TRUE(log_lines("released").empty());
  holder.kill();
  holder.wait();
  EXPECT_TRUE(wait_exit(server, 20s));
  EXPECT_EQ(log_lines("released").size(), 1u);
}

TEST_F(LocalServerTest, KillingTheServerEndsAPendingCallAtOnce) {
  pc::Ref<pc::Dispatch> d;
  ASSERT_EQ(pc::create_instance(toy::kProgId, &d), pc::kOk);
  const pid_t server = call_i4(d.get(), "Pid");
  const pc::DispId block = id_of(d.get(), "Block");
  const pc::DispId pid = id_of(d.get(), "Pid");

  EXPECT_FALSE(pc::disconnected(d.get()));
  std::chrono::steady_clock::time_point killed;
  HeldEvent blocked(toy::kBlockedEvent);
  std::thread killer([&] {
    if (blocked.wait()) {
      killed = std::chrono::steady_clock::now();
      kill(server, SIGKILL);
    }
  });
  pc::ExcepInfo excep;
  const pc::HResult hr = d->invoke(block, 0, pc::InvokeKind::Method, {}, nullptr, &excep);
  const auto returned = std::chrono::steady_clock::now();
  killer.join();
  EXPECT_EQ(hr, pc::kDisconnected);
  const pc::CallError e = pc::call_error(hr, excep);
  EXPECT_EQ(e.kind, pc::ExceptionKind::Ole);
  EXPECT_EQ(e.code, pc::kDisconnected);
  EXPECT_LT(returned - killed, 2s);
  EXPECT_TRUE(pc::disconnected(d.get()));

  // The proxy stays usable and fails at once; a new object gets a new server.
  EXPECT_EQ(d->invoke(pid, 0, pc::InvokeKind::Method, {}, nullptr, nullptr), pc::kDisconnected);
  pc::DispId id = 0;
  EXPECT_EQ(d->get_ids_of_names("Pid", 0, &id), pc::kDisconnected);
  EXPECT_TRUE(wait_exit(server, 20s));
  pc::Ref<pc::Dispatch> again;
  ASSERT_EQ(pc::create_instance(toy::kProgId, &again), pc::kOk);
  EXPECT_NE(call_i4(again.get(), "Pid"), server);
  EXPECT_EQ(started().size(), 2u);
}

// Once the server has ended, its objects show as disconnected before anything calls them.
TEST_F(LocalServerTest, AKilledServersObjectsAreDisconnectedWithoutACall) {
  pc::Ref<pc::Dispatch> d;
  ASSERT_EQ(pc::create_instance(toy::kProgId, &d), pc::kOk);
  const pid_t server = call_i4(d.get(), "Pid");
  const pc::DispId pid = id_of(d.get(), "Pid");
  EXPECT_FALSE(pc::disconnected(d.get()));
  ASSERT_EQ(kill(server, SIGKILL), 0);
  ASSERT_TRUE(wait_exit(server, 20s));
  EXPECT_TRUE(pc::disconnected(d.get()));
  EXPECT_EQ(d->invoke(pid, 0, pc::InvokeKind::Method, {}, nullptr, nullptr), pc::kDisconnected);
  EXPECT_FALSE(pc::disconnected(nullptr));
}

// The end of a server's connection is something to wait for: not ready while the server runs,
// ready once it is killed, and for good.
TEST_F(LocalServerTest, TheEndOfAKilledServersConnectionCanBeWaitedFor) {
  pc::Ref<pc::Dispatch> d;
  ASSERT_EQ(pc::create_instance(toy::kProgId, &d), pc::kOk);
  const pid_t server = call_i4(d.get(), "Pid");
  psync::Waitable* end = pc::disconnection(d.get());
  ASSERT_NE(end, nullptr);
  psync::Waitable* objects[] = {end};
  EXPECT_EQ(psync::wait_any(objects, 0).status, psync::WaitStatus::Timeout);
  EXPECT_EQ(call_i4(d.get(), "Pid"), server) << "a call does not end it";
  EXPECT_EQ(psync::wait_any(objects, 0).status, psync::WaitStatus::Timeout);
  ASSERT_EQ(kill(server, SIGKILL), 0);
  EXPECT_TRUE(psync::wait_any(objects, 20000).acquired());
  EXPECT_TRUE(psync::wait_any(objects, 0).acquired()) << "it stays ended";
  EXPECT_TRUE(pc::disconnected(d.get()));
  EXPECT_EQ(pc::disconnection(nullptr), nullptr);
}

TEST_F(LocalServerTest, AServerThatCannotStartFailsTheCreationInTime) {
  const auto saved = pc::server_start_timeout();
  pc::set_server_start_timeout(500ms);
  setenv("TOY_NEVER_LISTEN", "1", 1);
  struct Row {
    const char* name;
    std::string program;
  };
  const Row rows[] = {
      {"no such program", "/nonexistent/toy_server"},
      {"relative path", "toy_server"},
      {"ends at once", "/bin/false"},
      {"never listens", canonical_toy_path()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(pc::register_local_server(kToy, row.program), pc::kOk);
    const auto begin = std::chrono::steady_clock::now();
    pc::Ref<pc::Dispatch> d;
    EXPECT_EQ(pc::create_instance(toy::kProgId, &d), pc::kServerExecFailure);
    EXPECT_FALSE(d);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  }
  unsetenv("TOY_NEVER_LISTEN");
  pc::set_server_start_timeout(saved);
  for (pid_t pid : started()) kill(pid, SIGKILL);  // the one that never listened
}

TEST_F(LocalServerTest, AServerStartedWithoutClientsEndsAfterItsGraceAndASecondOneDoesNotRun) {
  setenv("TOY_START_GRACE_MS", "300", 1);
  EXPECT_EQ(run_program(TOY_SERVER_PATH, {"-Embedding"}), 0);
  unsetenv("TOY_START_GRACE_MS");

  pc::Ref<pc::Dispatch> d;
  ASSERT_EQ(pc::create_instance(toy::kProgId, &d), pc::kOk);
  EXPECT_EQ(run_program(TOY_SERVER_PATH, {"/Embedding"}), 1) << "the class is served already";
  EXPECT_EQ(call_i4(d.get(), "Add", {pc::Variant(1), pc::Variant(1)}), 2);

  // Only the user reaches the endpoint.
  const std::string endpoint = pc::local_server_endpoint(toy::kClsid);
  struct stat st {};
  ASSERT_EQ(lstat(std::filesystem::path(endpoint).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(LocalServerTest, ACreationThatMeetsTheServerEndingGetsAServer) {
  // Each last release ends the server while the next creation may already be reaching it.
  std::atomic<int> failures{0};
  auto churn = [&] {
    for (int i = 0; i < 8; ++i) {
      pc::Ref<pc::Dispatch> d;
      if (pc::create_instance(toy::kProgId, &d) != pc::kOk) {
        ++failures;
        continue;
      }
      pc::DispId add = 0;
      pc::Variant args[] = {pc::Variant(i), pc::Variant(1)};
      pc::Variant result;
      if (d->get_ids_of_names("Add", 0, &add) != pc::kOk ||
          d->invoke(add, 0, pc::InvokeKind::Method, args, &result, nullptr) != pc::kOk || *result.i4() != i + 1)
        ++failures;
    }
  };
  std::thread other(churn);
  churn();
  other.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(started().size(), 1u);
}

// Until a client is served again once others have gone: the server lets go of a closed
// connection on its own threads, so each try first waits for a call through `d`, which the
// server's main thread answers after the work it had queued.
std::unique_ptr<Client> served_again(pc::Dispatch* d, pid_t server) {
  std::unique_ptr<Client> client;
  for (int tries = 0; tries < 200 && (!client || client->created != pc::kOk); ++tries) {
    call_i4(d, "Live");
    client = new_client(server);
    if (!client->connection) break;  // the server is gone
  }
  return client;
}

TEST_F(LocalServerTest, AServerServesABoundedNumberOfClientsAndRefusesTheOthersAtOnce) {
  pc::Ref<pc::Dispatch> d;
  ASSERT_EQ(pc::create_instance(toy::kProgId, &d), pc::kOk);
  const pid_t server = call_i4(d.get(), "Pid");
  std::vector<std::unique_ptr<Client>> clients;
  for (std::size_t i = 1; i < pc::kMaxLocalServerConnections; ++i) {
    clients.push_back(new_client(server));
    ASSERT_EQ(clients.back()->created, pc::kOk) << "client " << i;
  }
  EXPECT_EQ(call_i4(d.get(), "Live"), static_cast<int32_t>(pc::kMaxLocalServerConnections));

  const auto refused = new_client(server);
  EXPECT_EQ(refused->created, pc::kServerTooBusy);
  EXPECT_FALSE(refused->object);
  EXPECT_TRUE(refused->connection->dead());

  // One client goes: the next one is served, and works.
  clients.pop_back();
  const auto next = served_again(d.get(), server);
  ASSERT_EQ(next->created, pc::kOk);
  EXPECT_EQ(call_i4(next->object.get(), "Add", {pc::Variant(2), pc::Variant(2)}), 4);
}

TEST_F(LocalServerTest, AServerWithoutDescriptorsRefusesClientsWithoutSpinningAndServesAgain) {
  // Who takes the server's descriptors, and how they are given back.
  struct Row {
    const char* name;
    bool objects_take_them;  // else idle clients, more than the server has descriptors for
  };
  const Row rows[] = {{"idle clients take them", false}, {"an object takes them all", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    setenv("TOY_MAX_FILES", "48", 1);  // runs out long before the bound on connections
    pc::Ref<pc::Dispatch> d;
    ASSERT_EQ(pc::create_instance(toy::kProgId, &d), pc::kOk);
    unsetenv("TOY_MAX_FILES");
    const pid_t server = call_i4(d.get(), "Pid");
    if (row.objects_take_them) {
      EXPECT_GT(call_i4(d.get(), "HoldFiles", {pc::Variant(1000)}), 0);
    }

    std::vector<int> idle;
    for (int i = 0; i < (row.objects_take_them ? 20 : 60); ++i) {
      idle.push_back(connect_to_toy());
      ASSERT_GE(idle.back(), 0);
    }
    // The server takes in what it can and answers the rest; it does not keep looking at the
    // clients it cannot take (a whole processor while they wait).
    const auto used = cpu_time(server);
    std::this_thread::sleep_for(1s);  // the time the use is measured over
    EXPECT_LT(cpu_time(server) - used, 300ms) << "the server spins";
    pollfd last{idle.back(), POLLIN, 0};
    EXPECT_EQ(poll(&last, 1, 20000), 1) << "the last idle client was never answered";

    const auto refused = new_client(server);
    EXPECT_EQ(refused->created, pc::kServerTooBusy);
    EXPECT_FALSE(refused->object);

    for (int fd : idle) close(fd);
    if (row.objects_take_them) call_i4(d.get(), "DropFiles");
    auto next = served_again(d.get(), server);
    ASSERT_EQ(next->created, pc::kOk);
    EXPECT_EQ(call_i4(next->object.get(), "Add", {pc::Variant(3), pc::Variant(4)}), 7);
    next.reset();
    d.reset();
    EXPECT_TRUE(wait_exit(server, 20s)) << "the server ends with its last client";
  }
}

TEST(ServerSwitches, TheCommandLineSaysWhatTheProgramDoes) {
  struct Row {
    std::vector<std::string> args;
    pc::ServerSwitch expected;
  };
  const Row rows[] = {
      {{}, pc::ServerSwitch::None},
      {{"-Embedding"}, pc::ServerSwitch::Embedding},
      {{"/embedding"}, pc::ServerSwitch::Embedding},
      {{"-Automation"}, pc::ServerSwitch::Embedding},
      {{"/RegServer"}, pc::ServerSwitch::Register},
      {{"-REGISTER"}, pc::ServerSwitch::Register},
      {{"/UnregServer"}, pc::ServerSwitch::Unregister},
      {{"-unregister"}, pc::ServerSwitch::Unregister},
      {{"/Register", "-Unregister"}, pc::ServerSwitch::Unregister},
      {{"-Embedding", "/UnregServer"}, pc::ServerSwitch::Embedding},
      {{"Embedding", "RegServer"}, pc::ServerSwitch::None},
      {{"-Embeddingx", "/", "-"}, pc::ServerSwitch::None},
  };
  for (const Row& row : rows) {
    std::string text;
    for (const auto& a : row.args) text += a + " ";
    SCOPED_TRACE(text);
    EXPECT_EQ(pc::parse_server_switches(row.args), row.expected);
  }
}
