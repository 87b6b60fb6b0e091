/*
 * Gathers the lines the print event delivers while a LogCapture lives, with the echo to stderr
 * switched off for that time and then put back as it was.
 */
#include "engine/foundation/testing/log_capture.h"

#include "engine/foundation/events.h"
#include "engine/foundation/log.h"

namespace engine::testing {

LogCapture::LogCapture() : m_oldEcho(dbg::setEchoToStderr(false)) {
    dbg::getOnPrintEvent().connect(&LogCapture::onPrint, this);
}

LogCapture::~LogCapture() {
    // The event holds a plain pointer to this object, so a connection left behind would write into
    // freed memory.
    dbg::getOnPrintEvent().disconnect(&LogCapture::onPrint, this);
    dbg::setEchoToStderr(m_oldEcho);
}

void LogCapture::onPrint(void* self, void* message) {
    static_cast<LogCapture*>(self)->m_lines.emplace_back(static_cast<const char*>(message));
}

bool LogCapture::contains(const std::string& text) const { return count(text) > 0; }

size_t LogCapture::count(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : m_lines)
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

std::string LogCapture::joined() const {
    std::string out;
    for (const auto& line : m_lines) out += line + "\n";
    return out;
}

}  // namespace engine::testing
