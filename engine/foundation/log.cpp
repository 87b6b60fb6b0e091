/*
 * Formats log messages, echoes them to stderr and hands them to the onPrint event's callbacks.
 * Both print calls go through emit, which exists only in logging builds; the event and the echo
 * switch exist in all builds.
 */
#include "engine/foundation/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "engine/foundation/events.h"

namespace dbg {
namespace {

bool s_echo = true;

#if ENGINE_LOGGING
void emit(const char* format, va_list args) {
    va_list copy;
    // The first vsnprintf only measures and uses up its va_list, so it gets a copy and args is
    // left for the second.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message;
    if (length < 0) {
        message = format;
    } else {
        message.resize(static_cast<size_t>(length));
        std::vsnprintf(message.data(), message.size() + 1, format, args);
    }
    if (s_echo) {
        std::fputs(message.c_str(), stderr);
        if (message.empty() || message.back() != '\n') std::fputc('\n', stderr);
    }
    // The text lives in a local string: callbacks that need it later must copy it.
    getOnPrintEvent().fire(const_cast<char*>(message.c_str()));
}
#endif

}  // namespace

#if ENGINE_LOGGING
const char* print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit(format, args);
    va_end(args);
    return format;
}

const char* printStorage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit(format, args);
    va_end(args);
    return format;
}
#endif

evt::Event& getOnPrintEvent() {
    static evt::Event event("onPrint",
                            "Signals that a message was printed out using dbg::print(). Passes the message as a "
                            "const char*");
    return event;
}

bool setEchoToStderr(bool echo) {
    bool old = s_echo;
    s_echo = echo;
    return old;
}

}  // namespace dbg
