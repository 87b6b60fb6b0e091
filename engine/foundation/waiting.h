#pragma once
// What the process waits for now, when that is something other than its own work:
// a lock another process holds, network work, a script that has not returned, a
// save's write and sync. The code that waits holds a Waiting around the wait; any
// thread may ask what is waited for (the lines an interrupt prints say it). Each
// thread's innermost wait is kept apart: the main thread's is the one named, else
// the latest of the other threads'; one nested in another on the same thread gives
// the outer one back when it goes. Neither side takes a lock: the thread that takes
// interrupts asks, and must never wait. Header-only: the smallest programs that
// wait (the picture's writer) link nothing else of the engine.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace engine {

class Waiting {
public:
    using Clock = std::chrono::steady_clock;

    // `what` lives for the whole process (a literal, or kept()), e.g. "a store's
    // lock that another process holds".
    explicit Waiting(const char* what) : m_what(what), m_since(Clock::now()), m_outer(t_innermost) {
        t_innermost = this;
        publish(m_what, m_since);
    }
    ~Waiting() {
        t_innermost = m_outer;
        if (m_outer)
            publish(m_outer->m_what, m_outer->m_since);
        else
            release();
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

    // Any thread: what is waited for now (null: nothing), and since when.
    static const char* now(Clock::time_point& since) {
        const char* latest = nullptr;
        Clock::rep latestSince = 0;
        for (const Slot& slot : s_slots) {
            const char* what = slot.what.load();
            if (!what) continue;
            const Clock::rep at = slot.since.load();
            // Its thread went on to another wait meanwhile, or to none.
            if (slot.what.load() != what) continue;
            // The main thread's wait is what holds the run.
            if (slot.main.load()) {
                since = Clock::time_point(Clock::duration(at));
                return what;
            }
            if (!latest || at > latestSince) {
                latest = what;
                latestSince = at;
            }
        }
        since = Clock::time_point(Clock::duration(latestSince));
        return latest;
    }

    // A name made as a wait begins (a file's path in it), kept for the rest of the
    // process so that a thread that reads it late never reads freed memory: one
    // copy for each different name, `otherwise` once kMaxKeptNames are kept.
    static constexpr size_t kMaxKeptNames = 1024;
    static const char* kept(std::string_view name, const char* otherwise) {
        const size_t start = std::hash<std::string_view>{}(name) % kMaxKeptNames;
        std::unique_ptr<std::string> made;
        for (size_t probe = 0; probe < kMaxKeptNames; ++probe) {
            std::atomic<const std::string*>& entry = s_kept[(start + probe) % kMaxKeptNames];
            const std::string* found = entry.load();
            if (!found) {
                if (!made) made = std::make_unique<std::string>(name);
                if (entry.compare_exchange_strong(found, made.get())) return made.release()->c_str();
                // Another thread's name took the entry: `found` is that name now.
            }
            if (*found == name) return found->c_str();
        }
        return otherwise;
    }

private:
    // A thread's innermost wait, as the other threads read it, written by that
    // thread only; held from the thread's outermost wait to that wait's end.
    struct Slot {
        std::atomic<bool> taken{false};
        std::atomic<bool> main{false};
        std::atomic<const char*> what{nullptr};
        std::atomic<Clock::rep> since{0};
    };
    // More threads than this waiting at once: the others' waits go unnamed.
    static constexpr size_t kSlots = 64;

    static void publish(const char* what, Clock::time_point since) {
        if (!t_slot) {
            if (t_main < 0) t_main = ::gettid() == ::getpid() ? 1 : 0;
            for (Slot& slot : s_slots) {
                bool taken = false;
                if (slot.taken.compare_exchange_strong(taken, true)) {
                    slot.main.store(t_main == 1);
                    t_slot = &slot;
                    break;
                }
            }
            if (!t_slot) return;
        }
        // Cleared first: a reader that finds the same name before and after its time read the two together.
        t_slot->what.store(nullptr);
        t_slot->since.store(since.time_since_epoch().count());
        t_slot->what.store(what);
    }
    static void release() {
        if (!t_slot) return;
        t_slot->what.store(nullptr);
        t_slot->taken.store(false);
        t_slot = nullptr;
    }

    const char* m_what;
    Clock::time_point m_since;
    const Waiting* m_outer;
    // Trivially destructible, so that a wait in a static destructor finds them whole.
    static inline thread_local const Waiting* t_innermost = nullptr;
    static inline thread_local Slot* t_slot = nullptr;
    // 1 on the process's main thread, 0 on the others, -1 until asked.
    static inline thread_local int t_main = -1;
    static Slot s_slots[kSlots];
    static inline std::atomic<const std::string*> s_kept[kMaxKeptNames];
};

// Out of the class: a slot's initializers are whole only there.
inline Waiting::Slot Waiting::s_slots[Waiting::kSlots];

}  // namespace engine
