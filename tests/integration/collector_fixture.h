#pragma once
// A server database, a log file and a collection service around them, for tests of the
// collection pass against real Firebird.

#include <fstream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/event_sink.h"
#include "core/ini_file.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "service/worker/kova_service.h"
#include "support/fb_test_env.h"
#include "support/temp_dir.h"

namespace kova::test {

class CollectorEnv {
  public:
    explicit CollectorEnv(const std::string& dbName = "KOVADB.FDB") : file_(dir_.file(dbName)) {
        createSchemaDatabase(embeddedParams(file_), true);
        logPath = dir_.file("license.log");
    }

    // A fresh service on the same database, as after a restart of the service.
    std::unique_ptr<collector::TkovaService> service(int64_t buffKb = 100) {
        auto& dm = *modules_.emplace_back(std::make_unique<db::TDBModule>());
        dm.setLocalServer("");
        dm.setRemoteServer("");
        dm.setLocalDBFile(file_);
        dm.setRemoteDBFile(file_);
        auto svc = std::make_unique<collector::TkovaService>(dm, events, clock);
        svc->LogFileName = logPath;
        svc->LogBuffSize = static_cast<int32_t>(buffKb);
        svc->DebugMode = true;
        if (!svc->DbConnect()) {
            throw std::runtime_error("cannot connect the test database");
        }
        return svc;
    }

    // The service's settings for this log and this database (both connections,
    // embedded); tests add their own keys.
    void writeServiceSettings(IniFile& ini) const {
        ini.writeString("Log", "LogFile", logPath);
        ini.writeString("DBModule", "LocalServer", "");
        ini.writeString("DBModule", "LocalDBFile", file_);
        ini.writeString("DBModule", "RemoteServer", "");
        ini.writeString("DBModule", "RemoteDBFile", file_);
    }

    void writeLog(const std::string& text) {
        std::ofstream f(logPath, std::ios::binary | std::ios::trunc);
        f << text;
    }

    // Rows as comparable text, in key order.
    std::vector<std::string> lmLog(bool withKeys = true) { return rows(lmLogSql(withKeys)); }
    std::vector<std::string> logLog() {
        return rows("select PIDTIME, PID, LINES, LOGKEY, LASTDATE from LOG_LOG order by PIDTIME, PID");
    }
    int64_t count(const std::string& where) {
        auto r = rows("select count(*) from LM_LOG where " + where);
        return std::stoll(r.at(0));
    }
    std::vector<std::string> rows(const std::string& sql) { return queryRows(embeddedParams(file_), sql); }

    static std::string lmLogSql(bool withKeys) {
        return std::string("select ") + (withKeys ? "LOGKEY, " : "") +
               "LOGTIME, L_YEAR, L_MONTH, L_DAY, L_WEEK, L_HOUR, L_MINUTE, L_SECOND, TIMEOFDAY, SERVERID, "
               "PROCID, "
               "STATUS, COUNTER, PRODUCTCODE, PRODUCT, USERPC, USERID, PCID, CONTENT from LM_LOG order by "
               "LOGKEY";
    }

    const std::string& dbFile() const { return file_; }
    const TempDir& dir() const { return dir_; }

    MemoryEventSink events;
    FixedClock clock{TDateTime::fromParts(2026, 12, 14, 10, 0, 0)};
    std::string logPath;

  private:
    TempDir dir_;
    std::string file_;
    std::vector<std::unique_ptr<db::TDBModule>> modules_;
};

}  // namespace kova::test
