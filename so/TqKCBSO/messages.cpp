#include "so/TqKCBSO/messages.h"

namespace opos::tqkcbso {

namespace {

// The texts keep the board's own wording, doubled blanks included.
const platform::eventlog::Message kMessages[] = {
    {MSG_KCB_ERROR, "%3 error occurred on %2 connected to %1.\r\n",
     "%1 に接続された %2 で %3 エラーが発生しました。\r\n"},
    {MSG_KCB_NO_MESSAGE, "No message from the control device of %2 connected to %1.\r\n",
     "%1 に接続された %2 の制御装置から応答がありません。\r\n"
     "原因: 制御ボードの電源が入っていないか、ケーブルが外れています。\r\n"
     "対策: 制御ボードとケーブルの接続を確認してください。\r\n"},
    {MSG_KCB_FAILED, "%3 failed on %2 connected to %1.\r\n", "%1 に接続された %2 で %3 に失敗しました。\r\n"},
    {MSG_KCB_TIMEOUT, "Timeout occurred in waiting %3 on %2 connected to %1.\r\n",
     "%1 に接続された %2 で %3 の待機中にタイムアウトが発生しました。\r\n"},
    {MSG_KCB_FAN_ALARM, "FAN Alarm occurred on %2 connected to %1.\r\n",
     "%1 に接続された %2 でファンアラームが発生しました。\r\n"},
    {MSG_KCB_DUMP_SWITCH, "DUMP Switch pushed on %2 connected to %1.\r\n",
     "%1 に接続された %2 のダンプスイッチが押されました。\r\n"},
    {MSG_KCB_POWER_FAIL, "Power Fail occurred on %2 connected to %1.\r\n",
     "%1 に接続された %2 で停電が発生しました。\r\n"},
    {MSG_KCB_LOW_BATTERY, "Low Battery Alarm occurred on %2 connected to %1.\r\n",
     "%1 に接続された %2 でバッテリー低下アラームが発生しました。\r\n"},
    {MSG_KCB_LOW_CMOS_BATTERY, "Low CMOS Battery Alarm occurred on %2 connected  to %1.\r\n",
     "%1 に接続された %2 で CMOS バッテリー低下アラームが発生しました。\r\n"},
    {MSG_KCB_CHARGE_LOW, "Charge Low Alarm occurred on %2 connected to %1.\r\n",
     "%1 に接続された %2 で充電不足アラームが発生しました。\r\n"},
    {MSG_KCB_SHUTDOWN, "ShutDown occurred on %2 connected  to %1.\r\n",
     "%1 に接続された %2 でシャットダウンが発生しました。\r\n"},
    {MSG_KCB_SOFT_DUMP, "Application issued Soft-Dump to %2 connected to %1.\r\n",
     "アプリケーションが %1 に接続された %2 にソフトダンプを指示しました。\r\n"},
    {MSG_KCB_BOARD_ERROR, "Error occurred on %2 connected to %1.\r\n",
     "%1 に接続された %2 でエラーが発生しました。\r\n"},
    {MSG_KCB_CPU_FAN_ALARM, "CPU FAN Alarm occurred on %2 connected to %1.\r\n",
     "%1 に接続された %2 で CPU ファンアラームが発生しました。\r\n"},
    {MSG_KCB_POWER_FAN_ALARM, "Power FAN Alarm occurred on %2 connected to %1.\r\n",
     "%1 に接続された %2 で電源ファンアラームが発生しました。\r\n"},
    {MSG_KCB_CHASSIS_FAN_ALARM, "Chassis FAN Alarm occurred on %2 connected to %1.\r\n",
     "%1 に接続された %2 で筐体ファンアラームが発生しました。\r\n"},
};

}  // namespace

std::span<const platform::eventlog::Message> MessageTable() { return kMessages; }

}  // namespace opos::tqkcbso
