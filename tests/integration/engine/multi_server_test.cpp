// Two licence servers in one database and one cache: both serve the feature CAD, one
// restarts in the middle of its log. The sessions and every report of the cache that
// holds both are checked against caches that hold one server alone, as a site that ran
// a database per server had them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "db/server_store.h"
#include "engine/report_list.h"
#include "engine/report_state.h"
#include "engine/report_total.h"
#include "engine/report_trend.h"
#include "support/child_process.h"
#include "sync_fixture.h"

namespace kova::test {
namespace {

using namespace kova::engine;

// One record of a server's log: a usage record, or a start of its licence manager.
struct ServerEv {
    int server;  // 1 alpha, 2 beta
    Ev ev;
    bool restart = false;
};

ServerEv start(int server, int64_t at) {
    return {server, {"", "", "", "", at, "started"}, true};
}

// The two logs in the order their records reach the database. Alpha and beta both serve
// CAD (a@PC1 checks CAD out of both); beta restarts at 700 with sessions open on both.
const std::vector<ServerEv> kLogs = {
    start(1, -100),
    start(2, -50),
    {1, {"OUT", "CAD", "a", "PC1", 0, ""}},
    {2, {"OUT", "CAD", "b", "PC2", 10, ""}},
    {2, {"OUT", "CAD", "a", "PC1", 20, ""}},
    {2, {"OUT", "CAE", "e", "PC5", 30, ""}},
    {1, {"OUT", "CAM", "c", "PC3", 50, ""}},
    // Alpha's checkin: it closes alpha's session, not beta's newer one of the same PC.
    {1, {"IN", "CAD", "a", "PC1", 600, ""}},
    {1, {"DENIED", "CAD", "d", "PC4", 650, ""}},
    start(2, 700),
    // Alpha repeats its refusal after beta's start: still a repeat within alpha's run.
    {1, {"DENIED", "CAD", "d", "PC4", 650, ""}},
    {2, {"OUT", "CAD", "b", "PC2", 800, ""}},
    // One refusal at the same time on both servers: two refusals, not a repeat.
    {1, {"DENIED", "CAD", "d", "PC4", 900, ""}},
    {2, {"DENIED", "CAD", "d", "PC4", 900, ""}},
    {1, {"OUT", "CAD", "a", "PC1", 1000, ""}},
};

const char* const kNames[] = {"", "alpha", "beta"};
const char* const kZones[] = {"", "Asia/Tokyo", "UTC"};

// Stores the records of the logs on the server database: all of them under their own
// server's key, or only those of `alone` under key 1 (a database of that server alone).
void store(SyncEnv& env, const std::vector<ServerEv>& records, std::optional<int> alone) {
    db::Transaction tr(env.dm.dbRemote);
    tr.start();
    db::Statement lm(
        env.dm.dbRemote, tr,
        "insert into LM_LOG(LOGKEY, LOGTIME, STATUS, COUNTER, PRODUCTCODE, PRODUCT, USERPC, USERID, "
        "PCID, CONTENT, LICENCES, SERVERKEY) values (gen_id(SEQ_LOGKEY, 1), :T, :S, :C, :PC, :P, "
        ":UP, :U, :PCID, :CT, :L, :SK) returning LOGKEY");
    db::Statement log(
        env.dm.dbRemote, tr,
        "insert into LOG_LOG(PIDTIME, PID, LINES, LOGKEY, LASTDATE, SERVERKEY) values (:T, :PID, 0, "
        ":K, :T, :SK)");
    int pid = 100;
    for (const auto& r : records) {
        if (alone && r.server != *alone) {
            continue;
        }
        const int key = alone ? 1 : r.server;
        bindEvent(lm, r.ev);
        lm.set("SK", key);
        lm.execute();
        const int32_t logKey = lm.field(0).asInt();
        lm.close();
        if (r.restart) {
            log.set("T", SyncEnv::kBase.addSeconds(r.ev.at));
            log.set("PID", ++pid);
            log.set("K", logKey);
            log.set("SK", key);
            log.execute();
        }
    }
    tr.commit();
}

// Names the servers of the database: both, or the one it holds alone (as key 1).
void nameServers(SyncEnv& env, std::optional<int> alone) {
    db::ensureFirstServer(env.dm.dbRemote);
    db::ServerStore servers(env.dm.dbRemote);
    for (int s : {1, 2}) {
        if (alone && s != *alone) {
            continue;
        }
        db::LicServer server{alone ? 1 : s,
                             kNames[s],
                             "2700" + std::to_string(s) + "@host" + std::to_string(s),
                             kZones[s],
                             "note " + std::to_string(s),
                             false};
        if (server.key == 1) {
            servers.update(server);
        } else {
            servers.add(server);
        }
    }
}

// A server database and cache holding both servers (alone unset) or one of them, the
// records stored in one go or a pass after each record.
struct Site {
    explicit Site(std::optional<int> alone, bool incremental = false) {
        nameServers(env, alone);
        if (incremental) {
            for (const auto& r : kLogs) {
                store(env, {r}, alone);
                env.pass();
            }
        } else {
            store(env, kLogs, alone);
            env.pass();
        }
        EXPECT_EQ(env.sync.errMessage, "");
        read = std::make_unique<db::Transaction>(env.dm.dbLocal);
        read->start();
    }
    TReportSource source() { return {env.dm.dbLocal, *read, {}, {}, true}; }
    // The sessions with their server's name instead of keys, sorted.
    std::vector<std::string> sessions() {
        return env.cache(
            "select S.NAME, L.OUTTIME, L.INTIME, L.PRODUCT, L.USERID, L.PCID, L.COUNTER, L.RENTAL, "
            "L.LICENCES "
            "from LOG_SUMMARY L join LICSERVER S on S.SERVERKEY = L.SERVERKEY "
            "order by L.OUTTIME, S.NAME, L.PRODUCT, L.PCID, L.RENTAL");
    }

