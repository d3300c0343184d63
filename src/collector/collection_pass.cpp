#include "collector/collection_pass.h"

#include <fnmatch.h>

#include <charconv>
#include <fstream>

#include "collector/log_read.h"
#include "collector/usage_store.h"
#include "core/error.h"
#include "core/event_sink.h"
#include "core/text.h"
#include "db/db_error.h"

namespace kova::collector {

namespace {

bool contains(const std::string& s, std::string_view what) {
    return s.find(what) != std::string::npos;
}

bool isBlankLine(const std::string& s) {
    for (unsigned char c : s) {
        if (c > 0x20) {
            return false;
        }
    }
    return true;
}

std::string withoutParentheses(std::string s) {
    std::string r;
    for (char c : s) {
        if (c != '(' && c != ')') {
            r.push_back(c);
        }
    }
    return r;
}

// A line naming the start date of the licence manager: "started on " and, as its last
// word, a date (rereads of the licence file print "Server started on HOST for: …").
bool isStartDateLine(const std::string& line) {
    if (!contains(line, "started on ")) {
        return false;
    }
    const auto words = splitWords(line);
    if (words.empty()) {
        return false;
    }
    TLogInfo probe;
    return ParseLogDate(probe, withoutParentheses(words.back()));
}

}  // namespace

std::string LastStartHost(const std::filesystem::path& log) {
    // From the end backwards, a block at a time: the last start is near the end, and a
    // long log is not read for it.
    std::ifstream in(log, std::ios::binary);
    if (!in) {
        return {};
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    constexpr std::streamoff kBlock = 64 * 1024;
    std::string tail;  // the text from `from` to the end, cut at a line start
    for (std::streamoff from = size; from > 0;) {
        const std::streamoff start = std::max<std::streamoff>(0, from - kBlock);
        std::string block(static_cast<size_t>(from - start), '\0');
        in.seekg(start);
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (!in) {
            return {};
        }
        from = start;
        tail = block + tail;
        // The first piece may be the end of a line that began before the block.
        size_t first = 0;
        if (start > 0) {
            first = tail.find('\n');
            if (first == std::string::npos) {
                continue;
            }
            ++first;
        }
        size_t end = tail.size();
        while (end > first) {
            size_t begin = tail.rfind('\n', end - 1);
            begin = (begin == std::string::npos || begin < first) ? first : begin + 1;
            std::string line = tail.substr(begin, end - begin);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                line.pop_back();
            }
            if (isStartDateLine(line)) {
                const auto words = splitWords(std::string_view(line).substr(line.find("started on ") + 11));
                if (words.size() >= 3) {
                    return std::string(words.front());
                }
            }
            end = begin > first ? begin - 1 : first;
            if (begin == first) {
                break;
            }
        }
        tail.erase(first);  // those lines are done; keep the partial first piece
    }
    return {};
}

namespace {

// The number after " pid " up to the end of the line; 0 when it is not one number.
int32_t pidOf(const std::string& line) {
    const auto at = line.find(" pid ");
    const std::string text = trim(std::string_view(line).substr(at + 5));
    int32_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) {
        return 0;
    }
    return v;
}

const char* phaseText(int p) {
    static const char* names[] = {": Next Phase0:", ": Next Phase1:", ": Next Phase2:",
                                  ": Next Phase3:", ": Next Phase4:", ": Next Phase5:"};
    return names[p];
}

}  // namespace

TCollectionPass::TCollectionPass(TUsageStore& store, const ProductList& products, EventSink& events,
                                 bool debug)
    : TCollectionPass(store, products, events, debug, Options()) {}

TCollectionPass::TCollectionPass(TUsageStore& store, const ProductList& products, EventSink& events,
                                 bool debug, Options options)
    : store_(store), products_(products), events_(events), debug_(debug), options_(std::move(options)) {}

void TCollectionPass::setPhase(Phase p, const std::string& line) {
    if (p != phase_ && debug_) {
        events_.info(std::to_string(lineNo_) + phaseText(static_cast<int>(p)) + line);
    }
    phase_ = p;
}

int32_t TCollectionPass::storedPosition() const {
    // A log emptied or replaced holds no line handled yet before its first header.
    if (fresh_) {
        return 0;
    }
    const int32_t stored = store_.CurrentLines();
    // Without a stored fingerprint a log with fewer lines than the stored position is
    // taken for rotated, truncated or replaced.
    return !haveFingerprint_ && stored > lineCount_ ? 0 : stored;
}

