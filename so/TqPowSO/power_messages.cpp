#include "so/TqPowSO/power_messages.h"

#include "platform/codepage/codepage.h"

namespace opos::tqpowso {

namespace {

// Each text ends with a line break, and a line break follows every %n.
const platform::eventlog::Message kMessages[] = {
    {MSG_POW_DUMP_SWITCH, "DUMP Switch pushed on %2 connected to %1.\r\n",
     "%1に接続された%2からDUMPスイッチ押下の通知がありました.%n\r\n状態通知です.\r\n"},
    {MSG_POW_SOFT_DUMP, "Application issued Soft-Dump to %2 connected to %1.\r\n",
     "%1に接続された%2にアプリケーションからダンプ採取の依頼がありました.%n\r\n状態通知です.\r\n"},
    {MSG_POW_POWER_FAIL, "Power Fail occurred on %2 connected to %1.\r\n",
     "%1に接続された%2から停電発生の通知がありました.%n\r\n状態通知です.\r\n"},
    {MSG_POW_SHUTDOWN, "ShutDown occurred on %2 connected  to %1.\r\n",
     "%1に接続された%2からシャットダウン要因発生の通知がありました.%n\r\n状態通知です.\r\n"},
    {MSG_POW_ERROR, "%3 error occurred on %2 connected to %1.\r\n", "%1に接続された%2で%3のエラーが発生しました.\r\n"},
    {MSG_POW_NO_MESSAGE, "No message from the control device of %2 connected to %1.\r\n",
     "%1に接続された%2の制御装置から応答がありません.%n\r\n"},
    {MSG_POW_FAILED, "%3 failed on %2 connected to %1.\r\n", "%1に接続された%2で%3の実行に失敗しました.\r\n"},
    {MSG_POW_TIMEOUT, "Timeout occurred in waiting %3 on %2 connected to %1.\r\n",
     "%1に接続された%2で%3の処理でタイムアウトが発生しました.%n\r\n"},
    {MSG_POW_LOW_BATTERY, "Low Battery Alarm occurred on %2 connected to %1.\r\n",
     "%1に接続された%2から瞬断用バッテリ電圧低下の通知がありました.%n\r\n"
     "初期調査対象:ハードウェア%n\r\n"
     "原因:メインバッテリの充電が不充分であるか,%n\r\n"
     "       メインバッテリケーブル抜け,%n\r\n"
     "       メインバッテリの不良または電源盤の故障が考えられます.%n\r\n"
     "対処:メインバッテリケーブルが接続されているか確認して下さい.%n\r\n"
     "      メインバッテリが寿命内の場合は充電を行って下さい.%n\r\n"
     "      充電しても駄目な場合はメインバッテリまたは電源盤を交換して下さい.%n\r\n"
     "      メインバッテリが寿命を超えている場合は交換して下さい.%n\r\n"
     "      交換しても駄目な場合はさらに電源盤を交換して下さい.\r\n"},
    {MSG_POW_CHARGE_LOW, "Charge Low Alarm occurred on %2 connected to %1.\r\n",
     "%1に接続された%2からバッテリ充電回路エラーの通知がありました.%n\r\n"
     "初期調査対象:ハードウェア%n\r\n"
     "原因:電源盤の故障が考えられます.%n\r\n"
     "対処:単発発生ならば,運用を続行しつつ様子を見て下さい.%n\r\n"
     "      連続発生しているならば電源盤を交換して下さい.\r\n"},
};

}  // namespace

std::span<const platform::eventlog::Message> MessageTable() { return kMessages; }

std::string Step(int language, const char* english, const char* japanese_utf8) {
  if (language != 0) return english;
  return platform::codepage::from_utf16(platform::codepage::utf8_to_utf16(japanese_utf8), 932).bytes;
}

int LanguageIndex() { return platform::codepage::ansi_code_page() == 932 ? 0 : 1; }

}  // namespace opos::tqpowso
