// The key layouts and DirectIO.
//
// Slot 0 is "NumberSerial", built at OpenService from the key table (the key at position i holds
// entry i's scan-code byte and key value); slots 1 to 15 stay empty; slots 16 on take layouts
// from files (layout_file.h). Selecting a layout while claimed copies its values into the shared
// key table, so every process's next key reads them: the key at position i gives entry i's value.
//
// DirectIO 0..3 manage the layouts; 4..8 send the keyboard its settings while enabled.
#include <algorithm>
#include <new>

#include "framework/gen1/ras/conv_uty.h"
#include "opos/opos.h"
#include "opos/pos_keyboard.h"
#include "platform/codepage/codepage.h"
#include "so/TqKbdSO/pos_keyboard.h"

namespace opos::tqkbdso {

namespace g1 = opos::gen1;
namespace wedge = opos::kbdwedge;
using common::CKeyLayout;

namespace {

using S = PosKeyboardSection;

// The longest file name DirectIO 2 takes, in bytes of the ANSI code page.
constexpr std::size_t kMaxFileName = 511;

}  // namespace

// ------------------------------------------------------------------------------------------
// The layouts

std::unique_ptr<CKeyLayout> CPOSKeyboard::NewLayout() const {
  std::unique_ptr<CKeyLayout> layout(new (std::nothrow) CKeyLayout());
  if (!layout || layout->Init(settings_.KeyRows, settings_.KeyColumns) != kSuccess) return nullptr;
  return layout;
}

int32_t CPOSKeyboard::BuildLayouts() {
  std::lock_guard lk(layouts_mu_);
  layouts_.clear();
  layouts_.resize(static_cast<std::size_t>(settings_.MaxUserTables + wedge::kFirstUserLayout));
  current_layout_ = 0;
  std::unique_ptr<CKeyLayout> layout = NewLayout();
  if (!layout) return kFailure;
  layout->LayoutName = "NumberSerial";
  const uint32_t count = std::min(section_->Get(S::PosKeyCount), kKeyTableEntries);
  for (uint32_t i = 0; i < count; ++i)
    layout->SetKey(static_cast<int32_t>(i), section_->ScanByte(i), section_->KeyValue(i), 0);
  layouts_[0] = std::move(layout);
  return kSuccess;
}

void CPOSKeyboard::FreeLayouts(std::size_t first) {
  std::lock_guard lk(layouts_mu_);
  for (std::size_t i = first; i < layouts_.size(); ++i) layouts_[i].reset();
}

int32_t CPOSKeyboard::UseLayout(int32_t slot) {
  if (slot < 0 || slot >= static_cast<int32_t>(layouts_.size()) || !layouts_[static_cast<std::size_t>(slot)])
    return kIllegal;
  current_layout_ = slot;
  if (!claimed_) return kSuccess;
  const CKeyLayout& layout = *layouts_[static_cast<std::size_t>(slot)];
  const int64_t keys = int64_t{settings_.KeyRows} * settings_.KeyColumns;
  const auto n =
      static_cast<uint32_t>(std::min<int64_t>(keys, std::min(section_->Get(S::PosKeyCount), kKeyTableEntries)));
  for (uint32_t i = 0; i < n; ++i) {
    int32_t position = 0, value = 0, third = 0;
    if (layout.GetKey(static_cast<int32_t>(i), &position, &value, &third) == kSuccess) section_->SetKeyValue(i, value);
  }
  return kSuccess;
}

int32_t CPOSKeyboard::ResetLayouts() {
  FreeLayouts(static_cast<std::size_t>(wedge::kFirstUserLayout));
  std::lock_guard lk(layouts_mu_);
  // Without a layout 0 (it could not be built) there is nothing to go back to.
  return UseLayout(0);
}

int32_t CPOSKeyboard::SelectLayout(int32_t slot) {
  std::lock_guard lk(layouts_mu_);
  return UseLayout(slot);
}

int32_t CPOSKeyboard::LoadLayouts(int32_t first, const BStr* file) {
  std::size_t slots = 0;
  {
    std::lock_guard lk(layouts_mu_);
    slots = layouts_.size();
  }
  if (first < wedge::kFirstUserLayout || first >= static_cast<int32_t>(slots) || !file) return kIllegal;
  const std::string name = g1::BstrToAnsi(*file);
  if (name.empty() || name.size() > kMaxFileName) return kIllegal;
  g1::CConvUty conv;
  conv.mode = binary_conversion_;
  const std::string path = conv.StringToBytes(name);
  if (path.empty()) return kFailure;
  // Read off the lock; the layouts change in one step.
  common::KeyTables loaded(slots);
  const int32_t rc = common::LoadLayoutFile(
      loaded, first, path, [this] { return NewLayout(); }, platform::codepage::ansi_code_page() == 932);
  std::lock_guard lk(layouts_mu_);
  for (std::size_t i = 0; i < loaded.size() && i < layouts_.size(); ++i)
    if (loaded[i]) layouts_[i] = std::move(loaded[i]);
  return rc;
}

int32_t CPOSKeyboard::ReportLayout(int32_t* slot, BStr* name) {
  if (!slot || !name) return kIllegal;
  std::string layout_name;
  {
    std::lock_guard lk(layouts_mu_);
    const auto current = static_cast<std::size_t>(current_layout_);
    if (current >= layouts_.size() || !layouts_[current]) return kIllegal;
    *slot = current_layout_;
    layout_name = layouts_[current]->LayoutName;
  }
  g1::CConvUty conv;
  conv.mode = binary_conversion_;
  *name = conv.BytesToBstr(layout_name);
  return kSuccess;
}

// ------------------------------------------------------------------------------------------
// DirectIO

int32_t CPOSKeyboard::ClassDirectIO(int32_t command, int32_t* data, BStr* string) {
  if (command >= wedge::kDirectIOSelectLayout && command <= wedge::kDirectIOKeyboardMode && !data) return kIllegal;
  switch (command) {
    case wedge::kDirectIOResetLayouts:
      return ResetLayouts();
    case wedge::kDirectIOSelectLayout:
      return SelectLayout(*data);
    case wedge::kDirectIOLoadLayouts:
      return LoadLayouts(*data, string);
    case wedge::kDirectIOCurrentLayout:
      return ReportLayout(data, string);
    case wedge::kDirectIOKeyClick:
    case wedge::kDirectIOClickTone:
    case wedge::kDirectIOTypematic:
    case wedge::kDirectIOTypematicRate:
    case wedge::kDirectIOKeyboardMode:
      if (const int32_t rc = CheckOpenClaimedEnabled(); rc != kSuccess) return rc;
      return KeyboardSetting(command, *data);
    default:
      return kIllegal;
  }
}

int32_t CPOSKeyboard::SendCode(uint8_t code) { return static_cast<int32_t>(cmd_.SendLockedCommand(code)); }

int32_t CPOSKeyboard::KeyboardSetting(int32_t command, int32_t value) {
  switch (command) {
    case wedge::kDirectIOKeyClick:
      key_click_ = value != 0;
      return SendCode(key_click_ ? tone_code_.load() : kClickOff);
    case wedge::kDirectIOClickTone: {
      uint8_t code = 0;
      if (value == 600)
        code = kTone600;
      else if (value == 1200)
        code = kTone1200;
      else if (value == 2400)
        code = kTone2400;
      else
        return kIllegal;
      tone_code_ = code;
      return key_click_ ? SendCode(code) : kSuccess;
    }
    case wedge::kDirectIOTypematic:
      typematic_ = value != 0;
      return SendCode(typematic_ ? kTypematicOn : kTypematicOff);
    case wedge::kDirectIOTypematicRate: {
      const int32_t rate = value >> 16, delay = value & 0xFFFF;
      if (rate < 2 || rate > 30 || delay < 1 || delay > 4) return kIllegal;
      typematic_rate_ = rate;
      typematic_delay_ = delay;
      // The keyboard device's request; the 9x family has no keyboard device, so it fails there.
      return static_cast<int32_t>(cmd_.SetTypematic(static_cast<uint16_t>(rate), static_cast<uint16_t>(delay)));
    }
    case wedge::kDirectIOKeyboardMode:
      mode_ = value != 0;
      return SendCode(mode_ ? kModeOn : kModeOff);
    default:
      return kIllegal;
  }
}

}  // namespace opos::tqkbdso
