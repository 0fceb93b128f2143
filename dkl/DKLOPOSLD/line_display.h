// DKLOPOSLD: the LineDisplay Service Object of the DKL serial customer display, 2 rows of 20
// characters, on the port "com1" to "com8" (the platform's port map) through CSerialLink, with
// the window engine of display_engine.h. The device's writes (a position command and its line, a
// DirectIO text, the claim's commands) go out under one output lock, whichever thread makes them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "dkl/DKLOPOSLD/display_engine.h"
#include "dkl/DKLOPOSLD/serial_link.h"
#include "dkl/common/dkl_object.h"
#include "opos/opos.h"

namespace dkloposld {

namespace pc = platform::com;

inline constexpr int32_t kServiceObjectVersion = 1007001;

// The port's writes, a call's pieces together.
class LinkOutput final : public DisplayOutput {
 public:
  explicit LinkOutput(CSerialLink& link) : link_(link) {}
  void Write(std::initializer_list<std::string_view> pieces) override;
  std::mutex& lock() { return mu_; }

 private:
  CSerialLink& link_;
  std::mutex mu_;
};

class DKLOPOSLDImpl final : public dkl::DklObject {
 public:
  DKLOPOSLDImpl();
  ~DKLOPOSLDImpl() override;

  // The members, in dispatch order.
  int32_t COFreezeEvents(bool freeze);
  int32_t GetPropertyNumber(int32_t index);
  void SetPropertyNumber(int32_t index, int32_t number);
  pc::BStr GetPropertyString(int32_t index);
  void SetPropertyString(int32_t index, const pc::BStr& text);
  int32_t OpenService(const pc::BStr& device_class, const pc::BStr& device_name, pc::Dispatch* control);
  int32_t CheckHealth(int32_t level);
  int32_t ClaimDevice(int32_t timeout);
  int32_t CloseService();
  int32_t DirectIO(int32_t command, int32_t* data, pc::BStr* text);
  int32_t ReleaseDevice();
  int32_t ClearDescriptors();
  int32_t ClearText();
  int32_t CreateWindow(int32_t viewport_row, int32_t viewport_column, int32_t viewport_height, int32_t viewport_width,
                       int32_t window_height, int32_t window_width);
  int32_t DestroyWindow();
  int32_t DisplayText(const pc::BStr& data, int32_t attribute);
  int32_t DisplayTextAt(int32_t row, int32_t column, const pc::BStr& data, int32_t attribute);
  int32_t RefreshWindow(int32_t window);
  int32_t ScrollText(int32_t direction, int32_t units);
  int32_t SetDescriptor(int32_t descriptor, int32_t attribute);
  int32_t DefineGlyph(int32_t glyph_code, const pc::BStr& glyph);
  int32_t ReadCharacterAtCursor(const pc::Variant& character);
  int32_t DisplayBitmap(const pc::BStr& file, int32_t width, int32_t alignment_x, int32_t alignment_y);
  int32_t SetBitmap(int32_t number, const pc::BStr& file, int32_t width, int32_t alignment_x, int32_t alignment_y);

 protected:
  const pc::DispatchMap& dispatch_map() const override;

 private:
  // 0 while claimed and enabled, else the refusal with its codes.
  int32_t Refusal();
  int32_t Illegal() { return Answer(opos::kIllegal, opos::kIllegal, -1); }
  int32_t Done(int32_t result) {
    if (result == opos::kSuccess) return Result(opos::kSuccess);
    return Illegal();
  }
  void Send(std::string_view bytes);

  CSerialLink link_;
  LinkOutput output_{link_};
  DisplayEngine engine_{output_};  // after the port it writes to: it goes (ending its marquees) first
  std::mutex mu_;                  // the settings below
  std::string port_name_;
  uint32_t baud_rate_ = 9600;
  int32_t cursor_type_ = 8;
  int32_t brightness_ = 0;
  int32_t character_set_ = 998;
  bool setup_failed_ = false;
};

}  // namespace dkloposld
