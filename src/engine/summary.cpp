// The summary step of the synchronisation pass: usage records to usage sessions.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "db/db_error.h"
#include "db/tdbmodule.h"
#include "db/transaction_guard.h"
#include "engine/session_indexes.h"
#include "engine/summary_statements.h"
#include "engine/sync_pass.h"
#include "engine/use_status.h"

namespace kova::engine {

namespace {

constexpr std::string_view kOpen = "OPEN";
constexpr std::string_view kClose = "CLOSE";
constexpr std::string_view kCorrected = "CORRECTED";
constexpr std::string_view kDenied = "DENIED";

// A session kept open shorter than this is no use of a licence: it is dropped.
constexpr int64_t kShortSessionSeconds = 10;

// Write markers beyond "I" (insert) and "U" (update): a stored session that turned out
// to be a short one is deleted.
constexpr std::string_view kDelete = "D";

// The last refusal of one product by one server, against which a refusal of the same
// user, PC and time is a repeat.
struct Refusal {
    bool seeded = false;
    bool have = false;
    std::string user;
    std::string pc;
    TDateTime time;
};

// One product's sessions of a segment: the stored open ones first (IDKEY order), then the
// new ones in the order their checkouts came, with an index of the open candidates per
// server, PC and kind (ordinary or borrowed) so that the newest matching session is found
// without scanning the list. A checkin pairs only with a checkout of its own server.
}  // namespace

struct TSyncPass::WorkingList {
    std::vector<SUseStatus> sessions;
    std::unordered_map<std::string, std::vector<size_t>> open;
    std::unordered_map<int32_t, Refusal> refusals;  // by server

    static std::string key(int32_t server, const std::string& pcid, bool rental) {
        std::string k = std::to_string(server);
        k += '\x01';
        k += pcid;
        k += rental ? "\x01R" : "\x01O";
        return k;
    }
    static bool isCandidate(const SUseStatus& s) { return s.Enabled && s.Count > 0 && s.Status == kOpen; }

    void add(SUseStatus s) {
        const bool candidate = isCandidate(s);
        const std::string k = key(s.ServerKey, s.PCID, s.IsRental);
        sessions.push_back(std::move(s));
        if (candidate) {
            open[k].push_back(sessions.size() - 1);
        }
    }

