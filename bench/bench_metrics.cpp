// The metrics endpoint against a collection pass, on a debug log of LINES usage lines
// (default 200,000) collected into a fresh embedded database each round:
//   - scrapes per second while a pass runs (one client scraping back to back), and the
//     slowest scrape;
//   - the pass's time with no scrapes and with 20 scrapes a second, rounds interleaved,
//     and their ratio (target <= 1.05);
//   - the in-use refresh that follows a pass (ReadLiveUse), which a scrape never waits for;
//   - scrapes while 4 or 200 other sockets are open and silent, or slow.
//
//   kova_bench_metrics [LINES] [ROUNDS]
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/event_sink.h"
#include "db/tdbmodule.h"
#include "metrics_client.h"
#include "service/metrics_http.h"
#include "service/worker/kova_service.h"
#include "service/worker/service_metrics.h"
#include "support/fb_test_env.h"
#include "support/log_gen.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Takes the vector by value, so sorting leaves the caller's order alone. It needs at least one
// value; for an even count it gives the upper of the two middle ones, so four values yield the
// third smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// How the scraper thread behaves during a pass: not at all, one scrape every 50 ms, or the next
// one as soon as the last is answered.
enum class Load { None, Steady20, Flat };

// CPU time of the calling thread alone, so both readings of a difference must come from the same
// thread. The scraper's and the HTTP server's threads do not count.
double threadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The scraper thread writes scrapes and slowest, the calling thread the rest. No lock is needed
// because the scraper's values are read only after it has been joined.
struct Round {
    double pass = 0;
    double cpu = 0;  // the worker's own CPU time for the pass
    double refresh = 0;
    int scrapes = 0;
    double slowest = 0;
};

Round runRound(const std::string& log, Load load, int round) {
    kova::test::TempDir dir;
    const std::string db = dir.file("KOVADB" + std::to_string(round) + ".FDB");
    kova::test::createSchemaDatabase(kova::test::embeddedParams(db), true);
    kova::db::TDBModule dm;
    kova::MemoryEventSink events;
    kova::SystemClock clock;
    kova::collector::TkovaService svc(dm, events, clock);
    dm.setLocalServer("");
    dm.setRemoteServer("");
    dm.setLocalDBFile(db);
    dm.setRemoteDBFile(db);
    svc.LogFileName = log;
    svc.LogBuffSize = 100;
    kova::collector::ServiceMetrics metrics;
    // The handler keeps a reference to metrics, which is therefore declared first and destroyed
    // after the server.
    kova::service::MetricsHttpServer http([&metrics] { return metrics.Scrape(); });
    std::string error;
    // Port 0 lets the system pick a free port; http.Port() gives the real one for the scraper.
    if (!http.Start("127.0.0.1:0", error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(2);
    }
    svc.Metrics = &metrics;
    if (!svc.DbConnect()) {
        std::fprintf(stderr, "cannot connect %s\n", db.c_str());
        std::exit(2);
    }
    const int port = http.Port();

    std::atomic<bool> done{false};
    Round r;
    std::thread scraper([&] {
        if (load == Load::None) {
            return;
        }
        auto next = Clock::now();
        while (!done.load()) {
            const auto t0 = Clock::now();
            const auto reply = kova::test::httpGet(port);
            const double took = seconds(Clock::now() - t0);
            // A failed scrape ends the whole benchmark, so a quick error reply cannot pass for a
            // fast scrape.
            if (reply.status != 200) {
                std::fprintf(stderr, "scrape failed (%d)\n", reply.status);
                std::exit(3);
            }
            ++r.scrapes;
            r.slowest = std::max(r.slowest, took);
            if (load == Load::Steady20) {
                // The schedule advances from its own last step, not from the present time, so a
                // scrape's duration does not lower the rate: after 20 ms the thread sleeps 30 ms,
                // after 70 ms the deadline has passed and the next scrape starts at once.
                next += std::chrono::milliseconds(50);
                std::this_thread::sleep_until(next);
            }
        }
    });
    const auto t0 = Clock::now();
    const double c0 = threadCpu();
    const bool ok = svc.LogRead();
    r.cpu = threadCpu() - c0;
    r.pass = seconds(Clock::now() - t0);
    // Must come before the join, since the scraper loops until it sees the flag. The times are
    // already taken, so a scrape still in flight does not lengthen the pass.
    done = true;
    scraper.join();
    if (!ok) {
        std::fprintf(stderr, "the pass did not commit\n");
        std::exit(2);
    }
    // The scraper has ended by now, so no scrape weighs on this time.
    const auto t1 = Clock::now();
    metrics.state().use = kova::collector::ReadLiveUse(dm);
    metrics.Publish();
    r.refresh = seconds(Clock::now() - t1);
    http.Stop();
    // svc was declared before metrics and outlives it, so it must not keep the pointer.
    svc.Metrics = nullptr;
    svc.DbDisConnect();
    return r;
}

}  // namespace

