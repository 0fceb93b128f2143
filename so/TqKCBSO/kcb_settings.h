// Reading the link's settings from a device key and the execute mode from the board key.
#pragma once

#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "so/TqKCBSO/kcb_link.h"

namespace opos::tqkcbso {

inline constexpr std::string_view kBoardKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\TqMultiPortBoard\\TqKCB";

// The settings of the open device key `key`, defaults for what is missing, normalised.
KcbSettings ReadKcbSettings(const platform::registry::CRegUty& key);
// "Execute Mode" of the board key below `root` (HKLM): 2 for "CRAM" in any case, else 1.
int ReadExecuteMode(const platform::registry::Key& root);

}  // namespace opos::tqkcbso
