#include "service/settings/service_settings.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>

#include "core/event_sink.h"
#include "core/ini_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "db/tdbmodule.h"

namespace kova::service {

namespace {

// One server's log section, and its correction section whose missing keys take the
// [Correction] values (further servers only; the [Log] server reads [Correction]).
void readServer(const IniFile& ini, ServerSettings& s, const std::string& logSection,
                const std::string& correctionSection, bool further, const std::string& defaultServer) {
    s.LogFileName = ini.readString(logSection, "LogFile", "");
    s.RotatedLog = ini.readString(logSection, "RotatedLog", "");
    s.CheckpointLines = ini.readInteger(logSection, "CheckpointLines", 20000);
    const auto str = [&](const char* key, const std::string& otherwise) {
        if (further && ini.valueExists(correctionSection, key)) {
            return ini.readString(correctionSection, key, otherwise);
        }
        return ini.readString("Correction", key, otherwise);
    };
    const auto num = [&](const char* key, int otherwise) {
        if (further && ini.valueExists(correctionSection, key)) {
            return ini.readInteger(correctionSection, key, otherwise);
        }
        return ini.readInteger("Correction", key, otherwise);
    };
    const auto flag = [&](const char* key) {
        if (further && ini.valueExists(correctionSection, key)) {
            return ini.readBool(correctionSection, key, false);
        }
        return ini.readBool("Correction", key, false);
    };
    const auto time = [&](const char* key) {
        if (auto t = TDateTime::parseTime(str(key, ""))) {
            return *t;
        }
        return TDateTime();
    };
    s.LmutilName = str("lmutil", "");
    s.CorrectCommand = str("Command", kDefaultCorrectCommand);
    s.CorrectEnabled1 = flag("Enabled1");
    s.CorrectEnabled2 = flag("Enabled2");
    s.CorrectEnabled3 = flag("Enabled3");
    s.CorrectTime1 = time("Time1");
    s.CorrectTime2 = time("Time2");
    s.CorrectTime3 = time("Time3");
    const int lmutilSeconds = num("LmutilTimeout", 60);
    s.LmutilTimeout = std::chrono::seconds(lmutilSeconds > 0 ? lmutilSeconds : 60);
    if (further) {
        // Another server's address is never [Correction]'s: its own section's, or the
        // ports LICSERVER keeps for it.
        s.OwnAddress =
            ini.valueExists(correctionSection, "Server") || ini.valueExists(correctionSection, "Port");
        if (s.OwnAddress) {
            s.LmtoolsPort = ini.readString(correctionSection, "Port", "");
            s.LmtoolsServer = ini.readString(correctionSection, "Server", "");
        }
    } else {
        s.OwnAddress = true;
        s.LmtoolsPort = ini.readString("Correction", "Port", "");
        s.LmtoolsServer = ini.readString("Correction", "Server", defaultServer);
    }
    s.PollInterval = std::max(num("PollInterval", 60), 0);
    s.DownPolls = std::max(num("DownPolls", 2), 1);
    s.ExpiryDays = str("ExpiryDays", "30,7");
    s.PollTimeout = std::max(num("PollTimeout", 30), 1);
}

}  // namespace

ServiceSettings::ServiceSettings(db::TDBModule& dm) : dm_(dm) {
    const auto folder = SettingsFolder();
    IniFileName = folder / "kova_service.ini";
    LmutlOutFile = (folder / "LmUtil-%DATE%%TIME%.txt").string();
    CorrectLogFile = (folder / "Correct-%DATE%%TIME%.txt").string();
}

std::string ServiceSettings::DisplayName() {
    return std::string("Kestrune ライセンス管理サービス Ver. ") + KOVA_VERSION;
}

std::filesystem::path ServiceSettings::SettingsFolder() {
    const char* all = std::getenv("ALLUSERSPROFILE");
    if (all != nullptr && *all != '\0') {
        std::filesystem::path base(all);
        if (std::string_view(all).find("All Users") != std::string_view::npos) {
            base /= "Application Data";
        }
        return base / "Tovimark" / "KOVA";
    }
    return allUsersDataDir();
}

void ServiceSettings::ReadLogSettings(bool withDbClear, EventSink& events) {
    IniFile ini(IniFileName);
    int interval = ini.readInteger("Log", "Interval", 1);
    if (interval <= 0) {
        interval = 1;
    }
    LogInterval = interval * 60;
    LogBuffSize = ini.readInteger("Log", "BufferSize", 100);
    DebugMode = ini.readBool("Log", "Debug", false);
    if (withDbClear) {
        DbClearFlag = ini.readBool("Log", "DbClear", false);
    }
    MaintenanceMode = ini.readBool("Log", "MaintenanceMode", false);
    ServerSetting = trim(ini.readString("Log", "Server", ""));
    readServer(ini, *this, "Log", "Correction", false, dm_.RemoteServer());

    std::vector<ServerSettings> further;
    for (const auto& section : ini.sections()) {
        if (section.size() <= 4 || section.compare(0, 4, "Log.") != 0) {
            continue;
        }
        const std::string name = trim(section.substr(4));
        if (name.empty() ||
            std::any_of(further.begin(), further.end(), [&](const auto& f) { return f.Section == name; })) {
            continue;
        }
        if (name == ServerSetting) {
            // Two logs into one server's rows would mix them: [Log] keeps it.
            events.error("LoadIniFile: [" + section + "] は [Log] と同じライセンスサーバー " + name +
                         " を指すため収集しません");
            continue;
        }
        ServerSettings server;
        server.Section = name;
        server.ServerSetting = name;
        readServer(ini, server, section, "Correction." + name, true, {});
        further.push_back(std::move(server));
    }
    Further = std::move(further);
}

void ServiceSettings::LoadIniFile(EventSink& events) {
    try {
        ReadLogSettings(false, events);
        IniFile ini(IniFileName);
        dm_.LoadIni(ini, "");
        // The database settings are read now: the [Log] server's default address is
        // the database server.
        LmtoolsServer = ini.readString("Correction", "Server", dm_.RemoteServer());
        MetricsListen = ini.readString("Metrics", "Listen", "");
        if (DebugMode) {
            events.info("LoadIniFile: INIファイルを読み込みました");
        }
    } catch (const std::exception& e) {
        events.error(std::string("LoadIniFile: ") + e.what());
    }
}

void ServiceSettings::writeServiceSettings(IniFile& ini) const {
    ini.writeString("Log", "LogFile", LogFileName);
    ini.writeInteger("Log", "Interval", LogInterval / 60);
    ini.writeInteger("Log", "BufferSize", LogBuffSize);
    ini.writeBool("Log", "Debug", DebugMode);
    ini.writeBool("Log", "DbClear", DbClearFlag);
    ini.writeString("Correction", "lmutil", LmutilName);
    const std::pair<bool, TDateTime> slots[] = {
        {CorrectEnabled1, CorrectTime1}, {CorrectEnabled2, CorrectTime2}, {CorrectEnabled3, CorrectTime3}};
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i + 1);
        ini.writeBool("Correction", "Enabled" + n, slots[i].first);
        ini.writeString("Correction", "Time" + n, slots[i].second.format("hh:nn:ss"));
    }
}

void ServiceSettings::SaveIniFile() {
    IniFile ini(IniFileName);
    writeServiceSettings(ini);
    dm_.SaveIni(ini, "");
}

void ServiceSettings::SaveServiceSettings() {
    IniFile ini(IniFileName);
    writeServiceSettings(ini);
}

std::vector<std::string> ServiceSettings::FurtherServers() const {
    std::vector<std::string> names;
    for (const auto& f : Further) {
        names.push_back(f.Section);
    }
    return names;
}

}  // namespace kova::service
