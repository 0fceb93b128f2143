#include "so/TqScanSO/messages.h"

namespace opos::tqscanso {

namespace {

const platform::eventlog::Message kMessages[] = {
    {MSG_NOT_CONNECTED, "%2 may not connected to %1.\r\n",
     "%1 に %2 が接続されていない可能性があります。\r\n"
     "原因: スキャナの電源が入っていないか、ケーブルが外れています。\r\n"
     "対策: スキャナの電源とケーブルの接続を確認してください。\r\n"},
    {MSG_MOTOR_ALARM, "Motor Alarm occurred on %2 connected to %1.\r\n",
     "%1 に接続された %2 でモーターアラームが発生しました。\r\n"
     "原因: スキャナのモーターが故障しています。\r\n"
     "対策: 保守担当者に連絡してください。\r\n"},
    {MSG_LASER_ALARM, "Laser Alarm occurred on %2 connected to %1.\r\n",
     "%1 に接続された %2 でレーザーアラームが発生しました。\r\n"
     "原因: スキャナのレーザーが故障しています。\r\n"
     "対策: 保守担当者に連絡してください。\r\n"},
    {MSG_ROM_ERROR, "ROM/EEPROM Error occurred on %2 connected to %1.\r\n",
     "%1 に接続された %2 で ROM/EEPROM エラーが発生しました。\r\n"
     "原因: スキャナのメモリが故障しています。\r\n"
     "対策: 保守担当者に連絡してください。\r\n"},
    {MSG_RAM_ERROR, "RAM Error occurred on %2 connected to %1.\r\n",
     "%1 に接続された %2 で RAM エラーが発生しました。\r\n"
     "原因: スキャナのメモリが故障しています。\r\n"
     "対策: 保守担当者に連絡してください。\r\n"},
    {MSG_ASIC_ERROR, "ASIC Error occurred on %2 connected to %1.\r\n",
     "%1 に接続された %2 で ASIC エラーが発生しました。\r\n"
     "原因: スキャナの制御回路が故障しています。\r\n"
     "対策: 保守担当者に連絡してください。\r\n"},
    {MSG_DUAL_SETTING_ERROR, "%2 sent Setting Error for dual bar-code to %1.\r\n",
     "%2 から %1 へデュアルバーコードの設定エラーが通知されました。\r\n"
     "原因: デュアルバーコードの設定内容が正しくありません。\r\n"
     "対策: 設定内容を確認してください。\r\n"},
    {MSG_DUAL_TIMEOUT, "Dual bar-code time out Error occurred on %2 connected to %1.\r\n",
     "%1 に接続された %2 でデュアルバーコード設定のタイムアウトが発生しました。\r\n"
     "原因: スキャナが応答していません。\r\n"
     "対策: スキャナの電源とケーブルの接続を確認してください。\r\n"},
};

}  // namespace

std::span<const platform::eventlog::Message> MessageTable() { return kMessages; }

}  // namespace opos::tqscanso
