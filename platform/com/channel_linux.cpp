#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <utility>

#include "platform/com/channel.h"

namespace platform::com::detail {

using wire::Envelope;
using wire::MessageKind;
using wire::Op;

// --- Threads for incoming calls ---------------------------------------------------------------

namespace {

class CallPool final : public Executor {
 public:
  void post(std::function<void()> job) override {
    std::lock_guard lk(mu_);
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size()) {
      cv_.notify_one();
      return;
    }
    std::thread([this] { work(); }).detach();
  }

 private:
  // A thread with nothing to do for this long ends.
  static constexpr std::chrono::seconds kIdle{30};

  void work() {
    std::unique_lock lk(mu_);
    for (;;) {
      ++idle_;
      const bool got = cv_.wait_for(lk, kIdle, [&] { return !jobs_.empty(); });
      --idle_;
      if (!got) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      job();
      job = nullptr;  // what the job holds goes before the lock is taken again
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
};

}  // namespace

Executor& call_pool() {
  static auto* pool = new CallPool();  // lives as long as the process: its threads may outlive main
  return *pool;
}

// --- Logical threads --------------------------------------------------------------------------

struct Job {
  Executor* fallback;  // where the job goes when its thread stopped waiting before taking it
  std::function<void()> run;
};

// One call in progress on a thread: it ends with a reply or a broken connection, and meanwhile
// takes the nested calls of its logical thread.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  HResult failure = kOk;
  std::string reply;
  std::deque<Job> nested;
};

namespace {

thread_local uint64_t t_serving = 0;  // the logical thread of the call this thread is serving
thread_local uint64_t t_own = 0;

uint64_t current_causality() {
  if (t_serving) return t_serving;
  if (!t_own) {
    static std::atomic<uint32_t> counter{0};
    // Unique among the live processes that may pass it on to each other.
    t_own = (uint64_t{static_cast<uint32_t>(getpid())} << 32) | (counter.fetch_add(1) + 1);
  }
  return t_own;
}

class ServingScope {
 public:
  explicit ServingScope(uint64_t causality) : saved_(std::exchange(t_serving, causality)) {}
  ~ServingScope() { t_serving = saved_; }
  ServingScope(const ServingScope&) = delete;
  ServingScope& operator=(const ServingScope&) = delete;

 private:
  uint64_t saved_;
};

// The calls each logical thread is waiting in, innermost last.
class WaitingCalls {
 public:
  void push(uint64_t causality, Waiter* w) {
    std::lock_guard lk(mu_);
    waiting_[causality].push_back(w);
  }
  void pop(uint64_t causality, Waiter* w) {
    std::lock_guard lk(mu_);
    auto it = waiting_.find(causality);
    if (it == waiting_.end()) return;
    std::erase(it->second, w);
    if (it->second.empty()) waiting_.erase(it);
  }
  // Gives `job` to the innermost waiting call of `causality`, if there is one.
  bool hand_over(uint64_t causality, Job& job) {
    if (causality == 0) return false;
    std::lock_guard lk(mu_);
    auto it = waiting_.find(causality);
    if (it == waiting_.end()) return false;
    Waiter* w = it->second.back();
    std::lock_guard wl(w->mu);
    w->nested.push_back(std::move(job));
    w->cv.notify_one();
    return true;
  }

 private:
  std::mutex mu_;
  std::unordered_map<uint64_t, std::vector<Waiter*>> waiting_;
};

WaitingCalls& waiting_calls() {
  static auto* w = new WaitingCalls();
  return *w;
}

}  // namespace

// --- Proxies ----------------------------------------------------------------------------------

class Proxy final : public Dispatch {
 public:
  Proxy(std::shared_ptr<Connection> connection, uint64_t id) : connection_(std::move(connection)), id_(id) {}

  uint32_t add_ref() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t release() override {
    const uint32_t n = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) {
      connection_->proxy_released(this);
      delete this;
    }
    return n;
  }
  // A reference for one more holder, unless the last one is already on its way out.
  bool try_add_ref() {
    uint32_t n = count_.load(std::memory_order_relaxed);
    while (n != 0)
      if (count_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) return true;
    return false;
  }

