/*
 * Holds the current analytics provider behind a mutex and forwards each report to it. The
 * forwarding calls take their own pointer from snapshot() and use it with the mutex released, so a
 * provider may log again or replace itself from inside a call without deadlocking.
 */
#include "framework/analytics_manager.h"

#include <mutex>
#include <utility>

#include "engine/foundation/test_hooks.h"

namespace fw {
namespace {

struct Current {
    std::mutex mutex;
    std::shared_ptr<AnalyticsProvider> provider;
};

// Never destroyed: the terminate handler may report while static objects go.
Current& current() {
    // Being a function-local static, it is built on first use, so the reset hook and other static
    // initialisers can reach it in whatever order they run.
    static Current* c = new Current;
    return *c;
}

std::shared_ptr<AnalyticsProvider> snapshot() {
    Current& c = current();
    std::lock_guard lock(c.mutex);
    return c.provider;
}

#if ENGINE_TESTING
// The comma expression turns the registration into an initialiser, so it happens during static
// initialisation. The hook passes null, which drops the provider one test installed before another
// can report to it.
[[maybe_unused]] const bool s_resetHook =
    (engine::testing::addResetHook("fw::AnalyticsManager", [] { AnalyticsManager::setProvider(nullptr); }), true);
#endif

}  // namespace

void AnalyticsManager::setProvider(std::shared_ptr<AnalyticsProvider> provider) {
    Current& c = current();
    std::shared_ptr<AnalyticsProvider> previous;
    {
        std::lock_guard lock(c.mutex);
        previous = std::exchange(c.provider, std::move(provider));
    }
    // `previous` is released here, outside the lock: its destructor may log.
}

std::shared_ptr<AnalyticsProvider> AnalyticsManager::provider() { return snapshot(); }

void AnalyticsManager::startSession() {
    if (auto p = snapshot()) p->startSession();
}

void AnalyticsManager::logEvent(const std::string& name) {
    if (auto p = snapshot()) p->logEvent(name);
}

void AnalyticsManager::logEvent(const std::string& name, const AnalyticsParameters& parameters) {
    if (auto p = snapshot()) p->logEvent(name, parameters);
}

void AnalyticsManager::logError(const std::string& name, const std::string& message, const std::exception& exception) {
    if (auto p = snapshot()) p->logError(name, message, exception);
}

void AnalyticsManager::logError(const std::string& name, const std::string& message, const Error& error) {
    if (auto p = snapshot()) p->logError(name, message, error);
}

}  // namespace fw
