#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/datetime.h"

namespace kova {
class EventSink;
class IniFile;
}  // namespace kova
namespace kova::db {
class TDBModule;
}

namespace kova::service {

// The status utility's command when the settings name none.
inline constexpr const char* kDefaultCorrectCommand = "\"%LMUTIL%\" lmstat -a -c %PORT%@%SERVER%";

// The settings of one licence server the service collects: its log section ([Log], or
// [Log.NAME] for a further server) and its correction section ([Correction], or
// [Correction.NAME], whose missing keys take the [Correction] values).
struct ServerSettings {
    // NAME of [Log.NAME]; empty for the [Log] server.
    std::string Section;
    // [Log] Server: the name of the server whose log [Log] follows; empty takes the host
    // of the log's last start line, or this machine's host name before the log has one.
    // A further server's is its section's name.
    std::string ServerSetting;
    std::string LogFileName;
    // Where the log's rotated copy lies (a file name pattern), finished before a new log.
    std::string RotatedLog;
    // Lines a pass commits at a time, so that a killed or stopped pass keeps its work.
    int32_t CheckpointLines = 20000;
    std::string LmutilName;
    std::string LmtoolsServer;
    std::string LmtoolsPort;
    std::string CorrectCommand = kDefaultCorrectCommand;
    TDateTime CorrectTime1, CorrectTime2, CorrectTime3;
    bool CorrectEnabled1 = false, CorrectEnabled2 = false, CorrectEnabled3 = false;
    // How long the status utility may run before the correction ends it
    // (LmutilTimeout, seconds; 0 or less: 60).
    std::chrono::milliseconds LmutilTimeout{60000};
    // The status poll: PollInterval (seconds, 0 for none), DownPolls (at least 1),
    // ExpiryDays as written ("30,7") and PollTimeout (seconds, at least 1).
    int PollInterval = 60;
    int DownPolls = 2;
    std::string ExpiryDays = "30,7";
    int PollTimeout = 30;
    // A further server's correction section names its own address (Server or Port);
    // otherwise the address is the one LICSERVER.PORTS keeps for the server. Always
    // true for the [Log] server, whose address is [Correction]'s.
    bool OwnAddress = true;
};

// The collection service's settings file: the [Log] server's settings (this object's
// ServerSettings), the service's own Log keys, the further servers, the [Metrics]
// section and, through the database module, the database sections. The options dialog
// works on this alone; the worker reads it again at every pass.
class ServiceSettings : public ServerSettings {
  public:
    static constexpr const char* kServiceName = "kovaService";

    explicit ServiceSettings(db::TDBModule& dm);

    // "Kestrune ライセンス管理サービス Ver. " and the program version.
    static std::string DisplayName();
    // The settings folder: ALLUSERSPROFILE (+ "Application Data" when it names the
    // "All Users" profile) or /var/lib, then Tovimark/KOVA.
    static std::filesystem::path SettingsFolder();

    db::TDBModule& dm() { return dm_; }

    std::filesystem::path IniFileName;
    int32_t LogInterval = 60;   // seconds
    int32_t LogBuffSize = 100;  // KB
    std::string LmutlOutFile;
    std::string CorrectLogFile;
    bool MaintenanceMode = false;
    bool NoThreadExec = false;
    bool DebugMode = false;
    bool DbClearFlag = false;
    // Where the metrics endpoint listens ([Metrics] Listen, read at start): empty for
    // none, "127.0.0.1:9731" or ":9731".
    std::string MetricsListen;
    // The further servers ([Log.NAME] sections), as the file last named them, in file
    // order; a section that names the [Log] server again is left out.
    std::vector<ServerSettings> Further;

    // The whole file: the sections below, the database settings and [Metrics]. Reports
    // failures to events itself (information only in Debug mode).
    void LoadIniFile(EventSink& events);
    // The Log and Correction sections and the further servers, without DbClear unless
    // withDbClear. Throws on a file it cannot read; a section it leaves out is reported
    // to events.
    void ReadLogSettings(bool withDbClear, EventSink& events);
    void SaveIniFile();
    // The Log and Correction sections only; the database settings in the file stay as
    // they are (another program may have changed them since the service started).
    void SaveServiceSettings();

    // The further servers' section names, in file order.
    std::vector<std::string> FurtherServers() const;

  private:
    void writeServiceSettings(IniFile& ini) const;

    db::TDBModule& dm_;
};

}  // namespace kova::service
