#include "so/TqVFDSO/messages.h"

namespace opos::tqvfdso {

namespace {

// The texts keep the display's own wording.
const platform::eventlog::Message kMessages[] = {
    {MSG_NOT_CONNECTED, "%2 does not connected to %1.\r\n",
     "%1に%2が接続されていない可能性があります.%n\r\n"
     "初期調査対象:ハードウェア(COMポート接続)\r\n"},
};

}  // namespace

std::span<const platform::eventlog::Message> MessageTable() { return kMessages; }

}  // namespace opos::tqvfdso
