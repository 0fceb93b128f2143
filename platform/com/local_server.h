// Local servers: objects served by a program of their own, one process for every client.
//
// A class registered with LocalServer32 (register_local_server) is created by ProgID like any
// other (create_instance): the client connects to the program that is running for the class, or
// starts it with "-Embedding" and connects once it listens, and gets a proxy that it calls, counts
// and passes on exactly as it would an in-process object. Objects passed as arguments cross both
// ways, so the server can call a client's callback object, also while that client is blocked in a
// call to the server.
//
// The program serves through a LocalServer: one Unix-domain socket per class in a folder only the
// user can enter (and each peer's user is checked on connect), the calls to its objects made on
// the thread that runs it, one at a time; a bounded number of client processes at once, the others
// refused at once with kServerTooBusy. It ends when its last object is released, including the
// objects of a client process that died, and ends on its own when started without any client
// creating an object in time.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/server.h"

namespace platform::com {

// Keeps this program running as a local server while it lives. Every object handed to a client
// holds one while the client holds the object; a served object that must outlive its clients'
// references (a connection document until it has closed) holds one of its own.
class AppLock {
 public:
  AppLock();
  AppLock(const AppLock&);
  AppLock& operator=(const AppLock&) { return *this; }
  ~AppLock();
};
long app_lock_count();

// What the command line asks of a server program. Switches begin with '-' or '/' and compare
// without regard to case: "Embedding" or "Automation" (started by a client: serve),
// "RegServer" or "Register", "UnregServer" or "Unregister". Serving wins over the others, and
// unregistering over registering.
enum class ServerSwitch { None, Embedding, Register, Unregister };
ServerSwitch parse_server_switches(std::span<const std::string> args);

// The most connections a local server serves at once (each is a client process; a process
// shares one connection among all its objects of the server). A client beyond them, or one that
// comes when the server's descriptors run short, gets kServerTooBusy at once.
inline constexpr std::size_t kMaxLocalServerConnections = 64;

class LocalServer {
 public:
  struct Options {
    // How long a program started by a client waits for the first object to be created.
    std::chrono::milliseconds start_grace{30000};
  };

  // `classes` must outlive the server. `program_path` is what LocalServer32 names; empty: this
  // program's own path.
  explicit LocalServer(std::span<const ClassEntry> classes, std::string program_path = {});
  LocalServer(std::span<const ClassEntry> classes, std::string program_path, Options options);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // The program's life by its command line (arguments after the program name): serves with
  // "Embedding", registers or unregisters with those switches; started without switches it
  // registers its classes, as a program started by hand does. The program's exit code: 0 or 1.
  int main(std::span<const std::string> args);
  int main(int argc, char** argv);

  HResult register_classes() const;
  HResult unregister_classes() const;

  // Listens for clients and serves them on this thread until the last object is released.
  // kAlreadyRunning when another process serves one of the classes; kAccessDenied when the
  // socket folder is not private.
  HResult run();

  const std::string& program_path() const { return program_path_; }

  struct State;  // the implementation's

 private:
  std::span<const ClassEntry> classes_;
  std::string program_path_;
  Options options_;
  std::unique_ptr<State> state_;
};

// Where the running server of `clsid` listens (inside a folder of the user's own, made when
// missing); empty when that folder cannot be made private.
std::string local_server_endpoint(const Guid& clsid);

// Creates an object of `clsid` served by `program` (the LocalServer32 value), starting it when it
// is not running. kServerExecFailure when it cannot be started or does not listen within the
// start time-out.
HResult create_local_instance(const Guid& clsid, const std::string& program, Ref<Dispatch>* out);

// How long a client waits for a server it started to listen (5 seconds unless changed).
void set_server_start_timeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds server_start_timeout();

}  // namespace platform::com
