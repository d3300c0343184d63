#include "collector/log_correct.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>

#include "collector/command_line_unit.h"
#include "collector/usage_store.h"
#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/event_sink.h"
#include "core/text.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "db/transaction_guard.h"

namespace kova::collector {

namespace {

// Marks the records written here. A partial return gets the same text with "2" appended, see
// InsertInRecords.
constexpr const char* kProcID = "CorrectedByLmutil";
// CONTENT of a correction of ordinary licences. InsertInRecords and InsertOutRecords also compare
// against it and kActivated to choose between the rules for ordinary and borrowed licences.
constexpr const char* kReset = "CORRECT RESET";
// Both the first word of a borrowed licence's user line and the CONTENT of its records. The query
// in UseCorrect spells the same literal out, so the two must change together.
constexpr const char* kActivated = "ACTIVATED";
// The feature named like the bare product family comes with every product of the
// family and is never corrected.
constexpr std::string_view kNeverCorrected = "ZEPRA";

// The whole text must be one number that fits an int: "12" passes, while "", "12a", " 12" and an
// overflowing value give nullopt. A leading minus is accepted.
std::optional<int> wholeNumber(std::string_view text) {
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// For fields that must be numeric. The exception is not caught per line: it passes through
// ParseUsers and ParseCorrect and ends the correction before anything is written.
int number(std::string_view text, std::string_view line) {
    if (auto n = wholeNumber(text)) {
        return *n;
    }
    throw Error("数値ではありません: \"" + std::string(text) + "\" (" + std::string(line) + ")");
}

// The length test asks for at least one character between "(v" and ")", so "(v1)" passes and "(v)"
// does not.
bool isVersionWord(std::string_view word) {
    return word.size() > 3 && word.starts_with("(v") && word.ends_with(")");
}

// A word that can be a host name: ASCII letters, digits, "_", "." and "-" only.
bool isHostWord(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '.' || c == '-';
    });
}

// Whether `word` is the display of the host word before it: a terminal or X display
// ("/dev/pts/1", ":0"), the host itself (Windows prints the host as display), or the
// X display "host:0.0". Vendors that print one more word after the display (a
// licence handle, a release) would otherwise shift user and host by one.
bool isDisplayOf(std::string_view word, std::string_view host) {
    if (word.empty() || host.empty()) {
        return false;
    }
    // The size test comes first so that the index stays inside `word`. For host "pc01" the word
    // "pc01:0.0" matches and "pc011" does not.
    return word.starts_with('/') || word.starts_with(':') || iequalsAscii(word, host) ||
           (word.size() > host.size() && word.starts_with(host) && word[host.size()] == ':');
}

// Joins the half-open range [from, to); an empty range gives an empty text, and `to` must not
// exceed the number of words.
std::string joinWords(const std::vector<std::string>& words, size_t from, size_t to, char sep) {
    std::string text;
    for (size_t i = from; i < to; ++i) {
        if (i > from) {
            text += sep;
        }
        text += words[i];
    }
    return text;
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, or the loop would match forever.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

// Takes LF and CRLF output alike and drops the one empty entry that a final line break leaves.
// Empty lines inside the text stay, and ParseCorrect skips them.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines = split(text, '\n');
    for (auto& line : lines) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
    }
    if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A linear search that ignores ASCII case, so it does not depend on the list being sorted.
CountList::iterator findKey(CountList& list, std::string_view key) {
    return std::find_if(list.begin(), list.end(), [&](const auto& e) { return iequalsAscii(e.first, key); });
}

// The read-only counterpart of findKey. Null means that the records have no entry at all, which is
// different from an entry whose counts are zero.
const NetUse* useOf(const CountList& list, std::string_view key) {
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const auto& e) { return iequalsAscii(e.first, key); });
    return it == list.end() ? nullptr : &it->second;
}

