#pragma once
// The shell's clock: what the main loop, its timers, the engine clock and the
// launch statistics read. Two readings: a steady one that never goes back (timers,
// frame steps) and a wall one (calendar seconds: the random seed, launch times,
// date windows). Three kinds:
//   - the real clock: the monotonic and the calendar clock of the system (the wall
//     reading may start from a given calendar time instead);
//   - a fixed-step clock: both readings advance by exactly one step per main-loop
//     turn, so that runs with the same flags draw the same frames;
//   - a test clock: readings move only when a test moves them.
// The last two are virtual: the main loop never sleeps on them.

#include <cstdint>

namespace fw {

class ShellClock {
public:
    virtual ~ShellClock() = default;
    // Seconds from an arbitrary origin; never decreases.
    virtual double steady() const = 0;
    // Seconds since 1970-01-01 00:00 UTC.
    virtual double wall() const = 0;
    // True when readings move only as the shell moves them.
    virtual bool isVirtual() const = 0;
};

class RealShellClock final : public ShellClock {
public:
    // Calendar time from the system.
    RealShellClock();
    // Calendar time counted from `wallStart` at construction.
    explicit RealShellClock(double wallStart);

    double steady() const override;
    double wall() const override;
    bool isVirtual() const override { return false; }

private:
    double m_origin;
    bool m_fixedWall = false;
    double m_wallStart = 0;
};

// A clock whose readings move only through advance(); the wall reading is the
// starting calendar time plus the steady reading.
class VirtualShellClock : public ShellClock {
public:
    // Calendar seconds a virtual clock starts from unless told otherwise
    // (2001-09-09 01:46:40 UTC).
    static constexpr double kDefaultWallStart = 1000000000.0;

    explicit VirtualShellClock(double wallStart = kDefaultWallStart) : m_wallStart(wallStart) {}

    double steady() const override { return m_steady; }
    double wall() const override { return m_wallStart + m_steady; }
    bool isVirtual() const override { return true; }

    // Moves both readings on; negative or non-finite amounts are ignored.
    void advance(double seconds);

protected:
    double m_steady = 0;
    double m_wallStart;
};

// One step per main-loop turn. The reading after n turns is n times the step (not
// a running sum), so sixty steps of 0.0166666667 reach at least 1.0.
class FixedStepShellClock final : public VirtualShellClock {
public:
    FixedStepShellClock(double step, double wallStart = kDefaultWallStart)
        : VirtualShellClock(wallStart), m_step(step) {}

    void turn() {
        ++m_turns;
        m_steady = static_cast<double>(m_turns) * m_step;
    }
    double step() const { return m_step; }
    uint64_t turns() const { return m_turns; }

private:
    double m_step;
    uint64_t m_turns = 0;
};

// Moved by tests alone.
class TestShellClock final : public VirtualShellClock {
public:
    using VirtualShellClock::VirtualShellClock;
};

// Makes the engine clock (engine::now) read `clock`'s steady reading when the
// clock is virtual; a real clock, or null, leaves the engine its own monotonic
// clock. The clock must outlive its use; pass null before destroying it.
void driveEngineClock(const ShellClock* clock);

}  // namespace fw
