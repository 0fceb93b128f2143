#include "so/TqRKbdSO/messages.h"

namespace opos::tqrkbdso {

namespace {

const platform::eventlog::Message kMessages[] = {
    {MSG_NOT_CONNECTED, "%2 does not connected to %1.\r\n",
     "%1 に %2 が接続されていません。\r\n"
     "原因: キーボードの電源が入っていないか、ケーブルが外れています。\r\n"
     "対策: キーボードの電源とケーブルの接続を確認してください。\r\n"},
    {MSG_COM_EXCEPTION, "The %4 in the execution of %3 occurred on %2 connected to %1.\r\n",
     "%1 に接続された %2 で %3 の実行中に %4 が発生しました。\r\n"},
    {MSG_READ_ERROR, "Read Error occurred on %2 connected to %1.\r\n",
     "%1 に接続された %2 で読み取りエラーが発生しました。\r\n"},
    {MSG_INVALID_TRACKS, "The order specified reading invalid track only.\r\n",
     "読み取れないトラックだけが指定されました。\r\n"},
    {MSG_SETTING_LIMITED, "%3 of %2 connected to %1 is more than the display can take: %4 is used.\r\n",
     "%1 に接続された %2 の %3 は表示器が扱える範囲を超えています。%4 を使用します。\r\n"},
};

}  // namespace

std::span<const platform::eventlog::Message> MessageTable() { return kMessages; }

}  // namespace opos::tqrkbdso
