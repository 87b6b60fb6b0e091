#pragma once
// Named analytics events with string parameters. Where events go is decided by
// one process-wide table of functions: a text fallback on stdout at start; the
// application shell installs its own table once, before any event is made.

namespace analytics {

struct Ops {
    // Starts an event; the handle belongs to the table until `end` or `cancel`.
    void* (*begin)(const char* name) = nullptr;
    // Both take a null handle after the event was sent, and must then do nothing.
    void (*setParam)(void* handle, const char* key, const char* value) = nullptr;
    // Reports the event and releases the handle.
    void (*end)(void* handle) = nullptr;
    // Releases the handle of an event that is dropped unsent; may be null.
    void (*cancel)(void* handle) = nullptr;
};

// Installs a copy of the table; null installs the text fallback. A table
// without `begin`, `setParam` or `end` is refused (the text fallback stays
// or is installed) with a log line.
void setOps(const Ops* ops);

// The platform's own table: each event becomes one system-log line
// "Analytics: name(key=value, ...)". Not installed by default.
const Ops* getDefaultOps();

// Where the platform table writes its lines. The platform layer plugs its system
// log in from above; until then (or after null) lines go to stderr. Answers the
// writer it replaces.
using SystemLogWriter = void (*)(const char* line);
SystemLogWriter setSystemLogWriter(SystemLogWriter writer);

// One event. Made with the installed table, which receives its parameters and
// its end even if another table is installed meanwhile. Not copyable (one
// handle, one end); moving hands the event over.
class Event {
public:
    explicit Event(const char* name);
    ~Event();
    Event(Event&& other) noexcept;
    Event& operator=(Event&& other) noexcept;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Adds a parameter. Once sent, the table is called with a null handle.
    void add(const char* key, const char* value);
    // Reports the event and clears the handle; a second send calls `end` with null.
    void send();

private:
    void release();

    Ops m_ops;
    void* m_handle = nullptr;
    bool m_open = false;
};

}  // namespace analytics
