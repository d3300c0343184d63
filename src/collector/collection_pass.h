#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "collector/log_info.h"
#include "collector/log_read.h"
#include "core/datetime.h"

namespace kova {
class EventSink;
}

namespace kova::collector {

class TLogRead;
class TUsageStore;

// The host named by the log's last start-date line ("… started on HOST (…)
// (m/d/yyyy)"); empty when the file has none or cannot be read.
std::string LastStartHost(const std::filesystem::path& log);

// Usage rows stored, by kind.
struct StatusTally {
    int64_t out = 0;
    int64_t in = 0;
    int64_t denied = 0;
};

// The pass's picture of the licence-manager start it is in: the image of a LOG_LOG row.
struct TllInfo {
    TDateTime pidTime;
    int32_t pid = 0;
    std::string procID;
    int32_t line = 0;
    int32_t logkey = 0;
    TDateTime lastDate;
};

// One collection pass over the licence manager's debug log: finds the start the log
// belongs to and where the last pass stopped, and stores every new timed line through
// the usage store, all in one transaction.
//
// A start is recognised by its header: a process-id line ("… pid N") followed by the
// start-date line ("… started on HOST (…) (m/d/yyyy)"), as the licence manager writes
// it on Windows, or the start-date line first, as it writes it on Linux. The pass saves
// its final position (LINES, LASTDATE: the moment of the last handled line) on every
// start from the one it resumed through onwards, so the next pass resumes at exactly
// the next line, whichever start it meets first in the file.
//
// The pass holds the store's collection lock, so a second pass on the same database
// ends at once. It recognises the file by its fingerprint (kept with the resume point):
// the same file grown resumes; a file emptied in place or replaced is collected from
// its first line, or through LOG_LOG when its header names a start already known.
// Before a replaced log it finishes the rotated copy that still matches the stored
// fingerprint. A large pass commits every checkpointLines lines (rows and resume point
// together), and a stop request ends it at its next checkpoint.
class TCollectionPass {
  public:
    struct Result {
        bool committed = false;       // the pass ended with a commit
        bool opened = false;          // the log file could be opened
        int64_t stored = 0;           // LM_LOG rows written
        int64_t undated = 0;          // timed lines not stored because no date was known
        int64_t clockSteps = 0;       // lines whose time went back a little: a clock change
        bool connectionLost = false;  // the pass failed because the database went away
        bool busy = false;            // another pass holds the log; nothing was written
        bool stopped = false;         // a stop request ended the pass at a checkpoint
        // What the pass's commits (its checkpoints and its end) made lasting: rows, and
        // the OUT, IN and DENIED rows by feature.
        int64_t committedRows = 0;
        std::map<std::string, StatusTally> committedByFeature;
    };

    struct Options {
        // Lines between two commits of a pass; 0 commits the pass once at its end.
        int32_t checkpointLines = 0;
        // Set by a stop request; the pass ends at its next checkpoint.
        const std::atomic<bool>* stop = nullptr;
        // Where the rotated copy of the log may lie: a file name pattern ("lmgrd.log.1",
        // "lmgrd.log-*"), relative to the log's folder unless absolute.
        std::string rotatedLog;
        // Called at every checkpoint: a long pass that makes progress tells so (the
        // service pets its systemd watchdog).
        std::function<void()> progress;
    };

    TCollectionPass(TUsageStore& store, const ProductList& products, EventSink& events, bool debug);
    TCollectionPass(TUsageStore& store, const ProductList& products, EventSink& events, bool debug,
                    Options options);

    Result Run(const std::filesystem::path& logFile, int64_t buffBytes);

  private:
    enum class Phase {
        WaitPid = 0,
        WaitStartDate = 1,
        WaitServer = 2,
        WaitEndOfFeatures = 3,
        CatchUp = 4,
        Collect = 5
    };

    void collectFile(TLogRead& reader);
    bool nextLine(std::string& line);
    bool checkpointDue() const;
    void checkpoint();
    void saveResumePoint(int32_t lines);
    std::optional<std::filesystem::path> findRotated(const std::filesystem::path& logFile) const;
    int32_t catchUpPosition() const;
    void handleLine(const std::string& line);
    void phase0(const std::string& line);
    void startDateLine(const std::string& line, bool linuxOrder);
    void fallback(const std::string& line);
    void collect(const std::string& line);
    void setPhase(Phase p, const std::string& line);
    int32_t storedPosition() const;
    void beginHeader();
    void storeRecord();
    void finish();
    // Lines of the log longer than this are handled by their beginning.
    static constexpr size_t kLongLineBytes = 16 * 1024;
    void push(const std::string& line);
    void noteClosed();
    // The line record was stored: it counts once the rows are committed.
    void notePending();
    void noteCommitted();

    TUsageStore& store_;
    const ProductList& products_;
    EventSink& events_;
    bool debug_;
    Options options_;

    TLogRead* reader_ = nullptr;
    Phase phase_ = Phase::WaitPid;
    TLogInfo info_;
    TllInfo start_;
    bool haveStart_ = false;        // a header of this pass identified the start
    bool startByDateLine_ = false;  // ... through its start-date line (Linux order)
    int64_t pidTimeOfDayMs_ = 0;    // time of day of the line that opened the header
    int32_t lineNo_ = 0;
    int32_t lineCount_ = 0;
    int32_t headerStart_ = 0;       // line number of the header's first line
    TDateTime momentBeforeHeader_;  // moment of the last line handled before it
    TDateTime lastMoment_;          // moment of the last handled line
    std::string firstClockStep_;    // where the time first went back in this pass
    std::optional<TDateTime> closedOldest_;
    bool collectedHeaderless_ = false;  // this pass collected lines of a run without its header
    bool seeded_ = false;
    bool pendingPush_ = false;
    bool haveFingerprint_ = false;  // the database knows the log's identity
    bool fresh_ = false;            // the log was emptied or replaced: all of it is new
    // The file in the log's place is shorter than the one the last pass read and begins
    // as that one did: an older copy put back. Unless it holds lines after the stored
    // moment, the identity and position of the longer file stay, so that the longer file
    // put back again goes on where it was.
    bool olderCopy_ = false;
    bool mainFile_ = true;    // collecting the log itself, not its rotated copy
    TLogFingerprint fileFp_;  // of the log, taken when the pass began
    TDateTime resumeAfter_;   // a known start in a replaced log: its lines up to here are handled
    int32_t lastCheckpoint_ = 0;
    bool stopped_ = false;
    std::string longLine_;  // the beginning of a line longer than a read piece
    std::string line_;      // the line handled last
    Result result_;
    // Rows written since the last commit, not yet lasting.
    int64_t storedAtCommit_ = 0;
    std::map<std::string, StatusTally> pendingByFeature_;
};

}  // namespace kova::collector