int32_t TCollectionPass::catchUpPosition() const {
    // A start known by its header was handled up to its LINES, in whatever file it is
    // found again (an older copy of the log holds nothing new up to there).
    const int32_t stored = store_.CurrentLines();
    return !haveFingerprint_ && stored > lineCount_ ? 0 : stored;
}

void TCollectionPass::beginHeader() {
    headerStart_ = lineNo_;
    momentBeforeHeader_ = lastMoment_;
}

std::optional<std::filesystem::path> TCollectionPass::findRotated(
    const std::filesystem::path& logFile) const {
    const auto& stored = store_.Fingerprint();
    if (options_.rotatedLog.empty() || !stored) {
        return std::nullopt;
    }
    std::filesystem::path pattern(options_.rotatedLog);
    if (pattern.is_relative()) {
        pattern = logFile.parent_path() / pattern;
    }
    const std::string namePattern = pattern.filename().string();
    std::error_code ec;
    std::optional<std::filesystem::path> best;
    bool bestSameFile = false;
    int64_t bestSize = -1;
    for (const auto& entry : std::filesystem::directory_iterator(pattern.parent_path(), ec)) {
        const auto& path = entry.path();
        if (!entry.is_regular_file(ec) || ::fnmatch(namePattern.c_str(), path.filename().c_str(), 0) != 0 ||
            std::filesystem::equivalent(path, logFile, ec)) {
            continue;
        }
        try {
            const TLogFingerprint fp = FingerprintOf(path);
            // The copy the last pass read: its first bytes, and at least as long.
            if (fp.size < stored->file.size ||
                !HeadMatches(path, stored->file.headSize, stored->file.headHash)) {
                continue;
            }
            const bool sameFile = fp.device == stored->file.device && fp.inode == stored->file.inode;
            if (!best || (sameFile && !bestSameFile) || (sameFile == bestSameFile && fp.size > bestSize)) {
                best = path;
                bestSameFile = sameFile;
                bestSize = fp.size;
            }
        } catch (const std::exception&) {
            // A copy that cannot be read is not the one.
        }
    }
    return best;
}

TCollectionPass::Result TCollectionPass::Run(const std::filesystem::path& logFile, int64_t buffBytes) {
    result_ = {};
    firstClockStep_.clear();
    storedAtCommit_ = 0;
    pendingByFeature_.clear();
    std::unique_ptr<TLogRead> reader;
    try {
        reader = std::make_unique<TLogRead>(logFile, buffBytes);
    } catch (const std::exception& e) {
        if (debug_) {
            events_.error(std::string("LogRead: ") + e.what());
        }
        return result_;
    }
    result_.opened = true;
    line_.clear();
    lineNo_ = 0;
    stopped_ = false;
    try {
        fileFp_ = FingerprintOf(logFile);
        const bool crOnly = fileFp_.size > 0 && EndsLinesWithCrOnly(logFile);
        if (crOnly && !store_.crOnlyReported()) {
            events_.error("LogRead: ログファイルの行末が CR だけのため、行を読み分けられず収集できません: " +
                          logFile.string());
        }
        store_.crOnlyReported() = crOnly;
        if (crOnly) {
            // Nothing can be read from it: the pass fails (and the position stays), so that
            // the file is collected once its lines can be told apart.
            return result_;
        }

        store_.BeginPass();
        const auto& stored = store_.Fingerprint();
        haveFingerprint_ = stored.has_value();
        fresh_ = false;
        olderCopy_ = false;
        if (stored) {
            const bool sameFileGrown = fileFp_.device == stored->file.device &&
                                       fileFp_.inode == stored->file.inode &&
                                       fileFp_.size >= stored->file.size &&
                                       HeadMatches(logFile, stored->file.headSize, stored->file.headHash);
            olderCopy_ = !sameFileGrown && fileFp_.size < stored->file.size &&
                         HeadMatches(logFile, stored->file.headSize, stored->file.headHash);
            if (!sameFileGrown) {
                if (const auto rotated = findRotated(logFile)) {
                    if (debug_) {
                        events_.info("LogRead: " + rotated->string());
                    }
                    TLogRead rotatedReader(*rotated, buffBytes);
                    mainFile_ = false;
                    collectFile(rotatedReader);
                }
                fresh_ = true;
            }
        }
        if (!stopped_) {
            mainFile_ = true;
            collectFile(*reader);
        }
        store_.EndPass();
        result_.stored -= store_.Refused();
        result_.committed = true;
        result_.stopped = stopped_;
        noteCommitted();
        if (result_.clockSteps > 0) {
            events_.notice("LogRead: 時刻が前の行より戻った行が " + std::to_string(result_.clockSteps) +
                           " 行ありました。最初は " + firstClockStep_ +
                           "。時計の調整とみなし、日付を変えずに保存しました");
        }
        if (result_.undated > 0) {
            events_.error("LogRead: " + std::to_string(result_.undated) +
                          " 行は日付が分からないため保存しませんでした");
        }
        if (static_cast<int>(phase_) < 4 && debug_) {
            events_.info("ログファイルの読み込みはスキップされました");
            events_.info(std::to_string(lineNo_) + ":" + line_);
        }
    } catch (const PassBusyError& e) {
        // Nothing of this pass was written: the other pass collects these lines.
        result_.busy = true;
        events_.error(std::string("LogRead: ") + e.what());
        try {
            store_.AbortPass();
        } catch (const std::exception&) {
        }
        result_.committed = false;
    } catch (const std::exception& e) {
        if (const auto* dbe = dynamic_cast<const db::DbError*>(&e)) {
            result_.connectionLost = dbe->isConnectionLost();
        }
        events_.error("LogRead: " + oneLine(e.what()));
        events_.info(std::to_string(lineNo_) + ":" + line_);
        if (result_.connectionLost) {
            // A rollback sent to a server that dropped the connection can wait for ever.
            store_.AbandonConnections();
        }
        try {
            store_.AbortPass();
        } catch (const std::exception& e2) {
            // With the connection gone the rollback fails as well: one error is enough.
            if (!result_.connectionLost) {
                events_.error("LogRead: " + oneLine(e2.what()));
            }
        }
        result_.committed = false;
    }
    reader_ = nullptr;
    return result_;
}

