#pragma once

#include <atomic>
#include <cstdint>

#include "core/datetime.h"

namespace kova {

// Where code that depends on the current time gets it, so that tests can fix it.
class Clock {
  public:
    virtual ~Clock();
    virtual TDateTime now() const = 0;
};

// The system's local wall-clock time.
class SystemClock : public Clock {
  public:
    TDateTime now() const override;
};

// A clock that stands still until it is set or advanced. Safe to read from one
// thread while another sets it.
class FixedClock : public Clock {
  public:
    explicit FixedClock(TDateTime start = TDateTime()) : ms_(start.milliseconds()) {}

    TDateTime now() const override;
    void set(TDateTime value);
    void advanceMilliseconds(int64_t ms);
    void advanceSeconds(int64_t seconds);
    void advanceMinutes(int64_t minutes);

  private:
    std::atomic<int64_t> ms_;
};

}  // namespace kova
