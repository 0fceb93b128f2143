// The two small forms every tester carries: the device picker frmOpenDev, which lists what the
// OPOS registry tree holds for one device class (its logical device names, then its device keys)
// and lets the operator pick or type the name to open; and the statistics viewer frmOposStats,
// which shows what RetrieveStatistics returned.
#pragma once

#include <string>
#include <string_view>

#include "tools/ui/form.h"
#include "tools/ui/host.h"

namespace opos::testers {

class DevicePicker : public ui::Form {
 public:
  static constexpr const char* kCaption = "Open Device";
  // At most this many logical names and this many device keys are listed.
  static constexpr std::size_t kMaxNames = 51;

  DevicePicker();

  // Lists the class `device_class` (as the registry spells it), shows the form modally through
  // `host` and gives the name chosen (the text before its first "=", blanks trimmed), "cancel",
  // or "". The form keeps its choice and its list position from one call to the next.
  std::string GetDeviceName(ui::Host& host, std::string_view device_class);

  // Only its buttons close it.
  void CloseRequested() override {}

  const std::string& choice() const { return choice_; }

 private:
  std::string choice_;
};

class StatisticsViewer : public ui::Form {
 public:
  static constexpr const char* kCaption = "Statistics";
  explicit StatisticsViewer(std::string statistics);
};

// Shows `statistics` in a fresh viewer, modally, until its OK.
void ShowStatistics(ui::Host& host, std::string statistics);

}  // namespace opos::testers
