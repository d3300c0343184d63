/*
 * Supplies the current time either from the system or from an atomic millisecond count; second and
 * minute steps are converted to milliseconds and end in one fetch_add, so concurrent steps add up.
 */
#include "core/clock.h"

namespace kova {

Clock::~Clock() = default;

TDateTime SystemClock::now() const {
    return TDateTime::now();
}

TDateTime FixedClock::now() const {
    return TDateTime::fromMilliseconds(ms_.load());
}

void FixedClock::set(TDateTime value) {
    ms_.store(value.milliseconds());
}

void FixedClock::advanceMilliseconds(int64_t ms) {
    ms_.fetch_add(ms);
}

void FixedClock::advanceSeconds(int64_t seconds) {
    advanceMilliseconds(seconds * TDateTime::msPerSecond);
}

void FixedClock::advanceMinutes(int64_t minutes) {
    advanceMilliseconds(minutes * TDateTime::msPerMinute);
}

}  // namespace kova