void TCollectionPass::collectFile(TLogRead& reader) {
    reader_ = &reader;
    while (!reader_->GetEOF()) {
        reader_->GetLine();
    }
    lineCount_ = static_cast<int32_t>(reader_->FlineCount());
    reader_->Rewind();

    info_ = {};
    start_ = {};
    phase_ = Phase::WaitPid;
    haveStart_ = startByDateLine_ = collectedHeaderless_ = seeded_ = pendingPush_ = false;
    closedOldest_.reset();
    lineNo_ = 0;
    lastCheckpoint_ = 0;
    longLine_.clear();
    lastMoment_ = store_.Current() ? store_.Current()->lastDate : TDateTime();

    const int64_t storedBefore = result_.stored;
    while (nextLine(line_)) {
        if (isBlankLine(line_)) {
            continue;
        }
        handleLine(line_);
        if (checkpointDue()) {
            checkpoint();
            if (stopped_) {
                return;
            }
        }
    }
    if (mainFile_ && olderCopy_ && result_.stored == storedBefore) {
        // Nothing in the older copy is new: the longer file stays the one of record.
        return;
    }
    finish();
    if (mainFile_) {
        store_.SaveFingerprint(fileFp_, lineCount_);
    }
}

bool TCollectionPass::nextLine(std::string& line) {
    for (;;) {
        // Lines completed after the counting sweep wait for the next pass; a line
        // pushed back is always handled.
        const bool pushed = pendingPush_;
        if (!pushed && static_cast<int32_t>(reader_->FlineCount()) >= lineCount_) {
            return false;
        }
        const uint32_t before = reader_->FlineCount();
        reader_->GetLine(line);
        pendingPush_ = false;
        if (pushed) {
            return true;
        }
        if (reader_->FlineCount() == before) {
            if (reader_->GetEOF()) {
                return false;
            }
            // A piece of a line longer than the reader's: the line is handled once, by
            // its beginning (a stored row keeps 200 characters of it anyway).
            if (longLine_.size() < kLongLineBytes) {
                longLine_ += line;
            }
            continue;
        }
        lineNo_ = static_cast<int32_t>(reader_->FlineCount());
        if (!longLine_.empty()) {
            if (longLine_.size() < kLongLineBytes) {
                longLine_ += line;
            }
            line.swap(longLine_);
            longLine_.clear();
        }
        return true;
    }
}

bool TCollectionPass::checkpointDue() const {
    if (pendingPush_ || phase_ != Phase::Collect) {
        return false;
    }
    if (options_.stop != nullptr && options_.stop->load()) {
        return true;
    }
    return options_.checkpointLines > 0 && lineNo_ - lastCheckpoint_ >= options_.checkpointLines;
}

