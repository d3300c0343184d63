// Several licence servers in one database, with the real kova_service: one service with a
// section per server, and one service process per server writing a central database
// through the Firebird server at the same time. Each server's rows are compared with
// those of a database that collected that server alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "core/ini_file.h"
#include "db/attachment.h"
#include "db/schema.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "db/transaction.h"
#include "metrics_client.h"
#include "support/child_process.h"
#include "support/fb_test_env.h"
#include "support/temp_dir.h"

namespace kova {
namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        out.push_back(text.substr(at, next - at));
        at = next;
    }
    return out;
}

// The first `part` of `parts` of the log's lines.
std::string linesUpTo(const std::string& text, size_t part, size_t parts) {
    const auto lines = splitLines(text);
    std::string s;
    for (size_t i = 0; i < lines.size() * part / parts; ++i) {
        s += lines[i];
    }
    return s;
}

// A simulated licence server's whole log, written by flexlm-sim.
std::string simulatedLog(const test::TempDir& dir, const std::string& name, std::vector<std::string> args) {
    const std::string out = dir.file(name + ".sim.log");
    std::vector<std::string> argv{FLEXLM_SIM_PATH, "write-log", "--out", out};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = test::runProcess(argv);
    if (r.exitCode != 0) {
        throw std::runtime_error("flexlm-sim: " + r.err);
    }
    return readFile(out);
}

// Two servers of different hosts, ports, vendors and platforms that both serve
// SHARED_CAD; alpha restarts once a day, beta runs through.
struct TwoLogs {
    explicit TwoLogs(const test::TempDir& dir, const std::string& days = "6", const std::string& users = "14")
        : alpha(simulatedLog(
              dir, "alpha",
              {"--days",  days,    "--restarts", "1",       "--host",     "ALPHAHOST",
               "--port",  "27000", "--vendor",   "alphalm", "--features", "SHARED_CAD:4,ALPHA_SOLVER:3",
               "--users", users,   "--order",    "linux",   "--eol",      "lf",
               "--seed",  "11"})),
          beta(simulatedLog(dir, "beta",
                            {"--days", days, "--host", "BETAHOST", "--port", "28000", "--vendor", "betalm",
                             "--features", "SHARED_CAD:5,BETA_MESH:2", "--users", users, "--seed", "12"})) {}
    std::string alpha;
    std::string beta;
};

