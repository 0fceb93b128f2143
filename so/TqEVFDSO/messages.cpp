#include "so/TqEVFDSO/messages.h"

#include "framework/gen2/pnp/tq_pnp_comm.h"

namespace opos::tqevfdso {

namespace {

// The texts keep the device's own wording; the two-line ones break after %n.
const platform::eventlog::Message kMessages[] = {
    {gen2::MSG_PNP_OPEN_FAILED,
     "It is assumed that %2 is connected and continues processing though the %1 device can not open.\r\n",
     "%1がオープンできませんが, %2が接続されているものとして処理を続行します.\r\n"},
    {gen2::MSG_PNP_ARRIVED, "The %1 device for %2 has been inserted and is now available.\r\n",
     "%2を接続している%1が利用可能になりました.\r\n"},
    {gen2::MSG_PNP_REMOVED, "The %1 device for %2 has been removed.\r\n", "%2を接続している%1が削除されました.\r\n"},
    {gen2::MSG_PNP_RESTART, "The device driver of the %2 connected to %1 is restarted.%n\r\nCause:%3\r\n",
     "%1に接続されている%2のデバイスドライバをリスタートします.%n\r\n原因:%3\r\n"},
    {gen2::MSG_PNP_SEPARATED, "The IO device of the %2 connected to %1 was separated.\r\n",
     "%1に接続されている%2のIOデバイスが切り離されました.\r\n"},
    {MSG_NOT_CONNECTED, "%2 does not connected to %1.\r\n",
     "%1に%2が接続されていない可能性があります.%n\r\n初期調査対象:ハードウェア(USBポート接続)\r\n"},
};

}  // namespace

std::span<const platform::eventlog::Message> MessageTable() { return kMessages; }

}  // namespace opos::tqevfdso