// "8 licenses" or "1 license" (a piece of a user line, trimmed): the count; 0 otherwise.
int licencesPiece(std::string_view piece) {
    // A lingering use prints its linger after the licences, in the same piece.
    if (const size_t linger = piece.find("(linger"); linger != std::string_view::npos) {
        piece = piece.substr(0, linger);
    }
    const std::vector<std::string> w = split(trim(piece), ' ');
    if (w.size() != 2 || (w[1] != "licenses" && w[1] != "license") || w[0].empty() || w[0].size() > 5 ||
        !std::all_of(w[0].begin(), w[0].end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    return std::min(std::stoi(w[0]), 32767);
}

// Writes `records` records whose licences add up to `licences` (one at least each):
// the remainder goes to the first.
std::vector<int> splitLicences(int records, int licences) {
    std::vector<int> out;
    if (records <= 0) {
        return out;
    }
    // Raising the total to the number of records keeps a record from getting zero licences: 2
    // records for 0 licences give 1 and 1. Callers that need the exact sum must not ask for more
    // records than licences.
    licences = std::max(licences, records);
    out.assign(static_cast<size_t>(records), licences / records);
    // Example: 3 records for 8 licences start as 2, 2, 2, and the remainder of 2 makes them 4, 2,
    // 2.
    out[0] += licences % records;
    return out;
}

// Undoes the "host=feature" key, cutting at the first "=". A key without one is returned whole as
// the host, with an empty feature.
std::pair<std::string, std::string> splitKey(const std::string& key) {
    const size_t eq = key.find('=');
    return {key.substr(0, eq), eq == std::string::npos ? std::string() : key.substr(eq + 1)};
}

}  // namespace

// Orders by upper-cased ASCII, so keys that differ only in case are equivalent, as they are for
// findKey and useOf. The casts make bytes above 127 sort after ASCII whether or not char is
// signed.
bool KeyLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(toUpperAscii(x)) < static_cast<unsigned char>(toUpperAscii(y));
    });
}

// Returns nullopt for a line that is not a user line and throws when a user line has an unreadable
// start. Example: "user1 pc01 /dev/pts/1 (v1.0) (srv/27000 101), start Mon 3/4 9:05, 2 licenses"
// has its version at word 3 and a display at word 2, so the host is word 1, "pc01", the user is
// "user1", and month 3, day 4, 9:05 and 2 licences follow.
std::optional<UserLine> ParseUserLine(std::string_view line) {
    const std::vector<std::string> pieces = split(line, ',');
    // The piece with the start; a display string may hold a comma of its own.
    size_t p = 1;
    while (p < pieces.size() && !trimLeft(pieces[p]).starts_with("start")) {
        ++p;
    }
    if (p >= pieces.size()) {
        return std::nullopt;
    }
    const std::vector<std::string> s = split(trim(pieces[p]), ' ');
    // The start piece needs four words: "start", the weekday, month/day and hour:minute. The
    // weekday is not looked at.
    if (s.size() < 4) {
        return std::nullopt;
    }
    // Pieces before the start are put back together with their commas, which restores a display
    // string that was cut apart.
    const std::vector<std::string> w = split(trim(joinWords(pieces, 0, p, ',')), ' ');
    UserLine u;
    size_t first = 0;
    // The leading mark is not part of the user name. `first` moves past it, and the positions
    // below are counted from there.
    if (!w.empty() && w[0] == kActivated) {
        u.borrowed = true;
        first = 1;
    }
    size_t version = w.size();
    // Searched from the right, so that a display string that looks like a version does not win
    // over the real one. The version counts only when the next word opens the server's
    // parenthesis; w.size() stands for "not found".
    for (size_t i = w.size() - 1; i > first; --i) {
        if (isVersionWord(w[i - 1]) && w[i].starts_with("(")) {
            version = i - 1;
            break;
        }
    }
    // At least two words, user and host, must stand before the version.
    if (version == w.size() || version < first + 2) {
        return std::nullopt;
    }
    // The host is the word before the display; without a display, the last word but one
    // before the version (the first word with only three), moved left past words that
    // are no host name (a display string of garbage) but never onto the first word.
    size_t host = version;
    // Starting at first + 2 leaves at least one word for the user. The first display found ends
    // the search: in "user one pc01 :0 (v1.0)" the word ":0" makes "pc01" the host and "user one"
    // the user.
    for (size_t d = first + 2; d < version && host == version; ++d) {
        if (isDisplayOf(w[d], w[d - 1])) {
            host = d - 1;
        }
    }
    if (host == version) {
        host = version - first <= 3 ? first + 1 : version - 2;
        // h is compared before it is decremented, so the body sees host - 1 down to first + 1. If
        // none of these words can be a host name, the first choice stands.
        for (size_t h = host; !isHostWord(w[host]) && h-- > first + 1;) {
            if (isHostWord(w[h])) {
                host = h;
            }
        }
    }
    u.user = trim(joinWords(w, first, host, ' '));
    u.host = w[host];
    const std::vector<std::string> date = split(s[2], '/');
    const std::vector<std::string> time = split(s[3], ':');
    // Skipping such a line would make a live use look finished, and its licences would be returned
    // in the records. Throwing stops the correction instead.
    if (date.size() != 2 || time.size() != 2) {
        throw Error("開始日時を読めません: " + std::string(line));
    }
    u.month = number(date[0], line);
    u.day = number(date[1], line);
    u.hour = number(time[0], line);
    u.minute = number(time[1], line);
    // The licence count may stand in any piece after the start. Without one, u.licences keeps its
    // initial value.
    for (size_t i = p + 1; i < pieces.size(); ++i) {
        if (const int n = licencesPiece(pieces[i]); n > 0) {
            u.licences = n;
        }
    }
    return u;
}

