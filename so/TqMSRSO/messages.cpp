#include "so/TqMSRSO/messages.h"

namespace opos::tqmsrso {

namespace {

// As the message table stores them: every text ends with a line break, and so does every %n.
const platform::eventlog::Message kMessages[] = {
    {MSG_INVALID_TRACKS, "The order specified reading invalid track only.\r\n",
     "無効なトラックだけの読み取りを指定されました.%n\r\n初期調査対象:ソフトウェア\r\n"},
    {MSG_NOT_CONNECTED, "%2 may not connected to %1.\r\n",
     "%1に%2が接続されていない可能性があります.%n\r\n初期調査対象:ハードウェアまたはシステム負荷\r\n"},
    {MSG_EXECUTION_FAILED, "The failure in the execution of %3 occurred on %2 connected to %1.\r\n",
     "%1に接続された%2で%3の実行に失敗しました.\r\n"},
    {MSG_READ_ERROR, "Read Error occurred on %2 connected to %1.\r\n",
     "%1に接続された%2で読み取りエラーが発生しました.%n\r\n"
     "初期調査対象:ハードウェア(磁気カード)%n\r\n"
     "原因:磁気ストライプリーダの読み取りヘッド汚れ,%n\r\n"
     "      磁気カード異常, 読み取り操作方法が適切でない,%n\r\n"
     "      磁気ストライプリーダ故障,%n\r\n"
     "      POSキーボード／メインボード故障などが考えられます.%n\r\n"
     "対処:読み取り操作1000回毎を目安に読み取りヘッドの清掃を行って下さい.%n\r\n"
     "      読み取りエラーの発生した磁気カードを複数の磁気ストライプリーダで%n\r\n"
     "      読み取り確認してみて下さい.%n\r\n"
     "      読み取りヘッド汚れや磁気カードの問題ではなく, 連続発生しているならば%n\r\n"
     "      磁気ストライプリーダやPOSキーボード／メインボードを交換して下さい.\r\n"},
};

}  // namespace

std::span<const platform::eventlog::Message> MessageTable() { return kMessages; }

}  // namespace opos::tqmsrso