void TCollectionPass::checkpoint() {
    // Everything up to this line is handled: the position goes with the rows.
    saveResumePoint(lineNo_);
    if (mainFile_) {
        store_.SaveFingerprint(fileFp_, lineNo_);
    }
    if (options_.stop != nullptr && options_.stop->load()) {
        stopped_ = true;  // the pass's own commit keeps the work
        return;
    }
    store_.Checkpoint([this] { noteCommitted(); });
    lastCheckpoint_ = lineNo_;
    if (options_.progress) {
        options_.progress();
    }
}

void TCollectionPass::handleLine(const std::string& line) {
    switch (phase_) {
        case Phase::WaitPid:
            phase0(line);
            break;
        case Phase::WaitStartDate:
            if (contains(line, "started on ")) {
                startDateLine(line, false);
            } else {
                fallback(line);
            }
            break;
        case Phase::WaitServer:
            if (contains(line, "Server started ")) {
                ParseLogLine(info_, line, products_);
                const auto words = splitWords(info_.content);
                if (!words.empty()) {
                    const std::string& display = products_.lookup(words.back());
                    if (!display.empty()) {
                        store_.EnsureProduct(display);
                    }
                }
                setPhase(Phase::WaitEndOfFeatures, line);
            } else {
                fallback(line);
            }
            break;
        case Phase::WaitEndOfFeatures:
            if (contains(line, "EXTERNAL FILTERS ")) {
                setPhase(Phase::Collect, line);
                lastMoment_ = LogInfoToDateTime(info_);
            } else {
                ParseLogLine(info_, line, products_);
                if (lineNo_ > store_.CurrentLines() && IsUsageLine(info_)) {
                    push(line);
                    setPhase(Phase::Collect, line);
                } else {
                    for (const auto& w : splitWords(info_.content)) {
                        const std::string& display = products_.lookup(w);
                        if (!display.empty()) {
                            store_.EnsureProduct(display);
                        }
                    }
                }
            }
            break;
        case Phase::CatchUp: {
            if (fresh_) {
                if (ParseLogLine(info_, line, products_) && LogInfoToDateTime(info_) > resumeAfter_) {
                    push(line);
                    setPhase(Phase::Collect, line);
                }
                break;
            }
            if (contains(line, "TIMESTAMP ")) {
                ParseLogLine(info_, line, products_);
            } else if (contains(line, "started on ")) {
                const auto words = splitWords(line);
                if (!words.empty()) {
                    ParseLogDate(info_, withoutParentheses(words.back()));
                }
                ParseLogTime(info_, line);
            }
            const int32_t stored = catchUpPosition();
            if (lineNo_ < stored) {
                break;
            }
            // The line at the stored position was handled by the last pass; a line
            // beyond it (the stored line was blank) is new.
            const TDateTime resume = start_.lastDate;
            if (resume.timeOfDayMs() != 0) {
                SetLogInfoDateTime(info_, resume);
            }
            lastMoment_ = LogInfoToDateTime(info_);
            setPhase(Phase::Collect, line);
            if (lineNo_ > stored) {
                push(line);
            }
            break;
        }
        case Phase::Collect:
            collect(line);
            break;
    }
}

void TCollectionPass::push(const std::string& line) {
    reader_->PushLine(line);
    pendingPush_ = true;
}

void TCollectionPass::phase0(const std::string& line) {
    if (contains(line, " pid ")) {
        beginHeader();
        ParseLogLine(info_, line, products_);
        start_ = {};
        start_.pid = pidOf(line);
        start_.procID = info_.procID;
        start_.line = lineNo_;
        start_.logkey = 0;
        pidTimeOfDayMs_ =
            static_cast<int64_t>(info_.hour) * 3600000 + info_.minute * 60000 + info_.second * 1000;
        startByDateLine_ = false;
        setPhase(Phase::WaitStartDate, line);
        return;
    }
    if (isStartDateLine(line)) {
        beginHeader();
        TLogInfo probe = info_;
        ParseLogLine(probe, line, products_);
        start_ = {};
        start_.pid = 0;
        start_.procID = probe.procID;
        start_.line = lineNo_;
        pidTimeOfDayMs_ =
            static_cast<int64_t>(probe.hour) * 3600000 + probe.minute * 60000 + probe.second * 1000;
        startDateLine(line, true);
        return;
    }
    fallback(line);
}