    // The last open session of the PC with that kind; sessions leave the candidates for
    // good (their count only falls to 0 once, and closed ones never reopen).
    SUseStatus* match(int32_t server, const std::string& pcid, bool rental) {
        auto it = open.find(key(server, pcid, rental));
        if (it == open.end()) {
            return nullptr;
        }
        auto& stack = it->second;
        while (!stack.empty() && !isCandidate(sessions[stack.back()])) {
            stack.pop_back();
        }
        return stack.empty() ? nullptr : &sessions[stack.back()];
    }
};

namespace {

// Keeps the user of a check-out or check-in record as its PC's newest (records come in
// key order), unless a name is empty or the user is the placeholder.
void noteLastUser(std::unordered_map<std::string, std::pair<std::string, int32_t>>& users,
                  const db::Statement& row) {
    const std::string status = row.field("STATUS").asString();
    if (status != "OUT" && status != "IN") {
        return;
    }
    std::string user = row.field("USERID").asString();
    std::string pc = row.field("PCID").asString();
    if (user.empty() || pc.empty() || user == "LICENSE(S)") {
        return;
    }
    const int32_t key = row.field("LOGKEY").asInt();
    auto& entry = users[std::move(pc)];
    if (entry.first.empty() || entry.second < key) {
        entry = {std::move(user), key};
    }
}

void markChanged(SUseStatus& s) {
    if (s.Content.empty()) {
        s.Content = "U";
    }
}

}  // namespace

void TSyncPass::initSummaryStatements() {
    sum_ = std::make_unique<SummaryStatements>(dbLocal, transLocal);
}

void TSyncPass::GetProductList(std::vector<std::string>* list) {
    if (list == nullptr) {
        return;
    }
    list->clear();
    for (sum_->products.execute(); !sum_->products.eof(); sum_->products.next()) {
        list->push_back(sum_->products.field(0).asString());
    }
    sum_->products.close();
}

void TSyncPass::GetSummaryProducts(int32_t summarised, std::vector<std::string>& list) {
    // The products that can change in this pass: those of the records after the
    // summarised key, and those of the sessions still open (a check-in or a start may
    // close them) that the usage records name. Any other product of LM_LOG has no
    // event to pair and nothing to close. In the order of the whole table's distinct
    // list, which is the order the sessions are written in.
    std::set<std::string> names;
    auto& fresh = sum_->newProducts;
    fresh.set("FROMKEY", static_cast<int64_t>(summarised));
    for (fresh.execute(); !fresh.eof(); fresh.next()) {
        names.insert(fresh.field(0).asString());
    }
    fresh.close();
    std::vector<std::string> openOnly;
    for (sum_->openProducts.execute(); !sum_->openProducts.eof(); sum_->openProducts.next()) {
        std::string name = sum_->openProducts.field(0).asString();
        if (names.count(name) == 0) {
            openOnly.push_back(std::move(name));
        }
    }
    sum_->openProducts.close();
    for (auto& name : openOnly) {
        auto& known = sum_->productKnown;
        known.set("PRODUCT", name);
        known.execute();
        const bool found = !known.eof();
        known.close();
        if (found) {
            names.insert(std::move(name));
        }
    }
    list.assign(names.begin(), names.end());
}

void TSyncPass::OptimizeSummary() {
    if (!dbLocal.connected() || !dbRemote.connected()) {
        return;
    }
    const auto began = std::chrono::steady_clock::now();
    try {
        lastUserTable_ = EnsureLastUserTable(dbLocal);
        std::optional<db::TransactionGuard> read(transLocal);
        TRestartLogKeyList restarts(sum_->restarts);
        auto& newest = sum_->newest;
        newest.execute();
        if (newest.eof()) {
            newest.close();
            read->commit();
            return;
        }
        TTimeKeyPair last{newest.field("LOGTIME").asDateTime(), newest.field("LOGKEY").asInt()};
        newest.close();
        // Keys above the limit may still arrive (a writer on the server has not
        // committed them yet); summarising past them would pass them over for good.
        if (summaryKeyLimit_ < last.LogKey) {
            last.LogKey = static_cast<int32_t>(summaryKeyLimit_);
        }
        if (last.LogKey <= 0) {
            read->commit();
            return;
        }
        // Skip the product list when everything is summarised already (each segment
        // then finds itself done).
        std::vector<std::string> products;
        sum_->sysParam.execute();
        const int32_t summarised = sum_->sysParam.eof() ? 0 : sum_->sysParam.field("LASTSUMKEY").asInt();
        sum_->sysParam.close();
        if (summarised < last.LogKey) {
            GetSummaryProducts(summarised, products);
        }
        // A cache summarised before LOG_LASTUSER existed (or emptied since) fills it once.
        if (lastUserTable_) {
            const int32_t known = lastUserKey();
            if (known < summarised) {
                catchUpLastUsers(std::max(known, 0), summarised);
            }
        }
        read->commit();
        read.reset();

        showInfo("最適化開始");
        // Where each server's current run began, for the refusals of its run.
        std::map<int32_t, TTimeKeyPair> runStarts;
        while (!terminated()) {
            TTimeKeyPair cur = restarts.Current();
            cur.LogKey += 1;
            runStarts[cur.ServerKey] = cur;
            const TTimeKeyPair nxt = restarts.Next();
            // A start whose first record has not reached the cache yet (LOG_LOG and
            // LM_LOG are copied in separate transactions) does not end its segment
            // now: the records up to the newest one are summarised, and the start
            // closes their sessions at a later pass.
            const bool restartFollows = nxt.LogKey != 0 && nxt.LogKey <= last.LogKey;
            const bool changed =
                summariseInSteps(cur, restartFollows ? nxt : last, restartFollows, products, runStarts);
            if (changed) {
                char text[64];
                std::snprintf(text, sizeof text, "最適化(%d/%d)", restarts.CurrentIndex(), restarts.Size());
                showInfo(text);
            }
            if (!restartFollows) {
                break;
            }
        }
        // The reports and the open-session reads go by these; a cache made before them
        // gains them here, a new one after its first sessions are written (building an
        // index at once costs less than keeping it up row by row).
        if (!terminated()) {
            EnsureSessionIndexes(dbLocal);
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
                .count();
        showInfo("最適化終了 " + TDateTime::fromMilliseconds(ms).format("hh:nn:ss zzz") + " msec");
    } catch (const db::DbError& e) {
        // The guard has rolled the transaction back.
        errMessage = e.what();
    }
}

bool TSyncPass::summariseInSteps(const TTimeKeyPair& start, const TTimeKeyPair& end, bool restartFollows,
                                 const std::vector<std::string>& products,
                                 const std::map<int32_t, TTimeKeyPair>& runStarts) {
    bool wrote = false;
    while (!terminated()) {
        const StepOutcome step = summariseStep(start, end, restartFollows, products, runStarts,
                                               std::max<int64_t>(1, SummaryStepKeys));
        wrote = step.wrote || wrote;
        // A step that did not commit (it failed or was stopped) ends the segment's work
        // for this pass.
        if (step.finished || !step.committed) {
            break;
        }
    }
    return wrote;
}

bool TSyncPass::MakeLogSummary(const TTimeKeyPair& start, const TTimeKeyPair& end, bool restartFollows,
                               const std::vector<std::string>& products,
                               const std::map<int32_t, TTimeKeyPair>& runStarts) {
    return summariseStep(start, end, restartFollows, products, runStarts, 0).wrote;
}

TSyncPass::StepOutcome TSyncPass::summariseStep(const TTimeKeyPair& start, const TTimeKeyPair& segmentEnd,
                                                bool restartFollows, const std::vector<std::string>& products,
                                                const std::map<int32_t, TTimeKeyPair>& runStarts,
                                                int64_t stepKeys) {
    StepOutcome outcome;
    auto& q = *sum_;
    try {
        db::TransactionGuard work(transLocal);
        int32_t last = 0;
        q.sysParam.execute();
        if (q.sysParam.eof()) {
            q.sysParam.close();
            q.sysInsert.execute();
        } else {
            last = q.sysParam.field("LASTSUMKEY").asInt();
            q.sysParam.close();
        }
        if (last >= segmentEnd.LogKey) {
            outcome.finished = true;
            return outcome;  // rolled back by the guard: nothing was written
        }
        // A step ends at a key, not at a start: its open sessions stay open for the next.
        TTimeKeyPair end = segmentEnd;
        bool closes = restartFollows;
        if (stepKeys > 0 && static_cast<int64_t>(segmentEnd.LogKey) - last > stepKeys) {
            end = {TDateTime(), static_cast<int32_t>(last + stepKeys), segmentEnd.ServerKey};
            closes = false;
        } else {
            outcome.finished = true;
        }

        // The PC-to-user table follows the segment when it holds everything before it.
        const bool lastUsers = lastUserTable_ && lastUserKey() == last;
        std::unordered_map<std::string, std::pair<std::string, int32_t>> users;

        std::unordered_map<std::string, size_t> productIndex;
        std::vector<WorkingList> lists(products.size());
        for (size_t i = 0; i < products.size(); ++i) {
            productIndex.emplace(products[i], i);
        }

        // Every stored open session of the product, whatever segment it began in: a
        // checkin matches it, and the next start closes it.
        for (q.open.execute(); !q.open.eof(); q.open.next()) {
            auto it = productIndex.find(q.open.field("PRODUCT").asString());
            if (it == productIndex.end()) {
                continue;
            }
            SUseStatus s;
            s.IdKey = q.open.field("IDKEY").asInt();
            s.UserID = q.open.field("USERID").asString();
            s.PCID = q.open.field("PCID").asString();
            s.Product = q.open.field("PRODUCT").asString();
            s.ProductCode = q.open.field("PRODUCTCODE").asString();
            s.Status = kOpen;
            const int rental = q.open.field("RENTAL").asInt();
            s.IsRental = rental == 1;
            s.IsDenied = rental == -1;
            s.OutKey = q.open.field("OUTKEY").asInt();
            s.STime = q.open.field("OUTTIME").asDateTime();
            s.InKey = 0;
            s.ETime = TDateTime();
            s.Count = q.open.field("COUNTER").asInt();
            s.Licences = std::max(q.open.field("LICENCES").asInt(), 1);
            s.ServerKey = q.open.field("SERVERKEY").asInt();
            lists[it->second].add(std::move(s));
        }
        q.open.close();

        // The events of every product in one scan of the key range; each product's
        // events still come in key order, which is all the pairing depends on.
        q.events.set("STARTLOGKEY", static_cast<int64_t>(last) + 1);
        q.events.set("ENDLOGKEY", static_cast<int64_t>(end.LogKey));
        for (q.events.execute(); !q.events.eof(); q.events.next()) {
            if (lastUsers) {
                noteLastUser(users, q.events);
            }
            auto it = productIndex.find(q.events.field("PRODUCT").asString());
            if (it != productIndex.end()) {
                const int32_t server = q.events.field("SERVERKEY").asInt();
                const auto run = runStarts.find(server);
                applyEvent(lists[it->second], products[it->second],
                           run == runStarts.end() ? start : run->second, last);
            }
            if (terminated()) {
                q.events.close();
                outcome.finished = false;
                return outcome;  // the segment in hand is rolled back by the guard
            }
        }
        q.events.close();

        bool wrote = false;
        for (auto& list : lists) {
            if (closes) {
                // A start closes the sessions of its own server; the others' stay open.
                for (auto& s : list.sessions) {
                    if (s.Enabled && s.InKey == 0 && s.ServerKey == end.ServerKey) {
                        s.InKey = end.LogKey;
                        s.ETime = end.Time;
                        s.Status = kCorrected;
                        s.Count = 0;
                        markChanged(s);
                    }
                }
            }
            for (const auto& s : list.sessions) {
                wrote = writeSession(s) || wrote;
            }
        }
        q.insert.flush();
        q.update.flush();
        q.remove.flush();
        outcome.wrote = wrote;

        if (lastUsers) {
            writeLastUsers(users, end.LogKey);
        }
        q.setLast.set("LASTSUMKEY", static_cast<int64_t>(end.LogKey));
        q.setLast.execute();
        work.commit();
        outcome.committed = true;
        return outcome;
    } catch (const db::DbError& e) {
        errMessage = e.what();
        q.events.close();
        q.open.close();
        q.insert.clear();
        q.update.clear();
        q.remove.clear();
        outcome.finished = false;
        return outcome;
    }
}

void TSyncPass::applyEvent(WorkingList& list, const std::string& product, const TTimeKeyPair& start,
                           int32_t last) {
    auto& ev = sum_->events;
    const std::string status = ev.field("STATUS").asString();
    const std::string pcid = ev.field("PCID").asString();
    const int32_t logKey = ev.field("LOGKEY").asInt();
    const TDateTime logTime = ev.field("LOGTIME").asDateTime();
    const bool borrowing = ev.field("CONTENT").asString().find("ACTIVATED") != std::string::npos;
    const int32_t licences = std::max(ev.field("LICENCES").asInt(), 1);
    const int32_t server = ev.field("SERVERKEY").asInt();
    // A new session of this event, to be inserted.
    auto newSession = [&](std::string_view state) {
        SUseStatus s;
        s.UserID = ev.field("USERID").asString();
        s.PCID = pcid;
        s.Product = product;
        s.ProductCode = ev.field("PRODUCTCODE").asString();
        s.Status = state;
        s.OutKey = logKey;
        s.STime = logTime;
        s.Content = "I";
        s.ServerKey = server;
        return s;
    };

    if (status == "OUT") {
        if (SUseStatus* s = list.match(server, pcid, borrowing)) {
            ++s->Count;
            s->Licences += licences;
            markChanged(*s);
            return;
        }
        SUseStatus s = newSession(kOpen);
        s.IsRental = borrowing;
        s.Count = 1;
        s.Licences = licences;
        list.add(std::move(s));
        return;
    }
    if (status == "IN") {
        SUseStatus* s = list.match(server, pcid, borrowing);
        if (s == nullptr) {
            return;
        }
        if (borrowing) {
            s->Count = 0;
        } else {
            --s->Count;
            // The checkin that closes the session leaves it the licences it held until
            // then (what the reports count over its time); an earlier one returns its
            // own, each checkout still held keeping one licence at least.
            if (s->Count > 0) {
                s->Licences = std::max(s->Licences - licences, s->Count);
            }
        }
        if (std::llabs(TDateTime::secondsBetween(s->STime, logTime)) < kShortSessionSeconds &&
            s->Count <= 0) {
            // Too short to count as a use. A stored one (it was open at the end of an
            // earlier pass) is deleted rather than left open for ever.
            s->Enabled = false;
            if (s->IdKey != 0) {
                s->Content = kDelete;
            }
            return;
        }
        if (s->Count <= 0) {
            s->InKey = logKey;
            s->ETime = logTime;
            s->Status = kClose;
        }
        markChanged(*s);
        return;
    }
    // "DENIED". A refusal equal (user, PC, time) to the product's previous refusal by the
    // same server in its run repeats it and is not kept; the previous one may lie before
    // this pass.
    SUseStatus s = newSession(kDenied);
    s.InKey = logKey;
    s.ETime = logTime;
    s.Count = 0;
    Refusal& previous = list.refusals[server];
    if (!previous.seeded) {
        previous.seeded = true;
        if (last >= start.LogKey) {
            auto& q = sum_->lastRefusal;
            q.set("PRODUCT", product);
            q.set("SERVERKEY", static_cast<int64_t>(server));
            q.set("FROMKEY", static_cast<int64_t>(start.LogKey));
            q.set("TOKEY", static_cast<int64_t>(last));
            q.execute();
            if (!q.eof()) {
                previous.have = true;
                previous.user = q.field("USERID").asString();
                previous.pc = q.field("PCID").asString();
                previous.time = q.field("LOGTIME").asDateTime();
            }
            q.close();
        }
    }
    const bool repeat =
        previous.have && previous.user == s.UserID && previous.pc == s.PCID && previous.time == s.STime;
    previous.have = true;
    previous.user = s.UserID;
    previous.pc = s.PCID;
    previous.time = s.STime;
    if (!repeat) {
        list.add(std::move(s));
    }
}

int32_t TSyncPass::lastUserKey() {
    auto& q = sum_->lastUserKey;
    q.execute();
    const int32_t key = q.eof() ? -1 : q.field(0).asInt();
    q.close();
    return key;
}

void TSyncPass::writeLastUsers(const std::unordered_map<std::string, std::pair<std::string, int32_t>>& users,
                               int32_t key) {
    auto& w = sum_->lastUserWrite;
    for (const auto& [pc, user] : users) {
        w.set("PCID", pc);
        w.set("USERID", user.first);
        w.set("LOGKEY", static_cast<int64_t>(user.second));
        w.execute();
    }
    w.set("PCID", std::string());
    w.setNull("USERID");
    w.set("LOGKEY", static_cast<int64_t>(key));
    w.execute();
}

void TSyncPass::catchUpLastUsers(int32_t from, int32_t to) {
    std::unordered_map<std::string, std::pair<std::string, int32_t>> users;
    auto& q = sum_->lastUserRecords;
    q.set("FROMKEY", static_cast<int64_t>(from));
    q.set("TOKEY", static_cast<int64_t>(to));
    for (q.execute(); !q.eof(); q.next()) {
        noteLastUser(users, q);
    }
    q.close();
    writeLastUsers(users, to);
}

bool TSyncPass::writeSession(const SUseStatus& s) {
    auto& q = *sum_;
    using db::Value;
    if (s.Content == "I" && s.Enabled) {
        q.insert.add({Value{s.STime}, Value{s.ETime}, Value{s.ProductCode}, Value{s.Product},
                      Value{int64_t{s.Count}}, Value{s.UserID}, Value{s.PCID},
                      Value{int64_t{s.Status == kDenied ? -1 : (s.IsRental ? 1 : 0)}},
                      Value{int64_t{s.OutKey}}, Value{int64_t{s.InKey}}, Value{int64_t{s.Licences}},
                      Value{int64_t{s.ServerKey}}});
        return true;
    }
    if (s.Content == "U" && s.Enabled && s.IdKey != 0) {
        q.update.add({Value{s.ETime}, Value{int64_t{s.InKey}}, Value{int64_t{s.Count}},
                      Value{int64_t{s.Licences}}, Value{int64_t{s.IdKey}}});
        return true;
    }
    if (s.Content == kDelete && s.IdKey != 0) {
        q.remove.add({Value{int64_t{s.IdKey}}});
        return true;
    }
    return false;
}

}  // namespace kova::engine
