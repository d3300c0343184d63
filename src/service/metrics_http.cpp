/*
 * Serves one text page over HTTP through libmicrohttpd. Start turns the listen text into a socket
 * address and gives the library handle together with this object; the library's thread then calls
 * handle, which calls render and sends the text through reply. The destructor stops that thread
 * before render_ is destroyed. A null daemon_ means that nothing is listening, and Stop and Port
 * go by that.
 */
#include "service/metrics_http.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace kova::service {

namespace {

constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

// MUST_COPY makes the library take its own copy of body, since callers pass strings that are gone
// before the answer is sent. Returning MHD_NO makes the library close the connection.
MHD_Result reply(MHD_Connection* connection, unsigned status, const std::string& body, const char* type) {
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    const MHD_Result result = MHD_queue_response(connection, status, response);
    // Gives up only this function's reference; a queued response is kept by the library until it
    // is sent.
    MHD_destroy_response(response);
    return result;
}

MHD_Result handle(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char* /*version*/, const char* /*uploadData*/, size_t* /*uploadSize*/,
                  void** /*state*/) {
    const auto& server = *static_cast<const MetricsHttpServer*>(cls);
    // Answered at the first call, before any body is read: a request with a body ends
    // its connection after the answer.
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 || std::strcmp(url, "/metrics") != 0) {
        return reply(connection, MHD_HTTP_NOT_FOUND, "404 Not Found\n", "text/plain; charset=utf-8");
    }
    std::string text;
    // An exception must not unwind into the C library that called handle, so a failing render
    // becomes a 500 answer.
    try {
        text = server.render()();
    } catch (const std::exception&) {
        return reply(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "500 Internal Server Error\n",
                     "text/plain; charset=utf-8");
    }
    return reply(connection, MHD_HTTP_OK, text, kContentType);
}

std::optional<int> parsePort(std::string_view text) {
    int port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars stops at the first character it cannot use, so end must reach the end of the
    // text: 80x fails here. -1 parses but is stopped by the range test, and a number too large for
    // int sets ec.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

}  // namespace

std::optional<sockaddr_storage> ParseListen(std::string_view listen) {
    sockaddr_storage out{};
    std::string_view host;
    std::string_view portText;
    if (listen.starts_with("[")) {
        const auto close = listen.find("]:");
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        // For [::1]:9731 close is 4, so the host is the 3 characters from index 1 and the port
        // text starts at 6.
        host = listen.substr(1, close - 1);
        portText = listen.substr(close + 2);
        const auto port = parsePort(portText);
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&out);
        if (!port || inet_pton(AF_INET6, std::string(host).c_str(), &a6->sin6_addr) != 1) {
            return std::nullopt;
        }
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(static_cast<uint16_t>(*port));
        return out;
    }
    // An IPv6 address without brackets leaves a host such as ::1, which inet_pton refuses for
    // AF_INET.
    const auto colon = listen.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    host = listen.substr(0, colon);
    const auto port = parsePort(listen.substr(colon + 1));
    if (!port) {
        return std::nullopt;
    }
    auto* a4 = reinterpret_cast<sockaddr_in*>(&out);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(*port));
    if (host.empty()) {
        a4->sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (host == "localhost") {
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else if (inet_pton(AF_INET, std::string(host).c_str(), &a4->sin_addr) != 1) {
        return std::nullopt;
    }
    return out;
}

MetricsHttpServer::MetricsHttpServer(std::function<std::string()> render) : render_(std::move(render)) {}

MetricsHttpServer::~MetricsHttpServer() {
    Stop();
}

// Stops a running server first, so a failed restart leaves nothing listening.
bool MetricsHttpServer::Start(std::string_view listen, std::string& error) {
    Stop();
    auto addr = ParseListen(listen);
    if (!addr) {
        error = "待ち受けアドレスが正しくありません: " + std::string(listen);
        return false;
    }
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC;
    if (addr->ss_family == AF_INET6) {
        flags |= MHD_USE_IPv6;
    }
    // Cleared so that an old error is not reported when the library fails without setting errno.
    errno = 0;
    // The options are variadic, so each value must have exactly the type the library reads: size_t
    // for the memory limit, unsigned for the connection limit and the timeout. MHD_OPTION_END must
    // close the list. The port argument 0 is not used, as the socket address carries the port.
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &handle, this, MHD_OPTION_SOCK_ADDR,
                               reinterpret_cast<sockaddr*>(&*addr), MHD_OPTION_CONNECTION_LIMIT,
                               kMaxConnections, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kRequestBytes,
                               MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_END);
    if (daemon_ == nullptr) {
        error = "待ち受けを開始できません: " + std::string(listen) +
                (errno != 0 ? ": " + std::string(std::strerror(errno)) : "");
        return false;
    }
    return true;
}

void MetricsHttpServer::Stop() {
    if (daemon_ != nullptr) {
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
    }
}

int MetricsHttpServer::Port() const {
    if (daemon_ == nullptr) {
        return 0;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    return info != nullptr ? info->port : 0;
}

}  // namespace kova::service
