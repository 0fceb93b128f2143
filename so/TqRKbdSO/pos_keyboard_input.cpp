// The POSKeyboard's key packets and its DirectIO.
//
// A packet (one Port Object data record): byte 1 its length L, byte 2 its kind (6 the touch
// panel, anything else keys), L - 6 bytes of entries from byte 5 on, never more than arrived.
// Key entries are {row, column, release} (on the one-row model {column, release}); only presses
// count, looked up in the selected layout. The newer data format (Version_Behavior above 1001)
// reports the key data, the older one key data * 65536 + the position; the double-zero key gives
// two '0' keys in both. A touch entry {flags, X low, X high, Y low, Y high} (7 bits each) gives
// Y * 65536 + X with bits 31 and 15 set.
#include "framework/gen1/ras/conv_uty.h"
#include "opos/opos.h"
#include "opos/pos_keyboard.h"
#include "opos/rkbd_port_object.h"
#include "so/TqRKbdSO/pos_keyboard.h"

namespace opos::tqrkbdso {

namespace g1 = opos::gen1;

namespace {

uint8_t Byte(char c) { return static_cast<uint8_t>(c); }

constexpr int32_t kDoubleZero = -1;

}  // namespace

CRKbdInputDevice::TakenInput CPOSKeyboard::TakePOData(const g1::CPODataEventRec& record) {
  TakenInput keys;
  const std::string_view packet = record.PortBytes;
  if (packet.size() < 3) return keys;
  const int32_t length = Byte(packet[1]);
  if (length < 6) return keys;
  // The entries the packet claims, cut to what arrived.
  const std::size_t claimed = static_cast<std::size_t>(length - 6);
  const std::string_view entries =
      packet.size() > 5 ? packet.substr(5, std::min(claimed, packet.size() - 5)) : std::string_view();
  if (Byte(packet[2]) == rkbdpo::kPacketTouch) {
    if (entries.size() >= 5) TakeTouch(entries.substr(0, 5), keys);
  } else if (model_code_ == common::CKeyLayout::kOneRowModel) {
    for (std::size_t i = 0; i + 2 <= entries.size(); i += 2)
      if (entries[i + 1] == 0) TakeKey(Byte(entries[i]), keys);
  } else {
    for (std::size_t i = 0; i + 3 <= entries.size(); i += 3)
      if (entries[i + 2] == 0) TakeKey(Byte(entries[i]) * 256 + Byte(entries[i + 1]), keys);
  }
  keys.Counted = !keys.Records.empty();
  return keys;
}

void CPOSKeyboard::TakeKey(int32_t position, TakenInput& keys) {
  if (!device_enabled_) return;
  int32_t code = 0, data = 0, extra = 0;
  {
    std::lock_guard lk(tables_mu_);
    const bool chosen = selected_ >= 0 && selected_ < static_cast<int32_t>(tables_.size()) && tables_[selected_];
    const common::CKeyLayout* table =
        chosen ? tables_[selected_].get() : (tables_.empty() ? nullptr : tables_[0].get());
    if (!table || table->GetKey(position, &code, &data, &extra) != kSuccess) return;
  }
  if (version_behavior_ > 1001) {
    if (extra == kDoubleZero) {
      AddKey(keys, '0', kKbdKeyDown);
      AddKey(keys, '0', kKbdKeyDown);
      return;
    }
    AddKey(keys, data, kKbdKeyDown);
    return;
  }
  const uint32_t at = static_cast<uint32_t>(code) & 0xFFFF;
  if (data == kDoubleZero) {
    AddKey(keys, static_cast<int32_t>(0x300000u + at), kKbdKeyDown);
    AddKey(keys, static_cast<int32_t>(0x300000u + at), kKbdKeyDown);
    return;
  }
  AddKey(keys, static_cast<int32_t>((static_cast<uint32_t>(data) << 16) + at), kKbdKeyDown);
}

void CPOSKeyboard::TakeTouch(std::string_view e, TakenInput& keys) {
  for (std::size_t i = 1; i < 5; ++i)
    if ((Byte(e[i]) & 0x80) != 0) return;
  const uint8_t flags = Byte(e[0]);
  if ((flags & 0x80) == 0) return;
  const int32_t type = (flags & 0x02) != 0 ? kKbdKeyUp : kKbdKeyDown;
  if (type == kKbdKeyUp && event_types_ == kKbdEventDown) return;
  if (!device_enabled_) return;
  const uint32_t x = Byte(e[2]) * 128u + Byte(e[1]);
  const uint32_t y = Byte(e[4]) * 128u + Byte(e[3]);
  AddKey(keys, static_cast<int32_t>((y << 16) | x | 0x80008000u), type);
}

void CPOSKeyboard::AddKey(TakenInput& keys, int32_t key_data, int32_t event_type) {
  auto record = std::make_unique<CKeyEventRec>();
  record->Type = g1::kDataEvent;
  record->Value = key_data;
  record->EventType = event_type;
  keys.Records.push_back(std::move(record));
}

// ------------------------------------------------------------------------------------------
// DirectIO

int32_t CPOSKeyboard::ClassDirectIO(int32_t command, int32_t* data, BStr* string) {
  if (command >= 1 && command <= 11 && !data) return kIllegal;
  switch (command) {
    case 0: {
      std::lock_guard lk(tables_mu_);
      selected_ = 0;
      for (std::size_t i = common::kFirstUserTable; i < tables_.size(); ++i) tables_[i].reset();
      return kSuccess;
    }
    case 1:
      return SelectTable(*data);
    case 2:
      return LoadUserTables(*data, string);
    case 3:
      return ReportSelection(data, string);
    case 4:
      key_click_ = *data != 0;
      return SendWhenClaimed(rkbdpo::kDirectIOKeyClick, KeyClickData());
    case 5:
      if (*data != 600 && *data != 1200 && *data != 2400) return kIllegal;
      click_tone_ = *data;
      return SendWhenClaimed(rkbdpo::kDirectIOClickTone, *data);
    case 6:
      typematic_ = *data != 0;
      return SendWhenClaimed(rkbdpo::kDirectIOTypematic, typematic_ ? 1 : 0);
    case 7: {
      const int32_t rate = *data >> 16, delay = *data & 0xFFFF;
      if (rate < 2 || rate > 30 || delay < 1 || delay > 4) return kIllegal;
      typematic_rate_ = rate;
      typematic_delay_ = delay;
      return SendWhenClaimed(rkbdpo::kDirectIOTypematicRate, *data);
    }
    case 9:
      if (*data != 0 && *data != 600 && *data != 1200 && *data != 2400) return kIllegal;
      touch_click_tone_ = *data;
      return SendWhenClaimed(rkbdpo::kDirectIOTouchClickTone, *data);
    case 10:
      return DefineTouchAreas(*data, string);
    case 11: {
      int32_t mask = 0;
      {
        std::lock_guard lk(areas_mu_);
        mask = *data & defined_areas_;
      }
      enabled_areas_ = mask;
      return SendWhenClaimed(rkbdpo::kDirectIOTouchAreaMask, mask);
    }
    default:
      return kIllegal;
  }
}

int32_t CPOSKeyboard::SendWhenClaimed(int32_t command, int32_t data) {
  if (!claimed_) return kSuccess;
  if (RKbdObjects::IsSet(objects_.PowerFail.get()) || RKbdObjects::IsSet(objects_.NotExist.get())) return kNoHardware;
  int32_t d = data;
  BStr text;
  const int32_t rc = po_.DirectIO(command, &d, &text);
  ReportIfRaised("DirectIO");
  return rc;
}

int32_t CPOSKeyboard::SelectTable(int32_t index) {
  std::lock_guard lk(tables_mu_);
  if (index < 0 || index >= static_cast<int32_t>(tables_.size()) || !tables_[index]) return kIllegal;
  selected_ = index;
  return kSuccess;
}

int32_t CPOSKeyboard::LoadUserTables(int32_t slot, const BStr* name) {
  std::size_t slots = 0;
  {
    std::lock_guard lk(tables_mu_);
    slots = tables_.size();
  }
  if (slot < common::kFirstUserTable || slot >= static_cast<int32_t>(slots) || !name) return kIllegal;
  g1::CConvUty conv;
  conv.mode = binary_conversion_;
  const std::string path = conv.BstrToBytes(name);
  if (path.empty()) return kIllegal;
  // Read off the lock; the tables change in one step, so key input never sees half a table.
  common::KeyTables loaded(slots);
  const int32_t rc = common::LoadLayoutFile(
      loaded, slot, path, [this] { return NewLayout(matrix_); }, language_ == 0);
  std::lock_guard lk(tables_mu_);
  for (std::size_t i = 0; i < loaded.size() && i < tables_.size(); ++i)
    if (loaded[i]) tables_[i] = std::move(loaded[i]);
  return rc;
}

int32_t CPOSKeyboard::ReportSelection(int32_t* data, BStr* name) {
  if (!name) return kIllegal;
  std::string layout_name;
  {
    std::lock_guard lk(tables_mu_);
    *data = selected_;
    if (selected_ >= 0 && selected_ < static_cast<int32_t>(tables_.size()) && tables_[selected_])
      layout_name = tables_[selected_]->LayoutName;
  }
  g1::CConvUty conv;
  conv.mode = binary_conversion_;
  *name = conv.BytesToBstr(layout_name);
  return kSuccess;
}

int32_t CPOSKeyboard::DefineTouchAreas(int32_t source, const BStr* text) {
  if ((source != 0 && source != 1) || !text) return kIllegal;
  g1::CConvUty conv;
  conv.mode = binary_conversion_;
  const std::string given = conv.BstrToBytes(text);
  if (given.empty()) return kIllegal;
  std::string area_text = given;
  if (source == 1)
    if (const int32_t rc = ReadAreaFile(given, area_text); rc != kSuccess) return rc;
  const std::vector<TouchArea> areas = ParseTouchAreas(area_text, language_ == 0);
  if (areas.empty()) return kIllegal;
  int32_t mask = 0;
  std::string records;
  {
    std::lock_guard lk(areas_mu_);
    for (const TouchArea& a : areas) {
      const std::array<uint8_t, 9> record = TouchAreaRecord(a);
      areas_[static_cast<std::size_t>(a.Number - 1)] = record;
      mask |= 1 << (a.Number - 1);
      records.append(reinterpret_cast<const char*>(record.data()), record.size());
    }
    defined_areas_ |= mask;
  }
  // The keyboard takes the records as nibble text, whatever BinaryConversion says.
  BStr nibbles = conv.BytesToBstr(records, g1::CConvUty::kNibble);
  int32_t data = mask;
  const int32_t rc = po_.DirectIO(rkbdpo::kDirectIOTouchAreas, &data, &nibbles);
  ReportIfRaised("DirectIO");
  return rc;
}

}  // namespace opos::tqrkbdso
