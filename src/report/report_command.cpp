/*
 * Parses the words of one report command, computes the report from two databases and writes it as
 * CSV or XLSX, or passes the words to a chart program for PNG. runReport drives this: the options
 * are parsed and checked first, and only then does a Connection open the databases. Each table
 * function fills a settings struct, reads through the Connection and returns a table, which is
 * written after the connection is closed. A list saved as CSV to a file is instead streamed while
 * the reads are open. Bad options travel as UsageError and give exit code 2, other exceptions give
 * 1.
 */
#include "report/report_command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>

#include "core/error.h"
#include "core/process.h"
#include "core/text.h"
#include "db/server_store.h"
#include "db/tdbmodule.h"
#include "db/transaction_guard.h"
#include "engine/licence_helpers.h"
#include "engine/name_dictionary.h"
#include "engine/report_list.h"
#include "engine/report_rate.h"
#include "engine/report_state.h"
#include "engine/report_total.h"
#include "engine/report_trend.h"
#include "report/tool_settings.h"
#include "tables/report_table.h"
#include "tables/report_tables.h"

namespace kova::report {

namespace {

using namespace kova::engine;

// isReportName accepts exactly these names. A new one also needs its entries in the option maps,
// its place in the unknown-report message and its own branch in runReport, whose last else would
// otherwise run it as a list.
const char* const kReports[] = {"state", "trend", "rate", "total", "list", "dist", "servers", "expiry"};

using UsageError = TUsageError;

// Options that take a value, and the reports they apply to ("*" for all).
const std::map<std::string, std::set<std::string>> kValueOptions = {
    {"--from", {"trend", "rate", "total", "list", "dist"}},
    {"--to", {"trend", "rate", "total", "list", "dist"}},
    {"--now", {"state", "trend", "rate", "total", "list", "dist", "expiry"}},
    {"--unit", {"trend", "dist"}},
    {"--method", {"trend"}},
    {"--item", {"trend", "total"}},
    {"--kind", {"rate"}},
    {"--span", {"trend"}},
    {"--band", {"trend", "rate", "total", "list", "dist"}},
    {"--weekdays", {"trend", "rate", "total", "list", "dist"}},
    {"--user", {"trend", "rate", "total", "list", "dist"}},
    {"--user-field", {"trend", "rate", "total", "list", "dist"}},
    {"--pc", {"trend", "rate", "total", "list", "dist"}},
    {"--pc-field", {"trend", "rate", "total", "list", "dist"}},
    {"--products", {"state", "trend", "rate", "total", "list", "dist"}},
    {"--server", {"state", "trend", "rate", "total", "list", "dist", "expiry"}},
    {"--items", {"list", "dist"}},
    {"--out", {"*"}},
    {"--format", {"*"}},
    {"--count", {"state", "trend", "rate", "total", "list", "dist"}},
    {"--headers", {"*"}},
};
// Options that stand alone, without a value. --rental restates the default: the settings are
// derived from --no-rental, and --rental counts only in the check that refuses both together.
const std::map<std::string, std::set<std::string>> kFlagOptions = {
    {"--rental", {"state", "rate"}},
    {"--no-rental", {"state", "rate"}},
    {"--blank", {"rate"}},
    {"--by-server", {"state"}},
};

bool appliesTo(const std::set<std::string>& reports, const std::string& report) {
    return reports.contains("*") || reports.contains(report);
}

// The sorted words of one command line. A repeated option keeps its last value in values, while
// --server also collects each of its values in servers.
struct Options {
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    std::vector<std::string> servers;  // every --server, in order