// A database, embedded or on the local server, with the current schema.
class Database {
  public:
    Database(const test::TempDir& dir, const std::string& name, bool server) : server_(server) {
        file = dir.file(name);
        test::createSchemaDatabase(params(), true);
        // The feature both servers serve is one product of the site.
        exec("insert into PRODUCTLIST (CODE, DISPLAY) values ('SHARED_CAD', 'Shared CAD')");
    }
    ~Database() {
        if (server_) {
            try {
                db::Attachment att;
                att.attach(params());
                att.dropDatabase();
            } catch (const std::exception&) {
            }
        }
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    db::ConnectParams params() const {
        return server_ ? test::serverParams(file) : test::embeddedParams(file);
    }
    std::vector<std::string> rows(const std::string& sql) const { return test::queryRows(params(), sql); }
    // One server's usage records in key order, without their keys.
    std::vector<std::string> usage(const std::string& server) const {
        return rows(
            "select l.LOGTIME, l.L_YEAR, l.L_MONTH, l.L_DAY, l.L_WEEK, l.L_HOUR, l.L_MINUTE, l.L_SECOND, "
            "l.TIMEOFDAY, l.SERVERID, l.PROCID, l.STATUS, l.COUNTER, l.PRODUCTCODE, l.PRODUCT, l.USERPC, "
            "l.USERID, l.PCID, l.CONTENT, l.LICENCES from LM_LOG l join LICSERVER s on s.SERVERKEY = "
            "l.SERVERKEY where s.NAME = '" +
            server + "' order by l.LOGKEY");
    }
    // One server's licence-manager starts, without the keys of their first records.
    std::vector<std::string> starts(const std::string& server) const {
        return rows(
            "select g.PIDTIME, g.PID, g.LINES, g.LASTDATE from LOG_LOG g join LICSERVER s on s.SERVERKEY = "
            "g.SERVERKEY where s.NAME = '" +
            server + "' order by g.PIDTIME");
    }
    int64_t key(const std::string& server) const {
        const auto r = rows("select SERVERKEY from LICSERVER where NAME = '" + server + "'");
        return r.empty() ? 0 : std::stoll(r[0]);
    }
    void exec(const std::string& sql) const {
        db::Attachment att;
        att.attach(params());
        test::execStatement(att, sql);
    }

    std::string file;

  private:
    bool server_;
};

// A settings folder of one kova_service, its logs beside it.
class Service {
  public:
    Service(const std::string& file, bool server) {
        IniFile ini(iniPath());
        ini.writeString("Log", "Debug", "0");
        for (const char* side : {"Local", "Remote"}) {
            const std::string s(side);
            ini.writeString("DBModule", s + "Server", server ? "localhost" : "");
            ini.writeString("DBModule", s + "DBFile", file);
            if (server) {
                ini.writeString("DBModule", s + "Port", "3050");
                ini.writeString("DBModule", s + "UserID", "SYSDBA");
                ini.writeString("DBModule", s + "Password",
                                db::TDBModule::EncryptString(test::serverPassword()));
            }
        }
    }
    std::filesystem::path iniPath() const { return dir.path() / "Tovimark" / "KOVA" / "kova_service.ini"; }
    void set(const std::string& section, const std::string& key, const std::string& value) const {
        IniFile(iniPath()).writeString(section, key, value);
    }
    // The log of a section ("Log" or "Log.NAME"), named after it.
    std::string log(const std::string& section) const { return dir.file(section + ".log"); }
    void follow(const std::string& section) const { set(section, "LogFile", log(section)); }
    void writeLog(const std::string& section, const std::string& text) const {
        std::ofstream f(log(section), std::ios::binary | std::ios::trunc);
        f << text;
    }
    std::vector<std::string> env() const { return {"ALLUSERSPROFILE=" + dir.path().string()}; }
    test::RunResult run(const std::string& what = "--once") const {
        return test::runProcess({KOVA_SERVICE_BIN, what}, {}, env());
    }