std::string ExpandDateTimeTokens(const std::string& text, TDateTime now) {
    const std::string date = now.format("yymmdd");
    const std::string time = now.format("hhnn");
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 6, "%DATE%") == 0) {
            out += date;
            i += 6;
        } else if (text.compare(i, 6, "%TIME%") == 0) {
            out += time;
            i += 6;
        } else {
            out += text[i++];
        }
    }
    return out;
}

LogCorrection::LogCorrection(std::function<CorrectionSettings()> settings, CorrectionShared shared,
                             TUsageStore& store, db::TDBModule& dm, EventSink& events, const Clock& clock)
    : settingsOf_(std::move(settings)),
      shared_(shared),
      store_(store),
      dm_(dm),
      events_(events),
      clock_(clock) {}

void LogCorrection::debug(const std::string& text) {
    if (settings_.debug) {
        shared_.debugList.push_back(text);
    }
}

std::string LogCorrection::nowText() const {
    return clock_.now().format("yyyy/mm/dd hh:nn:ss");
}

bool LogCorrection::LogCorrect() {
    settings_ = settingsOf_();
    const CorrectionSettings run = settings_;
    events_.info("補正処理開始");
    std::error_code ec;
    if (run.lmutil.empty() || !std::filesystem::exists(run.lmutil, ec)) {
        events_.error("LMUTIL.EXEが見つかりません。(" + run.lmutil + ")");
        return false;
    }
    shared_.debugList.clear();
    std::string command = replaceAll(run.command, "%LMUTIL%", run.lmutil);
    command = replaceAll(command, "%PORT%", run.port);
    command = replaceAll(command, "%SERVER%", run.server);

    bool committed = false;
    try {
        TCommandLineUnit runner;
        runner.Timeout = run.timeout;
        std::vector<std::string> lines = splitLines(runner.GrabStdOutText(command));
        if (runner.TimedOut()) {
            // What a hung utility printed so far is no state to correct against.
            throw Error("LMUTIL.EXEが" + std::to_string((run.timeout.count() + 999) / 1000) +
                        "秒以内に終了しないため終了させました (" + command + ")");
        }
        bool parsed = false;
        try {
            parsed = ParseCorrect(lines);
        } catch (const std::exception& e) {
            events_.error("ParseCorrect():" + oneLine(e.what()));
            throw;
        }
        if (parsed) {
            UseCorrect();
            ApplyCorrect();
            committed = true;
        } else {
            events_.error("LMUTIL.EXEの出力解析に失敗しました");
            debug("LMUTIL.EXEの出力解析に失敗しました");
        }
        if (run.debug) {
            lines.insert(lines.begin(), command);
            saveLines(run.lmutilOutFile, lines, "LMUTILステータス出力: ");
            shared_.debugList.push_back("補正処理終了: " + nowText());
            saveLines(run.correctLogFile, shared_.debugList, "デバッグログ出力: ");
        }
    } catch (const std::exception& e) {
        events_.error("LogCorrect():" + oneLine(e.what()));
    }
    events_.info("補正処理終了");
    return committed;
}