    // nullopt means the option was not given, which callers keep apart from a value that is empty
    // text.
    [[nodiscard]] std::optional<std::string> get(const std::string& name) const {
        const auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    [[nodiscard]] bool has(const std::string& name) const { return flags.contains(name); }
};

// Walks the words from left to right. An option with a value takes the next word whatever it looks
// like, so "--user --blank" stores "--blank" as the user. Names must match whole, which makes
// "--unit=day" unknown, and an option that belongs to another report is refused in the same way.
Options parseOptions(const std::string& report, const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (const auto v = kValueOptions.find(a); v != kValueOptions.end() && appliesTo(v->second, report)) {
            if (i + 1 >= args.size()) {
                throw UsageError(a + " needs a value");
            }
            o.values[a] = args[++i];
            if (a == "--server") {
                o.servers.push_back(o.values[a]);
            }
        } else if (const auto f = kFlagOptions.find(a);
                   f != kFlagOptions.end() && appliesTo(f->second, report)) {
            o.flags.insert(a);
        } else {
            throw UsageError("unknown option for " + report + ": " + a);
        }
    }
    if (o.has("--rental") && o.has("--no-rental")) {
        throw UsageError("--rental and --no-rental exclude each other");
    }
    // Checked here because runReport later only compares the value with "licences"; a misspelt
    // word would pass there as sessions.
    if (const auto count = o.get("--count"); count && *count != "sessions" && *count != "licences") {
        throw UsageError("--count: expected sessions or licences, got \"" + *count + "\"");
    }
    return o;
}

// Both bounds are inclusive. stoll stops at the first character it cannot use and reports the
// length read in used, so "12x" gives 2 of 3 characters and is refused. Its exceptions, for no
// digits or a number too large, end in the same message as a value out of range.
int64_t parseInteger(const std::string& option, const std::string& text, int64_t low, int64_t high) {
    size_t used = 0;
    int64_t value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // Empty text needs its own test: used and size() are both 0 there, and the value 0 would pass
    // wherever low is 0.
    if (text.empty() || used != text.size() || value < low || value > high) {
        throw UsageError(option + ": expected a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", got \"" + text + "\"");
    }
    return value;
}

// "yyyy/mm/dd hh:nn[:ss]", or a date alone for 00:00.
TDateTime parseDateTime(const std::string& option, const std::string& text) {
    // Trimmed first, so that the blank found next separates date and time and is not a leading
    // one.
    const std::string t = trim(text);
    const size_t blank = t.find(' ');
    // For a date alone, find gives npos and substr then takes the whole text.
    const auto date = TDateTime::parseDate(t.substr(0, blank));
    // Preset so that a date alone passes the !time test below. A time that is written replaces it,
    // and one that cannot be parsed fails that test.
    std::optional<TDateTime> time = TDateTime();
    if (blank != std::string::npos) {
        time = TDateTime::parseTime(trim(t.substr(blank + 1)));
    }
    // The slash is required on its own account, so a date in another notation is refused even if
    // parseDate can read it.
    if (!date || !time || t.find('/') == std::string::npos) {
        throw UsageError(option + ": expected yyyy/mm/dd hh:nn[:ss], got \"" + text + "\"");
    }
    return date->addMilliseconds(time->timeOfDayMs());
}

// Reads one half of a --band value as milliseconds since midnight. The caller has already cut at
// the dash, so text in the message is that half, although the expected form shown is the whole
// band.
int64_t parseTimeOfDay(const std::string& option, const std::string& text) {
    const auto t = TDateTime::parseTime(trim(text));
    if (!t) {
        throw UsageError(option + ": expected HH:MM-HH:MM, got \"" + text + "\"");
    }
    return t->timeOfDayMs();
}

// Parts that are blank after trimming drop out, while order and duplicates stay: "a,, b,a" gives
// a, b, a, and "," gives an empty list.
std::vector<std::string> parseList(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& part : split(text, ',')) {
        if (!trim(part).empty()) {
            out.push_back(trim(part));
        }
    }
    return out;
}

// Sets only the fields whose options were given and leaves the others at the defaults of
// TRangeFilter. The servers field is not filled here, because names become keys only once the
// cache is open; runReport does that.
TRangeFilter parseFilter(const Options& o) {
    TRangeFilter f;
    if (const auto band = o.get("--band")) {
        // "09:00-17:30" is cut at the first dash into 32,400,000 and 63,000,000 ms. The two ends
        // are not compared, so 22:00-06:00 reaches the filter as written.
        const size_t dash = band->find('-');
        if (dash == std::string::npos) {
            throw UsageError("--band: expected HH:MM-HH:MM, got \"" + *band + "\"");
        }
        f.timeBand = true;
        f.beginTime = parseTimeOfDay("--band", band->substr(0, dash));
        f.endTime = parseTimeOfDay("--band", band->substr(dash + 1));
    }
    if (const auto days = o.get("--weekdays")) {
        f.weekFilter = true;
        for (const auto& d : parseList(*days)) {
            // The days are combined by OR, so order and repeats do not matter: "3,1,1" sets the
            // same bits as "1,3". A number outside 1 to 7 throws before weekdayBit sees it.
            f.sWeek |= weekdayBit(static_cast<int>(parseInteger("--weekdays", d, 1, 7)));
        }
    }
    if (const auto user = o.get("--user")) {
        f.userFilter = true;
        f.userPattern = *user;
    }
    // Taken without --user too; it chooses the field but does not turn userFilter on.
    if (const auto field = o.get("--user-field")) {
        f.userField = static_cast<int>(parseInteger("--user-field", *field, 0, 5));
    }
    if (const auto pc = o.get("--pc")) {
        f.pcFilter = true;
        f.pcPattern = *pc;
    }
    if (const auto field = o.get("--pc-field")) {
        f.pcField = static_cast<int>(parseInteger("--pc-field", *field, 0, 5));
    }
    return f;
}

// What every report needs besides its own options.
struct Common {
    TDateTime now;
    TDateTime begin;
    TDateTime end;
    TRangeFilter frame;
    std::optional<std::vector<std::string>> products;  // --products
    std::vector<std::string> servers;                  // --server names; empty: every server
};

Common parseCommon(const Options& o) {
    Common c;
    // Settled first, because the default period is derived from it. --now thus moves the period as
    // well, unless --from and --to are both given.
    c.now = o.get("--now") ? parseDateTime("--now", *o.get("--now")) : TDateTime::now();
    // The views open on the seven days up to the end of today.
    c.end = c.now.date().addDays(1);
    // Counted back from the end: a --now of 15:00 on the 10th gives an end of 00:00 on the 11th
    // and a begin of 00:00 on the 4th.
    c.begin = c.end.addDays(-7);
    if (const auto v = o.get("--from")) {
        c.begin = parseDateTime("--from", *v);
    }
    if (const auto v = o.get("--to")) {
        c.end = parseDateTime("--to", *v);
    }
    // Defaults take part in this test, so a --from later than the end of today is refused when
    // --to is missing. Equal ends pass.
    if (c.end < c.begin) {
        throw UsageError("--to lies before --from");
    }
    c.frame = parseFilter(o);
    if (const auto v = o.get("--products")) {
        c.products = parseList(*v);
    }
    c.servers = o.servers;
    return c;
}

// The keys of the named servers, ascending and each once. An unknown name is a usage
// error that lists the names the cache knows.
std::vector<int32_t> resolveServers(const std::vector<std::string>& names,
                                    const std::vector<db::LicServer>& known) {
    // The set does the sorting and drops a server that was named twice.
    std::set<int32_t> keys;
    for (const auto& name : names) {
        const auto it =
            std::find_if(known.begin(), known.end(), [&](const db::LicServer& s) { return s.name == name; });
        // An empty name is refused by itself, since it would otherwise match a cached server that
        // has no name. If two servers share a name, the first one in known has been taken.
        if (it == known.end() || name.empty()) {
            std::string list;
            for (const auto& s : known) {
                if (!s.name.empty()) {
                    list += (list.empty() ? "" : ", ") + s.name;
                }
            }
            throw UsageError("--server: unknown licence server \"" + name +
                             "\" (known: " + (list.empty() ? std::string("none") : list) + ")");
        }
        keys.insert(it->key);
    }
    return {keys.begin(), keys.end()};
}

// Without names the products pass unchanged. With names, the order of licensed is kept and a name
// that is not licensed disappears without an error; an empty list leaves no product.
std::vector<TLicensedProduct> selectProducts(std::vector<TLicensedProduct> licensed,
                                             const std::optional<std::vector<std::string>>& names) {
    if (names) {
        std::erase_if(licensed, [&](const TLicensedProduct& p) {
            return std::find(names->begin(), names->end(), p.name) == names->end();
        });
    }
    return licensed;
}

std::string cellText(const std::string& shown) {
    return trimLeft(shown);  // the views right-align the padded minute texts
}

// The period, the current time and the filter, as every report but the state takes them.
template <typename Settings>
void takePeriod(Settings& s, const Common& common) {
    s.begin = common.begin;
    s.end = common.end;
    s.now = common.now;
    s.frame = common.frame;
}

// An unset value becomes a default cell instead of 0, so that a missing figure stays distinct from
// a figure of zero.
TReportCell optionalCell(const std::optional<int64_t>& v) {
    return v ? TReportCell(*v) : TReportCell();
}

TTrendUnit trendUnit(const Options& o) {
    const std::string unit = o.get("--unit").value_or("hour");
    if (unit == "month") {
        return TTrendUnit::Month;
    }
    if (unit == "day") {
        return TTrendUnit::Day;
    }
    if (unit != "hour") {
        throw UsageError("--unit: expected month, day or hour, got \"" + unit + "\"");
    }
    return TTrendUnit::Hour;
}

// Shares --unit with the trend but knows no month. The list report does not accept --unit, so
// there this yields hour.
TListUnit listUnit(const Options& o) {
    const std::string unit = o.get("--unit").value_or("hour");
    if (unit != "hour" && unit != "day") {
        throw UsageError("--unit: expected day or hour, got \"" + unit + "\"");
    }
    return unit == "day" ? TListUnit::Day : TListUnit::Hour;
}

TTrendMethod trendMethod(const Options& o) {
    const std::string method = o.get("--method").value_or("max");
    if (method != "max" && method != "avg") {
        throw UsageError("--method: expected max or avg, got \"" + method + "\"");
    }
    return method == "max" ? TTrendMethod::Maximum : TTrendMethod::Average;
}

// Accepts 0 to high inclusive. The fallback is returned unchecked, so it has to be a valid value
// itself.
int numberOption(const Options& o, const std::string& name, int high, int fallback) {
    const auto v = o.get(name);
    return v ? static_cast<int>(parseInteger(name, *v, 0, high)) : fallback;
}

// The sampling step: --span or the tool's TransitionSpan; below 2 s is taken as 2 s.
int64_t trendSpan(const Options& o, int64_t transitionSpan) {
    const auto v = o.get("--span");
    // --span 1 becomes 2, and the upper limit is 366 days, or 31,622,400 s, which still fits the
    // int that parseChartOptions casts to. transitionSpan is returned as it came.
    return v ? std::max<int64_t>(2, parseInteger("--span", *v, 1, 366 * 86400)) : transitionSpan;
}

void listItems(const Options& o, TListSettings& s) {
    const auto items = o.get("--items");
    if (!items) {
        return;
    }
    // Cleared before the loop, so that only the named items remain: "--items deny" switches use
    // and rental off. Without --items the function has already returned and the defaults of s
    // stand.
    s.itemUse = s.itemRental = s.itemDeny = false;
    for (const auto& item : parseList(*items)) {
        if (item == "use") {
            s.itemUse = true;
        } else if (item == "rental") {
            s.itemRental = true;
        } else if (item == "deny") {
            s.itemDeny = true;
        } else {
            throw UsageError("--items: expected use, rental or deny, got \"" + item + "\"");
        }
    }
}

// --headers en (the default: English column names for scripts) or ja (the headings as
// the tool shows them).
THeaders headerOption(const Options& o) {
    const std::string value = o.get("--headers").value_or("en");
    if (value == "en") {
        return THeaders::Machine;
    }
    if (value == "ja") {
        return THeaders::Japanese;
    }
    throw UsageError("--headers: expected en or ja, got \"" + value + "\"");
}

// Checks every value of the report's options before anything is opened.
void checkValues(const std::string& report, const Options& o) {
    (void)headerOption(o);
    // Calls the readers the table functions use and drops their results; only a thrown UsageError
    // matters. The limits for --item and --kind are written out again in the table functions and
    // in parseChartOptions, so a change has to reach all of them. The 60 is just a fallback whose
    // result is discarded.
    if (report == "trend") {
        (void)trendUnit(o);
        (void)trendMethod(o);
        (void)numberOption(o, "--item", 3, 0);
        (void)trendSpan(o, 60);
    } else if (report == "rate") {
        (void)numberOption(o, "--kind", 2, 0);
    } else if (report == "total") {
        (void)numberOption(o, "--item", 2, 0);
    } else if (report == "list" || report == "dist") {
        (void)listUnit(o);
        // A scratch object: listItems needs somewhere to write while it tests the words.
        TListSettings s;
        listItems(o, s);
    }
}

// The tool's settings and both databases, as the tool opens them, for one report run.
// The run reads in a read-only transaction of its own on each database, started with
// the connection and ended by close() (rolled back, which for reads is the same, when
// the run fails), never in the module's shared transactions.
struct Connection {
    // Declared first so that it is destroyed last. The dictionary and both guards are built on it,
    // and when a run fails the guards must end their transactions before the databases go.
    db::TDBModule dm;
    TAliasList aliases;
    int transitionSpan = 60;
    // The tool's setting, which runReport may replace after construction when --count is given.
    bool countLicences = true;
    std::unique_ptr<TNameDictionay> names;
    std::unique_ptr<db::TransactionGuard> cacheRead;
    std::unique_ptr<db::TransactionGuard> serverRead;