// Scrapes while `held` other sockets are open and say nothing (or, slow, only the
// start of a request line): answered probes out of 15, median and slowest time.
struct HeldRound {
    int answered = 0;
    double median = 0;
    double slowest = 0;
};

// Uses a server of its own and no database, so the times show only how the endpoint copes with the
// held sockets.
HeldRound heldSockets(int held, bool slow) {
    kova::collector::ServiceMetrics metrics;
    kova::service::MetricsHttpServer http([&metrics] { return metrics.Scrape(); });
    std::string error;
    if (!http.Start("127.0.0.1:0", error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    metrics.Publish();
    std::vector<int> fds;
    for (int i = 0; i < held; ++i) {
        const int fd = kova::test::connectLocal(http.Port());
        // The request line stays unfinished, so the server has no complete request to answer.
        // MSG_NOSIGNAL turns a send to a closed connection into an error instead of a signal that
        // would end the process.
        if (fd >= 0 && slow) {
            ::send(fd, "GET /metr", 9, MSG_NOSIGNAL);
        }
        // A failed connect is kept as a negative value and skipped when closing, so fewer sockets
        // than asked for may be open.
        fds.push_back(fd);
    }
    HeldRound r;
    std::vector<double> times;
    for (int probe = 0; probe < 15; ++probe) {
        const auto began = Clock::now();
        if (kova::test::httpGet(http.Port()).status == 200) {
            ++r.answered;
        }
        // Unanswered probes are timed too, so there are always 15 values and the median is the
        // eighth smallest.
        times.push_back(seconds(Clock::now() - began));
    }
    for (const int fd : fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    http.Stop();
    r.median = median(times);
    r.slowest = *std::max_element(times.begin(), times.end());
    return r;
}

int main(int argc, char** argv) {
    const int64_t lines = argc > 1 ? std::atoll(argv[1]) : 200000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    kova::test::TempDir dir;
    const std::string log = dir.file("lmgrd.log");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // log before any round reads it.
    std::ofstream(log, std::ios::binary) << kova::test::generateLog(lines);

    for (const auto& [held, slow] : {std::pair{0, false}, {4, false}, {200, false}, {4, true}, {200, true}}) {
        const HeldRound h = heldSockets(held, slow);
        std::printf("%3d %s sockets held: %2d of 15 scrapes answered, median %.1f ms, slowest %.1f ms\n",
                    held, slow ? "slow  " : "silent", h.answered, h.median * 1000, h.slowest * 1000);
    }

    std::vector<double> quiet, steady, refresh, quietCpu, steadyCpu;
    // Each quiet pass is followed directly by a scraped one, so slow drift of the machine touches
    // both series. The numbers only keep database names apart: three rounds use 0 to 5, the flat
    // run 6.
    for (int i = 0; i < rounds; ++i) {
        const Round a = runRound(log, Load::None, 2 * i);
        const Round b = runRound(log, Load::Steady20, 2 * i + 1);
        quiet.push_back(a.pass);
        steady.push_back(b.pass);
        refresh.push_back(a.refresh);
        quietCpu.push_back(a.cpu);
        steadyCpu.push_back(b.cpu);
        std::printf(
            "round %d: pass %.3f s (cpu %.3f s) quiet, %.3f s (cpu %.3f s) with %d scrapes (%.1f/s), "
            "slowest scrape %.1f ms\n",
            i + 1, a.pass, a.cpu, b.pass, b.cpu, b.scrapes, b.scrapes / b.pass, b.slowest * 1000);
    }
    const Round flat = runRound(log, Load::Flat, 2 * rounds);
    std::printf("lines: %lld\n", static_cast<long long>(lines));
    std::printf("scrapes per second during a pass: %.0f (%d in %.3f s), slowest %.1f ms\n",
                flat.scrapes / flat.pass, flat.scrapes, flat.pass, flat.slowest * 1000);
    // The ratio divides two medians, not the rounds' own ratios: quiet 2.0, 2.1, 2.6 s and steady
    // 2.1, 2.2, 2.3 s give 2.2 / 2.1 = 1.048. It is only printed and does not change the exit
    // status.
    std::printf("pass, median of %d: %.3f s quiet, %.3f s with 20 scrapes/s, ratio %.3f (target <= 1.05)\n",
                rounds, median(quiet), median(steady), median(steady) / median(quiet));
    std::printf("pass's own CPU time, median: %.3f s quiet, %.3f s with 20 scrapes/s, ratio %.3f\n",
                median(quietCpu), median(steadyCpu), median(steadyCpu) / median(quietCpu));
    std::printf("pass under back-to-back scrapes: %.3f s, ratio %.3f\n", flat.pass,
                flat.pass / median(quiet));
    std::printf("in-use refresh after a pass: %.3f s (median)\n", median(refresh));
    return 0;
}
