// A control hosted as a container (an application's form) hosts one: created by its ProgID, its
// members called by their fixed dispatch identifiers, its events raised into the container's
// handlers by event identifier, the container's freeze passed on, its modified flag and its
// extent read. A class of a control's own (co/power_ctl.h) names the members and events.
//
//   opos::co::HostedControl ctl;
//   ctl.Create("OPOS.POSPower", events_iid);
//   ctl.On(3, [](std::span<Variant> args) { ... *args[0].i4() ... });
//   Variant rc;
//   ctl.Invoke(29, {Variant(u"Power")}, &rc);
//
// Events arrive on the thread the control fires them on (for a control that owns a window, its
// own thread, while that thread runs its messages: co::pump_until). The handlers run inside the
// control's firing, one sink after the other; what they write through a by-reference argument
// goes back to the control.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/com/control.h"
#include "platform/com/dispatch.h"
#include "platform/com/variant.h"

namespace opos::co {

using platform::com::BStr;
using platform::com::Variant;

class HostedControl {
 public:
  using Handler = std::function<void(std::span<Variant> args)>;
  using Handlers = std::map<platform::com::DispId, Handler>;

  HostedControl();
  // Disconnects the sinks and lets the control go.
  virtual ~HostedControl();
  HostedControl(const HostedControl&) = delete;
  HostedControl& operator=(const HostedControl&) = delete;

  // Creates the control registered for `prog_id` and connects the container's sink to its events
  // of `events_iid`: create_instance's failures, kNoInterface for an object that is no control,
  // kNoConnection for a control without those events. A control created before is let go first.
  platform::com::HResult Create(std::string_view prog_id, const platform::com::Guid& events_iid);
  // Disconnects every sink and lets the control go; also from inside one of its events (the
  // control stays until its firing has returned).
  void Destroy();
  bool created() const { return static_cast<bool>(object_); }
  platform::com::Dispatch* dispatch() const { return object_.get(); }
  platform::com::Control* control() const { return control_; }

  // Members by identifier, with the result of the call: kOk, or what it failed with (the
  // control's kSetNotSupported for a read-only property, kMemberNotFound, a failure of the
  // Service Object that the control passed on, kPointer without a control).
  platform::com::HResult Invoke(platform::com::DispId id, std::vector<Variant> args, Variant* result = nullptr);
  platform::com::HResult Get(platform::com::DispId id, Variant* result) const;
  platform::com::HResult Put(platform::com::DispId id, Variant value);
  // What the last member call failed with, or kOk.
  platform::com::HResult LastError() const { return last_error_; }

  // The container's handler of the event `id` (none: the event is accepted and ignored).
  void On(platform::com::DispId event_id, Handler handler);
  // Another sink on the same events, with handlers of its own; its cookie, or 0 without a control.
  uint32_t Connect(Handlers handlers);
  void Disconnect(uint32_t cookie);

  // The container freezes (true) or thaws (false) the control's events.
  platform::com::HResult Freeze(bool freeze);
  // The control's modified flag.
  bool Modified() const;
  // The size the container shows the control at, and the one the control keeps.
  platform::com::HResult SetExtent(platform::com::Extent extent);
  platform::com::Extent GetExtent() const;

 protected:
  // Typed member calls for the classes of the controls. A method gives its I4 result, or the
  // failure of the call itself (a negative HRESULT, which no result code is); a getter gives
  // 0, false or "" when the call failed. LastError() says what happened.
  int32_t CallNumber(platform::com::DispId id, std::vector<Variant> args = {});
  int32_t GetNumber(platform::com::DispId id) const;
  bool GetBool(platform::com::DispId id) const { return GetNumber(id) != 0; }
  BStr GetText(platform::com::DispId id) const;
  void SetNumber(platform::com::DispId id, int32_t value) { (void)Put(id, Variant(value)); }
  void SetBool(platform::com::DispId id, bool value) { (void)Put(id, Variant(value)); }
  // Text of the ANSI code page as a member takes it.
  static BStr Text(std::string_view text);

 private:
  class Sink;

  platform::com::Ref<platform::com::Dispatch> object_;
  platform::com::Control* control_ = nullptr;
  platform::com::ConnectionPoint* events_ = nullptr;
  platform::com::Ref<Sink> sink_;  // the container's own
  uint32_t sink_cookie_ = 0;
  std::map<uint32_t, platform::com::Ref<Sink>> others_;
  mutable platform::com::HResult last_error_ = platform::com::kOk;
};

}  // namespace opos::co
