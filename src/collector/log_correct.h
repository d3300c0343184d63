#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collector/log_info.h"
#include "core/datetime.h"

namespace kova {
class Clock;
class EventSink;
}  // namespace kova
namespace kova::db {
class TDBModule;
}

namespace kova::collector {

class TUsageStore;

// A feature of PRODUCTLIST as the correction looks for it in the status output: its
// code as the table spells it, and its product display name.
struct ProductEntry {
    std::string code;
    std::string display;
};
// Upper-case code → entry, so the features are visited in code order.
using ProductEntries = std::map<std::string, ProductEntry>;

// Orders the keys "PCID=FEATURE" without regard to ASCII letter case.
struct KeyLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};
// One record per PC and feature of the live state; its count is the number of uses,
// its licences the licences of all of them.
using LiveMap = std::map<std::string, TLogInfo, KeyLess>;
// What the usage records of one PC and feature hold: net checkouts (sum of COUNTER)
// and net licences (sum of COUNTER times LICENCES).
struct NetUse {
    int checkouts = 0;
    int licences = 0;
};
// Key and net use of the usage records of one PC and feature.
using CountList = std::vector<std::pair<std::string, NetUse>>;

// One user line of the status utility's output.
struct UserLine {
    bool borrowed = false;  // the line begins with "ACTIVATED"
    std::string user;
    std::string host;
    int month = 0, day = 0, hour = 0, minute = 0;
    int licences = 1;  // ", 8 licenses" after the start; 1 without
};

// Reads one trimmed line as a user line: the words up to the version word "(v…)" that
// the server handle follows, then, after a comma, the piece "start Www m/d h:mm";
// of the pieces after it a ", N licenses" (or ", 1 license") gives the licences of the
// use, the others (", PID: N", "(linger: …)") are passed over. Before
// the version stand the user name (which may hold blanks), the host, and optionally a
// display and more words. With two words they are user and host. Otherwise the first
// word from the third on that is a display — begins with "/" or ":", equals the word
// before it ignoring case, or begins with that word and ":" — follows the host; without
// one the host is the last word but one (the second word when there are three), or,
// when that is no host name (letters, digits, "_", ".", "-"), the nearest host name to
// its left other than the first word. The user name is every word before the host.
// nullopt when the line is no user line; throws kova::Error when its start does not
// read as numbers.
std::optional<UserLine> ParseUserLine(std::string_view line);

// What a correction run reads of the server it corrects, as its settings say now.
struct CorrectionSettings {
    std::string lmutil;   // the status utility
    std::string command;  // with %LMUTIL%, %PORT% and %SERVER% for the utility and the address
    std::string port;
    std::string server;
    std::chrono::milliseconds timeout{60000};  // a utility still running then is ended
    std::string serverName;                    // LICSERVER.NAME, for the messages
    bool debug = false;                        // keep the output and the run's own lines in the files below
    std::string lmutilOutFile;                 // with %DATE% and %TIME%
    std::string correctLogFile;                // the same
};

// What a correction shares with its server's collection: the features it looks for,
// and where it leaves the records it wrote and its debug lines.
struct CorrectionShared {
    const ProductList& productList;
    const ProductEntries& productEntries;
    std::vector<TLogInfoAndKey>& correctLogList;
    std::vector<std::string>& debugList;
};

// %DATE% as yymmdd and %TIME% as hhnn of `now`; the rest of the text as it is.
std::string ExpandDateTimeTokens(const std::string& text, TDateTime now);

// The correction against the live licence-server state: runs the status utility,
// compares the uses it lists with the net counts of the usage records since the
// licence manager's last start, and writes correcting usage records until they agree.
class LogCorrection {
  public:
    // settings is asked at every run; events passes information only in debug mode.
    LogCorrection(std::function<CorrectionSettings()> settings, CorrectionShared shared, TUsageStore& store,
                  db::TDBModule& dm, EventSink& events, const Clock& clock);

    // One run. True when the output was read and every correction committed. Never
    // throws; what went wrong goes to the event sink.
    bool LogCorrect();
    // The same against a status poll's output: a server without a readable log is
    // collected this way, each checkout at the start the output prints and each
    // check-in at the poll's time. Never throws.
    bool CorrectFrom(const std::string& output, TDateTime polled);

    // The steps of a run, in calling order. ParseCorrect fills the live maps, the
    // correction time and the server name and is true when the output had a header and
    // a "Users of" block of a known feature; UseCorrect reads the database side;
    // ApplyCorrect writes and commits the corrections (all or none). Both throw.
    bool ParseCorrect(const std::vector<std::string>& lines);
    void ParseUsers(const std::vector<std::string>& lines, size_t start, const std::string& display,
                    const std::string& feature);
    void UseCorrect();
    void ApplyCorrect();

    const LiveMap& LiveInUse() const { return liveInUse_; }
    const LiveMap& LiveBorrowed() const { return liveBorrowed_; }
    const CountList& DbInUse() const { return dbInUse_; }
    const CountList& DbBorrowed() const { return dbBorrowed_; }
    TDateTime CorrectTime() const { return correctTime_; }
    const std::string& ServerName() const { return serverName_; }

  private:
    void InsertInRecords(CountList& database, const LiveMap& live, const std::string& content);
    void InsertOutRecords(const LiveMap& live, const CountList& database, const std::string& content);
    std::string GetUserID(const std::string& pcID, const std::string& feature);
    void write(const TLogInfo& info);
    void debug(const std::string& text);
    std::string nowText() const;
    void saveLines(const std::string& nameTemplate, const std::vector<std::string>& lines,
                   const char* message);

    std::function<CorrectionSettings()> settingsOf_;
    CorrectionSettings settings_;  // the run's, read at its start
    CorrectionShared shared_;
    TUsageStore& store_;
    db::TDBModule& dm_;
    EventSink& events_;
    const Clock& clock_;

    LiveMap liveInUse_;
    LiveMap liveBorrowed_;
    CountList dbInUse_;  // sorted by key
    CountList dbBorrowed_;
    TDateTime correctTime_;
    std::optional<TDateTime> pollTime_;  // CorrectFrom's poll, the time of its check-ins
    TDateTime lastStart_;                // the licence manager's latest start; none when no start is stored
    std::string serverName_;
    int headerYear_ = 0;
    int headerMonth_ = 0;
    std::vector<TLogInfoAndKey> written_;
};

}  // namespace kova::collector