void TCollectionPass::startDateLine(const std::string& line, bool linuxOrder) {
    const auto at = line.find("started on ");
    const auto words = splitWords(std::string_view(line).substr(at + 11));
    if (words.size() < 3) {
        return;
    }
    TLogInfo dated = info_;
    dated.serverID = words.front();
    if (!ParseLogDate(dated, withoutParentheses(words.back()))) {
        if (debug_) {
            events_.info("LogRead:" + line);
        }
        return;
    }
    // The start is identified by its date and the time of day of the header's first
    // line, which is the same in every pass however far the last one got.
    TLogInfo timed = dated;
    ParseLogTime(timed, line);
    const int64_t lineTod =
        static_cast<int64_t>(timed.hour) * 3600000 + timed.minute * 60000 + timed.second * 1000;
    TDateTime day = TDateTime::fromParts(dated.year, dated.month, dated.day);
    if (!linuxOrder && pidTimeOfDayMs_ > lineTod) {
        day = day.addDays(-1);  // the process-id line was written before midnight
    }
    start_.pidTime = day.addMilliseconds(pidTimeOfDayMs_);
    info_.serverID = dated.serverID;
    startByDateLine_ = linuxOrder;
    haveStart_ = true;

    if (const StartRow* row = store_.FindServerStart(start_.pid, start_.pidTime)) {
        start_.lastDate = row->lastDate;
        start_.line = row->lines;
        start_.logkey = row->logkey;
        if (fresh_) {
            // The start is known but the file is another one (an older copy put back,
            // say): its line numbers say nothing, its times do. Lines up to the moment
            // the last pass reached were handled; the lines after it are new.
            SetLogInfoDateTime(info_, start_.pidTime);
            ParseLogLine(info_, line, products_);
            resumeAfter_ = row->lastDate;
            lastMoment_ = row->lastDate;
            setPhase(Phase::CatchUp, line);
        } else if (row->lines < lineNo_) {
            // The last pass stopped inside this header: go on with it.
            SetLogInfoDateTime(info_, start_.pidTime);
            ParseLogLine(info_, line, products_);
            lastMoment_ = LogInfoToDateTime(info_);
            setPhase(Phase::WaitServer, line);
        } else {
            SetLogInfoDateTime(info_, row->lastDate);
            lastMoment_ = row->lastDate;
            setPhase(Phase::CatchUp, line);
        }
        return;
    }

    // A start not seen before: its start-date line marks it in LM_LOG.
    SetLogInfoDateTime(info_, start_.pidTime);
    ParseLogLine(info_, line, products_);
    if (collectedHeaderless_ && store_.Current() != nullptr) {
        // The lines before this header continued (or began) a run without a header of
        // its own in this file: that run ends just before the header.
        store_.CloseServerStart(headerStart_ - 1, momentBeforeHeader_);
        collectedHeaderless_ = false;
    }
    store_.WriteUsageRecord(info_, lineNo_);
    start_.logkey = store_.LastKey();
    ++result_.stored;
    start_.line = 0;
    start_.lastDate = start_.pidTime;
    store_.AddServerStart(start_.pidTime, start_.pid, 0, start_.logkey, start_.pidTime);
    lastMoment_ = LogInfoToDateTime(info_);
    setPhase(Phase::WaitServer, line);
}

void TCollectionPass::noteClosed() {
    if (const StartRow* row = store_.Current()) {
        if (!closedOldest_ || row->pidTime < *closedOldest_) {
            closedOldest_ = row->pidTime;
        }
    }
}

void TCollectionPass::fallback(const std::string& line) {
    const int32_t stored = storedPosition();
    if (lineNo_ <= stored) {
        return;
    }
    if (!seeded_) {
        // Collection without a header goes on from the moment the last pass reached.
        seeded_ = true;
        if (LogInfoToDateTime(info_).isNone() && store_.Current() != nullptr) {
            SetLogInfoDateTime(info_, store_.Current()->lastDate);
            lastMoment_ = store_.Current()->lastDate;
        }
    }
    if (stored > 0 && phase_ == Phase::WaitPid) {
        // No header before the stored position: every line after it is new. (Inside a
        // header the lines after the position are the header's own.)
        push(line);
        setPhase(Phase::Collect, line);
        return;
    }
    ParseLogLine(info_, line, products_);
    if (fresh_ && store_.Current() != nullptr && !(LogInfoToDateTime(info_) > store_.Current()->lastDate)) {
        // A new file without a header goes on from the moment the last pass reached: a
        // line up to that moment belongs to a piece of the log already handled (an older
        // copy put back).
        return;
    }
    // In a log emptied in place the licence manager goes on without a header: its
    // TIMESTAMP lines belong to the run as much as its usage lines.
    if (IsUsageLine(info_) || (fresh_ && info_.status == "TIMESTAMP")) {
        push(line);
        setPhase(Phase::Collect, line);
    }
}

