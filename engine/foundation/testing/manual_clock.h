#pragma once
// A clock a test sets by hand: while alive, engine::now() answers its time.

#include "engine/foundation/clock.h"

namespace engine::testing {

class ManualClock {
public:
    explicit ManualClock(double seconds = 0) : m_seconds(seconds) { setClockSource(&read, this); }
    ~ManualClock() { setClockSource(nullptr); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void set(double seconds) { m_seconds = seconds; }
    void advance(double seconds) { m_seconds += seconds; }
    double seconds() const { return m_seconds; }

private:
    static double read(void* self) { return static_cast<ManualClock*>(self)->m_seconds; }
    double m_seconds;
};

}  // namespace engine::testing
