/*
 * Turns computed report results into tables of typed cells, ready for the CSV and workbook
 * writers. Each builder puts a heading row first, in the language asked for, then the data in the
 * order of the result; the state tables add an empty row and a second table with headings of its
 * own. Figures that are absent become empty texts, so the columns after them keep their place.
 * Apart from the utilisation, which gains a share column under Japanese headings, the choice of
 * headings leaves the data rows as they are. Everything comes from the arguments and no state is
 * kept between calls.
 */
#include "tables/report_tables.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/text.h"
#include "engine/view_helpers.h"

namespace kova::report {

namespace {

// The number and the text come from the same time, so the workbook's date and the CSV text agree.
TReportCell timeCell(TDateTime t) {
    return TDateTimeCell{t.days(), engine::DateTimeText(t)};
}

// Each point with the licences owned in force at its bucket's start (empty for a
// product without licences owned).
void appendTrendRows(const engine::TTrendResult& result, TReportTable& t) {
    for (const auto& series : result.series) {
        // The step only moves forward within a series, which needs both the points and the owned
        // entries in ascending time order. It starts again at 0 for the next series.
        size_t step = 0;
        for (const auto& p : series.points) {
            // Moves on while the next entry has already begun at the point's time. With 10
            // licences from 1 January and 15 from 1 April, a point in March takes 10 and one at
            // the very start of 1 April takes 15. A point before the first entry takes that first
            // entry's value.
            while (step + 1 < series.owned.size() && !(p.time < series.owned[step + 1].time)) {
                ++step;
            }
            // Averages keep two decimals; other values are written as whole numbers, the cast
            // dropping any fraction. Both arms of each choice are wrapped in TReportCell because
            // they would otherwise differ in type.
            t.rows.push_back({series.product, timeCell(p.time),
                              result.averaged ? TReportCell(TDecimalCell{p.value, 2})
                                              : TReportCell(static_cast<int64_t>(p.value)),
                              series.owned.empty()
                                  ? TReportCell(std::string())
                                  : TReportCell(static_cast<int64_t>(series.owned[step].value))});
        }
    }
}

// A share in percent with one decimal, as the chart's tips show it.
TReportCell percentCell(int64_t part, int64_t whole) {
    // One minute of three is 33.33…, times ten rounds to 333, so 33.3. An empty whole gives 0.0
    // instead of a division by zero.
    const double percent = whole > 0 ? static_cast<double>(part) * 100.0 / static_cast<double>(whole) : 0.0;
    return TDecimalCell{std::round(percent * 10.0) / 10.0, 1};
}

// The utilisation as the chart shows it: each segment's minutes and its share of its
// band (the pie's slices of the whole), the unused share with its product.
TReportTable rateTableJa(const engine::TRateResult& result, engine::TRateKind kind) {
    TReportTable t{"稼働率", {}};
    if (kind == engine::TRateKind::Pie) {
        // The whole must be known before the first share is written, hence two walks over the
        // slices. Each share is rounded by itself, so three equal slices show 33.3 each and add up
        // to 99.9.
        int64_t whole = 0;
        for (const auto& slice : result.slices) {
            whole += slice.value;
        }
        t.rows.push_back({"ユーザー＠ＰＣ", "使用時間（分）", "割合（％）"});
        for (const auto& slice : result.slices) {
            t.rows.push_back({slice.label, slice.value, percentCell(slice.value, whole)});
        }
        return t;
    }
    // Values at the same index in different series form one band, so the totals are summed by
    // index. Series with 60, 30 and 40, 10 give bands of 100 and 40, and the first series' shares
    // are 60.0 and 75.0. The list grows as needed, so series may differ in length.
    std::vector<int64_t> bands;
    for (const auto& series : result.series) {
        for (size_t i = 0; i < series.values.size(); ++i) {
            if (bands.size() <= i) {
                bands.resize(i + 1, 0);
            }
            bands[i] += series.values[i].value;
        }
    }
    t.rows.push_back({"ユーザー＠ＰＣ", "製品名", "使用時間（分）", "割合（％）"});
    for (const auto& series : result.series) {
        for (size_t i = 0; i < series.values.size(); ++i) {
            const auto& v = series.values[i];
            // A value without a label, and every value of the overall kind, is shown as covering
            // all products. The machine form in RateTable writes the label unchanged.
            const std::string product =
                kind == engine::TRateKind::Overall || v.label.empty() ? std::string("全製品") : v.label;
            t.rows.push_back({series.title, product, v.value, percentCell(v.value, bands[i])});
        }
    }
    return t;
}

// The days left as a number, so that exports sort by it; "無期限" or empty otherwise.
TReportCell daysLeftCell(const engine::ExpiryFigure& expiry) {
    if (expiry.daysLeft) {
        return int64_t{*expiry.daysLeft};
    }
    return engine::ExpiryText(expiry);
}

}  // namespace

// The rows keep the order of the features given, and each server's key is turned into its name
// through the map. All days left are counted from the one time passed in, so the rows of a table
// agree with each other.
TReportTable ExpiryTable(const std::vector<engine::FeatureState>& features,
                         const std::map<int32_t, engine::TServerLabel>& servers, TDateTime now,
                         THeaders headers) {
    const bool ja = headers == THeaders::Japanese;
    TReportTable t{ja ? "有効期限" : "expiry", {}};
    if (ja) {
        t.rows.push_back(
            {"ライセンスサーバー", "フィーチャー", "製品名", "発行数", "有効期限", "残り日数", "無期限"});
    } else {
        t.rows.push_back({"server", "feature", "product", "issued", "expiry", "days_left", "permanent"});
    }
    for (const engine::FeatureState& f : features) {
        // An absent issue count, expiry date or day count is left blank and not written as 0,
        // which a reader would take for a real figure.
        t.rows.push_back(
            {engine::ServerName(servers, f.serverKey), f.feature, f.product,
             f.issued ? TReportCell(*f.issued) : TReportCell(std::string()),
             f.expiry ? TReportCell(f.expiry->format("yyyy/mm/dd")) : TReportCell(std::string()),
             f.expiry ? TReportCell(int64_t{engine::DaysLeft(*f.expiry, now)}) : TReportCell(std::string()),
             int64_t{f.permanent ? 1 : 0}});
    }
    return t;
}

TReportTable StateTable(const engine::TStateResult& result, THeaders headers) {
    const bool ja = headers == THeaders::Japanese;
    TReportTable t{ja ? "ライセンス使用状況" : "state", {}};
    if (ja) {
        t.rows.push_back({"製品名", "使用数", "借用数", "保有数", "残り日数", "予約数", "待ち数"});
    } else {
        t.rows.push_back({"product", "in_use", "borrowed", "licence", "days_left", "reserved", "queued"});
    }
    for (const auto& p : result.products) {
        t.rows.push_back({p.name, int64_t{p.inUse}, int64_t{p.borrowed}, int64_t{p.licence},
                          daysLeftCell(p.expiry), p.expiry.reserved, p.expiry.queued});
    }
    // Ends the first table. The two tables have different numbers of columns, so a reader of the
    // export has to start afresh with the headings after this row.
    t.rows.push_back({});
    if (ja) {
        t.rows.push_back({"ユーザー＠ＰＣ", "製品名", "状態", "開始日時", "経過時間"});
    } else {
        t.rows.push_back({"user_pc", "product", "state", "start", "elapsed"});
    }
    // Each session's elapsed time goes in twice: the minutes for the workbook to sum and the text,
    // without its left padding, for CSV.
    for (const auto& row : result.rows) {
        // The views right-align the padded minute texts.
        t.rows.push_back({row.userPc, row.product, row.state, timeCell(row.start),
                          TMinutesCell{row.elapsedMinutes, trimLeft(row.elapsed)}});
    }
    return t;
}

// The licences owned belong to the whole site and are repeated on each of the product's server
// rows: 10 licences on two servers appear as 10 twice, so that column must not be summed over
// servers. Use, borrowed, reserved and queued are each server's own part.
TReportTable StateServerTable(const engine::TStateResult& result, THeaders headers) {
    const bool ja = headers == THeaders::Japanese;
    TReportTable t{ja ? "ライセンス使用状況" : "state", {}};
    if (ja) {
        t.rows.push_back({"製品名", "ライセンスサーバー", "タイムゾーン", "使用数", "借用数", "保有数",
                          "残り日数", "予約数", "待ち数"});
    } else {
        t.rows.push_back({"product", "server", "timezone", "in_use", "borrowed", "licence", "days_left",
                          "reserved", "queued"});
    }
    for (const auto& p : result.products) {
        if (p.servers.empty()) {
            // No server had a session of it in the week nor told of it: the product
            // still has its row.
            t.rows.push_back({p.name, std::string(), std::string(), int64_t{0}, int64_t{0},
                              int64_t{p.licence}, std::string(), int64_t{0}, int64_t{0}});
        }
        for (const auto& part : p.servers) {
            t.rows.push_back({p.name, part.server.name, part.server.timeZone, int64_t{part.inUse},
                              int64_t{part.borrowed}, int64_t{p.licence}, daysLeftCell(part.expiry),
                              part.expiry.reserved, part.expiry.queued});
        }
    }
    t.rows.push_back({});
    if (ja) {
        t.rows.push_back({"ユーザー＠ＰＣ", "製品名", "状態", "開始日時", "経過時間", "ライセンスサーバー"});
    } else {
        t.rows.push_back({"user_pc", "product", "state", "start", "elapsed", "server"});
    }
    // The server goes last, so the first five columns match the sessions of StateTable.
    for (const auto& row : result.rows) {
        t.rows.push_back({row.userPc, row.product, row.state, timeCell(row.start),
                          TMinutesCell{row.elapsedMinutes, trimLeft(row.elapsed)}, row.server});
    }
    return t;
}

// Both forms hold the same rows from appendTrendRows. The Japanese headings also name the time
// unit and whether the values are averages or maxima, which the fixed machine headings don't tell.
TReportTable TrendTable(const engine::TTrendResult& result, THeaders headers) {
    if (headers == THeaders::Japanese) {
        // The bottom axis's title for the time, the left axis's for the value, with
        // the method chosen.
        const char* time = result.unit == engine::TTrendUnit::Month ? "月"
                           : result.unit == engine::TTrendUnit::Day ? "日"
                                                                    : "時間";
        std::string value = engine::TrendItem(result.item).axisTitle;
        value += result.method == engine::TTrendMethod::Average ? "（平均値）" : "（最大値）";
        TReportTable t{"使用数推移", {}};
        t.rows.push_back({"製品名", time, value, "保有数"});
        appendTrendRows(result, t);
        return t;
    }
    TReportTable t{"trend", {}};
    t.rows.push_back({"product", "time", "value", "licence"});
    appendTrendRows(result, t);
    return t;
}

// The kind decides which half of the result is read: the slices for a pie, the series for the
// others. It therefore has to be the kind the result was computed for.
TReportTable RateTable(const engine::TRateResult& result, engine::TRateKind kind, THeaders headers) {
    if (headers == THeaders::Japanese) {
        return rateTableJa(result, kind);
    }
    TReportTable t{"rate", {}};
    if (kind == engine::TRateKind::Pie) {
        t.rows.push_back({"label", "value"});
        for (const auto& slice : result.slices) {
            t.rows.push_back({slice.label, slice.value});
        }
        return t;
    }
    t.rows.push_back({"series", "product", "value"});
    for (const auto& series : result.series) {
        for (const auto& v : series.values) {
            t.rows.push_back({series.title, v.label, v.value});
        }
    }
    return t;
}

TReportTable TotalTable(const engine::TTotalResult& result, THeaders headers) {
    const bool ja = headers == THeaders::Japanese;
    TReportTable t{ja ? "使用時間累計" : "total", {}};
    if (ja) {
        t.rows.push_back({"ユーザー＠ＰＣ", "製品名", "使用時間（分）"});
    } else {
        t.rows.push_back({"user_pc", "product", "minutes"});
    }
    // The product is the outer loop, so all users of one product stand together: two products and
    // three users give six rows. Each user's minutes are indexed like the products and must have
    // an entry for every one of them.
    for (size_t j = 0; j < result.products.size(); ++j) {
        for (const auto& user : result.users) {
            t.rows.push_back({user.title, result.products[j], user.minutes[j]});
        }
    }
    return t;
}

}  // namespace kova::report
