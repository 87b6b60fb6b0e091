#pragma once
// Stand-in for the device's system log (the console that collects every
// application's log lines). Linux has no per-application console the engine may
// rely on, so each line goes to stderr. Test builds can divert the lines to a
// sink to check what was logged. Linking this library makes it the system log of
// the analytics platform table.

namespace platform {

// Writes `message` as one line; a null message writes nothing.
void systemLog(const char* message);

#if ENGINE_TESTING
using SystemLogSink = void (*)(void* userData, const char* message);
// Sends every later line to `sink` instead of stderr; a null sink restores stderr.
void setSystemLogSink(SystemLogSink sink, void* userData);
#endif

}  // namespace platform
