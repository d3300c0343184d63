#pragma once

#include <sys/socket.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct MHD_Daemon;

namespace kova::service {

// Where to listen: "127.0.0.1:9731", "[::1]:9731", "localhost:9731" (IPv4 loopback) or
// ":9731" (every IPv4 address). Host names are not looked up. nullopt for anything else
// (no port, a port outside 0..65535, an address that does not parse). Port 0 lets the
// system choose one (Port() tells which).
std::optional<sockaddr_storage> ParseListen(std::string_view listen);

// The HTTP side of the metrics endpoint, on libmicrohttpd's own polling thread (epoll,
// so that no connection waits for another): GET /metrics answers with what render
// returns (text exposition format 0.0.4), every other method or path with 404. Up to
// kMaxConnections clients at a time, far more than a Prometheus server opens, so that
// idle or slow sockets leave room for the scrapes; a request whose line and headers
// need more than kRequestBytes is refused by the library (431); a client silent for
// kIdleSeconds is dropped. render runs on the HTTP thread and must be quick and
// thread-safe.
class MetricsHttpServer {
  public:
    static constexpr unsigned kMaxConnections = 512;
    static constexpr size_t kRequestBytes = 16 * 1024;
    static constexpr unsigned kIdleSeconds = 2;

    explicit MetricsHttpServer(std::function<std::string()> render);
    ~MetricsHttpServer();
    MetricsHttpServer(const MetricsHttpServer&) = delete;
    MetricsHttpServer& operator=(const MetricsHttpServer&) = delete;

    // Starts listening; on failure returns false and says why in error.
    bool Start(std::string_view listen, std::string& error);
    // Closes the listening socket and every connection and joins the HTTP thread.
    // A scrape being answered ends with the connection. Safe to call twice.
    void Stop();
    // The port actually bound (the one asked for, or the one the system chose for 0).
    int Port() const;

    const std::function<std::string()>& render() const { return render_; }

  private:
    std::function<std::string()> render_;
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace kova::service