    Connection() {
        // Has to come first: it connects dm, and the dictionary and the guards below are made from
        // that module.
        TToolSettings settings = ConnectWithToolSettings(dm);
        transitionSpan = settings.transitionSpan;
        countLicences = settings.countLicences;
        aliases = std::move(settings.aliases);
        names = std::make_unique<TNameDictionay>(dm);
        names->LoadDictionay();
        cacheRead =
            std::make_unique<db::TransactionGuard>(dm.dbLocal, db::TransactionOptions{db::Access::Read});
        serverRead =
            std::make_unique<db::TransactionGuard>(dm.dbRemote, db::TransactionOptions{db::Access::Read});
    }
    // Ends the run's reads and closes both databases.
    void close() {
        // Both transactions end before their databases are disconnected. Call this after the last
        // read, since cache(), licensed() and source() rely on the guards and the open databases.
        cacheRead->commit();
        serverRead->commit();
        dm.RemoteDisConnect();
        dm.LocalDisConnect();
    }
    db::Transaction& cache() { return cacheRead->transaction(); }
    // The products licensed at some moment of [begin, end) by the cache's history of
    // licences owned (without history: LICENCE > 0); begin = end asks for one moment.
    std::vector<TLicensedProduct> licensed(TDateTime begin, TDateTime end) {
        // The history comes from the cache and the products from the server database, so both read
        // transactions have to be open.
        const db::LicenceHistory history = db::LicenceHistory::read(dm.dbLocal, cache());
        return GetLicensedProducts(dm.dbRemote, serverRead->transaction(), history, begin, end);
    }
    // The cache's licence servers (copied from the server database by the sync).
    std::vector<db::LicServer> servers() {
        db::ServerStore store(dm.dbLocal);
        // A cache without the server data gives an empty list. Any --server name is then refused
        // with "known: none".
        return store.available() ? store.servers() : std::vector<db::LicServer>{};
    }
    // The lookup captures this, so the source must not be used after the Connection is gone.
    // countLicences is read at the call, which is why --count has to be applied earlier.
    TReportSource source() {
        return {dm.dbLocal,
                cache(),
                [this](const std::string& pc) { return names->GetItem(pc); },
                {},
                countLicences};
    }
};

TReportTable stateTable(Connection& c, const Options& o, const Common& common) {
    TStateSettings s;
    // begin and end are both now, which asks for the products licensed at that one moment.
    s.products = selectProducts(c.licensed(common.now, common.now), common.products);
    s.includeRental = !o.has("--no-rental");
    s.now = common.now;
    s.aliases = c.aliases;
    // These are the keys runReport resolved; common.servers holds the names as typed.
    s.servers = common.frame.servers;
    const TStateResult result = StateView(s, c.source());
    return o.has("--by-server") ? StateServerTable(result, headerOption(o))
                                : StateTable(result, headerOption(o));
}

TReportTable serversTable(Connection& c, const Options& o) {
    const bool ja = headerOption(o) == THeaders::Japanese;
    TReportTable t{ja ? "ライセンスサーバー" : "servers", {}};
    if (ja) {
        t.rows.push_back({"サーバー名", "ポート@ホスト", "タイムゾーン", "メモ", "廃止"});
    } else {
        t.rows.push_back({"name", "ports", "timezone", "note", "retired"});
    }
    for (const auto& s : c.servers()) {
        // retired is written as the number 1 or 0, in an integer cell. Retired servers stay in the
        // table.
        t.rows.push_back({s.name, s.ports, s.timeZone, s.note, int64_t{s.retired ? 1 : 0}});
    }
    return t;
}

TReportTable expiryTable(Connection& c, const Options& o, const Common& common) {
    const std::map<int32_t, TServerLabel> labels = ReadServerLabels(c.dm.dbLocal, c.cache());
    std::vector<FeatureState> features = ReadFeatureStates(c.dm.dbLocal, c.cache());
    // The filter has to be skipped without --server: the key list is empty then, and comparing
    // with it would erase every feature. When names were given, runReport has already turned them
    // into keys or thrown.
    if (!common.servers.empty()) {
        std::erase_if(features, [&](const FeatureState& f) {
            return std::find(common.frame.servers.begin(), common.frame.servers.end(), f.serverKey) ==
                   common.frame.servers.end();
        });
    }
    return ExpiryTable(features, labels, common.now, headerOption(o));
}

TReportTable trendTable(Connection& c, const Options& o, const Common& common) {
    TTrendSettings s;
    // products and owned run in parallel, with owned[i] belonging to products[i], so both are
    // filled in the same pass.
    for (const auto& p : selectProducts(c.licensed(common.begin, common.end), common.products)) {
        s.products.push_back(p.name);
        s.owned.push_back(p.licence);
    }
    takePeriod(s, common);
    s.unit = trendUnit(o);
    s.method = trendMethod(o);
    s.item = numberOption(o, "--item", 3, 0);
    s.stepSeconds = trendSpan(o, c.transitionSpan);
    return TrendTable(TransView(s, c.source()), headerOption(o));
}

TReportTable rateTable(Connection& c, const Options& o, const Common& common) {
    TRateSettings s;
    s.products = selectProducts(c.licensed(common.begin, common.end), common.products);
    takePeriod(s, common);
    // numberOption keeps the number within 0 to 2 before the cast to the enum. The same kind then
    // goes to the view and to the table.
    s.kind = static_cast<TRateKind>(numberOption(o, "--kind", 2, 0));
    s.includeRental = !o.has("--no-rental");
    s.includeBlank = o.has("--blank");
    s.aliases = c.aliases;
    return RateTable(RateView(s, c.source()), s.kind, headerOption(o));
}

TReportTable totalTable(Connection& c, const Options& o, const Common& common) {
    TTotalSettings s;
    s.products = selectProducts(c.licensed(common.begin, common.end), common.products);
    takePeriod(s, common);
    // The highest item is 2 here but 3 for the trend, although the option has the same name.
    s.item = numberOption(o, "--item", 2, 0);
    s.aliases = c.aliases;
    return TotalTable(TotalView(s, c.source()), headerOption(o));
}

// The cells stand in the order of the two headers below; a column has to be added or moved in all
// three places. licences is widened to int64_t to make an integer cell.
TReportRow useListRow(const TUseListRow& row) {
    return {row.userPc,         row.product,           row.state, row.start, row.end,
            cellText(row.used), int64_t{row.licences}, row.server};
}

// The server stays the last column, so that scripts reading the columns before it
// read them where they always were.
const TReportRow kUseListHeader = {"user_pc", "product", "state",    "start",
                                   "end",     "used",    "licences", "server"};
const TReportRow kUseListHeaderJa = {"ユーザー＠ＰＣ", "製品名",   "状態",         "開始日時",
                                     "終了日時",       "利用時間", "ライセンス数", "ライセンスサーバー"};

// Serves both list and dist. With a stream and no distribution, the rows go straight to the stream
// and the returned table is empty; otherwise the whole result is built in memory first.
TReportTable listTable(Connection& c, const Options& o, const Common& common, bool distribution,
                       std::ostream* stream = nullptr) {
    TListSettings s;
    takePeriod(s, common);
    s.aliases = c.aliases;
    if (common.products) {
        // Names from --products are passed on as written, without the comparison with the licensed
        // products that selectProducts makes for other reports.
        s.products = *common.products;
    } else {
        for (const auto& p : c.licensed(common.begin, common.end)) {
            s.products.push_back(p.name);
        }
    }
    listItems(o, s);
    s.unit = listUnit(o);
    // The header is written before ListView starts, because the callback writes each row as soon
    // as it arrives. Failed writes are not tested here; the caller checks the stream after closing
    // it.
    if (stream != nullptr && !distribution) {
        // Written row by row as the list is made.
        WriteCsvRow(headerOption(o) == THeaders::Japanese ? kUseListHeaderJa : kUseListHeader, *stream);
        (void)ListView(s, TListTab::UseList, c.source(),
                       [&](TUseListRow&& row) { WriteCsvRow(useListRow(row), *stream); });
        return {};
    }
    const TListResult r = ListView(s, distribution ? TListTab::Distribution : TListTab::UseList, c.source());
    const bool ja = headerOption(o) == THeaders::Japanese;
    if (!distribution) {
        TReportTable t{ja ? "一覧" : "list", {}};
        t.rows.push_back(ja ? kUseListHeaderJa : kUseListHeader);
        for (const auto& row : r.useList) {
            t.rows.push_back(useListRow(row));
        }
        return t;
    }
    TReportTable t{ja ? "集計" : "dist", {}};
    TReportRow header = {"ユーザー名", "製品名", "累計"};
    // There may be fewer headings than columns. The gap is filled with empty text to keep the
    // header as wide as the rows.
    for (int64_t i = 0; i < r.distribution.columns; ++i) {
        header.push_back(i < static_cast<int64_t>(r.distribution.headers.size())
                             ? r.distribution.headers[static_cast<size_t>(i)]
                             : std::string());
    }
    // Rows of several servers end with their server, after the bucket columns, so that
    // a user's rows of one product can be told apart; a site of one server sees the
    // columns it always had.
    const auto& rows = r.distribution.rows;
    // Comparing with the first row is enough to find a second server: A, A, B gives true and A, A
    // gives false. For an empty result the lambda is not called, so rows.front() is not touched.
    const bool servers = std::any_of(rows.begin(), rows.end(), [&](const TDistributionRow& row) {
        return row.server != rows.front().server;
    });
    if (servers) {
        header.push_back(ja ? "ライセンスサーバー" : "server");
    }
    t.rows.push_back(std::move(header));
    for (const auto& row : rows) {
        TReportRow out = {row.userPc, row.product, optionalCell(row.total)};
        // A row with fewer cells is padded with blanks: 3 cells for 5 columns get 2 more. Without
        // them the server would land under a bucket heading.
        for (int64_t i = 0; i < r.distribution.columns; ++i) {
            out.push_back(i < static_cast<int64_t>(row.cells.size())
                              ? optionalCell(row.cells[static_cast<size_t>(i)])
                              : TReportCell());
        }
        if (servers) {
            out.push_back(row.server);
        }
        t.rows.push_back(std::move(out));
    }
    return t;
}

// For xlsx the file must be set, since it is dereferenced untested; runReport refuses that format
// without --out.
void writeTable(const TReportTable& table, const std::string& format, const std::optional<std::string>& file,
                std::ostream& out) {
    if (format == "xlsx") {
        WriteXlsx(table, *file);
    } else if (file) {
        std::ofstream f(*file, std::ios::binary | std::ios::trunc);
        WriteCsv(table, f);
        // Closed before the test, because buffered data may reach the disk only now and a full
        // disk would show up here. The test also catches a file that could not be opened.
        f.close();
        if (!f) {
            throw Error("ファイルを保存できません: " + *file);
        }
    } else {
        WriteCsv(table, out);
    }
}

// Runs kova_report_chart from the folder of this program with the same words; its
// exit code is the command's.
int runChartProgram(const std::string& report, const std::vector<std::string>& args, std::ostream& err) {
    std::error_code ec;
    // The link names the running executable, so the chart program is found beside it whatever the
    // current folder is.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string program = (self.parent_path() / "kova_report_chart").string();
    // The program comes first as argv[0], then the report and the untouched words, which the chart
    // program parses again by itself.
    std::vector<std::string> words = {program, report};
    words.insert(words.end(), args.begin(), args.end());
    ProcessRequest request;
    request.argv = std::move(words);
    // The child shares this process's streams and writes its own messages there; err receives only
    // the failure to start it.
    request.in = request.out = request.err = ProcessRequest::Stream::Inherit;
    // The chart program reads the same settings, which may need the passphrase.
    request.keepPassphrase = true;
    // If the link could not be read, the folder is unknown and no process is run.
    const ProcessResult r = ec ? ProcessResult{} : runProcess(request);
    if (!r.started) {
        err << "kova_report " << report << ": cannot start " << program << "\n";
        return 1;
    }
    // A child ended by a signal has no exit code of its own to pass on, so it counts as 1.
    return r.signal == 0 ? r.exitCode : 1;
}

}  // namespace

