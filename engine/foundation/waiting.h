#pragma once
// What the process waits for now, when that is something other than its own work:
// a lock another process holds, network work, a script that has not returned. The
// code that waits holds a Waiting around the wait; any thread may ask what is
// waited for (the line an interrupt prints says it). The latest wait of any thread
// is the one named; one nested in another on the same thread gives the outer one
// back when it goes.

#include <atomic>
#include <chrono>

namespace engine {

class Waiting {
public:
    using Clock = std::chrono::steady_clock;

    // `what` lives for the whole process (a literal), e.g. "a store's lock that another process holds".
    explicit Waiting(const char* what) : m_what(what), m_since(Clock::now()), m_outer(t_innermost) {
        t_innermost = this;
        name(this);
    }
    ~Waiting() {
        t_innermost = m_outer;
        // Another thread's wait named since stays named.
        if (s_named.load() == this) name(m_outer);
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

    // Any thread: what is waited for now (null: nothing), and since when.
    static const char* now(Clock::time_point& since) {
        const char* what = s_what.load();
        since = Clock::time_point(Clock::duration(s_since.load()));
        return what;
    }

private:
    static void name(const Waiting* waiting) {
        s_named.store(waiting);
        s_what.store(nullptr);
        if (!waiting) return;
        s_since.store(waiting->m_since.time_since_epoch().count());
        s_what.store(waiting->m_what);
    }

    const char* m_what;
    Clock::time_point m_since;
    const Waiting* m_outer;
    static inline thread_local const Waiting* t_innermost = nullptr;
    // Compared, never read through: another thread's may be gone.
    static inline std::atomic<const Waiting*> s_named{nullptr};
    static inline std::atomic<const char*> s_what{nullptr};
    static inline std::atomic<Clock::rep> s_since{0};
};

}  // namespace engine
