#include "dkl/DKLOPOSLD/line_display.h"

#include <string>

#include "opos/line_display.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"

namespace dkloposld {

using namespace opos;

namespace {

constexpr uint32_t kClaimWaitMs = 250;
constexpr uint32_t kMarqueeWaitMs = 100;
constexpr uint32_t kMarqueeInitWaitMs = 500;
constexpr int32_t kMaxMarqueeWait = 100000;

bool Between(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

}  // namespace

void LinkOutput::Write(std::initializer_list<std::string_view> pieces) {
  std::lock_guard lk(mu_);
  // Errors of the display's writes are not reported.
  for (std::string_view p : pieces)
    (void)link_.WriteBytes(p.data(), static_cast<uint32_t>(p.size()), nullptr, nullptr, kInfinite);
}

DKLOPOSLDImpl::DKLOPOSLDImpl() = default;

DKLOPOSLDImpl::~DKLOPOSLDImpl() { engine_.Stop(); }

const pc::DispatchMap& DKLOPOSLDImpl::dispatch_map() const {
  using T = DKLOPOSLDImpl;
  static const pc::DispatchMap map{
      pc::method<&T::COFreezeEvents>("COFreezeEvents"),
      pc::method<&T::GetPropertyNumber>("GetPropertyNumber"),
      pc::method<&T::SetPropertyNumber>("SetPropertyNumber"),
      pc::method<&T::GetPropertyString>("GetPropertyString"),
      pc::method<&T::SetPropertyString>("SetPropertyString"),
      pc::method<&T::OpenService>("OpenService"),
      pc::method<&T::CheckHealth>("CheckHealth"),
      pc::method<&T::ClaimDevice>("ClaimDevice"),
      pc::method<&T::CloseService>("CloseService"),
      pc::method<&T::DirectIO>("DirectIO"),
      pc::method<&T::ReleaseDevice>("ReleaseDevice"),
      pc::method<&T::ClearDescriptors>("ClearDescriptors"),
      pc::method<&T::ClearText>("ClearText"),
      pc::method<&T::CreateWindow>("CreateWindow"),
      pc::method<&T::DestroyWindow>("DestroyWindow"),
      pc::method<&T::DisplayText>("DisplayText"),
      pc::method<&T::DisplayTextAt>("DisplayTextAt"),
      pc::method<&T::RefreshWindow>("RefreshWindow"),
      pc::method<&T::ScrollText>("ScrollText"),
      pc::method<&T::SetDescriptor>("SetDescriptor"),
      pc::method<&T::DefineGlyph>("DefineGlyph"),
      pc::method<&T::ReadCharacterAtCursor>("ReadCharacterAtCursor"),
      pc::method<&T::DisplayBitmap>("DisplayBitmap"),
      pc::method<&T::SetBitmap>("SetBitmap"),
  };
  return map;
}

int32_t DKLOPOSLDImpl::Refusal() {
  if (!claimed_) return Answer(kNotClaimed, kNotClaimed, -1);
  if (!enabled_) return Answer(kDisabled, kDisabled, -1);
  return kSuccess;
}

void DKLOPOSLDImpl::Send(std::string_view bytes) { output_.Write({bytes}); }

int32_t DKLOPOSLDImpl::COFreezeEvents(bool) { return kSuccess; }

int32_t DKLOPOSLDImpl::GetPropertyNumber(int32_t index) {
  auto ok = [this](int32_t v) {
    SetCodes(kSuccess, 0);
    return v;
  };
  std::unique_lock lk(mu_);
  switch (index) {
    case pidx::Claimed:
      return ok(claimed_ ? 1 : 0);
    case pidx::DeviceEnabled:
      return ok(enabled_ ? 1 : 0);
    case pidx::BinaryConversion:
      return ok(binary_conversion_);
    case pidx::FreezeEvents:
      return ok(Frozen() ? 1 : 0);
    case pidx::ResultCode:
      return ResultCode();
    case pidx::ResultCodeExtended:
      return ResultCodeExtended();
    case pidx::ServiceObjectVersion:
      return ok(kServiceObjectVersion);
    case pidx::State:
    case pidx::disp::DeviceRows:
    case pidx::disp::DeviceWindows:
      return ok(2);
    case pidx::disp::CharacterSet:
      return ok(character_set_);
    case pidx::disp::Columns:
      return ok(engine_.Columns());
    case pidx::disp::Rows:
      return ok(engine_.Rows());
    case pidx::disp::CurrentWindow:
      if (!engine_.CurrentWindowCreated()) return Illegal();
      return ok(engine_.CurrentWindow());
    case pidx::disp::CursorColumn:
      return ok(engine_.CursorColumn());
    case pidx::disp::CursorRow:
      return ok(engine_.CursorRow());
    case pidx::disp::CursorUpdate:
      return ok(engine_.CursorUpdate() ? 1 : 0);
    case pidx::disp::DeviceBrightness:
      return ok(brightness_);
    case pidx::disp::DeviceColumns:
      return ok(kDeviceColumns);
    case pidx::disp::MarqueeRepeatWait:
      return ok(engine_.MarqueeRepeatWait());
    case pidx::disp::MarqueeType:
      return ok(engine_.MarqueeType());
    case pidx::disp::MarqueeUnitWait:
      return ok(engine_.MarqueeUnitWait());
    case pidx::disp::MarqueeFormat:
      return ok(engine_.MarqueeFormat());
    case pidx::disp::CursorType:
      return ok(cursor_type_);
    case pidx::CapPowerReporting:
    case pidx::disp::DeviceDescriptors:
    case pidx::disp::MapCharacterSet:
    case pidx::disp::MaximumX:
    case pidx::disp::MaximumY:
    case pidx::disp::ScreenMode:
    case pidx::disp::CapBlink:
    case pidx::disp::CapDescriptors:
    case pidx::disp::CapICharWait:
    case pidx::disp::CapBlinkRate:
    case pidx::disp::CapCustomGlyph:
    case pidx::disp::CapReadBack:
    case pidx::disp::CapReverse:
    case pidx::disp::CapBitmap:
    case pidx::disp::CapMapCharacterSet:
    case pidx::disp::CapScreenMode:
      return ok(0);
    case pidx::disp::CapBrightness:
    case pidx::disp::CapHMarquee:
    case pidx::disp::CapVMarquee:
      return ok(1);
    case pidx::disp::CapCharacterSet:
      return ok(998);
    case pidx::disp::CapCursorType:
      return ok(8);
    case pidx::DataEventEnabled:
    case pidx::OutputID:
    case pidx::AutoDisable:
    case pidx::DataCount:
    case pidx::PowerNotify:
    case pidx::PowerState:
    case pidx::disp::InterCharacterWait:
    case pidx::disp::BlinkRate:
    case pidx::disp::GlyphHeight:
    case pidx::disp::GlyphWidth:
      return Illegal();
    default:
      return kIllegal;
  }
}

void DKLOPOSLDImpl::SetPropertyNumber(int32_t index, int32_t number) {
  SetCodes(kIllegal, -1);
  switch (index) {
    case pidx::DeviceEnabled:
      if (!claimed_) {
        Answer(kNotClaimed, kNotClaimed, 0);
        return;
      }
      enabled_ = number == 1;  // nothing goes to the display
      Result(kSuccess);
      return;
    case pidx::FreezeEvents:
      Result(kSuccess);
      SetFrozen(number);
      return;
    case pidx::BinaryConversion:
      binary_conversion_ = number == 1 ? 1 : 0;
      Result(kSuccess);
      return;
    case pidx::disp::CharacterSet:
      // Accepted without effect.
      if (const int32_t r = Refusal(); r != kSuccess) {
        Answer(r, r, 0);
        return;
      }
      Result(kSuccess);
      return;
    case pidx::disp::CurrentWindow:
      if (!Between(number, 0, 2)) return;
      engine_.SetCurrentWindow(number);
      Result(kSuccess);
      return;
    case pidx::disp::CursorColumn:
      if (engine_.SetCursorColumn(number)) Result(kSuccess);
      return;
    case pidx::disp::CursorRow:
      if (engine_.SetCursorRow(number)) Result(kSuccess);
      return;
    case pidx::disp::CursorUpdate:
      engine_.SetCursorUpdate(number == 1);
      Result(kSuccess);
      return;
    case pidx::disp::DeviceBrightness: {
      if (const int32_t r = Refusal(); r != kSuccess) {
        Answer(r, r, 0);
        return;
      }
      if (!Between(number, 0, 100)) return;
      std::lock_guard lk(mu_);
      brightness_ = number <= 37 ? 25 : number <= 63 ? 50 : number <= 87 ? 75 : 100;  // nothing is sent
      Result(kSuccess);
      return;
    }
    case pidx::disp::MarqueeRepeatWait:
      if (!Between(number, 0, kMaxMarqueeWait)) return;
      engine_.SetMarqueeRepeatWait(number);
      Result(kSuccess);
      return;
    case pidx::disp::MarqueeUnitWait:
      if (!Between(number, 0, kMaxMarqueeWait)) return;
      engine_.SetMarqueeUnitWait(number);
      Result(kSuccess);
      return;
    case pidx::disp::MarqueeType: {
      if (!Between(number, disp::kMarqueeNone, disp::kMarqueeInit)) {
        Answer(kFailure, kFailure, -1);
        return;
      }
      platform::clock::sleep_ms(kMarqueeWaitMs);
      const bool accepted = engine_.SetMarqueeType(number);
      platform::clock::sleep_ms(number == disp::kMarqueeInit ? kMarqueeInitWaitMs : kMarqueeWaitMs);
      if (accepted)
        Result(kSuccess);
      else
        Answer(kFailure, kFailure, -1);
      return;
    }
    case pidx::disp::MarqueeFormat:
      if (number != disp::kMarqueeWalk && number != disp::kMarqueePlace) return;
      engine_.SetMarqueeFormat(number);
      Result(kSuccess);
      return;
    case pidx::disp::CursorType:
      if (number != 0 && number != 4) return;
      {
        std::lock_guard lk(mu_);
        cursor_type_ = number;
      }
      Send(std::string{'\x1B', '_', static_cast<char>(number == 4 ? 1 : 0)});
      Result(kSuccess);
      return;
    default:
      return;
  }
}

pc::BStr DKLOPOSLDImpl::GetPropertyString(int32_t index) {
  switch (index) {
    case pidx::CheckHealthText:
      return HealthText();
    case pidx::DeviceDescription:
      return u"DKL OPOS Line Display";
    case pidx::DeviceName:
      return u"DKLLD";
    case pidx::ServiceObjectDescription:
      return u"DKL OPOS Serial Line Display Service Object";
    case pidx::disp::CharacterSetList:
      return u"858,998";
    case pidx::disp::CustomGlyphList:
      return u"";
    case pidx::disp::ScreenModeList:
      return u"2x20";
    default:
      return {};
  }
}

void DKLOPOSLDImpl::SetPropertyString(int32_t, const pc::BStr&) {}

int32_t DKLOPOSLDImpl::OpenService(const pc::BStr&, const pc::BStr& device_name, pc::Dispatch* control) {
  BindControl(control, device_name);
  if (!OpenDeviceKey("LineDisplay", DeviceNameAnsi())) return Answer(kNoExist, kFailure, kFailure);
  const std::optional<int32_t> port = ReadValueAsNumber("PortNumber");
  const std::optional<int32_t> baud = ReadValueAsNumber("Baudrate");
  CloseDeviceKey();
  std::string name;
  {
    std::lock_guard lk(mu_);
    // The port comes from this device's key alone: another number opens no port at all.
    port_name_ = port && Between(*port, 1, 8) ? "com" + std::to_string(*port) : "";
    baud_rate_ = baud && (*baud == 9600 || *baud == 19200 || *baud == 38400) ? static_cast<uint32_t>(*baud) : 9600;
    name = port_name_;
  }
  if (name.empty() || link_.OpenPort(name, 0, 0, false) != 0) return Answer(kDisabled, kDisabled, -1);
  if (link_.SetFlowControl(kFlowNone) != 0) {
    // Left open, the port would refuse every later OpenService.
    std::lock_guard lk(output_.lock());
    link_.ClosePort();
    return Answer(kDisabled, kDisabled, -1);
  }
  engine_.Stop();
  claimed_ = false;
  enabled_ = false;
  binary_conversion_ = 0;
  ResetEvents();
  SetHealthText("");
  direct_io_counter_ = 1;
  {
    std::lock_guard lk(mu_);
    character_set_ = 998;
    cursor_type_ = 8;
  }
  return Result(kSuccess);
}

int32_t DKLOPOSLDImpl::CheckHealth(int32_t level) {
  if (const int32_t r = Refusal(); r != kSuccess) return r;
  if (level != kHealthInternal) return Illegal();
  std::string name;
  bool failed;
  {
    std::lock_guard lk(mu_);
    name = port_name_;
    failed = setup_failed_;
  }
  bool open;
  {
    std::lock_guard lk(output_.lock());
    // After a failed set-up the port is opened afresh.
    if (failed) link_.ClosePort();
    open = link_.IsOpen() ||
           (!name.empty() && link_.OpenPort(name, 0, 0, false) == 0 && link_.SetFlowControl(kFlowNone) == 0);
  }
  SetHealthText(open ? "Line Display CHealth INTERNAL: Successful" : "Line Display CHealth INTERNAL: Failure");
  return Result(kSuccess);
}

int32_t DKLOPOSLDImpl::ClaimDevice(int32_t) {
  platform::clock::sleep_ms(kClaimWaitMs);
  uint32_t baud;
  {
    std::lock_guard lk(mu_);
    baud = baud_rate_;
  }
  if (link_.ConfigurePort(baud, 8, ps::kNoParity, ps::kOneStopBit) != 0) {
    claimed_ = false;
    std::lock_guard lk(mu_);
    setup_failed_ = true;
    return Answer(kFailure, kFailure, kFailure);
  }
  Send("\x1B@");
  Send("\x0C");
  Send("\x1B\x11");
  engine_.Reset();
  claimed_ = true;
  {
    std::lock_guard lk(mu_);
    setup_failed_ = false;
  }
  return Result(kSuccess);
}

int32_t DKLOPOSLDImpl::CloseService() {
  claimed_ = false;
  enabled_ = false;
  // The marquees end before the port closes: nothing more reaches it.
  engine_.Stop();
  {
    std::lock_guard lk(output_.lock());
    link_.ClosePort();
  }
  return Result(kSuccess);
}

int32_t DKLOPOSLDImpl::DirectIO(int32_t, int32_t* data, pc::BStr* text) {
  const std::string bytes = text ? dkl::ToAnsi(*text) : std::string();
  {
    std::lock_guard lk(output_.lock());
    (void)link_.WriteText(bytes.c_str(), nullptr, kInfinite);
  }
  const int32_t number = direct_io_counter_++;
  if (Frozen()) {
    // The caller's data and text are gone once DirectIO returns: the queued event keeps copies.
    QueueOrFire({dkl::QueuedEvent::kDirectIO,
                 "SODirectIO",
                 {dkl::EventArg::I4(number), dkl::EventArg::RefI4(data ? *data : 0),
                  dkl::EventArg::RefBstr(text ? *text : pc::BStr())}});
  } else {
    int32_t data_copy = 0;
    pc::BStr text_copy;
    pc::Variant args[] = {pc::Variant(number), pc::Variant(data ? data : &data_copy),
                          pc::Variant(text ? text : &text_copy)};
    Fire("SODirectIO", args);
  }
  return Result(kSuccess);
}

int32_t DKLOPOSLDImpl::ReleaseDevice() {
  // The port stays open, and running marquees go on.
  claimed_ = false;
  enabled_ = false;
  return Result(kSuccess);
}

int32_t DKLOPOSLDImpl::ClearDescriptors() { return Illegal(); }

int32_t DKLOPOSLDImpl::ClearText() {
  if (const int32_t r = Refusal(); r != kSuccess) return r;
  (void)engine_.ClearText();  // refused while a marquee runs, and still answered 0
  return Result(kSuccess);
}

int32_t DKLOPOSLDImpl::CreateWindow(int32_t viewport_row, int32_t viewport_column, int32_t viewport_height,
                                    int32_t viewport_width, int32_t window_height, int32_t window_width) {
  if (const int32_t r = Refusal(); r != kSuccess) return r;
  return Done(engine_.CreateWindow(viewport_row, viewport_column, viewport_height, viewport_width, window_height,
                                   window_width));
}

int32_t DKLOPOSLDImpl::DestroyWindow() {
  if (const int32_t r = Refusal(); r != kSuccess) return r;
  engine_.DestroyWindow();
  return Result(kSuccess);
}

int32_t DKLOPOSLDImpl::DisplayText(const pc::BStr& data, int32_t attribute) {
  if (const int32_t r = Refusal(); r != kSuccess) return r;
  return Done(engine_.DisplayText(dkl::ToAnsi(data), attribute));
}

int32_t DKLOPOSLDImpl::DisplayTextAt(int32_t row, int32_t column, const pc::BStr& data, int32_t attribute) {
  if (const int32_t r = Refusal(); r != kSuccess) return r;
  return Done(engine_.DisplayTextAt(row, column, dkl::ToAnsi(data), attribute));
}

int32_t DKLOPOSLDImpl::RefreshWindow(int32_t window) {
  if (const int32_t r = Refusal(); r != kSuccess) return r;
  return Done(engine_.RefreshWindow(window));
}

int32_t DKLOPOSLDImpl::ScrollText(int32_t direction, int32_t units) {
  if (const int32_t r = Refusal(); r != kSuccess) return r;
  return Done(engine_.ScrollText(direction, units));
}

int32_t DKLOPOSLDImpl::SetDescriptor(int32_t, int32_t) { return Illegal(); }
int32_t DKLOPOSLDImpl::DefineGlyph(int32_t, const pc::BStr&) { return Illegal(); }
int32_t DKLOPOSLDImpl::ReadCharacterAtCursor(const pc::Variant&) { return Illegal(); }
int32_t DKLOPOSLDImpl::DisplayBitmap(const pc::BStr&, int32_t, int32_t, int32_t) { return Illegal(); }
int32_t DKLOPOSLDImpl::SetBitmap(int32_t, const pc::BStr&, int32_t, int32_t, int32_t) { return Illegal(); }

}  // namespace dkloposld