// Gives the chart side the same parsing and checks as runReport, with the enums flattened to int.
// UsageError passes through to the caller. Servers stay names, because no database is open at this
// point.
TChartOptions parseChartOptions(const std::string& report, const std::vector<std::string>& args) {
    const Options o = parseOptions(report, args);
    checkValues(report, o);
    const Common c = parseCommon(o);
    TChartOptions out;
    out.now = c.now;
    out.begin = c.begin;
    out.end = c.end;
    out.frame = c.frame;
    out.products = c.products;
    out.servers = c.servers;
    if (report == "trend") {
        out.unit = static_cast<int>(trendUnit(o));
        out.method = static_cast<int>(trendMethod(o));
        out.item = numberOption(o, "--item", 3, 0);
        // span is left at its default when the option is missing: the tool's own step is a setting
        // that has not been read here.
        if (o.get("--span")) {
            out.span = static_cast<int>(trendSpan(o, 60));
        }
    } else if (report == "total") {
        out.item = numberOption(o, "--item", 2, 0);
    } else if (report == "rate") {
        out.kind = numberOption(o, "--kind", 2, 0);
    }
    // Also true for reports that do not accept --no-rental, since the flag cannot be present for
    // them.
    out.rental = !o.has("--no-rental");
    out.blank = o.has("--blank");
    out.out = o.get("--out").value_or("");
    return out;
}

