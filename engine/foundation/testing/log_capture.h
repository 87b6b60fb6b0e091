#pragma once
// Collects the engine's log lines while alive (and keeps them off stderr).

#include <string>
#include <vector>

namespace engine::testing {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return m_lines; }
    // True when some line contains `text`.
    bool contains(const std::string& text) const;
    // Number of lines containing `text`.
    size_t count(const std::string& text) const;
    void clear() { m_lines.clear(); }
    // All lines joined by newlines, for failure messages.
    std::string joined() const;

private:
    static void onPrint(void* self, void* message);
    std::vector<std::string> m_lines;
    bool m_oldEcho;
};

}  // namespace engine::testing
