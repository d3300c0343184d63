// A site's licence servers in one database, through the real binaries: two simulated
// servers (different hosts, ports and vendors, one feature served by both, one of them
// restarting mid-log) collected by one kova_service with two sections, synchronised
// and reported by kova_report, against a database of each server alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/ini_file.h"
#include "db/attachment.h"
#include "support/child_process.h"
#include "support/fb_test_env.h"
#include "support/ini_settings.h"
#include "support/temp_dir.h"

namespace kova {
namespace {

const std::vector<std::string> kPeriod = {"--from",     "2026/11/02", "--to",
                                          "2026/11/09", "--now",      "2026/11/06 11:00"};
const std::vector<std::string> kProducts = {"--products", "ZEPRA,ZEPRA Lite,ZEPRA Pro"};

// One simulated licence server's log.
struct SimServer {
    std::string name;
    std::string host;
    int port = 0;
    std::string vendor;
    std::string features;
    int restarts = 0;
    int seed = 0;
};

const SimServer kAlpha{"alpha", "lic-a", 27000, "zepralm", "ZEPRA_JPN:4,ZEPRA_LITE_JPN:2", 1, 11};
const SimServer kBeta{"beta", "lic-b", 27010, "caelm", "ZEPRA_JPN:3,ZEPRA_PRO_JPN:2", 0, 12};

// A settings folder with a server database, a cache, and the service's and the tool's
// settings; the service follows the logs of `servers`, the first through [Log].
class Site {
  public:
    Site(const test::TempDir& logs, const std::vector<SimServer>& servers) {
        db = dir.file("KOVADB.FDB");
        cache = dir.file("KOVACACHE.FDB");
        test::createSchemaDatabase(test::embeddedParams(db), true);
        test::createSchemaDatabase(test::embeddedParams(cache), true);
        const auto settings = dir.path() / "Tovimark" / "KOVA";
        IniFile service(settings / "kova_service.ini");
        for (size_t i = 0; i < servers.size(); ++i) {
            const std::string section = i == 0 ? "Log" : "Log." + servers[i].name;
            if (i == 0) {
                service.writeString("Log", "Server", servers[i].name);
            }
            service.writeString(section, "LogFile", logs.file(servers[i].name + ".log"));
        }
        test::useEmbeddedDatabases(service, db, db);
        IniFile tool(settings / "kova_tool.ini");
        test::useEmbeddedDatabases(tool, cache, db);
    }

    test::RunResult run(const std::vector<std::string>& argv) const {
        return test::runProcess(argv, {},
                                {"ALLUSERSPROFILE=" + dir.path().string(), "APPDATA=" + dir.path().string()});
    }
    std::vector<std::string> rows(const std::string& sql) const {
        return test::queryRows(test::embeddedParams(db), sql);
    }
    // A report as CSV lines, header first.
    std::vector<std::string> report(const std::string& command, std::vector<std::string> extra = {}) const {
        std::vector<std::string> argv{KOVA_REPORT_BIN, command};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const auto r = run(argv);
        EXPECT_EQ(r.exitCode, 0) << command << ": " << r.err;
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            lines.push_back(line);
        }
        return lines;
    }

    test::TempDir dir;
    std::string db;
    std::string cache;
};

std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> out;
    std::string cell;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            out.push_back(cell);
            cell.clear();
        } else {
            cell += c;
        }
    }
    out.push_back(cell);
    return out;
}

// The third column of each data line (the figure of total, trend and dist) summed by
// the first two (user or product, product or time).
std::map<std::vector<std::string>, double> sumsByKey(const std::vector<std::vector<std::string>>& reports) {
    std::map<std::vector<std::string>, double> out;
    for (const auto& lines : reports) {
        for (size_t i = 1; i < lines.size(); ++i) {
            const auto c = cells(lines[i]);
            if (c.size() < 3) {
                continue;
            }
            out[{c[0], c[1]}] += c[2].empty() ? 0.0 : std::stod(c[2]);
        }
    }
    return out;
}

