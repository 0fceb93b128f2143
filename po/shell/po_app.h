// The program shell of the Port Object programs: the command line, the program's start as a
// local server, and the table of port engines that the program's connection documents share.
//
// A Port Object program is a local server: COM starts it with the embedding switch on the first
// creation of its class, one process serves every client, and it ends when its last document is
// gone. Started by hand it writes its registration (the class under its ProgID and CLSID with
// this program as the local server) and ends, as it has no window to show. The unregister
// switches differ between the programs, so they are an option: some programs remove their
// registration, others write it as the register switches do.
//
//   int main(int argc, char** argv) {
//     static opos::po::CPortObjectApp<CMyEngine> app(classes(), {.unregister_removes_registration = true});
//     return app.Run(argc, argv);
//   }
#pragma once

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/local_server.h"
#include "platform/com/server.h"

namespace opos::po {

// What a Port Object program's command line asks for. Switches begin with '-' or '/' and compare
// without regard to case: "Register" or "RegServer" set the register switch, "Unregister" or
// "UnregServer" the unregister switch (both turn the splash screen off and leave the program in
// charge rather than the user); "Embedding" and "Automation" mean that COM started the program.
struct CPOCommandLineInfo {
  bool embedding = false;
  bool register_switch = false;
  bool unregister_switch = false;
  bool show_splash = true;
  bool user_control = true;

  void Parse(std::span<const std::string> args);
};

struct POAppOptions {
  // The unregister switches remove the class's registration; without this option they write it,
  // as the register switches do.
  bool unregister_removes_registration = false;
};

// A program's life by its command line: serves with the embedding switch, registers (or, by the
// option, unregisters) otherwise. The program's exit code: 0 or 1.
int RunPortObjectProgram(std::span<const platform::com::ClassEntry> classes, const POAppOptions& options,
                         std::span<const std::string> args);

// The application: the program's start and its table of engines, one per port name (compared
// without regard to case), owned by the application. `Engine` answers PortName().
template <class Engine>
class CPortObjectApp {
 public:
  CPortObjectApp(std::span<const platform::com::ClassEntry> classes, POAppOptions options = {})
      : classes_(classes), options_(options) {}

  int Run(std::span<const std::string> args) { return RunPortObjectProgram(classes_, options_, args); }
  int Run(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return Run(args);
  }

  // Under the table lock: the engine of `port`, or a new one from `make` (nullptr: none), which
  // then joins the table. `bind` runs on the engine found or made before the lock goes. The first
  // caller's engine stays for the port whatever later callers ask.
  template <class Make, class Bind>
  Engine* GetComm(std::string_view port, Make&& make, Bind&& bind) {
    std::lock_guard lk(table_lock_);
    for (const auto& e : engines_) {
      if (SamePort(e->PortName(), port)) {
        bind(*e);
        return e.get();
      }
    }
    std::unique_ptr<Engine> made = make();
    if (!made) return nullptr;
    bind(*made);
    engines_.push_back(std::move(made));
    return engines_.back().get();
  }

  // Under the table lock: deletes the engine (which closes what it still holds) and drops it
  // from the table.
  void ReleaseComm(Engine* engine) {
    std::lock_guard lk(table_lock_);
    std::unique_ptr<Engine> gone;  // deleted before the lock goes
    auto it = std::find_if(engines_.begin(), engines_.end(), [&](const auto& e) { return e.get() == engine; });
    if (it == engines_.end()) return;
    gone = std::move(*it);
    engines_.erase(it);
  }

  std::size_t EngineCount() const {
    std::lock_guard lk(table_lock_);
    return engines_.size();
  }

  static bool SamePort(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
  }

 private:
  std::span<const platform::com::ClassEntry> classes_;
  POAppOptions options_;
  mutable std::mutex table_lock_;
  std::vector<std::unique_ptr<Engine>> engines_;
};

}  // namespace opos::po
