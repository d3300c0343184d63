#include "engine/sync_thread.h"

#include <chrono>
#include <cstdio>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

#include "db/tdbmodule.h"
#include "engine/sync_pass.h"

namespace kova::engine {

namespace {

constexpr auto kTick = std::chrono::milliseconds(1000);
constexpr auto kTableYield = std::chrono::milliseconds(100);
constexpr int kTicksPerPass = 60;
constexpr int kSilentFailures = 5;

void lowerPriority() {
#ifdef __linux__
    sched_param param{};
    param.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
#endif
}

}  // namespace

TSyncThread::TSyncThread(db::TDBModule& module, TSyncHandlers handlers, bool CreateSuspended)
    : haveParams_(module.dbLocal.connected() && module.dbRemote.connected()),
      handlers_(std::move(handlers)),
      pass_(std::make_unique<TSyncPass>(local_, remote_)) {
    if (haveParams_) {
        localParams_ = module.dbLocal.params();
        remoteParams_ = module.dbRemote.params();
    }
    pass_->Terminated = [this] { return stopRequested(); };
    pass_->SyncInfoMessage = [this] { SyncInfoMessage(); };
    pass_->Yield = [this] {
        std::unique_lock lock(syncMutex_);
        syncCv_.wait_for(lock, kTableYield, [this] { return terminate_.load(); });
    };
    if (!CreateSuspended) {
        Start();
    }
}

TSyncThread::~TSyncThread() {
    Terminate();
    WaitFor();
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

void TSyncThread::Terminate() {
    {
        std::lock_guard lock(syncMutex_);
        terminate_ = true;
        syncCv_.notify_all();
    }
    // A long statement (the first copy of a large table, the product list of a large
    // cache) is not left to run to its end.
    if (started_ && !runEnded()) {
        std::lock_guard lock(attachMutex_);
        local_.cancelOperation();
        remote_.cancelOperation();
    }
}

bool TSyncThread::runEnded() {
    std::lock_guard lock(syncMutex_);
    return runEnded_;
}

void TSyncThread::WaitFor() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::unique_lock lock(syncMutex_);
        for (;;) {
            waiterCv_.wait(lock, [this] { return pending_ != nullptr || runEnded_; });
            if (pending_ != nullptr) {
                const auto* work = pending_;
                try {
                    (*work)();
                } catch (...) {
                    // A failing window handler must not keep the worker waiting.
                }
                pending_ = nullptr;
                syncCv_.notify_all();
                continue;
            }
            break;
        }
    }
    thread_.join();
}

void TSyncThread::CheckSynchronize() {
    std::lock_guard lock(syncMutex_);
    if (pending_ == nullptr) {
        return;
    }
    try {
        (*pending_)();
    } catch (...) {
    }
    pending_ = nullptr;
    syncCv_.notify_all();
}

std::unique_lock<std::mutex> TSyncThread::HoldConnections() {
    ++holdRequest_;
    std::unique_lock held(connections_, std::defer_lock);
    while (!held.try_lock()) {
        // A pass is running: serve its hand-overs until it stops.
        std::unique_lock lock(syncMutex_);
        waiterCv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return pending_ != nullptr; });
        if (pending_ != nullptr) {
            try {
                (*pending_)();
            } catch (...) {
            }
            pending_ = nullptr;
            syncCv_.notify_all();
        }
    }
    --holdRequest_;
    return held;
}

void TSyncThread::Synchronize(const std::function<void()>& work) {
    if (!handlers_.WakeMainThread) {
        work();
        return;
    }
    {
        std::lock_guard lock(syncMutex_);
        pending_ = &work;
        waiterCv_.notify_all();
    }
    handlers_.WakeMainThread();
    std::unique_lock lock(syncMutex_);
    syncCv_.wait(lock, [this, &work] { return pending_ != &work; });
}

void TSyncThread::showNotice(const std::string& text) {
    if (handlers_.ShowNotice) {
        handlers_.ShowNotice(text);
    }
}

void TSyncThread::SyncInfoMessage() {
    Synchronize([this] { showNotice(pass_->infoMessage); });
}

void TSyncThread::SyncStartMessage() {
    Synchronize([this] {
        showNotice("同期処理中・・・");
        syncTime = TDateTime::now();
    });
}

void TSyncThread::SyncEndMessage() {
    Synchronize([this] {
        if (!pass_->errMessage.empty()) {
            showNotice(pass_->errMessage);
            pass_->errMessage.clear();
        } else {
            const int64_t ms = TDateTime::millisecondsBetween(syncTime, TDateTime::now());
            // Seconds with one decimal: "同期時間: 0.9 秒".
            char text[48];
            std::snprintf(text, sizeof text, "同期時間: %.1f 秒", static_cast<double>(ms) / 1000.0);
            showNotice(text);
        }
    });
}

void TSyncThread::SyncOnTerminate() {
    Synchronize([this] {
        showNotice("同期スレッド終了");
        ThreadTerminated = true;
    });
}

bool TSyncThread::sleepTick() {
    std::unique_lock lock(syncMutex_);
    return !syncCv_.wait_for(lock, kTick, [this] { return terminate_.load(); });
}

void TSyncThread::RunPass() {
    TSyncPass& p = *pass_;
    if (ClearRequest) {
        p.infoMessage = "キャッシュクリア中・・・";
        SyncInfoMessage();
        p.ClearCache();
        ClearRequest = false;
    }
    SyncStartMessage();
    p.ReplicateAll();
    p.infoMessage = "同期集計中・・・";
    SyncInfoMessage();
    p.OptimizeSummary();
    errCount = 0;
    SyncEndMessage();
}

void TSyncThread::Execute() {
    lowerPriority();
    pass_->errMessage.clear();
    int tick = 0;
    try {
        while (!terminate_) {
            if (!sleepTick()) {
                break;
            }
            if (SyncRequest.exchange(false)) {
                tick = kTicksPerPass;
            }
            if (++tick <= kTicksPerPass) {
                continue;
            }
            tick = 0;
            std::unique_lock held(connections_, std::try_to_lock);
            if (!held.owns_lock()) {
                // The window is reconnecting: the pass runs at the first tick after it.
                tick = kTicksPerPass;
                continue;
            }
            if (!connect()) {
                continue;
            }
            try {
                RunPass();
            } catch (const std::exception& e) {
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
    SyncOnTerminate();
    std::lock_guard lock(syncMutex_);
    runEnded_ = true;
    waiterCv_.notify_all();
}

}  // namespace kova::engine
