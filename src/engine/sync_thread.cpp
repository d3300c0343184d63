/*
 * Runs synchronisation passes on a thread of its own: sleep, connect, run the pass, report, sleep
 * again. The pass calls back through hooks set in the constructor, and its texts go out through
 * post. Other threads reach the loop through atomics and through woken_, guarded by wakeMutex_,
 * while attachMutex_ keeps attaching and detaching apart from cancelling. Shutdown has a fixed
 * order: stop flag, join, release of the pass, detach.
 */
#include "engine/sync_thread.h"

#include <chrono>
#include <cstdio>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

#include "core/clock.h"
#include "db/tdbmodule.h"
#include "engine/sync_pass.h"

namespace kova::engine {

namespace {

// Compared after the increment, so failures 1 to 5 stay silent and the sixth is posted.
constexpr int kSilentFailures = 5;

// Affects the calling thread only, hence the call from inside Execute. SCHED_IDLE requires a
// priority of 0; a refusal is ignored and the thread runs on at its normal priority.
void lowerPriority() {
#ifdef __linux__
    sched_param param{};
    param.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
#endif
}

}  // namespace

WakeFlag& WakeFlag::operator=(bool value) {
    // Stored before the wake, so the woken worker already finds the request. Storing false wakes
    // nobody.
    value_ = value;
    if (value) {
        owner_.wake();
    }
    return *this;
}

TSyncThread::TSyncThread(db::TDBModule& module, SyncHandlers handlers, bool CreateSuspended)
    : haveParams_(module.dbLocal.connected() && module.dbRemote.connected()),
      handlers_(std::move(handlers)),
      pass_(std::make_unique<TSyncPass>(local_, remote_)) {
    if (haveParams_) {
        localParams_ = module.dbLocal.params();
        remoteParams_ = module.dbRemote.params();
    }
    pass_->Terminated = [this] { return stopRequested(); };
    pass_->SyncInfoMessage = [this] { SyncInfoMessage(); };
    pass_->RowCopied = [this] {
        ++rowsCopied;
        if (terminate_) {
            ++rowsCopiedAfterStop;
        }
    };
    // The condition tests only the stop flag: a sync request does not shorten the pause, a stop
    // ends it at once.
    pass_->Yield = [this] {
        std::unique_lock lock(wakeMutex_);
        wakeCv_.wait_for(lock, handlers_.TableYield, [this] { return terminate_.load(); });
    };
    if (!CreateSuspended) {
        Start();
    }
}

TSyncThread::~TSyncThread() {
    Terminate();
    WaitFor();
    // The pass holds statements and transactions on local_ and remote_, so it goes after the join
    // and before the detach.
    pass_.reset();
    std::lock_guard lock(attachMutex_);
    for (db::Attachment* a : {&local_, &remote_}) {
        try {
            a->detach();
        } catch (const std::exception&) {
        }
    }
}

bool TSyncThread::connect() {
    if (!haveParams_) {
        return false;
    }
    std::lock_guard lock(attachMutex_);
    try {
        if (!local_.connected()) {
            local_.attach(localParams_);
        }
        if (!remote_.connected()) {
            remote_.attach(remoteParams_);
        }
        return true;
    } catch (const std::exception&) {
        // Like a closed connection of the window: no pass, no message; tried again at
        // the next pass.
        return false;
    }
}

void TSyncThread::Start() {
    if (started_.exchange(true)) {
        return;
    }
    thread_ = std::thread(&TSyncThread::Execute, this);
}

void TSyncThread::wake() {
    // Set under the mutex, woken_ cannot slip in between the worker's check and its sleep. It also
    // keeps a request made during a pass, or before the start, for the next wait.
    std::lock_guard lock(wakeMutex_);
    woken_ = true;
    wakeCv_.notify_all();
}

void TSyncThread::Terminate() {
    {
        std::lock_guard lock(wakeMutex_);
        terminate_ = true;
        wakeCv_.notify_all();
    }
    // A long statement (the first copy of a large table, the product list of a large
    // cache) is not left to run to its end.
    if (started_ && !runEnded_) {
        std::lock_guard lock(attachMutex_);
        local_.cancelOperation();
        remote_.cancelOperation();
    }
}

void TSyncThread::WaitFor() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool TSyncThread::stopRequested() {
    return terminate_.load();
}

TDateTime TSyncThread::now() const {
    return handlers_.clock != nullptr ? handlers_.clock->now() : TDateTime::now();
}

void TSyncThread::post(std::string text) {
    if (handlers_.PostNotice) {
        handlers_.PostNotice(std::move(text));
    }
}

void TSyncThread::SyncInfoMessage() {
    post(pass_->infoMessage);
}

void TSyncThread::SyncStartMessage() {
    post("同期処理中・・・");
    syncTime = now();
}

void TSyncThread::SyncEndMessage() {
    if (!pass_->errMessage.empty()) {
        std::string text;
        // The swap also empties errMessage, so the next pass does not report this error again.
        text.swap(pass_->errMessage);
        post(std::move(text));
    } else {
        const int64_t ms = TDateTime::millisecondsBetween(syncTime, now());
        // Seconds with one decimal: "同期時間: 0.9 秒".
        char text[48];
        std::snprintf(text, sizeof text, "同期時間: %.1f 秒", static_cast<double>(ms) / 1000.0);
        post(text);
    }
}

void TSyncThread::SyncOnTerminate() {
    ThreadTerminated = true;
    post("同期スレッド終了");
}

void TSyncThread::RunPass() {
    TSyncPass& p = *pass_;
    if (ClearRequest) {
        p.infoMessage = "キャッシュクリア中・・・";
        SyncInfoMessage();
        p.ClearCache();
        // Dropped only after the clear, so an exception from ClearCache leaves the request
        // standing for the next pass.
        ClearRequest = false;
    }
    SyncStartMessage();
    p.ReplicateAll();
    p.infoMessage = "同期集計中・・・";
    SyncInfoMessage();
    p.OptimizeSummary();
    // A table's database error lands in errMessage without throwing, so such a pass still counts
    // as completed and resets the count, although its error is posted.
    errCount = 0;
    SyncEndMessage();
}

void TSyncThread::Execute() {
    lowerPriority();
    pass_->errMessage.clear();
    using clock = std::chrono::steady_clock;
    auto next = clock::now() + handlers_.Interval;
    try {
        while (!terminate_) {
            {
                std::unique_lock lock(wakeMutex_);
                wakeCv_.wait_until(lock, next, [this] { return woken_ || terminate_.load(); });
                woken_ = false;
            }
            if (terminate_) {
                break;
            }
            // The exchange comes first so that a pass due by time also uses up a waiting request.
            // A wake with neither goes back to sleep.
            if (!SyncRequest.exchange(false) && clock::now() < next) {
                continue;
            }
            ++dueCount;
            // Counted from the start of the pass: with a 61 s interval, a 70 s pass is followed by
            // the next one without a pause.
            next = clock::now() + handlers_.Interval;
            if (!connect()) {
                continue;
            }
            try {
                RunPass();
            } catch (const std::exception& e) {
                // Ends transactions left active by the exception, so the next pass can start its
                // own.
                pass_->Rollback();
                if (terminate_) {
                    break;  // a cancelled statement is no failure
                }
                ++errTotal;
                if (++errCount > kSilentFailures) {
                    pass_->errMessage = e.what();
                    SyncEndMessage();
                }
            }
            ++passCount;
        }
    } catch (...) {
        // Whatever ends the run, the window learns that it ended.
    }
    runEnded_ = true;
    try {
        SyncOnTerminate();
    } catch (...) {
    }
}

}  // namespace kova::engine
