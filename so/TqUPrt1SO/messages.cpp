#include "so/TqUPrt1SO/messages.h"

namespace opos::tquprt1so {

namespace {

namespace g2 = opos::gen2;

// English and Japanese, each line ending with CR LF.
const platform::eventlog::Message kMessages[] = {
    {0x4000000B, "Thermal Head or Platen is opened on %2 connected to %1.\r\n",
     "%1に接続された%2のプリンタカバーがオープンされています.\r\n状態通知です.\r\n対処:"
     "プリンタカバーを正しい位置にセットして下さい.\r\n"},
    {0x40000018, "Receipt paper is empty on %2 connected to %1.\r\n",
     "%1に接続された%2のレシート用紙がありません.\r\n状態通知です.\r\n対処:レシート用紙を補充して下さい.\r\n"},
    {0x40000019, "Receipt paper is almost empty on %2 connected to %1.\r\n",
     "%1に接続された%2のレシート用紙が残り少なくなっています.\r\n状態通知です.\r\n対処:"
     "レシート用紙補充の準備をして下さい.\r\n"},
    {0x4000006A, "%2 connected to %1 found invalid parameter or nonsupport action or function.\r\n",
     "%1に接続された%2としては無効なパラメータまたは未サポートの動作や機能が指定されました.\r\n"},
    {0x400000C9, "Printer Cover is opened on %2 connected to %1.\r\n",
     "%1に接続された%2のプリンタカバーがオープンされています.\r\n初期調査対象:ユーザ対処\r\n対処:"
     "プリンタカバーを正しい位置にセットして下さい.\r\n"},
    {0x400000CB, "Receipt paper is empty on %2 connected to %1.\r\n",
     "%1に接続された%2のレシート用紙がありません.\r\n初期調査対象:ユーザ対処\r\n対処:レシート用紙を補充して下さい."
     "\r\n"},
    {0x400000CE, "Bitmap file %3 for %2 connected to %1 is too big.\r\n",
     "%1に接続された%2用の%3のBitmapデータが大きすぎます.\r\n初期調査対象:ソフトウェア\r\n原因:"
     "Bitmapデータの縦横ドット数が大きすぎます. RecLetterQuarityプロパティ\r\n     がFALSE状態か, "
     "アプリケーションが間違ったファイルを指定しているか, \r\n     "
     "Bitmapデータの作成ミスが考えられます.\r\n対処:Bitmapファイル%3が正しいファイルかどうかを確認して下さい.\r\n"},
    {0x400000CF, "The format of Bitmap or user defined font file %3 for %2 connected to %1 is wrong.\r\n",
     "%1に接続された%2用の%3のBitmapデータファイルの形式が違います.\r\n初期調査対象:ソフトウェア\r\n原因:"
     "Bitmapデータファイルが間違った形式またはサポートしていない形式です. \r\n      "
     "アプリケーションが間違ったファイルを指定しているか,\r\n      "
     "Bitmapデータファイルの作成ミスが考えられます.\r\n対処:Bitmapデータファイル%"
     "3が正しいファイルかどうかを確認して下さい.\r\n"},
    {0x400003EA, "It is assumed that %2 is connected and continues processing though the %1 device can not open.\r\n",
     "%1がオープンできませんが, %2が接続されているものとして処理を続行します.\r\n"},
    {0x400003EB, "The %1 device for %2 has been inserted and is now available.\r\n",
     "%2を接続している%1が利用可能になりました.\r\n"},
    {0x400003EC, "The %1 device for %2 has been removed.\r\n", "%2を接続している%1が削除されました.\r\n"},
    {0x8000006D, "There is no %3 object and file for %2 connected to %1.\r\n",
     "%1に接続された%2用の%3のオブジェクトやファイルが存在していません.\r\n初期調査対象:ソフトウェア\r\n"},
    {0x80000132, "Automatic recovery error occurred on %2 connected to %1.\r\n",
     "%1に接続された%2から自動復帰エラーが通知されました.\r\n初期調査対象:運用方法またはハードウェア\r\n現象:"
     "印字ヘッド/紙送りモーター/用紙カットモーターの過熱, 低電圧検出,\r\n      "
     "印字中のカバーオープン(メモリスイッチ設定による)のいずれかです.\r\n原因:"
     "印刷内容やBitmapデータの白黒比率で黒の比率が高いか,\r\n      "
     "印字ヘッド/モーターの寿命や故障が考えられます.\r\n対処:しばらくのあいだ使用を停止し, "
     "印字ヘッドやモーターを冷まして下さい.\r\n      印刷内容やBitmapデータの白黒比率を確認し, "
     "黒の比率を下げるように対策して下さい.\r\n      さらにレシートの印刷行数などの寿命情報を確認し,\r\n      "
     "寿命を超えていたら印字ヘッド/モーターを交換して下さい.\r\n      寿命内であれば印字ヘッド/モーターの点検を行い, "
     "異常があれば交換して下さい.\r\n"},
    {0x8000013B, "The failure in the setting of RAS counter occurred on %2 connected to %1.\r\n",
     "%1に接続された%2でRAS情報再設定に失敗しました.\r\n初期調査対象:ハードウェア\r\n原因:%2の故障などが考えられます."
     "\r\n対処:単発発生ならば, 運用を続行しつつ様子を見て下さい.\r\n      連続発生しているならば, "
     "上記想定原因に対するチェックを行い,\r\n      問題箇所の修正や交換を行って下さい.\r\n"},
    {0x800003ED, "The device driver of the %2 connected to %1 is restarted.\r\nCause:%3\r\n",
     "%1に接続されている%2のデバイスドライバをリスタートします.\r\n原因:%3\r\n"},
    {0x800003EE, "The IO device of the %2 connected to %1 was separated.\r\n",
     "%1に接続されている%2のIOデバイスが切り離されました.\r\n"},
    {0xC000006B, "The failure occurred by power off on %2 connected to %1.\r\n",
     "電源断などにより%1に接続された%2で動作が失敗しました.\r\n初期調査対象:瞬断／停電の発生\r\n原因:瞬断／停電の発生, "
     "外来ノイズの影響などが考えられます.\r\n対処:瞬断／停電が発生している場合,\r\n      %2に対しては対処不要です.\r\n "
     "     単発発生ならば, 運用を続行しつつ様子を見て下さい.\r\n      連続発生しているならば, "
     "上記想定原因に対するチェックを行い,\r\n      問題箇所の修正や交換を行って下さい.\r\n"},
    {0xC000006C, "The offline error occurred on %2 connected to %1.\r\n",
     "%1に接続された%2でオフラインエラーが発生しました.\r\n初期調査対象:ハードウェア(USBポート接続)\r\n原因:"
     "カバーオープン・用紙切れなどのエラー状態の継続,\r\n      %2が接続されていない,\r\n      "
     "システムのレジストリデータ書き換え,\r\n      瞬断／停電の発生, 外来ノイズの影響,\r\n      "
     "%2接続ケーブルまたはコネクタ不良,\r\n      %2の故障などが考えられます.\r\n対処:単発発生ならば, "
     "運用を続行しつつ様子を見て下さい.\r\n      連続発生しているならば, 上記想定原因に対するチェックを行い,\r\n      "
     "問題箇所の修正や交換を行って下さい.\r\n"},
    {0xC000006F, "The failure in the execution of %3 occurred on %2 connected to %1.\r\n",
     "%1に接続された%2で%3の実行に失敗しました.\r\n"},
    {0xC0000070, "Timeout occurred in waiting status on %2 connected to %1.\r\n",
     "%1に接続された%2からの送信待ち応答待ちでタイムアウトが発生しました.\r\n初期調査対象:ハードウェア(USBポート接続)"
     "\r\n原因:カバーオープン・用紙切れなどのエラー状態の継続,\r\n      %2が接続されていない,\r\n      "
     "システムのレジストリデータ書き換え,\r\n      瞬断／停電の発生, 外来ノイズの影響,\r\n      "
     "%2接続ケーブルまたはコネクタ不良,\r\n      %2の故障などが考えられます.\r\n対処:単発発生ならば, "
     "運用を続行しつつ様子を見て下さい.\r\n      連続発生しているならば, 上記想定原因に対するチェックを行い,\r\n      "
     "問題箇所の修正や交換を行って下さい.\r\n"},
    {0xC000012C, "Communication error occurred on %2 connected to %1.\r\n",
     "%1に接続された%2から通信エラーが通知されました.\r\n初期調査対象:ハードウェア\r\n原因:%"
     "2接続ケーブルまたはコネクタ不良,\r\n      %2の故障などが考えられます.\r\n対処:単発発生ならば, "
     "運用を続行しつつ様子を見て下さい.\r\n      連続発生しているならば, 上記想定原因に対するチェックを行い,\r\n      "
     "問題箇所の修正や交換を行って下さい.\r\n"},
    {0xC000012E, "Mechanical error occurred on %2 connected to %1.\r\n",
     "%1に接続された%2からメカニカルエラーが通知されました.\r\n初期調査対象:ユーザ対処またはハードウェア\r\n原因:"
     "用紙のジャムが発生しているか,\r\n      "
     "機械部品の寿命や故障が考えられます.\r\n対処:ジャムであれば原因を取り除いて下さい.\r\n      "
     "さらにレシートの印刷行数などの寿命情報を確認し,\r\n      寿命を超えていたら機械部品を交換して下さい.\r\n      "
     "寿命内であれば機械部品の点検を行い, 異常があれば交換して下さい.\r\n"},
    {0xC0000133, "Write error occurred on %2 connected to %1 port.\r\n",
     "%2が接続されているCOMポート%1へのデータ書き込みに失敗しました.\r\n初期調査対象:ソフトウェア\r\n"},
    {0xC000013C, "Fatal error occurred on %2 connected to %1 port.\r\n",
     "%1に接続された%2から復旧不可能エラーが通知されました.\r\n初期調査対象:ハードウェア\r\n現象:高電圧検出, "
     "メモリチェックエラー, "
     "サムチェックエラーのいずれかです.\r\n原因:%2の故障などが考えられます.\r\n対処:単発発生ならば, "
     "運用を続行しつつ様子を見て下さい.\r\n      連続発生しているならば, 上記想定原因に対するチェックを行い,\r\n      "
     "問題箇所の修正や交換を行って下さい.\r\n"},
    {0xC000013D, "Auto cutter error occurred on %2 connected to %1.\r\n",
     "%1に接続された%2からカッターエラーが通知されました.\r\n初期調査対象:ユーザ対処またはハードウェア\r\n原因:"
     "レシート用紙カッターのロックが発生しているか,\r\n      "
     "機械部品の寿命や故障が考えられます.\r\n対処:ロックであれば原因を取り除いて下さい.\r\n      "
     "さらにレシートのカット回数などの寿命情報を確認し,\r\n      寿命を超えていたら機械部品を交換して下さい.\r\n      "
     "寿命内であれば機械部品の点検を行い, 異常があれば交換して下さい.\r\n"},
    {0xC00003E9, "The %4 in the execution of %3 occurred on %2 connected to %1.\r\n",
     "%1に接続された%2の%3の実行で%4が発生しました.\r\n"},
};

constexpr int32_t kBoth = g2::kStatResettable | g2::kStatUpdatable;

const g2::StatDefinition kEquipment[] = {
    {"UnifiedPOSVersion", g2::kStatString, g2::kStatByService, 0, "1.9", ""},
    {"DeviceCategory", g2::kStatString, g2::kStatByService, 0, "POSPrinter", ""},
    {"ManufacturerName", g2::kStatString, g2::kStatByService, 0, "Talmaro", ""},
    {"ModelName", g2::kStatString, g2::kStatByService, kBoth, "", ""},
    {"SerialNumber", g2::kStatString, g2::kStatByDevice, 0, "", ""},
    {"ManufactureDate", g2::kStatString, g2::kStatByService, kBoth, "", ""},
    {"MechanicalRevision", g2::kStatString, g2::kStatByService, kBoth, "", ""},
    {"FirmwareRevision", g2::kStatString, g2::kStatByDevice, 0, "", ""},
    {"Interface", g2::kStatString, g2::kStatByService, 0, "USB", ""},
    {"InstallationDate", g2::kStatString, g2::kStatByService, kBoth, "", ""},
};

const g2::StatDefinition kStatistics[] = {
    {"HoursPoweredCount", g2::kStatCounter, g2::kStatByDevice, 0, "0", ""},
    {"CommunicationErrorCount", g2::kStatCounter, g2::kStatByService, kBoth, "0", ""},
    {"BarcodePrintedCount", g2::kStatCounter, g2::kStatByService, kBoth, "0", ""},
    {"FormInsertionCount", g2::kStatCounter, g2::kStatNotSupported, 0, "", ""},
    {"HomeErrorCount", g2::kStatCounter, g2::kStatNotSupported, 0, "", ""},
    {"JournalCharacterPrintedCount", g2::kStatCounter, g2::kStatNotSupported, 0, "", ""},
    {"JournalLinePrintedCount", g2::kStatCounter, g2::kStatNotSupported, 0, "", ""},
    {"MaximumTempReachedCount", g2::kStatCounter, g2::kStatByService, kBoth, "0", ""},
    {"NVRAMWriteCount", g2::kStatCounter, g2::kStatByService, kBoth, "0", ""},
    {"PaperCutCount", g2::kStatCounter, g2::kStatByDevice, 0, "0", ""},
    {"FailedPaperCutCount", g2::kStatCounter, g2::kStatNotSupported, 0, "", ""},
    {"PrinterFaultCount", g2::kStatCounter, g2::kStatByService, kBoth, "0", ""},
    {"PrintSideChangeCount", g2::kStatCounter, g2::kStatNotSupported, 0, "", ""},
    {"FailedPrintSideChangeCount", g2::kStatCounter, g2::kStatNotSupported, 0, "", ""},
    {"ReceiptCharacterPrintedCount", g2::kStatCounter, g2::kStatNotSupported, 0, "", ""},
    {"ReceiptCoverOpenCount", g2::kStatCounter, g2::kStatByService, kBoth, "0", ""},
    {"ReceiptLineFeedCount", g2::kStatCounter, g2::kStatByDevice, 0, "0", ""},
    {"ReceiptLinePrintedCount", g2::kStatCounter, g2::kStatByDevice, 0, "0", ""},
    {"SlipCharacterPrintedCount", g2::kStatCounter, g2::kStatNotSupported, 0, "", ""},
    {"SlipCoverOpenCount", g2::kStatCounter, g2::kStatNotSupported, 0, "", ""},
    {"SlipLineFeedCount", g2::kStatCounter, g2::kStatNotSupported, 0, "", ""},
    {"SlipLinePrintedCount", g2::kStatCounter, g2::kStatNotSupported, 0, "", ""},
    {"StampFiredCount", g2::kStatCounter, g2::kStatByService, kBoth, "0", ""},
};

const g2::StatDefinition kManufacturer[] = {
    {"M_HoursPoweredResettable", g2::kStatCounter, g2::kStatByDevice, g2::kStatResettable, "0", ""},
    {"M_PaperCutResettable", g2::kStatCounter, g2::kStatByDevice, g2::kStatResettable, "0", ""},
    {"M_ReceiptLineFeedResettable", g2::kStatCounter, g2::kStatByDevice, g2::kStatResettable, "0", ""},
    {"M_ReceiptLinePrintedResettable", g2::kStatCounter, g2::kStatByDevice, g2::kStatResettable, "0", ""},
    {"M_ManufacturerName", g2::kStatString, g2::kStatByDevice, 0, "", ""},
    {"M_Configuration", g2::kStatString, g2::kStatByDevice, 0, "", ""},
    {"M_FontConfiguration", g2::kStatString, g2::kStatByDevice, 0, "", ""},
};

}  // namespace

std::span<const platform::eventlog::Message> MessageTable() { return kMessages; }
std::span<const gen2::StatDefinition> EquipmentStatistics() { return kEquipment; }
std::span<const gen2::StatDefinition> UnifiedPosStatistics() { return kStatistics; }
std::span<const gen2::StatDefinition> ManufacturerStatistics() { return kManufacturer; }

}  // namespace opos::tquprt1so
