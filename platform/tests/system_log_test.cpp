#include "platform/os/system_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/analytics.h"

namespace {

// The foundation's analytics knows nothing of the platform; linking the platform's
// system log is what routes the platform table's lines to it.
TEST(AnalyticsLayering, PlatformTableWritesThroughThePlatformSystemLog) {
    std::vector<std::string> lines;
    platform::setSystemLogSink(
        [](void* self, const char* line) { static_cast<std::vector<std::string>*>(self)->emplace_back(line); }, &lines);
    analytics::setOps(analytics::getDefaultOps());
    analytics::Event event("level_end");
    event.add("score", "10");
    event.send();
    analytics::setOps(nullptr);
    platform::setSystemLogSink(nullptr, nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{"Analytics: level_end(score=10)"});
}

}  // namespace
