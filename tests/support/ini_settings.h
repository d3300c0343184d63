#pragma once

// Settings files as a single-host installation writes them.

#include <string>

#include "core/ini_file.h"

namespace kova::test {

// Points the settings' two databases at files through the embedded engine: the local
// one (the service's log database, the tool's cache) and the remote one.
inline void useEmbeddedDatabases(IniFile& ini, const std::string& local, const std::string& remote) {
    ini.writeString("DBModule", "LocalServer", "");
    ini.writeString("DBModule", "LocalDBFile", local);
    ini.writeString("DBModule", "RemoteServer", "");
    ini.writeString("DBModule", "RemoteDBFile", remote);
}

}  // namespace kova::test
