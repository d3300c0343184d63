#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace kova::test {

// Reads what is written into a named pipe, on a thread of its own, without ever
// blocking a writer's open (the pipe is open for reading before anyone writes) and
// without hanging when nobody writes: finish() ends the reading once the writer is
// done (or never came) and gives what was read.
class FifoReader {
  public:
    explicit FifoReader(const std::filesystem::path& fifo)
        : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), thread_([this] { run(); }) {}
    ~FifoReader() { finish(); }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    bool opened() const { return fd_ >= 0; }
    std::string finish() {
        done_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        return text_;
    }

  private:
    void run() {
        char buf[4096];
        while (fd_ >= 0) {
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 50);
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                text_.append(buf, static_cast<size_t>(n));
                continue;
            }
            // No data now: no writer yet, or the writer closed. Once the writer's side
            // is over, what is left in the pipe was read above.
            if (done_) {
                break;
            }
            if (n == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

    int fd_;
    std::string text_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace kova::test