bool LogCorrection::CorrectFrom(const std::string& output, TDateTime polled) {
    settings_ = settingsOf_();
    pollTime_ = polled;
    bool committed = false;
    try {
        if (ParseCorrect(splitLines(output))) {
            UseCorrect();
            ApplyCorrect();
            committed = true;
        }
    } catch (const std::exception& e) {
        events_.error("LogCorrect(): " + settings_.serverName + ": " + oneLine(e.what()));
    }
    pollTime_.reset();
    return committed;
}

void LogCorrection::saveLines(const std::string& nameTemplate, const std::vector<std::string>& lines,
                              const char* message) {
    const std::string name = ExpandDateTimeTokens(nameTemplate, clock_.now());
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    // The report names users and hosts; it is the service user's alone.
    try {
        writeFileAtomically(name, text, FileAccess::OwnerOnly);
    } catch (const std::exception&) {
        throw Error("ファイルに書き込めません: " + name);
    }
    events_.info(message + name);
}

bool LogCorrection::ParseCorrect(const std::vector<std::string>& lines) {
    settings_ = settingsOf_();
    liveInUse_.clear();
    liveBorrowed_.clear();
    serverName_.clear();
    headerYear_ = 0;
    headerMonth_ = 0;
    debug("lmutil.exe出力解析処理 " + nowText());
    events_.info("補正処理-lmutil出力解析処理");

    for (const auto& line : lines) {
        if (!contains(line, "Flexible License Manager")) {
            continue;
        }
        const std::vector<std::string> pieces = split(trim(line), ' ');
        if (pieces.size() != 8) {
            continue;
        }
        correctTime_ =
            TDateTime::fromMilliseconds((pollTime_ ? *pollTime_ : clock_.now()).milliseconds() / 1000 * 1000);
        debug(line);
        const std::vector<std::string> date = split(pieces[6], '/');
        const std::vector<std::string> time = split(pieces[7], ':');
        if (date.size() == 3 && time.size() == 2) {
            const auto year = wholeNumber(date[2]);
            const auto month = wholeNumber(date[0]);
            if (year && month && wholeNumber(date[1]) && wholeNumber(time[0]) && wholeNumber(time[1])) {
                headerYear_ = *year;
                headerMonth_ = *month;
            }
        }
        break;
    }
    if (headerYear_ == 0) {
        return false;
    }
    for (const auto& line : lines) {
        if (contains(line, "License server status:")) {
            const std::vector<std::string> pieces = split(line, '@');
            if (pieces.size() == 2) {
                serverName_ = trim(pieces[1]);
                break;
            }
        }
    }

    bool found = false;
    for (const auto& [upper, entry] : shared_.productEntries) {
        // The whole name with its colon: "Users of F" alone also begins the block of
        // every longer feature whose name starts with F.
        const std::string users = "Users of " + entry.code + ":";
        debug(users);
        const auto it = std::find_if(lines.begin(), lines.end(),
                                     [&](const std::string& l) { return contains(l, users); });
        if (it == lines.end()) {
            continue;
        }
        found = true;
        if (iequalsAscii(entry.code, kNeverCorrected)) {
            continue;
        }
        // The feature line is the first non-empty line of the block; utilities print one
        // or two empty lines before it. A block without users has none.
        size_t i = static_cast<size_t>(it - lines.begin()) + 1;
        while (i < lines.size() && trim(lines[i]).empty()) {
            ++i;
        }
        if (i < lines.size() && contains(lines[i], entry.code) && !contains(lines[i], "Users of ")) {
            ParseUsers(lines, i + 1, entry.display, entry.code);
        }
    }
    return found;
}

