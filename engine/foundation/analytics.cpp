#include "engine/foundation/analytics.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/log.h"
#include "engine/foundation/test_hooks.h"

namespace analytics {
namespace {

// Text fallback: "Event: name, key=value, ...\n" on stdout. The line is collected
// in the handle and written whole by `end`, so an event dropped unsent leaves no
// partial line and two open events do not mix their parameters. A null text is
// left out (it must not put the stream into its bad state for good).
void* textBegin(const char* name) {
    auto* line = new std::string("Event: ");
    if (name) *line += name;
    return line;
}

void textSetParam(void* handle, const char* key, const char* value) {
    if (!handle) return;
    auto* line = static_cast<std::string*>(handle);
    *line += ", ";
    if (key) *line += key;
    *line += "=";
    if (value) *line += value;
}

void textEnd(void* handle) {
    if (!handle) return;
    auto* line = static_cast<std::string*>(handle);
    *line += "\n";
    std::cout << *line << std::flush;
    delete line;
}

void textCancel(void* handle) { delete static_cast<std::string*>(handle); }

constexpr Ops kTextOps{&textBegin, &textSetParam, &textEnd, &textCancel};

void writeToStderr(const char* line) { std::fprintf(stderr, "%s\n", line); }

// Constant-initialized: the platform may plug in from any static initializer.
constinit SystemLogWriter s_systemLog = &writeToStderr;

// Platform table: the event's name and its parameters in the order first added
// (a repeated key keeps its place and takes the new value).
struct PlatformEvent {
    std::string name;
    std::vector<std::pair<std::string, std::string>> params;
};

void* platformBegin(const char* name) {
    auto* event = new PlatformEvent;
    if (name) event->name = name;
    event->params.reserve(5);
    return event;
}

void platformSetParam(void* handle, const char* key, const char* value) {
    if (!handle || !key || !value) return;
    auto* event = static_cast<PlatformEvent*>(handle);
    for (auto& param : event->params) {
        if (param.first == key) {
            param.second = value;
            return;
        }
    }
    event->params.emplace_back(key, value);
}

void platformEnd(void* handle) {
    if (!handle) return;
    auto* event = static_cast<PlatformEvent*>(handle);
    std::string line = "Analytics: " + event->name + "(";
    for (size_t i = 0; i < event->params.size(); ++i) {
        if (i > 0) line += ", ";
        line += event->params[i].first + "=" + event->params[i].second;
    }
    line += ")";
    s_systemLog(line.c_str());
    delete event;
}

void platformCancel(void* handle) { delete static_cast<PlatformEvent*>(handle); }

constexpr Ops kPlatformOps{&platformBegin, &platformSetParam, &platformEnd, &platformCancel};

// Constant-initialized: events made during static initialization see the fallback.
Ops s_ops = kTextOps;

#if ENGINE_TESTING
struct ResetHook {
    ResetHook() {
        engine::testing::addResetHook("analytics::setOps", [] { s_ops = kTextOps; });
    }
} s_resetHook;
#endif

}  // namespace

void setOps(const Ops* ops) {
    if (!ops) {
        s_ops = kTextOps;
        return;
    }
    if (!ops->begin || !ops->setParam || !ops->end) {
        dbg::print("analytics::setOps: table without begin, setParam or end refused; using the text fallback\n");
        s_ops = kTextOps;
        return;
    }
    s_ops = *ops;
}

const Ops* getDefaultOps() { return &kPlatformOps; }

SystemLogWriter setSystemLogWriter(SystemLogWriter writer) {
    return std::exchange(s_systemLog, writer ? writer : &writeToStderr);
}

Event::Event(const char* name) : m_ops(s_ops) {
    m_handle = m_ops.begin(name);
    m_open = true;
}

Event::~Event() { release(); }

Event::Event(Event&& other) noexcept
    : m_ops(other.m_ops),
      m_handle(std::exchange(other.m_handle, nullptr)),
      m_open(std::exchange(other.m_open, false)) {}

Event& Event::operator=(Event&& other) noexcept {
    if (this != &other) {
        release();
        m_ops = other.m_ops;
        m_handle = std::exchange(other.m_handle, nullptr);
        m_open = std::exchange(other.m_open, false);
    }
    return *this;
}

// Once sent, the handle is null and the table still hears the call: tables treat
// a null handle as nothing to do.
void Event::add(const char* key, const char* value) { m_ops.setParam(m_handle, key, value); }

void Event::send() {
    m_open = false;
    m_ops.end(std::exchange(m_handle, nullptr));
}

// An unsent event is not reported; its handle goes back to the table.
void Event::release() {
    if (!m_open) return;
    m_open = false;
    void* handle = std::exchange(m_handle, nullptr);
    if (m_ops.cancel) m_ops.cancel(handle);
}

}  // namespace analytics
