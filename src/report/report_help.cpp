/*
 * Holds the Japanese help text of the command line and assembles the page for one command. The
 * general page is a single constant; sync, servers and expiry have pages written out in
 * CommandHelp, while the other commands are rows of a table whose flags pick shared option blocks.
 * Text shown by several commands mostly sits in one constant, so a change to it reaches each page
 * that uses it. The functions keep no state between calls and can be called in any order.
 */
#include "report/report_help.h"

#include <algorithm>

namespace kova::report {

namespace {

// A fixed text, not built from kCommands: a command added to the table or to CommandHelp must be
// listed here by hand.
constexpr const char* kUsage =
    "使い方: kova_report COMMAND [OPTIONS]\n"
    "\n"
    "ライセンス管理ツールのレポートを画面なしで作ります (cron やスクリプト用)。\n"
    "ツールの設定ファイル kova_tool.ini のデータベース (キャッシュとサーバー) を使います。\n"
    "\n"
    "COMMAND:\n"
    "  sync     サーバーからキャッシュへ同期し、使用セッションを作ります。\n"
    "  state    ライセンス使用状況: 製品ごとの使用数と、いま使用中のユーザー。\n"
    "  trend    使用数推移: 月・日・時ごとの最大値または平均値。\n"
    "  rate     稼働率: ユーザーごとの使用時間の割合。\n"
    "  total    使用時間累計: ユーザーと製品ごとの使用時間 (分)。\n"
    "  list     ユーザー別利用状況の一覧: 期間の使用セッション。\n"
    "  dist     ユーザー別利用状況の集計: 日または時ごとの使用時間 (分)。\n"
    "  servers  ライセンスサーバーの一覧: 名前、ポート@ホスト、タイムゾーン、メモ、廃止。\n"
    "  expiry   有効期限: サーバーとフィーチャーごとの発行数、有効期限、残り日数、無期限。\n"
    "\n"
    "各サーバーの時刻はそのサーバーのログのまま (サーバーの現地時刻) で、変換しません。\n"
    "どのタイムゾーンかは kova_report servers で確かめられます。\n"
    "\n"
    "kova_report COMMAND --help で COMMAND のオプションを表示します。\n"
    "終了コード: 0 成功、1 データベースやファイルのエラー、2 引数の誤り。\n";

// Options that several reports share, in the order the help lists them.
constexpr const char* kPeriod =
    "  --from 日時          期間の開始 (yyyy/mm/dd [hh:nn[:ss]])。既定: 今日の終わりの 7 日前\n"
    "  --to 日時            期間の終了。既定: 今日の終わり (明日 00:00)\n";
// Kept apart from kPeriod because state and expiry take a current time but no period.
constexpr const char* kNow = "  --now 日時           現在とする時刻。既定: 実行した時刻\n";
constexpr const char* kFilter =
    "  --band HH:MM-HH:MM   時間帯で絞り込みます (例 09:00-17:00)。既定: 一日中\n"
    "  --weekdays 曜日      曜日で絞り込みます。1 (月) ～ 7 (日) をコンマ区切りで (例 1,2,3,4,5)。\n"
    "                       既定: すべての曜日\n"
    "  --user パターン      ユーザーで絞り込みます (* と ? が使えます。大文字小文字は区別しません)。\n"
    "  --user-field N       --user で比べる項目: 0 ユーザー名 (既定)、1～5 ユーザー情報 1～5\n"
    "  --pc パターン        PC で絞り込みます (* と ?)。\n"
    "  --pc-field N         --pc で比べる項目: 0 PC 名 (既定)、1～5 PC 情報 1～5\n";
constexpr const char* kProducts =
    "  --products 製品,…    この製品だけを集計します。既定: 保有数が 1 以上のすべての製品\n";
// Speaks of sessions, so expiry, which filters features, spells out its own --server lines instead
// of using this block.
constexpr const char* kServer =
    "  --server 名前        "
    "このライセンスサーバーのセッションだけを集計します。繰り返して複数指定できます。\n"
    "                       既定: すべてのサーバー。知らない名前は誤り (知っている名前を表示します)\n";
constexpr const char* kCount =
    "  --count 単位         sessions (セッションを 1 と数える) または licences (ライセンス数で数える)。\n"
    "                       既定: 設定ファイルの [OPTIONS] CountLicences (既定 licences)\n";
// Differs from kOutputTable only in the --format line, so a change to --out or --headers has to be
// made in both.
constexpr const char* kOutputChart =
    "  --format 形式        csv (既定)、xlsx、png (グラフの画像)。xlsx と png には --out が必要です。\n"
    "  --out ファイル       書き出すファイル。既定: 標準出力 (csv のみ)\n"
    "  --headers 言語       en (既定: スクリプト向けの英語の列名) または ja (画面と同じ日本語の見出し)\n";
constexpr const char* kOutputTable =
    "  --format 形式        csv (既定) または xlsx。xlsx には --out が必要です。\n"
    "  --out ファイル       書き出すファイル。既定: 標準出力 (csv のみ)\n"
    "  --headers 言語       en (既定: スクリプト向けの英語の列名) または ja (画面と同じ日本語の見出し)\n";
constexpr const char* kHelp = "  --help, -h           この説明を表示します。\n";

// One row of the command table. The flags switch shared blocks on: period adds kPeriod, filter
// adds kFilter, and chart chooses kOutputChart over kOutputTable. Rows are filled by position, so
// two swapped flags still compile and print the wrong options.
struct Command {
    const char* name;
    const char* title;
    const char* own;  // the command's own options
    bool period;
    bool filter;
    bool chart;
    const char* example;
};

// Lookup is by name, so the order of the rows is free. Each own text ends with a line break
// because the next block is appended straight after it; title has none at its end because
// CommandHelp adds the blank line.
const Command kCommands[] = {
    {"state",
     "ライセンス使用状況: 製品ごとの使用数・借用数・保有数 (いまの保有数)、最後の列に最も早い有効期限までの\n"
     "残り日数 (無期限、不明は空)・予約数・待ち数と、いま使用中のユーザー。予約は使用数に入りません。",
     "  --rental             借用中のライセンスを含めます (既定)。\n"
     "  --no-rental          借用中のライセンスを含めません。\n"
     "  --by-server          製品とライセンスサーバーごとに 1 行 (サーバーごとの使用数・借用数)。\n",
     false, false, true, "kova_report state --now \"2027/01/04 09:00\" --no-rental --by-server"},
    {"trend", "使用数推移: 製品ごとの使用数を月・日・時ごとにまとめます。",
     "  --unit 単位          month (月)、day (日)、hour (時、既定)\n"
     "  --method 方法        max (最大値、既定) または avg (平均値)\n"
     "  --item N             集計項目: 0 使用数＋借用数 (既定)、1 使用数、2 借用数、3 拒否数\n"
     "  --span 秒            標本を取る間隔 (秒、2 未満は 2)。既定: 設定ファイルの [OPTIONS] TransitionSpan "
     "(既定 60)\n",
     true, true, true, "kova_report trend --from 2027/01/01 --to 2027/02/01 --unit day --method avg"},
    {"rate", "稼働率: 保有ライセンスの使用時間をユーザーごとの割合で示します。",
     "  --kind N             出力形式: 0 全体 (既定)、1 円グラフ、2 製品別\n"
     "  --rental             借用を含めます (既定)。\n"
     "  --no-rental          借用を含めません。\n"
     "  --blank              未使用の時間を「未使用」として含めます。既定: 含めない\n",
     true, true, true, "kova_report rate --from 2027/01/01 --kind 2 --blank --band 09:00-17:00"},
    {"total", "使用時間累計: ユーザーと製品ごとの使用時間 (分)。",
     "  --item N             集計項目: 0 使用数＋借用数 (既定)、1 使用数、2 借用数\n", true, true, true,
     "kova_report total --from 2027/01/01 --to 2027/01/08 --item 1 --format xlsx --out total.xlsx"},
    {"list",
     "ユーザー別利用状況の一覧: 期間の使用セッション (ユーザー＠PC、製品、状態、開始、終了、利用時間、\n"
     "ライセンス数、最後の列にライセンスサーバー)。",
     "  --items 項目,…       use (使用数)、rental (借用数)、deny (拒否数) をコンマ区切りで。既定: use\n",
     true, true, false, "kova_report list --from 2027/01/04 --items use,rental --user \"sato*\""},
    {"dist",
     "ユーザー別利用状況の集計: ユーザー＠PC と製品ごとの使用時間 (分) を日または時ごとに。\n"
     "複数のライセンスサーバーの行があるときは、最後の列にサーバー名 (server)。",
     "  --unit 単位          day (日) または hour (時、既定)\n"
     "  --items 項目,…       use (使用数)、rental (借用数)、deny (拒否数) をコンマ区切りで。既定: use\n",
     true, true, false, "kova_report dist --from 2027/01/01 --to 2027/02/01 --unit day --out dist.csv"},
};

}  // namespace

std::string ReportUsage() {
    return kUsage;
}

// Tries the three commands with pages of their own first, then the table. A table page has a fixed
// order: usage line, title, period, current time, own options, filter, products, server, count,
// output, help, example. For state, whose period and filter flags are false, the options start
// with --now and go on to --rental.
std::string CommandHelp(const std::string& command) {
    if (command == "sync") {
        // kHelp is wrapped in std::string because two char pointers cannot be added; with one
        // string operand the + chain works.
        return "使い方: kova_report sync [--clear]\n"
               "\n"
               "サーバーデータベースの新しい行をキャッシュへ写し、使用セッションを作ります\n"
               "(ツールの同期スレッドの 1 回分)。\n"
               "\n"
               "  --clear              先にキャッシュを空にします (ツールの「キャッシュクリア」)。\n"
               "                       既定: 空にしない\n" +
               std::string(kHelp) +
               "\n"
               "例:\n"
               "  kova_report sync\n";
    }
    if (command == "servers") {
        return "使い方: kova_report servers [OPTIONS]\n"
               "\n"
               "キャッシュが知っているライセンスサーバーの一覧 (name, ports, timezone, note, retired)。\n"
               "レポートの時刻は各サーバーのログの時刻のままです: timezone がそのタイムゾーンです。\n"
               "\n" +
               std::string(kOutputTable) + kHelp +
               "\n"
               "例:\n"
               "  kova_report servers --headers ja\n";
    }
    if (command == "expiry") {
        // kNow belongs on this page because days_left counts from that day: with --now 2027/01/04
        // and an expiry of 2027/01/10 it is 6.
        return "使い方: kova_report expiry [OPTIONS]\n"
               "\n"
               "有効期限: ライセンスサーバーの最後の状態取得が伝えた、サーバーとフィーチャーごとの 1 行\n"
               "(server, feature, product, issued, expiry, days_left, permanent)。expiry は yyyy/mm/dd で、\n"
               "期限のないものは空、days_left は --now の日から期限の日までの日数 (過ぎたものは負)、\n"
               "permanent は無期限のライセンスで 1、ほかは 0 です。\n"
               "\n" +
               std::string(kNow) +
               "  --server 名前        このライセンスサーバーのフィーチャーだけを書き出します。繰り返して\n"
               "                       複数指定できます。既定: すべてのサーバー。知らない名前は誤り\n" +
               kOutputTable + kHelp +
               "\n"
               "例:\n"
               "  kova_report expiry --server matlab-a --out expiry.csv\n";
    }
    const auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                                 [&command](const Command& c) { return command == c.name; });
    // The empty result is how a caller tells an unknown command from a known one, whose page has
    // text.
    if (it == std::end(kCommands)) {
        return {};
    }
    std::string text = "使い方: kova_report " + command + " [OPTIONS]\n\n" + it->title + "\n\n";
    if (it->period) {
        text += kPeriod;
    }
    text += kNow;
    text += it->own;
    if (it->filter) {
        text += kFilter;
    }
    text += kProducts;
    text += kServer;
    text += kCount;
    text += it->chart ? kOutputChart : kOutputTable;
    text += kHelp;
    text += "\n例:\n  ";
    text += it->example;
    text += "\n";
    return text;
}

// Compares whole words without regard to the option before them: --user -h asks for help too,
// while --help=x does not. An empty list gives false.
bool asksForHelp(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& a) { return a == "--help" || a == "-h"; });
}

}  // namespace kova::report
