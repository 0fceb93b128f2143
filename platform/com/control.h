// Controls: objects that a container (an application's form, a test) creates by ProgID and hosts.
// Besides its dispatch interface a control offers its container an event connection per events
// interface (the container advises a sink of its own and gets a cookie; the control fires its
// events into every sink), the container's freeze of those events, its modified flag and the
// size it is shown at.
//
//   class CMyCtrl final : public AutomationControl {
//     CMyCtrl() : AutomationControl(&g_module, {kIidMyEvents}, {28, 28}) {}
//     void Changed(int32_t v) { fire_event(1, {Variant(v)}); }  // every sink, in turn
//   };
//
//   Control* control = control_of(object.get());          // the container's side
//   ConnectionPoint* events = nullptr;
//   control->find_connection_point(kIidMyEvents, &events);
//   uint32_t cookie = 0;
//   events->advise(sink.get(), &cookie);
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "platform/com/automation.h"
#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/variant.h"

namespace platform::com {

// The identifier under which an object answers query_interface with its Control interface (the
// system's IOleControl).
inline constexpr Guid kIidOleControl = guid("{B196B288-BAB4-101A-B69C-00AA00341D07}");

// A size in pixels.
struct Extent {
  int32_t cx = 0;
  int32_t cy = 0;
  friend bool operator==(const Extent&, const Extent&) = default;
};

// One events interface of a control, as its container connects to it.
class ConnectionPoint {
 public:
  // Connects `sink`, which the connection holds a reference to until unadvised, and gives its
  // cookie (never 0). kPointer without a sink or a place for the cookie.
  virtual HResult advise(Dispatch* sink, uint32_t* cookie) = 0;
  // kNoConnection for a cookie that is not connected.
  virtual HResult unadvise(uint32_t cookie) = 0;

 protected:
  ~ConnectionPoint() = default;
};

// What a control offers its container; borrowed, like the connections it gives, for as long as
// the container holds a reference to the control.
class Control {
 public:
  // The connection of the events interface `events_iid`; kNoConnection when the control fires
  // no events of it.
  virtual HResult find_connection_point(const Guid& events_iid, ConnectionPoint** out) = 0;
  // The container freezes the control's events (nested: each freeze is thawed once) or thaws
  // them; what the control holds back meanwhile is the control's own affair.
  virtual HResult freeze_events(bool freeze) = 0;
  // kOk when the control's modified flag is set, else kFalse.
  virtual HResult is_dirty() = 0;
  // The size the container shows the control at; the control may keep another, which
  // get_extent then gives.
  virtual HResult set_extent(Extent extent) = 0;
  virtual HResult get_extent(Extent* out) = 0;

 protected:
  ~Control() = default;
};

// The Control interface of `object`, or nullptr when it is no control.
Control* control_of(Dispatch* object);

// The control's side of one events interface: its sinks by cookie, and the firing.
class EventConnection final : public ConnectionPoint {
 public:
  explicit EventConnection(const Guid& events_iid) : iid_(events_iid) {}
  ~EventConnection() = default;
  EventConnection(const EventConnection&) = delete;
  EventConnection& operator=(const EventConnection&) = delete;

  const Guid& iid() const { return iid_; }
  HResult advise(Dispatch* sink, uint32_t* cookie) override;
  HResult unadvise(uint32_t cookie) override;
  std::size_t size() const;
  // Lets every sink go (the control is going away).
  void clear();

  // Calls the event `id` as a method of every sink connected now, one after the other in the
  // order they were advised, on the calling thread, with the same `args`: what one sink writes
  // through a by-reference argument the next one sees, and the firer reads at the end. A sink
  // unadvised meanwhile (by a handler, say) is not called; a sink's failure does not keep the
  // event from the others.
  void fire(DispId id, std::span<Variant> args);

 private:
  const Guid iid_;
  mutable std::mutex mu_;
  std::vector<std::pair<uint32_t, Ref<Dispatch>>> sinks_;
  uint32_t next_cookie_ = 1;
};

// The base of a control class: an automation object (its members in a dispatch map) with an
// event connection per events interface, the modified flag and the extent.
class AutomationControl : public AutomationObject, public Control {
 public:
  HResult query_interface(const Guid& iid, void** out) override;
  HResult find_connection_point(const Guid& events_iid, ConnectionPoint** out) override;
  HResult freeze_events(bool freeze) override;
  HResult is_dirty() override;
  HResult set_extent(Extent extent) override;
  HResult get_extent(Extent* out) override;

 protected:
  // `events_iids`: the events interfaces, the first the default one that fire_event without an
  // identifier uses. `extent`: the size the control starts with.
  AutomationControl(ModuleLock* module, std::initializer_list<Guid> events_iids, Extent extent);
  ~AutomationControl() override;

  // Fires the event `id` of the default events interface (EventConnection::fire).
  void fire_event(DispId id, std::span<Variant> args);
  void fire_event(DispId id, std::initializer_list<Variant> args);
  void fire_event(const Guid& events_iid, DispId id, std::span<Variant> args);
  // Lets every sink of every events interface go.
  void disconnect_sinks();

  void set_modified_flag(bool modified) { modified_.store(modified, std::memory_order_relaxed); }

  // The container's freeze (true) or thaw (false), as it comes.
  virtual void on_freeze_events(bool freeze) { (void)freeze; }
  // The extent the control takes when the container asks for `requested`.
  virtual Extent on_set_extent(Extent requested) { return requested; }

 private:
  EventConnection* connection(const Guid& events_iid);

  std::vector<std::unique_ptr<EventConnection>> connections_;
  std::atomic<bool> modified_{false};
  std::mutex extent_mu_;
  Extent extent_;
};

}  // namespace platform::com
