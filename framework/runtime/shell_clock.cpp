/*
 * Reads the system clocks as seconds in a double and chooses what the engine clock reads; a real
 * clock's steady reading starts near 0 because it subtracts the monotonic reading taken at
 * construction.
 */
#include "framework/runtime/shell_clock.h"

#include <cmath>
#include <ctime>

#include "engine/foundation/clock.h"

namespace fw {
namespace {

double readClock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

RealShellClock::RealShellClock() : m_origin(readClock(CLOCK_MONOTONIC)) {}

RealShellClock::RealShellClock(double wallStart)
    : m_origin(readClock(CLOCK_MONOTONIC)), m_fixedWall(true), m_wallStart(wallStart) {}

double RealShellClock::steady() const { return readClock(CLOCK_MONOTONIC) - m_origin; }

// With a wallStart of 1000 this reads about 1005 five seconds after construction, even if the
// system's calendar is changed meanwhile.
double RealShellClock::wall() const { return m_fixedWall ? m_wallStart + steady() : readClock(CLOCK_REALTIME); }

void VirtualShellClock::advance(double seconds) {
    if (std::isfinite(seconds) && seconds > 0) m_steady += seconds;
}

void driveEngineClock(const ShellClock* clock) {
    if (clock && clock->isVirtual()) {
        // The clock goes along as the void pointer, as the lambda captures nothing.
        engine::setClockSource([](void* c) { return static_cast<const ShellClock*>(c)->steady(); },
                               const_cast<ShellClock*>(clock));
    } else {
        engine::setClockSource(nullptr);
    }
}

}  // namespace fw
