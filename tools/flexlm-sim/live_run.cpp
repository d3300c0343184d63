#include "flexlm-sim/live_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/error.h"
#include "flexlm-sim/usage_model.h"

namespace kova::flexsim {

namespace {

volatile sig_atomic_t stopRequested = 0;

void onStopSignal(int) {
    stopRequested = 1;
}

[[noreturn]] void failIo(const std::filesystem::path& path, const char* what) {
    throw Error(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

// Each line goes out in one write() with its end, straight to the file: a reader
// sees whole lines, except for the very last one while it is being written.
class FileSink : public LineSink {
  public:
    FileSink(int fd, Eol eol, std::filesystem::path path) : fd_(fd), eol_(eol), path_(std::move(path)) {}

    void write(std::string_view line) override {
        std::string text(line);
        text += eolText(eol_);
        writeAll(text);
    }

    void writeAll(std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::write(fd_, text.data(), text.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                failIo(path_, "cannot write to");
            }
            text.remove_prefix(static_cast<size_t>(n));
        }
    }

  private:
    int fd_;
    Eol eol_;
    std::filesystem::path path_;
};

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Whether the file's last byte ends a line; true for an empty file.
bool endsWithLineEnd(const std::filesystem::path& path, off_t size) {
    if (size == 0) {
        return true;
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char last = 0;
    if (fd.get() < 0 || ::pread(fd.get(), &last, 1, size - 1) != 1) {
        failIo(path, "cannot read");
    }
    return last == '\n';
}

double monotonicSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Stop signals stay blocked except while waiting, so a signal can never cut a
// write and never slips in between the check and the wait.
class StopSignals {
  public:
    StopSignals() {
        stopRequested = 0;
        struct sigaction sa {};
        sa.sa_handler = onStopSignal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGTERM, &sa, &oldTerm_);
        ::sigaction(SIGINT, &sa, &oldInt_);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGTERM);
        sigaddset(&block, SIGINT);
        ::sigprocmask(SIG_BLOCK, &block, &waitMask_);
        sigdelset(&waitMask_, SIGTERM);
        sigdelset(&waitMask_, SIGINT);
    }
    ~StopSignals() {
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
        ::sigaction(SIGINT, &oldInt_, nullptr);
        sigset_t unblock;
        sigemptyset(&unblock);
        sigaddset(&unblock, SIGTERM);
        sigaddset(&unblock, SIGINT);
        ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Sleeps up to `seconds`; returns early when a stop signal arrives.
    void wait(double seconds) const {
        if (seconds <= 0 || stopRequested) {
            return;
        }
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(seconds);
        ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
        ::ppoll(nullptr, 0, &ts, &waitMask_);
    }

  private:
    struct sigaction oldTerm_ {};
    struct sigaction oldInt_ {};
    sigset_t waitMask_{};
};

class Live {
  public:
    Live(Server& server, const UsageModel& model, Rng& rng, const LiveOptions& options)
        : server_(server), model_(model), rng_(rng), options_(options) {}

    // One event at `now`: a checkout, a checkin, a refusal, a borrow or its
    // return, or a line without usage. A TIMESTAMP pair comes first whenever the
    // date changed or six hours passed since the last one.
    void tick(TDateTime now) {
        if (lastStamp_.isNone() || now.date() != server_.lastLine().date() ||
            TDateTime::secondsBetween(lastStamp_, now) >= 6 * 3600) {
            stamp(now);
        }
        std::vector<size_t> idle;
        for (size_t u = 0; u < model_.users().size(); ++u) {
            if (server_.holding(model_.users()[u]).empty()) {
                idle.push_back(u);
            }
        }
        std::vector<User> inUse;
        std::vector<User> borrowing;
        for (const User& u : server_.holders()) {
            (server_.holding(u).borrowed ? borrowing : inUse).push_back(u);
        }
        const double users = static_cast<double>(model_.users().size());
        const bool canBorrow = !model_.borrowSets().empty() && options_.borrowRate > 0;
        switch (rng_.weighted({static_cast<double>(idle.size()), static_cast<double>(inUse.size()),
                               canBorrow ? options_.borrowRate * static_cast<double>(idle.size()) : 0.0,
                               0.2 * static_cast<double>(borrowing.size()), 0.02 * users})) {
            case 0:
                request(now, rng_.pick(idle));
                break;
            case 1:
                server_.checkIn(now, rng_.pick(inUse), rng_.chance(0.1) ? InNote::inactive : InNote::none);
                break;
            case 2: {
                const auto& set = model_.borrowSets()[static_cast<size_t>(
                    rng_.between(0, static_cast<int64_t>(model_.borrowSets().size()) - 1))];
                const std::vector<std::string> features(set.begin(), set.end());
                if (server_.unavailable(features, 1).empty()) {
                    server_.checkOut(now, model_.users()[rng_.pick(idle)], features, 1, true);
                }
                break;
            }
            case 3:
                server_.checkIn(now, rng_.pick(borrowing), InNote::none);
                break;
            default:
                server_.noise(now, rng_.pick(model_.users()));
                break;
        }
    }

    void stamp(TDateTime now) {
        server_.timestamp(now, true);
        server_.timestamp(now, false);
        lastStamp_ = now;
    }

    void started(TDateTime now) { lastStamp_ = now; }

  private:
    void request(TDateTime now, size_t u) {
        const Session s = model_.nextSession(u, rng_);
        const std::string missing = server_.unavailable(s.features, s.licences);
        if (missing.empty()) {
            server_.checkOut(now, model_.users()[u], s.features, s.licences, false);
        } else if (s.licences == 1 && options_.denyRate > 0 && rng_.chance(options_.denyRate)) {
            server_.deny(now, model_.users()[u], missing);
        }
    }

    Server& server_;
    const UsageModel& model_;
    Rng& rng_;
    const LiveOptions& options_;
    TDateTime lastStamp_;
};

}  // namespace

void runLive(const LiveOptions& options) {
    const StopSignals signals;

    Fd fd(::open(options.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        failIo(options.log, "cannot open");
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        failIo(options.log, "cannot read");
    }
    const bool emptyLog = st.st_size == 0;
    FileSink sink(fd.get(), options.eol, options.log);
    if (!endsWithLineEnd(options.log, st.st_size)) {
        // A writer stopped in the middle of a line: finish it, so that our first
        // line is not glued to it.
        sink.writeAll(eolText(options.eol));
    }

    const std::optional<ServerState> loaded = loadState(options.state);
    ServerState state = loaded ? *loaded : newServerState(options.setup);
    Rng rng(options.seed);
    Server server(state, sink, rng, options.hourFormat);
    std::vector<FeatureSpec> served;
    for (const Feature& f : state.features) {
        served.push_back({f.name, f.issued, f.version});
    }
    const UsageModel model(served, options.users, rng);
    Live live(server, model, rng, options);

    const TDateTime now = TDateTime::now();
    if (emptyLog || !loaded || !state.up) {
        // Header lines a few seconds in the past, so that none lies ahead of the
        // events that follow at once.
        server.start(now.addSeconds(-8));
        live.started(now);
    } else {
        live.stamp(now);
    }
    saveState(options.state, state);

    const double period = 1.0 / options.speed;
    const double begin = monotonicSeconds();
    const double end = begin + static_cast<double>(options.duration);
    double next = begin + period;
    while (!stopRequested) {
        const double t = monotonicSeconds();
        if (options.duration > 0 && t >= end) {
            break;
        }
        if (t < next) {
            signals.wait(options.duration > 0 ? std::min(next, end) - t : next - t);
            continue;
        }
        live.tick(TDateTime::now());
        saveState(options.state, state);
        next += period;
        if (next < t - 1.0) {
            next = t;  // fell far behind (a suspended machine): do not rush to catch up
        }
    }
}

}  // namespace kova::flexsim