    test::TempDir dir;
};

// What a database that collected one server's log alone holds for it.
struct Reference {
    Reference(const std::string& server, const std::string& log)
        : db(dir, "REFERENCE.FDB", false), svc(db.file, false) {
        svc.follow("Log");
        svc.set("Log", "Server", server);
        svc.writeLog("Log", log);
        const auto r = svc.run();
        if (r.exitCode != 0) {
            throw std::runtime_error("reference pass: " + r.err);
        }
        usage = db.usage(server);
        starts = db.starts(server);
    }
    test::TempDir dir;
    Database db;
    Service svc;
    std::vector<std::string> usage;
    std::vector<std::string> starts;
};

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(MultiServer, OneServiceWithTwoSectionsStoresEachServerAsItsOwnDatabaseDoes) {
    test::TempDir dir;
    const TwoLogs logs(dir);
    const Reference alpha("alpha", logs.alpha);
    const Reference beta("beta", logs.beta);
    ASSERT_GE(alpha.starts.size(), 2u) << "alpha restarts mid-log";
    ASSERT_EQ(beta.starts.size(), 1u);

    Database site(dir, "KOVADB.FDB", false);
    Service svc(site.file, false);
    svc.follow("Log");
    svc.set("Log", "Server", "alpha");
    svc.follow("Log.beta");
    svc.set("Log.beta", "CheckpointLines", "97");
    // The logs grow in steps; each step's pass resumes both where they stopped.
    for (size_t part = 1; part <= 3; ++part) {
        SCOPED_TRACE(part);
        svc.writeLog("Log", linesUpTo(logs.alpha, part, 3));
        svc.writeLog("Log.beta", linesUpTo(logs.beta, part, 3));
        const auto r = svc.run();
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_EQ(site.rows("select SERVERKEY || '|' || NAME from LICSERVER order by SERVERKEY"),
              (std::vector<std::string>{"1|alpha", "2|beta"}));
    EXPECT_EQ(site.usage("alpha"), alpha.usage);
    EXPECT_EQ(site.usage("beta"), beta.usage);
    // alpha's restarts closed alpha's runs only: beta's one run ends where its log does.
    EXPECT_EQ(site.starts("alpha"), alpha.starts);
    EXPECT_EQ(site.starts("beta"), beta.starts);
    EXPECT_EQ(site.rows("select count(*) from LM_LOG")[0],
              std::to_string(alpha.usage.size() + beta.usage.size()));
    EXPECT_EQ(site.rows("select count(*) from LOG_SOURCE")[0], "2");
    // The site's product is one row, whichever servers serve it.
    EXPECT_EQ(site.rows("select count(*) from PRODUCT where PRODUCT = 'Shared CAD'")[0], "1");

    // Once more with nothing new: nothing stored twice.
    ASSERT_EQ(svc.run().exitCode, 0);
    EXPECT_EQ(site.usage("alpha"), alpha.usage);
    EXPECT_EQ(site.usage("beta"), beta.usage);

    const auto check = svc.run("--check");
    EXPECT_NE(check.out.find("OK  ライセンスサーバー: alpha [Log], beta [Log.beta]\n"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("OK  [Log.beta] ログファイル: " + svc.log("Log.beta")), std::string::npos)
        << check.out;
}

TEST(MultiServer, AMissingLogOrARetiredServerLeavesTheOtherCollected) {
    test::TempDir dir;
    const TwoLogs logs(dir, "2", "8");
    const Reference alpha("alpha", logs.alpha);
    Database site(dir, "KOVADB.FDB", false);
    Service svc(site.file, false);
    svc.follow("Log");
    svc.set("Log", "Server", "alpha");
    svc.follow("Log.beta");
    svc.writeLog("Log", linesUpTo(logs.alpha, 1, 2));

    // beta's log is not there yet: alpha is collected, the exit code says a pass failed.
    auto r = svc.run();
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("<3>LogRead: ログファイルが見つかりません: " + svc.log("Log.beta")),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(site.usage("alpha").empty());

    // beta retired: never collected, said once per run, and no failure.
    svc.writeLog("Log.beta", logs.beta);
    site.exec(
        "update or insert into LICSERVER (SERVERKEY, NAME, RETIRED) values (2, 'beta', 1) matching (NAME)");
    svc.writeLog("Log", logs.alpha);
    r = svc.run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(countOf(r.err, "ライセンスサーバー beta は廃止されているため収集しません"), 1u) << r.err;
    EXPECT_TRUE(site.usage("beta").empty());
    EXPECT_EQ(site.usage("alpha"), alpha.usage);
}

// Two service processes on two "machines" (settings folders), each following its own
// server into one database on the Firebird server, started together at every step.
TEST(MultiServer, TwoServiceProcessesWriteOneCentralDatabaseAtOnce) {
    test::TempDir dir;
    const TwoLogs logs(dir, "40", "24");
    const Reference alpha("alpha", logs.alpha);
    const Reference beta("beta", logs.beta);

    Database site(dir, "KOVADB.FDB", true);
    // A central database stays open (other services, the tools): the two processes'
    // first attachments do not wait for the server to open it, so their passes overlap.
    db::Attachment open;
    open.attach(site.params());
    Service one(site.file, true);
    Service two(site.file, true);
    for (auto [svc, name] : {std::pair{&one, "alpha"}, std::pair{&two, "beta"}}) {
        svc->follow("Log");
        svc->set("Log", "Server", name);
        svc->set("Log", "CheckpointLines", "211");
    }
    for (size_t part = 1; part <= 4; ++part) {
        SCOPED_TRACE(part);
        one.writeLog("Log", linesUpTo(logs.alpha, part, 4));
        two.writeLog("Log", linesUpTo(logs.beta, part, 4));
        test::ChildProcess a({KOVA_SERVICE_BIN, "--once"}, one.env());
        test::ChildProcess b({KOVA_SERVICE_BIN, "--once"}, two.env());
        // Neither waits for the other: both commit (a busy pass would exit 75).
        EXPECT_EQ(a.wait(120000), 0) << a.err();
        EXPECT_EQ(b.wait(120000), 0) << b.err();
    }
    EXPECT_EQ(site.rows("select count(*) from LICSERVER")[0], "2");
    EXPECT_EQ(site.usage("alpha"), alpha.usage);
    EXPECT_EQ(site.usage("beta"), beta.usage);
    EXPECT_EQ(site.starts("alpha"), alpha.starts);
    EXPECT_EQ(site.starts("beta"), beta.starts);
}

TEST(MultiServer, APassCompletesWhileTheOtherServersSourceRowIsLocked) {
    test::TempDir dir;
    const TwoLogs logs(dir, "3", "10");
    const Reference alpha("alpha", logs.alpha);
    const Reference beta("beta", logs.beta);
    Database site(dir, "KOVADB.FDB", true);
    Service svc(site.file, true);
    svc.follow("Log");
    svc.set("Log", "Server", "alpha");
    svc.follow("Log.beta");
    svc.writeLog("Log", linesUpTo(logs.alpha, 1, 2));
    svc.writeLog("Log.beta", linesUpTo(logs.beta, 1, 2));
    ASSERT_EQ(svc.run().exitCode, 0);
    const auto betaBefore = site.usage("beta");

    // Another pass of beta (elsewhere) holds beta's row.
    db::Attachment holder;
    holder.attach(site.params());
    db::Transaction held(holder);
    held.start();
    db::Statement lock(holder, held, "select ID from LOG_SOURCE where ID = :ID with lock");
    lock.set("ID", site.key("beta"));
    lock.execute();
    ASSERT_FALSE(lock.eof());

    svc.writeLog("Log", logs.alpha);
    svc.writeLog("Log.beta", logs.beta);
    test::ChildProcess p({KOVA_SERVICE_BIN, "--once"}, svc.env());
    EXPECT_EQ(p.wait(60000), 75) << "only beta was busy: " << p.err();
    EXPECT_EQ(site.usage("alpha"), alpha.usage) << "alpha's pass did not wait for beta's row";
    EXPECT_EQ(site.usage("beta"), betaBefore);

    lock.close();
    held.commit();
    holder.detach();
    const auto r = svc.run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(site.usage("beta"), beta.usage);
    EXPECT_EQ(site.starts("beta"), beta.starts);
}

// The first pass of another server that serves the same product is adding its PRODUCT
// row right now: this pass neither waits for it nor fails on it.
TEST(MultiServer, AProductAnotherServersPassIsAddingHoldsNoPassUp) {
    test::TempDir dir;
    const TwoLogs logs(dir, "2", "8");
    const Reference alpha("alpha", logs.alpha);
    Database site(dir, "KOVADB.FDB", true);
    Service svc(site.file, true);
    svc.follow("Log");
    svc.set("Log", "Server", "alpha");
    svc.writeLog("Log", logs.alpha);

    db::Attachment other;
    other.attach(site.params());
    db::Transaction adding(other);
    adding.start();
    db::Statement ins(other, adding, "insert into PRODUCT (PRODUCT) values ('Shared CAD')");
    ins.execute();
    ins.close();

    test::ChildProcess p({KOVA_SERVICE_BIN, "--once"}, svc.env());
    EXPECT_EQ(p.wait(60000), 0) << p.err();
    EXPECT_EQ(site.usage("alpha"), alpha.usage);
    adding.commit();
    other.detach();
    EXPECT_EQ(site.rows("select count(*) from PRODUCT where PRODUCT = 'Shared CAD'")[0], "1");
}

// Handwritten logs of one day, 1/2/2025, and the status outputs of the two servers.
const char* kAlphaLog =
    " 8:00:00 (lmgrd) FlexNet Licensing (v11.16.2.0 build 269460 x64_lsb) started on ALPHAHOST (linux) "
    "(1/2/2025)\n"
    " 8:00:00 (lmgrd) Started alphalm (internet tcp_port 27001 pid 2001)\n"
    " 8:00:01 (alphalm) Server started on ALPHAHOST for:\tSHARED_CAD\n"
    " 9:00:00 (alphalm) OUT: \"SHARED_CAD\" ito@PC-01  \n"
    " 9:01:00 (alphalm) OUT: \"SHARED_CAD\" kato@PC-02  \n";
const char* kBetaLog =
    " 7:00:00 (lmgrd) pid 3001\n"
    " 7:00:03 (lmgrd) FlexNet Licensing (v11.16.2.0 build 269460 x64_n6) started on BETAHOST (IBM PC) "
    "(1/2/2025)\n"
    " 7:00:03 (lmgrd) Started betalm (pid 3002)\n"
    " 7:00:04 (betalm) Server started on BETAHOST for:\tSHARED_CAD\tBETA_MESH\n"
    " 7:30:00 (betalm) OUT: \"SHARED_CAD\" mori@PC-05  \n"
    // The restart of beta after alpha's checkouts: it ends mori's use on beta only.
    "10:00:00 (lmgrd) pid 3101\n"
    "10:00:03 (lmgrd) FlexNet Licensing (v11.16.2.0 build 269460 x64_n6) started on BETAHOST (IBM PC) "
    "(1/2/2025)\n"
    "10:00:03 (lmgrd) Started betalm (pid 3102)\n"
    "10:00:04 (betalm) Server started on BETAHOST for:\tSHARED_CAD\tBETA_MESH\n"
    "10:05:00 (betalm) OUT: \"BETA_MESH\" sato@PC-03  \n";
const char* kBetaAgain = "10:06:00 (betalm) OUT: \"SHARED_CAD\" sato@PC-03  \n";

// The user lines as the status utility prints them: "USER HOST DISPLAY".
std::string userLine(const std::string& user, const std::string& pc) {
    return "    " + user + " " + pc + " " + pc + " (v1) (x/27000 101), start Thu 1/2 9:30\n";
}

std::string statusOf(const std::string& server,
                     const std::vector<std::pair<std::string, std::string>>& uses) {
    std::string s =
        "lmutil - Copyright (c) 1989-2024 Flexera. All Rights Reserved.\n"
        "Flexible License Manager status on Thu 1/2/2025 11:00\n\n"
        "License server status: " +
        server + "\nFeature usage info:\n\n";
    for (const char* feature : {"SHARED_CAD", "BETA_MESH"}) {
        std::string lines;
        int n = 0;
        for (const auto& [f, userAtPc] : uses) {
            if (f == feature) {
                const auto at = userAtPc.find('@');
                lines += userLine(userAtPc.substr(0, at), userAtPc.substr(at + 1));
                ++n;
            }
        }
        s += std::string("Users of ") + feature + ":  (Total of 5 licenses issued;  Total of " +
             std::to_string(n) + " licenses in use)\n\n  \"" + feature +
             "\" v1, vendor: x, expiry: 01-jan-0000\n  floating license\n\n" + lines + "\n";
    }
    return s;
}

TEST(MultiServer, TheCorrectionOfOneServerComparesAndWritesOnlyItsRows) {
    test::TempDir dir;
    Database site(dir, "KOVADB.FDB", false);
    site.exec("insert into PRODUCTLIST (CODE, DISPLAY) values ('BETA_MESH', 'Beta Mesh')");
    Service svc(site.file, false);
    // [Log] without Server: the server is named after its log's start line.
    svc.follow("Log");
    svc.follow("Log.beta");
    svc.writeLog("Log", kAlphaLog);
    svc.writeLog("Log.beta", kBetaLog);
    // Each server's status output is a file named after its address.
    svc.set("Correction", "lmutil", "/bin/cat");
    svc.set("Correction", "Command", "\"%LMUTIL%\" \"" + dir.file("%PORT%@%SERVER%.txt") + "\"");
    svc.set("Correction", "Server", "ALPHAHOST");
    svc.set("Correction", "Port", "27000");
    // alpha's utility lists a use its log missed; beta's lists exactly beta's uses.
    std::ofstream(dir.file("27000@ALPHAHOST.txt"))
        << statusOf("27000@ALPHAHOST",
                    {{"SHARED_CAD", "ito@PC-01"}, {"SHARED_CAD", "kato@PC-02"}, {"SHARED_CAD", "abe@PC-09"}});
    std::ofstream(dir.file("28000@BETAHOST.txt"))
        << statusOf("28000@BETAHOST", {{"BETA_MESH", "sato@PC-03"}});
    ASSERT_EQ(svc.run().exitCode, 0);
    EXPECT_EQ(site.rows("select NAME from LICSERVER order by SERVERKEY"),
              (std::vector<std::string>{"ALPHAHOST", "beta"}));
    const std::string corrections =
        "select s.NAME || '|' || l.STATUS || '|' || l.USERPC from LM_LOG l join LICSERVER s on "
        "s.SERVERKEY = l.SERVERKEY where l.CONTENT starting with 'CORRECT' order by l.LOGKEY";
    const std::string betaRows = "select count(*) from LM_LOG where SERVERKEY = 2";
    const auto betaBefore = site.rows(betaRows);

    // beta names no address and LICSERVER none: no correction for it, said once.
    auto r = svc.run("--correct");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(countOf(r.err, "ライセンスサーバー beta の補正と状態の確認は行いません"), 1u) << r.err;
    EXPECT_EQ(site.rows(corrections), std::vector<std::string>{"ALPHAHOST|OUT|abe@PC-09"})
        << "alpha's correction saw neither beta's rows nor the use beta's restart ended";
    EXPECT_EQ(site.rows(betaRows), betaBefore);

    // The server's ports in LICSERVER give beta its address; its correction finds beta's
    // rows equal to its status output and writes nothing, for beta or for alpha.
    site.exec("update LICSERVER set PORTS = '28000@BETAHOST' where NAME = 'beta'");
    r = svc.run("--correct");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(site.rows(corrections), std::vector<std::string>{"ALPHAHOST|OUT|abe@PC-09"});
    EXPECT_EQ(site.rows(betaRows), betaBefore);

    // A use of beta's that its log lost: corrected on beta, under beta's key.
    std::ofstream(dir.file("28000@BETAHOST.txt"))
        << statusOf("28000@BETAHOST", {{"BETA_MESH", "sato@PC-03"}, {"SHARED_CAD", "ueda@PC-07"}});
    r = svc.run("--correct");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(site.rows(corrections),
              (std::vector<std::string>{"ALPHAHOST|OUT|abe@PC-09", "beta|OUT|ueda@PC-07"}));
}

TEST(MultiServer, TheThresholdNoticeCountsTheProductOverEveryServer) {
    test::TempDir dir;
    Database site(dir, "KOVADB.FDB", false);
    Service svc(site.file, false);
    svc.follow("Log");
    svc.set("Log", "Server", "alpha");
    svc.follow("Log.beta");
    svc.writeLog("Log", kAlphaLog);
    svc.writeLog("Log.beta", kBetaLog);
    auto smtp = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", KOVA_SMTP_SERVER, "--out", dir.path().string()});
    const int smtpPort = std::stoi(smtp->readLine(30000));
    site.exec(
        "insert into PRODUCT (PRODUCT, LICENCE, THRESHOLD, NOTICE, SENT, EMAIL) "
        "values ('Shared CAD', 9, 2, 1, 0, 'ops@example.com')");
    site.exec(
        "insert into MAILPARAMS (IDKEY, SMTPSERVER, PORTNO, USERAUTH, SENDER, SUBJECT, BODY) values (1, "
        "'127.0.0.1', " +
        std::to_string(smtpPort) + ", 0, 'kova@example.com', '%PRODUCT% %LICENSE%', 'over %THRESHOLD%')");
    const auto mails = [&] {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            n += e.path().extension() == ".eml" ? 1 : 0;
        }
        return n;
    };

    // alpha 2 in use, beta none since its restart (mori's use ended with it): 2, not over.
    auto r = svc.run();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(mails(), 0u) << r.err;

    // One more on beta: 3 over the site's threshold of 2, though neither server alone is.
    std::ofstream(svc.log("Log.beta"), std::ios::app) << kBetaAgain;
    r = svc.run();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    smtp->closeInput();
    smtp->wait(30000);
    ASSERT_EQ(mails(), 1u) << r.err;
}

// A further server without a log but with its status polls is collected from them:
// the passes only add its row, and the check says so. Without polls an empty LogFile
// stays an error.
TEST(MultiServer, AServerWithoutALogIsCheckedAsCollectedFromItsPolls) {
    test::TempDir dir;
    Database site(dir, "KOVADB.FDB", false);
    Service svc(site.file, false);
    svc.follow("Log");
    svc.set("Log", "Server", "alpha");
    svc.writeLog("Log", kAlphaLog);
    svc.set("Correction", "lmutil", "/bin/true");
    svc.set("Log.gamma", "LogFile", "");
    const auto r = svc.run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("ログファイルが指定されていません"), std::string::npos) << r.err;
    EXPECT_EQ(site.rows("select count(*) from LICSERVER where NAME = 'gamma'")[0], "1");
    EXPECT_EQ(site.rows("select count(*) from LM_LOG where SERVERKEY <> 1")[0], "0");

    svc.set("Log.delta", "LogFile", "");
    svc.set("Correction.delta", "PollInterval", "0");
    const auto again = svc.run();
    EXPECT_NE(again.exitCode, 0);
    EXPECT_NE(again.err.find("ログファイルが指定されていません"), std::string::npos) << again.err;
    const auto check = svc.run("--check");
    EXPECT_NE(check.out.find("OK  [Log.gamma] ログファイル: なし (状態の確認から収集します)\n"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("NG  [Log.delta] ログファイル: LogFile が設定されていません\n"),
              std::string::npos)
        << check.out;
}

TEST(MultiServer, MetricsLabelEachServersFiguresWithItsName) {
    test::TempDir dir;
    Database site(dir, "KOVADB.FDB", false);
    Service svc(site.file, false);
    svc.follow("Log");
    svc.set("Log", "Server", "alpha");
    svc.follow("Log.beta");
    svc.writeLog("Log", kAlphaLog);
    svc.writeLog("Log.beta", std::string(kBetaLog) + kBetaAgain);
    ASSERT_EQ(svc.run().exitCode, 0);
    site.exec("update LICSERVER set PORTS = '28000@BETAHOST' where NAME = 'beta'");
    svc.set("Correction", "lmutil", "/bin/cat");
    svc.set("Correction", "Command", "\"%LMUTIL%\" \"" + dir.file("%PORT%@%SERVER%.txt") + "\"");
    svc.set("Correction", "Server", "ALPHAHOST");
    svc.set("Correction", "Port", "27000");
    svc.set("Correction", "PollInterval", "1");
    std::ofstream(dir.file("27000@ALPHAHOST.txt"))
        << statusOf("27000@ALPHAHOST", {{"SHARED_CAD", "ito@PC-01"}, {"SHARED_CAD", "kato@PC-02"}});
    std::ofstream(dir.file("28000@BETAHOST.txt"))
        << statusOf("28000@BETAHOST", {{"BETA_MESH", "sato@PC-03"}});
    const int port = test::freePort();
    svc.set("Metrics", "Listen", "127.0.0.1:" + std::to_string(port));

    test::ChildProcess service({KOVA_SERVICE_BIN}, svc.env());
    // Both servers' polls have been published once both are in a scrape.
    std::string text;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until;) {
        text = test::httpGet(port).body;
        if (text.find("kova_status_poll_timestamp_seconds{server=\"alpha\"}") != std::string::npos &&
            text.find("kova_status_poll_timestamp_seconds{server=\"beta\"}") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(service.pid(), SIGTERM);
    EXPECT_EQ(service.wait(30000), 0) << service.err();
    std::string error;
    const auto samples = test::parseExposition(text, error);
    ASSERT_TRUE(samples) << error << text;
    using test::sampleKey;
    const auto value = [&](const std::string& name, const std::map<std::string, std::string>& labels) {
        const auto it = samples->find(sampleKey(name, labels));
        return it == samples->end() ? -1.0 : it->second;
    };
    // The shared feature once per server, each counted since its own start.
    EXPECT_EQ(value("kova_licences_in_use",
                    {{"server", "alpha"}, {"feature", "SHARED_CAD"}, {"product", "Shared CAD"}}),
              2)
        << text;
    EXPECT_EQ(value("kova_licences_in_use",
                    {{"server", "beta"}, {"feature", "SHARED_CAD"}, {"product", "Shared CAD"}}),
              1)
        << text;
    EXPECT_GT(value("kova_licence_manager_start_timestamp_seconds", {{"server", "beta"}}),
              value("kova_licence_manager_start_timestamp_seconds", {{"server", "alpha"}}))
        << "beta restarted after alpha's start";
    // Each server polled at its own address (beta's from LICSERVER.PORTS), under its name.
    EXPECT_NE(value("kova_server_up", {{"server", "alpha"}, {"host", "ALPHAHOST"}}), -1) << text;
    EXPECT_NE(value("kova_server_up", {{"server", "beta"}, {"host", "BETAHOST"}}), -1) << text;
    EXPECT_EQ(countOf(text, "# TYPE kova_server_up "), 1u) << "one family for both servers' polls";
}

TEST(MultiServer, AnUpgradedDatabaseOfOneServerGoesOnUnderTheNamedServer) {
    test::TempDir dir;
    const TwoLogs logs(dir, "3", "10");
    const Reference alpha("alpha", logs.alpha);
    const std::string file = dir.file("OLD.FDB");
    test::createSchemaDatabaseAt(test::embeddedParams(file), "1.12");
    const auto params = test::embeddedParams(file);
    {
        db::Attachment att;
        att.attach(params);
        test::execStatement(att,
                            "insert into PRODUCTLIST (CODE, DISPLAY) values ('SHARED_CAD', 'Shared CAD')");
    }
    Service svc(file, false);
    svc.follow("Log");
    svc.writeLog("Log", linesUpTo(logs.alpha, 1, 2));
    ASSERT_EQ(svc.run().exitCode, 0);
    const std::string allRows =
        "select LOGKEY, LOGTIME, STATUS, COUNTER, PRODUCTCODE, USERPC, CONTENT from LM_LOG order by LOGKEY";
    const auto before = test::queryRows(params, allRows);
    const auto startsBefore =
        test::queryRows(params, "select PIDTIME, PID, LOGKEY from LOG_LOG order by PIDTIME");
    ASSERT_FALSE(before.empty());

    const auto up = test::runProcess({KOVA_ADMIN_BIN, "upgrade", file});
    ASSERT_EQ(up.exitCode, 0) << up.err;
    svc.set("Log", "Server", "alpha");
    svc.writeLog("Log", logs.alpha);
    const auto r = svc.run();
    ASSERT_EQ(r.exitCode, 0) << r.err;

    EXPECT_EQ(test::queryRows(params, "select SERVERKEY || '|' || NAME from LICSERVER"),
              std::vector<std::string>{"1|alpha"});
    // Every old row stays as it was, under the first server.
    auto after = test::queryRows(params, allRows);
    ASSERT_GE(after.size(), before.size());
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + static_cast<long>(before.size())),
              before);
    EXPECT_EQ(test::queryRows(params, "select count(*) from LM_LOG where SERVERKEY <> 1")[0], "0");
    const auto startsAfter =
        test::queryRows(params, "select PIDTIME, PID, LOGKEY from LOG_LOG order by PIDTIME");
    EXPECT_EQ(std::vector<std::string>(startsAfter.begin(),
                                       startsAfter.begin() + static_cast<long>(startsBefore.size())),
              startsBefore);
    // And the resumed pass stored no line twice and lost none.
    EXPECT_EQ(
        test::queryRows(params,
                        "select l.LOGTIME, l.L_YEAR, l.L_MONTH, l.L_DAY, l.L_WEEK, l.L_HOUR, l.L_MINUTE, "
                        "l.L_SECOND, l.TIMEOFDAY, l.SERVERID, l.PROCID, l.STATUS, l.COUNTER, l.PRODUCTCODE, "
                        "l.PRODUCT, l.USERPC, l.USERID, l.PCID, l.CONTENT, l.LICENCES from LM_LOG l join "
                        "LICSERVER s on s.SERVERKEY = l.SERVERKEY where s.NAME = 'alpha' order by l.LOGKEY"),
        alpha.usage);
    EXPECT_EQ(test::queryRows(params, "select PIDTIME, PID, LINES, LASTDATE from LOG_LOG order by PIDTIME"),
              alpha.starts);
}

}  // namespace
}  // namespace kova
