// The store-data request: when the engine has closed its port, the keyboard is to get a
// store-data command, which the helper program TqPKbdRS sends for it (tools/TqPKbdRS). The engine
// finds the helper's window by its title and sends it the request through the platform's window
// service, which reaches only the windows of this user (an owner-only channel, the peer's user
// checked), then polls for the result.
#include "platform/clock/clock.h"
#include "platform/window/window.h"
#include "po/TqPKbdPO/kbd_comm.h"

namespace opos::tqpkbdpo {

namespace pw = platform::window;

namespace {

constexpr const char* kHelperTitle = "TQPKBDRS";
constexpr const char* kRequestMessage = "TQPKBDRS_REQUEST_STOREDATACOUNT";
constexpr uint32_t kAccepted = 0xB0000001;
constexpr uint32_t kBusy = 0xB0000002;
constexpr uint32_t kBudgetMs = 1500;
constexpr uint32_t kStepMs = 100;

// The number the digits after the first "COM" make (other characters skipped); 0 for none.
uint32_t PortNumber(std::string_view port) {
  const std::size_t com = port.find("COM");
  if (com == std::string_view::npos) return 0;
  uint32_t n = 0;
  for (char c : port.substr(com + 3)) {
    if (c < '0' || c > '9') continue;
    n = n * 10 + static_cast<uint32_t>(c - '0');
    if (n > 0xFFFF) n = 0xFFFF;  // far past the helper's ports: it answers so
  }
  return n;
}

}  // namespace

uint32_t CRKbdComm::RequestStoreData(std::string_view port, uint8_t data, uint32_t* out) {
  *out = 0;
  const uint32_t number = PortNumber(port);
  if (number == 0) return 0;
  *out = number;
  const std::optional<pw::FoundWindow> helper = pw::find_window(kHelperTitle);
  if (!helper) return 0;
  const pw::Registered message = pw::register_window_message(kRequestMessage);
  if (message.error != 0) return message.error;
  // A send that does not reach the helper (it went meanwhile) is taken as its being absent.
  const auto send = [&](uint32_t value, uint32_t* answer) {
    const pw::SendResult r = helper->send(message.message, value, 0);
    *answer = r.result;
    return r.ok();
  };
  const uint32_t request = (number << 16) | data;
  uint32_t answer = 0;
  uint32_t spent = 0;
  if (!send(request, &answer)) return 0;
  for (int resend = 0; answer == kBusy && spent < kBudgetMs && resend < 15; ++resend) {
    platform::clock::sleep_ms(kStepMs);
    spent += kStepMs;
    if (!send(request, &answer)) return 0;
  }
  if (answer != kAccepted) {
    *out = request;
    return answer;
  }
  const uint32_t poll = number << 16;
  *out = poll;
  spent = 0;
  do {
    platform::clock::sleep_ms(kStepMs);
    spent += kStepMs;
    if (!send(poll, &answer)) return kBusy;
  } while (answer == kBusy && spent < kBudgetMs);
  return answer;
}

}  // namespace opos::tqpkbdpo
