#include "framework/analytics_manager.h"

#include "engine/foundation/test_hooks.h"

namespace fw {
namespace {

std::shared_ptr<AnalyticsProvider>& current() {
    static std::shared_ptr<AnalyticsProvider> provider;
    return provider;
}

#if ENGINE_TESTING
[[maybe_unused]] const bool s_resetHook =
    (engine::testing::addResetHook("fw::AnalyticsManager", [] { current().reset(); }), true);
#endif

}  // namespace

void AnalyticsManager::setProvider(std::shared_ptr<AnalyticsProvider> provider) {
    current() = std::move(provider);
}

AnalyticsProvider* AnalyticsManager::provider() {
    return current().get();
}

void AnalyticsManager::startSession() {
    if (auto p = current()) p->startSession();
}

void AnalyticsManager::logEvent(const std::string& name) {
    if (auto p = current()) p->logEvent(name);
}

void AnalyticsManager::logEvent(const std::string& name, const AnalyticsParameters& parameters) {
    if (auto p = current()) p->logEvent(name, parameters);
}

void AnalyticsManager::logError(const std::string& name, const std::string& message, const std::string& detail) {
    if (auto p = current()) p->logError(name, message, detail);
}

}  // namespace fw