// Makes the resolver, which is local to this source, callable from outside with the same errors.
std::vector<int32_t> ResolveServerNames(const std::vector<std::string>& names,
                                        const std::vector<db::LicServer>& known) {
    return resolveServers(names, known);
}

bool isReportName(const std::string& name) {
    return std::find(std::begin(kReports), std::end(kReports), name) != std::end(kReports);
}

// Returns 0 on success, 1 when the run fails and 2 for a usage error. The first try block only
// parses and checks; its results are declared outside because the second block, which opens the
// databases, needs them.
int runReport(const std::string& report, const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err) {
    Options options;
    Common common;
    std::string format;
    try {
        if (!isReportName(report)) {
            throw UsageError("unknown report \"" + report +
                             "\" (state, trend, rate, total, list, dist, servers, expiry)");
        }
        options = parseOptions(report, args);
        common = parseCommon(options);
        checkValues(report, options);
        format = options.get("--format").value_or("csv");
        if (format == "png") {
            if (report == "list" || report == "dist" || report == "servers" || report == "expiry") {
                throw UsageError("--format png: the " + report + " report has no chart; use csv or xlsx");
            }
            // The test comes before the child is started, so the user gets the message from this
            // program.
            if (!options.get("--out")) {
                throw UsageError("--format png needs --out FILE");
            }
            (void)parseChartOptions(report, args);  // what the chart program refuses
        } else if (format != "csv" && format != "xlsx") {
            throw UsageError("--format: expected csv, xlsx or png, got \"" + format + "\"");
        }
        if (format == "xlsx" && !options.get("--out")) {
            throw UsageError("--format xlsx needs --out FILE");
        }
    } catch (const UsageError& e) {
        err << "kova_report " << report << ": " << e.what() << " (--help で使い方を表示)\n";
        return 2;
    }

    // Leaves before a Connection exists, so this process opens no database for a chart.
    if (format == "png") {
        return runChartProgram(report, args, err);
    }
    try {
        Connection connection;
        // Overrides the tool's setting for this run only, and before any table function calls
        // source().
        if (const auto count = options.get("--count")) {
            connection.countLicences = *count == "licences";
        }
        if (report == "servers") {
            const TReportTable table = serversTable(connection, options);
            connection.close();
            writeTable(table, format, options.get("--out"), out);
            return 0;
        }
        if (!common.servers.empty()) {
            // Needs the open cache, and has to run before the table functions, which filter by
            // these keys. An unknown name throws UsageError from here.
            common.frame.servers = resolveServers(common.servers, connection.servers());
        }
        const auto file = options.get("--out");
        if (report == "list" && format == "csv" && file) {
            // A long list goes to its file as it is made: into a file beside it that
            // takes the name only when the whole list is written. A device or pipe
            // (/dev/null, a FIFO a script reads) is written where it is: a rename would
            // put a plain file in its place.
            std::error_code ec;
            // A missing file is no error here: exists() is then false and the list takes the .part
            // route. A directory takes it too, and the rename onto it fails with the usual
            // message.
            const auto target = std::filesystem::status(*file, ec);
            const bool inPlace = std::filesystem::exists(target) &&
                                 !std::filesystem::is_regular_file(target) &&
                                 !std::filesystem::is_directory(target);
            // "list.csv" is written as "list.csv.part". Being in the same folder, it can be
            // renamed without copying between file systems.
            const std::string part = inPlace ? *file : *file + ".part";
            try {
                std::ofstream f(part, std::ios::binary | (inPlace ? std::ios::openmode{} : std::ios::trunc));
                if (!f) {
                    throw Error("ファイルを保存できません: " + *file);
                }
                (void)listTable(connection, options, common, false, &f);
                f.close();
                // Tested after close() and before the rename, so a list whose last buffer could
                // not be written does not replace the old file.
                if (!f) {
                    throw Error("ファイルを保存できません: " + *file);
                }
                if (!inPlace) {
                    std::filesystem::rename(part, *file, ec);
                    if (ec) {
                        throw Error("ファイルを保存できません: " + *file);
                    }
                }
            } catch (...) {
                // When writing in place, part is the device or pipe itself and must stay. Passing
                // ec keeps a failed removal from throwing over the original exception, which is
                // rethrown below.
                if (!inPlace) {
                    std::filesystem::remove(part, ec);
                }
                throw;
            }
            connection.close();
            return 0;
        }
        TReportTable table;
        if (report == "state") {
            table = stateTable(connection, options, common);
        } else if (report == "expiry") {
            table = expiryTable(connection, options, common);
        } else if (report == "trend") {
            table = trendTable(connection, options, common);
        } else if (report == "rate") {
            table = rateTable(connection, options, common);
        } else if (report == "total") {
            table = totalTable(connection, options, common);
        } else {
            // Only list and dist are left at this point, because isReportName has refused unknown
            // names.
            table = listTable(connection, options, common, report == "dist");
        }
        // The table holds the finished result, so the reads end before the output is written and a
        // slow disk or reader does not keep the transactions open.
        connection.close();
        writeTable(table, format, file, out);
        return 0;
    } catch (const UsageError& e) {
        // Still needed after the checks above: an unknown --server name comes to light only with
        // the cache open, and it too should end in 2.
        err << "kova_report " << report << ": " << e.what() << " (--help で使い方を表示)\n";
        return 2;
    } catch (const std::exception& e) {
        err << "kova_report " << report << ": " << e.what() << "\n";
        return 1;
    }
}

}  // namespace kova::report
