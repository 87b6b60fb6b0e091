#pragma once
// Stand-in for the analytics service's client: there is no service to send to on
// this platform, and a desktop game must not send anything unasked, so the
// provider keeps the events on the machine. Each call appends one JSON object as
// one line to "events.jsonl" in its directory (by default Library/Analytics under
// the home directory), mode 0600. Every line has "time" (calendar seconds) and
// "session"; then, by call:
//   logEvent      "event": the name, "parameters": {name: value, ...} (with parameters)
//   logError      "error": the name, "message", and "exception": {"what"} or
//                 "cause": {"domain", "code", "message"}
//   startSession  "session_start": true
// Sessions are numbered from 1 across runs (the count is kept in "sessions" beside
// the events); calls before startSession carry session 0. Past 1 MiB the file is
// renamed "events.1.jsonl" (replacing the older one) and a new one begun.
// Parameters come from scripts: each name and value is cut at 1 KiB (on a UTF-8
// character boundary) and an event keeps its first 64 parameters by name. The
// service key is kept for the session only; it is never written to the file or
// the log. Any thread; calls are serialised.

#include <cstddef>
#include <mutex>
#include <string>

#include "framework/analytics_manager.h"

namespace fw {

class ShellClock;

class LocalAnalyticsProvider final : public AnalyticsProvider {
public:
    static constexpr size_t kRotationSize = 1 << 20;
    static constexpr size_t kMaxTextBytes = 1024;
    static constexpr size_t kMaxParameters = 64;

    // `directory` empty: platform::homeDirectory() + "/Library/Analytics". The
    // clock must outlive the provider.
    LocalAnalyticsProvider(std::string apiKey, const ShellClock& clock, std::string directory = {});
    ~LocalAnalyticsProvider() override;
    LocalAnalyticsProvider(const LocalAnalyticsProvider&) = delete;
    LocalAnalyticsProvider& operator=(const LocalAnalyticsProvider&) = delete;

    void startSession() override;
    void logEvent(const std::string& name) override;
    void logEvent(const std::string& name, const AnalyticsParameters& parameters) override;
    void logError(const std::string& name, const std::string& message, const std::exception& exception) override;
    void logError(const std::string& name, const std::string& message, const Error& error) override;

    const std::string& directory() const { return m_directory; }
    std::string eventsPath() const { return m_directory + "/events.jsonl"; }
    std::string rotatedPath() const { return m_directory + "/events.1.jsonl"; }
    int session() const;

private:
    struct Line;
    void append(const Line& line);
    // False with `why` naming the file and what is wrong.
    bool openEvents(std::string& why);
    int nextSessionNumber();

    const std::string m_apiKey;
    const ShellClock& m_clock;
    const std::string m_directory;
    mutable std::mutex m_mutex;
    int m_session = 0;
    int m_fd = -1;
    size_t m_size = 0;
    bool m_failureLogged = false;
};

}  // namespace fw
