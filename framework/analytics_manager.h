#pragma once
// Analytics: one front through which the whole application logs events and
// errors, forwarding to one exchangeable provider (the analytics service's
// client). Without a provider every call does nothing. Main thread only.

#include <map>
#include <memory>
#include <string>

namespace fw {

using AnalyticsParameters = std::map<std::string, std::string>;

class AnalyticsProvider {
public:
    virtual ~AnalyticsProvider() = default;
    virtual void startSession() = 0;
    virtual void logEvent(const std::string& name) = 0;
    virtual void logEvent(const std::string& name, const AnalyticsParameters& parameters) = 0;
    // `detail`: what was thrown, or the error's own description.
    virtual void logError(const std::string& name, const std::string& message, const std::string& detail) = 0;
};

class AnalyticsManager {
public:
    // Replaces the provider (null clears it); the previous one is released.
    static void setProvider(std::shared_ptr<AnalyticsProvider> provider);
    static AnalyticsProvider* provider();

    static void startSession();
    static void logEvent(const std::string& name);
    static void logEvent(const std::string& name, const AnalyticsParameters& parameters);
    static void logError(const std::string& name, const std::string& message, const std::string& detail);
};

}  // namespace fw
