#pragma once
// The text exposition format of the metrics endpoint, for every part that adds
// families to it.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "core/datetime.h"

namespace kova::collector {

// A label value as the text exposition format wants it: backslash, double quote and
// line feed escaped; every other byte (UTF-8 included) as it is.
std::string EscapeLabelValue(std::string_view value);
// A # HELP text: backslash and line feed escaped.
std::string EscapeHelp(std::string_view text);
// A sample value: integers without a fraction, others with up to 17 significant
// digits; NaN and the infinities as the format spells them.
std::string FormatSampleValue(double value);
using MetricLabels = std::initializer_list<std::pair<std::string_view, std::string_view>>;
// Appends a metric family's HELP and TYPE lines, and one sample of it, in the text
// exposition format.
void AppendMetricFamily(std::string& out, std::string_view name, std::string_view help,
                        std::string_view type);
void AppendMetricSample(std::string& out, std::string_view name, MetricLabels labels, double value);
// A local wall-clock time (the licence server's dates are its local time) as Unix
// seconds. Safe from any thread: the worker and the status poller both call it.
double LocalToUnixSeconds(TDateTime t);

// Where a status poller hands its families: the metrics endpoint of the service.
class StatusMetricsSink {
  public:
    virtual ~StatusMetricsSink();
    // Any thread: the families of `source`, appended to every scrape; the families of
    // several sources are merged, each family once.
    virtual void SetStatusText(const void* source, std::string text) = 0;
};

}  // namespace kova::collector
