// CVfdLineDisplay: the LineDisplay methods that the two LineDisplays on the display model, the
// serial VFD's and the remote keyboard's, have alike: the readiness check, the nine display
// methods (text, windows, descriptors), which check the device, build their command or go to the
// display model, and set the result code, and the descriptor refresh.
//
// It stands between the class D and the device base each class has (the first generation's
// CDevice, or the remote keyboard's CRKbdDevice on it) and reaches into D for what is D's own:
//   VfdDisplay display_               the display model
//   std::atomic<int32_t> cap_descriptors_
//   int32_t QueueCommand(VfdCommand)  appends a command and wakes the executor (0, or 111)
//   int32_t QueueText(type, data, attribute, row, column)
//                                      converts the text the class's way and queues it
//   int32_t DeviceDescriptors() const  how many descriptors the display has
//   int32_t CheckConnection() const    optional: a condition beyond open, claimed and enabled
//                                      (0, or the result code); none by default
// D names this class a friend. The other members of the dispatch map, whose order differs
// between the two displays, stay D's (LineDisplayDispatchMap's `tail` and `order`).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "opos/line_display.h"
#include "opos/opos.h"
#include "platform/com/automation.h"
#include "so/common/vfd_display/vfd_commands.h"

namespace opos::common {

template <class D, class Base>
class CVfdLineDisplay : public Base {
 public:
  using BStr = platform::com::BStr;
  using Base::Base;

  // --- The display methods both displays have, in their dispatch order.
  int32_t ClearDescriptors() {
    if (const int32_t rc = CheckReady(); rc != kSuccess) return this->SetResultCode(rc);
    if (!self().cap_descriptors_) return this->SetResultCode(kIllegal);
    VfdCommand c;
    c.type = VfdCommand::kClearDescriptors;
    return this->SetResultCode(self().QueueCommand(std::move(c)));
  }
  int32_t ClearText() {
    if (const int32_t rc = CheckReady(); rc != kSuccess) return this->SetResultCode(rc);
    if (const int32_t rc = self().display_.CheckClearText(); rc != kSuccess) return this->SetResultCode(rc);
    // What the clearing wipes out is not waited for character by character.
    self().display_.EndPauses();
    VfdCommand c;
    c.type = VfdCommand::kClearText;
    return this->SetResultCode(self().QueueCommand(std::move(c)));
  }
  int32_t CreateWindow(int32_t viewport_row, int32_t viewport_column, int32_t viewport_height, int32_t viewport_width,
                       int32_t window_height, int32_t window_width) {
    if (const int32_t rc = CheckReady(); rc != kSuccess) return this->SetResultCode(rc);
    return this->SetResultCode(self().display_.CreateWindow(viewport_row, viewport_column, viewport_height,
                                                            viewport_width, window_height, window_width));
  }
  int32_t DestroyWindow() {
    if (const int32_t rc = CheckReady(); rc != kSuccess) return this->SetResultCode(rc);
    return this->SetResultCode(self().display_.DestroyWindow());
  }
  int32_t DisplayText(const BStr& data, int32_t attribute) {
    if (const int32_t rc = CheckReady(); rc != kSuccess) return this->SetResultCode(rc);
    return this->SetResultCode(self().QueueText(VfdCommand::kDisplayText, data, attribute, 0, 0));
  }
  int32_t DisplayTextAt(int32_t row, int32_t column, const BStr& data, int32_t attribute) {
    if (const int32_t rc = CheckReady(); rc != kSuccess) return this->SetResultCode(rc);
    return this->SetResultCode(self().QueueText(VfdCommand::kDisplayTextAt, data, attribute, row, column));
  }
  int32_t RefreshWindow(int32_t window) {
    if (const int32_t rc = CheckReady(); rc != kSuccess) return this->SetResultCode(rc);
    return this->SetResultCode(self().display_.RefreshWindow(window));
  }
  int32_t ScrollText(int32_t direction, int32_t units) {
    if (const int32_t rc = CheckReady(); rc != kSuccess) return this->SetResultCode(rc);
    VfdCommand c;
    if (const int32_t rc = PrepareScrollCommand(self().display_, direction, units, c); rc != kSuccess)
      return this->SetResultCode(rc);
    return this->SetResultCode(self().QueueCommand(std::move(c)));
  }
  int32_t SetDescriptor(int32_t descriptor, int32_t attribute) {
    if (const int32_t rc = CheckReady(); rc != kSuccess) return this->SetResultCode(rc);
    if (!self().cap_descriptors_ || descriptor < 0 || descriptor >= self().DeviceDescriptors() ||
        attribute < disp::kDescriptorOff || attribute > disp::kDescriptorBlink)
      return this->SetResultCode(kIllegal);
    VfdCommand c;
    c.type = VfdCommand::kSetDescriptor;
    c.descriptor = descriptor;
    c.attribute = attribute;
    return this->SetResultCode(self().QueueCommand(std::move(c)));
  }

 protected:
  // 0 when the display methods may run: open, claimed, enabled and whatever D adds.
  int32_t CheckReady() const {
    if (!this->opened_) return kClosed;
    if (!this->claimed_) return kNotClaimed;
    if (!this->device_enabled_) return kDisabled;
    return self().CheckConnection();
  }
  int32_t CheckConnection() const { return kSuccess; }

  // Both descriptor sets sent again once the commands queued before are done (after a redraw or
  // a brightness change); without memory the next redraw sends them.
  void QueueDescriptorRefresh() {
    if (!self().cap_descriptors_) return;
    VfdCommand c;
    c.type = VfdCommand::kDescriptorRefresh;
    (void)self().QueueCommand(std::move(c));
  }

  // The standard dispatch map with the nine display methods as the class's own, then `tail` and
  // the firmware and statistics members in `order`: both in D's own order, which is part of what
  // an application sees (the members' dispatch identifiers).
  static platform::com::DispatchMap LineDisplayDispatchMap(std::initializer_list<platform::com::Member> tail,
                                                           typename Base::StatisticsMembers order) {
    namespace pc = platform::com;
    return Base::template StandardDispatchMap<D>(
        {
            pc::method<&CVfdLineDisplay::ClearDescriptors>("ClearDescriptors"),
            pc::method<&CVfdLineDisplay::ClearText>("ClearText"),
            pc::method<&CVfdLineDisplay::CreateWindow>("CreateWindow"),
            pc::method<&CVfdLineDisplay::DestroyWindow>("DestroyWindow"),
            pc::method<&CVfdLineDisplay::DisplayText>("DisplayText"),
            pc::method<&CVfdLineDisplay::DisplayTextAt>("DisplayTextAt"),
            pc::method<&CVfdLineDisplay::RefreshWindow>("RefreshWindow"),
            pc::method<&CVfdLineDisplay::ScrollText>("ScrollText"),
            pc::method<&CVfdLineDisplay::SetDescriptor>("SetDescriptor"),
        },
        tail, order);
  }

 private:
  D& self() { return static_cast<D&>(*this); }
  const D& self() const { return static_cast<const D&>(*this); }
};

}  // namespace opos::common
