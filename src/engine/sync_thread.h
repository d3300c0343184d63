#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/datetime.h"
#include "db/attachment.h"

namespace kova {
class Clock;
}
namespace kova::db {
class TDBModule;
}

namespace kova::engine {

class TSyncPass;
class TSyncThread;

// What the worker tells the window, and when it runs. Set before the thread starts; not
// changed while it runs.
struct SyncHandlers {
    // Takes each status text for the window's status label (labelNotice). Called on the
    // worker thread with a copy of the text, and must return at once without waiting for
    // the window: the window queues the text to its own thread (a queued call). The
    // worker never waits for the window. May be empty.
    std::function<void(std::string text)> PostNotice;

    // Time between two passes (a request starts one at once), and the pause between two
    // tables. Tests shorten them; nothing waits a fixed time for them.
    std::chrono::milliseconds Interval{std::chrono::seconds(61)};
    std::chrono::milliseconds TableYield{100};
    // Where the pass's duration ("同期時間") is read; the system clock when null. Must
    // outlive the thread.
    const Clock* clock = nullptr;
};

// A flag the window sets to ask for something at once: setting it wakes the worker.
// Read and written atomically.
class WakeFlag {
  public:
    explicit WakeFlag(TSyncThread& owner) : owner_(owner) {}
    WakeFlag(const WakeFlag&) = delete;
    WakeFlag& operator=(const WakeFlag&) = delete;
    WakeFlag& operator=(bool value);
    operator bool() const { return value_.load(); }
    bool exchange(bool value) { return value_.exchange(value); }

  private:
    TSyncThread& owner_;
    std::atomic<bool> value_{false};
};

// The tool's synchronisation worker. Every Interval (about once a minute) it runs one
// pass: it empties the cache when asked to, copies the new and changed server rows into
// the cache table by table (by REPLTIME), sets the cache's SEQ_LOGKEY to the server's
// value and turns the newly cached usage records into usage sessions (LOG_SUMMARY).
//
// The worker owns its connections: it attaches to the cache and the server with the
// settings the module's connections had when the worker was made, and never touches
// the module's own connections, so the window works on them (reports, a connection
// test, a reconnect) without waiting for a pass. New connection settings take a new
// worker.
//
// The worker never waits for the window: it posts copies of its status texts through
// PostNotice and goes on, so a window busy with a report neither holds a pass back nor
// keeps a stop from being served. Between passes it sleeps until the next pass falls
// due, a request (SyncRequest) or a stop wakes it. A stop (Terminate) is served at the
// next row boundary: every copy and summary loop checks for it there (the rows in hand
// are committed, or the summary segment rolled back, and the next pass goes on), and a
// statement running at that moment on the worker's connections is cancelled.
//
// A pass is skipped silently while either connection is closed. Failures are counted:
// errCount (failed passes in a row, reset by a completed pass) and errTotal (since the
// start); from the sixth failure in a row each failed pass shows its message.
//
// Texts posted:
//   - "キャッシュクリア中・・・", "最適化開始", "最適化(n/m)", "最適化終了 hh:nn:ss zzz msec",
//     "同期集計中・・・" (progress);
//   - "同期処理中・・・" at the start of a pass;
//   - "同期時間: <s.s> 秒" (seconds, one decimal) at the end of a pass, or the error text of the pass when
//     there was one;
//   - "同期スレッド終了" when the run ends, after ThreadTerminated is set.
//
// Typical use in the window (Qt):
//   SyncHandlers h;
//   h.PostNotice = [this](std::string s) { QMetaObject::invokeMethod(this, [this, s] {
//       labelNotice->setText(QString::fromStdString(s)); }, Qt::QueuedConnection); };
//   syncThread = std::make_unique<TSyncThread>(*DBModule, h);
//   syncThread->SyncRequest = true;   // a pass now
//   syncThread.reset();               // Terminate + WaitFor
class TSyncThread {
  public:
    // Takes the connection settings of the module's dbLocal (cache) and dbRemote
    // (server) when both are connected (otherwise no pass runs), builds the worker's
    // transactions and statements on connections of its own and, unless
    // CreateSuspended, starts the run at once at the lowest (idle) priority.
    explicit TSyncThread(db::TDBModule& module, SyncHandlers handlers = {}, bool CreateSuspended = false);
    // Terminate() and WaitFor(), then frees the statements and transactions.
    ~TSyncThread();
    TSyncThread(const TSyncThread&) = delete;
    TSyncThread& operator=(const TSyncThread&) = delete;

    // Starts a thread created suspended; does nothing when it runs or ran already.
    void Start();
    // Asks the run to end. A pass in progress stops at its next row boundary: in a table
    // copy the rows in hand are committed, in the summary the segment in hand is rolled
    // back. A statement running on the worker's connections is cancelled. Returns at once.
    void Terminate();
    [[nodiscard]] bool Terminated() const { return terminate_.load(); }
    // Waits for the run to end. Returns at once when the thread was never started.
    void WaitFor();

    // Flags of the window and the worker (atomically read and written).
    WakeFlag SyncRequest{*this};                // window: run a pass now
    std::atomic<bool> ClearRequest{false};      // window: empty the cache before the next pass
    std::atomic<bool> ThreadTerminated{false};  // set when the run has ended

    // Failed passes in a row (reset by a completed pass) and since the start. Written by
    // the worker only.
    std::atomic<int32_t> errCount{0};
    std::atomic<uint32_t> errTotal{0};

    // Passes completed or failed since the start (a pass skipped for want of a
    // connection does not count). Written by the worker only; lets a caller wait for a
    // pass.
    std::atomic<uint64_t> passCount{0};
    // Passes that fell due (by the interval or a request), whether they ran or were
    // skipped for want of a connection. Lets a caller wait until the worker has looked.
    std::atomic<uint64_t> dueCount{0};
    // Server rows copied into the cache since the start, and those copied after a stop
    // was asked for (at most the row in hand: the stop is served at the next row).
    std::atomic<uint64_t> rowsCopied{0};
    std::atomic<uint64_t> rowsCopiedAfterStop{0};

  private:
    friend class WakeFlag;
    void Execute();
    void RunPass();
    void post(std::string text);
    void SyncInfoMessage();
    void SyncStartMessage();
    void SyncEndMessage();
    void SyncOnTerminate();
    void wake();
    TDateTime now() const;
    bool stopRequested();

    bool connect();

    db::ConnectParams localParams_;
    db::ConnectParams remoteParams_;
    bool haveParams_ = false;
    std::mutex attachMutex_;  // the worker while it attaches or detaches; Terminate while it cancels
    db::Attachment local_;
    db::Attachment remote_;
    SyncHandlers handlers_;
    std::unique_ptr<TSyncPass> pass_;
    TDateTime syncTime;

    std::thread thread_;
    std::atomic<bool> terminate_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> runEnded_{false};

    // The worker's sleep: woken by a request or a stop.
    std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    bool woken_ = false;
};

}  // namespace kova::engine