std::vector<std::string> without(std::vector<std::string> lines, size_t dropFirst = 0) {
    lines.erase(lines.begin(),
                lines.begin() + static_cast<std::ptrdiff_t>(std::min(dropFirst, lines.size())));
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& extra) {
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// The three sites, collected and synchronised once for all tests of the file; what
// went wrong on the way, for each test to fail with (a failure in a suite's set-up
// would only skip them).
struct Sites {
    test::TempDir logs;
    std::unique_ptr<Site> both, alpha, beta;
    std::string error;
};

const Sites& sites() {
    static Sites* s = [] {
        auto* out = new Sites;
        for (const SimServer& sim : {kAlpha, kBeta}) {
            const auto r = test::runProcess({FLEXLM_SIM_BIN, "write-log",
                                             "--out",        out->logs.file(sim.name + ".log"),
                                             "--start",      "2026-11-02",
                                             "--days",       "5",
                                             "--users",      "10",
                                             "--host",       sim.host,
                                             "--port",       std::to_string(sim.port),
                                             "--vendor",     sim.vendor,
                                             "--features",   sim.features,
                                             "--restarts",   std::to_string(sim.restarts),
                                             "--seed",       std::to_string(sim.seed),
                                             "--eol",        "lf"},
                                            {}, {});
            if (r.exitCode != 0) {
                out->error += "flexlm-sim: " + r.err;
                return out;
            }
        }
        out->both = std::make_unique<Site>(out->logs, std::vector<SimServer>{kAlpha, kBeta});
        out->alpha = std::make_unique<Site>(out->logs, std::vector<SimServer>{kAlpha});
        out->beta = std::make_unique<Site>(out->logs, std::vector<SimServer>{kBeta});
        for (Site* site : {out->both.get(), out->alpha.get(), out->beta.get()}) {
            auto r = site->run({KOVA_SERVICE_BIN, "--once"});
            if (r.exitCode != 0) {
                out->error += "service exited " + std::to_string(r.exitCode) + ": " + r.err;
            }
            {
                // The reports count against the licences owned, which an administrator enters.
                db::Attachment server;
                server.attach(test::embeddedParams(site->db));
                test::execStatement(server, "update PRODUCT set LICENCE = 6");
            }
            r = site->run({KOVA_REPORT_BIN, "sync"});
            if (r.exitCode != 0) {
                out->error += "sync exited " + std::to_string(r.exitCode) + ": " + r.err;
            }
        }
        return out;
    }();
    return *s;
}

class ManyServersE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sites().error, "");
        both_ = sites().both.get();
        alpha_ = sites().alpha.get();
        beta_ = sites().beta.get();
    }
    const Site* both_ = nullptr;
    const Site* alpha_ = nullptr;
    const Site* beta_ = nullptr;
};

// Each server's rows in the shared database are those of its own database, row for
// row except the keys; the restart of one server is a start of that server only.
TEST_F(ManyServersE2E, EachServersRowsEqualThoseOfItsOwnDatabase) {
    EXPECT_EQ(both_->rows("select SERVERKEY || '|' || NAME from LICSERVER order by SERVERKEY"),
              (std::vector<std::string>{"1|alpha", "2|beta"}));
    const std::string usage =
        "select LOGTIME, SERVERID, PROCID, STATUS, COUNTER, PRODUCTCODE, PRODUCT, USERPC, CONTENT, LICENCES "
        "from LM_LOG L join LICSERVER S on S.SERVERKEY = L.SERVERKEY where S.NAME = '%s' order by LOGKEY";
    const std::string starts =
        "select PIDTIME, PID, LINES, LASTDATE from LOG_LOG L join LICSERVER S on S.SERVERKEY = L.SERVERKEY "
        "where S.NAME = '%s' order by PIDTIME";
    const auto named = [](std::string sql, const std::string& name) {
        return sql.replace(sql.find("%s"), 2, name);
    };
    for (const auto& [site, name] : {std::pair{alpha_, "alpha"}, std::pair{beta_, "beta"}}) {
        SCOPED_TRACE(name);
        const auto own = site->rows(named(usage, name));
        ASSERT_GT(own.size(), 100u);
        EXPECT_EQ(both_->rows(named(usage, name)), own);
        EXPECT_EQ(both_->rows(named(starts, name)), site->rows(named(starts, name)));
    }
    EXPECT_EQ(both_->rows(named(starts, "alpha")).size(), 2u) << "alpha restarted once";
    EXPECT_EQ(both_->rows(named(starts, "beta")).size(), 1u);
    EXPECT_EQ(both_->rows("select count(*) from PRODUCT where PRODUCT = 'ZEPRA'"),
              std::vector<std::string>{"1"});
}