  HResult get_ids_of_names(std::string_view name, uint32_t locale, DispId* id) override {
    return connection_->proxy_get_ids(id_, name, locale, id);
  }
  HResult invoke(DispId id, uint32_t locale, InvokeKind kind, std::span<Variant> args, Variant* result,
                 ExcepInfo* excep) override {
    return connection_->proxy_invoke(id_, id, locale, kind, args, result, excep);
  }

  const Connection* connection() const { return connection_.get(); }
  uint64_t id() const { return id_; }
  uint32_t remote_refs = 1;  // references of the peer's stub that this proxy owns (connection's lock)

 private:
  ~Proxy() override = default;
  const std::shared_ptr<Connection> connection_;
  const uint64_t id_;
  std::atomic<uint32_t> count_{1};
};

// --- The connection ---------------------------------------------------------------------------

std::shared_ptr<Connection> Connection::start(int fd, Options options) {
  std::shared_ptr<Connection> c(new Connection(fd, std::move(options)));
  // The reader keeps the connection alive until it has seen the end.
  c->reader_ = std::thread([c] { c->read_loop(); });
  return c;
}

Connection::Connection(int fd, Options options)
    : fd_(fd), options_(std::move(options)), ended_(std::move(sync::Event::create("", true, false).object)) {}

void Connection::refuse(int fd, HResult why) {
  wire::Writer w;
  wire::write_envelope(w, {MessageKind::Reply, 0, 0});
  w.i32(why);
  const std::string frame = w.frame();
  // A fresh socket has room for these few bytes; a peer that is gone does not need them.
  [[maybe_unused]] ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

Connection::~Connection() {
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id())
      reader_.detach();  // the reader let go of the last reference on its way out
    else
      reader_.join();
  }
  ::close(fd_);
}

bool Connection::pin() {
  std::lock_guard lk(mu_);
  if (dead_ || closing_) return false;
  ++pins_;
  return true;
}

void Connection::unpin() {
  std::lock_guard lk(mu_);
  --pins_;
  check_idle_locked();
}

