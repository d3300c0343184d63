#include "collector/metrics_text.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <mutex>

namespace kova::collector {

StatusMetricsSink::~StatusMetricsSink() = default;

std::string EscapeLabelValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string EscapeHelp(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

void AppendMetricFamily(std::string& out, std::string_view name, std::string_view help,
                        std::string_view type) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += EscapeHelp(help);
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void AppendMetricSample(std::string& out, std::string_view name, MetricLabels labels, double value) {
    out += name;
    if (labels.size() != 0) {
        out += '{';
        bool first = true;
        for (const auto& [key, v] : labels) {
            if (!first) {
                out += ',';
            }
            first = false;
            out += key;
            out += "=\"";
            out += EscapeLabelValue(v);
            out += '"';
        }
        out += '}';
    }
    out += ' ';
    out += FormatSampleValue(value);
    out += '\n';
}

double LocalToUnixSeconds(TDateTime t) {
    const auto p = t.parts();
    std::tm tm{};
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    tm.tm_isdst = -1;
    // mktime reads the time-zone rules into storage of the C library's own; one caller
    // at a time.
    static std::mutex zone;
    const std::lock_guard lock(zone);
    return static_cast<double>(std::mktime(&tm));
}

std::string FormatSampleValue(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    // Counts and whole seconds read as integers ("1700000000", not "1.7e+09").
    if (std::trunc(value) == value && std::fabs(value) <= 9007199254740992.0) {
        return std::to_string(static_cast<int64_t>(value));
    }
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("NaN");
}

}  // namespace kova::collector
