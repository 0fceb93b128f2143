#include "po/shell/exe_to_so.h"

#include "platform/codepage/codepage.h"

namespace opos::po {

namespace pc = platform::com;
namespace pw = platform::window;

const char* const CExeToSO::kNames[kBits] = {"ServiceObjectVersion", "POData",         "PODirectIO", "POError",
                                             "POOutputComplete",     "POStatusUpdate", "POProcessID"};

CExeToSO::CExeToSO() : done_(std::move(platform::sync::Event::create("", true, false).object)) {}

CExeToSO::~CExeToSO() { DestroyWindow(); }

bool CExeToSO::Open(pc::Dispatch* poif, int32_t mask, std::string_view window_name) {
  std::lock_guard lk(lock_);
  if (open_) return false;
  if (!window_.hwnd()) {
    pw::WindowOptions options;
    options.title = std::string(window_name);
    const pw::Created w = pw::create_window(
        [this](uint32_t message, pw::WParam wparam, pw::LParam lparam) -> uint32_t {
          if (message == pw::WM_COMMAND) return OnCommand(static_cast<uint32_t>(wparam & 0xFFFF), lparam);
          return pw::default_window_proc(message, wparam, lparam);
        },
        options);
    if (!w) return false;
    window_.reset(w.hwnd);
  }
  if (!poif) return false;  // no callback object: nothing to call
  driver_.attach(poif, false);
  int32_t stored = mask | 1;
  for (int bit = 0; bit < kBits; ++bit) {
    ids_[bit] = 0;
    if (!(mask & (1 << bit))) continue;
    pc::DispId id = 0;
    if (pc::failed(driver_.get_id(kNames[bit], &id, pc::kLocaleSystemDefault))) {
      if (bit == kPOProcessID) {
        stored &= ~(1 << kPOProcessID);
        continue;
      }
      driver_.detach();
      for (auto& i : ids_) i = 0;
      return false;
    }
    ids_[bit] = id;
  }
  mask_ = stored;
  open_ = true;
  return true;
}

bool CExeToSO::Close() {
  std::lock_guard lk(lock_);
  if (!open_) return false;
  driver_.detach();
  open_ = false;
  enabled_ = false;
  mask_ = 0;
  for (auto& i : ids_) i = 0;
  return true;
}

void CExeToSO::DestroyWindow() {
  Close();
  window_.reset();
}

bool CExeToSO::IsOpen() const { return open_; }
int32_t CExeToSO::Mask() const { return mask_; }

pc::DispId CExeToSO::Id(int bit) const {
  std::lock_guard lk(lock_);
  return bit >= 0 && bit < kBits ? ids_[bit] : 0;
}

bool CExeToSO::Fire(POEventRecord& record) {
  if (!window_.hwnd()) return false;
  const pw::SendResult r =
      pw::send(window_.hwnd(), pw::WM_COMMAND, ID_SO_FIRE_EVENT, reinterpret_cast<pw::LParam>(&record));
  return r.ok() && r.result != 0;
}

uint32_t CExeToSO::OnCommand(uint32_t id, pw::LParam lparam) {
  if (id != ID_SO_FIRE_EVENT || lparam == 0) return pw::default_window_proc(pw::WM_COMMAND, id, lparam);
  auto& record = *reinterpret_cast<POEventRecord*>(lparam);
  uint32_t handled = 0;
  const int32_t bit = static_cast<int32_t>(1u << (static_cast<uint32_t>(record.type) & 31));
  if (open_ && enabled_ && (mask_ & bit) && record.type >= POEventRecord::kData &&
      record.type <= POEventRecord::kStatusUpdate) {
    const pc::DispId member = ids_[record.type];
    if (member != 0) Call(record, member);
    handled = 1;
  }
  done_->set();
  return handled;
}

void CExeToSO::Call(POEventRecord& record, pc::DispId id) {
  record.outcome = {};
  try {
    switch (record.type) {
      case POEventRecord::kData: {
        const std::size_t n = std::min(record.bytes.size(), static_cast<std::size_t>(std::max(record.value3, 0)));
        pc::Bytes array(record.bytes.begin(), record.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        record.outcome = driver_.invoke(id, pc::InvokeKind::Method,
                                        {pc::Variant(record.value1), pc::Variant(record.value2),
                                         pc::Variant(record.value3), pc::Variant(std::move(array))});
        break;
      }
      case POEventRecord::kDirectIO: {
        pc::BStr text = platform::codepage::to_utf16(record.text).text;
        record.outcome = driver_.invoke(id, pc::InvokeKind::Method,
                                        {pc::Variant(record.value1), pc::Variant(&record.value2), pc::Variant(&text)});
        record.text = platform::codepage::bstr_to_bytes(text);
        break;
      }
      case POEventRecord::kError:
        record.outcome = driver_.invoke(id, pc::InvokeKind::Method,
                                        {pc::Variant(record.value1), pc::Variant(record.value2),
                                         pc::Variant(record.value3), pc::Variant(&record.value4)});
        break;
      case POEventRecord::kOutputComplete:
      case POEventRecord::kStatusUpdate:
        record.outcome = driver_.invoke(id, pc::InvokeKind::Method, {pc::Variant(record.value1)});
        break;
      default:
        break;
    }
  } catch (const std::bad_alloc&) {
    record.outcome = {pc::ExceptionKind::Memory, 0};
  }
}

void PumpMessages() {
  pw::Message m;
  while (pw::peek_message(m, pw::Remove::No)) {
    if (!pw::get_message(m)) break;  // the quit message
    pw::dispatch_message(m);
  }
}

}  // namespace opos::po