void Connection::close() {
  std::lock_guard lk(mu_);
  closing_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

bool Connection::dead() const {
  std::lock_guard lk(mu_);
  return dead_;
}

bool Connection::peer_gone() const {
  if (dead()) return true;
  pollfd p{fd_, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void Connection::check_idle_locked() {
  if (options_.close_when_idle && !dead_ && !closing_ && pins_ == 0 && proxies_.empty() && stubs_.empty()) {
    closing_ = true;
    ::shutdown(fd_, SHUT_RDWR);
  }
}

void Connection::read_loop() {
  wire::FrameDecoder decoder;
  std::string buf(64 * 1024, '\0');
  for (;;) {
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    decoder.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    bool ok = true;
    while (ok)
      if (auto frame = decoder.next())
        ok = route(std::move(*frame));
      else
        break;
    if (!ok || decoder.failed()) break;  // a peer that sends what it cannot mean is not talked to further
  }
  broken();
}

bool Connection::route(std::string frame) {
  wire::Reader r(frame);
  Envelope env;
  if (!wire::read_envelope(r, &env)) return false;
  if (env.kind == MessageKind::Reply && env.call_id == 0) {
    // The peer refuses this connection and closes it: its calls end with the reason.
    int32_t why = kOk;
    if (r.i32(&why) && failed(why)) {
      std::lock_guard lk(mu_);
      gone_ = why;
    }
    return false;
  }
  if (env.kind == MessageKind::Reply) {
    Waiter* w = nullptr;
    {
      std::lock_guard lk(mu_);
      auto it = pending_.find(env.call_id);
      if (it == pending_.end()) return true;
      w = it->second;
      pending_.erase(it);
    }
    std::lock_guard wl(w->mu);
    w->reply = std::move(frame);
    w->done = true;
    w->cv.notify_one();  // under the lock: the waiter and its mutex go as soon as it sees `done`
    return true;
  }
  Job job{options_.executor, [self = shared_from_this(), f = std::move(frame)] { self->serve(f); }};
  if (!waiting_calls().hand_over(env.causality, job)) options_.executor->post(std::move(job.run));
  return true;
}

void Connection::broken() {
  std::unordered_map<uint64_t, Waiter*> pending;
  HResult gone = kDisconnected;
  {
    std::lock_guard lk(mu_);
    dead_ = true;
    gone = gone_;
    pending.swap(pending_);
  }
  ended_->set();
  ::shutdown(fd_, SHUT_RDWR);
  for (auto& [id, w] : pending) {
    std::lock_guard wl(w->mu);
    w->failure = gone;
    w->done = true;
    w->cv.notify_one();
  }
  options_.executor->post([self = shared_from_this()] {
    self->release_everything();
    if (self->options_.on_closed) self->options_.on_closed(self);
  });
}

void Connection::release_everything() {
  std::unordered_map<uint64_t, Stub> stubs;
  {
    std::lock_guard lk(mu_);
    stubs.swap(stubs_);
    stub_ids_.clear();
  }
  stubs.clear();  // the objects' releases run outside the lock
}

bool Connection::send_frame(const wire::Writer& w) {
  const std::string frame = w.frame();
  std::lock_guard lk(write_mu_);
  const char* p = frame.data();
  std::size_t left = frame.size();
  while (left > 0) {
    const ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::shutdown(fd_, SHUT_RDWR);  // the reader sees the end and fails every pending call
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

HResult Connection::call(Op op, uint64_t object, const std::function<HResult(wire::Writer&)>& payload, HResult* answer,
                         std::string* reply) {
  const uint64_t causality = current_causality();
  uint64_t id;
  {
    std::lock_guard lk(mu_);
    if (dead_) return gone_;
    id = next_call_++;
  }
  wire::Writer out;
  wire::write_envelope(out, {MessageKind::Request, id, causality});
  out.u8(static_cast<uint8_t>(op));
  out.u64(object);
  if (HResult hr = payload(out); failed(hr)) return hr;
  if (out.data().size() > wire::kMaxFrame) return kOutOfMemory;  // the peer would take it for a broken stream

  Waiter w;
  {
    std::lock_guard lk(mu_);
    if (dead_) return gone_;
    pending_[id] = &w;
  }
  waiting_calls().push(causality, &w);
  // A failed send shuts the socket: the reader then sees the end and ends this call with what
  // the connection ended with, a refusal the peer sent before it closed included.
  send_frame(out);
  {
    std::unique_lock lk(w.mu);
    for (;;) {
      if (!w.nested.empty()) {
        Job job = std::move(w.nested.front());
        w.nested.pop_front();
        lk.unlock();
        job.run();
        job.run = nullptr;
        lk.lock();
        continue;
      }
      if (w.done) break;
      w.cv.wait(lk);
    }
  }
  waiting_calls().pop(causality, &w);
  std::deque<Job> left;
  {
    std::lock_guard lk(w.mu);
    left.swap(w.nested);
  }
  for (Job& job : left) job.fallback->post(std::move(job.run));
  if (failed(w.failure)) return w.failure;

  wire::Reader r(w.reply);
  Envelope env;
  int32_t hr = kOk;
  if (!wire::read_envelope(r, &env) || !r.i32(&hr)) return wire::kInvalidData;
  *answer = hr;
  reply->assign(r.rest());
  return kOk;
}

void Connection::serve(const std::string& frame) {
  wire::Reader in(frame);
  Envelope env;
  wire::read_envelope(in, &env);  // the reader checked it
  ServingScope serving(env.causality);
  uint8_t op = 0;
  uint64_t object = 0;
  wire::Writer body;
  HResult hr = wire::kInvalidData;
  if (in.u8(&op) && in.u64(&object) && op >= static_cast<uint8_t>(Op::Create) && op <= static_cast<uint8_t>(Op::AddRef))
    hr = serve_op(static_cast<Op>(op), object, in, body);
  if (env.call_id == 0) return;
  if (body.data().size() + 32 > wire::kMaxFrame) {
    hr = kOutOfMemory;
    body = wire::Writer();
  }
  wire::Writer out;
  wire::write_envelope(out, {MessageKind::Reply, env.call_id, 0});
  out.i32(hr);
  out.raw(body.data());
  send_frame(out);
}

HResult Connection::serve_op(Op op, uint64_t object, wire::Reader& in, wire::Writer& out) {
  switch (op) {
    case Op::Create: {
      Guid clsid;
      if (!in.guid(&clsid)) return wire::kInvalidData;
      if (!options_.factory) return kClassNotAvailable;
      AppLock creating;  // the server does not end between making the object and handing it out
      Ref<Dispatch> obj;
      if (HResult hr = options_.factory(clsid, &obj); failed(hr)) return hr;
      if (!obj) return kOutOfMemory;
      return wire::write_plain(out, Variant(std::move(obj)), *this);
    }
    case Op::GetIdsOfNames: {
      uint32_t locale;
      std::string name;
      if (!in.u32(&locale) || !in.bytes(&name)) return wire::kInvalidData;
      Ref<Dispatch> obj = stub_object(object);
      if (!obj) return kDisconnected;
      DispId id = kDispIdUnknown;
      const HResult hr = obj->get_ids_of_names(name, locale, &id);
      out.i32(id);
      return hr;
    }
    case Op::Invoke: {
      // The arguments are read whole before anything else, so that the references to objects
      // they carry are accounted for even when the call cannot be made.
      wire::DecodedCall call;
      if (HResult hr = wire::read_invoke_call(in, *this, &call); failed(hr)) return hr;
      Ref<Dispatch> obj = stub_object(object);
      if (!obj) return kDisconnected;
      Variant result;
      ExcepInfo excep;
      const HResult hr = obj->invoke(call.call.id, call.call.locale, call.call.kind, call.args,
                                     call.call.want_result ? &result : nullptr, &excep);
      wire::Writer outcome;
      if (HResult w = wire::write_invoke_outcome(outcome, excep, result, call.args, *this); failed(w)) return w;
      out.raw(outcome.data());
      return hr;
    }
    case Op::Release: {
      uint32_t count;
      if (!in.u32(&count)) return wire::kInvalidData;
      release_stub(object, count);
      return kOk;
    }
    case Op::AddRef: {
      uint32_t count;
      if (!in.u32(&count)) return wire::kInvalidData;
      std::lock_guard lk(mu_);
      auto it = stubs_.find(object);
      if (it == stubs_.end()) return kDisconnected;
      it->second.refs += count;
      return kOk;
    }
  }
  return wire::kInvalidData;
}

Ref<Dispatch> Connection::stub_object(uint64_t id) {
  std::lock_guard lk(mu_);
  auto it = stubs_.find(id);
  return it == stubs_.end() ? Ref<Dispatch>() : it->second.object;
}

void Connection::release_stub(uint64_t id, uint32_t count) {
  std::optional<Stub> gone;
  {
    std::lock_guard lk(mu_);
    auto it = stubs_.find(id);
    if (it == stubs_.end()) return;
    it->second.refs -= std::min(count, it->second.refs);
    if (it->second.refs == 0) {
      stub_ids_.erase(it->second.object.get());
      gone.emplace(std::move(it->second));
      stubs_.erase(it);
    }
    check_idle_locked();
  }
  gone.reset();  // the object's release runs outside the lock
}

HResult Connection::export_object(Dispatch* d, wire::ObjectRef* out) {
  if (auto* p = dynamic_cast<Proxy*>(d); p && p->connection() == this) {
    // Going home with one of the proxy's references; a proxy with only its own gets another.
    bool spare = false;
    {
      std::lock_guard lk(mu_);
      if (dead_) return kDisconnected;
      if (p->remote_refs > 1) {
        --p->remote_refs;
        spare = true;
      }
    }
    if (!spare) {
      HResult answer = kOk;
      std::string reply;
      if (HResult hr = call(
              Op::AddRef, p->id(),
              [](wire::Writer& w) {
                w.u32(1);
                return kOk;
              },
              &answer, &reply);
          failed(hr))
        return hr;
      if (failed(answer)) return answer;
    }
    *out = {wire::ObjectRef::Owner::Receiver, p->id()};
    return kOk;
  }
  std::lock_guard lk(mu_);
  if (dead_) return kDisconnected;
  if (auto it = stub_ids_.find(d); it != stub_ids_.end()) {
    ++stubs_[it->second].refs;
    *out = {wire::ObjectRef::Owner::Sender, it->second};
    return kOk;
  }
  const uint64_t id = next_object_++;
  Stub& stub = stubs_[id];
  stub.object = Ref<Dispatch>::share(d);
  stub.refs = 1;
  stub_ids_[d] = id;
  *out = {wire::ObjectRef::Owner::Sender, id};
  return kOk;
}

HResult Connection::import_object(const wire::ObjectRef& ref, Ref<Dispatch>* out) {
  if (ref.owner == wire::ObjectRef::Owner::Receiver) {  // one of ours, coming home
    *out = stub_object(ref.id);
    if (!*out) return wire::kInvalidData;
    release_stub(ref.id, 1);  // the reference it came with
    return kOk;
  }
  std::lock_guard lk(mu_);
  if (dead_) return kDisconnected;
  if (auto it = proxies_.find(ref.id); it != proxies_.end() && it->second->try_add_ref()) {
    ++it->second->remote_refs;
    *out = Ref<Dispatch>::adopt(it->second);
    return kOk;
  }
  auto* p = new Proxy(shared_from_this(), ref.id);
  proxies_[ref.id] = p;  // replaces a proxy on its way out, which then leaves the entry alone
  *out = Ref<Dispatch>::adopt(p);
  return kOk;
}

void Connection::proxy_released(Proxy* proxy) {
  uint32_t refs = 0;
  {
    std::lock_guard lk(mu_);
    if (auto it = proxies_.find(proxy->id()); it != proxies_.end() && it->second == proxy) proxies_.erase(it);
    if (dead_) {
      check_idle_locked();
      return;
    }
    refs = proxy->remote_refs;
    ++pins_;  // open until the peer has the references back
  }
  // Given back at once and waited for, so that the object is gone (as in the caller's own
  // process) by the time the last release returns.
  HResult answer;
  std::string reply;
  call(
      Op::Release, proxy->id(),
      [refs](wire::Writer& w) {
        w.u32(refs);
        return kOk;
      },
      &answer, &reply);
  unpin();
}

HResult Connection::proxy_get_ids(uint64_t object, std::string_view name, uint32_t locale, DispId* id) {
  if (!id) return kPointer;
  *id = kDispIdUnknown;
  HResult answer = kOk;
  std::string reply;
  if (HResult hr = call(
          Op::GetIdsOfNames, object,
          [&](wire::Writer& w) {
            w.u32(locale);
            w.bytes(name);
            return kOk;
          },
          &answer, &reply);
      failed(hr))
    return hr;
  wire::Reader r(reply);
  int32_t found = kDispIdUnknown;
  if (!r.i32(&found)) return failed(answer) ? answer : wire::kInvalidData;
  *id = found;
  return answer;
}

HResult Connection::proxy_invoke(uint64_t object, DispId id, uint32_t locale, InvokeKind kind, std::span<Variant> args,
                                 Variant* result, ExcepInfo* excep) {
  HResult answer = kOk;
  std::string reply;
  const wire::InvokeCall what{id, locale, kind, result != nullptr};
  if (HResult hr = call(
          Op::Invoke, object, [&](wire::Writer& w) { return wire::write_invoke_call(w, what, args, *this); }, &answer,
          &reply);
      failed(hr))
    return hr;
  if (reply.empty()) return answer;  // the object was not called
  wire::Reader r(reply);
  // As in the caller's process: the result only of a call that succeeded, the exception record
  // only with an exception, the by-reference arguments whatever the callee left in them.
  ExcepInfo e;
  Variant res;
  if (HResult hr = wire::read_invoke_outcome(r, *this, &e, &res, args); failed(hr)) return hr;
  if (succeeded(answer) && result) *result = std::move(res);
  if (answer == kException && excep) *excep = std::move(e);
  return answer;
}

HResult Connection::create_object(const Guid& clsid, Ref<Dispatch>* out) {
  HResult answer = kOk;
  std::string reply;
  if (HResult hr = call(
          Op::Create, 0,
          [&](wire::Writer& w) {
            w.guid(clsid);
            return kOk;
          },
          &answer, &reply);
      failed(hr))
    return hr;
  if (failed(answer)) return answer;
  wire::Reader r(reply);
  Variant v;
  if (HResult hr = wire::read_value(r, *this, &v); failed(hr)) return hr;
  if (!v.dispatch()) return wire::kInvalidData;
  *out = Ref<Dispatch>::share(v.dispatch());
  return kOk;
}

}  // namespace platform::com::detail

namespace platform::com {

bool disconnected(Dispatch* d) {
  const auto* proxy = dynamic_cast<const detail::Proxy*>(d);
  return proxy && proxy->connection()->peer_gone();
}

sync::Waitable* disconnection(Dispatch* d) {
  const auto* proxy = dynamic_cast<const detail::Proxy*>(d);
  return proxy ? &proxy->connection()->ended() : nullptr;
}

}  // namespace platform::com
