/*
 * Loads the database settings into dm before connecting, since the connections depend on them, and
 * returns the remaining options to the caller.
 */
#include "report/tool_settings.h"

#include <algorithm>

#include "core/ini_file.h"
#include "db/tdbmodule.h"

namespace kova::report {

TToolSettings ConnectWithToolSettings(db::TDBModule& dm) {
    TToolSettings settings;
    {
        IniFile ini(db::TDBModule::IniFileName());
        dm.LoadIni(ini);
        // A missing entry gives 60, while 1, 0 or a negative number is raised to 2.
        settings.transitionSpan = std::max(2, ini.readInteger("OPTIONS", "TransitionSpan", 60));
        settings.countLicences = ini.readInteger("OPTIONS", "CountLicences", 1) != 0;
        for (const auto& key : ini.readSection("ALIASES")) {
            settings.aliases.emplace_back(key, ini.readString("ALIASES", key, ""));
        }
    }
    dm.LocalConnect();
    dm.RemoteConnect();
    return settings;
}

}  // namespace kova::report
