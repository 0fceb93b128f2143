// One connection between two processes over a Unix-domain stream socket, and the objects that
// cross it: a proxy stands for an object of the peer and forwards the calls made on it; the
// connection's stub table holds the references the peer has to objects of this process.
//
// Calls in both directions may be in flight at once. Each connection's reader thread only routes
// frames: a reply to the thread waiting for it; a request to the thread whose logical thread
// ("causality") made the call that led to it, when that thread is waiting for a reply (a callback
// during a call is then served by the calling thread itself, as nested calls are); any other
// request to the connection's executor (the server's main thread, or a pool thread). A thread
// waiting for a reply therefore never blocks the calls it caused, and a callback from another
// thread never waits for a blocked call to end.
//
// When the peer dies or the socket breaks, every pending call ends at once with kDisconnected,
// later calls through its proxies fail the same way, and every reference the peer held to
// objects of this process is released. A peer that refuses the connection (a local server that
// serves as many clients as it can) says why first, and the calls end with that instead.
//
// Internal to the object layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/local_server.h"
#include "platform/com/wire.h"
#include "platform/sync/sync.h"

namespace platform::com::detail {

// Runs incoming calls that no waiting thread takes.
class Executor {
 public:
  virtual void post(std::function<void()> job) = 0;

 protected:
  ~Executor() = default;
};

// Threads for the incoming calls of connections this process opened; they come and go as needed.
Executor& call_pool();

class Proxy;
struct Waiter;

class Connection : public std::enable_shared_from_this<Connection>, private wire::ObjectCodec {
 public:
  using Factory = std::function<HResult(const Guid& clsid, Ref<Dispatch>* out)>;
  struct Options {
    Executor* executor = nullptr;
    Factory factory;               // serves Create requests (a local server's connections)
    bool close_when_idle = false;  // close once nothing crosses it any more (a client's connections)
    // Runs on the executor after the connection broke and the peer's references were released.
    std::function<void(const std::shared_ptr<Connection>&)> on_closed;
  };

  // Takes over the connected socket `fd` and starts its reader thread. The connection starts
  // pinned once (see pin()).
  static std::shared_ptr<Connection> start(int fd, Options options);
  // Tells the peer of the connected socket `fd` that it is not served, and why (a failed
  // result, which its calls then end with), and closes `fd`.
  static void refuse(int fd, HResult why);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Asks the peer (a local server) for a new object of `clsid`.
  HResult create_object(const Guid& clsid, Ref<Dispatch>* out);

  // Keeps an idle connection open while pinned; false once it is closing or broken.
  bool pin();
  void unpin();
  // Breaks the connection (both directions); pending calls end with kDisconnected.
  void close();
  bool dead() const;
  // Dead, or about to be: the peer has hung up (a process that ended), though the reader may not
  // have seen it yet. A call made now fails with kDisconnected.
  bool peer_gone() const;
  // Set once the reader has seen the end (never reset): for waits on the connection's end.
  sync::Event& ended() const { return *ended_; }

  // What a proxy does.
  HResult proxy_get_ids(uint64_t object, std::string_view name, uint32_t locale, DispId* id);
  HResult proxy_invoke(uint64_t object, DispId id, uint32_t locale, InvokeKind kind, std::span<Variant> args,
                       Variant* result, ExcepInfo* excep);
  void proxy_released(Proxy* proxy);

 private:
  struct Stub {
    Ref<Dispatch> object;
    uint32_t refs = 0;  // references the peer holds
    AppLock app;        // an object a client holds keeps its server running
  };

  Connection(int fd, Options options);
  void read_loop();
  bool route(std::string frame);
  void broken();
  void release_everything();
  void check_idle_locked();

  // Sends a request and waits for its reply, serving nested calls meanwhile. kOk when the peer
  // answered: `answer` is the callee's result and `reply` what follows it.
  HResult call(wire::Op op, uint64_t object, const std::function<HResult(wire::Writer&)>& payload, HResult* answer,
               std::string* reply);
  bool send_frame(const wire::Writer& w);
  void serve(const std::string& frame);
  HResult serve_op(wire::Op op, uint64_t object, wire::Reader& in, wire::Writer& out);
  Ref<Dispatch> stub_object(uint64_t id);
  void release_stub(uint64_t id, uint32_t count);

  HResult export_object(Dispatch* d, wire::ObjectRef* out) override;
  HResult import_object(const wire::ObjectRef& ref, Ref<Dispatch>* out) override;

  const int fd_;
  Options options_;
  const std::unique_ptr<sync::Event> ended_;
  std::thread reader_;
  std::mutex write_mu_;  // whole frames, one writer at a time

  mutable std::mutex mu_;
  bool dead_ = false;
  HResult gone_ = kDisconnected;  // what calls end with once the connection is dead
  bool closing_ = false;
  int pins_ = 1;
  uint64_t next_call_ = 1;
  uint64_t next_object_ = 1;
  std::unordered_map<uint64_t, Waiter*> pending_;
  std::unordered_map<uint64_t, Stub> stubs_;
  std::unordered_map<Dispatch*, uint64_t> stub_ids_;
  std::unordered_map<uint64_t, Proxy*> proxies_;
};

}  // namespace platform::com::detail