void TCollectionPass::collect(const std::string& line) {
    if (!haveStart_) {
        collectedHeaderless_ = true;
        // Collecting without a start (the log began in the middle of a run): the next
        // header begins a start of its own.
        if (contains(line, " pid ") || isStartDateLine(line)) {
            push(line);
            setPhase(Phase::WaitPid, line);
            return;
        }
    } else if (startByDateLine_ ? isStartDateLine(line) : contains(line, " pid ")) {
        TLogInfo probe = info_;
        ParseLogLine(probe, line, products_);
        if (probe.procID == start_.procID) {
            // The licence manager restarted within this file.
            push(line);
            store_.CloseServerStart(lineCount_, lastMoment_);
            noteClosed();
            haveStart_ = false;
            setPhase(Phase::WaitPid, line);
            return;
        }
        if (!startByDateLine_) {
            info_ = probe;  // a process-id line of another process is not stored
            return;
        }
    }
    const TDateTime before = LogInfoToDateTime(info_);
    if (!ParseLogLine(info_, line, products_)) {
        return;
    }
    if (const TDateTime now = LogInfoToDateTime(info_);
        !before.isNone() && !now.isNone() && now < before && info_.status != "TIMESTAMP") {
        // The parser kept the day: the clock went back (or a line came a little late).
        if (result_.clockSteps++ == 0) {
            firstClockStep_ = std::to_string(lineNo_) + " 行目 (" + before.format("yyyy/mm/dd hh:nn:ss") +
                              " → " + now.format("hh:nn:ss") + ")";
        }
    }
    const int64_t storedBefore = result_.stored;
    storeRecord();
    if (result_.stored > storedBefore) {
        notePending();
    }
}

void TCollectionPass::storeRecord() {
    const TDateTime when = LogInfoToDateTime(info_);
    if (when.isNone()) {
        ++result_.undated;
        return;
    }
    store_.WriteUsageRecord(info_, lineNo_);
    ++result_.stored;
    if (!store_.HasRows()) {
        // A header-less beginning in an empty database: its run gets a start row.
        if (const int32_t key = store_.LastKey(); key != 0) {
            store_.AddServerStart(when, 0, 0, key, when);
        }
    }
    lastMoment_ = when;
}

void TCollectionPass::notePending() {
    if (info_.status == "OUT") {
        ++pendingByFeature_[info_.productCode].out;
    } else if (info_.status == "IN") {
        ++pendingByFeature_[info_.productCode].in;
    } else if (info_.status == "DENIED") {
        ++pendingByFeature_[info_.productCode].denied;
    }
}

void TCollectionPass::noteCommitted() {
    result_.committedRows += result_.stored - storedAtCommit_;
    storedAtCommit_ = result_.stored;
    for (const auto& [feature, n] : pendingByFeature_) {
        StatusTally& t = result_.committedByFeature[feature];
        t.out += n.out;
        t.in += n.in;
        t.denied += n.denied;
    }
    pendingByFeature_.clear();
}

void TCollectionPass::finish() {
    if (phase_ == Phase::WaitPid && !closedOldest_ && fresh_ && mainFile_ && store_.Current() != nullptr) {
        // Nothing of an emptied or replaced log was collected: its lines are handled
        // all the same, and the position of the file it replaced means nothing here.
        store_.SaveResumePoint(lineCount_, lastMoment_);
        return;
    }
    saveResumePoint(lineCount_);
}

void TCollectionPass::saveResumePoint(int32_t lines) {
    TDateTime moment = lastMoment_;
    switch (phase_) {
        case Phase::WaitPid:
            if (!closedOldest_) {
                return;
            }
            break;
        case Phase::WaitStartDate:
        case Phase::WaitServer:
        case Phase::WaitEndOfFeatures:
            // Stopped inside a header: the next pass reads the header again.
            lines = headerStart_ - 1;
            moment = momentBeforeHeader_;
            break;
        case Phase::CatchUp:
        case Phase::Collect:
            break;
    }
    const StartRow* current = store_.Current();
    if (current == nullptr) {
        return;
    }
    TDateTime oldest = current->pidTime;
    if (closedOldest_ && *closedOldest_ < oldest) {
        oldest = *closedOldest_;
    }
    store_.SaveResumePointFrom(oldest, lines, moment);
}

}  // namespace kova::collector
