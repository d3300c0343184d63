#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/datetime.h"
#include "db/attachment.h"

namespace kova::db {
class TDBModule;
}

namespace kova::engine {

class TSyncPass;

// What the worker hands over to the window. Both members are optional and must be set
// before the thread starts; they are not changed while it runs.
struct TSyncHandlers {
    // Shows a text in the window's status label (labelNotice). Runs where the hand-over
    // runs (see TSyncThread): on the window's thread when WakeMainThread is set,
    // otherwise on the worker thread itself.
    std::function<void(const std::string& text)> ShowNotice;

    // Called on the worker thread when a hand-over is waiting, and must return at once
    // (never block): the window answers by calling CheckSynchronize() on its own thread
    // soon after, for example through a queued call. When empty, hand-overs run
    // directly on the worker thread (command line, tests).
    std::function<void()> WakeMainThread;
};

// The tool's synchronisation worker. About once a minute it runs one pass: it empties
// the cache when asked to, copies the new and changed server rows into the cache table
// by table (by REPLTIME), sets the cache's SEQ_LOGKEY to the server's value and turns
// the newly cached usage records into usage sessions (LOG_SUMMARY).
//
// The worker owns its connections: it attaches to the cache and the server with the
// settings the module's connections had when the worker was made, and never touches
// the module's own connections, so the window works on them (reports, a connection
// test, a reconnect) without waiting for a pass. New connection settings take a new
// worker. A stop (Terminate) is served within a fraction of a second: every copy and
// summary loop checks for it at row boundaries (the rows in hand are committed, or the
// summary segment rolled back, and the next pass goes on), and a statement running at
// that moment on the worker's connections is cancelled.
//
// Timing: the worker ticks once a second; a pass starts at the 61st tick, or at the first
// tick after SyncRequest was set. A pass is skipped silently while either connection is
// closed. Failures are counted: errCount (failed passes in a row, reset by a completed
// pass) and errTotal (since the start); from the sixth failure in a row each failed pass
// shows its message.
//
// Hand-over to the window. The worker changes the window only through a synchronous
// hand-over, as a queue of one: it posts the work, calls WakeMainThread and waits until
// the window's thread has run the work in CheckSynchronize(), WaitFor() or
// HoldConnections(). Texts shown (all through ShowNotice):
//   - "キャッシュクリア中・・・", "最適化開始", "最適化(n/m)", "最適化終了 hh:nn:ss zzz msec",
//     "同期集計中・・・" (progress);
//   - "同期処理中・・・" at the start of a pass;
//   - "同期時間: <s.s> 秒" (seconds, one decimal) at the end of a pass, or the error text of the pass when
//     there was one;
//   - "同期スレッド終了" when the run ends; ThreadTerminated is set in the same hand-over.
//
// Typical use in the window (Qt):
//   TSyncHandlers h;
//   h.ShowNotice = [this](const std::string& s) { labelNotice->setText(QString::fromStdString(s)); };
//   h.WakeMainThread = [this] { QMetaObject::invokeMethod(this, [this] {
//       if (syncThread) syncThread->CheckSynchronize(); }, Qt::QueuedConnection); };
//   syncThread = std::make_unique<TSyncThread>(*DBModule, h);
//   ...
//   syncThread->SyncRequest = true;                   // pass at the next tick
//   { auto hold = syncThread->HoldConnections();      // keep the worker off the
//     DBModule->LocalDisConnect(); ... connect again }  // connections meanwhile
//   syncThread.reset();                               // Terminate + WaitFor
class TSyncThread {
  public:
    // Takes the connection settings of the module's dbLocal (cache) and dbRemote
    // (server) when both are connected (otherwise no pass runs), builds the worker's
    // transactions and statements on connections of its own and, unless
    // CreateSuspended, starts the run at once at the lowest (idle) priority.
    explicit TSyncThread(db::TDBModule& module, TSyncHandlers handlers = {}, bool CreateSuspended = false);
    // Terminate() and WaitFor(), then frees the statements and transactions.
    ~TSyncThread();
    TSyncThread(const TSyncThread&) = delete;
    TSyncThread& operator=(const TSyncThread&) = delete;

    // Starts a thread created suspended; does nothing when it runs or ran already.
    void Start();
    // Asks the run to end. A pass in progress stops at its next check point, a row
    // boundary: in a table copy the rows in hand are committed, in the summary the
    // segment in hand is rolled back. A statement running on the worker's connections
    // is cancelled.
    void Terminate();
    [[nodiscard]] bool Terminated() const { return terminate_.load(); }
    // Waits for the run to end, running the hand-overs the worker posts meanwhile. Call it
    // on the window's thread (or on any one thread that stands in for it). Returns at
    // once when the thread was never started.
    void WaitFor();

    // Runs the hand-over that the worker waits for, if any. Window thread only.
    void CheckSynchronize();

    // Keeps the worker off the module's connections while the caller holds the returned
    // lock: a pass in progress is asked to stop at its next check point (as for
    // Terminate, but the run goes on) and the call returns when it has ended; no pass
    // starts while the lock is held, and a pass that fell due meanwhile runs at the
    // first tick after the lock is released. Hand-overs are run while waiting. Window
    // thread only; the window closes and reopens connections while it holds the lock.
    [[nodiscard]] std::unique_lock<std::mutex> HoldConnections();

    // Flags of the window and the worker (plain flags, atomically read and written).
    std::atomic<bool> SyncRequest{false};       // window: run a pass at the next tick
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

  private:
    void Execute();
    void RunPass();
    void Synchronize(const std::function<void()>& work);
    void SyncInfoMessage();
    void SyncStartMessage();
    void SyncEndMessage();
    void SyncOnTerminate();
    void showNotice(const std::string& text);
    bool sleepTick();
    bool stopRequested() const { return terminate_.load() || holdRequest_.load() > 0; }

    bool connect();
    bool runEnded();

    db::ConnectParams localParams_;
    db::ConnectParams remoteParams_;
    bool haveParams_ = false;
    std::mutex attachMutex_;  // the worker while it attaches or detaches; Terminate while it cancels
    db::Attachment local_;
    db::Attachment remote_;
    TSyncHandlers handlers_;
    std::unique_ptr<TSyncPass> pass_;
    TDateTime syncTime;

    std::thread thread_;
    std::atomic<bool> terminate_{false};
    std::atomic<bool> started_{false};
    std::atomic<int> holdRequest_{0};
    std::mutex connections_;  // held by a pass, or by the window around a reconnect

    // The pending hand-over and the wake-up of the ticks.
    std::mutex syncMutex_;
    std::condition_variable syncCv_;    // the worker: hand-over done, or terminate
    std::condition_variable waiterCv_;  // the window: hand-over posted, or run ended
    const std::function<void()>* pending_ = nullptr;
    bool runEnded_ = false;
};

}  // namespace kova::engine
