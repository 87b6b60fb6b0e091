#pragma once
// Analytics: one front through which the whole application logs events and
// errors, forwarding to one exchangeable provider (the analytics service's
// client). Without a provider every call does nothing.
//
// The front may be called from any thread: the uncaught-exception handler reports
// from the thread that threw. The provider is held under a lock and each call goes
// to a copy of the pointer, outside the lock, so that a provider replaced during a
// call stays alive until that call has returned. A provider that is called from
// several threads guards its own state.

#include <exception>
#include <map>
#include <memory>
#include <string>

#include "framework/runtime/error.h"

namespace fw {

using AnalyticsParameters = std::map<std::string, std::string>;

class AnalyticsProvider {
public:
    virtual ~AnalyticsProvider() = default;
    virtual void startSession() = 0;
    virtual void logEvent(const std::string& name) = 0;
    virtual void logEvent(const std::string& name, const AnalyticsParameters& parameters) = 0;
    // An error with what was thrown.
    virtual void logError(const std::string& name, const std::string& message, const std::exception& exception) = 0;
    // An error with the error object a service answered.
    virtual void logError(const std::string& name, const std::string& message, const Error& error) = 0;
};

class AnalyticsManager {
public:
    // Replaces the provider (null clears it); the previous one is released once no
    // call uses it any more.
    static void setProvider(std::shared_ptr<AnalyticsProvider> provider);
    static std::shared_ptr<AnalyticsProvider> provider();

    static void startSession();
    static void logEvent(const std::string& name);
    static void logEvent(const std::string& name, const AnalyticsParameters& parameters);
    static void logError(const std::string& name, const std::string& message, const std::exception& exception);
    static void logError(const std::string& name, const std::string& message, const Error& error);
};

}  // namespace fw
