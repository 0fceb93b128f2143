#include "so/TqPKbdSO/messages.h"

namespace opos::tqpkbdso {

namespace {

// Every text ends with a line break, and every %n is followed by one.
const platform::eventlog::Message kMessages[] = {
    {MSG_INVALID_TRACKS, "The order specified reading invalid track only.\r\n",
     "無効なトラックだけの読み取りを指定されました.%n\r\n初期調査対象:ソフトウェア\r\n"},
    {MSG_PO_OPEN_ASSUMED,
     "It is assumed that %2 is connected and continues processing though the %1 device can not open.\r\n",
     "%1がオープンできませんが, %2が接続されているものとして処理を続行します.\r\n"},
    {MSG_PO_INSERTED, "The %1 device for %2 has been inserted and is now available.\r\n",
     "%2を接続している%1が利用可能になりました.\r\n"},
    {MSG_PO_REMOVED, "The %1 device for %2 has been removed.\r\n", "%2を接続している%1が削除されました.\r\n"},
    {MSG_PO_RESTART, "The device driver of the %2 connected to %1 is restarted.%n\r\nCause:%3\r\n",
     "%1に接続されている%2のデバイスドライバをリスタートします.%n\r\n原因:%3\r\n"},
    {MSG_PO_SEPARATED, "The IO device of the %2 connected to %1 was separated.\r\n",
     "%1に接続されている%2のIOデバイスが切り離されました.\r\n"},
    {MSG_NOT_CONNECTED, "%2 does not connected to %1.\r\n",
     "%1に%2が接続されていない可能性があります.%n\r\n初期調査対象:ハードウェア(COMポート接続)\r\n"},
    {MSG_EXECUTION_FAILED, "The failure in the execution of %3 occurred on %2 connected to %1.\r\n",
     "%1に接続された%2で%3の実行に失敗しました.\r\n"},
    {MSG_READ_ERROR, "Read Error occurred on %2 connected to %1.\r\n",
     "%1に接続された%2で読み取りエラーが発生しました.%n\r\n"
     "初期調査対象:ハードウェア(磁気カード)%n\r\n"
     "原因:磁気ストライプリーダの読み取りヘッド汚れ,%n\r\n"
     "      磁気カード異常,読み取り操作方法が適切でない,%n\r\n"
     "      磁気ストライプリーダ故障,%n\r\n"
     "      多項目／POSキーボード故障などが考えられます.%n\r\n"
     "対処:読み取り操作1000回毎を目安に読み取りヘッドの清掃を行って下さい.%n\r\n"
     "      読み取りエラーの発生した磁気カードを複数の磁気ストライプリーダで%n\r\n"
     "      読み取り確認してみて下さい.%n\r\n"
     "      読み取りヘッド汚れや磁気カードの問題ではなく, 連続発生しているならば%n\r\n"
     "      磁気ストライプリーダや多項目／POSキーボードを交換して下さい.\r\n"},
    {MSG_COM_EXCEPTION, "The %4 in the execution of %3 occurred on %2 connected to %1.\r\n",
     "%1に接続された%2の%3の実行で%4が発生しました.\r\n"},
};

}  // namespace

std::span<const platform::eventlog::Message> MessageTable() { return kMessages; }

}  // namespace opos::tqpkbdso