void LogCorrection::ParseUsers(const std::vector<std::string>& lines, size_t start,
                               const std::string& display, const std::string& feature) {
    for (size_t i = start; i < lines.size(); ++i) {
        if (contains(lines[i], "Users of ")) {
            break;
        }
        const std::string line = trim(lines[i]);
        if (line.empty()) {
            continue;
        }
        const auto user = ParseUserLine(line);
        if (!user) {
            continue;
        }
        // A use that started in a later month than the status date started last year.
        const int year = headerMonth_ < user->month ? headerYear_ - 1 : headerYear_;
        TDateTime start = TDateTime::fromParts(year, user->month, user->day, user->hour, user->minute);
        // Collected from the polls, a start is never in the future either: one later in
        // the status date's month than a day ahead of the poll is last year's; one a
        // moment ahead is the clocks' difference.
        if (pollTime_ && start > correctTime_.addSeconds(86400)) {
            start = TDateTime::fromParts(year - 1, user->month, user->day, user->hour, user->minute);
        }
        if (pollTime_ && start > correctTime_) {
            start = correctTime_;
        }
        TLogInfo info;
        SetLogInfoDateTime(info, start);
        info.serverID = serverName_;
        info.procID = kProcID;
        info.product = display;
        info.productCode = feature;
        info.status = "USE";
        info.count = 1;
        info.licences = user->licences;
        info.userID = user->user;
        info.pcID = user->host;
        info.userPC = info.userID + "@" + info.pcID;
        if (user->borrowed) {
            info.content = kActivated;
        }
        LiveMap& target = user->borrowed ? liveBorrowed_ : liveInUse_;
        const std::string key = info.pcID + "=" + feature;
        const auto it = target.find(key);
        if (it != target.end()) {
            ++it->second.count;
            it->second.licences += user->licences;
        } else {
            target.emplace(key, std::move(info));
        }
        debug(line);
    }
}

void LogCorrection::UseCorrect() {
    dbInUse_.clear();
    dbBorrowed_.clear();
    lastStart_ = TDateTime();
    try {
        // A read of its own: the counts are those committed when the run looks.
        db::TransactionGuard read(dm_.dbLocal, {db::Access::Read});
        auto& tr = read.transaction();
        // Only the rows of the server whose status output this is, since its own start.
        const bool servers = HasColumn(dm_.dbLocal, tr, "LOG_LOG", "SERVERKEY");
        const std::string ofServer = servers ? " and SERVERKEY = :SERVERKEY" : "";
        {
            db::Statement q(dm_.dbLocal, tr,
                            std::string("select first 1 PIDTIME from LOG_LOG") +
                                (servers ? " where SERVERKEY = :SERVERKEY" : "") + " order by PIDTIME desc");
            if (servers) {
                q.set("SERVERKEY", store_.Server());
            }
            q.execute();
            if (!q.eof()) {
                lastStart_ = q.field(0).asDateTime();
            }
        }
        // Without a stored start every usage record counts; counting none would write
        // the same checkouts again at every run.
        debug("DB解析処理 " + nowText());
        debug("LogTime = " + lastStart_.format("yyyy/mm/dd hh:nn:ss"));
        events_.info("補正処理-DB解析処理");
        // A database before schema 1.12 has no counts: each record is one licence.
        const std::string licences =
            HasColumn(dm_.dbLocal, tr, "LM_LOG", "LICENCES") ? "sum(COUNTER * LICENCES)" : "sum(COUNTER)";
        db::Statement q(dm_.dbLocal, tr,
                        "select PRODUCTCODE, PCID, iif(CONTENT = 'ACTIVATED', 1, 0) as BORROWED, "
                        "sum(COUNTER) as NET, " +
                            licences +
                            " as LIC from LM_LOG "
                            "where STATUS in ('IN', 'OUT') and LOGTIME > :PIDTIME" +
                            ofServer + " group by 1, 2, 3 order by 1, 2");
        q.set("PIDTIME", lastStart_);
        if (servers) {
            q.set("SERVERKEY", store_.Server());
        }
        for (q.execute(); !q.eof(); q.next()) {
            const std::string code = q.field("PRODUCTCODE").asString();
            const auto net = static_cast<int>(q.field("NET").asInt64());
            const auto lic = static_cast<int>(q.field("LIC").asInt64());
            if (iequalsAscii(code, kNeverCorrected) || (net <= 0 && lic <= 0)) {
                continue;
            }
            const std::string key = q.field("PCID").asString() + "=" + code;
            CountList& target = q.field("BORROWED").asInt() != 0 ? dbBorrowed_ : dbInUse_;
            const auto it = findKey(target, key);
            if (it != target.end()) {
                it->second.checkouts += net;
                it->second.licences += lic;
            } else {
                target.emplace_back(key, NetUse{net, lic});
            }
            debug(key);
        }
        std::sort(dbInUse_.begin(), dbInUse_.end(),
                  [](const auto& a, const auto& b) { return KeyLess()(a.first, b.first); });
        read.commit();
    } catch (const std::exception& e) {
        // The guard has ended the read.
        events_.error("UseCorrect():" + oneLine(e.what()));
        throw;
    }
}

