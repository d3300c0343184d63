#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kova::collector {

// Runs a command line as a child process, feeds its standard input and returns what it
// wrote to standard output and standard error, in one text. The command line is split
// into arguments at blanks, double quotes grouping (a path with blanks is quoted), and
// started directly, never through a shell. The child gets a process group of its own;
// a child that is still running after Timeout is ended with its whole group.
class TCommandLineUnit {
  public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{60000};

    TCommandLineUnit() = default;

    // When true, ProcessMessages (if set) is called and the loop pauses 50 ms in each
    // pass while the child runs. The service leaves it false.
    bool LoopProcessMessages = false;
    std::function<void()> ProcessMessages;
    // How long a child may run before it is ended.
    std::chrono::milliseconds Timeout = kDefaultTimeout;
    // When set and it returns true while the child runs, the child is ended as at the
    // time-out (a stop request of the caller); asked at least every 100 ms.
    std::function<bool()> Cancelled;

    // The output as text; empty when the process cannot be started.
    std::string GrabStdOutText(const std::string& commandLine);
    // The same, with the lines of stdInput, each followed by a line break, as input.
    std::string GrabStdOutText(const std::string& commandLine, const std::vector<std::string>& stdInput);
    // The output bytes; nullopt when the process cannot be started.
    std::optional<std::string> GrabStdOutStream(const std::string& commandLine);

    // Whether the last run was ended because it ran longer than Timeout; its output is
    // what the child wrote until then.
    bool TimedOut() const { return timedOut_; }
    // The last child's exit code; 128 + the signal number when a signal ended it, -1
    // when no child ran.
    int ExitCode() const { return exitCode_; }

    // The arguments of a command line: words separated by blanks; a word that begins
    // with a double quote runs to the next one, and two double quotes inside it stand
    // for one.
    static std::vector<std::string> SplitCommandLine(const std::string& commandLine);

  private:
    std::optional<std::string> ExecuteAndCapture(const std::string& commandLine, const std::string& input);

    bool timedOut_ = false;
    int exitCode_ = -1;
};

}  // namespace kova::collector
