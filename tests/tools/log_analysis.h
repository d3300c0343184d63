#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/datetime.h"

// A reading of a debug log written independently of the simulator, the way a
// log collector reads it: time prefix, process in parentheses, usage words, and
// the date carried from start lines and TIMESTAMP lines plus one day whenever the
// time of day goes back.
namespace kova::simtest {

struct RawLine {
    std::string text;  // without its end
    std::string end;   // "\r\n", "\n", or "" for a last line without an end
};

std::vector<RawLine> splitRawLines(const std::string& text);
std::vector<RawLine> readRawLines(const std::filesystem::path& file);
std::string readFile(const std::filesystem::path& file);

struct Entry {
    size_t number = 0;  // 1-based line number
    std::string text;
    bool timed = false;
    int secondOfDay = -1;  // timed lines only
    TDateTime at;          // tracked date + time of day; none before the first date
    std::string proc;      // inside the first parentheses
    std::string rest;      // after "(proc) "
    std::string status;    // "OUT", "IN", "DENIED", "TIMESTAMP" or empty
    std::string feature;
    std::string user;
    std::string host;
    int licences = 1;
    bool startLine = false;  // the "started on … (m/d/yyyy)" line of a header
};

struct Log {
    std::vector<Entry> entries;
    // Lines whose stated date (TIMESTAMP, start line) disagrees with the date a
    // reader tracked up to them: a day change the reader could not see.
    std::vector<std::string> dateMismatches;
    // Tracked date-times that went backwards (cannot happen in a correct log).
    std::vector<std::string> backwardSteps;
};

Log analyse(const std::vector<RawLine>& lines);
Log analyseFile(const std::filesystem::path& file);

using HolderKey = std::tuple<std::string, std::string, std::string>;  // feature, user, host

// The usage of a log replayed: who holds what at the end, what each start's
// restart closed, and every breach of the rules a licence server keeps.
struct Replay {
    std::map<HolderKey, std::vector<int>> open;  // licences of each open checkout
    std::map<HolderKey, std::vector<bool>> openBorrowed;
    std::map<HolderKey, std::vector<TDateTime>> openSince;
    std::vector<std::string> problems;
    size_t starts = 0;
    size_t borrowGroups = 0;      // OUT groups base + _JPN + _ENG in one second on one PC
    size_t borrowReturns = 0;     // the same for IN
    size_t activationGroups = 0;  // groups a collector marks as borrowed
    size_t denied = 0;
};

// `issued` gives the licence count per feature; a DENIED line must name a feature
// whose licences are all in use, and no feature may be used beyond its count.
Replay replay(const Log& log, const std::map<std::string, int>& issued);

}  // namespace kova::simtest