void LogCorrection::ApplyCorrect() {
    events_.info("補正処理-補正結果出力");
    debug("補正処理-補正結果出力 " + nowText());
    if (settings_.debug) {
        debug("DBで解析した使用中ユーザー情報");
        for (const auto& [key, n] : dbInUse_) {
            debug(key + ": " + std::to_string(n.checkouts) + " (" + std::to_string(n.licences) + ")");
        }
        debug("DBで解析した借用中ユーザー情報");
        for (const auto& [key, n] : dbBorrowed_) {
            debug(key + ": " + std::to_string(n.checkouts) + " (" + std::to_string(n.licences) + ")");
        }
        debug("lmutil.exeから取得した使用中ユーザー情報");
        for (const auto& [key, info] : liveInUse_) {
            debug(LogInfoToText(&info));
        }
        debug("lmutil.exeから取得した借用中ユーザー情報");
        for (const auto& [key, info] : liveBorrowed_) {
            debug(LogInfoToText(&info));
        }
    }
    written_.clear();
    try {
        store_.BeginPass();
        store_.KeepKeys(true);
        debug("補正レコード\"IN\"の挿入");
        InsertInRecords(dbInUse_, liveInUse_, kReset);
        debug("補正レコード\"IN\"の挿入(返却)");
        InsertInRecords(dbBorrowed_, liveBorrowed_, kActivated);
        debug("補正レコード\"OUT\"の挿入");
        InsertOutRecords(liveInUse_, dbInUse_, kReset);
        debug("補正レコード\"OUT\"の挿入(貸出)");
        InsertOutRecords(liveBorrowed_, dbBorrowed_, kActivated);
        store_.Flush();
        store_.KeepKeys(false);
        if (store_.Refused() > 0) {
            throw Error("補正レコードを書き込めませんでした");
        }
        const auto& keys = store_.KeptKeys();
        for (size_t i = 0; i < written_.size() && i < keys.size(); ++i) {
            written_[i].logkey = keys[i];
        }
        store_.EndPass();
    } catch (const std::exception& e) {
        store_.KeepKeys(false);
        try {
            store_.AbortPass();
        } catch (const std::exception&) {
        }
        written_.clear();
        events_.error("ApplyCorrect():" + oneLine(e.what()));
        debug(e.what());
        throw;
    }
    shared_.correctLogList.insert(shared_.correctLogList.end(), written_.begin(), written_.end());
    written_.clear();
}

void LogCorrection::write(const TLogInfo& info) {
    // The key is known once the record is sent, before the run commits.
    store_.WriteUsageRecord(info, 0);
    written_.push_back({info, 0});
    debug(LogInfoToText(&info));
}

