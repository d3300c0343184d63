#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kova {

// What a child process is started with. The program is argv[0], looked up on PATH when
// it holds no slash, and gets the arguments as they are: no shell ever sees them.
struct ProcessRequest {
    // Where a standard stream of the child goes: a pipe to this process (fed or
    // captured), or this process's own stream.
    enum class Stream { Pipe, Inherit };

    std::vector<std::string> argv;
    // The child's environment, "NAME=value" each; nullopt gives it this process's. Either
    // way KOVA_PASSPHRASE is taken out unless keepPassphrase is set.
    std::optional<std::vector<std::string>> environment;
    // Only for KOVA's own programs, which read the settings this process read.
    bool keepPassphrase = false;

    Stream in = Stream::Pipe;
    Stream out = Stream::Pipe;
    Stream err = Stream::Pipe;
    // Fed to a piped standard input, which is closed after it (at once when empty).
    std::string input;
    // Standard error goes into ProcessResult::out, in the order the pipes were read.
    bool mergeErrorIntoOutput = false;

    // How long the child may run; nullopt for no limit. A child still running then is
    // ended with its whole process group.
    std::optional<std::chrono::milliseconds> timeout;
    // Asked at least every 100 ms while the child runs; true ends the child and its
    // group as the time-out does.
    std::function<bool()> cancelled;
    // Called after each wait (at most 100 ms apart) while the child runs.
    std::function<void()> onWait;

    // When set, the child is a copy of this process that runs this instead of a program
    // (argv is then unused) and exits with its result. It runs in the child between fork
    // and exit: it may only touch what the child owns.
    std::function<int()> childAction;
};

// How a child ended. Every child has a process group of its own, and the signals this
// process blocks or ignores are the child's defaults again.
struct ProcessResult {
    // False when no child could be started (startError says why); nothing else is set.
    bool started = false;
    std::string startError;
    // The exit code, 128 + the signal number when a signal ended the child.
    int exitCode = -1;
    // The signal that ended the child, 0 when it exited.
    int signal = 0;
    bool timedOut = false;
    bool cancelled = false;
    // What the child wrote to piped streams until it ended (or was ended).
    std::string out;
    std::string err;
};

// Starts the child, feeds its input and reads its output together, so that neither side
// waits on a full pipe however much is written, and waits for its end. The end of the
// child is seen even while something it started keeps the pipes open.
ProcessResult runProcess(const ProcessRequest& request);

}  // namespace kova
