// The main job's second process for the serial CashDrawer: a device object of its own, driven by
// the job's commands on standard input, one a line, each answered with one line:
//   open <device>             "opened <result>"
//   enable                    "enabled <result>"
//   wait-status <value>       "status <value>" once the StatusUpdate has come (10 s), else "no status"
//   statistics <device> <name>  "statistics <result> <value>": the statistic of <device>, read
//                             through a device object of its own opened for it here
//   quit                      closes the device and ends
// It runs in the job's registry and named objects, which it inherits.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "co/cash_drawer.h"
#include "platform/sync/sync.h"
#include "platform/window/window.h"

namespace psync = platform::sync;
namespace pw = platform::window;

namespace {

std::mutex g_mu;
std::deque<std::string> g_lines;
bool g_ended = false;

void answer(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  auto arrived = std::move(psync::Event::create("", true, false).object);
  if (!arrived) return 1;
  // The commands come on a thread of their own, so that this thread can pump the device's events.
  std::thread([&arrived] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::lock_guard lk(g_mu);
      g_lines.push_back(line);
      arrived->set();
    }
    std::lock_guard lk(g_mu);
    g_ended = true;
    arrived->set();
  }).detach();

  opos::co::CashDrawer drawer;
  std::vector<int32_t> statuses;
  drawer.events().status_update = [&](int32_t s) { statuses.push_back(s); };
  for (;;) {
    std::string line;
    {
      std::lock_guard lk(g_mu);
      if (!g_lines.empty()) {
        line = g_lines.front();
        g_lines.pop_front();
      } else if (g_ended) {
        break;
      } else {
        arrived->reset();
      }
    }
    if (line.empty()) {
      psync::Waitable* objects[] = {arrived.get()};
      (void)pw::msg_wait_any(objects, psync::kInfinite);
      opos::co::pump_pending();
      continue;
    }
    const std::string word = line.substr(0, line.find(' '));
    const std::string rest = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    if (word == "open") {
      answer("opened " + std::to_string(drawer.Open(rest)));
    } else if (word == "enable") {
      drawer.SetDeviceEnabled(true);
      answer("enabled " + std::to_string(drawer.ResultCode()));
    } else if (word == "wait-status") {
      const int32_t want = std::stoi(rest.empty() ? "0" : rest);
      const bool seen = opos::co::pump_until(
          [&] { return std::find(statuses.begin(), statuses.end(), want) != statuses.end(); }, 10000);
      answer(seen ? "status " + std::to_string(want) : std::string("no status"));
    } else if (word == "statistics") {
      const std::string device = rest.substr(0, rest.find(' '));
      const std::string name = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
      opos::co::CashDrawer reader;
      int32_t rc = reader.Open(device);
      std::string value = "-";
      if (rc == opos::kSuccess) {
        opos::co::BStr names(name.begin(), name.end());
        rc = reader.RetrieveStatistics(&names);
        const std::string xml(names.begin(), names.end());
        const std::size_t at = xml.find("<Name>" + name + "</Name>");
        const std::size_t from = at == std::string::npos ? at : xml.find("<Value>", at);
        const std::size_t to = from == std::string::npos ? from : xml.find("</Value>", from);
        if (to != std::string::npos) value = xml.substr(from + 7, to - from - 7);
        reader.Close();
      }
      answer("statistics " + std::to_string(rc) + " " + value);
    } else if (word == "quit") {
      break;
    } else {
      answer("not understood: " + line);
    }
  }
  drawer.Close();
  std::fflush(stdout);
  std::_Exit(0);  // the input thread may still be reading
}
