#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace kova {

namespace {

constexpr size_t kBlock = 65536;
constexpr std::string_view kSecret = "KOVA_PASSPHRASE=";

// One end of a pipe, closed with its owner.
class Fd {
  public:
    Fd() = default;
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void set(int fd) { fd_ = fd; }
    bool open() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
    bool make() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        read.set(fds[0]);
        write.set(fds[1]);
        return true;
    }
};

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A write to a pipe whose reader has gone must give EPIPE, not end this process.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    const ssize_t n = ::write(fd, data, size);
    const int error = errno;
    if (n < 0 && error == EPIPE && !sigismember(&old, SIGPIPE)) {
        const timespec zero{0, 0};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return n;
}

// Reads one block into out. False at the end of the pipe or on an error other than
// "nothing there yet".
bool readBlock(Fd& fd, std::string& out) {
    char buffer[kBlock];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        fd.close();
        return false;
    }
}

// Everything that is in the pipe now, without waiting for more.
void drain(Fd& fd, std::string& out) {
    while (fd.open()) {
        const size_t before = out.size();
        if (!readBlock(fd, out) || out.size() == before) {
            return;
        }
    }
}

const sigset_t& defaultSignals() {
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) {
            sigaddset(&s, sig);
        }
        return s;
    }();
    return set;
}

class SpawnSettings {
  public:
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attr_);
        // Its own process group, so that a hung child is ended together with whatever
        // it started; signals this process blocks or ignores are the child's again.
        posix_spawnattr_setpgroup(&attr_, 0);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &defaultSignals());
        posix_spawnattr_setflags(&attr_,
                                 POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    void dup(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

bool isSecret(std::string_view entry) {
    return entry.substr(0, kSecret.size()) == kSecret;
}

// The child side of a forked copy; only calls that are safe after fork until the action.
[[noreturn]] void runChildAction(const ProcessRequest& request, const Pipe& in, const Pipe& out,
                                 const Pipe& err) {
    ::setpgid(0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (in.read.open()) {
        ::dup2(in.read.get(), 0);
    }
    if (out.write.open()) {
        ::dup2(out.write.get(), 1);
    }
    if (err.write.open()) {
        ::dup2(err.write.get(), 2);
    }
    ::_exit(request.childAction());
}

}  // namespace

ProcessResult runProcess(const ProcessRequest& request) {
    ProcessResult result;
    if (!request.childAction && request.argv.empty()) {
        result.startError = "no program given";
        return result;
    }
    Pipe in, out, err;
    if ((request.in == ProcessRequest::Stream::Pipe && !in.make()) ||
        (request.out == ProcessRequest::Stream::Pipe && !out.make()) ||
        (request.err == ProcessRequest::Stream::Pipe && !err.make())) {
        result.startError = std::strerror(errno);
        return result;
    }

    pid_t pid = -1;
    if (request.childAction) {
        pid = ::fork();
        if (pid == 0) {
            runChildAction(request, in, out, err);
        }
        if (pid < 0) {
            result.startError = std::strerror(errno);
            return result;
        }
    } else {
        std::vector<char*> argv;
        for (const auto& a : request.argv) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> env;
        if (request.environment) {
            for (const auto& e : *request.environment) {
                env.push_back(const_cast<char*>(e.c_str()));
            }
        } else {
            for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
                env.push_back(*e);
            }
        }
        if (!request.keepPassphrase) {
            std::erase_if(env, [](const char* e) { return isSecret(e); });
        }
        env.push_back(nullptr);

        SpawnSettings settings;
        if (in.read.open()) {
            settings.dup(in.read.get(), 0);
        }
        if (out.write.open()) {
            settings.dup(out.write.get(), 1);
        }
        if (err.write.open()) {
            settings.dup(err.write.get(), 2);
        }
        if (const int rc =
                posix_spawnp(&pid, argv[0], settings.actions(), settings.attr(), argv.data(), env.data());
            rc != 0) {
            result.startError = std::strerror(rc);
            return result;
        }
    }
    result.started = true;

    // The child holds its ends now; this process keeps only its own, so that the child
    // sees the end of its input and this process the end of the output.
    in.read.close();
    out.write.close();
    err.write.close();
    for (const Fd* fd : {&in.write, &out.read, &err.read}) {
        if (fd->open()) {
            setNonBlocking(fd->get());
        }
    }
    // A pipe holds what is written to it until the child reads it, so the input can be
    // fed at once: the child need not be ready for it yet.
    const std::string& input = request.input;
    size_t fed = 0;
    if (input.empty()) {
        in.write.close();
    }
    std::string& errText = request.mergeErrorIntoOutput ? result.out : result.err;

    using SteadyClock = std::chrono::steady_clock;
    const auto deadline =
        request.timeout ? SteadyClock::now() + *request.timeout : SteadyClock::time_point::max();
    int status = 0;
    bool exited = false;
    while (!exited) {
        // Rounded up: the child is never ended before its time.
        long long left = 100;
        if (request.timeout) {
            left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
            if (left <= 0) {
                result.timedOut = true;
                break;
            }
        }
        if (request.cancelled && request.cancelled()) {
            result.cancelled = true;
            break;
        }
        pollfd fds[3];
        nfds_t count = 0;
        for (Fd* fd : {&out.read, &err.read}) {
            if (fd->open()) {
                fds[count++] = {fd->get(), POLLIN, 0};
            }
        }
        if (in.write.open()) {
            fds[count++] = {in.write.get(), POLLOUT, 0};
        }
        // The wait is short so that the end of the child is seen even when something
        // it started keeps the pipes open.
        const int wait = static_cast<int>(std::min<long long>(left, count == 0 ? 10 : 100));
        if (::poll(fds, count, wait) < 0 && errno != EINTR) {
            break;
        }
        if (request.onWait) {
            request.onWait();
        }
        if (in.write.open()) {
            const size_t n = std::min(kBlock, input.size() - fed);
            const ssize_t w = writeWithoutSigpipe(in.write.get(), input.data() + fed, n);
            if (w > 0) {
                fed += static_cast<size_t>(w);
            } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                in.write.close();  // the child does not read its input
            }
            if (fed == input.size()) {
                in.write.close();
            }
        }
        if (out.read.open()) {
            readBlock(out.read, result.out);
        }
        if (err.read.open()) {
            readBlock(err.read, errText);
        }
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            exited = true;
        } else if (done < 0 && errno != EINTR) {
            break;
        }
    }
    if (!exited) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    drain(out.read, result.out);
    drain(err.read, errText);
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.exitCode = 128 + result.signal;
    }
    return result;
}

}  // namespace kova
