#include "so/TqUPrDwSO/messages.h"

namespace opos::tquprdwso {

namespace {

// What to look at first, the likely causes and the remedy, shared by the Japanese texts of the
// offline and the time-out messages.
#define TQUPRDW_USB_CHECK_LINES                                                                         \
  "初期調査対象:ハードウェア(USBポート接続)%n\r\n"                                     \
  "原因:カバーオープン・用紙切れなどのエラー状態の継続,%n\r\n"                 \
  "      %2やPOSプリンタが接続されていない,%n\r\n"                                        \
  "      システムのレジストリデータ書き換え,%n\r\n"                                    \
  "      瞬断／停電の発生, 外来ノイズの影響,%n\r\n"                                     \
  "      %2やPOSプリンタの接続ケーブルまたはコネクタ不良,%n\r\n"                   \
  "      %2やPOSプリンタの故障などが考えられます.%n\r\n"                               \
  "対処:単発発生ならば, 運用を続行しつつ様子を見て下さい.%n\r\n"               \
  "      連続発生しているならば, 上記想定原因に対するチェックを行い,%n\r\n" \
  "      問題箇所の修正や交換を行って下さい.\r\n"

const platform::eventlog::Message kMessages[] = {
    {MSG_INVALID_PARAMETER, "%2 connected to %1 found invalid parameter or nonsupport action or function.\r\n",
     "%1に接続された%2としては無効なパラメータまたは未サポートの動作や機能が指定されました.\r\n"},
    {MSG_ASSUMED_CONNECTED,
     "It is assumed that %2 is connected and continues processing though the %1 device can not open.\r\n",
     "%1がオープンできませんが, %2が接続されているものとして処理を続行します.\r\n"},
    {MSG_DEVICE_ARRIVED, "The %1 device for %2 has been inserted and is now available.\r\n",
     "%2を接続している%1が利用可能になりました.\r\n"},
    {MSG_DEVICE_REMOVED, "The %1 device for %2 has been removed.\r\n", "%2を接続している%1が削除されました.\r\n"},
    {MSG_POWER_OFF, "The failure occurred by power off on %2 connected to %1.\r\n",
     "電源断などにより%1に接続された%2で動作が失敗しました.%n\r\n"
     "初期調査対象:瞬断／停電の発生%n\r\n"
     "原因:瞬断／停電の発生, 外来ノイズの影響などが考えられます.%n\r\n"
     "対処:瞬断／停電が発生している場合,%n\r\n"
     "      %2に対しては対処不要です.%n\r\n"
     "      単発発生ならば, 運用を続行しつつ様子を見て下さい.%n\r\n"
     "      連続発生しているならば, 上記想定原因に対するチェックを行い,%n\r\n"
     "      問題箇所の修正や交換を行って下さい.\r\n"},
    {MSG_OFFLINE, "The offline error occurred on %2 connected to %1.\r\n",
     "%1に接続された%2でオフラインエラーが発生しました.%n\r\n" TQUPRDW_USB_CHECK_LINES},
    {MSG_EXECUTION_FAILED, "The failure in the execution of %3 occurred on %2 connected to %1.\r\n",
     "%1に接続された%2で%3の実行に失敗しました.\r\n"},
    {MSG_STATUS_TIMEOUT, "Timeout occurred in waiting status on %2 connected to %1.\r\n",
     "%1に接続された%2からの送信待ち応答待ちでタイムアウトが発生しました.%n\r\n" TQUPRDW_USB_CHECK_LINES},
    {MSG_COMMUNICATION_ERROR, "Communication error occurred on %2 connected to %1.\r\n",
     "%1に接続された%2から通信エラーが通知されました.%n\r\n"
     "初期調査対象:ハードウェア%n\r\n"
     "原因:%2やPOSプリンタの接続ケーブルまたはコネクタ不良,%n\r\n"
     "      %2やPOSプリンタの故障などが考えられます.%n\r\n"
     "対処:単発発生ならば, 運用を続行しつつ様子を見て下さい.%n\r\n"
     "      連続発生しているならば, 上記想定原因に対するチェックを行い,%n\r\n"
     "      問題箇所の修正や交換を行って下さい.\r\n"},
    {MSG_WRITE_ERROR, "Write error occurred on %2 connected to %1 port.\r\n",
     "%2が接続されているCOMポート%1へのデータ書き込みに失敗しました.%n\r\n"
     "初期調査対象:ソフトウェア\r\n"},
    {MSG_EXECUTION_EVENT, "The %4 in the execution of %3 occurred on %2 connected to %1.\r\n",
     "%1に接続された%2の%3の実行で%4が発生しました.\r\n"},
};

#undef TQUPRDW_USB_CHECK_LINES

}  // namespace

std::span<const platform::eventlog::Message> MessageTable() { return kMessages; }

}  // namespace opos::tquprdwso
