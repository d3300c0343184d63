// A plain HTTP client over a real socket and the Prometheus parser of the system's
// python3-prometheus-client, for the tests of the metrics endpoint.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kova::test {

struct HttpReply {
    int status = 0;  // 0: no answer (refused, or closed without a status line)
    std::string body;
};

// Connects to 127.0.0.1:port; -1 on failure.
inline int connectLocal(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends request as it is and reads until the server closes or timeoutMs passes.
inline HttpReply httpExchange(int port, const std::string& request, int timeoutMs = 5000) {
    HttpReply r;
    const int fd = connectLocal(port);
    if (fd < 0) {
        return r;
    }
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;  // the server may refuse before the whole request is in
        }
        sent += static_cast<size_t>(n);
    }
    std::string raw;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[65536];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            continue;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        raw.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (raw.starts_with("HTTP/1.")) {
        r.status = std::stoi(raw.substr(9, 3));
        const auto end = raw.find("\r\n\r\n");
        r.body = end == std::string::npos ? std::string() : raw.substr(end + 4);
    }
    return r;
}

inline HttpReply httpGet(int port, const std::string& path = "/metrics") {
    return httpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
}

// A port that was free a moment ago.
inline int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

#ifdef KOVA_PARSE_METRICS
// name TAB labels-as-sorted-JSON → value, as prometheus_client parsed the text; nullopt
// (with the parser's complaint in error) when it refused it.
using Samples = std::map<std::string, double>;
inline std::optional<Samples> parseExposition(const std::string& text, std::string& error) {
    const TempDir dir;
    const std::string file = dir.file("scrape.txt");
    std::ofstream(file, std::ios::binary) << text;
    auto r = runProcess({"/usr/bin/python3", KOVA_PARSE_METRICS, file}, {}, {});
    if (r.exitCode != 0) {
        error = r.err;
        return std::nullopt;
    }
    Samples out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.rfind('\t');
        out[line.substr(0, tab)] = std::stod(line.substr(tab + 1));
    }
    return out;
}
#endif

// A JSON string as json.dumps(ensure_ascii=False) writes it, for the few characters
// the tests use.
inline std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The key of a sample in Samples.
inline std::string sampleKey(const std::string& name, const std::map<std::string, std::string>& labels = {}) {
    std::string key = name + "\t{";
    bool first = true;
    for (const auto& [k, v] : labels) {
        key += (first ? "" : ",") + jsonText(k) + ":" + jsonText(v);
        first = false;
    }
    return key + "}";
}

// Samples of the in-use metrics from query rows "metric|feature|product|value", of the
// licence server of that name (its `server` label; none without a name).
inline std::map<std::string, double> useSamples(const std::vector<std::string>& rows,
                                                const std::string& server = {}) {
    std::map<std::string, double> out;
    for (const std::string& row : rows) {
        const auto a = row.find('|'), b = row.find('|', a + 1), c = row.rfind('|');
        std::map<std::string, std::string> labels{{"feature", row.substr(a + 1, b - a - 1)},
                                                  {"product", row.substr(b + 1, c - b - 1)}};
        if (!server.empty()) {
            labels["server"] = server;
        }
        out[sampleKey(row.substr(0, a), labels)] = std::stod(row.substr(c + 1));
    }
    return out;
}

}  // namespace kova::test
