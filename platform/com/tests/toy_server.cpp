// A local server for the tests: the program serving "OPOS.Test.Toy.1".
//
// What it reads from its environment (which it inherits through the client that starts it):
//   TOY_LOG             a file to which it appends "start <pid>" when it serves, and "created <pid>"
//                       and "released <pid>" as each object comes and goes
//   TOY_START_GRACE_MS  how long it waits for its first object
//   TOY_NEVER_LISTEN    when set, it serves nothing and waits to be killed
//   TOY_MAX_FILES       the number of descriptors it may have open (its RLIMIT_NOFILE)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/local_server.h"
#include "platform/com/tests/toy_class.h"
#include "platform/sync/sync.h"

namespace pc = platform::com;

namespace {

void log(const std::string& what) {
  const char* path = std::getenv("TOY_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %d\n", what.c_str(), static_cast<int>(getpid()));
    std::fclose(f);
  }
}

// Calls "Ping"(n) on `target`; a negative number says which step failed.
int32_t ping(pc::Dispatch* target, int32_t n) {
  if (!target) return -1;
  pc::DispId id = 0;
  if (pc::failed(target->get_ids_of_names("Ping", pc::kLocaleSystemDefault, &id))) return -2;
  pc::Variant args[] = {pc::Variant(n)};
  pc::Variant result;
  pc::ExcepInfo excep;
  if (pc::failed(target->invoke(id, pc::kLocaleSystemDefault, pc::InvokeKind::Method, args, &result, &excep)))
    return -3;
  return result.i4() ? *result.i4() : -4;
}

std::atomic<int32_t> g_live{0};

class CToy final : public pc::AutomationObject {
 public:
  CToy() {
    ++g_live;
    log("created");
  }
  ~CToy() override {
    DropFiles();
    --g_live;
    log("released");
  }

  int32_t Pid() { return static_cast<int32_t>(getpid()); }
  int32_t Live() { return g_live.load(); }
  int32_t Add(int32_t a, int32_t b) { return a + b; }
  pc::Variant Echo(const pc::Variant& v) { return v; }
  // The count doubled; the byte array the variant holds reversed, with the old count appended.
  int32_t Fill(int32_t* count, pc::Variant* data) {
    const pc::Bytes* in = data->bytes();
    if (!in) throw pc::ComError{pc::kTypeMismatch};
    pc::Bytes out(in->rbegin(), in->rend());
    out.push_back(static_cast<uint8_t>(*count));
    *data = pc::Variant(std::move(out));
    *count *= 2;
    return static_cast<int32_t>(data->bytes()->size());
  }
  // Three bytes appended to the array, a mark to the text.
  int32_t Grow(pc::Bytes* bytes, pc::BStr* text) {
    bytes->insert(bytes->end(), {1, 2, 3});
    *text += u"!";
    return 0;
  }
  // A callback made on the thread that serves this call.
  int32_t CallBack(pc::Dispatch* target, int32_t n) { return ping(target, n); }
  // A callback made by another thread while this call waits for it, as a delivery thread does
  // while the main thread waits for it to finish.
  int32_t CallBackFromThread(pc::Dispatch* target, int32_t n) {
    int32_t result = 0;
    std::thread([&] { result = ping(target, n); }).join();
    return result;
  }
  // Keeps `target` until the object goes.
  void Keep(pc::Dispatch* target) { kept_ = pc::Ref<pc::Dispatch>::share(target); }
  // Never returns: the test kills the program while a client waits in this call.
  void Block() {
    auto blocked = platform::sync::Event::create(toy::kBlockedEvent, true, false);
    if (blocked) blocked->set();
    for (;;) pause();
  }
  int32_t FailDispatch(int32_t code) { throw pc::DispatchError{static_cast<uint16_t>(code), u"toy failed"}; }
  int32_t FailOle() { throw pc::ComError{pc::kInvalidArg}; }
  // Opens /dev/null up to `count` times, or until no descriptor is left; the count it opened.
  // The files stay open until DropFiles or the object's end.
  int32_t HoldFiles(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      files_.push_back(fd);
    }
    return static_cast<int32_t>(files_.size());
  }
  void DropFiles() {
    for (int fd : files_) close(fd);
    files_.clear();
  }
  int32_t GetValue() const { return value_; }
  void SetValue(int32_t v) { value_ = v; }

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    static const pc::DispatchMap map{
        pc::method<&CToy::Pid>("Pid"),
        pc::method<&CToy::Live>("Live"),
        pc::method<&CToy::Add>("Add"),
        pc::method<&CToy::Echo>("Echo"),
        pc::method<&CToy::Fill>("Fill"),
        pc::method<&CToy::Grow>("Grow"),
        pc::method<&CToy::CallBack>("CallBack"),
        pc::method<&CToy::CallBackFromThread>("CallBackFromThread"),
        pc::method<&CToy::Keep>("Keep"),
        pc::method<&CToy::Block>("Block"),
        pc::method<&CToy::FailDispatch>("FailDispatch"),
        pc::method<&CToy::FailOle>("FailOle"),
        pc::method<&CToy::HoldFiles>("HoldFiles"),
        pc::method<&CToy::DropFiles>("DropFiles"),
        pc::property<&CToy::GetValue, &CToy::SetValue>("Value").with_id(40),
    };
    return map;
  }

 private:
  pc::AppLock app_;  // as a document holds the program while it exists
  pc::Ref<pc::Dispatch> kept_;
  std::vector<int> files_;
  int32_t value_ = 0;
};

const pc::ClassEntry kClasses[] = {
    {toy::kClsid, toy::kProgId, toy::kTypeName, [] { return pc::Ref<pc::Dispatch>::adopt(new CToy()); }},
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  pc::LocalServer::Options options;
  if (const char* grace = std::getenv("TOY_START_GRACE_MS"))
    options.start_grace = std::chrono::milliseconds(std::atoi(grace));
  pc::LocalServer server(kClasses, {}, options);
  if (pc::parse_server_switches(args) == pc::ServerSwitch::Embedding) {
    if (const char* files = std::getenv("TOY_MAX_FILES")) {
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(std::atol(files));
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    log("start");
    if (std::getenv("TOY_NEVER_LISTEN"))
      for (;;) pause();
  }
  return server.main(args);
}