    SyncEnv env;
    std::unique_ptr<db::Transaction> read;
};

const TDateTime kNow = SyncEnv::kBase.addSeconds(1200);
const TDateTime kBegin = SyncEnv::kBase.addSeconds(-3600);
const TDateTime kEnd = SyncEnv::kBase.addSeconds(3 * 3600);

std::vector<std::string> merged(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
}

std::vector<std::string> sorted(std::vector<std::string> a) {
    std::sort(a.begin(), a.end());
    return a;
}

TEST(MultiServer, EachServersSessionsAreThoseOfItsOwnDatabase) {
    for (const bool incremental : {false, true}) {
        SCOPED_TRACE(incremental ? "a pass after each record" : "one pass");
        Site both(std::nullopt, incremental);
        Site alpha(1, incremental);
        Site beta(2, incremental);
        EXPECT_EQ(sorted(both.sessions()), merged(alpha.sessions(), beta.sessions()));

        const std::string fmt = "yyyy/mm/dd hh:nn:ss";
        const auto t = [&](int64_t at) { return SyncEnv::kBase.addSeconds(at).format(fmt); };
        const std::string open = TDateTime().format(fmt);
        // Alpha's checkin closed alpha's session; beta's restart closed beta's sessions
        // (at its start time) and left alpha's open ones open.
        EXPECT_EQ(both.env.cache("select S.NAME, L.PRODUCT, L.PCID, L.OUTTIME, L.INTIME, L.COUNTER, L.RENTAL "
                                 "from LOG_SUMMARY L join LICSERVER S on S.SERVERKEY = L.SERVERKEY "
                                 "order by S.NAME, L.OUTTIME, L.PRODUCT"),
                  (std::vector<std::string>{
                      "alpha|CAD|PC1|" + t(0) + "|" + t(600) + "|0|0",
                      "alpha|CAM|PC3|" + t(50) + "|" + open + "|1|0",
                      "alpha|CAD|PC4|" + t(650) + "|" + t(650) + "|0|-1",
                      "alpha|CAD|PC4|" + t(900) + "|" + t(900) + "|0|-1",
                      "alpha|CAD|PC1|" + t(1000) + "|" + open + "|1|0",
                      "beta|CAD|PC2|" + t(10) + "|" + t(700) + "|0|0",
                      "beta|CAD|PC1|" + t(20) + "|" + t(700) + "|0|0",
                      "beta|CAE|PC5|" + t(30) + "|" + t(700) + "|0|0",
                      "beta|CAD|PC2|" + t(800) + "|" + open + "|1|0",
                      "beta|CAD|PC4|" + t(900) + "|" + t(900) + "|0|-1",
                  }));
    }
}

const std::vector<TLicensedProduct> kProducts = {{"CAD", 4, ""}, {"CAM", 1, ""}, {"CAE", 2, ""}};

TStateResult state(Site& site, std::vector<int32_t> servers) {
    TStateSettings s;
    s.products = kProducts;
    s.now = kNow;
    s.servers = std::move(servers);
    return StateView(s, site.source());
}

std::vector<std::string> stateRows(const TStateResult& r) {
    std::vector<std::string> out;
    for (const auto& row : r.rows) {
        out.push_back(row.userPc + "|" + row.product + "|" + row.state + "|" + DateTimeText(row.start) + "|" +
                      row.server);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(MultiServer, TheStateTotalsTheServersAndGivesEachItsPart) {
    Site both(std::nullopt);
    Site alpha(1);
    Site beta(2);
    const TStateResult all = state(both, {});
    const TStateResult a = state(alpha, {});
    const TStateResult b = state(beta, {});
    ASSERT_EQ(all.products.size(), kProducts.size());
    for (size_t p = 0; p < kProducts.size(); ++p) {
        SCOPED_TRACE(kProducts[p].name);
        EXPECT_EQ(all.products[p].inUse, a.products[p].inUse + b.products[p].inUse);
        EXPECT_EQ(all.products[p].borrowed, a.products[p].borrowed + b.products[p].borrowed);
        EXPECT_EQ(all.products[p].licence, kProducts[p].licence) << "licences owned are the site's";
    }
    EXPECT_EQ(stateRows(all), merged(stateRows(a), stateRows(b)));

    // CAD: one licence in use on each server, named with its time zone.
    const auto& cad = all.products[0];
    EXPECT_EQ(cad.inUse, 2);
    ASSERT_EQ(cad.servers.size(), 2u);
    EXPECT_EQ(cad.servers[0], (TStateServerPart{{1, "alpha", "Asia/Tokyo"}, 1, 0, {}}));
    EXPECT_EQ(cad.servers[1], (TStateServerPart{{2, "beta", "UTC"}, 1, 0, {}}));
    // CAE: beta's restart closed its session; beta still served it in the week.
    ASSERT_EQ(all.products[2].servers.size(), 1u);
    EXPECT_EQ(all.products[2].servers[0].server.name, "beta");
    EXPECT_EQ(all.products[2].servers[0].inUse, 0);

    // Filtered by a server: that server's own state.
    for (const auto& [key, own] : {std::pair{1, &a}, std::pair{2, &b}}) {
        SCOPED_TRACE(kNames[key]);
        const TStateResult one = state(both, {key});
        for (size_t p = 0; p < kProducts.size(); ++p) {
            EXPECT_EQ(one.products[p].inUse, own->products[p].inUse);
            EXPECT_EQ(one.products[p].borrowed, own->products[p].borrowed);
            EXPECT_EQ(one.products[p].points, own->products[p].points);
        }
        EXPECT_EQ(stateRows(one), stateRows(*own));
    }
}

TListSettings listSettings(std::vector<int32_t> servers) {
    TListSettings s;
    s.begin = kBegin;
    s.end = kEnd;
    s.now = kNow;
    s.products = {"CAD", "CAM", "CAE"};
    s.itemUse = s.itemRental = s.itemDeny = true;
    s.frame.servers = std::move(servers);
    return s;
}

std::vector<std::string> listRows(Site& site, std::vector<int32_t> servers) {
    std::vector<std::string> out;
    for (const auto& r :
         ListView(listSettings(std::move(servers)), TListTab::UseList, site.source()).useList) {
        out.push_back(r.userPc + "|" + r.product + "|" + r.state + "|" + r.start + "|" + r.end + "|" +
                      r.used + "|" + std::to_string(r.licences) + "|" + r.server);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::map<std::string, int64_t> totals(Site& site, std::vector<int32_t> servers) {
    TTotalSettings s;
    s.products = kProducts;
    s.begin = kBegin;
    s.end = kEnd;
    s.now = kNow;
    s.frame.servers = std::move(servers);
    std::map<std::string, int64_t> out;
    const TTotalResult r = TotalView(s, site.source());
    for (const auto& user : r.users) {
        for (size_t p = 0; p < r.products.size(); ++p) {
            out[user.user + "|" + r.products[p]] += user.minutes[p];
        }
    }
    std::erase_if(out, [](const auto& kv) { return kv.second == 0; });
    return out;
}

// Per product and hour, the average licences in use.
std::map<std::string, double> trend(Site& site, std::vector<int32_t> servers) {
    TTrendSettings s;
    s.products = {"CAD", "CAM", "CAE"};
    s.begin = kBegin;
    s.end = kEnd;
    s.now = kNow;
    s.method = TTrendMethod::Average;
    s.stepSeconds = 60;
    s.frame.servers = std::move(servers);
    std::map<std::string, double> out;
    for (const auto& series : TransView(s, site.source()).series) {
        for (const auto& point : series.points) {
            out[series.product + "|" + DateTimeText(point.time)] = point.value;
        }
    }
    return out;
}

TEST(MultiServer, EveryReportOverBothIsTheSumAndOneServersIsItsOwn) {
    Site both(std::nullopt);
    Site alpha(1);
    Site beta(2);

    EXPECT_EQ(listRows(both, {}), merged(listRows(alpha, {}), listRows(beta, {})));
    EXPECT_EQ(listRows(both, {1, 2}), listRows(both, {}));
    EXPECT_EQ(listRows(both, {1}), listRows(alpha, {}));
    EXPECT_EQ(listRows(both, {2}), listRows(beta, {}));
    // The same user on the same PC with CAD from both servers: a row each.
    const auto rows = listRows(both, {});
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const std::string& r) { return r.starts_with("a@PC1|CAD|"); }),
              3);

    auto sum = totals(alpha, {});
    for (const auto& [key, minutes] : totals(beta, {})) {
        sum[key] += minutes;
    }
    EXPECT_EQ(totals(both, {}), sum);
    EXPECT_EQ(totals(both, {1}), totals(alpha, {}));
    EXPECT_EQ(totals(both, {2}), totals(beta, {}));

    const auto all = trend(both, {});
    const auto a = trend(alpha, {});
    const auto b = trend(beta, {});
    ASSERT_EQ(all.size(), a.size());
    for (const auto& [key, value] : all) {
        // Each average is kept to two decimals.
        EXPECT_NEAR(value, a.at(key) + b.at(key), 0.011) << key;
    }
    EXPECT_EQ(trend(both, {1}), a);
    EXPECT_EQ(trend(both, {2}), b);
}

// kova_report over the cache of both servers, and over a cache of each alone.
class MultiServerReport : public ::testing::Test {
  protected:
    // Copies the site's databases into a folder of their own with the tool's settings.
    void keep(Site& site, const std::string& name) {
        const auto folder = dir_.path() / name;
        std::filesystem::create_directories(folder / "Tovimark" / "KOVA");
        site.read->commit();
        site.read.reset();
        site.env.dm.LocalDisConnect();
        site.env.dm.RemoteDisConnect();
        std::filesystem::copy_file(site.env.cacheParams().database, folder / "cache.fdb");
        std::filesystem::copy_file(site.env.serverParams().database, folder / "server.fdb");
        std::ofstream f(folder / "Tovimark" / "KOVA" / "kova_tool.ini");
        f << "[DBModule]\nLocalServer=\nLocalDBFile=" << (folder / "cache.fdb").string()
          << "\nLocalPassword=[]\nRemoteServer=\nRemoteDBFile=" << (folder / "server.fdb").string()
          << "\nRemotePassword=[]\n";
    }
    RunResult run(const std::string& name, std::vector<std::string> args) {
        args.insert(args.begin(), KOVA_REPORT_BIN);
        return runProcess(args, {}, {"APPDATA=" + (dir_.path() / name).string()});
    }
    void SetUp() override {
        for (const auto& [name, alone] :
             {std::pair{"both", std::optional<int>()}, std::pair{"alpha", std::optional<int>(1)},
              std::pair{"beta", std::optional<int>(2)}}) {
            Site site(alone);
            db::Transaction tr(site.env.dm.dbRemote);
            tr.start();
            for (const auto& p : kProducts) {
                db::Statement q(site.env.dm.dbRemote, tr,
                                "insert into PRODUCT(PRODUCT, LICENCE) values (:P, :L)");
                q.set("P", p.name);
                q.set("L", p.licence);
                q.execute();
            }
            tr.commit();
            keep(site, name);
        }
    }
    TempDir dir_;
};

std::string lf(const std::string& text) {
    std::string out;
    std::copy_if(text.begin(), text.end(), std::back_inserter(out), [](char c) { return c != '\r'; });
    return out;
}

const std::vector<std::string> kListArgs = {
    "list",  "--from",           "2024/04/01 08:00", "--to",           "2024/04/01 12:00",
    "--now", "2024/04/01 09:20", "--items",          "use,rental,deny"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST_F(MultiServerReport, ServerOptionsChooseTheServersAndTheStateGoesByServer) {
    const RunResult all = run("both", kListArgs);
    ASSERT_EQ(all.exitCode, 0) << all.err;
    // The server is the last column; the columns before it are as they were.
    const std::string list = lf(all.out);
    EXPECT_EQ(list.substr(0, list.find('\n')), "user_pc,product,state,start,end,used,licences,server");
    EXPECT_NE(list.find("\nb@PC2,CAD,使用中,2024/04/01 09:13:20,,7分,1,beta\n"), std::string::npos) << list;
    EXPECT_NE(list.find("\na@PC1,CAD,使用済,2024/04/01 09:00:00,2024/04/01 09:10:00,10分,1,alpha\n"),
              std::string::npos)
        << list;

    for (const char* name : {"alpha", "beta"}) {
        SCOPED_TRACE(name);
        const RunResult one = run("both", with(kListArgs, {"--server", name}));
        const RunResult own = run(name, kListArgs);
        ASSERT_EQ(one.exitCode, 0) << one.err;
        EXPECT_EQ(one.out, own.out);
        const RunResult state = run("both", {"state", "--now", "2024/04/01 09:20", "--server", name});
        const RunResult ownState = run(name, {"state", "--now", "2024/04/01 09:20"});
        EXPECT_EQ(state.out, ownState.out);
    }
    const RunResult twice = run("both", with(kListArgs, {"--server", "beta", "--server", "alpha"}));
    EXPECT_EQ(twice.exitCode, 0) << twice.err;
    EXPECT_EQ(twice.out, all.out);

    const RunResult unknown = run("both", with(kListArgs, {"--server", "gamma"}));
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("\"gamma\" (known: alpha, beta)"), std::string::npos) << unknown.err;
    EXPECT_EQ(unknown.out, "");

    const RunResult byServer = run("both", {"state", "--now", "2024/04/01 09:20", "--by-server"});
    ASSERT_EQ(byServer.exitCode, 0) << byServer.err;
    EXPECT_EQ(lf(byServer.out),
              "product,server,timezone,in_use,borrowed,licence,days_left,reserved,queued\n"
              "CAD,alpha,Asia/Tokyo,1,0,4,,0,0\n"
              "CAD,beta,UTC,1,0,4,,0,0\n"
              "CAM,alpha,Asia/Tokyo,1,0,1,,0,0\n"
              "CAE,beta,UTC,0,0,2,,0,0\n"
              "\n"
              "user_pc,product,state,start,elapsed,server\n"
              "c@PC3,CAM,使用中,2024/04/01 09:00:50,20分,alpha\n"
              "b@PC2,CAD,使用中,2024/04/01 09:13:20,7分,beta\n"
              "a@PC1,CAD,使用中,2024/04/01 09:16:40,4分,alpha\n");
    const RunResult total = run("both", {"state", "--now", "2024/04/01 09:20"});
    EXPECT_NE(lf(total.out).find("product,in_use,borrowed,licence,days_left,reserved,queued\n"
                                 "CAD,2,0,4,,0,0\nCAM,1,0,1,,0,0\nCAE,0,0,2,,0,0\n"),
              std::string::npos)
        << total.out;

    // The totals end with the server where rows of several servers come; one server's
    // alone keep the columns they had.
    const std::vector<std::string> dist = {
        "dist",  "--from",           "2024/04/01 09:00", "--to", "2024/04/01 10:00",
        "--now", "2024/04/01 09:20", "--unit",           "hour"};
    const RunResult both = run("both", dist);
    ASSERT_EQ(both.exitCode, 0) << both.err;
    const std::string bothText = lf(both.out);
    EXPECT_EQ(bothText.substr(0, bothText.find('\n')), "ユーザー名,製品名,累計,9:00,server");
    EXPECT_NE(bothText.find(",alpha\n"), std::string::npos) << bothText;
    EXPECT_NE(bothText.find(",beta\n"), std::string::npos) << bothText;
    const RunResult alone = run("both", with(dist, {"--server", "beta"}));
    ASSERT_EQ(alone.exitCode, 0) << alone.err;
    EXPECT_EQ(lf(alone.out).substr(0, lf(alone.out).find('\n')), "ユーザー名,製品名,累計,9:00");

    const RunResult servers = run("both", {"servers"});
    ASSERT_EQ(servers.exitCode, 0) << servers.err;
    EXPECT_EQ(lf(servers.out),
              "name,ports,timezone,note,retired\n"
              "alpha,27001@host1,Asia/Tokyo,note 1,0\n"
              "beta,27002@host2,UTC,note 2,0\n");
    EXPECT_EQ(run("both", {"servers", "--from", "2024/04/01"}).exitCode, 2);
    // A chart takes --server too (drawn by the chart program); without --out it is still
    // refused before that program starts.
    EXPECT_EQ(run("both", {"state", "--server", "alpha", "--format", "png"}).exitCode, 2);
}

}  // namespace
}  // namespace kova::test
