#include "so/TqCDrwSO/messages.h"

namespace opos::tqcdrwso {

namespace {

const platform::eventlog::Message kMessages[] = {
    {MSG_CD_NO_MESSAGE, "No message from the control device of %2 connected to %1.\r\n",
     "%1に接続された%2の制御装置から応答がありません.\r\n"},
    {MSG_CD_FAILED, "%3 failed on %2 connected to %1.\r\n", "%1に接続された%2で%3の実行に失敗しました.\r\n"},
    {MSG_CD_TIMEOUT, "Timeout occurred in waiting %3 on %2 connected to %1.\r\n",
     "%1に接続された%2で%3の処理でタイムアウトが発生しました.%n\r\n"},
};

}  // namespace

std::span<const platform::eventlog::Message> MessageTable() { return kMessages; }

}  // namespace opos::tqcdrwso
