/*
 * Spawns a program with its three standard streams on pipes and drives it under deadlines taken
 * from the steady clock. The constructor starts the child and keeps the parent's pipe ends; write
 * feeds its input, readLine cuts lines from its output as they arrive, and wait closes the input,
 * drains both outputs and reaps the child. Output read by readLine goes both to out_, the full
 * record, and to pending_, the text not yet handed out as lines. A descriptor of -1 means closed,
 * and a negative status_ means not yet reaped.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kova::test {

namespace {

// Takes the descriptor by reference and marks it -1, so a second call does nothing instead of
// closing a number the process may have reused.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    int inPipe[2], outPipe[2], errPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
        ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copies made by dup2 stay open across exec, while the O_CLOEXEC originals close. Without
    // that the child would hold the write end of its own input and never see its end.
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);

    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e) {
        envStore.emplace_back(*e);
    }
    for (const auto& e : extraEnv) {
        envStore.push_back(e);
    }
    std::vector<char*> env;
    // Pointers are taken only once envStore is complete, because growing the vector may move the
    // strings.
    for (auto& e : envStore) {
        env.push_back(e.data());
    }
    env.push_back(nullptr);

    // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below. It
    // does not search PATH, so argv[0] must be a usable path.
    const int rc = ::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), env.data());
    // The parent also gives up the child's pipe ends here. If it kept the write ends of the
    // outputs, its reads would never reach end of file.
    posix_spawn_file_actions_destroy(&fa);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    in_ = inPipe[1];
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    // A constructor that throws gets no destructor call, so the descriptors are closed by hand.
    if (rc != 0) {
        closeFd(in_);
        closeFd(outFd_);
        closeFd(errFd_);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    ::signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
    // Only wait sets status_, so a child that was never waited for is killed and reaped here and
    // leaves no zombie.
    if (status_ < 0 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    closeFd(in_);
    closeFd(outFd_);
    closeFd(errFd_);
}

void ChildProcess::write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // A pipe may take only part of the text, so the loop goes on from done. With SIGPIPE
        // ignored, a child that closed its input shows up as an error return and throws.
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n <= 0) {
            throw std::runtime_error("write to child failed");
        }
        done += static_cast<size_t>(n);
    }
}

void ChildProcess::closeInput() {
    closeFd(in_);
}

std::string ChildProcess::readLine(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Buffered text is searched before the deadline is checked, so a complete line is returned
        // even after end of file. From "a\nb" this returns "a" and keeps "b".
        const auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || outFd_ < 0) {
            throw std::runtime_error("no line from child; output so far: " + out_ + pending_);
        }
        pollfd p{outFd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = ::read(outFd_, buf, sizeof buf);
        // End of file is not an error yet: the next round still looks for a line, then throws
        // because outFd_ is -1.
        if (n <= 0) {
            closeFd(outFd_);
            continue;
        }
        out_.append(buf, static_cast<size_t>(n));
        pending_.append(buf, static_cast<size_t>(n));
    }
}

int ChildProcess::wait(int timeoutMs) {
    closeInput();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Both outputs are polled together, so a child that fills one pipe is not left blocked while
    // the other is being read.
    while (outFd_ >= 0 || errFd_ >= 0) {
        pollfd fds[2];
        int n = 0;
        if (outFd_ >= 0) {
            fds[n++] = {outFd_, POLLIN, 0};
        }
        if (errFd_ >= 0) {
            fds[n++] = {errFd_, POLLIN, 0};
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid_, SIGKILL);
            break;
        }
        if (::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count())) <= 0) {
            continue;
        }
        for (int i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            char buf[4096];
            const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            // Slots do not map to fixed streams: once standard output is closed, fds[0] holds
            // standard error. The descriptor is therefore compared, and before closeFd resets it.
            const bool isOut = fds[i].fd == outFd_;
            if (r <= 0) {
                closeFd(isOut ? outFd_ : errFd_);
            } else {
                (isOut ? out_ : err_).append(buf, static_cast<size_t>(r));
            }
        }
    }
    int st = 0;
    ::waitpid(pid_, &st, 0);
    // Exit code 3 gives 3; the SIGKILL sent at the deadline gives 128 + 9 = 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}

RunResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                     const std::vector<std::string>& extraEnv) {
    ChildProcess p(argv, extraEnv);
    if (!input.empty()) {
        p.write(input);
    }
    // wait closes the input first, so the program sees end of file even when nothing was written.
    const int code = p.wait();
    return {code, p.out(), p.err()};
}

}  // namespace kova::test