void LogCorrection::InsertInRecords(CountList& database, const LiveMap& live, const std::string& content) {
    for (auto& [key, n] : database) {
        const auto it = live.find(key);
        if (n.checkouts <= 0) {
            // No checkout open by the records (a checkin of a checkout from before the
            // licence manager's start may make up for a later one): nothing to return.
            continue;
        }
        if (it == live.end()) {
            const auto [pcID, feature] = splitKey(key);
            TLogInfo info;
            info.userID = GetUserID(pcID, feature);
            info.pcID = pcID;
            info.userPC = info.userID + "@" + pcID;
            info.productCode = feature;
            info.product = shared_.productList.lookup(feature);
            info.serverID = serverName_;
            info.procID = kProcID;
            info.status = "IN";
            info.count = 1;
            info.content = content;
            SetLogInfoDateTime(info, correctTime_);
            // A borrowed licence comes back once, however often the log lent it; each
            // ordinary checkout once, together returning every licence held.
            const int times = content == kReset ? n.checkouts : 1;
            for (const int licences : splitLicences(times, n.licences)) {
                info.licences = licences;
                write(info);
            }
            n = NetUse{};
        } else if (content == kActivated) {
            n = NetUse{};
        } else if (n.licences > it->second.licences) {
            // More licences in the records than the server lists: return the surplus,
            // with one checkin per surplus checkout (one at least).
            TLogInfo info = it->second;
            info.serverID = serverName_;
            info.procID = std::string(kProcID) + "2";
            info.status = "IN";
            info.count = 1;
            info.content = content;
            SetLogInfoDateTime(info, correctTime_);
            const int surplus = n.licences - it->second.licences;
            const int times = std::min(std::max(n.checkouts - it->second.count, 1), surplus);
            for (const int licences : splitLicences(times, surplus)) {
                info.licences = licences;
                write(info);
            }
            n.checkouts -= times;
            n.licences = it->second.licences;
        }
    }
}

void LogCorrection::InsertOutRecords(const LiveMap& live, const CountList& database,
                                     const std::string& content) {
    for (const auto& [key, use] : live) {
        const NetUse* have = useOf(database, key);
        TLogInfo info = use;
        info.status = "OUT";
        info.count = 1;
        info.content = content;
        // The utility gives the start to the minute; a use that began in the minute of
        // the licence manager's start must still count after that start.
        if (LogInfoToDateTime(info) <= lastStart_) {
            SetLogInfoDateTime(info, lastStart_.addSeconds(1));
        }
        if (content == kActivated) {
            // A borrowed licence is lent once, with all its licences.
            if (have == nullptr) {
                write(info);
            }
            continue;
        }
        // Each listed use of an ordinary licence is one checkout: the missing licences
        // are taken by one checkout per missing use (one at least).
        const int heldLicences = have == nullptr ? 0 : std::max(have->licences, 0);
        const int heldCheckouts = have == nullptr ? 0 : std::max(have->checkouts, 0);
        const int missing = use.licences - heldLicences;
        if (missing <= 0) {
            continue;
        }
        const int times = std::min(std::max(use.count - heldCheckouts, 1), missing);
        for (const int licences : splitLicences(times, missing)) {
            info.licences = licences;
            write(info);
        }
    }
}

std::string LogCorrection::GetUserID(const std::string& pcID, const std::string& feature) {
    try {
        db::TransactionGuard read(dm_.dbLocal, {db::Access::Read});
        db::Statement q(dm_.dbLocal, read.transaction(),
                        "select first 1 USERID from LM_LOG "
                        "where PRODUCTCODE = :PRODUCTCODE and STATUS = :STATUS and PCID=:PCID and USERID <> "
                        "'LICENSE(S)' "
                        "order by LOGKEY DESC");
        for (const char* status : {"OUT", "IN"}) {
            q.set("PRODUCTCODE", feature);
            q.set("STATUS", status);
            q.set("PCID", pcID);
            q.execute();
            if (!q.eof()) {
                std::string user = q.field(0).asString();
                q.close();
                read.commit();
                return user;
            }
            q.close();
        }
        read.commit();
    } catch (const std::exception& e) {
        events_.error(std::string("ApplyCorrect:GetUserID():") + e.what());
        debug(std::string("ApplyCorrect:GetUserID():") + e.what());
    }
    return {};
}

}  // namespace kova::collector