// Reports over every server are the sums of the single-server reports; a server's
// filter gives that server's own report.
TEST_F(ManyServersE2E, ReportsSumOverServersAndFilterByServer) {
    const std::vector<std::string> base = plus(kPeriod, kProducts);
    struct Additive {
        const char* command;
        std::vector<std::string> extra;
    };
    const Additive additive[] = {
        {"total", {}},
        {"total", {"--item", "2"}},
        {"dist", {}},
        {"trend", {"--unit", "day", "--method", "avg", "--span", "300"}},
        {"trend", {"--unit", "day", "--method", "avg", "--span", "300", "--item", "3"}},
    };
    for (const auto& a : additive) {
        SCOPED_TRACE(std::string(a.command) + " " + (a.extra.empty() ? "" : a.extra.back()));
        const auto args = plus(base, a.extra);
        const auto all = sumsByKey({both_->report(a.command, args)});
        const auto sum = sumsByKey({alpha_->report(a.command, args), beta_->report(a.command, args)});
        ASSERT_EQ(all.size(), sum.size());
        for (const auto& [key, value] : sum) {
            const auto it = all.find(key);
            ASSERT_NE(it, all.end()) << key.front();
            // Averages are printed rounded: each of the two parts may be off by half a unit.
            EXPECT_NEAR(it->second, value, 0.011) << key.front();
        }
    }
    // Filtered by one server: exactly that server's own report.
    for (const char* command : {"total", "trend", "rate", "dist"}) {
        for (const auto& [site, name] : {std::pair{alpha_, "alpha"}, std::pair{beta_, "beta"}}) {
            SCOPED_TRACE(std::string(command) + " " + name);
            EXPECT_EQ(both_->report(command, plus(base, {"--server", name})), site->report(command, base));
        }
    }
    // Both servers named: the report over all.
    EXPECT_EQ(both_->report("total", plus(base, {"--server", "alpha", "--server", "beta"})),
              both_->report("total", base));
    const auto r = both_->run(plus({KOVA_REPORT_BIN, "total", "--server", "gamma"}, base));
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(r.err.find("alpha"), std::string::npos) << "lists the known servers: " << r.err;
}

// The usage list names each session's server in its last column; the columns before
// it are those of a one-server list.
TEST_F(ManyServersE2E, ListNamesTheServerInItsLastColumn) {
    const std::vector<std::string> base = plus(kPeriod, kProducts);
    const auto all = both_->report("list", base);
    ASSERT_FALSE(all.empty());
    ASSERT_GE(all.front().size(), 7u);
    EXPECT_EQ(all.front().substr(all.front().rfind(',') + 1), "server");
    std::vector<std::string> expected;
    for (const auto& [site, name] : {std::pair{alpha_, "alpha"}, std::pair{beta_, "beta"}}) {
        auto own = site->report("list", base);
        for (size_t i = 1; i < own.size(); ++i) {
            const auto last = own[i].rfind(',');
            ASSERT_EQ(own[i].substr(last + 1), name) << own[i];
            expected.push_back(own[i]);
        }
        EXPECT_EQ(own.front(), all.front());
    }
    EXPECT_EQ(without(all, 1), without(expected));
}

// The state: each product's licences in use are the sum over its servers, and
// --by-server gives each server's part.
TEST_F(ManyServersE2E, StateTotalsOverServersAndByServer) {
    const std::vector<std::string> now = {"--now", "2026/11/06 11:00", "--products",
                                          "ZEPRA,ZEPRA Lite,ZEPRA Pro"};
    const auto firstRows = [](const std::vector<std::string>& lines) {
        // The product lines: every line up to the first blank one after the header.
        std::map<std::string, std::vector<std::string>> out;
        for (size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
            const auto c = cells(lines[i]);
            out[c.front()] = c;
        }
        return out;
    };
    const auto all = firstRows(both_->report("state", now));
    const auto a = firstRows(alpha_->report("state", now));
    const auto b = firstRows(beta_->report("state", now));
    ASSERT_TRUE(all.count("ZEPRA"));
    const auto inUse = [](const std::map<std::string, std::vector<std::string>>& m, const std::string& p) {
        const auto it = m.find(p);
        return it == m.end() ? 0 : std::stoi(it->second.at(1));
    };
    for (const char* product : {"ZEPRA", "ZEPRA Lite", "ZEPRA Pro"}) {
        SCOPED_TRACE(product);
        EXPECT_EQ(inUse(all, product), inUse(a, product) + inUse(b, product));
    }
    const auto byServer = both_->report("state", plus(now, {"--by-server"}));
    ASSERT_FALSE(byServer.empty());
    // The product lines, by the columns their header names.
    const auto head = cells(byServer.front());
    const auto column = [&](const std::string& name) {
        return static_cast<size_t>(std::find(head.begin(), head.end(), name) - head.begin());
    };
    const size_t serverAt = column("server");
    const size_t inUseAt = column("in_use");
    ASSERT_LT(serverAt, head.size()) << byServer.front();
    ASSERT_LT(inUseAt, head.size()) << byServer.front();
    int zepraAlpha = -1;
    int zepraBeta = -1;
    for (size_t i = 1; i < byServer.size() && !byServer[i].empty(); ++i) {
        const auto c = cells(byServer[i]);
        if (c.size() > std::max(serverAt, inUseAt) && c[0] == "ZEPRA") {
            (c[serverAt] == "alpha" ? zepraAlpha : zepraBeta) = std::stoi(c[inUseAt]);
        }
    }
    EXPECT_EQ(zepraAlpha, inUse(a, "ZEPRA")) << byServer.front();
    EXPECT_EQ(zepraBeta, inUse(b, "ZEPRA")) << byServer.front();
}

}  // namespace
}  // namespace kova
