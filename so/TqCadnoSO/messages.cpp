#include "so/TqCadnoSO/messages.h"

namespace opos::tqcadnoso {

namespace {

// What to look at first, the likely causes and the remedy, after the Japanese texts of the two
// messages that a missing or failing connection raises.
#define TQCADNO_CHECK_LINES                                                                                                                   \
  "確認箇所: ハードウェアと COM ポートの接続を確認してください。\r\n"                                              \
  "考えられる原因: デバイスが接続されていないか、別のポートに接続されている。制御ボードまたは"    \
  "メインボードのヒューズが切れている。インストール時に別のデバイスが選択された。レジストリの"   \
  "データが変更されたか壊れている。瞬間的な停電または電気的なノイズ。ケーブルまたはコネクタの"   \
  "不良。デバイスの故障。\r\n"                                                                                                     \
  "対策: 一度だけ発生した場合はそのまま運用を続け、様子を見てください。繰り返し発生する場合は、" \
  "上記の原因を確認し、不良部品を修理または交換してください。\r\n"

const platform::eventlog::Message kMessages[] = {
    {MSG_NOT_CONNECTED, "%2 may not connected to %1.\r\n",
     "%1 に %2 が接続されていない可能性があります。\r\n" TQCADNO_CHECK_LINES},
    {MSG_EXECUTION_FAILURE, "The failure in the execution of %3 occurred on %2 connected to %1.\r\n",
     "%1 に接続された %2 で %3 の実行に失敗しました。\r\n"},
    {MSG_STATUS_TIMEOUT, "Timeout occurred in waiting status on %2 connected to %1.\r\n",
     "%1 に接続された %2 でステータス待ちのタイムアウトが発生しました。\r\n" TQCADNO_CHECK_LINES},
    {MSG_OVERWEIGHT, "Overweight Error occurred on %2 connected to %1.\r\n",
     "%1 に接続された %2 で重量オーバーエラーが発生しました。\r\n"},
};

#undef TQCADNO_CHECK_LINES

}  // namespace

std::span<const platform::eventlog::Message> MessageTable() { return kMessages; }

}  // namespace opos::tqcadnoso
