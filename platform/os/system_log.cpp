#include "platform/os/system_log.h"

#include <cstdio>
#include <cstring>

#include "engine/foundation/analytics.h"

namespace platform {
namespace {

#if ENGINE_TESTING
SystemLogSink s_sink = nullptr;
void* s_sinkUserData = nullptr;
#endif

// The foundation sits below the platform: the platform plugs in from above.
[[maybe_unused]] const bool s_pluggedIntoAnalytics = (analytics::setSystemLogWriter(&systemLog), true);

}  // namespace

void systemLog(const char* message) {
    if (!message) return;
#if ENGINE_TESTING
    if (s_sink) {
        s_sink(s_sinkUserData, message);
        return;
    }
#endif
    // One write per line, so lines of concurrent writers do not interleave.
    size_t length = std::strlen(message);
    flockfile(stderr);
    std::fwrite(message, 1, length, stderr);
    std::fputc('\n', stderr);
    funlockfile(stderr);
}

#if ENGINE_TESTING
void setSystemLogSink(SystemLogSink sink, void* userData) {
    s_sink = sink;
    s_sinkUserData = userData;
}
#endif

}  // namespace platform
