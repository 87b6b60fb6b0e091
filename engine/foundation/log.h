#pragma once
// The engine's log call. Many behaviours are defined by the text they log, so in
// logging builds (debug and tests) every message is fired through the named event
// "onPrint", where tests capture it, and echoed to stderr. In release builds the
// calls are empty inlines the optimizer removes.

namespace evt {
class Event;
}

namespace dbg {

#if ENGINE_LOGGING
const char* print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The log call of the storage backends; same route as print.
const char* printStorage(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
inline const char* print(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline const char* print(const char* format, ...) { return format; }
inline const char* printStorage(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline const char* printStorage(const char* format, ...) { return format; }
#endif

// "onPrint": fired with the message text (const char*) by every log call.
evt::Event& getOnPrintEvent();

// Whether log calls also write to stderr (on by default); returns the old value.
bool setEchoToStderr(bool echo);

}  // namespace dbg
