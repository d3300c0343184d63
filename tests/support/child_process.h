#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kova::test {

// A child process with pipes to its standard input, output and error, for tests that
// drive the real binaries.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extraEnv = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void write(const std::string& text);
    void closeInput();
    // One line of standard output without its line end; throws after timeoutMs.
    std::string readLine(int timeoutMs = 30000);
    // Waits for the end; collects the rest of both outputs. Returns the exit code
    // (128 + signal number when a signal ended it).
    int wait(int timeoutMs = 60000);
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int in_ = -1, outFd_ = -1, errFd_ = -1;
    std::string out_, err_, pending_;
    int status_ = -1;
};

struct RunResult {
    int exitCode;
    std::string out;
    std::string err;
};

// Runs a program to its end with the given standard input.
RunResult runProcess(const std::vector<std::string>& argv, const std::string& input = {},
                     const std::vector<std::string>& extraEnv = {});

}  // namespace kova::test
