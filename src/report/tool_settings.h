#pragma once

#include "engine/view_helpers.h"

namespace kova::db {
class TDBModule;
}

namespace kova::report {

// What the command-line programs take from the tool's settings file beside the
// database settings.
struct TToolSettings {
    int transitionSpan = 60;     // the trend's sampling step in seconds, at least 2
    engine::TAliasList aliases;  // the ALIASES lines, in file order
    bool countLicences = true;   // [OPTIONS] CountLicences: licences (1) or sessions (0)
};

// Reads the tool's settings file (kova_tool.ini) into the database module, then
// connects the cache and the server database as the tool does. Throws what the
// connections throw.
TToolSettings ConnectWithToolSettings(db::TDBModule& dm);

}  // namespace kova::report
