#include "collector/command_line_unit.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/password.h"
#include "core/text.h"

namespace kova::collector {

namespace {

constexpr size_t kBlock = 8192;

// One end of a pipe, closed with its owner.
class Fd {
  public:
    Fd() = default;
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int* put() { return &fd_; }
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
        *read.put() = fds[0];
        *write.put() = fds[1];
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

int exitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

class SpawnSettings {
  public:
    SpawnSettings(int in, int out, int err) {
        posix_spawn_file_actions_init(&actions_);
        posix_spawn_file_actions_adddup2(&actions_, in, 0);
        posix_spawn_file_actions_adddup2(&actions_, out, 1);
        posix_spawn_file_actions_adddup2(&actions_, err, 2);
        posix_spawnattr_init(&attr_);
        // Its own process group, so that a hung child is ended together with whatever
        // it started; signals the service blocks or ignores are the child's again.
        posix_spawnattr_setpgroup(&attr_, 0);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) {
            sigaddset(&defaults, s);
        }
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        posix_spawnattr_setflags(&attr_,
                                 POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

}  // namespace

std::vector<std::string> TCommandLineUnit::SplitCommandLine(const std::string& commandLine) {
    return splitWords(commandLine);
}

std::string TCommandLineUnit::GrabStdOutText(const std::string& commandLine) {
    return ExecuteAndCapture(commandLine, {}).value_or(std::string());
}

std::string TCommandLineUnit::GrabStdOutText(const std::string& commandLine,
                                             const std::vector<std::string>& stdInput) {
    std::string input;
    for (const auto& line : stdInput) {
        input += line;
        input += '\n';
    }
    return ExecuteAndCapture(commandLine, input).value_or(std::string());
}

std::optional<std::string> TCommandLineUnit::GrabStdOutStream(const std::string& commandLine) {
    return ExecuteAndCapture(commandLine, {});
}

std::optional<std::string> TCommandLineUnit::ExecuteAndCapture(const std::string& commandLine,
                                                               const std::string& input) {
    timedOut_ = false;
    exitCode_ = -1;
    const std::vector<std::string> args = SplitCommandLine(commandLine);
    if (args.empty()) {
        return std::nullopt;
    }
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    Pipe in, out, err;
    if (!in.make() || !out.make() || !err.make()) {
        return std::nullopt;
    }
    pid_t pid = -1;
    {
        SpawnSettings settings(in.read.get(), out.write.get(), err.write.get());
        std::vector<char*> env = childEnvironment();
        if (posix_spawnp(&pid, argv[0], settings.actions(), settings.attr(), argv.data(), env.data()) != 0) {
            return std::nullopt;
        }
    }
    // The child holds its ends now; the parent keeps only its own, so that the child
    // sees the end of its input and the parent the end of the output.
    in.read.close();
    out.write.close();
    err.write.close();
    setNonBlocking(in.write.get());
    setNonBlocking(out.read.get());
    setNonBlocking(err.read.get());

    // A pipe holds what is written to it until the child reads it, so the input can be
    // fed at once: the child need not be ready for it yet.
    size_t fed = 0;
    if (input.empty()) {
        in.write.close();
    }

    using SteadyClock = std::chrono::steady_clock;
    const auto deadline = SteadyClock::now() + Timeout;
    std::string output;
    int status = 0;
    bool exited = false;
    while (!exited) {
        // Rounded up: the child is never ended before its time.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0 || (Cancelled && Cancelled())) {
            timedOut_ = true;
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
        if (LoopProcessMessages) {
            if (ProcessMessages) {
                ProcessMessages();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
            readBlock(out.read, output);
        }
        if (err.read.open()) {
            readBlock(err.read, output);
        }
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            exited = true;
            drain(out.read, output);
            drain(err.read, output);
        } else if (done < 0 && errno != EINTR) {
            break;
        }
    }
    if (!exited) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        drain(out.read, output);
        drain(err.read, output);
    }
    exitCode_ = exitCodeOf(status);
    return output;
}

}  // namespace kova::collector
