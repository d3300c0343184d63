#pragma once
// A unix datagram socket standing in for systemd's notify socket: NOTIFY_SOCKET names
// it, and every datagram sent to it is one notification ("READY=1\nSTATUS=...").

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace kova::test {

class NotifySocket {
  public:
    NotifySocket() : path_(dir_.file("notify")) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (fd_ < 0 || path_.size() >= sizeof addr.sun_path) {
            throw std::runtime_error("cannot make a notify socket");
        }
        path_.copy(addr.sun_path, path_.size());
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            throw std::runtime_error("cannot bind the notify socket " + path_);
        }
    }
    ~NotifySocket() { ::close(fd_); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::string& path() const { return path_; }

    // The next notification, or nothing after timeoutMs.
    std::optional<std::string> receive(int timeoutMs = 10000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) {
            return std::nullopt;
        }
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buf, static_cast<size_t>(n)));
    }

    // Waits for a notification that starts with `prefix`, skipping others; nothing
    // after timeoutMs.
    std::optional<std::string> waitFor(const std::string& prefix, int timeoutMs = 10000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                return std::nullopt;
            }
            auto m = receive(static_cast<int>(left));
            if (!m) {
                return std::nullopt;
            }
            if (m->starts_with(prefix)) {
                return m;
            }
        }
    }

  private:
    TempDir dir_;
    std::string path_;
    int fd_ = -1;
};

}  // namespace kova::test
