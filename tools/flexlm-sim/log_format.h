#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/datetime.h"

// The wording of the licence manager's debug log, copied from logs that real
// servers wrote. Functions give the text after the "(process) " prefix unless they
// say otherwise.
namespace kova::flexsim {

// How a one-digit hour is written: " 9:05:01" or "09:05:01"; mixed switches from
// day to day, as a log does that was concatenated from two servers' files.
enum class HourFormat { blank, zero, mixed };
enum class Eol { crlf, lf };

std::string_view eolText(Eol eol);

// "hh:mm:ss" with the hour as the format says.
std::string timeOfDay(TDateTime t, HourFormat format);
// "m/d/yyyy" without leading zeros, the log's only way of writing a date.
std::string logDate(TDateTime t);

// A whole timed line: time, blank, "(proc)", blank, text.
std::string timedLine(TDateTime t, HourFormat format, std::string_view proc, std::string_view text);

// How a checkin came about, shown after the user in the IN line.
enum class InNote { none, inactive, shutdown };

std::string outText(std::string_view feature, std::string_view user, std::string_view host, int licences);
std::string inText(std::string_view feature, std::string_view user, std::string_view host, int licences,
                   InNote note);
std::string deniedText(std::string_view feature, std::string_view user, std::string_view host);
std::string unsupportedText(std::string_view feature, std::string_view user, std::string_view host);
std::string timestampText(TDateTime t);

// The "Please Note" box at the top of every start.
std::vector<std::string> bannerTexts();

// "Server started on HOST for:<TAB>F1…" and the continuation lines that list the
// other features, TAB-separated as the vendor daemon aligns them.
std::vector<std::string> featureListTexts(std::string_view host, const std::vector<std::string>& features);

}  // namespace kova::flexsim
